#!/usr/bin/env python3
"""Generates src/text/unicode/unicode_data.cpp from the Unicode Character
Database files Debian ships (package unicode-data, /usr/share/unicode).

The engine's property values follow the 7.0 repertoire: every code point
whose DerivedAge is later than 7.0 takes the defaults an unassigned code
point would take. Run:  tools/ucdgen/ucdgen.py [UCD dir] > src/text/unicode/unicode_data.cpp
"""
import os
import re
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
N = 0x110000
MAX_AGE = (7, 0)


def path(name):
    for sub in ("", "auxiliary", "extracted"):
        p = os.path.join(UCD, sub, name)
        if os.path.exists(p):
            return p
    raise SystemExit("missing UCD file " + name)


def lines(name):
    with open(path(name), encoding="utf-8") as f:
        for raw in f:
            m = re.match(r"#\s*@missing:\s*([0-9A-F]+)\.\.([0-9A-F]+)\s*;\s*(\S+)", raw)
            if m:
                yield ("missing", int(m.group(1), 16), int(m.group(2), 16), [m.group(3)])
                continue
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            r = fields[0]
            if ".." in r:
                a, b = r.split("..")
                yield ("data", int(a, 16), int(b, 16), fields[1:])
            else:
                c = int(r, 16)
                yield ("data", c, c, fields[1:])


# Age: code points assigned in 7.0 or before.
assigned = bytearray(N)
for kind, a, b, f in lines("DerivedAge.txt"):
    if kind != "data":
        continue
    major, minor = (int(x) for x in f[0].split("."))
    if (major, minor) <= MAX_AGE:
        for c in range(a, b + 1):
            assigned[c] = 1


def old(c):
    return assigned[c] == 1


# Aliases: long and short value names to short names, per property.
aliases = {}
with open(path("PropertyValueAliases.txt"), encoding="utf-8") as f:
    for raw in f:
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        fields = [x.strip() for x in line.split(";")]
        prop = fields[0]
        table = aliases.setdefault(prop, {})
        short = fields[1]
        for name in fields[1:]:
            table[name] = short


def short(prop, name):
    return aliases.get(prop, {}).get(name, name)


def derived(name, prop, numbering, reset_new=True, fallback=0):
    """Values from a file with @missing defaults; later characters get the
    default of their range."""
    default = [None] * N
    data = [None] * N
    for kind, a, b, f in lines(name):
        v = numbering[short(prop, f[0])]
        target = default if kind == "missing" else data
        for c in range(a, b + 1):
            target[c] = v
    out = [0] * N
    for c in range(N):
        if data[c] is not None and (old(c) or not reset_new):
            out[c] = data[c]
        elif data[c] is not None and assigned_any[c] == 0:
            out[c] = data[c]  # unassigned even today: the file states its default
        else:
            out[c] = default[c] if default[c] is not None else fallback
    return out


assigned_any = bytearray(N)
for kind, a, b, f in lines("DerivedAge.txt"):
    if kind == "data":
        for c in range(a, b + 1):
            assigned_any[c] = 1

GC = {"Cc": 9, "Cf": 10, "Cn": 11, "Co": 12, "Cs": 13, "Ll": 17, "Lm": 18, "Lo": 19,
      "Lt": 20, "Lu": 21, "Mc": 25, "Me": 26, "Mn": 27, "Nd": 33, "Nl": 34, "No": 35,
      "Pc": 41, "Pd": 42, "Pe": 43, "Pf": 44, "Pi": 45, "Po": 46, "Ps": 47, "Sc": 49,
      "Sk": 50, "Sm": 51, "So": 52, "Zl": 57, "Zp": 58, "Zs": 59}
LB = {n: i for i, n in enumerate(
    "OP CL QU GL NS EX SY IS PR PO NU AL ID IN HY BA BB B2 ZW CM WJ H2 H3 JL JV JT "
    "CB BK CR LF NL SP CP HL RI AI SA SG XX CJ".split())}
# Classes later versions added, folded into the ones they split from.
LB.update({"EB": LB["ID"], "EM": LB["CM"], "ZWJ": LB["CM"]})
WB = {n: i for i, n in enumerate(
    "ExtendNumLet Format Katakana ALetter MidLetter MidNum Numeric Other CR LF Extend "
    "MidNumLet Newline Single_Quote Double_Quote Hebrew_Letter Regional_Indicator".split())}
WB.update({"EX": 0, "FO": 1, "KA": 2, "LE": 3, "ML": 4, "MN": 5, "NU": 6, "XX": 7,
           "Extend": 10, "MB": 11, "NL": 12, "SQ": 13, "DQ": 14, "HL": 15, "RI": 16,
           "WSegSpace": 7, "ZWJ": 10, "E_Base": 7, "E_Modifier": 10, "Glue_After_Zwj": 7,
           "E_Base_GAZ": 7})
BC = {n: i for i, n in enumerate(
    "AL AN B BN CS EN ES ET L LRE LRO NSM ON PDF R RLE RLO S WS FSI LRI PDI RLI".split())}
EA = {"A": 0, "F": 1, "H": 2, "Na": 3, "N": 4, "W": 5}
JT = {"U": 0, "C": 1, "T": 2, "D": 3, "L": 4, "R": 5}
GB = {"Other": 0, "CR": 1, "LF": 2, "Control": 3, "Extend": 4, "L": 5, "V": 6, "T": 7,
      "LV": 8, "LVT": 9, "Prepend": 10, "SpacingMark": 11, "Regional_Indicator": 12,
      "ZWJ": 4, "E_Base": 0, "E_Modifier": 4, "Glue_After_Zwj": 0, "E_Base_GAZ": 0}
SCRIPTS = ("Arabic Armenian Balinese Bengali Bopomofo Braille Buginese Buhid "
           "Canadian_Aboriginal Cherokee - Cypriot Cyrillic Devanagari Deseret Ethiopic "
           "Georgian Glagolitic Gothic Greek Gujarati Gurmukhi Hangul Han Hanunoo Hebrew "
           "Hiragana - Old_Italic Katakana Kharoshthi Khmer Kannada Lao Latin Limbu Linear_B "
           "Malayalam Mongolian Myanmar Nko Ogham Oriya Osmanya Phags_Pa Phoenician Runic "
           "Shavian Sinhala Syloti_Nagri Syriac Tagbanwa Tai_Le New_Tai_Lue Tamil Telugu "
           "Tifinagh Tagalog Thaana Thai Tibetan Ugaritic Old_Persian Cuneiform Yi Coptic "
           "Carian Cham Kayah_Li Lepcha Lycian Lydian Ol_Chiki Rejang Saurashtra Sundanese "
           "Vai Imperial_Aramaic Avestan Bamum Batak Brahmi Egyptian_Hieroglyphs Javanese "
           "Kaithi Lisu Mandaic Meroitic_Cursive Meroitic_Hieroglyphs Meetei_Mayek Old_Turkic "
           "Inscriptional_Pahlavi Miao Inscriptional_Parthian Samaritan Old_South_Arabian "
           "Sharada Sora_Sompeng Takri Tai_Viet Tai_Tham Chakma Caucasian_Albanian Bassa_Vah "
           "Duployan Elbasan Grantha Pahawh_Hmong Khojki Linear_A Mahajani Manichaean "
           "Mende_Kikakui Modi Mro Old_North_Arabian Nabataean Palmyrene Pau_Cin_Hau "
           "Old_Permic Psalter_Pahlavi Siddham Khudawadi Tirhuta Warang_Citi").split()
SC = {n: i + 1 for i, n in enumerate(SCRIPTS) if n != "-"}
SC["Common"] = 254
SC["Inherited"] = 254

# General category (UnicodeData.txt ranges via the derived file).
gc = derived("DerivedGeneralCategory.txt", "gc", GC, fallback=GC["Cn"])

# Line break and word break share entries: lb in bits 0-5, wb in bits 6-10.
lb = derived("DerivedLineBreak.txt", "lb", LB)
for c in range(0xAC00, 0xD7A4):
    lb[c] = LB["H2"] if (c - 0xAC00) % 28 == 0 else LB["H3"]
wb = [WB["Other"]] * N
for kind, a, b, f in lines("WordBreakProperty.txt"):
    if kind == "data":
        for c in range(a, b + 1):
            if old(c):
                wb[c] = WB[f[0]]
lbwb = [lb[c] | (wb[c] << 6) for c in range(N)]

bc = derived("DerivedBidiClass.txt", "bc", BC)
ea = derived("DerivedEastAsianWidth.txt", "ea", EA)
jt = derived("DerivedJoiningType.txt", "jt", JT)

# Grapheme classes, with this engine's Indic classes on top.
gb = [0] * N
for kind, a, b, f in lines("GraphemeBreakProperty.txt"):
    if kind == "data":
        for c in range(a, b + 1):
            if old(c):
                v = f[0]
                if v == "Prepend":  # no 7.0 character was Prepend
                    v = "Control" if gc[c] == GC["Cf"] else "Other"
                gb[c] = GB[v]
for c in (0x1B44,):
    gb[c] = 13
for c in (0x094D, 0x09CD, 0x0A4D, 0x0ACD, 0x0B4D, 0x0BCD, 0x0C4D, 0x0CCD, 0x0D4D, 0x0DCA,
          0x1039, 0x17D2, 0x10A3F):
    gb[c] = 14
CONSONANTS = ("0915-0939 0958-0961 097B-097F 0995-09B9 09CE 09DC-09E1 09F0-09F1 0A15-0A39 "
              "0A59-0A5E 0A95-0AB9 0AE0-0AE1 0B15-0B39 0B5C-0B5F 0B71 0B95-0BB9 0C15-0C39 "
              "0C60-0C61 0C95-0CB9 0CDE-0CE1 0D15-0D39 0D60-0D61 0D9A-0DC6 1000-1020 "
              "1050-1055 1780-17A2 1B13-1B33 1B45-1B4B 10A10-10A33")
for r in CONSONANTS.split():
    a, _, b = r.partition("-")
    for c in range(int(a, 16), int(b or a, 16) + 1):
        gb[c] = 15
for c in range(0xAC00, 0xD7A4):
    gb[c] = 8 if (c - 0xAC00) % 28 == 0 else 9

# Script: unlisted code points take the script of the nearest listed one below.
sc = [None] * N
for kind, a, b, f in lines("Scripts.txt"):
    if kind == "data":
        for c in range(a, b + 1):
            if old(c):
                sc[c] = SC[f[0]]
prev = 254
for c in range(N):
    if sc[c] is None:
        sc[c] = prev
    else:
        prev = sc[c]

# White space (bit 0) and ignorable kind (bits 1-2).
flags = [0] * N
for kind, a, b, f in lines("PropList.txt"):
    if kind == "data" and f[0] == "White_Space":
        for c in range(a, b + 1):
            if old(c):
                flags[c] |= 1
for kind, a, b, f in lines("DerivedCoreProperties.txt"):
    if kind == "data" and f[0] == "Default_Ignorable_Code_Point":
        for c in range(a, b + 1):
            if old(c) or not assigned_any[c]:
                flags[c] |= 1 << 1
for a, b in ((0x180B, 0x180D), (0xFE00, 0xFE0F), (0xE0100, 0xE01EF)):
    for c in range(a, b + 1):
        flags[c] |= 3 << 1


# Vertical orientation (R 0, U 1, Tr 2, Tu 5: 1 and 5 are upright).
VO = {"R": 0, "U": 1, "Tr": 2, "Tu": 5}
vo = [0] * N
vo_default = [0] * N
for kind, a, b, f in lines("VerticalOrientation.txt"):
    target = vo_default if kind == "missing" else vo
    for c in range(a, b + 1):
        target[c] = VO[f[0]]
vo = [vo[c] if old(c) or not assigned_any[c] else vo_default[c] for c in range(N)]


def ranges(values):
    out = []
    last = None
    for c in range(N):
        v = values[c]
        if v != last:
            out.append(c | (v << 21))
            last = v
    out.append(N)
    # Each window ends after the last entry that starts inside it; the next
    # window starts with that entry (they overlap by one).
    low = sum(1 for e in out if (e & 0x1FFFFF) < 128)
    latin = sum(1 for e in out if (e & 0x1FFFFF) < 256)
    return out, low, latin


def emit_table(name, values):
    out, low, latin = ranges(values)
    print("const uint32_t k%sEntries[] = {" % name)
    for i in range(0, len(out), 8):
        print("    " + ", ".join("0x%08Xu" % e for e in out[i:i + 8]) + ",")
    print("};")
    print("const RangeTable k%s = {k%sEntries, %d, %d, %d};" % (name, name, low, latin, len(out)))
    print()


# Brackets and mirrors.
brackets = []
for kind, a, b, f in lines("BidiBrackets.txt"):
    if kind == "data" and old(a):
        brackets.append((a, int(f[0], 16), f[1]))
# Pairs are numbered in code point order of their openers; U+3008 shares the
# number of its canonical equivalent U+2329 and takes no number of its own.
openers = sorted(c for c, m, t in brackets if t == "o" and c != 0x3008)
pair_of = {c: i + 1 for i, c in enumerate(openers)}
pair_of[0x3008] = pair_of[0x2329]
ids = {}
for c, m, t in brackets:
    if t == "o":
        ids[c] = 2 * pair_of[c]
for c, m, t in brackets:
    if t == "c":
        ids[c] = 2 * pair_of[m] + 1
mirrors = []
for kind, a, b, f in lines("BidiMirroring.txt"):
    if kind == "data" and old(a):
        mirrors.append((a, int(f[0], 16)))

# Canonical compositions: one-level and full decompositions of BMP code points.
decomp = {}
upper = {}
lower = {}
title = {}
with open(path("UnicodeData.txt"), encoding="utf-8") as f:
    for raw in f:
        fields = raw.strip().split(";")
        c = int(fields[0], 16)
        if not old(c):
            continue
        d = fields[5]
        if d and not d.startswith("<"):
            decomp[c] = [int(x, 16) for x in d.split()]
        if fields[12]:
            upper[c] = int(fields[12], 16)
        if fields[13]:
            lower[c] = int(fields[13], 16)
        if fields[14]:
            title[c] = int(fields[14], 16)


def full(c):
    if c not in decomp:
        return [c]
    out = []
    for x in decomp[c]:
        out += full(x)
    return out


seqs = {}
for c in sorted(decomp):
    if c > 0xFFFF:
        continue
    for s in (decomp[c], full(c)):
        if len(s) < 2 or any(x > 0xFFFF for x in s):
            continue
        key = tuple(s)
        # A sequence that is some code point's own one-level decomposition
        # composes to it; otherwise the lowest code point wins.
        if key not in seqs or (s == decomp[c] and decomp.get(seqs[key]) != s):
            seqs[key] = c
comp = sorted(seqs.items())
assert max(len(k) for k, v in comp) <= 4

# Special casing: unconditional mappings of SpecialCasing.txt.
special = []
for kind, a, b, f in lines("SpecialCasing.txt"):
    if kind != "data" or not old(a):
        continue
    if len(f) > 4 and f[3].strip():
        continue  # conditional (locale or context)
    lo = [int(x, 16) for x in f[0].split()]
    ti = [int(x, 16) for x in f[1].split()]
    up = [int(x, 16) for x in f[2].split()]
    special.append((a, up, ti, lo))

print("// Generated by tools/ucdgen/ucdgen.py from the Unicode Character Database")
print("// (Debian's unicode-data). Do not edit; run the generator instead.")
print('#include "text/unicode/unicode_tables.h"')
print()
print("namespace tq::text::unicode_data {")
print()
emit_table("GeneralCategory", gc)
emit_table("GraphemeClass", gb)
emit_table("Script", sc)
emit_table("LineWordBreak", lbwb)
emit_table("BidiClass", bc)
emit_table("EastAsianWidth", ea)
emit_table("JoiningType", jt)
emit_table("Flags", flags)
emit_table("VerticalOrientation", vo)

print("const BracketEntry kBrackets[] = {")
for c in sorted(ids):
    print("    {0x%04X, %d}," % (c, ids[c]))
print("};")
print("const int kBracketCount = %d;" % len(ids))
print()
print("const MirrorEntry kMirrors[] = {")
for a, m in sorted(mirrors):
    print("    {0x%04X, 0x%04X}," % (a, m))
print("};")
print("const int kMirrorCount = %d;" % len(mirrors))
print()
print("const CompositionEntry kCompositions[] = {")
for k, v in comp:
    ks = list(k) + [0] * (4 - len(k))
    print("    {{0x%04X, 0x%04X, 0x%04X, 0x%04X}, 0x%04X}," % (*ks, v))
print("};")
print("const int kCompositionCount = %d;" % len(comp))
print()
# Simple case mappings as (code, upper, lower, title) of every cased letter.
cased = sorted(set(upper) | set(lower) | set(title))
print("const CaseEntry kCases[] = {")
for c in cased:
    print("    {0x%04X, 0x%04X, 0x%04X, 0x%04X}," % (c, upper.get(c, c), lower.get(c, c),
                                                  title.get(c, upper.get(c, c))))
print("};")
print("const int kCaseCount = %d;" % len(cased))
print()
print("const SpecialCaseEntry kSpecialCases[] = {")
for c, up, ti, lo in sorted(special):
    def arr(s):
        s = s + [0] * (3 - len(s))
        return "{0x%04X, 0x%04X, 0x%04X}" % tuple(s)
    print("    {0x%04X, %d, %d, %d, %s, %s, %s}," % (c, len(up), len(ti), len(lo), arr(up), arr(ti), arr(lo)))
print("};")
print("const int kSpecialCaseCount = %d;" % len(special))
print()
print("}  // namespace tq::text::unicode_data")
