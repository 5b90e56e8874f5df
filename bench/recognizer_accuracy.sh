#!/bin/sh
# The recognizer's accuracy on strokegen digits of held-back seeds, per
# style (a single-line font of hershey-fonts-data), beside a
# 1-nearest-neighbour baseline trained on a disjoint generated set:
#   bench/recognizer_accuracy.sh [BUILD_DIR] [AREAS_PER_DIGIT]
set -e
build=${1:-build}
count=${2:-500}
fonts=/usr/share/hershey-fonts
ninja -C "$build" strokegen-accuracy >/dev/null
exec "$build/tools/strokegen/strokegen-accuracy" --count "$count" --train 100 \
  "$fonts/futural.jhf" "$fonts/rowmans.jhf" "$fonts/scripts.jhf" "$fonts/cursive.jhf" "$fonts/futuram.jhf"
