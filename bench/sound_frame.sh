#!/bin/sh
# The cost of sound in a steady frame: a 60 fps movie whose timeline streams
# an MP3 (44.1 kHz stereo, made by ffmpeg) while 8 looping event sounds play,
# against the same movie without sound, both through `tq-play --headless
# --audio-capture` (the mixer runs on the virtual clock and every sample is
# mixed and captured). The CPU time (user + system, all threads) of a run
# of SHORT frames (60) is taken from a run of LONG frames (3660), so start-up
# and exit cancel and what is left is LONG - SHORT steady frames; the movies
# run in alternated rounds. Prints, per movie, the median CPU ms per frame
# with min and max over the rounds, the median part of it spent in the
# system (thread hand-offs, page faults), the median of the threads'
# voluntary context switches a frame (each hand-off to a sleeping thread is
# one) and how many frame numbers its last run showed; then the ratios of the medians with the ratio of the extremes
# as their spread, and what sound adds to a frame against the 16.7 ms
# budget. Frames are painted into memory (a 200 x 150 stage).
#
# The streaming timeline follows its sound. While the mixer's blocks were
# due as they were mixed (1,024 frames, 1.39 of the timeline's 735-sample
# frames) some steps held the frame and some skipped one, and the movie with
# sound painted about a quarter fewer frames than the silent one; blocks are
# now due as they play and the timeline keeps its frames. A third movie,
# "paced", is still the silent movie showing the pictures the sound run
# showed (its disc moves only on the frames a first run with sound
# presented), so the ratio against it stays fair should the sound run ever
# show fewer frames again.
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
# With a list of presented frames (the paced movie) the disc moves only on
# those frames; the others change nothing.
describe() {  # [presented-frames-file]
python3 - "$work" "$long" "${1:-}" <<'EOF'
import sys
work, frames, shown_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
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
def movie(with_sound, shown=None):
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
        # A frame that changes nothing paints nothing.
        if shown is None or f in shown or f == 0:
            lines.append("place 0 depth 1 at %d 300 move" % (20 * (f % 80)))
        lines.append("frame")
    return "\n".join(lines) + "\n"
if shown_path:
    shown = {int(l.split()[1]) for l in open(shown_path) if l.startswith("frame ")}
    open(work + "/paced.txt", "w").write(movie(False, shown))
else:
    open(work + "/sound.txt", "w").write(movie(True))
    open(work + "/silent.txt", "w").write(movie(False))
EOF
}
play() {  # movie frames: one run, its output in $work/log
  "$build/src/app/tq-play" --headless --frames "$2" --audio-capture "$work/out.wav" "$work" "app:/$1.qpv" \
      > "$work/log" 2>&1 || { echo "tq-play failed on $1:" >&2; cat "$work/log" >&2; exit 1; }
}
describe
"$writer" build "$work/sound.txt" "$work/sound.qpv"
"$writer" build "$work/silent.txt" "$work/silent.qpv"
play sound "$long"
describe "$work/log"
"$writer" build "$work/paced.txt" "$work/paced.qpv"
cpu() {  # movie frames -> CPU ms of one run
  /usr/bin/time -f "%U %S %w" -o "$work/cpu" "$build/src/app/tq-play" --headless --frames "$2" \
      --audio-capture "$work/out.wav" "$work" "app:/$1.qpv" > "$work/log" 2>&1 || {
    echo "tq-play failed on $1:" >&2; cat "$work/log" >&2; exit 1; }
  awk '{printf "%d %d %d", ($1 + $2) * 1000, $2 * 1000, $3}' "$work/cpu"
}
for m in sound silent paced; do : > "$work/$m.ms"; : > "$work/$m.sys"; : > "$work/$m.csw"; done
i=0
while [ "$i" -lt "$rounds" ]; do
  for m in sound silent paced; do
    a=$(cpu "$m" "$short"); b=$(cpu "$m" "$long")
    grep -c '^frame ' "$work/log" > "$work/$m.shown" || true
    echo "$a $b" | awk -v n=$((long - short)) '{printf "%.4f\n", ($4 - $1) / n}' >> "$work/$m.ms"
    echo "$a $b" | awk -v n=$((long - short)) '{printf "%.4f\n", ($5 - $2) / n}' >> "$work/$m.sys"
    echo "$a $b" | awk -v n=$((long - short)) '{printf "%.4f\n", ($6 - $3) / n}' >> "$work/$m.csw"
  done
  i=$((i + 1))
done
stats() { sort -n "$1" | awk '{v[NR] = $1} END {printf "%.3f %.3f %.3f", v[int((NR + 1) / 2)], v[1], v[NR]}'; }
line() {  # movie label
  set -- "$1" "$2" $(stats "$work/$1.ms")
  printf "%-12s %s ms CPU a frame (min %s, max %s; of it in the system %s; %s context switches) over %d rounds, %s frames shown\n" \
         "$2" "$3" "$4" "$5" "$(stats "$work/$1.sys" | cut -d' ' -f1)" "$(stats "$work/$1.csw" | cut -d' ' -f1)" \
         "$rounds" "$(cat "$work/$1.shown")"
}
line sound "with sound"
line silent silent
line paced paced
ratio() {  # against
  set -- "$1" $(stats "$work/sound.ms") $(stats "$work/$1.ms")
  awk -v name="$1" -v a="$2" -v alo="$3" -v ahi="$4" -v b="$5" -v blo="$6" -v bhi="$7" 'BEGIN {
    printf "against %s: ratio %.2fx (spread %.2f to %.2f); sound costs %.3f ms a frame, %.1f %% of the 16.7 ms budget\n",
           name, a / b, (bhi > 0 ? alo / bhi : 0), (blo > 0 ? ahi / blo : 0), a - b, (a - b) / 16.667 * 100 }'
}
ratio silent
ratio paced
