#!/usr/bin/env python3
"""Starts and stops a private Dovecot IMAP server for the tests and the demo.

    imap_server.py start DIR [--separator /] [--plain-port P] [--tls-port Q] [--fresh]
    imap_server.py stop DIR [--remove]

`start` writes a configuration, a passwd-file of test users, a self-signed
certificate for localhost, 127.0.0.1 and ::1, and mailboxes filled with the
sample messages under DIR; it starts Dovecot on free loopback ports (or the
given ones), on 127.0.0.1 and, where the machine has IPv6 loopback, on ::1 too,
waits until both ports answer on each address, and prints one line of JSON with
the ports, the master's pid and the users, and keeps that line in
DIR/server.json for test programs that share the server. `--fresh` first stops
a server left in DIR and empties it. `stop` ends that Dovecot and waits for it
to exit; `--remove` then deletes DIR. Everything lives under DIR; nothing of
the system's own Dovecot is touched.
"""
import base64
import os
import pwd
import shutil
import subprocess
import sys
import time

# The checkout stays as it is: no compiled copy of the shared module next to it.
sys.dont_write_bytecode = True

from zu_peers import (discard, finish_stop, free_port, loopback_addresses, parse_command_line,
                      prepare_dir, publish_state, read_pid, remove_file, stop_pid,
                      wait_for_port)

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_MAIL = os.path.join(HERE, "demo-mail")

# User name -> password. The second exercises quoting of the LOGIN arguments.
USERS = {
    "demo": "demo",
    "alice": "alice-secret",
    "bob": 'p"w\\d x',
    # The window tests' own account: they add mailboxes to it as they need.
    "reader": "reader-secret",
}

# The HMAC-SHA256 key that signs the XOAUTH2 tokens (JWT, claims sub and exp).
OAUTH2_KEY = "zu-test-oauth2-key"

# Mailboxes created for every user besides INBOX; "/" is replaced by the separator.
# Names with quotes, a backslash and non-ASCII text exercise quoting and UTF-7.
MAILBOXES = ["INBOX/Sub", "Archive", "Archive/2025", "Empty", 'Quote"d', "Back\\slash",
             "Entwürfe", "日本語/Unter"]


# The names the certificate is made out to: every name and address the server
# is reached by.
CERT_NAMES = "DNS:localhost,IP:127.0.0.1,IP:::1"


def make_certificate(d):
    # A folder that is used again (the demo's) keeps its certificate, unless
    # that was made out to other names (an older one without ::1): a client
    # that reaches the server by ::1 must find the address in it.
    cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
    names = os.path.join(d, "cert.names")
    made_for = open(names).read().strip() if os.path.exists(names) else ""
    if not os.path.exists(cert) or not os.path.exists(key) or made_for != CERT_NAMES:
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
             "-subj", "/CN=localhost", "-addext", "subjectAltName=" + CERT_NAMES,
             "-keyout", key, "-out", cert],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(names, "w") as f:
            f.write(CERT_NAMES + "\n")
    return cert, key


def write_ntlm_helper(d):
    # Run by Dovecot's auth process (as its own user, with a bare environment):
    # an interpreter by its full path, and the users file passed along.
    # The checkout may be where that user cannot read: the helper is copied next
    # to the configuration.
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    script = os.path.join(d, "ntlm_helper.py")
    shutil.copyfile(os.path.join(HERE, "ntlm_helper.py"), script)
    os.chmod(script, 0o644)
    path = os.path.join(d, "ntlm-helper")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\nexec {python} {script} --users {d}/users \"$@\"\n")
    os.chmod(path, 0o755)
    return path


def write_config(d, args, addresses, plain, tls, uid, gid, user_name):
    cert, key = make_certificate(d)
    sep = args.separator
    helper = write_ntlm_helper(d)
    run_as = ""
    if os.geteuid() != 0:
        # Without root Dovecot cannot switch users: everything runs as the caller.
        run_as = f"default_login_user = {user_name}\ndefault_internal_user = {user_name}\n"
    listen = ", ".join(addresses)
    cfg = f"""# Private server for tests and the demo; generated, do not edit.
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
info_log_path = {d}/dovecot.log
{run_as}protocols = imap
listen = {listen}
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5 xoauth2 oauthbearer ntlm
# NTLM through the project's own helper, which checks NTLMv2 responses.
auth_use_winbind = yes
auth_winbind_helper_path = {helper}
auth_failure_delay = 0
auth_username_chars =
# Test programs share one server and log in side by side.
mail_max_userip_connections = 500
mail_location = maildir:~/Maildir:LAYOUT=fs
namespace inbox {{
  inbox = yes
  separator = {sep}
  mailbox Drafts {{
    auto = create
    special_use = \\Drafts
  }}
  mailbox Sent {{
    auto = create
    special_use = \\Sent
  }}
}}
# Tokens are JWTs signed with the key in {d}/keys (HS256, see OAUTH2_KEY).
passdb {{
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = {d}/oauth2.conf
}}
passdb {{
  driver = passwd-file
  # "none": the lookups that check a user exists (doveadm, the userdb)
  mechanisms = plain login cram-md5 none
  args = scheme=PLAIN username_format=%u {d}/users
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={d}/home/%u
}}
service imap-login {{
  inet_listener imap {{
    address = {listen}
    port = {plain}
  }}
  inet_listener imaps {{
    address = {listen}
    port = {tls}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
  # Failed logins of the tests must not slow the next ones down.
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
service imap-login {{
  chroot =
}}
"""
    path = os.path.join(d, "dovecot.conf")
    with open(path, "w") as f:
        f.write(cfg)
    with open(os.path.join(d, "oauth2.conf"), "w") as f:
        f.write("introspection_mode = local\n"
                f"local_validation_key_dict = fs:posix:prefix={d}/keys/\n"
                "username_attribute = sub\n")
    keys = os.path.join(d, "keys", "default", "HS256")
    os.makedirs(keys, exist_ok=True)
    for sub in ("keys", "keys/default", "keys/default/HS256"):
        os.chmod(os.path.join(d, sub), 0o755)
    with open(os.path.join(keys, "default"), "w") as f:
        f.write(base64.b64encode(OAUTH2_KEY.encode()).decode())
    with open(os.path.join(d, "users"), "w") as f:
        for u, p in USERS.items():
            f.write(f"{u}:{p}::::::\n")
    return path


def fill_mailboxes(config, sep):
    messages = sorted(os.listdir(DEMO_MAIL))
    for user in USERS:
        subprocess.run(["doveadm", "-c", config, "mailbox", "create", "-u", user] +
                       [m.replace("/", sep) for m in MAILBOXES], check=True)
        for name in messages:
            with open(os.path.join(DEMO_MAIL, name), "rb") as f:
                subprocess.run(["doveadm", "-c", config, "save", "-u", user, "-m", "INBOX"],
                               stdin=f, check=True)
        with open(os.path.join(DEMO_MAIL, messages[0]), "rb") as f:
            subprocess.run(["doveadm", "-c", config, "save", "-u", user, "-m",
                            "Archive" + sep + "2025"], stdin=f, check=True)


def start(args):
    d = os.path.abspath(args.dir)
    os.makedirs(d, exist_ok=True)
    if os.path.exists(os.path.join(d, "run", "master.pid")) or \
            os.path.exists(os.path.join(d, "master.pid")):
        stop(args, quiet=True)
    prepare_dir(d, args.fresh)
    if os.geteuid() == 0:
        uid = gid = 65534
        user_name = "root"
        # The mail user must reach its home below the (root-owned) folder.
        os.chmod(d, 0o755)
    else:
        uid, gid = os.getuid(), os.getgid()
        user_name = pwd.getpwuid(uid).pw_name
    for sub in ("run", "state", "home"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    for u in USERS:
        home = os.path.join(d, "home", u)
        os.makedirs(home, exist_ok=True)
        if os.geteuid() == 0:
            os.chown(home, uid, gid)
    # A proxy given the name localhost may look it up as ::1 (microsocks takes
    # the first address, and a standard /etc/hosts puts ::1 first): the server
    # listens on both loopback addresses where there are both.
    addresses = loopback_addresses()
    # Tests start servers side by side: a port found free may still be taken
    # before Dovecot listens on it. Then try other ports.
    fixed = bool(args.plain_port or args.tls_port)
    for attempt in range(1 if fixed else 6):
        plain = args.plain_port or free_port(addresses=addresses)
        tls = args.tls_port or free_port((plain,), addresses)
        config = write_config(d, args, addresses, plain, tls, uid, gid, user_name)
        log = open(os.path.join(d, "dovecot.stdout"), "ab")
        proc = subprocess.Popen(["dovecot", "-F", "-c", config], stdout=log, stderr=log,
                                start_new_session=True)
        deadline = time.time() + 30
        if all(wait_for_port(port, proc, deadline, address)
               for address in addresses for port in (plain, tls)):
            # The ports answered; make sure it was this server that answered.
            time.sleep(0.1)
            if proc.poll() is None:
                break
        discard(proc)
    else:
        sys.stderr.write(open(os.path.join(d, "dovecot.log")).read()
                         if os.path.exists(os.path.join(d, "dovecot.log")) else "")
        sys.exit("dovecot did not start")
    with open(os.path.join(d, "master.pid"), "w") as f:
        f.write(str(proc.pid))
    # doveadm looks users up through the running server.
    if not os.path.exists(os.path.join(d, "filled")):
        fill_mailboxes(config, args.separator)
        open(os.path.join(d, "filled"), "w").close()
    publish_state(d, {"dir": d, "pid": proc.pid, "plain_port": plain, "tls_port": tls,
                      "separator": args.separator, "cert": os.path.join(d, "cert.pem"),
                      "users": USERS, "oauth2_key": OAUTH2_KEY})


def stop(args, quiet=False):
    d = os.path.abspath(args.dir)
    remove_file(os.path.join(d, "server.json"))
    for name in ("master.pid", os.path.join("run", "master.pid")):
        path = os.path.join(d, name)
        pid = read_pid(path)
        if pid is None:
            continue
        # A master slow to finish is killed.
        stop_pid(pid, term_wait=1)
        remove_file(path)
    finish_stop(d, getattr(args, "remove", False), quiet)


def main():
    def start_options(s):
        s.add_argument("--separator", default="/")
        s.add_argument("--plain-port", type=int, default=0)
        s.add_argument("--tls-port", type=int, default=0)

    a = parse_command_line(__doc__, start_options)
    if shutil.which("dovecot") is None:
        sys.exit("dovecot is not installed (apt-get install dovecot-imapd)")
    start(a) if a.cmd == "start" else stop(a)


if __name__ == "__main__":
    main()
