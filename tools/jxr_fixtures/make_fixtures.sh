#!/usr/bin/env bash
# Writes the small JPEG XR fixtures of src/bitmap/jpegxr/testdata with the
# reference encoder of libjxr-tools (JxrEncApp). Run from the repository root:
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
PY
mkdir -p "$out"
JxrEncApp -i "$tmp/rgb.bmp" -o "$out/rgb20x17_lossless.jxr" >/dev/null
JxrEncApp -i "$tmp/rgb.bmp" -o "$out/rgb20x17_q40_420_spatial.jxr" -q 40 -d 1 -f -l 2 >/dev/null
JxrEncApp -i "$tmp/wide.bmp" -o "$out/rgb100x40_tiled2x2.jxr" -U 2 2 -q 10 >/dev/null
JxrEncApp -i "$tmp/bgra.bmp" -o "$out/bgra20x17_interleaved.jxr" -c 22 -a 3 >/dev/null
# The same files as seeds of the JPEG XR fuzz target (byte 0 = 1: container).
seeds=$root/fuzz/seeds/jpegxr_decode_fuzz
mkdir -p "$seeds"
for f in "$out"/*.jxr; do
  { printf '\001'; cat "$f"; } > "$seeds/$(basename "$f" .jxr)"
done
