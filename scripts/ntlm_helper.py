#!/usr/bin/env python3
"""NTLM helper for the test Dovecot, in the squid-2.5-ntlmssp helper protocol.

    ntlm_helper.py --users FILE [--helper-protocol=squid-2.5-ntlmssp]

Dovecot writes "YR <base64 negotiate>" and gets "TT <base64 challenge>"; it then
writes "KK <base64 authenticate>" and gets "AF <user>" when the NTLMv2 response
matches the user's password in FILE (a passwd-file: user:password:...), else
"NA <reason>". The expected response is computed here from the password alone
(MD4 of our own, HMAC-MD5 from the standard library), so a client is never
checked against itself. Only NTLMv2 responses are accepted.
"""
import base64
import hashlib
import hmac
import os
import struct
import sys


def md4(data):
    def f(x, y, z):
        return (x & y) | (~x & z)

    def g(x, y, z):
        return (x & y) | (x & z) | (y & z)

    def h(x, y, z):
        return x ^ y ^ z

    def rol(v, s):
        v &= 0xFFFFFFFF
        return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF

    msg = bytearray(data)
    bit_len = (8 * len(data)) & 0xFFFFFFFFFFFFFFFF
    msg.append(0x80)
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", bit_len)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in (0, 4, 8, 12):
            a = rol(a + f(b, c, d) + x[i], 3)
            d = rol(d + f(a, b, c) + x[i + 1], 7)
            c = rol(c + f(d, a, b) + x[i + 2], 11)
            b = rol(b + f(c, d, a) + x[i + 3], 19)
        for i in (0, 1, 2, 3):
            a = rol(a + g(b, c, d) + x[i] + 0x5A827999, 3)
            d = rol(d + g(a, b, c) + x[i + 4] + 0x5A827999, 5)
            c = rol(c + g(d, a, b) + x[i + 8] + 0x5A827999, 9)
            b = rol(b + g(c, d, a) + x[i + 12] + 0x5A827999, 13)
        for i in (0, 2, 1, 3):
            a = rol(a + h(b, c, d) + x[i] + 0x6ED9EBA1, 3)
            d = rol(d + h(a, b, c) + x[i + 8] + 0x6ED9EBA1, 9)
            c = rol(c + h(d, a, b) + x[i + 4] + 0x6ED9EBA1, 11)
            b = rol(b + h(c, d, a) + x[i + 12] + 0x6ED9EBA1, 15)
        a, b, c, d = [(v + w) & 0xFFFFFFFF for v, w in ((a, aa), (b, bb), (c, cc), (d, dd))]
    return struct.pack("<4I", a, b, c, d)


assert md4(b"abc").hex() == "a448017aaf21d8525fc10ae87aa6729d"

SIGNATURE = b"NTLMSSP\0"
FLAGS = 0x00898205  # unicode, target, NTLM, always sign, domain, extended security, target info


def av_pairs():
    def pair(kind, text):
        value = text.encode("utf-16-le")
        return struct.pack("<HH", kind, len(value)) + value
    return pair(2, "TEST") + pair(1, "DOVECOT") + struct.pack("<HH", 0, 0)


def challenge_message(challenge):
    target = "TEST".encode("utf-16-le")
    info = av_pairs()
    head = 48
    return (SIGNATURE + struct.pack("<I", 2) +
            struct.pack("<HHI", len(target), len(target), head) +
            struct.pack("<I", FLAGS) + challenge + b"\0" * 8 +
            struct.pack("<HHI", len(info), len(info), head + len(target)) + target + info)


def field(msg, at):
    length, _, offset = struct.unpack("<HHI", msg[at:at + 8])
    if offset + length > len(msg):
        raise ValueError("field outside the message")
    return msg[offset:offset + length]


def check(msg, challenges, users):
    if len(msg) < 64 or msg[:8] != SIGNATURE or struct.unpack("<I", msg[8:12])[0] != 3:
        return None, "not an authenticate message"
    flags = struct.unpack("<I", msg[60:64])[0]
    enc = "utf-16-le" if flags & 1 else "latin-1"
    nt = field(msg, 20)
    domain = field(msg, 28).decode(enc)
    user = field(msg, 36).decode(enc)
    if len(nt) <= 24:
        return None, "no NTLMv2 response"
    password = users.get(user)
    if password is None:
        return None, "unknown user"
    key = hmac.new(md4(password.encode("utf-16-le")),
                   (user.upper() + domain).encode("utf-16-le"), hashlib.md5).digest()
    proof, blob = nt[:16], nt[16:]
    for c in challenges:
        if hmac.compare_digest(hmac.new(key, c + blob, hashlib.md5).digest(), proof):
            challenges.remove(c)
            return user, None
    return None, "wrong response"


def read_users(path):
    users = {}
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split(":")
            if len(parts) >= 2:
                users[parts[0]] = parts[1]
    return users


def main():
    path = None
    argv = sys.argv[1:]
    for i, a in enumerate(argv):
        if a == "--users" and i + 1 < len(argv):
            path = argv[i + 1]
    # Dovecot serves one request at a time through this helper, but the steps
    # of two logins may interleave: every challenge still unanswered counts.
    challenges = []
    for line in sys.stdin:
        line = line.strip()
        try:
            verb, _, data = line.partition(" ")
            if verb == "YR":
                c = os.urandom(8)
                challenges.append(c)
                del challenges[:-64]
                reply = "TT " + base64.b64encode(challenge_message(c)).decode()
            elif verb == "KK":
                user, reason = check(base64.b64decode(data, validate=True), challenges,
                                     read_users(path))
                reply = "AF " + user if user else "NA " + reason
            else:
                reply = "BH unknown request"
        except Exception as e:  # a bad message is a refusal, not the helper's end
            reply = "NA " + type(e).__name__
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
