#!/bin/bash
# Text field repaints beside Pango-cairo's (bench/text_field_bench.cpp):
# instructions of one warm paint (callgrind, counting only the timed work
# of each side) and CPU-time medians with their spread, ours and the peer
# alternating round by round on one pinned core.
#
#   bench/text_field_vs_pango.sh BUILD_DIR [ROUNDS] [CORE] [ROW...]
#
# Rows: device (device fonts, warm), outlines (embedded fonts as the
# stage's fills, warm), images (embedded fonts as kept glyph images),
# fresh (embedded glyph images made again each paint); all by default.
set -u
build=${1:?build directory}
rounds=${2:-7}
core=${3:-2}
shift $(( $# >= 3 ? 3 : $# ))
rows=("$@")
[ ${#rows[@]} -eq 0 ] && rows=(device outlines images fresh)
bin=$build/bench/tq_bench_text_field
peer='BM_PangoCairoRepaint$'
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

row_filter() {
  case $1 in
    device) echo 'BM_FieldRepaintDeviceWarm$' ;;
    outlines) echo 'BM_FieldRepaintEmbeddedWarm$' ;;
    images) echo 'BM_FieldRepaintEmbeddedImagesWarm$' ;;
    fresh) echo 'BM_FieldRepaintEmbeddedImagesFresh$' ;;
  esac
}

instructions() {  # filter
  local out=$tmp/cg
  valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --toggle-collect='*timedWork*' \
    "$bin" --benchmark_filter="$1" --benchmark_min_time=0 >/dev/null 2>&1
  awk '/^summary:|^totals:/ { print $2; exit }' "$out" 2>/dev/null
}

cpu_us() {  # filter -> CPU us per iteration
  taskset -c "$core" "$bin" --benchmark_filter="$1" --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"/ && NR > 1 { t = $4; u = $5; gsub(/"/, "", u);
             if (u == "ns") t /= 1e3; else if (u == "ms") t *= 1e3; else if (u == "s") t *= 1e6; print t; exit }'
}

stats() {  # values... -> "median min max"
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                        printf "%.3f %.3f %.3f", m, v[1], v[NR] }'
}

printf '| row | ours M instr | Pango-cairo M instr | ratio | ours us | Pango-cairo us | ratio (min-max of rounds) |\n'
printf '|---|---|---|---|---|---|---|\n'
ip=-
command -v valgrind >/dev/null && ip=$(instructions "$peer")
for row in "${rows[@]}"; do
  ours=$(row_filter "$row")
  io=- ir=- ipm=-
  if [ "$ip" != - ] && command -v valgrind >/dev/null; then
    io=$(instructions "$ours")
    if [ -n "$io" ] && [ -n "$ip" ]; then
      ir=$(awk -v a="$io" -v b="$ip" 'BEGIN { printf "%.2f", a / b }')
      io=$(awk -v a="$io" 'BEGIN { printf "%.2f", a / 1e6 }')
      ipm=$(awk -v a="$ip" 'BEGIN { printf "%.2f", a / 1e6 }')
    fi
  fi
  to=() tp=() tr=()
  for ((i = 0; i < rounds; ++i)); do
    a=$(cpu_us "$ours")
    b=$(cpu_us "$peer")
    to+=("$a") tp+=("$b")
    tr+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
  done
  read -r mo _ _ <<<"$(stats "${to[@]}")"
  read -r mp _ _ <<<"$(stats "${tp[@]}")"
  read -r mr lo hi <<<"$(stats "${tr[@]}")"
  printf '| %s | %s | %s | %s | %s | %s | %s (%s-%s) |\n' "$row" "$io" "$ipm" "$ir" "$mo" "$mp" "$mr" "$lo" "$hi"
done
