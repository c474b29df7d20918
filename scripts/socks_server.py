#!/usr/bin/env python3
"""Starts and stops the SOCKS proxies the tests talk to.

    socks_server.py start DIR [--fresh]
    socks_server.py stop DIR [--remove]

`start` runs, on free loopback ports and with everything under DIR:
  - Dante (danted) speaking SOCKS4 and SOCKS5 without authentication, which
    refuses connections to one port of 127.0.0.1 by its rules (`blocked_port`);
  - a second Dante that asks for a user name and password (method 2). Dante
    checks those against the system's accounts, and the tests create none: it
    is there for the refusals (a wrong password, a client offering no
    acceptable method);
  - microsocks (SOCKS5) with a user name and password of its own;
  - a second microsocks without authentication (method 0 only), for a client
    that offers a login the proxy does not need.
It waits until every port answers, prints one line of JSON with the ports, the
pids and the credentials, and keeps that line in DIR/server.json for test
programs that share the proxies. `--fresh` first stops proxies left in DIR and
empties it. `stop` ends them by pid and waits for them to exit; `--remove` then
deletes DIR.
"""
import os
import shutil
import subprocess
import sys
import time

# The checkout stays as it is: no compiled copy of the shared module next to it.
sys.dont_write_bytecode = True

from zu_peers import (finish_stop, free_port, parse_command_line, prepare_dir, publish_state,
                      read_pid, remove_file, stop_pid, wait_for_port)

USER = "zu-socks"
PASSWORD = "zu-socks-secret"
PEERS = ("dante", "dante_auth", "microsocks", "microsocks_open")


def dante_config(d, name, port, method, blocked):
    run_as = ""
    if os.geteuid() == 0:
        run_as = "user.privileged: root\nuser.unprivileged: nobody\n"
    # IPv4 alone on the outside: Dante then takes only the IPv4 addresses of a
    # name it is given, so that localhost reaches the tests' own listeners on
    # 127.0.0.1 even where /etc/hosts puts ::1 first. (microsocks takes a
    # name's first address, ::1 there: what it is sent to by name listens on
    # both loopback addresses.)
    cfg = f"""# Private proxy for the tests; generated, do not edit.
logoutput: {d}/{name}.log
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
clientmethod: none
socksmethod: {method}
{run_as}client pass {{
  from: 127.0.0.0/8 to: 0.0.0.0/0
}}
socks block {{
  from: 0.0.0.0/0 to: 127.0.0.1/32 port = {blocked}
}}
socks pass {{
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect
  protocol: tcp
}}
"""
    path = os.path.join(d, name + ".conf")
    with open(path, "w") as f:
        f.write(cfg)
    return path


def command(d, name, port, blocked):
    if name == "microsocks":
        return ["microsocks", "-i", "127.0.0.1", "-p", str(port), "-u", USER, "-P", PASSWORD]
    if name == "microsocks_open":
        return ["microsocks", "-i", "127.0.0.1", "-p", str(port)]
    method = "username" if name == "dante_auth" else "none"
    config = dante_config(d, name, port, method, blocked)
    return ["danted", "-f", config, "-p", os.path.join(d, name + ".pid")]


def start_one(d, name, taken, blocked):
    # A port found free may be taken by another test's server before ours
    # listens on it: then another port.
    for _ in range(6):
        port = free_port(taken)
        log = open(os.path.join(d, name + ".stdout"), "ab")
        proc = subprocess.Popen(command(d, name, port, blocked), stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL, start_new_session=True)
        if wait_for_port(port, proc, time.time() + 20):
            time.sleep(0.1)
            if proc.poll() is None:
                with open(os.path.join(d, name + ".master"), "w") as f:
                    f.write(str(proc.pid))
                return port, proc.pid
        stop_pid(proc.pid)
        proc.wait()
    sys.exit(f"{name} did not start; see {d}/{name}.stdout")


def start(args):
    d = os.path.abspath(args.dir)
    stop(args, quiet=True, remove=False)
    prepare_dir(d, args.fresh)
    state = {"dir": d, "user": USER, "password": PASSWORD}
    taken = set()
    blocked = free_port()
    taken.add(blocked)
    state["blocked_port"] = blocked
    for name in PEERS:
        port, pid = start_one(d, name, taken, blocked)
        taken.add(port)
        state[name + "_port"] = port
        state[name + "_pid"] = pid
    publish_state(d, state)


def stop(args, quiet=False, remove=None):
    d = os.path.abspath(args.dir)
    remove_file(os.path.join(d, "server.json"))
    for name in PEERS:
        path = os.path.join(d, name + ".master")
        pid = read_pid(path)
        if pid is None:
            continue
        stop_pid(pid)
        remove_file(path)
    finish_stop(d, remove if remove is not None else getattr(args, "remove", False), quiet)


def main():
    a = parse_command_line(__doc__)
    if a.cmd == "start":
        for program, package in (("danted", "dante-server"), ("microsocks", "microsocks")):
            if shutil.which(program) is None:
                sys.exit(f"{program} is not installed (apt-get install {package})")
        start(a)
    else:
        stop(a)


if __name__ == "__main__":
    main()
