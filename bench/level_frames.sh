#!/bin/sh
# Frame pacing of a played Vora Ziza level: tq-app --window on the game
# bundle under a private Xvfb (Mesa's llvmpipe behind GL), on the real
# clock, the scenario in `at <ms>` lines: game button 1, Vora Ziza, level
# 1, the first task answered ("7", strokegen's touch lines where the answer
# goes), the bird shot as the first cart comes near, and at once the next
# answer ("10") written while the bird flies and the cart explodes under
# it (on 1280x800 with seed 3; the level's timing is the headless run's,
# where the bird meets the first cart about 90 frames after the release).
# The busiest stretch is the 2 s from the release on. Over it:
#  - the present-to-present intervals from tq-app's --frame-log (each
#    present's clock time): median, p95 and p99 as ratios of the 16.67 ms
#    budget of 60 frames a second (1.00: no frame dropped);
#  - CPU per frame: the process's CPU time over the stretch (the sum of
#    every thread's run time in /proc/PID/task/*/schedstat, read as the
#    frame log passes the stretch's ends) over the presents in it, as a
#    ratio of the budget.
# Beside it, each round:
#  - the reference row, the first-light bundle's windowed frame as
#    bench/app_startup.sh measures it (300 frames with a press every other
#    frame, CPU of the run minus a 1-frame windowed run, over 300), with
#    the intervals of its presents (a press repaints every second frame,
#    so its intervals are two budgets);
#  - the same level headless (virtual clock): CPU of a run to the end of
#    the stretch minus a run to its start, over the presents in it.
# Rounds alternate the three, RUNS times (default 5); medians with min and
# max over the rounds.
#
#   bench/level_frames.sh BUILD_DIR [RUNS]
#
# BUILD_DIR holds src/app/tq-app, game-bundle, firstlight-bundle and
# tools/strokegen/strokegen (ninja -C BUILD_DIR tq-app game-bundle
# firstlight-bundle strokegen). Needs Xvfb. Run it on an otherwise idle
# core set (taskset): the real clock sees every stall of the machine.
set -eu
build=$(cd "$1" && pwd)
runs=${2:-5}
app=$build/src/app/tq-app
game=$build/game-bundle
first=$build/firstlight-bundle
strokes=$build/tools/strokegen/strokegen
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true' EXIT

# The level in frames (60 a second), then as `at` lines. A window's
# start-up takes the real time it needs, so the road starts 3 s (180
# frames) in, when the selection screen is up however slow the start.
lead=180
release=$((lead + 1711))  # the bird let go as the first cart comes near
stretch=120               # frames of the busiest stretch from the release on
{
  for t in "3 640 67" "7 853 175" "14 416 80"; do
    set -- $t
    echo "frame $((lead + $1)) touch down 0 $2 $3"
    echo "frame $((lead + $1 + 1)) touch up 0 $2 $3"
  done
  "$strokes" --scenario 7 --origin 320,250 --first-frame $((release - 156))
  echo "frame $((release - 6)) touch down 0 150 650"
  echo "frame $((release - 4)) touch move 0 120 680"
  echo "frame $((release - 2)) touch move 0 70 690"
  echo "frame $release touch up 0 70 690"
  "$strokes" --scenario 10 --origin 320,250 --first-frame $((release + 1))
} | sort -s -n -k2 > "$work/frames"
toAt() { awk '{ $1 = "at"; $2 = sprintf("%d", $2 * 1000 / 60 + 0.5); print }'; }
{ cat "$work/frames"; echo "frame $((release + stretch + 30)) quit"; } | toAt > "$work/level"
# (a run ends at its quit: the lines after it are left out)
{ awk -v r="$release" '$2 < r' "$work/frames"; echo "frame $release quit"; } | toAt > "$work/headstart"
{ cat "$work/frames"; echo "frame $((release + stretch)) quit"; } | toAt > "$work/headend"
from=$((release * 1000000 / 60))
to=$(((release + stretch) * 1000000 / 60))
awk 'BEGIN { for (i = 1; i <= 300; i += 2) printf "frame %d touch down 0 960 390\nframe %d touch up 0 960 390\n", i, i + 1; print "frame 301 quit" }' > "$work/first300"
printf 'frame 2 quit\n' > "$work/firstone"

Xvfb -displayfd 9 -screen 0 1400x900x24 -nolisten tcp 9> "$work/display" 2>/dev/null &
xvfb=$!
i=0
while [ ! -s "$work/display" ] && [ "$i" -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
display=:$(cat "$work/display")
win="env DISPLAY=$display SDL_VIDEODRIVER=x11"

# CPU nanoseconds of every thread of a process so far.
cpuOf() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
# The last complete time in a frame log (0 before the first).
lastPresent() { tail -n 2 "$1" 2>/dev/null | awk 'NF { t = $1 } END { printf "%.0f", t + 0 }'; }
# Interval statistics of the presents in [FROM, TO] of a log as ratios of
# the budget: "median p95 p99 presents".
intervals() {
  awk -v from="$2" -v to="$3" '$1 >= from && $1 <= to { if (n++) print ($1 - last) / 16666.667; last = $1 }' "$1" |
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "0 0 0 0"; exit }
      m = v[int((NR + 1) / 2)]; p = v[int(NR * 0.95 + 0.999)]; q = v[int(NR * 0.99 + 0.999)]
      printf "%.3f %.3f %.3f %d\n", m, p, q, NR + 1 }'
}
cpuMs() {  # CPU of a whole run, ms (user + system)
  /usr/bin/time -f "%U %S" -o "$work/cpu" sh -c "$1" > /dev/null 2>&1 || echo "failed: $1" >&2
  awk '{ printf "%d", ($1 + $2) * 1000 }' "$work/cpu"
}

: > "$work/levelrows"; : > "$work/firstrows"; : > "$work/headrows"
i=0
while [ "$i" -lt "$runs" ]; do
  # The level in a window, CPU sampled as the frame log passes the stretch.
  rm -rf "$work/data" "$work/log"
  XDG_DATA_HOME=$work/data $win "$app" --window --frame-log "$work/log" --scenario "$work/level" \
    --device 1280x800 --language en --random-seed 3 "$game" > "$work/out" 2>&1 &
  pid=$!
  c0=""; c1=""
  while kill -0 "$pid" 2>/dev/null; do
    now=$(lastPresent "$work/log")
    if [ -z "$c0" ] && [ "$now" -ge "$from" ]; then c0=$(cpuOf "$pid"); fi
    if [ -z "$c1" ] && [ "$now" -ge "$to" ]; then c1=$(cpuOf "$pid"); fi
    [ -n "$c1" ] && break
    sleep 0.002
  done
  wait "$pid" || echo "level run failed: $(tail -3 "$work/out")" >&2
  set -- $(intervals "$work/log" "$from" "$to")
  cpu=$(awk -v a="${c0:-0}" -v b="${c1:-0}" -v n="$4" 'BEGIN { printf "%.3f", (n > 1 ? (b - a) / 1e6 / (n - 1) / 16.667 : 0) }')
  echo "$1 $2 $3 $cpu $4" >> "$work/levelrows"

  # The reference: first light's windowed frame, as app_startup.sh takes it.
  rm -rf "$work/data" "$work/log"
  whole=$(cpuMs "XDG_DATA_HOME=$work/data $win $app --window --frame-log $work/log --scenario $work/first300 $first")
  set -- $(intervals "$work/log" 0 999999999999)
  one=$(cpuMs "XDG_DATA_HOME=$work/data $win $app --window --scenario $work/firstone $first")
  echo "$1 $2 $3 $(awk -v w="$whole" -v o="$one" 'BEGIN { printf "%.3f", (w - o) / 300 / 16.667 }') $4" >> "$work/firstrows"

  # The level headless: the stretch's CPU as the difference of two runs.
  rm -rf "$work/data" "$work/log"
  end=$(cpuMs "XDG_DATA_HOME=$work/data $app --frame-log $work/log --scenario $work/headend --device 1280x800 --language en --random-seed 3 $game")
  set -- $(intervals "$work/log" "$from" "$to")
  rm -rf "$work/data"
  start=$(cpuMs "XDG_DATA_HOME=$work/data $app --scenario $work/headstart --device 1280x800 --language en --random-seed 3 $game")
  echo "$(awk -v e="$end" -v s="$start" -v n="$4" 'BEGIN { printf "%.3f", (n > 1 ? (e - s) / (n - 1) / 16.667 : 0) }') $4" >> "$work/headrows"
  i=$((i + 1))
done

# Column k of a rows file: "median (min-max)".
stat() { sort -n -k"$2" "$1" | awk -v k="$2" '{ v[NR] = $k } END { printf "%s (%s-%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
echo "ratios of the 16.67 ms budget, median (min-max) over $runs rounds"
echo "level, window, busiest 2 s: interval median $(stat "$work/levelrows" 1), p95 $(stat "$work/levelrows" 2), p99 $(stat "$work/levelrows" 3); CPU per frame $(stat "$work/levelrows" 4); presents $(stat "$work/levelrows" 5)"
echo "first light, window (reference): interval median $(stat "$work/firstrows" 1), p95 $(stat "$work/firstrows" 2), p99 $(stat "$work/firstrows" 3); CPU per frame $(stat "$work/firstrows" 4); presents $(stat "$work/firstrows" 5)"
echo "level, headless, busiest 2 s: CPU per frame $(stat "$work/headrows" 1); presents $(stat "$work/headrows" 2)"
