#!/usr/bin/env bash
# Writes the small JPEG XR fixtures of src/bitmap/jpegxr/testdata with the
# reference encoder of libjxr-tools (JxrEncApp), and the reference decoder's
# (JxrDecApp) pixels of each into testdata/expected (binary PNM: P6 for
# colour, P5 for grey; 32-bit BMP for the streams with alpha), which the
# pixel differential compares with ours. Run from the repository root:
#   tools/jxr_fixtures/make_fixtures.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/src/bitmap/jpegxr/testdata
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# BMPs (bottom-up rows padded to 4 bytes): 20 x 17 and 100 x 40 at 24 bits,
# 20 x 17 at 32 bits with alpha.
python3 - "$tmp" <<'PY'
import struct, sys
def bmp(path, w, h, bpp):
    def px(x, y):
        p = bytes([(x * 9 + y * 3 + 100) & 255, (x * 9 + y * 3 + 50) & 255, (x * 9 + y * 3) & 255])
        return p + bytes([(x * 13 + y * 7) & 255]) if bpp == 32 else p
    pad = (4 - (w * bpp // 8) % 4) % 4
    data = b"".join(b"".join(px(x, y) for x in range(w)) + b"\0" * pad for y in reversed(range(h)))
    hdr = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54) + struct.pack(
        "<IiiHHIIiiII", 40, w, h, 1, bpp, 0, len(data), 2835, 2835, 0, 0)
    open(path, "wb").write(hdr + data)
bmp(sys.argv[1] + "/rgb.bmp", 20, 17, 24)
bmp(sys.argv[1] + "/wide.bmp", 100, 40, 24)
bmp(sys.argv[1] + "/bgra.bmp", 20, 17, 32)
bmp(sys.argv[1] + "/wide32.bmp", 100, 40, 32)
# 8-bit grey, 40 x 24, as a binary PGM.
w, h = 40, 24
open(sys.argv[1] + "/grey.pgm", "wb").write(
    b"P5\n%d %d\n255\n" % (w, h) + bytes(((x * 5 + y * 11) ^ (x * y)) & 255 for y in range(h) for x in range(w)))
PY
mkdir -p "$out"
JxrEncApp -i "$tmp/rgb.bmp" -o "$out/rgb20x17_lossless.jxr" >/dev/null
JxrEncApp -i "$tmp/rgb.bmp" -o "$out/rgb20x17_q40_420_spatial.jxr" -q 40 -d 1 -f -l 2 >/dev/null
JxrEncApp -i "$tmp/wide.bmp" -o "$out/rgb100x40_tiled2x2.jxr" -U 2 2 -q 10 >/dev/null
JxrEncApp -i "$tmp/bgra.bmp" -o "$out/bgra20x17_interleaved.jxr" -c 22 -a 3 >/dev/null
# The matrix of the pixel differential: spatial and frequency order,
# 4:2:0 / 4:2:2 / 4:4:4 / Y only, overlap 0 to 2, tiles, planar alpha.
JxrEncApp -i "$tmp/wide.bmp" -o "$out/rgb100x40_q20_422_spatial_o0.jxr" -q 20 -d 2 -l 0 -f >/dev/null
JxrEncApp -i "$tmp/wide.bmp" -o "$out/rgb100x40_q8_444_spatial_o1.jxr" -q 8 -d 3 -l 1 -f >/dev/null
JxrEncApp -i "$tmp/wide.bmp" -o "$out/rgb100x40_q30_420_freq_o2.jxr" -q 30 -d 1 -l 2 >/dev/null
JxrEncApp -i "$tmp/wide.bmp" -o "$out/rgb100x40_lossless_spatial_o0_tiled.jxr" -l 0 -f -U 2 3 >/dev/null
JxrEncApp -i "$tmp/grey.pgm" -o "$out/grey40x24_q12.jxr" -c 2 -q 12 >/dev/null
JxrEncApp -i "$tmp/wide32.bmp" -o "$out/bgra100x40_planar_q10.jxr" -c 22 -a 2 -q 10 >/dev/null
# The reference decoder's pixels.
mkdir -p "$out/expected"
for f in "$out"/*.jxr; do
  name=$(basename "$f" .jxr)
  case $name in
    bgra*) JxrDecApp -i "$f" -o "$out/expected/$name.bmp" -c 22 >/dev/null ;;
    grey*) JxrDecApp -i "$f" -o "$out/expected/$name.pnm" -c 2 >/dev/null ;;
    *) JxrDecApp -i "$f" -o "$out/expected/$name.pnm" -c 9 >/dev/null ;;
  esac
done
# The same files as seeds of the JPEG XR fuzz target (byte 0 = 1: container).
seeds=$root/fuzz/seeds/jpegxr_decode_fuzz
mkdir -p "$seeds"
for f in "$out"/*.jxr; do
  { printf '\001'; cat "$f"; } > "$seeds/$(basename "$f" .jxr)"
done
