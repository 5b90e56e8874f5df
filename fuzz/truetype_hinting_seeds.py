#!/usr/bin/env python3
"""Writes seeds for tq_fuzz_truetype_hinting from installed TrueType fonts.

Usage: truetype_hinting_seeds.py OUT_DIR FONT.ttf...

Each seed holds a font's maxp values, its font program, control value
program and control values, and the programs of a few of its glyphs, laid
out as the fuzz target cuts its input (a length byte scaled to the part's
maximum, then the bytes; programs are padded with NPUSHB 0, which does
nothing). Nothing here is committed: the seeds come from the fonts of the
machine that runs the fuzzer.
"""
import os
import struct
import sys


def tables(data):
    count = struct.unpack(">H", data[4:6])[0]
    out = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        out[tag.decode("latin-1")] = data[offset:offset + length]
    return out


def part(program, most, pad):
    # A length byte L stands for L * most // 255 bytes.
    program = program[:most]
    length = (len(program) * 255 + most - 1) // most
    wanted = length * most // 255
    body = program + pad * ((wanted - len(program)) // len(pad) + 1)
    return bytes([length]) + body[:wanted]


def glyph_programs(t):
    head = t["head"]
    long_loca = struct.unpack(">h", head[50:52])[0] != 0
    loca, glyf = t["loca"], t["glyf"]
    count = len(loca) // (4 if long_loca else 2) - 1
    for g in range(count):
        if long_loca:
            start, end = struct.unpack(">II", loca[4 * g:4 * g + 8])
        else:
            start, end = (2 * v for v in struct.unpack(">HH", loca[2 * g:2 * g + 4]))
        if end - start < 12:
            continue
        contours = struct.unpack(">h", glyf[start:start + 2])[0]
        if contours <= 0:
            continue
        at = start + 10 + 2 * contours
        n = struct.unpack(">H", glyf[at:at + 2])[0]
        if n:
            yield glyf[at + 2:at + 2 + n]


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    pad = b"\x40\x00"
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            t = tables(f.read())
        maxp = t["maxp"][6:32]
        programs = list(glyph_programs(t))
        for k, program in enumerate(programs[30:40]):
            seed = maxp + part(t.get("fpgm", b""), 1024, pad) + part(t.get("prep", b""), 1024, pad)
            seed += part(t.get("cvt ", b""), 128, b"\x00\x00")
            seed += part(program, 1024, pad) + part(programs[(k * 7) % len(programs)], 512, pad)
            name = os.path.basename(path).replace(".ttf", "") + "-%d" % k
            with open(os.path.join(out_dir, name), "wb") as f:
                f.write(seed)


if __name__ == "__main__":
    main()
