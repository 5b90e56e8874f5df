#!/bin/sh
# The cost of sound in a steady frame: a 60 fps movie whose timeline streams
# an MP3 (44.1 kHz stereo, made by ffmpeg) while 8 looping event sounds play,
# against the same movie without sound, both through `tq-play --headless
# --audio-capture` (the mixer runs on the virtual clock and every sample is
# mixed and captured). The CPU time (user + system, all threads) of a run
# of SHORT frames (60) is taken from a run of LONG frames (3660), so start-up cancels
# and what is left is LONG - SHORT steady frames; the two movies run in
# alternated rounds. Prints, per movie, the median CPU ms per frame with
# min and max over the rounds, the ratio of the medians with the ratio of
# the extremes as its spread, and what sound adds to a frame against the
# 16.7 ms budget. (Headless without a capture folder tq-play draws no
# frames, so the silent frame is nearly free and the ratio mostly tells
# the sound's own cost.)
#
#   bench/sound_frame.sh BUILD_DIR [ROUNDS] [SHORT] [LONG]
#
# BUILD_DIR holds src/app/tq-play and tools/moviewriter/moviewriter.
set -eu
build=$(cd "$1" && pwd)
rounds=${2:-7}
short=${3:-60}
long=${4:-3660}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
writer="$build/tools/moviewriter/moviewriter"
seconds=$(( long / 60 + 2 ))
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
       -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=$seconds" \
       -filter_complex amerge -ac 2 -c:a libmp3lame -b:a 128k "$work/stream.mp3"
ffmpeg -v error -f lavfi -i "sine=frequency=880:sample_rate=22050:duration=0.5" -ac 1 -c:a libmp3lame \
       -b:a 64k "$work/beep.mp3"
# The descriptions: a gradient disc moving a pixel a frame (every frame
# repaints it); with sound, the stream's frames spread over the timeline
# frames as the timeline consumes them (735 samples a frame at 60 fps) and
# eight event sounds started in the first frame, looping for the whole run.
python3 - "$work" "$long" <<'EOF'
import sys
work, frames = sys.argv[1], int(sys.argv[2])
def mp3_frames(path):
    data = open(path, "rb").read()
    if data[:3] == b"ID3":
        size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
        data = data[10 + size:]
    rates = {0: 44100, 1: 48000, 2: 32000}
    bitrates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    bitrates2 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
    out, at = [], 0
    while at + 4 <= len(data):
        h = data[at:at + 4]
        if h[0] != 0xFF or (h[1] & 0xE0) != 0xE0:
            at += 1
            continue
        mpeg1 = (h[1] >> 3) & 3 == 3
        rate = rates[(h[2] >> 2) & 3] // (1 if mpeg1 else 2)
        kbps = (bitrates if mpeg1 else bitrates2)[h[2] >> 4]
        pad = (h[2] >> 1) & 1
        length = (144000 * kbps // rate if mpeg1 else 72000 * kbps // rate) + pad
        out.append(data[at:at + length])
        at += length
    return out, (1152 if out and ((out[0][1] >> 3) & 3) == 3 else 576)
stream, per = mp3_frames(work + "/stream.mp3")
beep, beep_per = mp3_frames(work + "/beep.mp3")
def movie(with_sound):
    # A large square moving a pixel a frame: every frame repaints.
    lines = ["movie version 10 size 4000 3000 rate 60", "background 203040",
             "oval 1 0 0 2400 2400", "place 1 depth 1 at 0 300"]
    lines[2] = "shape 1 oval 0 0 2400 2400 radial 0:ffffff 255:d03030"
    if with_sound:
        beep_data = b"".join(beep)
        lines.append("sound 2 format 0x2a samples %d seek 0 data %s" % (len(beep) * beep_per, beep_data.hex()))
        lines.append("streamhead 0x2f 735")
    used = 0
    for f in range(frames):
        if with_sound:
            if f == 0:
                for _ in range(8):
                    lines.append("startsound 2 loops 1000")
            want = (f + 1) * 735
            take = []
            while used * per < want + per and used < len(stream):
                take.append(stream[used])
                used += 1
            if take:
                samples = len(take) * per
                block = samples.to_bytes(2, "little") + (0).to_bytes(2, "little") + b"".join(take)
                lines.append("streamblock " + block.hex())
        lines.append("place 0 depth 1 at %d 300 move" % (20 * (f % 80)))
        lines.append("frame")
    return "\n".join(lines) + "\n"
open(work + "/sound.txt", "w").write(movie(True))
open(work + "/silent.txt", "w").write(movie(False))
EOF
"$writer" build "$work/sound.txt" "$work/sound.qpv"
"$writer" build "$work/silent.txt" "$work/silent.qpv"
cpu() {  # movie frames -> CPU ms of one run
  /usr/bin/time -f "%U %S" -o "$work/cpu" "$build/src/app/tq-play" --headless --frames "$2" \
      --audio-capture "$work/out.wav" "$work" "app:/$1.qpv" > "$work/log" 2>&1 || {
    echo "tq-play failed on $1:" >&2; cat "$work/log" >&2; exit 1; }
  awk '{printf "%d", ($1 + $2) * 1000}' "$work/cpu"
}
: > "$work/sound.ms"; : > "$work/silent.ms"
i=0
while [ "$i" -lt "$rounds" ]; do
  for m in sound silent; do
    a=$(cpu "$m" "$short"); b=$(cpu "$m" "$long")
    echo "$a $b" | awk -v n=$((long - short)) '{printf "%.4f\n", ($2 - $1) / n}' >> "$work/$m.ms"
  done
  i=$((i + 1))
done
stats() { sort -n "$1" | awk '{v[NR] = $1} END {printf "%.3f %.3f %.3f", v[int((NR + 1) / 2)], v[1], v[NR]}'; }
set -- $(stats "$work/sound.ms"); sm=$1 slo=$2 shi=$3
set -- $(stats "$work/silent.ms"); qm=$1 qlo=$2 qhi=$3
printf "with sound   %s ms CPU a frame (min %s, max %s) over %d rounds\n" "$sm" "$slo" "$shi" "$rounds"
printf "silent       %s ms CPU a frame (min %s, max %s)\n" "$qm" "$qlo" "$qhi"
awk -v a="$sm" -v b="$qm" -v alo="$slo" -v ahi="$shi" -v blo="$qlo" -v bhi="$qhi" 'BEGIN {
  printf "ratio %.2fx (spread %.2f to %.2f); sound costs %.3f ms a frame, %.1f %% of the 16.7 ms budget\n",
         a / b, (blo > 0 ? alo / bhi : 0), (blo > 0 ? ahi / blo : 0), a - b, (a - b) / 16.667 * 100 }'
