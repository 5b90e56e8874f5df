#!/bin/bash
# The menus' recolouring of a 404 x 204 button face (AppSettings.updateColor:
# colorTransform with the multipliers 0 and the colour as offsets, alpha
# kept) beside pixman filling the same face with the solid colour through
# the face's own alpha as mask (pixman_image_composite32, PIXMAN_OP_SRC):
# instructions of one call (callgrind, counting only the recolouring on each
# side) and CPU-time medians with their spread, alternating round by round.
# Goal: ours at most 1.5 x pixman.
#
#   bench/update_color_vs_pixman.sh BUILD_DIR [ROUNDS]
set -u
build=${1:?build directory}
rounds=${2:-7}
bin=$build/bench/tq_bench_bitmapdata
. "$(dirname "$0")/side_by_side.sh"
SBS_ROUNDS=$rounds
SBS_UNIT=us
SBS_TOGGLE_OURS='*updateColorWork*'
SBS_TOGGLE_PEER='*pixmanFaceFill*'
sbs_header pixman
sbs_row "button face" "$bin" 'BM_UpdateColorFace$' 'BM_UpdateColorFacePixman$'
