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
# fresh (embedded glyph images made again each paint), stage (embedded
# fonts as the player's painter draws them: kept glyph images into the
# field's image, which the stage rasterizer composites, picture and edges
# made again), kept (the same with the node's edges kept: an unchanged
# field repainted); all by default. outlines10k, stage10k and kept10k: the
# same on a page of about 10,000 characters, beside Pango-cairo showing it.
# The plain peers (FreeType's kept glyph bitmaps composited at whole pixels;
# HarfBuzz shaping and a greedy wrap): device-ft, stage-ft and kept-ft (the
# rows above beside FreeType), device10k, stage10k-ft and kept10k-ft (the
# page), layout10k (the page's device-font text set and laid out again
# beside HarfBuzz shaping and wrapping it).
set -u
build=${1:?build directory}
rounds=${2:-7}
core=${3:-2}
shift $(( $# >= 3 ? 3 : $# ))
rows=("$@")
[ ${#rows[@]} -eq 0 ] && rows=(device outlines images fresh stage kept)
bin=$build/bench/tq_bench_text_field
peer='BM_PangoCairoRepaint$'
row_filter() {
  case $1 in
    device) echo 'BM_FieldRepaintDeviceWarm$' ;;
    outlines) echo 'BM_FieldRepaintEmbeddedWarm$' ;;
    images) echo 'BM_FieldRepaintEmbeddedImagesWarm$' ;;
    fresh) echo 'BM_FieldRepaintEmbeddedImagesFresh$' ;;
    stage) echo 'BM_FieldRepaintEmbeddedImagesStage$' ;;
    kept) echo 'BM_FieldRepaintEmbeddedImagesKept$' ;;
    outlines10k) echo 'BM_FieldRepaintEmbeddedWarm10K$' ;;
    stage10k) echo 'BM_FieldRepaintEmbeddedImagesStage10K$' ;;
    kept10k) echo 'BM_FieldRepaintEmbeddedImagesKept10K$' ;;
    device-ft) echo 'BM_FieldRepaintDeviceWarm$' ;;
    stage-ft) echo 'BM_FieldRepaintEmbeddedImagesStage$' ;;
    kept-ft) echo 'BM_FieldRepaintEmbeddedImagesKept$' ;;
    device10k) echo 'BM_FieldRepaintDevice10K$' ;;
    stage10k-ft) echo 'BM_FieldRepaintEmbeddedImagesStage10K$' ;;
    kept10k-ft) echo 'BM_FieldRepaintEmbeddedImagesKept10K$' ;;
    layout10k) echo 'BM_FieldLayoutDevice10K$' ;;
  esac
}
peer_filter() {
  case $1 in
    layout10k) echo 'BM_HarfBuzzGreedyWrap10K$' ;;
    *10k-ft | device10k) echo 'BM_FreeTypeCachedRepaint10K$' ;;
    *-ft) echo 'BM_FreeTypeCachedRepaint$' ;;
    *10k) echo 'BM_PangoCairoRepaint10K$' ;;
    *) echo "$peer" ;;
  esac
}

. "$(dirname "$0")/side_by_side.sh"
SBS_ROUNDS=$rounds SBS_CORE=$core SBS_UNIT=us
sbs_header "Pango-cairo, FreeType or HarfBuzz (by row)"
for row in "${rows[@]}"; do
  sbs_row "$row" "$bin" "$(row_filter "$row")" "$(peer_filter "$row")"
done
