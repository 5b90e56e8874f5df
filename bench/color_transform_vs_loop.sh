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
. "$(dirname "$0")/side_by_side.sh"
SBS_ROUNDS=$rounds
# Only the transform is counted on each side: the tables' work and the loop.
SBS_TOGGLE_OURS='*colorTransformWork*'
SBS_TOGGLE_PEER='*plainScalarTransform*'
sbs_header loop
sbs_row tables "$bin" 'BM_ColorTransform/1$' 'BM_ColorTransformPlainLoop$'
sbs_row "per-pixel rule" "$bin" 'BM_ColorTransform/0$' 'BM_ColorTransformPlainLoop$'
