#!/bin/sh
# The recognizer's accuracy on strokegen digits of held-back seeds (from
# 1,000,000 on: no test, golden or tuning uses them), per style (a
# single-line font of hershey-fonts-data, with or without one of
# strokegen's handwriting variants), beside a 1-nearest-neighbour baseline
# over the rasterised grids trained on a disjoint generated set (seeds from
# 2,000,000 on, every style):
#   bench/recognizer_accuracy.sh [BUILD_DIR] [AREAS_PER_DIGIT]
# (rowmans.jhf and cursive.jhf draw the same digits as futural.jhf. The
# script font shades each downstroke with two or three parallel lines and a
# pen lift between them, so its digits are read as their centre lines,
# ":centre".)
set -e
build=${1:-build}
count=${2:-500}
f=/usr/share/hershey-fonts
ninja -C "$build" strokegen-accuracy >/dev/null
exec "$build/tools/strokegen/strokegen-accuracy" --count "$count" --train 100 \
  "$f/futural.jhf" "$f/scripts.jhf:centre" "$f/futural.jhf:open4" "$f/futural.jhf:crossed7" "$f/futural.jhf:footed1" \
  "$f/futural.jhf:slanted" "$f/futural.jhf:shaky" "$f/futural.jhf:fast"
