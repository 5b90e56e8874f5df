#!/bin/sh
# Remakes the streaming-sound fixture: one second of two tones (660 Hz left,
# 1 kHz right) in 44.1 kHz stereo MP3 from ffmpeg's encoder, bare frames
# only (no tag, no info frame, so every frame is sound and ffmpeg's decoding
# starts at the file's first sample), and ffmpeg's decoding of it (16-bit
# stereo little-endian), what tq-play's capture of the stream is compared
# with.
set -e
cd "$(dirname "$0")"
ffmpeg -hide_banner -loglevel error \
  -f lavfi -i "sine=frequency=660:duration=1:sample_rate=44100" \
  -f lavfi -i "sine=frequency=1000:duration=1:sample_rate=44100" \
  -filter_complex "[0][1]amerge=inputs=2,volume=0.7" -ac 2 -c:a libmp3lame -b:a 128k \
  -write_xing 0 -id3v2_version 0 -f mp3 -y stream_44k_stereo.mp3
ffmpeg -hide_banner -loglevel error -i stream_44k_stereo.mp3 -f s16le -acodec pcm_s16le -ac 2 -ar 44100 \
  -y stream_44k_stereo.ffmpeg.pcm
