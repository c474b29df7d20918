#!/usr/bin/env bash
# Installs what is needed, builds the project twice (plain, and with AddressSanitizer
# plus UndefinedBehaviorSanitizer), runs the whole test suite in both builds, then
# builds the API reference (failing on any Doxygen warning), builds an outside
# project against the installed libraries, static and shared, then
# builds the fuzz targets with clang and runs each one briefly on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

echo "== plain build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZU_WERROR=ON

echo "== the API reference (docs target; a Doxygen warning fails it)"
cmake --build build --target docs

echo "== the installed libraries from a project of its own"
scripts/check-consumer.sh build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DZU_SANITIZE=ON -DZU_BENCH=OFF -DZU_WERROR=ON

echo "== fuzz targets (short runs)"
CXX=clang++ CC=clang cmake -S "$root" -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZU_FUZZ=ON -DZU_WERROR=ON
cmake --build build-fuzz -j "$jobs"
scripts/run-fuzzers.sh build-fuzz "${ZU_FUZZ_SECONDS:-10}"

echo "== all tests passed"
