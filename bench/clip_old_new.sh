#!/bin/sh
# One row of tq_bench_clip_properties in two builds of this runtime and
# its Node peer (bench/clip_properties_peer.js), rounds alternated among
# the three so that all see the same machine load: before and after a
# change. Each round prints the three medians and the ratios; the last
# line gives each ratio's range over the rounds.
#   bench/clip_old_new.sh ROW NODE_LINE GOAL OLD_BENCH_BINARY NEW_BENCH_BINARY [ROUNDS]
# ROW: the benchmark's name without BM_; NODE_LINE: the start of the peer's
# line for the same work; GOAL: the ratio aimed at, as printed.
# bench/clip_x_old_new.sh and bench/clip_path_old_new.sh call it.
set -eu
row=${1:?row}
peer=${2:?node line}
goal=${3:?goal}
old=${4:?old tq_bench_clip_properties}
new=${5:?new tq_bench_clip_properties}
rounds=${6:-7}
here=$(dirname "$0")
if ! command -v node >/dev/null 2>&1; then
  echo "clip_old_new: node not found, skipped"
  exit 0
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
median() {
  "$1" --benchmark_filter="$row" --benchmark_min_time=0.05 --benchmark_repetitions=9 \
    --benchmark_report_aggregates_only=true 2>/dev/null | awk -v m="BM_${row}_median" '$1 == m {print $2}'
}
r=1
while [ "$r" -le "$rounds" ]; do
  o=$(median "$old")
  n=$(median "$new")
  j=$(node "$here/clip_properties_peer.js" | awk -v p="$peer" 'index($0, p) == 1 {print $3}')
  echo "$r $o $n $j" | awk '{
    printf "round %d: old %.1f ns, new %.1f ns, node %.2f ns: old/node %.2fx, new/node %.2fx, new/old %.2f\n",
      $1, $2, $3, $4, $2 / $4, $3 / $4, $3 / $2
    print $2 / $4, $3 / $4, $3 / $2 > "/dev/stderr"
  }' 2>>"$out"
  r=$((r + 1))
done
awk -v goal="$goal" 'NR == 1 { for (i = 1; i <= 3; ++i) lo[i] = hi[i] = $i }
     { for (i = 1; i <= 3; ++i) { if ($i < lo[i]) lo[i] = $i; if ($i > hi[i]) hi[i] = $i } }
     END {
       printf "old/node: %.2f-%.2fx; new/node: %.2f-%.2fx (goal %s); new/old: %.2f-%.2f\n", lo[1], hi[1], lo[2], hi[2], goal, lo[3], hi[3]
     }' "$out"
