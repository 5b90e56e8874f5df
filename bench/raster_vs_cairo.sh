#!/bin/bash
# Ours beside cairo on the raster scenes, the game scene and the stage's full
# repaint: instructions of one warm paint (callgrind, counting only the timed
# work of each side) and CPU-time medians with their spread, ours and
# cairo alternating round by round so that both see the same machine load.
#
#   bench/raster_vs_cairo.sh BUILD_DIR [ROUNDS] [ROW...]
#
# A ROW is a scene number of BM_Scene (0-15), "game", "stage", "movers" (a
# frame of 100 scattered movers against a full repaint: the second column
# is our full frame, not cairo) or "shapes0"-"shapes2" (the shapes bench:
# fills and strokes, fills only, strokes only); all rows by default. Needs valgrind for the instruction column (skipped without it).
set -u
build=${1:?build directory}
rounds=${2:-5}
shift $(( $# >= 2 ? 2 : 1 ))
rows=("$@")
[ ${#rows[@]} -eq 0 ] && rows=(game stage movers shapes0 shapes1 shapes2 $(seq 0 15))
raster=$build/bench/tq_bench_raster
display=$build/bench/tq_bench_display
shapes=$build/bench/tq_bench_shapes
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Row -> binary, our filter, cairo filter.
row_spec() {
  case $1 in
    game) echo "$raster BM_GameScene_OneThread\$ BM_GameScene_Cairo\$" ;;
    stage) echo "$display BM_FrameFullRepaint\$ BM_CairoFullRepaint\$" ;;
    movers) echo "$display BM_FrameSomeMoving/100\$ BM_FrameFullRepaint\$" ;;
    shapes[0-2]) echo "$shapes BM_Scene/${1#shapes}\$ BM_SceneCairo/${1#shapes}\$" ;;
    *) echo "$raster BM_Scene/$1\$ BM_SceneCairo/$1\$" ;;
  esac
}

# Instructions of one iteration's timed work (benchmarks wrap it in the
# never-inlined timedWork; a minimum time of 0 runs one iteration).
instructions() {  # binary filter
  local out=$tmp/cg
  valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --toggle-collect='*timedWork*' \
    "$1" --benchmark_filter="$2" --benchmark_min_time=0 >/dev/null 2>&1
  awk '/^summary:|^totals:/ { print $2; exit }' "$out" 2>/dev/null
}

cpu_ms() {  # binary filter -> CPU ms per iteration
  "$1" --benchmark_filter="$2" --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"/ && NR > 1 { t = $4; u = $5; gsub(/"/, "", u);
             if (u == "ns") t /= 1e6; else if (u == "us") t /= 1e3; else if (u == "s") t *= 1e3; print t; exit }'
}

stats() {  # values... -> "median min max"
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                        printf "%.3f %.3f %.3f", m, v[1], v[NR] }'
}

printf '| row | ours M instr | cairo M instr | ratio | ours ms | cairo ms | ratio (min-max of rounds) |\n'
printf '|---|---|---|---|---|---|---|\n'
for row in "${rows[@]}"; do
  read -r bin ours peer <<<"$(row_spec "$row")"
  io=- ip=- ir=-
  if command -v valgrind >/dev/null; then
    io=$(instructions "$bin" "$ours")
    ip=$(instructions "$bin" "$peer")
    if [ -n "$io" ] && [ -n "$ip" ]; then
      ir=$(awk -v a="$io" -v b="$ip" 'BEGIN { printf "%.2f", a / b }')
      io=$(awk -v a="$io" 'BEGIN { printf "%.2f", a / 1e6 }')
      ip=$(awk -v a="$ip" 'BEGIN { printf "%.2f", a / 1e6 }')
    fi
  fi
  to=() tp=() tr=()
  for ((i = 0; i < rounds; ++i)); do
    a=$(cpu_ms "$bin" "$ours")
    b=$(cpu_ms "$bin" "$peer")
    to+=("$a") tp+=("$b")
    tr+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
  done
  read -r mo _ _ <<<"$(stats "${to[@]}")"
  read -r mp _ _ <<<"$(stats "${tp[@]}")"
  read -r mr lo hi <<<"$(stats "${tr[@]}")"
  label=$row
  case $row in [0-9]*) label="scene $row" ;; esac
  printf '| %s | %s | %s | %s | %s | %s | %s (%s-%s) |\n' "$label" "$io" "$ip" "$ir" "$mo" "$mp" "$mr" "$lo" "$hi"
done
