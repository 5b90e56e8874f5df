#!/usr/bin/env python3
"""Writes code_page_cases.txt: how Python's codecs decode bytes of the code
pages the byte array reads, as expectations for the platform's converter.

Each line is "<code page> <hex bytes> <expected>", where expected is
  hex UTF-16 units   the strict decoding (every byte assigned),
  =hex units         the decoding with errors='replace' (damaged input that
                     must decode exactly so: one bad byte changes only itself),
  *                  some byte is unassigned: only its neighbours are checked,
                     and no ASCII may come from a non-ASCII byte.
Run: python3 make_code_page_cases.py > code_page_cases.txt
"""
import codecs


# The five holes of Windows-1252 read as the C1 controls, as the built-in
# table has them; every other undecodable byte is U+FFFD.
def c1_holes(error):
    bad = error.object[error.start]
    return chr(bad), error.start + 1


codecs.register_error('c1holes', c1_holes)

SINGLE = [(1250, 'cp1250'), (1251, 'cp1251'), (1252, 'cp1252'), (20866, 'koi8_r')]
DOUBLE = [(932, 'cp932'), (936, 'gbk'), (949, 'cp949'), (51949, 'euc_kr')]


def units(text):
    data = text.encode('utf-16-be')
    return data.hex().upper() or '-'


def line(cp, raw, expected):
    print(f'{cp} {raw.hex().upper()} {expected}')


def strict(raw, codec):
    """The strict decoding; None when a byte is unassigned, or mapped to a
    private-use character (a vendor's choice the system converter need not
    share: cp932's A0, FD, FE)."""
    try:
        text = raw.decode(codec)
    except UnicodeDecodeError:
        return None
    if any(0xE000 <= ord(ch) <= 0xF8FF for ch in text):
        return None
    return units(text)


for cp, codec in SINGLE:
    for b in range(1, 256):
        raw = bytes([b])
        line(cp, raw, strict(raw, codec) or '*')

for cp, codec in DOUBLE:
    for lead in range(0x81, 0xFF):
        good, bad = b'', b''
        single = strict(bytes([lead]), codec)
        if single:
            line(cp, bytes([lead]), single)
        for trail in range(0x40, 0xFF):
            pair = bytes([lead, trail])
            text = strict(pair, codec)
            if text is not None and len(text) == 4:
                good += pair
            elif text is None:
                bad += pair
        if good:
            line(cp, good, units(good.decode(codec)))
        if bad:
            line(cp, bad, '*')

# Damaged input whose replacement decoding is fixed: a bad byte between good
# ones, overlong and surrogate UTF-8, bytes beyond ASCII.
DAMAGED = [
    (1252, 'cp1252', b'\x80A\x81\x9D\xE9'),
    (1251, 'cp1251', b'\xC0\xC1\x98'),
    (65001, 'utf-8', b'\xC0\xAF'),
    (65001, 'utf-8', b'\xE0\x80\xAF'),
    (65001, 'utf-8', b'\xF0\x80\x80\xAF'),
    (65001, 'utf-8', b'\xED\xA0\x80'),
    (65001, 'utf-8', b'\xED\xBF\xBFx'),
    (65001, 'utf-8', b'a\xE2\x82b'),
    (65001, 'utf-8', b'\xF4\x90\x80\x80'),
    (65001, 'utf-8', b'\xFE\xFF\x80\xC3\xA9\xF0\x9F\x98\x80'),
    (65001, 'utf-8', b'\xE2\x82'),
    (20127, 'ascii', b'A\xC0\xAF\x80B'),
    (932, 'cp932', b'A\x82\xA0\x82'),
    (936, 'gbk', b'\xD6\xD0\xFFA'),
]
for cp, codec, raw in DAMAGED:
    errors = 'c1holes' if cp == 1252 else 'replace'
    line(cp, raw, '=' + units(raw.decode(codec, errors)))
