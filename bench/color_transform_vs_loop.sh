#!/bin/bash
# colorTransform of 1024 x 1024 premultiplied pixels beside a plain scalar
# loop (divide to unpremultiply, transform, multiply back): instructions of
# one call (callgrind, counting only the transform) and CPU-time medians with
# their spread, the two alternating round by round. Rows: the tables
# (BM_ColorTransform/1) and the per-pixel rule (BM_ColorTransform/0).
#
#   bench/color_transform_vs_loop.sh BUILD_DIR [ROUNDS]
set -u
build=${1:?build directory}
rounds=${2:-7}
bin=$build/bench/tq_bench_bitmapdata
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Instructions of one call (a minimum time of 0 runs one iteration).
instructions() {  # filter function
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg" --collect-atstart=no --toggle-collect="$2" \
    "$bin" --benchmark_filter="$1" --benchmark_min_time=0 >/dev/null 2>&1
  awk '/^summary:|^totals:/ { printf "%.2f", $2 / 1e6; exit }' "$tmp/cg"
}

cpu_ms() {  # filter -> CPU ms per iteration
  "$bin" --benchmark_filter="$1" --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"/ && NR > 1 { t = $4; u = $5; gsub(/"/, "", u);
             if (u == "ns") t /= 1e6; else if (u == "us") t /= 1e3; else if (u == "s") t *= 1e3; print t; exit }'
}

stats() {  # values... -> "median min max"
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                        printf "%.3f %.3f %.3f", m, v[1], v[NR] }'
}

peer='BM_ColorTransformPlainLoop$'
ip=$(instructions "$peer" '*plainScalarTransform*')
printf '| row | ours M instr | loop M instr | ratio | ours ms | loop ms | ratio (min-max of rounds) |\n'
printf '|---|---|---|---|---|---|---|\n'
for row in 1 0; do
  ours="BM_ColorTransform/$row\$"
  io=$(instructions "$ours" '*colorTransformWork*')
  ir=$(awk -v a="$io" -v b="$ip" 'BEGIN { printf "%.2f", a / b }')
  to=() tp=() tr=()
  for ((i = 0; i < rounds; ++i)); do
    a=$(cpu_ms "$ours")
    b=$(cpu_ms "$peer")
    to+=("$a") tp+=("$b")
    tr+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
  done
  read -r mo _ _ <<<"$(stats "${to[@]}")"
  read -r mp _ _ <<<"$(stats "${tp[@]}")"
  read -r mr lo hi <<<"$(stats "${tr[@]}")"
  label=$([ "$row" = 1 ] && echo tables || echo "per-pixel rule")
  printf '| %s | %s | %s | %s | %s | %s | %s (%s-%s) |\n' "$label" "$io" "$ip" "$ir" "$mo" "$mp" "$mr" "$lo" "$hi"
done
