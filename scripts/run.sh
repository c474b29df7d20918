#!/usr/bin/env bash
# Installs what is needed, builds the mail reader, starts the demo IMAP server (a
# private Dovecot with the demo account and a few mailboxes of sample messages)
# and the demo's name server (unbound, with the demo domain's DKIM key), and then
# the window. Both servers stop when the window is closed.
#
#   scripts/run.sh           the window, for a person to use
#   scripts/run.sh --check   the same set-up, then the reader without a screen
#                            logs in, opens folders and messages as a user would,
#                            prints "check: STEP ok" (or "failed: WHY") per step
#                            and exits; 0 only when every step held
#
# As root the demo server takes the standard ports 143 and 993 when they are
# free, so that the window's defaults reach it; otherwise (and always with
# --check) it takes free ports and says which to type. ZU_BUILD_DIR chooses the
# build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${ZU_BUILD_DIR:-build}

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "usage: $0 [--check]" >&2; exit 2; }
step() { [ "$check" = 1 ] && echo "check: $*" || true; }
trap 'step "set-up failed: line $LINENO: $BASH_COMMAND"' ERR

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target zu-imap-reader zu-dkim -j "$(nproc)" >/dev/null
step "build ok: $build/src/app/zu-imap-reader"

demo=${TMPDIR:-/tmp}/zu-imap-reader-demo-$(id -u)
dkim=$demo-dkim
scratch=
cleanup() {
  python3 "$root/scripts/imap_server.py" stop "$demo" >/dev/null 2>&1 || true
  python3 "$root/scripts/dns_server.py" stop "$demo-dns" >/dev/null 2>&1 || true
  [ -z "$scratch" ] || rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cleanup

# Free on every loopback address the demo server listens on (::1 too, where
# the machine has it).
port_free() {
  python3 -B -c 'import sys
sys.path.insert(0, sys.argv[1])
from zu_peers import loopback_addresses, port_is_free
sys.exit(0 if port_is_free(int(sys.argv[2]), loopback_addresses(), reuse=True) else 1)' \
    "$root/scripts" "$1"
}
ports=()
if [ "$check" = 0 ] && [ "$(id -u)" -eq 0 ] && port_free 143 && port_free 993; then
  ports=(--plain-port 143 --tls-port 993)
fi

# The same demo at every start: the mailboxes are filled afresh from the sample
# messages (the server's certificate and configuration stay), and the DKIM key
# and the messages signed with it are made once and kept with the demo.
rm -rf "$demo/home" "$demo/filled"
info=$(python3 scripts/imap_server.py start "$demo" "${ports[@]}")
json() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
plain=$(json "$info" plain_port)
tls=$(json "$info" tls_port)
config=$demo/dovecot.conf

# DKIM: a key of the demo domain, published by a private name server (unbound)
# at demo._domainkey.example.test; a signed message and a copy changed after
# signing go into the demo account's INBOX.
if [ ! -s "$dkim/demo.pem" ] || [ ! -s "$dkim/signed.eml" ] || [ ! -s "$dkim/tampered.eml" ]; then
  rm -rf "$dkim" && mkdir -p "$dkim"
  openssl genrsa -traditional -out "$dkim/demo.pem" 2048 2>/dev/null
  sed 's/$/\r/' scripts/demo-dkim/signed.eml > "$dkim/unsigned.eml"
  "$build/tools/zu-dkim" sign --key "$dkim/demo.pem" --domain example.test --selector demo \
    --canonicalization relaxed/relaxed "$dkim/unsigned.eml" > "$dkim/signed.eml.new"
  sed 's/had its text changed after it was/had its text changed after it WAS/' \
    "$dkim/signed.eml.new" > "$dkim/tampered.eml"
  mv "$dkim/signed.eml.new" "$dkim/signed.eml"
fi
python3 - "$dkim" <<'PY'
import base64, subprocess, sys
d = sys.argv[1]
der = subprocess.run(["openssl", "rsa", "-in", f"{d}/demo.pem", "-pubout", "-outform", "DER"],
                     capture_output=True, check=True).stdout
record = "v=DKIM1; k=rsa; p=" + base64.b64encode(der).decode()
strings = " ".join('"%s"' % record[i:i + 250] for i in range(0, len(record), 250))
with open(f"{d}/example.test.zone", "w") as f:
    f.write("$ORIGIN example.test.\n$TTL 300\n"
            "@ IN SOA ns.example.test. admin.example.test. 1 3600 600 86400 300\n"
            "@ IN NS ns.example.test.\nns IN A 127.0.0.1\n"
            f"demo._domainkey IN TXT {strings}\n")
PY
dns=$(python3 scripts/dns_server.py start "$demo-dns" --zone "$dkim/example.test.zone" --fresh)
dns_port=$(json "$dns" port)
before=$(doveadm -c "$config" mailbox status -u demo messages INBOX | sed 's/^.*messages=//')
for m in signed tampered; do
  doveadm -c "$config" save -u demo -m INBOX < "$dkim/$m.eml"
done
step "demo ok: Dovecot plain port $plain, TLS port $tls; unbound port $dns_port"

# The reader never writes a password into its settings; for the demo account
# the script puts its password there (the file stays readable by its owner only).
# The check uses a settings folder of its own, so the user's file stays as it is.
if [ "$check" = 1 ]; then
  scratch=$(mktemp -d)
  export XDG_CONFIG_HOME=$scratch XDG_RUNTIME_DIR=$scratch
fi
settings=${XDG_CONFIG_HOME:-$HOME/.config}/zu/zu-imap-reader.ini
python3 - "$settings" "127.0.0.1:$dns_port" <<'PY'
import os, sys
path, dns = sys.argv[1], sys.argv[2]
os.makedirs(os.path.dirname(path), exist_ok=True)
lines = open(path).read().splitlines() if os.path.exists(path) else []


def put(section, key, value, replace):
    """Sets key in [section] (added when missing); an existing value stays
    unless replace."""
    current, section_at = None, None
    for i, line in enumerate(lines):
        s = line.strip()
        if s.startswith("[") and s.endswith("]"):
            current = s[1:-1]
            if current == section:
                section_at = i
        elif current == section and s.split("=", 1)[0].strip() == key:
            if replace:
                lines[i] = f"{key}={value}"
            return
    if section_at is None:
        lines.extend(["", f"[{section}]", f"{key}={value}"])
    else:
        lines.insert(section_at + 1, f"{key}={value}")


put("Demo", "Password", "demo", replace=False)
# The demo's name server answers for the demo domain's DKIM key.
put("Dkim", "DnsServer", dns, replace=True)
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
with os.fdopen(fd, "w") as f:
    f.write("\n".join(lines).lstrip("\n") + "\n")
os.chmod(path, 0o600)
PY

reader="$build/src/app/zu-imap-reader"
if [ "$check" = 1 ]; then
  trap - ERR
  fingerprint=$(openssl x509 -in "$demo/cert.pem" -noout -fingerprint -sha256 | sed 's/^.*=//')
  # The demo server's certificate is its own: trusted here by its fingerprint,
  # as a user answers Yes to the window's question about it.
  set +e
  "$reader" --check --accept-certificate "$fingerprint" \
    --connect "tls:localhost:$tls" --connect "plain:localhost:$plain" --folder INBOX \
    --message "signed:$((before + 1)):DKIM: verified" \
    --message "tampered:$((before + 2)):DKIM: failed"
  rc=$?
  set -e
  exit "$rc"
fi

cat <<MSG

Demo IMAP server (Dovecot) on localhost: plain port $plain, TLS port $tls.
Account: user demo, password demo (the window fills them in from its settings,
$settings, once the demo account is the one in the User field).
In the window:
  plain connection:          Port $plain, untick "Use SSL / TLS", then Login;
  TLS from the first byte:   Port $tls, tick "Use SSL / TLS", then Login.
MSG
if [ "$plain" = 143 ]; then
  echo '  STARTTLS:                  Port 143, tick "Use SSL / TLS", then Login.'
fi
cat <<MSG
The demo server's certificate is its own (self-signed), so a TLS login first
asks whether to proceed: answer Yes to go on with that certificate.
MSG
if [ "$tls" = 993 ]; then
  echo "The window's defaults (localhost, 993, ticked) are the TLS connection."
fi
echo "DKIM keys of example.test: name server 127.0.0.1 port $dns_port (unbound)."
echo

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$reader"
else
  cat <<MSG
No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window cannot be
shown on this terminal. Run this from a desktop session or over "ssh -X" to see
it. Starting it now on a virtual X display (Xvfb), where nobody can see it, to
show that it runs; press Ctrl+C to end it and the demo server.
MSG
  xvfb-run -a -s "-screen 0 1024x768x24" "$reader"
fi
