#!/usr/bin/env python3
"""Starts and stops a private unbound name server for the tests.

    dns_server.py start DIR --zone FILE [--zone FILE ...] [--address 127.0.0.1]
                  [--port P | --port-of OTHER_DIR] [--also-free-on ADDRESS ...]
                  [--fresh]
    dns_server.py stop DIR [--remove]

`start` serves each zone file (standard zone-file syntax with an $ORIGIN line)
authoritatively on one loopback address, UDP and TCP on the same port: a free
one, the given one, or that of the server already running in OTHER_DIR (a
parent and the child it delegates to can then share a port on two addresses).
Every other name is refused: the server never asks the root servers or any
other server. It waits until the server answers, prints one line of JSON with
the address, the port, the pid and the zones, and keeps that line in
DIR/server.json for test programs that share the server. `--also-free-on`
picks a free port that is free on those addresses as well, for a server whose
port another one takes with --port-of. `--fresh` first stops
a server left in DIR and empties it. `stop` ends that unbound by its pid and
waits for it to exit; `--remove` then deletes DIR.
"""
import json
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import time

# The checkout stays as it is: no compiled copy of the shared module next to it.
sys.dont_write_bytecode = True

from zu_peers import (discard, finish_stop, parse_command_line, prepare_dir, publish_state,
                      read_pid, remove_file, stop_pid)


def zone_origin(path):
    with open(path) as f:
        for line in f:
            words = line.split(";", 1)[0].split()
            if len(words) >= 2 and words[0].upper() == "$ORIGIN":
                origin = words[1]
                return origin if origin.endswith(".") else origin + "."
    sys.exit(f"{path}: no $ORIGIN line")


def port_is_free(address, port):
    for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
        with socket.socket(socket.AF_INET, kind) as s:
            try:
                s.bind((address, port))
            except OSError:
                return False
    return True


def free_port(addresses):
    # Below the kernel's range for outgoing sockets (32768 and up), so that a
    # client socket of another test cannot take it before the server binds.
    for _ in range(500):
        port = random.randint(20000, 32000)
        if all(port_is_free(address, port) for address in addresses):
            return port
    sys.exit("no free port")


def soa_query(origin, query_id):
    name = b"".join(bytes([len(label)]) + label.encode()
                    for label in origin.rstrip(".").split(".")) + b"\0"
    return struct.pack(">HHHHHH", query_id, 0, 1, 0, 0, 0) + name + struct.pack(">HH", 6, 1)


def answers(address, port, origin, proc, deadline):
    """True once the server answers a query for the zone over UDP and TCP."""
    while time.time() < deadline:
        if proc.poll() is not None:
            return False
        query_id = random.randint(1, 65535)
        query = soa_query(origin, query_id)
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.settimeout(0.2)
                s.sendto(query, (address, port))
                reply, _ = s.recvfrom(4096)
            with socket.create_connection((address, port), timeout=1) as s:
                s.sendall(struct.pack(">H", len(query)) + query)
                tcp = s.recv(4096)
            if reply[:2] == query[:2] and tcp[2:4] == query[:2]:
                return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def write_config(d, address, port, zones):
    lines = [
        "# Private name server for tests; generated, do not edit.",
        "server:",
        f"  interface: {address}",
        f"  port: {port}",
        "  do-ip4: yes",
        "  do-ip6: no",
        "  do-udp: yes",
        "  do-tcp: yes",
        "  do-daemonize: no",
        '  chroot: ""',
        '  username: ""',
        f'  directory: "{d}"',
        f'  pidfile: "{d}/unbound.pidfile"',
        "  use-syslog: no",
        f'  logfile: "{d}/unbound.log"',
        "  verbosity: 1",
        "  num-threads: 1",
        # The TCP benchmark opens a connection per query.
        "  incoming-num-tcp: 100",
        "  access-control: 127.0.0.0/8 allow",
        '  module-config: "iterator"',
        # Nothing outside the zones is looked up anywhere.
        '  local-zone: "." refuse',
    ]
    for _, origin in zones:
        lines.append(f'  local-zone: "{origin}" transparent')
    for path, origin in zones:
        lines += ["auth-zone:", f'  name: "{origin}"', f'  zonefile: "{path}"',
                  "  for-downstream: yes", "  for-upstream: no", "  fallback-enabled: no"]
    path = os.path.join(d, "unbound.conf")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def start(args):
    d = os.path.abspath(args.dir)
    stop(args, quiet=True, remove=False)
    prepare_dir(d, args.fresh)
    if not args.zone:
        sys.exit("start needs at least one --zone FILE")
    zones = []
    for i, zone in enumerate(args.zone):
        # Copied: the server reads its zones from its own folder.
        copy = os.path.join(d, f"zone{i}.zone")
        shutil.copyfile(zone, copy)
        zones.append((copy, zone_origin(copy)))
    fixed = args.port
    if args.port_of:
        with open(os.path.join(os.path.abspath(args.port_of), "server.json")) as f:
            fixed = json.load(f)["port"]
    # Tests start servers side by side: a port found free may be taken before
    # unbound binds it. Then try another one.
    for _ in range(1 if fixed else 6):
        # A server whose port another takes on its own address (--port-of)
        # needs the port free there too, or that one cannot start.
        port = fixed or free_port([args.address] + args.also_free_on)
        config = write_config(d, args.address, port, zones)
        check = subprocess.run(["unbound-checkconf", config], capture_output=True, text=True)
        if check.returncode != 0:
            sys.exit(check.stdout + check.stderr)
        log = open(os.path.join(d, "unbound.stdout"), "ab")
        proc = subprocess.Popen(["unbound", "-d", "-c", config], stdout=log, stderr=log,
                                start_new_session=True)
        if answers(args.address, port, zones[0][1], proc, time.time() + 20):
            break
        discard(proc)
    else:
        logfile = os.path.join(d, "unbound.log")
        sys.stderr.write(open(logfile).read() if os.path.exists(logfile) else "")
        sys.exit("unbound did not start")
    with open(os.path.join(d, "unbound.pid"), "w") as f:
        f.write(str(proc.pid))
    publish_state(d, {"dir": d, "pid": proc.pid, "address": args.address, "port": port,
                      "zones": [origin for _, origin in zones]})


def stop(args, quiet=False, remove=None):
    d = os.path.abspath(args.dir)
    remove_file(os.path.join(d, "server.json"))
    path = os.path.join(d, "unbound.pid")
    pid = read_pid(path)
    if pid is not None and pid > 0:
        stop_pid(pid)
        os.remove(path)
    finish_stop(d, remove if remove is not None else getattr(args, "remove", False), quiet)


def main():
    def start_options(s):
        s.add_argument("--zone", action="append", default=[])
        s.add_argument("--address", default="127.0.0.1")
        s.add_argument("--port", type=int, default=0)
        s.add_argument("--port-of", default="")
        s.add_argument("--also-free-on", action="append", default=[])

    a = parse_command_line(__doc__, start_options)
    if shutil.which("unbound") is None:
        sys.exit("unbound is not installed (apt-get install unbound)")
    start(a) if a.cmd == "start" else stop(a)


if __name__ == "__main__":
    main()
