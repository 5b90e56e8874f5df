#!/bin/sh
# The script-2 player glue's three ratios in one run, rounds alternated
# between this runtime and Node so that both see the same machine load:
# `_x` written and read back beside Node's accessor pair, "_root.a.b.c"
# (and "a.b.c" by names) beside Node's walk, and a broadcast to 1,000
# listeners beside EventEmitter.emit. Each round prints its figures and
# ratios; the last lines give each ratio's range over the rounds.
#   bench/script2_glue_ratios.sh BUILD_DIR [ROUNDS]
set -eu
build=${1:?build dir}
rounds=${2:-5}
here=$(dirname "$0")
clip="$build/bench/tq_bench_clip_properties"
calls="$build/bench/tq_bench_script2_calls"
if ! command -v node >/dev/null 2>&1; then
  echo "script2_glue_ratios: node not found, skipped"
  exit 0
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
r=1
while [ "$r" -le "$rounds" ]; do
  # Wall-clock medians of 9 repetitions (the console report's first
  # column), as the peers take medians of hrtime rounds.
  x=$("$clip" --benchmark_filter=ClipXWriteRead --benchmark_min_time=0.05 --benchmark_repetitions=9 --benchmark_report_aggregates_only=true 2>/dev/null | awk '/^BM_ClipXWriteRead_median/{print $2}')
  walk=$("$clip" --benchmark_filter=ResolveNestedPath --benchmark_min_time=0.05 --benchmark_repetitions=9 --benchmark_report_aggregates_only=true 2>/dev/null | awk '/^BM_ResolveNestedPath_median/{print $2}')
  text=$("$clip" --benchmark_filter=ResolveRootPathText --benchmark_min_time=0.05 --benchmark_repetitions=9 --benchmark_report_aggregates_only=true 2>/dev/null | awk '/^BM_ResolveRootPathText_median/{print $2}')
  cast=$("$calls" --benchmark_filter=BroadcastToThousand --benchmark_min_time=0.05 --benchmark_repetitions=9 --benchmark_report_aggregates_only=true 2>/dev/null | awk '/^BM_BroadcastToThousandListeners_median/{print $2}')
  nclip=$(node "$here/clip_properties_peer.js")
  ncast=$(node "$here/script2_calls_peer.js")
  nx=$(echo "$nclip" | awk '/^accessor pair/{print $3}')
  nwalk=$(echo "$nclip" | awk '/^walk/{print $3}')
  nemit=$(echo "$ncast" | awk '/^emit/{print $5}')
  echo "$r $x $nx $walk $text $nwalk $cast $nemit" | awk '{
    printf "round %d: _x %.1f ns / node %.1f ns = %.2fx; a.b.c %.1f ns, _root.a.b.c %.1f ns / node %.1f ns = %.2fx, %.2fx; broadcast %.1f us / emit %.2f us = %.1fx\n",
      $1, $2, $3, $2 / $3, $4, $5, $6, $4 / $6, $5 / $6, $7, $8, $7 / $8
    print $2 / $3, $4 / $6, $5 / $6, $7 / $8 > "/dev/stderr"
  }' 2>>"$out"
  r=$((r + 1))
done
awk 'NR == 1 { for (i = 1; i <= 4; ++i) lo[i] = hi[i] = $i }
     { for (i = 1; i <= 4; ++i) { if ($i < lo[i]) lo[i] = $i; if ($i > hi[i]) hi[i] = $i } }
     END {
       printf "_x pair: %.2f-%.2fx (goal 1.5x)\n", lo[1], hi[1]
       printf "a.b.c by names: %.2f-%.2fx; _root.a.b.c text: %.2f-%.2fx (goal 2x)\n", lo[2], hi[2], lo[3], hi[3]
       printf "broadcast to 1,000: %.1f-%.1fx (goal 1.5x)\n", lo[4], hi[4]
     }' "$out"
