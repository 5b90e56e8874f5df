#!/bin/sh
# "_root.a.b.c" resolved from text (BM_ResolveRootPathText) in two builds of
# this runtime and Node's walk of the same objects by name, rounds
# alternated among the three so that all see the same machine load: before
# and after a change to the path resolver. Each round prints the three
# medians and the ratios; the last lines give each ratio's range.
#   bench/clip_path_old_new.sh OLD_BENCH_BINARY NEW_BENCH_BINARY [ROUNDS]
# (the binaries are tq_bench_clip_properties of each build)
set -eu
old=${1:?old tq_bench_clip_properties}
new=${2:?new tq_bench_clip_properties}
rounds=${3:-7}
here=$(dirname "$0")
if ! command -v node >/dev/null 2>&1; then
  echo "clip_path_old_new: node not found, skipped"
  exit 0
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
median() {
  "$1" --benchmark_filter=ResolveRootPathText --benchmark_min_time=0.05 --benchmark_repetitions=9 \
    --benchmark_report_aggregates_only=true 2>/dev/null | awk '/^BM_ResolveRootPathText_median/{print $2}'
}
r=1
while [ "$r" -le "$rounds" ]; do
  o=$(median "$old")
  n=$(median "$new")
  j=$(node "$here/clip_properties_peer.js" | awk '/^walk/{print $3}')
  echo "$r $o $n $j" | awk '{
    printf "round %d: old %.1f ns, new %.1f ns, node %.2f ns: old/node %.2fx, new/node %.2fx, new/old %.2f\n",
      $1, $2, $3, $4, $2 / $4, $3 / $4, $3 / $2
    print $2 / $4, $3 / $4, $3 / $2 > "/dev/stderr"
  }' 2>>"$out"
  r=$((r + 1))
done
awk 'NR == 1 { for (i = 1; i <= 3; ++i) lo[i] = hi[i] = $i }
     { for (i = 1; i <= 3; ++i) { if ($i < lo[i]) lo[i] = $i; if ($i > hi[i]) hi[i] = $i } }
     END {
       printf "old/node: %.2f-%.2fx; new/node: %.2f-%.2fx (goal 2x); new/old: %.2f-%.2f\n", lo[1], hi[1], lo[2], hi[2], lo[3], hi[3]
     }' "$out"
