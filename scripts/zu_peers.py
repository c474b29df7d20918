"""What the scripts starting the tests' peers (Dovecot, the SOCKS proxies,
unbound) share: loopback ports, waiting for a peer to listen, its server.json,
stopping it by pid, and the start/stop command line.

Each peer leads its own process group (started with start_new_session=True),
so that stopping the group takes the peer's children along.
"""
import argparse
import json
import os
import random
import shutil
import signal
import socket
import time


def ipv6_loopback():
    """Whether ::1 can be bound here: a kernel or a container without IPv6 has
    no such address, and its peers then listen on 127.0.0.1 alone."""
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def loopback_addresses():
    """The loopback addresses a peer reached by the name localhost listens on:
    a proxy that looks the name up may take either (a standard /etc/hosts has
    localhost on ::1 as well as on 127.0.0.1, and getaddrinfo puts ::1 first)."""
    return ("127.0.0.1", "::1") if ipv6_loopback() else ("127.0.0.1",)


def _family(address):
    return socket.AF_INET6 if ":" in address else socket.AF_INET


def port_is_free(port, addresses=("127.0.0.1",), reuse=False):
    """Whether port can be bound on each of addresses. With reuse, a port that
    only connections in TIME_WAIT hold counts as free (the servers themselves
    bind with SO_REUSEADDR)."""
    for address in addresses:
        with socket.socket(_family(address)) as s:
            if reuse:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((address, port))
            except OSError:
                return False
    return True


def free_port(taken=(), addresses=("127.0.0.1",)):
    """A port free on each of addresses."""
    # Below the kernel's range for outgoing connections (32768 and up), so that
    # a client socket of another test cannot take the port before we listen.
    for _ in range(500):
        port = random.randint(20000, 32000)
        if port not in taken and port_is_free(port, addresses):
            return port
    for _ in range(100):
        with socket.socket(_family(addresses[0])) as s:
            s.bind((addresses[0], 0))
            port = s.getsockname()[1]
        if port not in taken and port_is_free(port, addresses):
            return port
    raise SystemExit("no free loopback port")


def wait_for_port(port, proc, deadline, address="127.0.0.1"):
    while time.time() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection((address, port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def discard(proc):
    """Ends a peer that did not come up, and reaps it."""
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()


def alive(pid):
    # A peer that has exited but that nobody has reaped yet (its parent, the
    # start command, is long gone) serves nothing and holds no port: as good as
    # stopped.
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


def stop_pid(pid, term_wait=2):
    """Stops a peer's process group; one slow to finish is killed."""
    for sig, wait in ((signal.SIGTERM, term_wait), (signal.SIGKILL, 5)):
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


def read_pid(path):
    """The pid kept in path, or None when there is none."""
    try:
        return int(open(path).read().strip())
    except (OSError, ValueError):
        return None


def remove_file(path):
    try:
        os.remove(path)
    except OSError:
        pass


def publish_state(d, state):
    """Prints the peer's line of JSON and keeps it in d/server.json, replaced
    in one step so that a test program never reads half of it."""
    text = json.dumps(state)
    with open(os.path.join(d, "server.json.new"), "w") as f:
        f.write(text + "\n")
    os.replace(os.path.join(d, "server.json.new"), os.path.join(d, "server.json"))
    print(text, flush=True)


def prepare_dir(d, fresh):
    """Creates d; with fresh, empties it (the caller has stopped what ran there)."""
    os.makedirs(d, exist_ok=True)
    if fresh:
        shutil.rmtree(d)
        os.makedirs(d)


def finish_stop(d, remove, quiet):
    if remove:
        shutil.rmtree(d, ignore_errors=True)
    if not quiet:
        print("stopped")


def parse_command_line(doc, add_start_options=lambda parser: None):
    """start DIR [options] [--fresh] | stop DIR [--remove]"""
    p = argparse.ArgumentParser(description=doc.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("start")
    s.add_argument("dir")
    add_start_options(s)
    s.add_argument("--fresh", action="store_true")
    t = sub.add_parser("stop")
    t.add_argument("dir")
    t.add_argument("--remove", action="store_true")
    return p.parse_args()
