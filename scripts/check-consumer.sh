#!/usr/bin/env bash
# Installs a build into a temporary prefix, then builds and runs a small project
# of its own against it with find_package(zu): the libraries must be usable
# from outside with nothing of the tests, benchmarks or window, both installed
# and as part of a parent build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S tests/consumer -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/zu_consumer"
"$work/consumer/zu_consumer_hash"
# The same project with the libraries built as part of its own build.
cmake -S tests/consumer -B "$work/parent" -G Ninja -DZU_SOURCE_DIR="$PWD" >/dev/null
cmake --build "$work/parent" >/dev/null
"$work/parent/zu_consumer"
"$work/parent/zu_consumer_hash"
