#!/usr/bin/env bash
# Remakes the NetStream playback fixtures of src/app/play_netstream_test.cpp
# with Debian's ffmpeg and ffprobe. The files are committed; neither the
# build nor the tests run this. Usage, from anywhere:
#   tools/streamfixtures/remake.sh [OUT]
# OUT defaults to src/app/testdata/stream; give a scratch folder to check
# that the committed files are still what this machine's ffmpeg makes
# (then `cmp` each file with the committed one).
#
# It writes:
#   clip.kdv       3 s of ffmpeg's test picture (Sorenson H.263, 320x240,
#                  30 a second, a key frame every 15) with a 440 Hz tone
#                  (MP3, 64 kb/s), as ffmpeg's tag-file muxer writes it, this
#                  system's container marker "KDV" over its first three bytes
#   clip.packets   ffprobe's "pts,flags" line of each video packet
#   clip_rgb.png   ffmpeg's decode of every picture in RGB (BT.601 video
#                  range), in presentation order, stacked top to bottom into
#                  one 320-wide picture (lossless)
#   sound_mp3.kdv, sound_adpcm.kdv, sound_aac.kdv
#                  2 s of 440 Hz left and 660 Hz right at 44.1 kHz in MP3
#                  (128 kb/s), the muxer's ADPCM and AAC (128 kb/s, no noise
#                  substitution), marked "KDV" the same way
#   sound_*.pcm    ffmpeg's decode of each (s16le, stereo, 44.1 kHz)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/src/app/testdata/stream}
mkdir -p "$out"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# ffmpeg's names, found by what they are (as the tests' peer lookup does):
# the Sorenson H.263 encoder, the muxer named after it, and the first of
# its ADPCM encoders that muxer takes.
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
sorenson=$(awk 'length($1) == 6 && substr($1, 1, 1) == "V" && index($0, "Sorenson H.263") { print $2; exit }' \
  <<<"$encoders")
[ -n "$sorenson" ] || { echo "ffmpeg lists no Sorenson H.263 encoder" >&2; exit 1; }
muxer=$sorenson
adpcm=
mapfile -t adpcms < <(awk 'length($1) == 6 && substr($1, 1, 1) == "A" && $2 ~ /^adpcm_/ { print $2 }' <<<"$encoders")
for e in "${adpcms[@]}"; do
  if ff -f lavfi -i sine=sample_rate=22050 -t 0.1 -c:a "$e" -f "$muxer" /dev/null >/dev/null 2>&1; then
    adpcm=$e
    break
  fi
done
[ -n "$adpcm" ] || { echo "ffmpeg's tag-file muxer takes none of its ADPCM encoders" >&2; exit 1; }

# Writes ffmpeg's file $1 to $2 with the container marker.
mark() { { printf KDV; tail -c +4 "$1"; } >"$2"; }

# The picture clip.
ff -f lavfi -i testsrc=size=320x240:rate=30 -f lavfi -i sine=frequency=440:sample_rate=22050 -t 3 \
  -c:v "$sorenson" -g 15 -c:a libmp3lame -b:a 64k -f "$muxer" "$tmp/clip"
mark "$tmp/clip" "$out/clip.kdv"
ffprobe -v error -select_streams v -show_entries packet=pts,flags -of csv=p=0 "$tmp/clip" >"$out/clip.packets"
# (The raw muxer complains of the millisecond times; the pictures are one
# per packet all the same.)
ffmpeg -hide_banner -loglevel fatal -y -i "$tmp/clip" -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 \
  "$tmp/clip.rgb"
pictures=$(($(stat -c %s "$tmp/clip.rgb") / (320 * 240 * 3)))
ff -f rawvideo -pix_fmt rgb24 -s 320x240 -i "$tmp/clip.rgb" -vf "tile=1x$pictures" -frames:v 1 -pred mixed \
  -compression_level 9 -f image2 "$out/clip_rgb.png"

# The sound files.
for c in "mp3:libmp3lame -b:a 128k" "adpcm:$adpcm" "aac:aac -b:a 128k -aac_pns 0"; do
  name=${c%%:*}
  # shellcheck disable=SC2086  # the codec and its options, word by word
  ff -f lavfi -i 'sine=frequency=440:sample_rate=44100' -f lavfi -i 'sine=frequency=660:sample_rate=44100' \
    -filter_complex amerge -ac 2 -t 2 -c:a ${c#*:} -f "$muxer" "$tmp/$name"
  mark "$tmp/$name" "$out/sound_$name.kdv"
  ff -i "$tmp/$name" -f s16le -ac 2 -ar 44100 "$out/sound_$name.pcm"
done
