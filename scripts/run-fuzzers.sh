#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a few seconds, starting from its seed
# corpus in fuzz/corpus/<name>. Any crash, leak or time-out fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
seconds=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
ran=0
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  ran=$((ran + 1))
  corpus="$work/$name"
  mkdir -p "$corpus"
  seeds="fuzz/corpus/${name#fuzz_}"
  echo "-- $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -artifact_prefix="$work/" "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) \
       >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log"
    mkdir -p "$dir/fuzz-artifacts" && cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$dir/fuzz-artifacts/" 2>/dev/null || true
    status=1
  else
    grep -E '^Done|#[0-9]+.*DONE' "$work/$name.log" | tail -n 1 || true
  fi
done
if [ "$ran" -eq 0 ]; then
  echo "no fuzz target found in $dir/fuzz: the fuzz build made nothing to run" >&2
  exit 1
fi
echo "$ran fuzz targets run"
exit $status
