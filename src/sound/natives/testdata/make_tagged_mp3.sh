#!/bin/sh
# Remakes the tagged MP3 fixtures with ffmpeg's MP3 muxer (its ID3v2.3 and
# v2.4 writers, and its ID3v1 block). The expected values in
# natives_test.cpp are those ffprobe reports for these files.
set -e
cd "$(dirname "$0")"
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:duration=0.3:sample_rate=44100" \
  -ac 2 -c:a libmp3lame -b:a 64k -id3v2_version 3 -write_id3v1 1 \
  -metadata title="Über Song" -metadata artist="Test Artist" -metadata album="Ünïcode Album" \
  -metadata track=7 -metadata comment="first note" -metadata genre="Rock" -y tagged_v23.mp3
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:duration=0.3:sample_rate=44100" \
  -ac 1 -c:a libmp3lame -b:a 32k -id3v2_version 4 \
  -metadata title="日本語 title" -metadata artist="Four" -y tagged_v24.mp3
# ffmpeg's decoding of the first (16-bit stereo, 44.1 kHz, little-endian),
# what tq-play's capture of it is compared with.
ffmpeg -hide_banner -loglevel error -i tagged_v23.mp3 -f s16le -acodec pcm_s16le -ac 2 -ar 44100 \
  -y tagged_v23.ffmpeg.pcm
