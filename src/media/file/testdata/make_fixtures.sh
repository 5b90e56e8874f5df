#!/usr/bin/env bash
# Makes the MP4 fixtures of the parser tests with Debian's ffmpeg and their
# packet tables with ffprobe: 2 s of a 64x48 test picture (ffmpeg's default
# H.264 encoder, B-frames, a key frame every 12) and a 330 Hz tone (AAC,
# mono), muxed three ways: plain (with the edit lists ffmpeg writes for the
# reordering delay and the audio priming), fragmented at key frames (the
# first fragment in the movie box), and fragmented with an empty movie box.
# Run from this folder; the files are committed, neither the build nor the
# tests run this.
set -euo pipefail
make() {  # name, mov flags...
  local name=$1; shift
  ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=330:sample_rate=44100 \
    -t 2 -c:v libx264 -g 12 -pix_fmt yuv420p -c:a aac -b:a 24k -ac 1 -fflags +bitexact "$@" "$name.mp4"
  ffprobe -v error -show_entries packet=stream_index,pts,dts,size,pos,flags -of csv=p=0 "$name.mp4" > "$name.packets"
}
make av_plain
make av_frag -movflags frag_keyframe
make av_frag_empty_moov -movflags frag_keyframe+empty_moov
