#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Does nothing (and takes well under a second) when they are all present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libssl-dev
  libgmime-3.0-dev
  libpython3.11-testsuite spamassassin
  python3 openssl curl
  dovecot-imapd
  dante-server microsocks
  unbound bind9-dnsutils
  opendkim opendkim-tools python3-dkim python3-authres python3-nacl
  qt6-base-dev fonts-dejavu-core xvfb xauth
  # The API reference (the docs target).
  doxygen
  # A small Japanese font, so that the demo's Japanese folder and messages
  # are readable on a fresh machine.
  fonts-vlgothic
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# spamassassin's set-up imports its update keys with gpg as the key folder's
# owner, which starts a gpg-agent for that folder and leaves it running: end
# that agent once apt is done, whether the install went through or not.
sa_keys=/var/lib/spamassassin/sa-update-keys
stop_sa_agent() {
  if [ -d "$sa_keys" ] && command -v gpgconf >/dev/null; then
    $SUDO runuser -u "$(stat -c %U "$sa_keys")" -- \
      gpgconf --homedir "$sa_keys" --kill gpg-agent || true
  fi
}
case " ${missing[*]} " in
  *" spamassassin "*) trap stop_sa_agent EXIT ;;
esac
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
