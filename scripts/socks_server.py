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
  - microsocks (SOCKS5) with a user name and password of its own.
It waits until every port answers, prints one line of JSON with the ports, the
pids and the credentials, and keeps that line in DIR/server.json for test
programs that share the proxies. `--fresh` first stops proxies left in DIR and
empties it. `stop` ends them by pid and waits for them to exit; `--remove` then
deletes DIR.
"""
import argparse
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import time

USER = "zu-socks"
PASSWORD = "zu-socks-secret"
PEERS = ("dante", "dante_auth", "microsocks")


def free_port(taken=()):
    # Below the kernel's range for outgoing connections (32768 and up), so that
    # a client socket of another test cannot take the port before we listen.
    for _ in range(500):
        port = random.randint(20000, 32000)
        if port in taken:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, deadline):
    while time.time() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def dante_config(d, name, port, method, blocked):
    run_as = ""
    if os.geteuid() == 0:
        run_as = "user.privileged: root\nuser.unprivileged: nobody\n"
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
    os.makedirs(d, exist_ok=True)
    stop(args, quiet=True, remove=False)
    if args.fresh:
        shutil.rmtree(d)
        os.makedirs(d)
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
    text = json.dumps(state)
    with open(os.path.join(d, "server.json.new"), "w") as f:
        f.write(text + "\n")
    os.replace(os.path.join(d, "server.json.new"), os.path.join(d, "server.json"))
    print(text, flush=True)


def alive(pid):
    # A proxy that has exited but that nobody has reaped yet (its parent, the
    # start command, is long gone) is as good as stopped.
    try:
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                return False
    except (OSError, IndexError):
        pass
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def stop_pid(pid):
    # Each proxy leads its own process group (see start): Dante's children go
    # with their parent, and one slow to finish is killed.
    for sig, wait in ((signal.SIGTERM, 2), (signal.SIGKILL, 5)):
        try:
            os.killpg(pid, sig)
        except (ProcessLookupError, PermissionError):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                return
        deadline = time.time() + wait
        while time.time() < deadline:
            try:
                # Our own child (a failed start) is reaped here.
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    return
            except ChildProcessError:
                pass
            if not alive(pid):
                return
            time.sleep(0.02)


def stop(args, quiet=False, remove=None):
    d = os.path.abspath(args.dir)
    try:
        os.remove(os.path.join(d, "server.json"))
    except OSError:
        pass
    for name in PEERS:
        path = os.path.join(d, name + ".master")
        try:
            pid = int(open(path).read().strip())
        except (OSError, ValueError):
            continue
        stop_pid(pid)
        try:
            os.remove(path)
        except OSError:
            pass
    if remove if remove is not None else getattr(args, "remove", False):
        shutil.rmtree(d, ignore_errors=True)
    if not quiet:
        print("stopped")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("start")
    s.add_argument("dir")
    s.add_argument("--fresh", action="store_true")
    t = sub.add_parser("stop")
    t.add_argument("dir")
    t.add_argument("--remove", action="store_true")
    a = p.parse_args()
    if a.cmd == "start":
        for program, package in (("danted", "dante-server"), ("microsocks", "microsocks")):
            if shutil.which(program) is None:
                sys.exit(f"{program} is not installed (apt-get install {package})")
        start(a)
    else:
        stop(a)


if __name__ == "__main__":
    main()
