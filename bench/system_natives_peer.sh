#!/bin/sh
# Alternates rounds of tq_bench_system_natives and its Node peer
# (system_natives_peer.js) in one run: escapeMultiByte of 1 MiB against
# encodeURIComponent, getTimer against performance.now(). Usage:
# bench/system_natives_peer.sh BUILD_DIR [ROUNDS]; node missing: skipped.
build=${1:-build}
rounds=${2:-5}
if ! command -v node >/dev/null 2>&1; then
  echo "system_natives_peer: node not found, skipped"
  exit 0
fi
here=$(dirname "$0")
i=0
while [ "$i" -lt "$rounds" ]; do
  "$build/bench/tq_bench_system_natives" --benchmark_repetitions=1 2>/dev/null | grep '^BM_'
  node "$here/system_natives_peer.js"
  i=$((i + 1))
done
