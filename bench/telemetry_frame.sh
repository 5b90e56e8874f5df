#!/bin/sh
# What a connected profiler adds to a steady play step: a 1,000-frame movie
# of 20 placements (each moved every frame) through `tq-play --headless`,
# without telemetry against connected to the loopback profiler of the tests
# (src/app/testdata/telemetry_profiler.py) with every category configured
# and started by the movie's EnableTelemetry tag, but the sampler, which
# stays unavailable (MOVE=0: the 20 objects
# are placed on the first frame and stay put, so later steps repaint
# nothing; the default moves each of them every frame).
# Counted in instructions
# (callgrind, collecting only inside `CorePlayer::DoPlay`), so the ratio
# does not move with the machine's load; each configuration runs LONG and
# SHORT steps and the difference over LONG - SHORT is one steady step.
# Wall-clock CPU time of the same runs is printed beside it (loaded machine:
# a rough figure only).
#
#   [MOVE=0|1] [KEEP=DIR] bench/telemetry_frame.sh BUILD_DIR [SHORT] [LONG]
#
# KEEP names a folder that receives the four callgrind profiles and the
# profiler's logs. SPAN_THRESHOLD (microseconds) is sent to the player
# first: under callgrind every section runs some 50 times slower, so at the
# default 5 us threshold spans a native run keeps below it get written;
# a threshold of a few hundred makes the run write what a native one does
# (check the logs: an ".enter" and an ".exit" a step).
# BUILD_DIR holds src/app/tq-play and tools/moviewriter/moviewriter.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
short=${2:-200}
long=${3:-2200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/app"
python3 - "$work/movie.txt" "${MOVE:-1}" <<'EOF'
import sys
move = sys.argv[2] != "0"
lines = ["movie version 14 size 11000 8000 rate 60", "background 203040"]
for i in range(20):
    lines.append("shape %d oval 0 0 %d %d color %02x8040" % (i + 1, 400 + 20 * i, 400 + 20 * i, 10 * i))
for i in range(20):
    lines.append("place %d depth %d at %d %d" % (i + 1, i + 1, 500 * i, 300 * i))
for f in range(1000):
    for i in range(20 if move else 0):
        lines.append("place 0 depth %d at %d %d move" % (i + 1, 500 * i + 20 * (f % 40), 300 * i))
    lines.append("frame")
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
EOF
"$build/tools/moviewriter/moviewriter" build "$work/movie.txt" "$work/plain.qpv" plain
# The EnableTelemetry tag (no digest) right after the frame header.
python3 - "$work/plain.qpv" "$work/app/frames.qpv" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
bits = data[8] >> 3
at = 8 + (5 + 4 * bits + 7) // 8 + 4
tag = bytes([(93 << 6 | 2) & 0xFF, (93 << 6 | 2) >> 8, 0, 0])
data[at:at] = tag
data[4:8] = len(data).to_bytes(4, "little")
open(sys.argv[2], "wb").write(data)
EOF
settings="CPUCapture=1,DisplayObjectCapture=1,Stage3DCapture=1,SamplerEnabled=1,ScriptObjectAllocationTraces=1,AllGCAllocationTraces=1"
run() {  # telemetry(0|1) steps -> "instructions cpu-ms"
  extra=""
  if [ "$1" = 1 ]; then
    rm -f "$work/port"
    if [ -n "${SPAN_THRESHOLD:-}" ]; then
      python3 "$here/src/app/testdata/telemetry_profiler.py" "$work/port" "$work/log.jsonl" \
          "{\"method\": \".spanThreshold.set\", \"params\": [$SPAN_THRESHOLD]}" &
    else
      python3 "$here/src/app/testdata/telemetry_profiler.py" "$work/port" "$work/log.jsonl" &
    fi
    profiler=$!
    while [ ! -s "$work/port" ]; do kill -0 "$profiler" 2>/dev/null || { echo "profiler failed" >&2; exit 1; }; sleep 0.05; done
    extra="--telemetry address=127.0.0.1:$(cat "$work/port"),$settings"
  fi
  /usr/bin/time -f "%U %S" -o "$work/cpu" valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
      --collect-atstart=no --toggle-collect='tq::CorePlayer::DoPlay*' \
      "$build/src/app/tq-play" --headless --frames "$2" $extra "$work/app" app:/frames.qpv > "$work/log" 2>&1 || {
    echo "tq-play failed:" >&2; cat "$work/log" >&2; exit 1; }
  if [ "$1" = 1 ]; then wait "$profiler"; fi
  if [ -n "${KEEP:-}" ]; then
    mkdir -p "$KEEP"; cp "$work/cg.out" "$KEEP/callgrind.telemetry$1.steps$2"
    if [ "$1" = 1 ]; then cp "$work/log.jsonl" "$KEEP/records.steps$2.jsonl"; fi
  fi
  ir=$(grep -m1 '^summary:' "$work/cg.out" | awk '{print $2}')
  ms=$(awk '{printf "%d", ($1 + $2) * 1000}' "$work/cpu")
  echo "$ir $ms"
}
set -- $(run 0 "$short"); offShort=$1
set -- $(run 0 "$long"); offLong=$1
set -- $(run 1 "$short"); onShort=$1
set -- $(run 1 "$long"); onLong=$1
n=$((long - short))
awk -v a="$offShort" -v b="$offLong" -v c="$onShort" -v d="$onLong" -v n="$n" 'BEGIN {
  off = (b - a) / n; on = (d - c) / n
  printf "telemetry off  %.0f instructions a steady play step\n", off
  printf "connected      %.0f instructions a steady play step (every available category started)\n", on
  printf "ratio %.3fx (%.0f instructions added)\n", on / off, on - off }'
