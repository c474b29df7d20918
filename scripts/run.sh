#!/usr/bin/env bash
# Installs what is needed, builds, and starts the mail reader. The window does not
# exist yet, so for now this builds the project and runs the suite once.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
echo "The mail reader's window is not built yet; the components above passed their tests."
