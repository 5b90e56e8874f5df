#!/bin/bash
# BitmapData.draw of a translucent 1920 x 1080 bitmap at the identity with a
# blend mode beside pixman's operator of the same mode
# (bench/bitmapdata_draw_bench.cpp): instructions of one draw (callgrind,
# counting only the timed work of each side) and CPU-time medians with their
# spread, ours and pixman alternating round by round.
#
#   bench/bitmapdata_blend_vs_pixman.sh BUILD_DIR [ROUNDS] [MODE...]
#
# A MODE is the BitmapData blend number (3 multiply, 4 screen, 5 lighten,
# 6 darken, 7 difference, 8 add, 13 overlay, 14 hardlight; all by default).
set -u
build=${1:?build directory}
rounds=${2:-7}
shift $(( $# >= 2 ? 2 : 1 ))
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(3 4 5 6 7 8 13 14)
bin=$build/bench/tq_bench_bitmapdata_draw
. "$(dirname "$0")/side_by_side.sh"
SBS_ROUNDS=$rounds
sbs_header pixman
for mode in "${modes[@]}"; do
  sbs_row "$mode" "$bin" "ourBlendDraw/$mode\$" "pixmanBlendDraw/$mode\$"
done
