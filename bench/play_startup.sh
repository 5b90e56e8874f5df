#!/bin/sh
# tq-play's whole-process start-up: the first-light movie (document class
# Main, one frame) from start to exit, RUNS times (default 20), beside
# `node -e 0` in alternated rounds. Prints the median, min and max wall time
# of each in ms, and the median CPU time (user + system) of tq-play.
#
#   bench/play_startup.sh BUILD_DIR [RUNS]
#
# BUILD_DIR holds src/app/tq-play and bench/tq_bench_firstlight_bundle
# (cmake --build BUILD_DIR --target tq-play tq_bench_firstlight_bundle).
set -eu
build=$(cd "$1" && pwd)
runs=${2:-20}
bundle=$(mktemp -d)
trap 'rm -rf "$bundle"' EXIT
"$build/bench/tq_bench_firstlight_bundle" "$bundle"
play="$build/src/app/tq-play --headless --frames 1 $bundle app:/first.qpv"
# One run: wall ms and CPU ms of the command, from GNU time's elapsed, user
# and system seconds (printed with two decimals), and the kernel's clock.
timed() {
  t0=$(date +%s%N)
  /usr/bin/time -f "%U %S" -o "$bundle/cpu" sh -c "$1" > /dev/null 2>&1
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 )) $(awk '{printf "%d", ($1 + $2) * 1000}' "$bundle/cpu")"
}
$play > "$bundle/out" 2>&1 || true
grep -q "document class bound" "$bundle/out" || { echo "tq-play did not bind the document class" >&2; exit 1; }
: > "$bundle/play" ; : > "$bundle/node"
i=0
while [ "$i" -lt "$runs" ]; do
  timed "$play" >> "$bundle/play"
  timed "node -e 0" >> "$bundle/node"
  i=$((i + 1))
done
summary() {
  sort -n "$1" | awk -v name="$2" '{w[NR] = $1 / 1000; c[NR] = $2} END {
    m = int((NR + 1) / 2); printf "%-8s wall median %.1f ms (min %.1f, max %.1f) over %d runs\n", name, w[m], w[1], w[NR], NR }'
  sort -n -k2 "$1" | awk -v name="$2" '{c[NR] = $2} END { m = int((NR + 1) / 2); printf "%-8s CPU median %d ms\n", name, c[m] }'
}
summary "$bundle/play" tq-play
summary "$bundle/node" node
