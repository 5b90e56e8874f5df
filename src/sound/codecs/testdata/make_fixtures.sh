#!/usr/bin/env bash
# Regenerates the committed codec fixtures with Debian's ffmpeg (needed only
# here, never by the build or the tests). Run from this folder.
set -euo pipefail
command -v ffmpeg >/dev/null || { echo "ffmpeg not installed" >&2; exit 1; }
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

# Source: a gliding tone with a second partial, then noise bursts.
src() { # rate channels seconds out
  ff -f lavfi -i "aevalsrc=0.4*sin(2*PI*(300+400*t)*t)+0.2*sin(2*PI*1234*t)+0.05*(random(0)-0.5):s=$1:d=$3" \
     -ac "$2" -f s16le "$4"
}

# Payloads of the audio tags of an FLV file, each prefixed by its length
# (4 bytes, little-endian).
flv_payloads() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 9 + 4
out = bytearray()
while pos + 11 <= len(data):
    kind = data[pos]; size = int.from_bytes(data[pos+1:pos+4], 'big')
    body = data[pos+11:pos+11+size]
    if kind == 8 and len(body) > 1:
        out += struct.pack('<I', len(body) - 1) + body[1:]
    pos += 11 + size + 4
open(sys.argv[2], 'wb').write(out)
PY
}

# ADPCM (4-bit codes), one packet per tag: mono 22050 Hz and stereo 44100 Hz.
for spec in "22050 1 adpcm_mono" "44100 2 adpcm_stereo"; do
  set -- $spec
  src "$1" "$2" 0.5 "$tmp/$3.raw"
  ff -f s16le -ar "$1" -ac "$2" -i "$tmp/$3.raw" -c:a adpcm_swf "$tmp/$3.flv"
  flv_payloads "$tmp/$3.flv" "$3.packets"
  ff -i "$tmp/$3.flv" -f s16le "$3.pcm"
done

# G.711: every code decoded. (ffmpeg's encoders round to the nearest level
# rather than truncating as the reference form does, so only decoding is
# compared.)
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)))" > "$tmp/codes.raw"
for law in alaw mulaw; do
  ff -f "$law" -ar 8000 -ac 1 -i "$tmp/codes.raw" -f s16le "g711_${law}_decoded.pcm"
done

# Nellymoser at 16 kHz: ffmpeg's encoder blocks and its decoding of them.
src 16000 1 0.5 nelly_source.pcm
ff -f s16le -ar 16000 -ac 1 -i nelly_source.pcm -c:a nellymoser "$tmp/nelly.flv"
flv_payloads "$tmp/nelly.flv" "$tmp/nelly.packets"
python3 - "$tmp/nelly.packets" nelly_ffmpeg.blocks <<'PY'
import sys
d = open(sys.argv[1], 'rb').read(); out = bytearray(); p = 0
while p < len(d):
    n = int.from_bytes(d[p:p+4], 'little'); out += d[p+4:p+4+n]; p += 4 + n
open(sys.argv[2], 'wb').write(out)
PY
ff -i "$tmp/nelly.flv" -f s16le nelly_ffmpeg_decoded.pcm
# Our encoder's blocks (written by the test program when asked:
# TQ_WRITE_NELLY_BLOCKS=<file>) decoded by ffmpeg.
if [ -f nelly_ours.blocks ]; then
  python3 - nelly_ours.blocks "$tmp/ours.flv" <<'PY'
import struct, sys
blocks = open(sys.argv[1], 'rb').read()
out = bytearray(b'FLV\x01\x04\x00\x00\x00\x09' + b'\x00\x00\x00\x00')
ts = 0
for p in range(0, len(blocks), 64 * 4):
    body = bytes([0x6A]) + blocks[p:p+64*4]
    tag = bytes([8]) + len(body).to_bytes(3, 'big') + (ts & 0xFFFFFF).to_bytes(3, 'big') + bytes([0, 0, 0, 0]) + body
    out += tag + struct.pack('>I', len(tag)); ts += 64
open(sys.argv[2], 'wb').write(out)
PY
  ff -i "$tmp/ours.flv" -f s16le nelly_ours_ffmpeg_decoded.pcm
fi

# MP3: rates and channel modes, the last with an ID3 tag and junk in front.
for spec in "44100 2 mp3_44k_joint" "48000 2 mp3_48k_joint" "22050 1 mp3_22k_mono" "11025 1 mp3_11k_mono"; do
  set -- $spec
  src "$1" "$2" 0.4 "$tmp/$3.raw"
  ff -f s16le -ar "$1" -ac "$2" -i "$tmp/$3.raw" -c:a libmp3lame -b:a 64k -joint_stereo 1 \
     -write_xing 0 -id3v2_version 0 -f mp3 "$3.mp3"
done
{ printf 'ID3\x03\x00\x00\x00\x00\x00\x14'; head -c 20 /dev/zero; printf 'junk\xff\x00\xff\xfbjunk'; cat mp3_22k_mono.mp3; } > mp3_id3_junk.mp3
