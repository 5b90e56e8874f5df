#!/usr/bin/env bash
# Makes the G.711 long-packet fixture with Debian's ffmpeg: a speech-like
# source (a 140 Hz voice with harmonics under a 3 Hz envelope, 8 kHz mono,
# 8192 samples, signed 16-bit little-endian) and ffmpeg's A-law encoding of
# it. Run from this folder; the files are committed, neither the build nor
# the tests run this.
set -euo pipefail
expr='(0.5*sin(2*PI*140*t)+0.25*sin(2*PI*280*t+1)+0.12*sin(2*PI*420*t+2)+0.06*sin(2*PI*1260*t))*(0.55+0.45*sin(2*PI*3*t))'
ffmpeg -v error -y -f lavfi -i "aevalsrc=$expr:s=8000:d=1.024" -ac 1 -f s16le -c:a pcm_s16le g711_speech_source.pcm
ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i g711_speech_source.pcm -c:a pcm_alaw -f alaw g711_speech.alaw
