#!/bin/bash
# The selection screen's twenty star-count texts at 35 px made afresh
# (bench/text_field_bench.cpp): ours set into an embedded-font field, laid
# out and drawn with advanced anti-aliasing, every glyph image made again,
# beside HarfBuzz shaping the same strings and FreeType rendering each glyph
# again. Instructions of one iteration's timed work (callgrind) and
# CPU-time medians with their spread, alternating round by round.
# Goal: ours within 1.5 x the peer.
#
#   bench/star_texts_vs_freetype.sh BUILD_DIR [ROUNDS]
set -u
build=${1:?build directory}
rounds=${2:-7}
bin=$build/bench/tq_bench_text_field
. "$(dirname "$0")/side_by_side.sh"
SBS_ROUNDS=$rounds
SBS_UNIT=us
sbs_header "FreeType + HarfBuzz"
sbs_row "20 star counts" "$bin" 'BM_StarCountTextsAdvanced$' 'BM_StarCountTextsFreeTypeHarfBuzz$'
