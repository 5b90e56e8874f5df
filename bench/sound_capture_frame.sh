#!/bin/sh
# What the headless audio capture adds to a steady frame: a 60 fps movie
# whose first frame starts a looping 0.1 s tone (44.1 kHz 16-bit mono PCM,
# so decoding costs next to nothing and what is left is mixing, the capture
# and the frame's hand-off to them) against the same movie without the
# start, both through `tq-play --headless --frames FRAMES --audio-capture`.
# Start-up and exit are the same in both and cancel. Per round and movie,
# the CPU (user + system, all threads) and the voluntary context switches
# (each wake-up of a sleeping thread is one) of one run from /usr/bin/time;
# the movies alternate. Prints the median difference per frame in CPU ms
# and per mixed block (the captured bytes over 4,096) in context switches,
# each with its lowest and highest round.
#
#   bench/sound_capture_frame.sh BUILD_DIR [ROUNDS] [FRAMES] [TQ_PLAY]
#
# BUILD_DIR holds src/app/tq-play and tools/moviewriter/moviewriter;
# TQ_PLAY runs another tq-play binary on the same movies.
set -eu
build=$(cd "$1" && pwd)
rounds=${2:-5}
frames=${3:-6000}
player=${4:-$build/src/app/tq-play}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$frames" <<'EOF'
import math, sys
work, frames = sys.argv[1], int(sys.argv[2])
tone = b"".join(int(12000 * math.sin(2 * math.pi * 441 * i / 44100)).to_bytes(2, "little", signed=True)
                for i in range(4410))
for name, sound in (("tone", True), ("silent", False)):
    lines = ["movie version 10 size 4000 3000 rate 60", "background 203040",
             "sound 2 format 0x3e samples 4410 data " + tone.hex()]
    for f in range(frames):
        if sound and f == 0:
            lines.append("startsound 2 loops 65535")
        lines.append("frame")
    open("%s/%s.txt" % (work, name), "w").write("\n".join(lines) + "\n")
EOF
for m in tone silent; do "$build/tools/moviewriter/moviewriter" build "$work/$m.txt" "$work/$m.qpv"; done
run() {  # movie -> "cpu_ms context_switches"
  /usr/bin/time -f "%U %S %w" -o "$work/time" "$player" --headless --frames "$frames" \
      --audio-capture "$work/$1.wav" "$work" "app:/$1.qpv" > "$work/log" 2>&1 || {
    echo "tq-play failed on $1:" >&2; cat "$work/log" >&2; exit 1; }
  awk '{printf "%.1f %d", ($1 + $2) * 1000, $3}' "$work/time"
}
: > "$work/ms"; : > "$work/csw"
i=0
while [ "$i" -lt "$rounds" ]; do
  t=$(run tone); s=$(run silent)
  blocks=$(( ($(stat -c %s "$work/tone.wav") - 44) / 4096 ))
  echo "$t $s" | awk -v n="$frames" '{printf "%.4f\n", ($1 - $3) / n}' >> "$work/ms"
  echo "$t $s" | awk -v b="$blocks" '{printf "%.3f\n", ($2 - $4) / b}' >> "$work/csw"
  i=$((i + 1))
done
stats() { sort -n "$1" | awk '{v[NR] = $1} END {printf "%s (%s to %s)", v[int((NR + 1) / 2)], v[1], v[NR]}'; }
echo "$rounds rounds of $frames frames, $blocks mixed blocks:"
echo "sound adds $(stats "$work/ms") ms CPU a frame"
echo "sound adds $(stats "$work/csw") context switches a mixed block"
