#!/usr/bin/env bash
# Builds and runs a small project of its own (tests/consumer) against the
# libraries the way a user of them would: against an install of the given
# build (static libraries) with find_package(zu), which also compiles every
# installed header on its own; against an install of the libraries built
# shared; with nothing but `pkg-config --cflags --libs zu` on one source file,
# for both installs; and with the checkout as part of a parent build. Nothing
# of the tests, benchmarks or window is needed for any of them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)

fail() {
  echo "check-consumer: $*" >&2
  exit 1
}

# The directory holding zu.pc under an installed prefix.
pc_dir() {
  local pc
  pc=$(find "$1" -name zu.pc -path '*/pkgconfig/*' | head -n 1)
  [ -n "$pc" ] || fail "no zu.pc installed under $1"
  dirname "$pc"
}

# find_package(zu) against an installed prefix.
consume() {
  local prefix=$1 dir=$2
  cmake -S tests/consumer -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  "$dir/zu_consumer"
  "$dir/zu_consumer_hash"
}

# One source file, compiled and linked with what pkg-config says and nothing
# else; a static link takes the dependencies of Requires.private and
# Libs.private too.
consume_pkg_config() {
  local prefix=$1 out=$2; shift 2
  local pc flags
  pc=$(pc_dir "$prefix")
  flags=$(PKG_CONFIG_PATH="$pc" pkg-config "$@" --cflags --libs zu)
  # shellcheck disable=SC2086 # the flags are words
  g++ -std=c++20 tests/consumer/main.cpp -o "$out" $flags \
    -Wl,-rpath,"$(PKG_CONFIG_PATH="$pc" pkg-config --variable=libdir zu)"
  "$out"
}

echo "-- the static libraries of $build, installed"
cmake --install "$build" --prefix "$work/static" >/dev/null
if find "$work/static/include" -name '*Simd*' | grep -q .; then
  fail "the vector kernels' private headers were installed"
fi
consume "$work/static" "$work/consumer-static"
echo "-- the same with pkg-config --static"
consume_pkg_config "$work/static" "$work/pc-static" --static

echo "-- the libraries built shared, installed"
cmake -S "$root" -B "$work/shared-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DZU_TESTS=OFF -DZU_BENCH=OFF -DZU_APP=OFF -DZU_TOOLS=OFF -DZU_EXAMPLES=OFF -DZU_DOCS=OFF >/dev/null
cmake --build "$work/shared-build" -j "$jobs" >/dev/null
cmake --install "$work/shared-build" --prefix "$work/shared" >/dev/null
lib=$(dirname "$(pc_dir "$work/shared")")
[ -e "$lib/libzu_imap.so.0.1" ] || fail "no libzu_imap.so.0.1 (the SOVERSION) under $lib"
consume "$work/shared" "$work/consumer-shared"
ldd "$work/consumer-shared/zu_consumer" | grep -q "$lib/libzu_imap.so.0.1" ||
  fail "the consumer did not load the installed shared libzu_imap"
echo "-- the same with pkg-config"
consume_pkg_config "$work/shared" "$work/pc-shared"

echo "-- the checkout as part of a parent build"
cmake -S tests/consumer -B "$work/parent" -G Ninja -DZU_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/parent" -j "$jobs" >/dev/null
"$work/parent/zu_consumer"
"$work/parent/zu_consumer_hash"
