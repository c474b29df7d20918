#!/usr/bin/python3
"""Runs the programs of examples/ against the run's test servers, as a user
would: the arguments, the output and the exit status of each case.

  check_examples.py CASE --bin DIR --peers DIR --data DIR

CASE is list-subjects, verify-dkim or lookup-txt. The servers are the CTest
fixtures' (their DIR/server.json): Dovecot for list-subjects, the DKIM tests'
unbound for verify-dkim, the resolver tests' unbound for lookup-txt.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(f"{what}: {detail}")


def server(peers, name, package):
    path = os.path.join(peers, name, "server.json")
    try:
        with open(path) as f:
            return json.load(f)
    except OSError:
        sys.exit(f"no test server at {path} (is {package} installed and its fixture up?)")


def run(args, env_extra=None, stdin=subprocess.DEVNULL):
    env = dict(os.environ)
    env.pop("ZU_IMAP_PASSWORD", None)
    env.update(env_extra or {})
    p = subprocess.run(args, capture_output=True, env=env, stdin=stdin, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def expect_usage(program, cases):
    for args, env in cases:
        code, out, err = run([program] + args, env)
        name = os.path.basename(program)
        check(f"{name} {args}", code == 2 and err.startswith(f"usage: {name}") and not out,
              f"exit {code}, stdout {out!r}, stderr {err!r}")


def list_subjects(opts):
    dovecot = server(opts.peers, "dovecot-slash", "dovecot-imapd")
    program = os.path.join(opts.bin, "list-subjects")
    password = {"ZU_IMAP_PASSWORD": dovecot["users"]["demo"]}
    # The demo messages, their senders and subjects decoded from encoded
    # words in UTF-8, KOI8-R and ISO-2022-JP.
    wanted = ['1\t"Demo Team" <team@example.test>\tWelcome to the demo mailbox',
              '2\t"Jörg Müller" <joerg@example.test>\tGrüße aus München €',
              '3\t"Doe, Jane" <jane@example.test>\tReport with attachment',
              '4\t"Иван Петров" <ivan@example.test>\tПривет с сервера',
              '5\t山田 <yamada@example.test>\tこんにちは']
    for how in (["--port", str(dovecot["tls_port"])],
                ["--starttls", "--port", str(dovecot["plain_port"])]):
        code, out, err = run([program, *how, "--ca", dovecot["cert"], "127.0.0.1", "demo"],
                             password)
        lines = out.splitlines()
        check(f"list-subjects {how}", code == 0 and lines == wanted,
              f"exit {code}, stdout {out!r}, stderr {err!r}")
    # The test server's certificate is its own: without --ca it is refused,
    # before anything is listed.
    code, out, err = run([program, "--port", str(dovecot["tls_port"]), "127.0.0.1", "demo"],
                         password)
    check("list-subjects without --ca", code == 1 and not out and "certificate" in err.lower(),
          f"exit {code}, stdout {out!r}, stderr {err!r}")
    code, out, err = run([program, "--port", str(dovecot["tls_port"]), "--ca", dovecot["cert"],
                          "127.0.0.1", "demo"], {"ZU_IMAP_PASSWORD": "wrong"})
    check("list-subjects with a wrong password", code == 1 and not out and err,
          f"exit {code}, stdout {out!r}, stderr {err!r}")
    expect_usage(program, [([], password), (["127.0.0.1"], password),
                           (["--port", "99999", "127.0.0.1", "demo"], password),
                           (["--bogus", "127.0.0.1", "demo"], password),
                           # No password given and no terminal to ask on.
                           (["127.0.0.1", "demo"], {})])


def verify_dkim(opts):
    try:
        import dkim
    except ImportError:
        sys.exit("python3-dkim is missing (Debian package python3-dkim)")
    unbound = server(opts.peers, "unbound-dkim", "unbound")
    program = os.path.join(opts.bin, "verify-dkim")
    dns = f"{unbound['address']}:{unbound['port']}"
    message = (b"From: Alice <alice@example.test>\r\nTo: bob@example.test\r\n"
               b"Subject: A signed note\r\nDate: Tue, 1 Apr 2025 10:00:00 +0000\r\n\r\n"
               b"Hello Bob.\r\n")
    with open(os.path.join(opts.data, "key2048.pem"), "rb") as f:
        key = f.read()
    # Signed by dkimpy with the key the server's sel._domainkey record holds.
    signed = dkim.sign(message, b"sel", b"example.test", key,
                       canonicalize=(b"relaxed", b"relaxed"),
                       include_headers=[b"From", b"To", b"Subject", b"Date"]) + message
    with tempfile.TemporaryDirectory() as d:
        cases = [("signed", signed, 0, "example.test\tsel\tverified\n"),
                 ("changed body", signed.replace(b"Hello Bob.", b"Hello Eve."), 1,
                  "example.test\tsel\tfailed: "),
                 ("unsigned", message, 1, "no DKIM signature\n")]
        for name, data, status, start in cases:
            path = os.path.join(d, "message.eml")
            with open(path, "wb") as f:
                f.write(data)
            code, out, err = run([program, "--dns", dns, path])
            check(f"verify-dkim, {name}", code == status and out.startswith(start)
                  and out.count("\n") == 1, f"exit {code}, stdout {out!r}, stderr {err!r}")
        code, out, err = run([program, os.path.join(d, "missing.eml")])
        check("verify-dkim, no such file", code == 1 and not out and "cannot open" in err,
              f"exit {code}, stdout {out!r}, stderr {err!r}")
    expect_usage(program, [([], {}), (["--dns"], {}), (["a.eml", "b.eml"], {})])


def lookup_txt(opts):
    unbound = server(opts.peers, "unbound", "unbound")
    program = os.path.join(opts.bin, "lookup-txt")
    at = ["--server", unbound["address"], "--port", str(unbound["port"])]
    cases = [([], "quoted.example.test", {'say "hi"'}),
             (["--tcp"], "quoted.example.test", {'say "hi"'}),
             # Two records, in the order the server gives them.
             ([], "multi.example.test", {'"a","b"', '"b","a"'}),
             # Escape sequences and line breaks of the server's reach the
             # terminal as text.
             ([], "hostile-alias.example.test", {"\\027[31mred"})]
    for extra, name, outputs in cases:
        code, out, err = run([program, *at, *extra, name])
        check(f"lookup-txt {extra} {name}", code == 0 and out.rstrip("\n") in outputs
              and out.count("\n") == 1, f"exit {code}, stdout {out!r}, stderr {err!r}")
    code, out, err = run([program, *at, "nothing-here.example.test"])
    check("lookup-txt of a name without records", code == 1 and not out and err,
          f"exit {code}, stdout {out!r}, stderr {err!r}")
    expect_usage(program, [([], {}), (["--port", "0", "a.test"], {}), (["a.test", "b.test"], {})])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["list-subjects", "verify-dkim", "lookup-txt"])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--data", required=True)
    opts = parser.parse_args()
    {"list-subjects": list_subjects, "verify-dkim": verify_dkim,
     "lookup-txt": lookup_txt}[opts.case](opts)
    for failure in failures:
        print("FAILED " + failure)
    if failures:
        sys.exit(1)
    print(f"{opts.case}: every case held")


if __name__ == "__main__":
    main()
