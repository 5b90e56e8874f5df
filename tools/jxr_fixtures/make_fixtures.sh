#!/usr/bin/env bash
# Writes the small JPEG XR fixtures of src/bitmap/jpegxr/testdata with the
# reference encoder of libjxr-tools (JxrEncApp). Run from the repository root:
#   tools/jxr_fixtures/make_fixtures.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/src/bitmap/jpegxr/testdata
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A 20 x 17 24-bit BMP (bottom-up rows padded to 4 bytes).
python3 - "$tmp/rgb.bmp" <<'PY'
import struct, sys
w, h = 20, 17
def px(x, y): return bytes([(x * 9 + y * 3 + 100) & 255, (x * 9 + y * 3 + 50) & 255, (x * 9 + y * 3) & 255])
pad = (4 - (w * 3) % 4) % 4
data = b"".join(b"".join(px(x, y) for x in range(w)) + b"\0" * pad for y in reversed(range(h)))
hdr = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54) + struct.pack(
    "<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(hdr + data)
PY
mkdir -p "$out"
JxrEncApp -i "$tmp/rgb.bmp" -o "$out/rgb20x17_lossless.jxr" >/dev/null
JxrEncApp -i "$tmp/rgb.bmp" -o "$out/rgb20x17_q40_420_spatial.jxr" -q 40 -d 1 -f -l 2 >/dev/null
