#!/bin/sh
# tq-app on the first-light bundle, in alternated rounds, RUNS times each
# (default 15); prints medians with min and max.
#  1. launch to the first presented frame, headless: `tq-app` with the
#     scenario "frame 2 quit" (the run ends just after the first frame
#     was presented: the first refresh only makes the display context),
#     whole process, beside
#     bench/tq_bench_standin_egl_peer (bare surfaceless EGL, an ES 3
#     context, one 1280 x 800 clear and read-back): the ratio of medians.
#     The same launch with "frame 2 capture" as well (the frame also
#     written as a PNG file, which the peer does not do). The game bundle
#     (BUILD_DIR/game-bundle: its document class's whole start-up, the
#     asset classes, the store read, the worker movie's load) launched
#     the same way, beside first light's launch and the peer.
#  2. a steady first-light frame at 1280 x 800: CPU time (user + system) of
#     a 601-frame run with a press on the shape every other frame (so 300
#     frames repaint the recoloured shape) minus that of a 2-frame run,
#     over 599.
#  3. windowed beside headless (with XVFB=1: a private Xvfb on :77): CPU
#     per frame of `tq-app --window` over 300 frames with a press every
#     other frame (real clock, 60 per second) minus a 1-frame windowed run,
#     beside the same 300 frames headless.
#
#   bench/app_startup.sh BUILD_DIR [RUNS]
#
# BUILD_DIR holds src/app/tq-app, firstlight-bundle, game-bundle and
# bench/tq_bench_standin_egl_peer (cmake --build BUILD_DIR --target tq-app
# firstlight-bundle game-bundle tq_bench_standin_egl_peer, with
# TQ_BUILD_BENCH=ON). The runs keep their local store in a folder of their
# own (XDG_DATA_HOME), so only the first run stores the game's progress.
set -eu
build=$(cd "$1" && pwd)
runs=${2:-15}
bundle=$build/firstlight-bundle
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true' EXIT
printf 'frame 2 capture f.png\n' > "$work/one"
printf 'frame 2 quit\n' > "$work/first"
# A press every other frame: each one recolours the shape, so every
# second frame repaints it (an unchanged frame presents nothing).
awk 'BEGIN { for (i = 1; i <= 600; i += 2) printf "frame %d touch down 0 960 390\nframe %d touch up 0 960 390\n", i, i + 1; print "frame 601 capture f.png" }' > "$work/many"
awk 'BEGIN { for (i = 1; i <= 300; i += 2) printf "frame %d touch down 0 960 390\nframe %d touch up 0 960 390\n", i, i + 1; print "frame 301 quit" }' > "$work/window"
printf 'frame 2 quit\n' > "$work/windowone"
app="env XDG_DATA_HOME=$work/data $build/src/app/tq-app --capture-dir $work"
game=$build/game-bundle
timed() {
  t0=$(date +%s%N)
  /usr/bin/time -f "%U %S" -o "$work/cpu" sh -c "$1" > /dev/null 2>&1 || echo "failed: $1" >&2
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 )) $(awk '{printf "%d", ($1 + $2) * 1000}' "$work/cpu")"
}
median() { sort -n -k"$2" "$1" | awk -v k="$2" '{v[NR] = $k} END {m = int((NR + 1) / 2); printf "%d %d %d", v[m], v[1], v[NR]}'; }
: > "$work/launch"; : > "$work/launchcap"; : > "$work/peer"; : > "$work/steady"; : > "$work/steadyone"; : > "$work/game"
i=0
while [ "$i" -lt "$runs" ]; do
  timed "$app --scenario $work/first $bundle" >> "$work/launch"
  timed "$build/bench/tq_bench_standin_egl_peer" >> "$work/peer"
  timed "$app --scenario $work/first $game" >> "$work/game"
  timed "$app --scenario $work/one $bundle" >> "$work/launchcap"
  timed "$app --scenario $work/many $bundle" >> "$work/steady"
  timed "$app --scenario $work/one $bundle" >> "$work/steadyone"
  i=$((i + 1))
done
set -- $(median "$work/launch" 1); lw=$1; lmin=$2; lmax=$3
set -- $(median "$work/peer" 1); pw=$1; pmin=$2; pmax=$3
echo "launch to first frame: tq-app $((lw / 1000)) ms ($((lmin / 1000))-$((lmax / 1000))), EGL peer $((pw / 1000)) ms ($((pmin / 1000))-$((pmax / 1000))), ratio $(awk "BEGIN{printf \"%.2f\", $lw / $pw}")"
set -- $(median "$work/game" 1); gw=$1; gmin=$2; gmax=$3
echo "game bundle launch to first frame: tq-app $((gw / 1000)) ms ($((gmin / 1000))-$((gmax / 1000))), $(awk "BEGIN{printf \"%.2f\", $gw / $lw}")x first light's, $(awk "BEGIN{printf \"%.2f\", $gw / $pw}")x the EGL peer"
set -- $(median "$work/launchcap" 1); cw=$1; cmin=$2; cmax=$3
echo "launch to first frame written as a PNG: tq-app $((cw / 1000)) ms ($((cmin / 1000))-$((cmax / 1000))), ratio $(awk "BEGIN{printf \"%.2f\", $cw / $pw}")"
set -- $(median "$work/steady" 2); sc=$1
set -- $(median "$work/steadyone" 2); so=$1
headless=$(awk "BEGIN{printf \"%.3f\", ($sc - $so) / 599}")
repainted=$(awk "BEGIN{printf \"%.3f\", ($sc - $so) / 300}")
echo "steady frame (CPU): $headless ms a frame, $repainted ms a repainted frame ($(awk "BEGIN{printf \"%.1f\", 100 * $repainted / 16.667}") % of 16.67 ms)"
if [ "${XVFB:-0}" = 1 ]; then
  Xvfb :77 -screen 0 1400x900x24 -nolisten tcp 2>/dev/null & xvfb=$!
  sleep 2
  : > "$work/win"; : > "$work/winone"; : > "$work/head"
  i=0
  while [ "$i" -lt "$runs" ]; do
    timed "DISPLAY=:77 SDL_VIDEODRIVER=x11 $app --window --scenario $work/window $bundle" >> "$work/win"
    timed "$app --scenario $work/window $bundle" >> "$work/head"
    timed "DISPLAY=:77 SDL_VIDEODRIVER=x11 $app --window --scenario $work/windowone $bundle" >> "$work/winone"
    i=$((i + 1))
  done
  set -- $(median "$work/win" 2); wc=$1
  set -- $(median "$work/head" 2); hc=$1
  set -- $(median "$work/winone" 2); wo=$1
  windowed=$(awk "BEGIN{printf \"%.3f\", ($wc - $wo) / 300}")
  headless300=$(awk "BEGIN{printf \"%.3f\", ($hc - $so) / 300}")
  echo "windowed frame (CPU): $windowed ms a frame beside $headless300 headless on the same presses: $(awk "BEGIN{printf \"%.2f\", $windowed / $headless300}")x"
fi
