/*
 * Assembles fonts and single tables in memory for tests. Byte, DICT and charstring writers append
 * encoded values and return themselves for chaining; table functions use them to produce plain
 * byte vectors, and SfntBuilder places those behind a table directory. Whole-font functions
 * combine these pieces from a spec. Values are mostly written as given, without checks, so tests
 * can also describe malformed fonts. Where a length or offset isn't known in advance, it is
 * patched in afterwards or the layout is computed first.
 */
#include "text/fonts/testing/sfnt_builder.h"

#include <algorithm>
#include <cstdlib>

namespace tq::fonts::testing {

// The array type admits exactly four characters and the terminator, so a shorter tag has to be
// padded with a space, as in "CFF " or "cvt ".
uint32_t tag(const char (&name)[5]) {
  return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
         (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

// Keeps the low 8 bits. The wider writers depend on this: they shift the wanted byte down and let
// the cast drop the rest, giving big-endian output.
ByteWriter& ByteWriter::u8(uint32_t v) {
  out_.push_back(uint8_t(v));
  return *this;
}
ByteWriter& ByteWriter::u16(uint32_t v) { return u8(v >> 8).u8(v); }
ByteWriter& ByteWriter::u24(uint32_t v) { return u8(v >> 16).u8(v >> 8).u8(v); }
ByteWriter& ByteWriter::u32(uint32_t v) { return u16(v >> 16).u16(v); }
ByteWriter& ByteWriter::bytes(const Bytes& b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}
ByteWriter& ByteWriter::zeros(size_t n) {
  out_.insert(out_.end(), n, 0);
  return *this;
}
// Overwrites bytes already written, for lengths known only at the end. There is no range check, so
// both bytes must exist.
void ByteWriter::patchU16(size_t at, uint32_t v) {
  out_[at] = uint8_t(v >> 8);
  out_[at + 1] = uint8_t(v);
}
void ByteWriter::patchU32(size_t at, uint32_t v) {
  patchU16(at, v >> 16);
  patchU16(at + 2, v & 0xFFFF);
}

// Tables keep the order in which they are added, both in the directory and in the data; nothing is
// sorted or merged.
SfntBuilder& SfntBuilder::add(uint32_t tableTag, Bytes bytes) {
  tables_.push_back({tableTag, std::move(bytes)});
  return *this;
}

// Adds a record with no data behind it, whose offset and length go out unchanged, so a test can
// point a table outside the file.
SfntBuilder& SfntBuilder::rawDirectoryEntry(uint32_t tableTag, uint32_t offset, uint32_t length) {
  SfntTableEntry e{tableTag, {}};
  e.overrideLocation = true;
  e.offset = offset;
  e.length = length;
  tables_.push_back(std::move(e));
  return *this;
}

// Writes one directory and its tables into out, starting at directoryAt. Table offsets count from
// the start of the file, not from the directory, which is what lets several faces share one file.
void SfntBuilder::writeAt(Bytes& out, size_t directoryAt) const {
  ByteWriter dir;
  // The three search fields after the table count are left 0, as the directory search here is
  // linear and doesn't read them.
  dir.u32(version_).u16(uint32_t(tables_.size())).u16(0).u16(0).u16(0);
  size_t dataAt = directoryAt + 12 + 16 * tables_.size();
  // Rounds up to a multiple of four. Two tables from position 0 give 12 + 32 = 44, already
  // aligned.
  dataAt = (dataAt + 3) & ~size_t{3};
  Bytes data;
  for (const SfntTableEntry& t : tables_) {
    uint32_t offset = uint32_t(dataAt + data.size());
    uint32_t length = uint32_t(t.bytes.size());
    if (t.overrideLocation) {
      offset = t.offset;
      length = t.length;
    }
    // The checksum is written as 0, since the readers don't verify it. The length is the unpadded
    // one: a 6-byte table is recorded as 6 and takes 8 bytes.
    dir.u32(t.tag).u32(0).u32(offset).u32(length);
    data.insert(data.end(), t.bytes.begin(), t.bytes.end());
    while (data.size() % 4 != 0) data.push_back(0);
  }
  if (out.size() < directoryAt) out.resize(directoryAt, 0);
  // Together with the line above, this makes out exactly directoryAt bytes long, cutting anything
  // that lay beyond it.
  out.resize(directoryAt);
  Bytes d = dir.take();
  out.insert(out.end(), d.begin(), d.end());
  out.resize(dataAt, 0);
  out.insert(out.end(), data.begin(), data.end());
}

Bytes SfntBuilder::build() const {
  Bytes out;
  writeAt(out, 0);
  return out;
}

Bytes buildCollection(const std::vector<SfntBuilder>& faces) {
  ByteWriter header;
  header.u32(0x74746366).u32(0x00010000).u32(uint32_t(faces.size()));
  // Reserves one offset slot per face; the loop below fills each in when the position of that face
  // is known.
  for (size_t i = 0; i < faces.size(); ++i) header.u32(0);
  Bytes out = header.take();
  for (size_t i = 0; i < faces.size(); ++i) {
    size_t at = (out.size() + 3) & ~size_t{3};
    out.resize(at, 0);
    uint32_t v = uint32_t(at);
    // Slot i starts at 12 + 4 * i, after the tag, version and count. With two faces the header is
    // 20 bytes, so the first slot receives 20.
    out[12 + 4 * i] = uint8_t(v >> 24);
    out[13 + 4 * i] = uint8_t(v >> 16);
    out[14 + 4 * i] = uint8_t(v >> 8);
    out[15 + 4 * i] = uint8_t(v);
    faces[i].writeAt(out, at);
  }
  return out;
}

// Produces the 54-byte head table. The flags land at offset 16, unitsPerEm at 18, the box at 36 to
// 43, macStyle at 44 and indexToLocFormat at 50.
Bytes headTable(uint32_t unitsPerEm, int32_t xMin, int32_t yMin, int32_t xMax, int32_t yMax, uint32_t macStyle,
                uint32_t indexToLocFormat, uint32_t flags) {
  ByteWriter w;
  w.u16(1).u16(0).u32(0x00010000).u32(0).u32(0x5F0F3CF5).u16(flags).u16(unitsPerEm);
  w.zeros(16);  // created, modified
  w.s16(xMin).s16(yMin).s16(xMax).s16(yMax).u16(macStyle).u16(3).s16(2).s16(int32_t(indexToLocFormat)).s16(0);
  return w.take();
}

// hhea and vhea have the same 36-byte layout, so both come from here. The count of long metrics
// sits in the last two bytes, at offset 34.
static Bytes horizontalHeader(int32_t ascender, int32_t descender, int32_t lineGap, uint32_t longMetrics) {
  ByteWriter w;
  w.u16(1).u16(0).s16(ascender).s16(descender).s16(lineGap).u16(0);
  w.zeros(22);  // bearings, extents, caret, reserved, metricDataFormat
  w.u16(longMetrics);
  return w.take();
}

Bytes hheaTable(int32_t a, int32_t d, int32_t g, uint32_t n) { return horizontalHeader(a, d, g, n); }
Bytes vheaTable(int32_t a, int32_t d, int32_t g, uint32_t n) { return horizontalHeader(a, d, g, n); }

// Long entries take 4 bytes, advance then bearing; glyphs after them have a 2-byte bearing alone.
// The table doesn't record where the change happens, so the header's long metric count must match
// longMetrics.size().
Bytes metricsTable(const std::vector<std::pair<uint32_t, int32_t>>& longMetrics, const std::vector<int32_t>& bearings) {
  ByteWriter w;
  for (auto& [advance, bearing] : longMetrics) w.u16(advance).s16(bearing);
  for (int32_t b : bearings) w.s16(b);
  return w.take();
}

Bytes maxpTable(uint32_t glyphCount) {
  ByteWriter w;
  // Version 0.5 holds just the glyph count, the form used with CFF outlines.
  w.u32(0x00005000).u16(glyphCount);
  return w.take();
}

Bytes postTable(int32_t underlinePosition, int32_t underlineThickness) {
  ByteWriter w;
  // Version 3.0 carries no glyph names, so the table is the 32-byte header alone.
  w.u32(0x00030000).u32(0).s16(underlinePosition).s16(underlineThickness).u32(0).zeros(16);
  return w.take();
}

Bytes cmapTable(const std::vector<CmapRecord>& records, uint32_t version) {
  ByteWriter w;
  w.u16(version).u16(uint32_t(records.size()));
  // Subtable offsets count from the start of the cmap. One record puts its subtable at 4 + 8 = 12,
  // and each later one follows the previous without padding.
  uint32_t offset = 4 + 8 * uint32_t(records.size());
  for (const CmapRecord& r : records) {
    w.u16(r.platform).u16(r.encoding).u32(offset);
    offset += uint32_t(r.subtable.size());
  }
  for (const CmapRecord& r : records) w.bytes(r.subtable);
  return w.take();
}

// Writes the segments as given, without sorting or adding the closing 0xFFFF segment, so the
// caller supplies both. The size is 16 + 8 per segment + 2 per glyph id, or 24 bytes for a single
// segment.
Bytes cmapFormat4(const std::vector<Format4Segment>& segments, const std::vector<uint32_t>& glyphIds) {
  ByteWriter w;
  uint32_t segX2 = 2 * uint32_t(segments.size());
  // The length, the second field, is patched at the end; the search fields stay 0.
  w.u16(4).u16(0).u16(0).u16(segX2).u16(0).u16(0).u16(0);
  for (auto& s : segments) w.u16(s.end);
  w.u16(0);
  for (auto& s : segments) w.u16(s.start);
  for (auto& s : segments) w.s16(s.delta);
  // A nonzero range offset is counted from its own position in this array to a glyph id, so the
  // caller must work it out from the number of segments.
  for (auto& s : segments) w.u16(s.rangeOffset);
  for (uint32_t g : glyphIds) w.u16(g);
  w.patchU16(2, uint32_t(w.size()));
  return w.take();
}

// Joins runs in which code and glyph both rise by one into a single segment with a constant delta.
// For 0x41 to 1, 0x42 to 2 and 0x44 to 3 it makes 0x41-0x42 with delta -64 and 0x44 with delta
// -65.
Bytes cmapFormat4Map(const std::vector<std::pair<uint32_t, uint32_t>>& codeToGlyph) {
  std::vector<std::pair<uint32_t, uint32_t>> m = codeToGlyph;
  std::sort(m.begin(), m.end());
  std::vector<Format4Segment> segs;
  for (size_t i = 0; i < m.size();) {
    size_t j = i + 1;
    while (j < m.size() && m[j].first == m[j - 1].first + 1 && m[j].second == m[j - 1].second + 1) ++j;
    segs.push_back({m[i].first, m[j - 1].first, int32_t(m[i].second) - int32_t(m[i].first), 0});
    i = j;
  }
  // The format requires a last segment ending at 0xFFFF. Its delta of 1 wraps 0xFFFF to glyph 0.
  segs.push_back({0xFFFF, 0xFFFF, 1, 0});
  return cmapFormat4(segs);
}

Bytes cmapFormat0(const std::vector<uint8_t>& glyphs) {
  ByteWriter w;
  // The length is fixed: 6 header bytes and 256 glyph bytes make 262. Codes without an entry get
  // glyph 0, and entries past 256 are ignored.
  w.u16(0).u16(262).u16(0);
  for (size_t i = 0; i < 256; ++i) w.u8(i < glyphs.size() ? glyphs[i] : 0);
  return w.take();
}

Bytes cmapFormat6(uint32_t firstCode, const std::vector<uint32_t>& glyphs) {
  ByteWriter w;
  // The header is 10 bytes, so the length can be given at once. Code firstCode + i takes
  // glyphs[i].
  w.u16(6).u16(10 + 2 * uint32_t(glyphs.size())).u16(0).u16(firstCode).u16(uint32_t(glyphs.size()));
  for (uint32_t g : glyphs) w.u16(g);
  return w.take();
}

// Serves the formats whose body is a list of start, end and glyph groups. The format number is
// written as given and the caller is trusted to pass a fitting one.
Bytes cmapFormat12(const std::vector<CmapGroup>& groups, uint32_t format) {
  ByteWriter w;
  if (format == 8) {
    // Format 8 has an 8192-byte map, here all zero, before the group count, which moves the count
    // from offset 12 to 8204.
    w.u16(8).u16(0).u32(0).u32(0).zeros(8192).u32(uint32_t(groups.size()));
  } else {
    w.u16(format).u16(0).u32(0).u32(0).u32(uint32_t(groups.size()));
  }
  for (auto& g : groups) w.u32(g.start).u32(g.end).u32(g.glyph);
  // These formats have a 32-bit length at offset 4, after a reserved word, unlike the 16-bit
  // length at offset 2 of the older ones.
  w.patchU32(4, uint32_t(w.size()));
  return w.take();
}

Bytes cmapFormat10(uint32_t startCode, const std::vector<uint32_t>& glyphs) {
  ByteWriter w;
  // The start code is at offset 12, the count at 16, and glyph i at 20 + 2 * i.
  w.u16(10).u16(0).u32(0).u32(0).u32(startCode).u32(uint32_t(glyphs.size()));
  for (uint32_t g : glyphs) w.u16(g);
  w.patchU32(4, uint32_t(w.size()));
  return w.take();
}

Bytes cmapFormat2(const std::vector<uint8_t>& singleByteGlyphs, uint32_t highByte, uint32_t firstLow,
                  const std::vector<uint32_t>& highGlyphs, int32_t idDelta) {
  // Subheader 0 serves single bytes (codes 0..255 with key 0), subheader 1
  // the two-byte codes whose high byte is highByte.
  ByteWriter w;
  w.u16(2).u16(0).u16(0);
  // A key is the subheader index times 8, so 8 selects subheader 1 and 0 marks a single-byte code.
  // The keys end at 6 + 512 = 518, where the subheaders begin.
  for (uint32_t i = 0; i < 256; ++i) w.u16(i == highByte ? 8 : 0);
  // Glyph arrays follow the two subheaders: 256 entries for subheader 0.
  uint32_t sub0Range = 2 * 8 - 6;  // from subheader 0's idRangeOffset field to the array
  // Subheader 0 covers low bytes 0 to 255. Its range offset field is at 524 and its glyph array at
  // 534, which is the distance of 10 computed above.
  w.u16(0).u16(256).s16(0).u16(sub0Range + 0);
  uint32_t sub1Range = 2 * 256 + 2;  // from 532 to the array at 1046
  // Low bytes from firstLow on, one per entry of highGlyphs, index the second array; idDelta is
  // stored for the reader to add to the ids found there.
  w.u16(firstLow).u16(uint32_t(highGlyphs.size())).s16(idDelta).u16(sub1Range);
  for (uint32_t i = 0; i < 256; ++i) w.u16(i < singleByteGlyphs.size() ? singleByteGlyphs[i] : 0);
  for (uint32_t g : highGlyphs) w.u16(g);
  w.patchU16(2, uint32_t(w.size()));
  return w.take();
}

// Writes a count, an offset size, count + 1 offsets and then the data. An offSize of 0 picks the
// smallest width that holds the last offset; any other value is used as it is, so a test can force
// a wider form.
Bytes cffIndex(const std::vector<Bytes>& items, uint32_t offSize) {
  ByteWriter w;
  w.u16(uint32_t(items.size()));
  // An empty INDEX is the two-byte count alone, with no offset size and no offsets.
  if (items.empty()) return w.take();
  // Offsets start at 1, so the last one is the data size plus 1. With 254 data bytes it is 255 and
  // fits one byte; with 255 it is 256 and needs two.
  uint32_t total = 1;
  for (auto& i : items) total += uint32_t(i.size());
  if (offSize == 0) offSize = total < 0x100 ? 1 : total < 0x10000 ? 2 : total < 0x1000000 ? 3 : 4;
  w.u8(offSize);
  uint32_t off = 1;
  auto put = [&](uint32_t v) {
    for (int b = int(offSize) - 1; b >= 0; --b) w.u8(v >> (8 * b));
  };
  put(off);
  for (auto& i : items) {
    off += uint32_t(i.size());
    // Writes the end of each item, which is also the start of the next, so a reader gets an item's
    // size from two neighbouring offsets.
    put(off);
  }
  for (auto& i : items) w.bytes(i);
  return w.take();
}

// Picks the shortest DICT form for the value. 100 becomes the single byte 239; 500 leaves 392
// after subtracting 108 and becomes 248, 136; -500 becomes 252, 136. Other 16-bit values take
// three bytes and the rest five.
DictWriter& DictWriter::integer(int32_t v) {
  if (v >= -107 && v <= 107) {
    out_.push_back(uint8_t(v + 139));
  } else if (v >= 108 && v <= 1131) {
    v -= 108;
    out_.push_back(uint8_t((v >> 8) + 247));
    out_.push_back(uint8_t(v));
  } else if (v >= -1131 && v <= -108) {
    v = -v - 108;
    out_.push_back(uint8_t((v >> 8) + 251));
    out_.push_back(uint8_t(v));
  } else if (v >= -32768 && v <= 32767) {
    out_.push_back(28);
    out_.push_back(uint8_t(v >> 8));
    out_.push_back(uint8_t(v));
  } else {
    int32Form(v);
  }
  return *this;
}

// Takes five bytes whatever the value, so a DICT holding offsets has a known size before the
// offsets themselves are known.
DictWriter& DictWriter::int32Form(int32_t v) {
  out_.push_back(29);
  for (int b = 3; b >= 0; --b) out_.push_back(uint8_t(uint32_t(v) >> (8 * b)));
  return *this;
}

// Packs the text two nibbles to a byte. "-0.5" gives E, 0, A, 5 and the end mark F, then one more
// F for an even count: E0 A5 FF. Characters outside the number syntax are dropped without notice.
DictWriter& DictWriter::real(const std::string& text) {
  out_.push_back(30);
  std::vector<uint8_t> nibbles;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') nibbles.push_back(uint8_t(c - '0'));
    else if (c == '.') nibbles.push_back(0xA);
    else if (c == '-') nibbles.push_back(0xE);
    else if (c == 'E' || c == 'e') {
      // An exponent with a minus sign has a nibble of its own, so the sign is consumed here and
      // not written as a separate minus.
      if (i + 1 < text.size() && text[i + 1] == '-') {
        nibbles.push_back(0xC);
        ++i;
      } else {
        nibbles.push_back(0xB);
      }
    }
  }
  nibbles.push_back(0xF);
  if (nibbles.size() % 2 != 0) nibbles.push_back(0xF);
  for (size_t i = 0; i < nibbles.size(); i += 2) out_.push_back(uint8_t((nibbles[i] << 4) | nibbles[i + 1]));
  return *this;
}

DictWriter& DictWriter::op(uint32_t op) {
  // Two-byte operators are passed as 0x0C00 plus the second byte: 0x0C1E goes out as 12, 30.
  if (op >= 0x0C00) {
    out_.push_back(12);
    out_.push_back(uint8_t(op & 0xFF));
  } else {
    out_.push_back(uint8_t(op));
  }
  return *this;
}

// Uses the same short forms as DICT integers, but charstrings have no five-byte integer. Values
// beyond 16 bits are cut to their low 16 bits in the last branch.
CharstringWriter& CharstringWriter::n(int32_t v) {
  if (v >= -107 && v <= 107) {
    out_.push_back(uint8_t(v + 139));
  } else if (v >= 108 && v <= 1131) {
    v -= 108;
    out_.push_back(uint8_t((v >> 8) + 247));
    out_.push_back(uint8_t(v));
  } else if (v >= -1131 && v <= -108) {
    v = -v - 108;
    out_.push_back(uint8_t((v >> 8) + 251));
    out_.push_back(uint8_t(v));
  } else {
    out_.push_back(28);
    out_.push_back(uint8_t(v >> 8));
    out_.push_back(uint8_t(v));
  }
  return *this;
}

// Takes a raw 16.16 number, not a whole one: 1.5 is passed as 0x18000 and written as 255, 0, 1,
// 128, 0.
CharstringWriter& CharstringWriter::fixed(int32_t v) {
  out_.push_back(255);
  for (int b = 3; b >= 0; --b) out_.push_back(uint8_t(uint32_t(v) >> (8 * b)));
  return *this;
}

CharstringWriter& CharstringWriter::op(uint32_t op) {
  if (op >= 0x0C00) {
    out_.push_back(12);
    out_.push_back(uint8_t(op & 0xFF));
  } else {
    out_.push_back(uint8_t(op));
  }
  return *this;
}

CharstringWriter& CharstringWriter::raw(uint8_t b) {
  out_.push_back(b);
  return *this;
}

// Lays out a CFF table in two passes: it sizes each part with zero offsets, adds the sizes up into
// positions, then writes the DICTs again with real offsets. The final writes must keep the order
// in which positions were added up, or the stored offsets point at the wrong part.
Bytes buildCff(const CffFontSpec& spec) {
  // Offsets in DICTs use the 5-byte integer form so their sizes are known
  // before the layout is.
  Bytes name(spec.name.begin(), spec.name.end());
  Bytes nameIndex = cffIndex({name});
  std::vector<Bytes> strings;
  for (const std::string& t : spec.strings) strings.emplace_back(t.begin(), t.end());
  Bytes stringIndex = cffIndex(strings);
  Bytes globalIndex = cffIndex(spec.globalSubrs);
  Bytes charstrings = cffIndex(spec.charstrings);
  // Stays completely empty when there are no local subroutines, not a two-byte empty INDEX,
  // because emptiness is what decides whether the Private DICT gets a Subrs entry.
  Bytes localIndex = spec.localSubrs.empty() ? Bytes{} : cffIndex(spec.localSubrs);

  auto privateDict = [&](uint32_t subrsOffset) {
    DictWriter d;
    Bytes extra = spec.privateDictExtra;
    Bytes out = extra;
    if (!localIndex.empty()) {
      // The Subrs offset counts from the start of the Private DICT, not of the table.
      d.int32Form(int32_t(subrsOffset)).op(19);
      Bytes s = d.take();
      out.insert(out.end(), s.begin(), s.end());
    }
    return out;
  };
  // The call with offset 0 is for the size alone; the fixed-width offset makes the later real call
  // equally long.
  size_t privateSize = privateDict(0).size();

  auto topDict = [&](uint32_t charstringsAt, uint32_t privateAt, uint32_t fdArrayAt, uint32_t fdSelectAt) {
    DictWriter d;
    // The format wants this operator first in the Top DICT of a CID-keyed font, so it goes ahead
    // of the caller's extra entries.
    if (spec.cid) d.integer(0).integer(0).integer(0).op(0x0C1E);
    Bytes out = d.take();
    out.insert(out.end(), spec.topDictExtra.begin(), spec.topDictExtra.end());
    DictWriter o;
    o.int32Form(int32_t(charstringsAt)).op(17);
    if (spec.cid) {
      o.int32Form(int32_t(fdArrayAt)).op(0x0C24);
      o.int32Form(int32_t(fdSelectAt)).op(0x0C25);
    } else {
      // Private takes size and then offset. A CID-keyed font stores the pair in each Font DICT
      // instead, so this branch is skipped for it.
      o.int32Form(int32_t(privateSize)).int32Form(int32_t(privateAt)).op(18);
    }
    Bytes b = o.take();
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  // Measures the whole INDEX around the Top DICT, not just the DICT, since everything behind it
  // shifts by that amount.
  size_t topSize = cffIndex({topDict(0, 0, 0, 0)}).size();
  // The 4 is the CFF header, written first below. From here on, at runs as the position of the
  // next part.
  size_t at = 4 + nameIndex.size() + topSize + stringIndex.size() + globalIndex.size();
  uint32_t charstringsAt = uint32_t(at);
  at += charstrings.size();
  uint32_t privateAt = uint32_t(at);
  at += privateSize;
  uint32_t localAt = uint32_t(at);
  at += localIndex.size();

  Bytes fdArray, fdSelect;
  uint32_t fdArrayAt = 0, fdSelectAt = 0;
  if (spec.cid) {
    // Every FD shares the one Private DICT.
    std::vector<Bytes> fds;
    for (uint32_t i = 0; i < spec.fdCount; ++i) {
      DictWriter d;
      d.int32Form(int32_t(privateSize)).int32Form(int32_t(privateAt)).op(18);
      fds.push_back(d.take());
    }
    fdArray = cffIndex(fds);
    fdArrayAt = uint32_t(at);
    at += fdArray.size();
    // Raw FDSelect bytes from the spec replace the generated ones entirely, which lets a test use
    // another format or a broken one.
    if (!spec.rawFdSelect.empty()) {
      fdSelect = spec.rawFdSelect;
    } else {
      ByteWriter w;
      // Format 3 lists the first glyph and font index of each range and closes with a sentinel,
      // one past the last glyph. A spec sentinel of 0 means the glyph count is used.
      w.u8(3).u16(uint32_t(spec.fdRanges.size()));
      for (auto& [first, fd] : spec.fdRanges) w.u16(first).u8(fd);
      w.u16(spec.fdSelectSentinel != 0 ? spec.fdSelectSentinel : uint32_t(spec.charstrings.size()));
      fdSelect = w.take();
    }
    fdSelectAt = uint32_t(at);
    at += fdSelect.size();
  }

  ByteWriter out;
  out.u8(1).u8(0).u8(4).u8(4);
  out.bytes(nameIndex);
  out.bytes(cffIndex({topDict(charstringsAt, privateAt, fdArrayAt, fdSelectAt)}));
  out.bytes(stringIndex).bytes(globalIndex).bytes(charstrings);
  // The subroutines directly follow the Private DICT, so this difference equals privateSize.
  out.bytes(privateDict(localAt - privateAt));
  out.bytes(localIndex);
  out.bytes(fdArray).bytes(fdSelect);
  return out.take();
}

// Builds a complete font around the CFF table of the spec. The glyph count comes from the
// charstrings and is reused for hhea, hmtx and maxp, so these agree with each other. Glyphs
// without an advance in the spec get 500.
Bytes buildCffFont(const TestFontSpec& spec) {
  uint32_t glyphs = uint32_t(spec.cff.charstrings.size());
  std::vector<std::pair<uint32_t, int32_t>> metrics;
  for (uint32_t g = 0; g < glyphs; ++g) metrics.push_back({g < spec.advances.size() ? spec.advances[g] : 500, 0});
  ByteWriter os2;
  // These fields fill offsets 0 to 67, so the typographic metrics that follow start at 68. For
  // 1000 units per em they are 800 and -200.
  os2.u16(3).s16(500).u16(400).u16(5).u16(0).zeros(16).s16(50).s16(250).zeros(38);
  // typo ascender/descender/gap at 68, 70, 72
  os2.s16(int32_t(spec.unitsPerEm * 8 / 10)).s16(-int32_t(spec.unitsPerEm * 2 / 10)).s16(0);
  // Fills up to 96 bytes, the size of a version 3 table.
  os2.zeros(96 - os2.size());
  SfntBuilder b;
  b.add(tag("CFF "), buildCff(spec.cff));
  b.add(tag("OS/2"), os2.take());
  b.add(tag("cmap"), cmapTable({{3, 1, cmapFormat4Map(spec.cmap)}}));
  b.add(tag("head"), headTable(spec.unitsPerEm));
  b.add(tag("hhea"), hheaTable(int32_t(spec.unitsPerEm * 8 / 10), -int32_t(spec.unitsPerEm * 2 / 10), 0, glyphs));
  b.add(tag("hmtx"), metricsTable(metrics));
  b.add(tag("maxp"), maxpTable(glyphs));
  b.add(tag("post"), postTable(-75, 50));
  // Extra tables come last and are not merged. The directory search takes the first match, so one
  // that repeats a tag from above is not found.
  for (const auto& [extraTag, bytes] : spec.extraTables) b.add(extraTag, bytes);
  return b.build();
}

// Base glyph 1 uses two layers starting at layer 1, and base glyph 2 uses one starting at layer 0.
// Three layers are written whatever layerCount says, so a smaller or larger count makes the header
// disagree with the records.
Bytes colrTable(uint32_t layerCount) {
  ByteWriter w;
  // Base records start right after the 14-byte header, and two of 6 bytes each put the layers at
  // 26.
  w.u16(0).u16(2).u32(14).u32(26).u16(layerCount);
  w.u16(1).u16(1).u16(2);
  w.u16(2).u16(0).u16(1);
  // Layers are pairs of glyph and palette entry. Entry 0xFFFF stands for the text colour and not
  // for a palette colour.
  w.u16(5).u16(0xFFFF).u16(6).u16(0).u16(7).u16(1);
  return w.take();
}

Bytes cpalTable() {
  ByteWriter w;
  // One palette with two entries; the header with its single palette index takes 14 bytes, which
  // is where the colours begin.
  w.u16(0).u16(2).u16(1).u16(2).u32(14).u16(0);
  // Colours are stored blue, green, red, alpha, so this one has red 0x33 and is opaque.
  w.u8(0x11).u8(0x22).u8(0x33).u8(0xFF);
  w.u8(0x44).u8(0x55).u8(0x66).u8(0x80);
  return w.take();
}

// Describes two strikes whose image offsets refer to the bytes written by cbdtTable, so the two
// functions must be changed together. Positions are fixed numbers: 8 header bytes and two 48-byte
// strike records put the first index array at 104.
Bytes cblcTable() {
  ByteWriter w;
  w.u16(3).u16(0).u32(2);
  auto strike = [&](uint32_t arrayOffset, uint32_t count, uint32_t ppem) {
    w.u32(arrayOffset).u32(0).u32(count).u32(0).zeros(24).u16(1).u16(5).u8(ppem).u8(ppem).u8(32).u8(1);
  };
  strike(104, 2, 20);
  strike(160, 2, 109);
  // Offsets in an index array count from the array itself. Two 8-byte entries end at 120, where
  // the first subtable lies; that one takes 20 bytes, so the second is at 140.
  w.u16(1).u16(2).u32(120 - 104).u16(3).u16(4).u32(140 - 104);
  // Glyph sizes come from neighbouring offsets: glyph 1 has bytes 0 to 13 and glyph 2 bytes 14 to
  // 25, both counted from position 4 of the image table.
  w.u16(1).u16(17).u32(4).u32(0).u32(14).u32(26);
  // All images here have the same size and share one set of metrics. At 2 bytes each from position
  // 30, glyph 3 is at 30 and glyph 4 at 32.
  w.u16(2).u16(5).u32(30).u32(2).u8(4).u8(4).u8(1).u8(3).u8(5).u8(0).u8(0).u8(0);
  // Both ranges, glyph 1 and glyph 5, point at the same subtable at 176, so they resolve to the
  // same image.
  w.u16(1).u16(1).u32(176 - 160).u16(5).u16(5).u32(176 - 160);
  // Uses 16-bit offsets: the image starts at 34 and is 9 bytes long.
  w.u16(3).u16(1).u32(34).u16(0).u16(9);
  return w.take();
}

Bytes cbdtTable() {
  ByteWriter w;
  w.u16(3).u16(0);
  // Five metric bytes, a 4-byte length and 5 data bytes make 14, matching the offsets in the
  // index. The 0xFF is a bearing of -1.
  w.u8(2).u8(3).u8(0xFF).u8(2).u8(4).u32(5).u8(0x89).u8('P').u8('N').u8('G').u8(0x0D);  // glyph 1 at 4
  w.u8(1).u8(1).u8(0).u8(1).u8(1).u32(3).u8('a').u8('b').u8('c');                       // glyph 2 at 18
  w.u8(0xF0).u8(0x0F).u8(0x00).u8(0x01);                                                 // glyphs 3, 4 at 30
  // A bitmap 9 pixels wide needs 2 bytes per row, so its 2 rows take 4 bytes after the five metric
  // bytes.
  w.u8(2).u8(9).u8(0).u8(2).u8(10).u8(0xFF).u8(0x80).u8(0x01).u8(0x00);                   // glyph 5 at 34
  return w.take();
}

// Produces the one-glyph built-in font. A unit test compares the result with the stored bytes, so
// any change in here, or in a helper it uses, has to be matched there.
Bytes buildNotDefFont() {
  CffFontSpec cff;
  cff.name = "NotDef";
  cff.strings = {"1.000", "NotDef", "Normal"};
  DictWriter top;
  // String ids 0 to 390 are the standard CFF strings, so 391 is the first entry of cff.strings,
  // 392 the second and 393 the third.
  top.integer(391).op(0).integer(392).op(2).integer(392).op(3).integer(393).op(4);
  top.integer(0).integer(0).integer(500).integer(700).op(5);
  cff.topDictExtra = top.take();
  // The outer rectangle, then four triangular holes wound the other way so
  // the nonzero rule leaves them open.
  CharstringWriter cs;
  // A move takes two operands; the extra one in front, 500, is read as the glyph width.
  cs.n(500).n(0).n(0).op(21);
  cs.n(500).n(0).n(0).n(700).n(-500).n(0).op(5);
  const int holes[4][3][2] = {{{80, 650}, {250, 395}, {420, 650}},
                              {{450, 95}, {280, 350}, {450, 605}},
                              {{80, 50}, {250, 305}, {420, 50}},
                              {{50, 605}, {220, 350}, {50, 95}}};
  // The pen position after the rectangle's last line. Charstring coordinates are relative, so it
  // has to be tracked from here on.
  int x = 0, y = 700;
  for (const auto& h : holes) {
    // Reverse order: first point, then the third, then the second.
    const int order[3] = {0, 2, 1};
    // The first triangle starts at (80, 650), so from (0, 700) the move is 80, -50.
    cs.n(h[0][0] - x).n(h[0][1] - y).op(21);
    x = h[0][0];
    y = h[0][1];
    for (int k = 1; k < 3; ++k) {
      const int* p = h[order[k]];
      cs.n(p[0] - x).n(p[1] - y);
      x = p[0];
      y = p[1];
    }
    // One line operator draws both sides gathered on the stack; the third side is closed
    // implicitly.
    cs.op(5);
  }
  cs.op(14);
  cff.charstrings = {cs.take()};

  ByteWriter os2;
  os2.u16(3).s16(500).u16(400).u16(5).u16(8);
  os2.s16(650).s16(600).s16(0).s16(75).s16(650).s16(600).s16(0).s16(350).s16(50).s16(237).s16(0);
  // The 30 zero bytes run from offset 32 to 61, which puts 0x40 in the selection flags at 62.
  os2.zeros(10 + 16 + 4).u16(0x40).u16(0xFFFF).u16(0xFFFF);
  os2.s16(678).s16(-322).s16(200).u16(678).u16(322).u32(1).u32(0).s16(395).s16(615).u16(0).u16(32).u16(0);

  ByteWriter vorg;
  vorg.u16(1).u16(0).s16(700).u16(0);
  SfntBuilder b;
  b.add(tag("CFF "), buildCff(cff));
  b.add(tag("OS/2"), os2.take());
  b.add(tag("VORG"), vorg.take());
  // Holds just the closing segment, so no character maps to anything but glyph 0.
  b.add(tag("cmap"), cmapTable({{3, 1, cmapFormat4({{0xFFFF, 0xFFFF, 1, 0}})}}));
  b.add(tag("head"), headTable(1000, 0, 0, 500, 700, 0, 0, 3));
  b.add(tag("hhea"), hheaTable(678, -322, 200, 1));
  b.add(tag("hmtx"), metricsTable({{500, 0}}));
  b.add(tag("maxp"), maxpTable(1));
  b.add(tag("post"), postTable(-75, 50));
  b.add(tag("vhea"), vheaTable(500, -500, 0, 1));
  b.add(tag("vmtx"), metricsTable({{700, 0}}));
  return b.build();
}

}  // namespace tq::fonts::testing

namespace tq::fonts::testing {

// Writes a simple glyf outline in its plainest form: one flag byte per point, then all x deltas,
// then all y deltas, each 16 bits. No flags are repeated and no short deltas used, which costs
// space but keeps byte positions easy to predict.
Bytes simpleGlyph(const std::vector<std::vector<TtPoint>>& contours, const Bytes& instructions) {
  ByteWriter w;
  int32_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  bool first = true;
  for (const auto& c : contours) {
    for (const TtPoint& p : c) {
      // The first point sets all four limits, so an outline that lies wholly away from the origin
      // doesn't get 0 into its box. Without any points the box stays zero.
      if (first || p.x < xMin) xMin = p.x;
      if (first || p.y < yMin) yMin = p.y;
      if (first || p.x > xMax) xMax = p.x;
      if (first || p.y > yMax) yMax = p.y;
      first = false;
    }
  }
  w.s16(int32_t(contours.size())).s16(xMin).s16(yMin).s16(xMax).s16(yMax);
  // End points are inclusive indices over all contours, hence the start at -1: contours of 4 and 3
  // points give 3 and 6.
  int32_t end = -1;
  for (const auto& c : contours) {
    end += int32_t(c.size());
    w.u16(uint32_t(end));
  }
  w.u16(uint32_t(instructions.size())).bytes(instructions);
  for (const auto& c : contours) {
    for (const TtPoint& p : c) w.u8(p.on ? 1 : 0);
  }
  // Deltas run on from one contour to the next, so the last value is reset between the x and y
  // passes but not between contours.
  int32_t last = 0;
  for (const auto& c : contours) {
    for (const TtPoint& p : c) {
      w.s16(p.x - last);
      last = p.x;
    }
  }
  last = 0;
  for (const auto& c : contours) {
    for (const TtPoint& p : c) {
      w.s16(p.y - last);
      last = p.y;
    }
  }
  return w.take();
}

// Writes a composite glyph. The structural flags are derived from the arguments and added to the
// caller's, while the box is taken as given and not computed from the parts.
Bytes compositeGlyph(const std::vector<TtComponent>& components, const Bytes& instructions, int32_t xMin,
                     int32_t yMin, int32_t xMax, int32_t yMax) {
  ByteWriter w;
  w.s16(-1).s16(xMin).s16(yMin).s16(xMax).s16(yMax);
  for (size_t i = 0; i < components.size(); i++) {
    const TtComponent& c = components[i];
    // Bit 0 says that the two arguments are 16-bit, which is how they are written below.
    uint32_t flags = c.flags | 1u;
    // Marks that another component follows. The last one must lack it, or a reader would take the
    // instructions for a component.
    if (i + 1 < components.size()) flags |= 0x20;
    if (!instructions.empty()) flags |= 0x100;
    // The number of scale values selects the flag: one uniform, two for x and y, four for a full
    // matrix. They are 2.14 numbers, so 0x4000 is 1.0.
    if (c.scale.size() == 1) flags |= 0x8;
    if (c.scale.size() == 2) flags |= 0x40;
    if (c.scale.size() == 4) flags |= 0x80;
    w.u16(flags).u16(c.glyph).s16(c.arg1).s16(c.arg2);
    for (int32_t s : c.scale) w.s16(s);
  }
  if (!instructions.empty()) w.u16(uint32_t(instructions.size())).bytes(instructions);
  return w.take();
}

// Builds a font with glyf outlines from ready-made glyph bytes. One character is mapped, "A", to
// glyph 1, or to glyph 0 if the font has no second glyph.
Bytes trueTypeFont(const TrueTypeFontSpec& spec) {
  SfntBuilder b(0x00010000);
  const uint32_t n = uint32_t(spec.glyphs.size());
  b.add(tag("cmap"), cmapTable({{3, 1, cmapFormat4Map({{0x41, n > 1 ? 1 : 0}})}}));
  // The 1 before the flags selects 32-bit loca offsets, matching the u32 entries written below.
  b.add(tag("head"), headTable(spec.unitsPerEm, 0, 0, 0, 0, 0, 1, spec.headFlags));
  b.add(tag("hhea"), hheaTable(int32_t(spec.unitsPerEm * 8 / 10), -int32_t(spec.unitsPerEm * 2 / 10), 0, n));
  // hhea declares n long metrics, so a shorter list is filled up with an advance of 500.
  std::vector<std::pair<uint32_t, int32_t>> metrics = spec.metrics;
  while (metrics.size() < n) metrics.push_back({500, 0});
  b.add(tag("hmtx"), metricsTable(metrics));
  ByteWriter maxp;
  maxp.u32(0x00010000).u16(n);
  for (uint16_t v : spec.maxp) maxp.u16(v);
  b.add(tag("maxp"), maxp.take());
  ByteWriter glyf, loca;
  for (const Bytes& g : spec.glyphs) {
    // Recorded before the glyph is appended. Glyphs of 10 and 0 bytes give 0, 12 and 12: padding
    // counts towards the first, and equal neighbours mean the second has no outline.
    loca.u32(uint32_t(glyf.size()));
    glyf.bytes(g);
    while (glyf.size() % 4) glyf.u8(0);
  }
  // The closing entry gives the last glyph its end, so loca has n + 1 entries.
  loca.u32(uint32_t(glyf.size()));
  b.add(tag("loca"), loca.take());
  b.add(tag("glyf"), glyf.take());
  // Empty programs and control values are left out altogether, so a reader finds the table absent
  // and not empty.
  if (!spec.fpgm.empty()) b.add(tag("fpgm"), spec.fpgm);
  if (!spec.prep.empty()) b.add(tag("prep"), spec.prep);
  if (!spec.cvt.empty()) b.add(tag("cvt "), spec.cvt);
  b.add(tag("post"), postTable(-75, 50));
  return b.build();
}

}  // namespace tq::fonts::testing
