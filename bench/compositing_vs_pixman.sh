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
# lighten, darken, overlay and normal. Each mode has two rows: the solid
# scene (folds to one colour per span) and "bitmap", a translucent picture
# in the group over an opaque picture (no fold). Needs valgrind for the
# instruction column.
set -u
build=${1:?build directory}
rounds=${2:-7}
shift $(( $# >= 2 ? 2 : 1 ))
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(8 5 6 13 1)
bin=$build/bench/tq_bench_compositing
. "$(dirname "$0")/side_by_side.sh"
SBS_ROUNDS=$rounds
sbs_header pixman
for mode in "${modes[@]}"; do
  sbs_row "$mode" "$bin" "BM_BlendGroupFrame/$mode\$" "BM_PixmanFrame/$mode\$"
  sbs_row "$mode bitmap" "$bin" "BM_BlendGroupOverBitmapFrame/$mode\$" "BM_PixmanOverBitmapFrame/$mode\$"
done
