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

. "$(dirname "$0")/side_by_side.sh"
SBS_ROUNDS=$rounds
sbs_header cairo
for row in "${rows[@]}"; do
  read -r bin ours peer <<<"$(row_spec "$row")"
  label=$row
  case $row in [0-9]*) label="scene $row" ;; esac
  sbs_row "$label" "$bin" "$ours" "$peer"
done
