#!/usr/bin/env python3
"""jxrtool against the reference codec of libjxr-tools on every pixel format
the reference encoder (JxrEncApp) writes.

Pictures are generated here (TIFF, PNG), encoded by JxrEncApp into each of
its output formats at a few settings (lossless and lossy, Y-only, 4:2:0,
interleaved and planar alpha), and decoded by the reference decoder
(JxrDecApp) and by `jxrtool decode ... .tif` in the stream's own pixel
format. Where the reference decodes a stream, ours gives the same samples
(the TIFF strips and sample tags equal); where it cannot, ours refuses it
too (status 1, a jxrtool message). Then jxrtool's own encoder: an input
with alpha is refused without -a or -A, and kept by both (interleaved and
planar alpha, lossless: the reference decoder gives the input back).

usage: formats_test.py <jxrtool> <work dir>; exit 77 when the reference
tools are absent.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

W, H = 45, 35  # three macroblocks wide, partial ones at the edges


def tiff(path, spp, bits, kind, photometric, data, extra=0, ink=False):
    """An uncompressed one-strip little-endian TIFF (kind: 1 uint, 2 int, 3 float)."""
    entries = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, spp, "bits"), (259, 3, 1, 1), (262, 3, 1, photometric),
               (273, 4, 1, "data"), (277, 3, 1, spp), (278, 4, 1, H), (279, 4, 1, len(data)), (284, 3, 1, 1),
               (339, 3, spp, "kinds")]
    if ink:
        entries.append((332, 3, 1, 1))
    if extra:
        entries.append((338, 3, 1, extra))
    entries.sort()
    base = 8 + 2 + 12 * len(entries) + 4
    arrays, at = b"", {}
    for key, value in (("bits", bits), ("kinds", kind)):
        packed = struct.pack("<%dH" % spp, *([value] * spp))
        if spp > 2:
            at[key] = base + len(arrays)
            arrays += packed
        else:
            at[key] = struct.unpack("<I", (packed + b"\0\0\0\0")[:4])[0]
    at["data"] = base + len(arrays)
    out = b"II*\0" + struct.pack("<IH", 8, len(entries))
    for tag, typ, count, value in entries:
        value = at[value] if isinstance(value, str) else value
        if typ == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, typ, count, value)
    with open(path, "wb") as f:
        f.write(out + struct.pack("<I", 0) + arrays + data)


def samples(rng, n, bits, kind):
    """n samples: a gradient with noise, so lossy coding has something to keep."""
    out = []
    for i in range(n):
        t = ((i * 7) % 97) / 97.0 * 0.8 + rng.random() * 0.2
        if kind == 3:
            out.append(struct.pack("<e" if bits == 16 else "<f", t * 1.5))
        elif kind == 2:
            out.append(struct.pack("<h" if bits == 16 else "<i", int(t * (1 << (12 if bits == 16 else 24)))))
        elif bits == 1:
            pass
        else:
            out.append(struct.pack("<B" if bits == 8 else "<H", int(t * ((1 << bits) - 1))))
    return b"".join(out)


def make_inputs(work, rng):
    inputs = {}
    for name, spp, photometric, extra in (("grey", 1, 1, 0), ("rgb", 3, 2, 0), ("rgba", 4, 2, 2),
                                           ("cmyka", 5, 5, 2)):
        for bits, kind, tag in ((8, 1, "u8"), (16, 1, "u16"), (16, 2, "s16"), (16, 3, "f16"), (32, 2, "s32"),
                                (32, 3, "f32")):
            path = os.path.join(work, "%s_%s.tif" % (name, tag))
            tiff(path, spp, bits, kind, photometric, samples(rng, W * H * spp, bits, kind), extra, ink=spp == 5)
            inputs["%s_%s" % (name, tag)] = path
    path = os.path.join(work, "bw.tif")
    tiff(path, 1, 1, 1, 1, bytes(rng.randrange(256) for _ in range((W + 7) // 8 * H)))
    inputs["bw"] = path
    return inputs


# JxrEncApp's -c numbers, the input each is made from, and whether it has alpha.
FORMATS = [
    (0, "24bppBGR", "rgb_u8"), (1, "1bppBlackWhite", "bw"), (2, "8bppGray", "grey_u8"),
    (3, "16bppGray", "grey_u16"), (4, "16bppGrayFixedPoint", "grey_s16"), (5, "16bppGrayHalf", "grey_f16"),
    (7, "32bppGrayFixedPoint", "grey_s32"), (8, "32bppGrayFloat", "grey_f32"), (9, "24bppRGB", "rgb_u8"),
    (10, "48bppRGB", "rgb_u16"), (11, "48bppRGBFixedPoint", "rgb_s16"), (12, "48bppRGBHalf", "rgb_f16"),
    (14, "96bppRGBFixedPoint", "rgb_s32"), (15, "128bppRGBFloat", "rgb_f32"), (16, "32bppRGBE", "rgb_f32"),
    (17, "32bppCMYK", "cmyka_u8"), (18, "64bppCMYK", "cmyka_u16"), (22, "32bppBGRA", "rgba_u8"),
    (23, "64bppRGBA", "rgba_u16"), (24, "64bppRGBAFixedPoint", "rgba_s16"), (25, "64bppRGBAHalf", "rgba_f16"),
    (27, "128bppRGBAFixedPoint", "rgba_s32"), (28, "128bppRGBAFloat", "rgba_f32"), (29, "16bppBGR555", "rgb_u8"),
    (30, "16bppBGR565", "rgb_u8"), (31, "32bppBGR101010", "rgb_u16"), (32, "40bppCMYKA", "cmyka_u8"),
    (33, "80bppCMYKA", "cmyka_u16"), (34, "32bppBGR", "rgb_u8"),
    # No -c: the encoder keeps the input's own format (80bppCMYKAlpha).
    (None, "80bppCMYKA (the input's own)", "cmyka_u16"),
]
ALPHA = {22, 23, 24, 25, 27, 28, 32, 33, None}
# Settings beside the lossless default: lossy, Y only, 4:2:0 with two-level
# overlap and tiles; alpha formats also with interleaved alpha.
SETTINGS = [[], ["-q", "20"], ["-q", "8", "-d", "0"], ["-q", "30", "-d", "1", "-l", "2", "-U", "2", "2"]]


def tags_and_strip(path):
    with open(path, "rb") as f:
        b = f.read()
    off = struct.unpack("<I", b[4:8])[0]
    n = struct.unpack("<H", b[off:off + 2])[0]
    t = {}
    for i in range(n):
        tag, typ, count, value = struct.unpack("<HHII", b[off + 2 + 12 * i:off + 14 + 12 * i])
        if typ == 3 and count == 1:
            value &= 0xFFFF
        elif typ == 3 and count == 2:
            value = (value & 0xFFFF, value >> 16)
        elif typ == 3:
            value = struct.unpack("<%dH" % count, b[value:value + 2 * count])
        t[tag] = value
    return t, b[t[273]:t[273] + t[279]]


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def png(path, w, h, rgba):
    raw = b"".join(b"\0" + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def main():
    tool, work = sys.argv[1], sys.argv[2]
    if not shutil.which("JxrEncApp") or not shutil.which("JxrDecApp"):
        print("libjxr-tools not installed")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    rng = random.Random(142)
    inputs = make_inputs(work, rng)
    failures, compared, refused, unwritten = [], 0, [], []
    for number, name, source in FORMATS:
        settings = SETTINGS + ([["-a", "3"], ["-a", "3", "-q", "20"]] if number in ALPHA else [])
        written = 0
        for extra in settings:
            label = "%s %s" % (name, " ".join(extra) or "lossless")
            stream = os.path.join(work, "peer.jxr")
            if os.path.exists(stream):
                os.remove(stream)
            args = ["JxrEncApp", "-i", inputs[source], "-o", stream] + (["-c", str(number)] if number is not None else [])
            if run(args + extra).returncode != 0:
                continue  # the reference encoder writes no such stream
            written += 1
            ref = os.path.join(work, "ref.tif")
            ours = os.path.join(work, "ours.tif")
            for p in (ref, ours):
                if os.path.exists(p):
                    os.remove(p)
            # The reference decoder in the stream's own format.
            peer = run(["JxrDecApp", "-i", stream, "-o", ref] + (["-c", str(number)] if number is not None else []))
            mine = run([tool, "decode", stream, ours])
            if peer.returncode == 0:
                compared += 1
                if mine.returncode != 0:
                    failures.append("%s: the reference decodes it, jxrtool: %s" % (label, mine.stderr.strip()))
                    continue
                rt, rs = tags_and_strip(ref)
                ot, os_ = tags_and_strip(ours)
                for tag in (256, 257, 258, 262, 277, 338, 339):
                    if rt.get(tag) != ot.get(tag):
                        failures.append("%s: tag %d %s, ours %s" % (label, tag, rt.get(tag), ot.get(tag)))
                if rs != os_:
                    diff = sum(1 for a, b in zip(rs, os_) if a != b) + abs(len(rs) - len(os_))
                    failures.append("%s: %d of %d bytes differ" % (label, diff, len(rs)))
            else:
                reason = (peer.stderr.strip().splitlines() or ["status %d" % peer.returncode])[-1]
                if mine.returncode != 1 or not mine.stderr.startswith("jxrtool: "):
                    failures.append("%s: the reference refuses it (%s), jxrtool status %d" %
                                    (label, reason, mine.returncode))
                else:
                    refused.append("%s: %s / %s" % (label, reason, mine.stderr.strip()))
        if written == 0:
            unwritten.append(name)

    # jxrtool's encoder and alpha.
    w, h = 37, 21
    pixels = bytes(rng.randrange(256) for _ in range(w * h * 4))
    source = os.path.join(work, "rgba.png")
    png(source, w, h, pixels)
    out = os.path.join(work, "mine.jxr")
    r = run([tool, "encode", source, out])
    if r.returncode != 1 or "alpha" not in r.stderr:
        failures.append("an RGBA input without -a or -A: status %d %s" % (r.returncode, r.stderr.strip()))
    for flag, planar in (("-a", False), ("-A", True)):
        if run([tool, "encode", source, out, flag]).returncode != 0:
            failures.append("encode %s failed" % flag)
            continue
        info = run([tool, "info", out]).stdout
        if ("alpha offset" in info) != planar or ("alpha plane 1" in info) == planar:
            failures.append("encode %s: alpha kept the wrong way:\n%s" % (flag, info))
        ref, ours = os.path.join(work, "mine_ref.tif"), os.path.join(work, "mine_ours.tif")
        if run(["JxrDecApp", "-i", out, "-o", ref, "-c", "22"]).returncode != 0 or \
                run([tool, "decode", out, ours]).returncode != 0:
            failures.append("encode %s: not decodable" % flag)
            continue
        rt, rs = tags_and_strip(ref)
        if rs != tags_and_strip(ours)[1]:
            failures.append("encode %s: the decoders differ" % flag)
        # Lossless: the reference decoder gives the input back (RGBA).
        if rs != pixels:
            failures.append("encode %s: the lossless round trip lost pixels" % flag)

    for line in refused:
        print("refused like the reference: " + line)
    if unwritten:
        print("the reference encoder writes none of: " + ", ".join(unwritten))
    for line in failures:
        print("FAIL: " + line)
    print("%d streams compared, %d refused like the reference, %d failures" % (compared, len(refused), len(failures)))
    return 1 if failures or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
