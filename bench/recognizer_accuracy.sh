#!/bin/sh
# The recognizer's accuracy on strokegen digits of held-back seeds (from
# 1,000,000 on: no test, golden or tuning uses them), per style (a
# single-line font of hershey-fonts-data, with or without one of
# strokegen's handwriting variants), beside a 1-nearest-neighbour baseline
# over the rasterised grids trained on a disjoint generated set (seeds from
# 2,000,000 on, every style):
#   bench/recognizer_accuracy.sh [BUILD_DIR] [AREAS_PER_DIGIT] [NUMBERS] [BOARD_NUMBERS]
# (rowmans.jhf and cursive.jhf draw the same digits as futural.jhf. The
# script font shades each downstroke with two or three parallel lines and a
# pen lift between them, so its digits are read as their centre lines,
# ":centre".)
#
# Then whole numbers, two chains:
#  - plain: NUMBERS (default 1,000) two- and three-digit numbers of
#    held-back seeds, laid out by strokegen's text layout in futural.jhf,
#    each one request of all its areas straight into the recognizer;
#  - board: the first BOARD_NUMBERS (default 500) of them written through
#    the real stroke recorder under tq-app, by strokegen's touch lines on
#    the recorder document's board (tq_bench_recodoc_bundle's copy of the
#    game bundle, the bundle's own worker answering on its thread); a
#    sweep across the board clears it between numbers, and a number's
#    reading is the last reply before that sweep.
# A number is read when the reply's digits are exactly its own, with no
# sign and no point. The figures are not a threshold.
#
# strokegen's digits are synthetic (vector-font centre lines with random
# slant, size, spacing and jitter), not children's handwriting: these
# figures say how the chain treats clean, varied digits, not how well it
# reads a child.
set -e
build=${1:-build}
count=${2:-500}
numbers=${3:-1000}
board=${4:-500}
f=/usr/share/hershey-fonts
ninja -C "$build" strokegen-accuracy strokegen tq-app tq_bench_recodoc_bundle >/dev/null
"$build/tools/strokegen/strokegen-accuracy" --count "$count" --train 100 --numbers "$numbers" \
  "$f/futural.jhf" "$f/scripts.jhf:centre" "$f/futural.jhf:open4" "$f/futural.jhf:crossed7" "$f/futural.jhf:footed1" \
  "$f/futural.jhf:slanted" "$f/futural.jhf:shaky" "$f/futural.jhf:fast"

[ "$board" -gt 0 ] || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/tq_bench_recodoc_bundle" "$work/bundle"
"$build/tools/strokegen/strokegen-accuracy" --list-numbers "$board" > "$work/numbers"
# Each number from the frame after the last one's sweep: its touch lines
# at the board's origin, 30 frames for the last reply, the sweep (a
# stroke wider than 800 board pixels, which clears the board), 10 frames.
# "sweeps" holds each sweep's stroke number (the recorder counts strokes
# from 1).
frame=30
strokes=0
: > "$work/sweeps"
while read -r n seed; do
  "$build/tools/strokegen/strokegen" --scenario "$n" --seed "$seed" --origin 100,200 --first-frame "$frame" > "$work/one"
  cat "$work/one"
  strokes=$((strokes + $(grep -c 'touch down' "$work/one") + 1))
  echo "$strokes" >> "$work/sweeps"
  last=$(tail -n 1 "$work/one" | awk '{ print $2 }')
  s=$((last + 30))
  echo "frame $s touch down 0 60 260"
  for x in 260 460 660 860; do s=$((s + 1)); echo "frame $s touch move 0 $x 260"; done
  s=$((s + 1)); echo "frame $s touch up 0 900 260"
  frame=$((s + 10))
done < "$work/numbers" > "$work/scenario"
echo "frame $((frame + 30)) quit" >> "$work/scenario"
XDG_DATA_HOME=$work/data "$build/src/app/tq-app" --scenario "$work/scenario" --device 1280x800 "$work/bundle" \
  > "$work/out" 2>&1 || { echo "tq-app failed: $(tail -3 "$work/out")" >&2; exit 1; }
# The reading of each number: the last reply before its sweep's stroke
# (a stroke of a number can clear areas too, as a crossing-out does, so
# the sweeps are found by their numbers).
awk 'NR == FNR { sweep[$1] = 1; next }
     /^trace: reply / { last = $3 }
     /^trace: stroke [0-9]+ / { if ($3 in sweep) { print (last == "" ? "none" : last); last = "" } }' \
  "$work/sweeps" "$work/out" > "$work/read"
paste -d ' ' "$work/numbers" "$work/read" | awk '
  { split($3, r, ","); n = ""; ok = r[1] != 10 && r[8] == -1 && r[9] == -1
    for (i = 2; i <= 7 && r[i] >= 0; i++) n = n r[i]
    total[length($1)]++; right[length($1)] += ok && n == $1 "" }
  END { t = total[2] + total[3]; printf "numbers through the board under tq-app: %d, read %.1f %% (two digits %.1f %% of %d, three %.1f %% of %d)\n",
        t, 100 * (right[2] + right[3]) / t, total[2] ? 100 * right[2] / total[2] : 0, total[2], total[3] ? 100 * right[3] / total[3] : 0, total[3] }'
# The same numbers on the plain chain, for the comparison.
"$build/tools/strokegen/strokegen-accuracy" --count 1 --train 1 --numbers "$board" "$f/futural.jhf" | tail -n 1 |
  sed 's/^numbers/the same numbers on the plain chain/'
