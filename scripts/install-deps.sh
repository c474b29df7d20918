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
  opendkim opendkim-tools python3-dkim python3-authres
  qt6-base-dev fonts-dejavu-core xvfb xauth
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
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
