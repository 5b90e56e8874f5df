#!/bin/sh
# Alternates rounds of tq_bench_file_stream's stream rows and its Node peer
# (file_stream_peer.js) in one run: SyncFileStream readBytes/writeBytes
# against fs.readSync/writeSync, openAsync against fs.createReadStream.
# Usage: bench/file_stream_peer.sh BUILD_DIR [ROUNDS]; node missing: skipped.
build=${1:-build}
rounds=${2:-5}
if ! command -v node >/dev/null 2>&1; then
  echo "file_stream_peer: node not found, skipped"
  exit 0
fi
here=$(dirname "$0")
i=0
while [ "$i" -lt "$rounds" ]; do
  echo "== round $((i + 1))"
  "$build/bench/tq_bench_file_stream" --benchmark_repetitions=1 \
    --benchmark_filter='BM_(Read|Write)(Stream|System)|BM_ReadAsync' 2>/dev/null | grep '^BM_'
  node "$here/file_stream_peer.js"
  i=$((i + 1))
done
