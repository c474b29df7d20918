#!/usr/bin/python3
"""Differential test of the mail message model against Python's email package.

Every message of the corpora is read by zu-mimedump and by
email.message_from_bytes(policy=email.policy.default); subject, sender,
recipients and their names, date, the list of leaf parts and, per part, content
type, the charset its header names, disposition, file name, the size and SHA-256
of the decoded bytes (get_payload(decode=True)) and the text are compared field
by field. A difference must be listed, with its reason, in the known-differences
file; any other one fails the test. Listed differences that no longer occur are
reported, so the list stays honest.

Corpora, all required (a missing one fails the test with the package to
install): enmime's test messages (copied into tests/mail/data/mime/enmime, CC0),
our own messages (tests/mail/data/mime/own), Python's own email test messages
and SpamAssassin's samples.

With --expected, fields of our own messages are also held to the values that
file gives (the decoded bytes' size and hash, a text, a date), whether Python
agrees or not, so that what the model reads is pinned down where it matters.

Usage: mime_peer.py --tool PATH --known FILE [--expected FILE] [--show]
"""
import argparse
import email
import hashlib
import email.policy
import json
import os
import subprocess
import sys
from datetime import timezone

HERE = os.path.dirname(os.path.abspath(__file__))
# (name, folder, the package that provides it or None for the repository's own)
CORPORA = [
    ("enmime", os.path.join(HERE, "data", "mime", "enmime"), None),
    ("own", os.path.join(HERE, "data", "mime", "own"), None),
    ("python", "/usr/lib/python3.11/test/test_email/data", "libpython3.11-testsuite"),
    ("spamassassin", "/usr/share/doc/spamassassin/examples", "spamassassin"),
]


def missing_corpora():
    return ["%s (%s): install the package %s" % (name, root, package or "from the repository")
            for name, root, package in CORPORA if not os.path.isdir(root)]


def corpus_files():
    for name, root, _ in CORPORA:
        for folder, _, files in sorted(os.walk(root)):
            for f in sorted(files):
                if f == "README":
                    continue
                if name == "python" and not (f.startswith("msg_") and f.endswith(".txt")):
                    continue
                if name == "spamassassin" and not f.startswith("sample-"):
                    continue
                path = os.path.join(folder, f)
                yield name + "/" + os.path.relpath(path, root), path


def safe(fn, default):
    try:
        return fn()
    except Exception:  # a peer that cannot read a field reads nothing there
        return default


def text_of(s):
    return s.encode("utf-8", "replace").decode("utf-8") if isinstance(s, str) else ""


def addresses(msg, name, names=False):
    def read():
        h = msg[name]
        return [text_of(a.display_name) if names else a.addr_spec
                for a in h.addresses if a.addr_spec and a.addr_spec != "<>"] if h else []
    return safe(read, [])


# Transfer encodings whose decoded bytes keep the line ends of the encoded text.
LINE_KEEPING = ("", "7bit", "8bit", "binary", "quoted-printable")


def python_leaves(part, out, whole=True):
    if part.get_content_maintype() == "multipart" and isinstance(part.get_payload(), list):
        for sub in part.get_payload():
            python_leaves(sub, out, False)
        return
    ctype = safe(part.get_content_type, "")
    leaf = {"content_type": ctype,
            "charset": text_of(safe(part.get_content_charset, "") or ""),
            "disposition": text_of(safe(part.get_content_disposition, "") or ""),
            "filename": text_of(safe(part.get_filename, "") or "")}
    payload = safe(lambda: part.get_payload(decode=True), None)
    if payload is None:  # message/rfc822: the attached message as it stands
        payload = safe(lambda: part.get_payload()[0].as_bytes(), b"")
    cte = str(safe(lambda: part.get("content-transfer-encoding", ""), "") or "").strip().lower()
    if whole and cte in LINE_KEEPING:
        # The line end that ends a body's data is no part of it (before a
        # boundary Python agrees); a message that is one part keeps it there.
        if payload.endswith(b"\r\n"):
            payload = payload[:-2]
        elif payload.endswith(b"\n") or payload.endswith(b"\r"):
            payload = payload[:-1]
    leaf["data"] = "size %d sha256 %s" % (len(payload), hashlib.sha256(payload).hexdigest())
    if ctype.startswith("text/"):
        leaf["text"] = text_of(safe(part.get_content, ""))
    out.append(leaf)


def python_dump(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    def sender():
        h = msg["from"]
        a = h.addresses[0].addr_spec if h and h.addresses else ""
        return "" if a == "<>" else a  # the null sender, as in the recipient lists
    def date():
        h = msg["date"]
        if not h or h.datetime is None:
            return None
        d = h.datetime
        if d.tzinfo is None:
            d = d.replace(tzinfo=timezone.utc)
        return d.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    parts = []
    python_leaves(msg, parts)
    return {
        "subject": text_of(safe(lambda: str(msg["subject"] or ""), "")),
        "from": text_of(safe(sender, "")),
        "to": addresses(msg, "to"),
        "to_names": addresses(msg, "to", True),
        "cc": addresses(msg, "cc"),
        "cc_names": addresses(msg, "cc", True),
        "date": safe(date, None),
        "parts": parts,
    }


def norm_text(s):
    # Line ends differ by design (we keep lines, the peer a string), and the
    # line end before a boundary belongs to the boundary.
    return s.replace("\r\n", "\n").replace("\r", "\n").rstrip("\n")


def compare(ours, peer):
    diffs = []
    for field in ("subject", "from", "to", "cc", "to_names", "cc_names", "date"):
        a, b = ours.get(field), peer.get(field)
        if field == "subject":
            a, b = " ".join((a or "").split()), " ".join((b or "").split())
        if field.endswith("_names"):
            # Names with their blanks folded: unfolding differs in blanks only.
            a, b = [" ".join(x.split()) for x in a], [" ".join(x.split()) for x in b]
            if len(a) != len(b):
                continue  # the address lists differ already
        if field in ("from", "to", "cc"):
            lower = lambda v: [x.lower() for x in v] if isinstance(v, list) else (v or "").lower()
            a, b = lower(a), lower(b)
        if a != b:
            diffs.append((field, a, b))
    op, pp = ours["parts"], peer["parts"]
    if len(op) != len(pp):
        diffs.append(("parts", [p["content_type"] for p in op], [p["content_type"] for p in pp]))
        return diffs
    for i, (a, b) in enumerate(zip(op, pp)):
        for field in ("content_type", "charset", "disposition", "filename", "data", "text"):
            if field == "text" and ("text" not in a or "text" not in b):
                continue
            x, y = a.get(field), b.get(field)
            if field == "text":
                x, y = norm_text(x), norm_text(y)
            if x != y:
                diffs.append(("parts[%d].%s" % (i, field), x, y))
    return diffs


def field_of(dump, field):
    """The value of a field of a dump: "date", "to", "parts[1].data"."""
    if field.startswith("parts["):
        index, _, name = field[len("parts["):].partition("].")
        parts = dump["parts"]
        return parts[int(index)].get(name) if int(index) < len(parts) else None
    return dump.get(field)


def load_expected(path):
    """Lines "MESSAGE FIELD = JSON-VALUE"; "#" starts a comment line."""
    expected = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition(" = ")
            name, field = key.split()
            expected.append((name, field, json.loads(value)))
    return expected


def load_known(path):
    known = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, _, reason = line.partition(" -- ")
            name, field = key.split()
            if not reason.strip():
                sys.exit("known difference without a reason: " + line)
            known[(name, field)] = reason.strip()
    return known


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--known", required=True)
    ap.add_argument("--expected", help="values our own messages must read as")
    ap.add_argument("--show", action="store_true", help="print every difference found")
    args = ap.parse_args()
    missing = missing_corpora()
    if missing:
        print("corpus missing:\n  " + "\n  ".join(missing))
        return 1
    known = load_known(args.known)
    expected = load_expected(args.expected) if args.expected else []
    dumps = {}
    seen, new, count = set(), [], 0
    for name, path in corpus_files():
        count += 1
        with open(path, "rb") as f:
            data = f.read()
        run = subprocess.run([args.tool, path], capture_output=True, timeout=60)
        if run.returncode != 0:
            new.append((name, "tool", run.stderr.decode(errors="replace")[:200], ""))
            continue
        ours = json.loads(run.stdout)
        dumps[name] = ours
        peer = python_dump(data)
        for field, a, b in compare(ours, peer):
            seen.add((name, field))
            if (name, field) not in known or args.show:
                new.append((name, field, a, b))
    for name, field, a, b in new:
        mark = "" if (name, field) in known else "NEW "
        print("%s%s %s\n    ours: %r\n    peer: %r" % (mark, name, field, str(a)[:300], str(b)[:300]))
    stale = [k for k in known if k not in seen]
    for name, field in stale:
        print("no longer differs (remove from the list): %s %s" % (name, field))
    wrong = 0
    for name, field, value in expected:
        if name not in dumps:
            print("EXPECTED for a message that is not in the corpora: %s" % name)
            wrong += 1
        elif field_of(dumps[name], field) != value:
            print("EXPECTED %s %s\n    ours: %r\n    want: %r" % (
                name, field, field_of(dumps[name], field), value))
            wrong += 1
    failures = [n for n in new if (n[0], n[1]) not in known]
    print("%d messages, %d known differences, %d new, %d of %d expected values wrong" % (
        count, len(seen) - len([n for n in failures]), len(failures), wrong, len(expected)))
    return 1 if failures or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
