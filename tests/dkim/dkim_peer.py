"""The DKIM peers the tests compare with: dkimpy (Debian's python3-dkim, run by
/usr/bin/python3) and OpenDKIM in its test mode (opendkim -x CONF -t FILES).
Keys come from files the test names; nothing asks the system's DNS.

  dkimpy-sign KEY DOMAIN SELECTOR CANON ALGO LENGTH [oversign] < msg > signed
  dkimpy-verify RECORD FILE...           one "FILE pass|fail" line per file
  opendkim-sign DIR KEY DOMAIN SELECTOR CANON ALGO [oversign] < msg > signed
  opendkim-verify DIR RECORD FILE...     one "FILE pass|fail" line per file

With "oversign", From, Subject, Date, To and Cc are named in h= once more than
the message holds them.

RECORD is a file holding the key record text ("v=DKIM1; k=rsa; p=...") that
every selector of every domain answers with. An Ed25519 KEY for dkimpy-sign
(ALGO ed25519-sha256) may be a PEM file; dkimpy itself takes the key's
base64 seed.
"""
import base64
import os
import subprocess
import sys

import dkim


def read_record(path):
    with open(path, 'rb') as f:
        return f.read().strip()


def signature_fields(message):
    """The unfolded values of the DKIM-Signature fields of a message."""
    header = message.split(b'\r\n\r\n', 1)[0].split(b'\n\n', 1)[0].decode('latin-1')
    fields, current = [], None
    for line in header.replace('\r\n', '\n').split('\n'):
        if line[:1] in (' ', '\t') and current is not None:
            current += line.strip()
            continue
        if current is not None:
            fields.append(current)
        current = None
        if line.lower().startswith('dkim-signature:'):
            current = line.split(':', 1)[1].strip()
    if current is not None:
        fields.append(current)
    return fields


OVERSIGNED = [b'From', b'Subject', b'Date', b'To', b'Cc']


def ed25519_seed(pem):
    """The base64 seed of a PEM PKCS#8 Ed25519 key: its last 32 bytes."""
    der = base64.b64decode(b''.join(line for line in pem.splitlines()
                                    if not line.startswith(b'-----')))
    if len(der) != 48 or not der.startswith(bytes.fromhex('302e020100300506032b6570')):
        sys.exit('not a PKCS#8 Ed25519 key')
    return base64.b64encode(der[-32:])


def dkimpy_sign(key, domain, selector, canon, algo, length, oversign=None):
    message = sys.stdin.buffer.read()
    header, _, body = canon.partition('/')
    body = body or 'simple'
    with open(key, 'rb') as f:
        private = f.read()
    if algo.startswith('ed25519') and private.startswith(b'-----BEGIN'):
        private = ed25519_seed(private)
    headers = [b'From', b'To', b'Subject', b'Date']
    if oversign == 'oversign':
        head = message.split(b'\r\n\r\n', 1)[0].split(b'\r\n')
        for name in OVERSIGNED:
            present = sum(1 for line in head if line.lower().startswith(name.lower() + b':'))
            headers += [name] * (present + 1 - headers.count(name))
    field = dkim.sign(message, selector.encode(), domain.encode(), private,
                      canonicalize=(header.encode(), body.encode()),
                      signature_algorithm=algo.encode(), length=length == '1',
                      include_headers=headers)
    sys.stdout.buffer.write(field + message)


def dkimpy_verify(record, files):
    text = read_record(record)
    for name in files:
        with open(name, 'rb') as f:
            message = f.read()
        d = dkim.DKIM(message)
        try:
            ok = all(d.verify(idx=i, dnsfunc=lambda _name, timeout=5: text)
                     for i in range(max(1, len(d.signature_fields))))
        except dkim.DKIMException:
            ok = False
        print(name, 'pass' if ok else 'fail')


def opendkim_sign(folder, key, domain, selector, canon, algo, oversign=None):
    os.makedirs(folder, exist_ok=True)
    keytable = os.path.join(folder, 'keytable')
    signingtable = os.path.join(folder, 'signingtable')
    conf = os.path.join(folder, 'sign.conf')
    message = os.path.join(folder, 'unsigned.eml')
    with open(keytable, 'w') as f:
        f.write(f'{selector}._domainkey.{domain} {domain}:{selector}:{os.path.abspath(key)}\n')
    with open(signingtable, 'w') as f:
        f.write(f'*@{domain} {selector}._domainkey.{domain}\n')
    with open(conf, 'w') as f:
        f.write(f'Mode s\nKeyTable file:{keytable}\nSigningTable refile:{signingtable}\n'
                f'RequireSafeKeys no\nSyslog no\nCanonicalization {canon}\n'
                f'SignatureAlgorithm {algo}\nSignHeaders From,To,Subject,Date\n')
        if oversign == 'oversign':
            f.write('OversignHeaders ' + ','.join(n.decode() for n in OVERSIGNED) + '\n')
    data = sys.stdin.buffer.read()
    with open(message, 'wb') as f:
        f.write(data)
    out = subprocess.run(['opendkim', '-x', conf, '-t', message], capture_output=True, check=True)
    lines = out.stdout.split(b'\n')[1:]
    field = b''.join(line.rstrip(b'\r') + b'\r\n' for line in lines if line.strip())
    if not field.startswith(b'DKIM-Signature:'):
        sys.exit('opendkim wrote no signature: ' + out.stderr.decode(errors='replace'))
    sys.stdout.buffer.write(field + data)


def opendkim_verify(folder, record, files):
    os.makedirs(folder, exist_ok=True)
    keys = os.path.join(folder, 'keys.txt')
    conf = os.path.join(folder, 'verify.conf')
    text = read_record(record).decode()
    # One line per selector and domain the messages name.
    names = set()
    for name in files:
        with open(name, 'rb') as f:
            for field in signature_fields(f.read()):
                tags = dict(t.split('=', 1) for t in
                            (p.strip() for p in field.split(';')) if '=' in t)
                names.add(f"{tags['s'].strip()}._domainkey.{tags['d'].strip()}")
    with open(keys, 'w') as f:
        for n in sorted(names):
            f.write(f'{n} {text}\n')
    with open(conf, 'w') as f:
        f.write(f'Mode v\nTestPublicKeys {keys}\nRequireSafeKeys no\nSyslog no\n')
    out = subprocess.run(['opendkim', '-x', conf, '-t', ','.join(files)], capture_output=True)
    report = (out.stdout + out.stderr).decode(errors='replace').splitlines()
    for name in files:
        mine = [line for line in report if line.startswith(f'opendkim: {name}:')]
        ok = bool(mine) and all('succeeded' in line for line in mine)
        print(name, 'pass' if ok else 'fail')


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == 'dkimpy-sign':
        dkimpy_sign(*args)
    elif command == 'dkimpy-verify':
        dkimpy_verify(args[0], args[1:])
    elif command == 'opendkim-sign':
        opendkim_sign(*args)
    elif command == 'opendkim-verify':
        opendkim_verify(args[0], args[1], args[2:])
    else:
        sys.exit('unknown command ' + command)


if __name__ == '__main__':
    main()
