#!/bin/bash
# Blend groups of a full 1920 x 1080 frame beside pixman's operator of the
# same mode (bench/compositing_bench.cpp): instructions of one frame
# (callgrind, counting only the timed work of each side) and CPU-time medians
# with their spread, ours and pixman alternating round by round.
#
#   bench/compositing_vs_pixman.sh BUILD_DIR [ROUNDS] [MODE...]
#
# A MODE is the blend mode number (1 normal, 3 multiply, 4 screen, 5 lighten,
# 6 darken, 7 difference, 8 add, 13 overlay, 14 hardlight); by default add,
# lighten, darken, overlay and normal. Needs valgrind for the instruction
# column.
set -u
build=${1:?build directory}
rounds=${2:-7}
shift $(( $# >= 2 ? 2 : 1 ))
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(8 5 6 13 1)
bin=$build/bench/tq_bench_compositing
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

instructions() {  # filter (a minimum time of 0 runs one iteration)
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg" --collect-atstart=no --toggle-collect='*timedWork*' \
    "$bin" --benchmark_filter="$1" --benchmark_min_time=0 >/dev/null 2>&1
  awk '/^summary:|^totals:/ { print $2; exit }' "$tmp/cg" 2>/dev/null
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

printf '| mode | ours M instr | pixman M instr | ratio | ours ms | pixman ms | ratio (min-max of rounds) |\n'
printf '|---|---|---|---|---|---|---|\n'
for mode in "${modes[@]}"; do
  ours="BM_BlendGroupFrame/$mode\$" peer="BM_PixmanFrame/$mode\$"
  io=- ip=- ir=-
  if command -v valgrind >/dev/null; then
    io=$(instructions "$ours")
    ip=$(instructions "$peer")
    if [ -n "$io" ] && [ -n "$ip" ]; then
      ir=$(awk -v a="$io" -v b="$ip" 'BEGIN { printf "%.2f", a / b }')
      io=$(awk -v a="$io" 'BEGIN { printf "%.2f", a / 1e6 }')
      ip=$(awk -v a="$ip" 'BEGIN { printf "%.2f", a / 1e6 }')
    fi
  fi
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
  printf '| %s | %s | %s | %s | %s | %s | %s (%s-%s) |\n' "$mode" "$io" "$ip" "$ir" "$mo" "$mp" "$mr" "$lo" "$hi"
done
