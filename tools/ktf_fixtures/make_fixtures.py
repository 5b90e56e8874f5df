#!/usr/bin/env python3
"""Writes the coded KTF fixtures of src/gpu3d/ktf/testdata and their raw twins.

Every coded container has a raw twin holding the same blocks, so a decoder
that rebuilds the coded streams must give the twin's bytes. The blocks are
made here from a fixed seed; the coded side splits each block into its
streams: LZMA byte streams (5 bytes of properties, raw LZMA data) and JPEG XR
images of the block colours, written losslessly by the reference encoder
tool (24-bit, grey, BGRA) or by jxr16 over libjxr (16-bit 5:6:5 and 5:5:5,
which the tool cannot read). Each JPEG XR image is decoded back with the
reference decoder tool and compared, so a lossy payload cannot slip in.

The plain JPEG XR formats get expected pixels instead (format 0 and 1) or a
raw twin (format 6 with 7, format 8 with 9).

Run from the repository root: python3 tools/ktf_fixtures/make_fixtures.py
Needs JxrEncApp and JxrDecApp (libjxr-tools), gcc and libjxr-dev.
"""
import lzma
import os
import random
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "src", "gpu3d", "ktf", "testdata")
SEEDS = os.path.join(ROOT, "fuzz", "seeds", "ktf_decode_fuzz")
TMP = tempfile.mkdtemp()
JXR16 = os.path.join(TMP, "jxr16")
_count = [0]


def tmp(name):
    _count[0] += 1
    return os.path.join(TMP, "%d_%s" % (_count[0], name))


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---------------------------------------------------------------- LZMA parts
def lzma_part(data):
    lc, lp, pb, dic = 3, 0, 2, 1 << 16
    props = bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack("<I", dic)
    body = lzma.compress(bytes(data), format=lzma.FORMAT_RAW,
                         filters=[{"id": lzma.FILTER_LZMA1, "dict_size": dic, "lc": lc, "lp": lp, "pb": pb}])
    return props + body


# ---------------------------------------------------------- JPEG XR parts
def read_bmp(path):
    b = open(path, "rb").read()
    off = struct.unpack("<I", b[10:14])[0]
    w, h = struct.unpack("<ii", b[18:26])
    bpp = struct.unpack("<H", b[28:30])[0]
    stride = (w * bpp // 8 + 3) & ~3
    rows = [b[off + r * stride: off + r * stride + w * bpp // 8] for r in range(abs(h))]
    if h > 0:
        rows = rows[::-1]
    return rows


def read_pnm(path):
    b = open(path, "rb").read()
    parts = b.split(maxsplit=4)
    return parts[4]


def jxr_rgb16(kind, w, h, words, tile_rows=None):
    """words: (c0, c1, c2) per pixel as the decoder delivers them."""
    raw = tmp("in.raw")
    out = tmp("c.jxr")
    if kind == 565:
        packed = [(c0 << 11) | (c1 << 5) | c2 for c0, c1, c2 in words]
    else:
        packed = [(c0 << 10) | (c1 << 5) | c2 for c0, c1, c2 in words]
    open(raw, "wb").write(b"".join(struct.pack("<H", v) for v in packed))
    run(JXR16, str(kind), str(w), str(h), raw, out, *([str(tile_rows)] if tile_rows else []))
    back = tmp("back.bmp")
    run("JxrDecApp", "-i", out, "-o", back, "-c", "30" if kind == 565 else "29")
    got = b"".join(read_bmp(back))
    mask = 0xFFFF if kind == 565 else 0x7FFF
    assert [struct.unpack("<H", got[i:i + 2])[0] & mask for i in range(0, len(got), 2)] == packed, "lossy 16-bit"
    return open(out, "rb").read()


def jxr_bgr24(w, h, pixels, tiles=None):
    """pixels: (c0, c1, c2) = (red, green, blue) as delivered."""
    src = tmp("in.bmp")
    out = tmp("c.jxr")
    pad = (4 - (w * 3) % 4) % 4
    data = b"".join(b"".join(bytes([c2, c1, c0]) for c0, c1, c2 in pixels[y * w:(y + 1) * w]) + b"\0" * pad
                    for y in reversed(range(h)))
    open(src, "wb").write(b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54) +
                          struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0) + data)
    run("JxrEncApp", "-i", src, "-o", out, "-c", "0", "-q", "1", *(["-U"] + list(tiles) if tiles else []))
    back = tmp("back.pnm")
    run("JxrDecApp", "-i", out, "-o", back, "-c", "9")
    assert read_pnm(back) == bytes(v for p in pixels for v in p), "lossy 24-bit"
    return open(out, "rb").read()


def jxr_gray(w, h, values):
    src = tmp("in.pgm")
    out = tmp("g.jxr")
    open(src, "wb").write(b"P5\n%d %d\n255\n" % (w, h) + bytes(values))
    run("JxrEncApp", "-i", src, "-o", out, "-c", "2", "-q", "1")
    back = tmp("back.pnm")
    run("JxrDecApp", "-i", out, "-o", back, "-c", "2")
    assert read_pnm(back) == bytes(values), "lossy grey"
    return open(out, "rb").read()


def jxr_bgra(w, h, pixels, planar=False):
    """pixels: (c0, c1, c2, c3) = (red, green, blue, alpha); interleaved
    alpha, or a planar (separate) alpha codestream."""
    src = tmp("in.bmp")
    out = tmp("a.jxr")
    data = b"".join(bytes([c2, c1, c0, c3]) for y in reversed(range(h)) for c0, c1, c2, c3 in pixels[y * w:(y + 1) * w])
    open(src, "wb").write(b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54) +
                          struct.pack("<IiiHHIIiiII", 40, w, h, 1, 32, 0, len(data), 2835, 2835, 0, 0) + data)
    run("JxrEncApp", "-i", src, "-o", out, "-c", "22", "-a", "2" if planar else "3", "-q", "1")
    back = tmp("back.bmp")
    run("JxrDecApp", "-i", out, "-o", back, "-c", "22")
    got = b"".join(read_bmp(back))
    assert got == bytes(v for p in pixels for v in (p[2], p[1], p[0], p[3])), "lossy BGRA"
    return open(out, "rb").read()


# ------------------------------------------------------------------ blocks
def twiddled(x, y, w, h):
    small = min(w, h)
    index, bit, m = 0, 0, 1
    while m < small:
        if x & m:
            index |= 1 << bit
        if y & m:
            index |= 2 << bit
        m <<= 1
        bit += 2
    rest = x // small if w > h else y // small
    return index | (rest << bit)


def rb(n):
    return [random.randrange(256) for _ in range(n)]


def u16(b, at):
    return b[at] | b[at + 1] << 8


def colour_image_565(blocks, bw, bh, at, tile_rows=None):
    """Colour words at bytes at / at+2 as a bw x 2bh 5:6:5 image."""
    px = []
    for half in range(2):
        for y in range(bh):
            for x in range(bw):
                v = u16(blocks[y * bw + x], at + 2 * half)
                px.append((v & 31, (v >> 5) & 63, v >> 11))
    return jxr_rgb16(565, bw, 2 * bh, px, tile_rows)


def dxt1(bw, bh, tile_rows=None):
    blocks = [rb(8) for _ in range(bw * bh)]
    parts = [lzma_part(b for blk in blocks for b in blk[4:8]), colour_image_565(blocks, bw, bh, 0, tile_rows)]
    return blocks, parts


def dxt5(bw, bh):
    blocks = [rb(16) for _ in range(bw * bh)]
    grey = [blocks[y * bw + x][half] for half in range(2) for y in range(bh) for x in range(bw)]
    parts = [lzma_part(b for blk in blocks for b in blk[2:8]), jxr_gray(bw, 2 * bh, grey),
             lzma_part(b for blk in blocks for b in blk[12:16]), colour_image_565(blocks, bw, bh, 8)]
    return blocks, parts


def pvrtc(pbw, pbh, alpha):
    blocks = [rb(8) for _ in range(pbw * pbh)]
    if not alpha:  # opaque colours: both top bits set
        for b in blocks:
            b[5] |= 0x80
            b[7] |= 0x80
    flags = [(b[4] & 1) | (b[5] >> 7) << 1 | (b[7] >> 7) << 2 for b in blocks]
    px = []
    for half in range(2):
        for y in range(pbh):
            for x in range(pbw):
                v = u16(blocks[twiddled(x, y, pbw, pbh)], 4 + 2 * half)
                px.append((v & 31, (v >> 5) & 31, (v >> 10) & 31))
    parts = [lzma_part(flags), lzma_part(b for blk in blocks for b in blk[0:4]), jxr_rgb16(555, pbw, 2 * pbh, px)]
    return blocks, parts


def etc1_colours(block):
    """A random ETC1 colour (bytes 0-2 of the block) and the two 5-bit colours
    (c0 blue, c1 green, c2 red) the image carries for it."""
    first, second = [], []
    for i in range(3):
        if block[3] & 2:
            base = random.randrange(32)
            d = random.randrange(max(-4, -base), min(3, 31 - base) + 1)
            block[i] = base << 3 | (d & 7)
            first.append(base)
            second.append(base + d)
        else:
            hi, lo = random.randrange(16), random.randrange(16)
            block[i] = hi << 4 | lo
            first.append(hi << 1 | random.randrange(2))
            second.append(lo << 1 | random.randrange(2))
    return tuple(first[::-1]), tuple(second[::-1])


def etc1(bw, bh):
    blocks, top, bottom = [], [], []
    for _ in range(bw * bh):
        b = rb(8)
        f, s = etc1_colours(b)
        blocks.append(b)
        top.append(f)
        bottom.append(s)
    parts = [lzma_part(b[3] for b in blocks), lzma_part(v for b in blocks for v in b[4:8]),
             jxr_rgb16(555, bw, 2 * bh, top + bottom)]
    return blocks, parts


def set_bits(v, hi, lo, value):
    mask = ((1 << (hi - lo + 1)) - 1) << lo
    return (v & ~mask) | ((value << lo) & mask)


def overflow(low2, diff2):
    return (7, 0) if low2 + diff2 >= 4 else (0, 1)


def etc2_colour(b, mode):
    """Fills bytes 0-3 of an ETC2 colour block for its mode (the diff bit of
    byte 3 is already chosen) with random colours; returns the 8-bit colours
    (c0 blue, c1 green, c2 red) of the two halves of the image."""
    if not (b[3] & 2) or mode == 2:
        first, second = [], []
        for i in range(3):
            if b[3] & 2:
                base = random.randrange(32)
                d = random.randrange(max(-4, -base), min(3, 31 - base) + 1)
                b[i] = base << 3 | (d & 7)
                first.append(base << 3 | random.randrange(8))
                second.append((base + d) << 3 | random.randrange(8))
            else:
                hi, lo = random.randrange(16), random.randrange(16)
                b[i] = hi << 4 | lo
                first.append(hi << 4 | random.randrange(16))
                second.append(lo << 4 | random.randrange(16))
        return tuple(first[::-1]), tuple(second[::-1])
    c = [random.randrange(256) for _ in range(3)]  # c0 blue, c1 green, c2 red
    d = [random.randrange(256) for _ in range(3)]
    cb, cg, cr = c
    db, dg, dr = d
    v = 0
    if mode == 0:
        r1 = cr >> 4
        t, s = overflow(r1 >> 2, r1 & 3)
        for hi, lo, val in ((63, 61, t), (60, 59, r1 >> 2), (58, 58, s), (57, 56, r1 & 3), (55, 52, cg >> 4),
                            (51, 48, cb >> 4), (47, 44, dr >> 4), (43, 40, dg >> 4), (39, 36, db >> 4)):
            v = set_bits(v, hi, lo, val)
        colour_mask = 0xF0
    elif mode == 1:
        r1, g1, b1 = cr >> 4, cg >> 4, cb >> 4
        t, s = overflow((g1 & 1) << 1 | b1 >> 3, (b1 >> 1) & 3)
        for hi, lo, val in ((63, 63, 1 if g1 & 8 else 0), (62, 59, r1), (58, 56, g1 >> 1), (55, 53, t),
                            (52, 52, g1 & 1), (51, 51, b1 >> 3), (50, 50, s), (49, 47, b1 & 7), (46, 43, dr >> 4),
                            (42, 39, dg >> 4), (38, 35, db >> 4)):
            v = set_bits(v, hi, lo, val)
        colour_mask = 0xF8
    else:
        ro, go, bo = cr >> 2, cg >> 1, cb >> 2
        t, s = overflow((bo >> 3) & 3, (bo >> 1) & 3)
        for hi, lo, val in ((63, 63, 1 if ro & 2 else 0), (62, 57, ro), (56, 56, go >> 6), (55, 55, 1 if go & 2 else 0),
                            (54, 49, go & 63), (48, 48, bo >> 5), (47, 45, t), (44, 43, (bo >> 3) & 3), (42, 42, s),
                            (41, 39, bo & 7)):
            v = set_bits(v, hi, lo, val)
        colour_mask = 0x80
    b[0], b[1], b[2] = (v >> 56) & 255, (v >> 48) & 255, (v >> 40) & 255
    b[3] = (b[3] & ~colour_mask & 255) | ((v >> 32) & colour_mask)
    return tuple(c), tuple(d), colour_mask


def etc2(bw, bh, fmt, tiles=None):
    """ETC2 RGB (format 2 or 12) or RGBA (4, 10, 13)."""
    rgba = fmt in (4, 10, 13)
    at = 8 if rgba else 0
    second_variant = fmt in (12, 13)
    blocks, top, bottom, byte3, modes = [], [], [], [], []
    for _ in range(bw * bh):
        b = rb(16 if rgba else 8)
        col = b[at:at + 8]
        # Planar blocks need their first colour word chosen; T and H their
        # distance bits (in byte 3, not touched by the colours).
        mode = random.randrange(4) if second_variant else col[7] & 3
        if not second_variant and col[3] & 2:
            mode = col[7] & 3
        r = etc2_colour(col, mode)
        mask = r[2] if len(r) == 3 else 0
        b[at:at + 8] = col
        blocks.append(b)
        top.append(r[0])
        bottom.append(r[1])
        byte3.append(col[3] & ~mask & 255)
        modes.append(mode)
    parts = []
    if rgba:
        parts += [lzma_part(b[1] for b in blocks), lzma_part(v for b in blocks for v in b[2:8]),
                  jxr_gray(bw, bh, [b[0] for b in blocks])]
    parts.append(lzma_part(byte3))
    if second_variant:
        packed = bytearray((len(modes) + 3) // 4)
        for i, m in enumerate(modes):
            packed[i // 4] |= m << (2 * (i % 4))
        parts.append(lzma_part(packed))
    parts.append(lzma_part(v for b in blocks for v in b[at + 4:at + 8]))
    parts.append(jxr_bgr24(bw, 2 * bh, top + bottom, tiles))
    return blocks, parts


# -------------------------------------------------------------- containers
def container(fmt, log2w, log2h, levels, parts, version=0, marker=False):
    width = 4 if version else 3
    body = bytes([fmt, log2w, log2h, levels])
    for p in parts:
        body += len(p).to_bytes(width, "big") + bytes(p)
    head = b"KTF" + (bytes([0, 0, 0, 0xFF, version]) if marker else b"")
    return head + len(body).to_bytes(width, "big") + body


def geometry(log2w, log2h, level, fmt):
    w, h = max(1, (1 << log2w) >> level), max(1, (1 << log2h) >> level)
    bw, bh = max(1, w // 4), max(1, h // 4)
    pbw, pbh = max(w, 8) // 4, max(h, 8) // 4
    if fmt in (10, 11):
        pbh *= 2
    return w, h, bw, bh, pbw, pbh


def flat(blocks):
    return bytes(v for b in blocks for v in b)


def block_pair(name, coded_fmt, raw_fmt, log2w, log2h, levels, encodings, version, marker):
    """encodings: the encodings present (0 DXT, 1 PVRTC, 2 ETC1, 3 ETC2)."""
    alpha = coded_fmt in (4, 10, 13)
    count = 4 if version >= 3 else 3
    parts_per = {0: 4 if alpha else 2, 1: 3, 2: 3,
                 3: (7 if coded_fmt == 13 else 6) if alpha else (4 if coded_fmt == 12 else 3)}
    coded, raw = [], []
    for level in range(levels):
        w, h, bw, bh, pbw, pbh = geometry(log2w, log2h, level, coded_fmt)
        for e in range(count):
            if e not in encodings:
                coded += [b""] * parts_per[e]
                raw.append(b"")
                continue
            if e == 0:
                blocks, parts = dxt5(bw, bh) if alpha else dxt1(bw, bh)
            elif e == 1:
                blocks, parts = pvrtc(pbw, pbh, alpha)
            elif e == 2:
                blocks, parts = etc1(bw, bh * (2 if alpha else 1))
            else:
                blocks, parts = etc2(bw, bh, coded_fmt)
            assert len(parts) == parts_per[e]
            coded += parts
            raw.append(flat(blocks))
    write(name + "_coded.ktf", container(coded_fmt, log2w, log2h, levels, coded, version, marker))
    write(name + "_raw.ktf", container(raw_fmt, log2w, log2h, levels, raw, version, marker))


def tiled_pair():
    """A 128 x 128 DXT1 and ETC2 texture whose top level's colour images are
    tiled with four tile rows, so they decode one tile row per job."""
    log2, levels, fmt = 7, 8, 12
    coded, raw = [], []
    for level in range(levels):
        w, h, bw, bh, pbw, pbh = geometry(log2, log2, level, fmt)
        blocks, parts = dxt1(bw, bh, 4 if level == 0 else None)
        coded += parts + [b""] * 6
        raw += [flat(blocks), b"", b""]
        blocks, parts = etc2(bw, bh, fmt, ["4", "2"] if level == 0 else None)
        coded += parts
        raw.append(flat(blocks))
    write("tiled_coded.ktf", container(fmt, log2, log2, levels, coded, 3, True))
    write("tiled_raw.ktf", container(3, log2, log2, levels, raw, 3, True))


def plain_formats():
    random.seed(7)
    w, h = 8, 4
    levels = 2
    f0, f1, f6, f7, f8, f9 = [], [], [], [], [], []
    exp0, exp1 = b"", b""
    for level in range(levels):
        lw, lh = max(1, w >> level), max(1, h >> level)
        n = lw * lh
        rgb = [tuple(random.randrange(256) for _ in range(3)) for _ in range(n)]
        f0.append(jxr_bgr24(lw, lh, rgb))
        exp0 += b"".join(bytes([p[2], p[1], p[0], 255]) for p in rgb)
        rgba = [tuple(random.randrange(256) for _ in range(4)) for _ in range(n)]
        # Format 1 with a planar alpha codestream, format 6 with interleaved alpha.
        f1.append(jxr_bgra(lw, lh, rgba, planar=True))
        exp1 += b"".join(bytes([p[2], p[1], p[0], p[3]]) for p in rgba)
        f6.append(jxr_bgra(lw, lh, rgba))
        rows = [rgba[y * lw:(y + 1) * lw] for y in range(lh)][::-1]
        f7.append(b"".join(struct.pack("<H", (p[2] >> 4) << 12 | (p[1] >> 4) << 8 | (p[0] >> 4) << 4 | p[3] >> 4)
                           for row in rows for p in row))
        c565 = [(random.randrange(32), random.randrange(64), random.randrange(32)) for _ in range(n)]
        f8.append(jxr_rgb16(565, lw, lh, c565))
        rows = [c565[y * lw:(y + 1) * lw] for y in range(lh)][::-1]
        f9.append(b"".join(struct.pack("<H", p[0] | p[1] << 5 | p[2] << 11) for row in rows for p in row))
    write("f0_coded.ktf", container(0, 3, 2, levels, f0))
    write("f0_expected.bgra", exp0)
    write("f1_coded.ktf", container(1, 3, 2, levels, f1))
    write("f1_expected.bgra", exp1)
    write("f6_coded.ktf", container(6, 3, 2, levels, f6))
    write("f6_raw.ktf", container(7, 3, 2, levels, f7))
    write("f8_coded.ktf", container(8, 3, 2, levels, f8))
    write("f8_raw.ktf", container(9, 3, 2, levels, f9))


written = []


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    written.append((name, data))


def main():
    os.makedirs(OUT, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    run("gcc", "-O1", "-D__ANSI__", "-DDISABLE_PERF_MEASUREMENT", "-I/usr/include/jxrlib",
        os.path.join(here, "jxr16.c"), "-o", JXR16, "-ljxrglue", "-ljpegxr")
    random.seed(69)
    # 16 x 8 with every level down to 1 x 1.
    block_pair("rgb", 2, 3, 4, 3, 5, {0, 1, 2}, 2, True)
    block_pair("rgba", 4, 5, 4, 3, 5, {0, 1, 2, 3}, 3, True)
    block_pair("ycocg", 10, 11, 4, 3, 5, {0, 1, 2}, 2, True)
    block_pair("etc2", 12, 3, 4, 3, 5, {0, 3}, 3, True)
    block_pair("etc2a", 13, 5, 4, 3, 5, {0, 3}, 3, True)
    tiled_pair()
    plain_formats()
    # Fuzz seeds: byte 0 = 0x09 (admit alpha formats, movie version 46);
    # the tiled one also with 0x19 (a job pool).
    os.makedirs(SEEDS, exist_ok=True)
    for name, data in written:
        if name.endswith("_coded.ktf"):
            with open(os.path.join(SEEDS, name), "wb") as f:
                f.write(b"\x09" + data)
            if name.startswith("tiled"):
                with open(os.path.join(SEEDS, "jobs_" + name), "wb") as f:
                    f.write(b"\x19" + data)


if __name__ == "__main__":
    sys.exit(main())
