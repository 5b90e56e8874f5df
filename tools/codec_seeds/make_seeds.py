#!/usr/bin/env python3
"""Writes the small seed files of the image decoder fuzz targets into
fuzz/seeds/{png,gif,jpeg}_decode_fuzz/. JPEG seeds need cjpeg
(libjpeg-turbo-progs). Run from the repository root:
    python3 tools/codec_seeds/make_seeds.py
"""
import os
import struct
import subprocess
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SEEDS = os.path.join(ROOT, "fuzz", "seeds")


def out(kind, name, data):
    d = os.path.join(SEEDS, kind + "_decode_fuzz")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def chunk(t, data):
    return struct.pack(">I", len(data)) + t + data + struct.pack(">I", zlib.crc32(t + data))


def png(w, h, depth, ctype, interlace, raw, extra=b""):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def rows(w, h, bpp):
    return b"".join(bytes([y % 5]) + bytes((x * 7 + y * 3) & 255 for x in range(w * bpp))
                    for y in range(h))


def gif(w, h, interlaced, transparent):
    # Codes of 9 bits with a clear code every 250: no table growth needed.
    head = b"GIF89a" + struct.pack("<HHBBB", w + 2, h + 1, 0xF7, 0, 0)
    head += bytes(range(256)) * 3
    if transparent is not None:
        head += b"\x21\xf9\x04\x01\x00\x00" + bytes([transparent]) + b"\x00"
    head += b"\x2c" + struct.pack("<HHHHB", 1, 1, w, h, 0x40 if interlaced else 0)
    codes = []
    for i in range(w * h):
        if i % 250 == 0:
            codes.append(256)
        codes.append((i * 13) & 255)
    codes.append(257)
    bits, acc, data = 0, 0, bytearray()
    for c in codes:
        acc |= c << bits
        bits += 9
        while bits >= 8:
            data.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        data.append(acc)
    body = b"\x08"
    for i in range(0, len(data), 255):
        part = bytes(data[i:i + 255])
        body += bytes([len(part)]) + part
    return head + body + b"\x00\x3b"


def jpeg(w, h, grey, args):
    with tempfile.TemporaryDirectory() as t:
        src = os.path.join(t, "in.pnm")
        with open(src, "wb") as f:
            if grey:
                f.write(b"P5 %d %d 255\n" % (w, h) + bytes((x * 5 + y * 9) & 255 for y in range(h) for x in range(w)))
            else:
                f.write(b"P6 %d %d 255\n" % (w, h) + bytes((x * 5 + y * 9 + c * 80) & 255
                                                           for y in range(h) for x in range(w) for c in range(3)))
        return subprocess.run(["cjpeg"] + args + [src], check=True, capture_output=True).stdout


def main():
    # PNG seeds: byte 0 is the fuzz target's version switch.
    out("png", "rgb8", b"\x01" + png(7, 5, 8, 2, 0, rows(7, 5, 3)))
    # Adam7 passes are shorter than full rows: the data runs over, as
    # hostile files do.
    out("png", "rgba16_adam7", b"\x01" + png(9, 9, 16, 6, 1, rows(9, 9, 8)))
    out("png", "grey1_trns_gamma", b"\x00" + png(9, 3, 1, 0, 0, rows(2, 3, 1),
                                                  chunk(b"gAMA", struct.pack(">I", 45455)) +
                                                  chunk(b"tRNS", b"\x00\x01")))
    out("png", "palette4", b"\x01" + png(5, 4, 4, 3, 1, rows(3, 4, 1),
                                         chunk(b"PLTE", bytes(range(48))) + chunk(b"tRNS", b"\x00\x80")))
    out("png", "greyalpha8", b"\x00" + png(4, 4, 8, 4, 0, rows(4, 4, 2)))
    out("gif", "plain", gif(12, 7, False, None))
    out("gif", "interlaced_transparent", gif(9, 10, True, 5))
    # JPEG seeds: 3 mode/split bytes, then the file.
    base = jpeg(24, 16, False, ["-quality", "75"])
    out("jpeg", "baseline", b"\x00\x00\x00" + base)
    out("jpeg", "progressive_scaled", b"\x04\x00\x00" + jpeg(33, 17, False, ["-progressive"]))
    out("jpeg", "grey_deblock", b"\x10\x00\x00" + jpeg(16, 16, True, ["-quality", "30"]))
    alpha = zlib.compress(bytes(range(0, 256, 7))[:24] * 16)
    out("jpeg", "alpha_plane", b"\x02" + struct.pack(">H", len(base)) + base + alpha)
    out("jpeg", "restart", b"\x00\x00\x00" + jpeg(32, 32, False, ["-restart", "1", "-optimize"]))


if __name__ == "__main__":
    main()
