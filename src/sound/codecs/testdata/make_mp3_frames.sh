#!/usr/bin/env bash
# Makes the short MP3 sounds of the frame-count test with Debian's ffmpeg
# (libmp3lame): a 440 Hz tone cut to exactly 1, 5 or 400 frames, no Xing
# header. The 5- and 400-frame sounds keep ffmpeg's ID3v2 tag in front; the
# 1-frame ones have none, since after junk libmad accepts a frame only when
# another frame header follows it. Run from this folder; the files are
# committed, neither the build nor the tests run this.
set -euo pipefail
make() {  # rate channels frames bitrate
  local layout=mono id3=4; [ "$2" = 2 ] && layout=stereo; [ "$3" = 1 ] && id3=0
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=$1,aformat=channel_layouts=$layout" \
    -frames:a "$3" -c:a libmp3lame -b:a "$4" -write_xing 0 -id3v2_version "$id3" "mp3_${1}_${2}ch_${3}f.mp3"
}
make 44100 2 1 128k
make 44100 2 5 128k
make 22050 1 1 32k
make 22050 1 5 32k
make 22050 1 400 8k
make 11025 1 1 16k
make 11025 1 5 16k
make 11025 1 400 8k
