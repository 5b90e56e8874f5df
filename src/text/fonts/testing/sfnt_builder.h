// Builds small sfnt fonts (and collections) from table bytes for tests and
// fuzz seeds. Tables are written in the order added, each 4-byte aligned;
// checksums are left 0 since the engine never verifies them. Hostile fonts
// are made by patching the bytes afterwards or with rawDirectoryEntry.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tq::fonts::testing {

using Bytes = std::vector<uint8_t>;

uint32_t tag(const char (&name)[5]);

// Big-endian writer.
class ByteWriter {
 public:
  ByteWriter& u8(uint32_t v);
  ByteWriter& u16(uint32_t v);
  ByteWriter& s16(int32_t v) { return u16(static_cast<uint16_t>(v)); }
  ByteWriter& u24(uint32_t v);
  ByteWriter& u32(uint32_t v);
  ByteWriter& bytes(const Bytes& b);
  ByteWriter& zeros(size_t n);
  size_t size() const { return out_.size(); }
  void patchU16(size_t at, uint32_t v);
  void patchU32(size_t at, uint32_t v);
  Bytes& data() { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

struct SfntTableEntry {
  uint32_t tag;
  Bytes bytes;
  // When set, the directory gets these instead of the real offset/length.
  bool overrideLocation = false;
  uint32_t offset = 0;
  uint32_t length = 0;
};

class SfntBuilder {
 public:
  explicit SfntBuilder(uint32_t version = 0x4F54544F /* OTTO */) : version_(version) {}
  SfntBuilder& add(uint32_t tableTag, Bytes bytes);
  // A directory entry with the given offset and length and no data.
  SfntBuilder& rawDirectoryEntry(uint32_t tableTag, uint32_t offset, uint32_t length);
  Bytes build() const;
  // The face's bytes written at base (for collections: offsets are from the
  // start of the file).
  void writeAt(Bytes& out, size_t directoryAt) const;

 private:
  uint32_t version_;
  std::vector<SfntTableEntry> tables_;
};

// A collection of faces ("ttcf" version 1).
Bytes buildCollection(const std::vector<SfntBuilder>& faces);

// Common tables.
Bytes headTable(uint32_t unitsPerEm, int32_t xMin = 0, int32_t yMin = 0, int32_t xMax = 0, int32_t yMax = 0,
                uint32_t macStyle = 0, uint32_t indexToLocFormat = 0, uint32_t flags = 3);
Bytes hheaTable(int32_t ascender, int32_t descender, int32_t lineGap, uint32_t longMetrics);
Bytes vheaTable(int32_t ascender, int32_t descender, int32_t lineGap, uint32_t longMetrics);
// (advance, side bearing) pairs then trailing side bearings.
Bytes metricsTable(const std::vector<std::pair<uint32_t, int32_t>>& longMetrics,
                   const std::vector<int32_t>& bearings = {});
Bytes maxpTable(uint32_t glyphCount);
Bytes postTable(int32_t underlinePosition, int32_t underlineThickness);

struct CmapRecord {
  uint32_t platform;
  uint32_t encoding;
  Bytes subtable;
};
Bytes cmapTable(const std::vector<CmapRecord>& records, uint32_t version = 0);
// Format 4 from (start, end, delta, rangeOffset) segments; glyphIds follow.
struct Format4Segment {
  uint32_t start, end;
  int32_t delta;
  uint32_t rangeOffset;
};
Bytes cmapFormat4(const std::vector<Format4Segment>& segments, const std::vector<uint32_t>& glyphIds = {});
// Format 4 mapping each code to its glyph (one segment per run).
Bytes cmapFormat4Map(const std::vector<std::pair<uint32_t, uint32_t>>& codeToGlyph);
Bytes cmapFormat0(const std::vector<uint8_t>& glyphs);
Bytes cmapFormat6(uint32_t firstCode, const std::vector<uint32_t>& glyphs);
struct CmapGroup {
  uint32_t start, end, glyph;
};
Bytes cmapFormat12(const std::vector<CmapGroup>& groups, uint32_t format = 12);
Bytes cmapFormat10(uint32_t startCode, const std::vector<uint32_t>& glyphs);
Bytes cmapFormat2(const std::vector<uint8_t>& singleByteGlyphs /* codes 0..n-1 */, uint32_t highByte,
                  uint32_t firstLow, const std::vector<uint32_t>& highGlyphs, int32_t idDelta);

// CFF pieces: an INDEX from items; DICT operands and operators.
Bytes cffIndex(const std::vector<Bytes>& items, uint32_t offSize = 0);
class DictWriter {
 public:
  DictWriter& integer(int32_t v);
  // Fixed encoding (operator 255 form is for charstrings; in DICTs a real).
  DictWriter& real(const std::string& text);
  DictWriter& op(uint32_t op);  // escape ops as 0x0C00 | n
  DictWriter& int32Form(int32_t v);
  Bytes take() { return std::move(out_); }
  size_t size() const { return out_.size(); }

 private:
  Bytes out_;
};

// Type 2 charstring writer.
class CharstringWriter {
 public:
  CharstringWriter& n(int32_t v);
  CharstringWriter& fixed(int32_t v16_16);  // 255 form
  CharstringWriter& op(uint32_t op);        // escape ops as 0x0C00 | n
  CharstringWriter& raw(uint8_t b);
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

struct CffGlyph {
  Bytes charstring;
};
struct CffFontSpec {
  std::string name = "Test";
  // The String INDEX: SIDs 391 onward.
  std::vector<std::string> strings;
  std::vector<Bytes> charstrings;
  std::vector<Bytes> globalSubrs;
  std::vector<Bytes> localSubrs;
  // Top DICT extras appended before the offsets (already encoded).
  Bytes topDictExtra;
  Bytes privateDictExtra;
  // CID-keyed: FD count and FDSelect format-3 ranges (first glyph, fd).
  bool cid = false;
  std::vector<std::pair<uint32_t, uint32_t>> fdRanges;
  uint32_t fdCount = 1;
  uint32_t fdSelectSentinel = 0;  // 0 = glyph count
  std::vector<uint8_t> rawFdSelect;  // when set, used as the FDSelect bytes
};
Bytes buildCff(const CffFontSpec& spec);

// A complete CFF-outlined OpenType font: charstrings per glyph plus the cmap
// pairs; head/hhea/hmtx/maxp/OS2/post are written with plain values.
struct TestFontSpec {
  uint32_t unitsPerEm = 1000;
  std::vector<std::pair<uint32_t, uint32_t>> cmap;  // code -> glyph
  std::vector<uint32_t> advances;                   // per glyph
  CffFontSpec cff;
  // More tables (tag, bytes), written after the standard ones.
  std::vector<std::pair<uint32_t, Bytes>> extraTables;
};
Bytes buildCffFont(const TestFontSpec& spec);

// Colour glyph tables with a fixed layout the colour tests rely on:
// COLR: base glyphs 1 (layers 1..2) and 2 (layer 0 only); layers
//   (5, text colour), (6, palette 0), (7, palette 1); layerCount is the
//   header's numLayerRecords.
// CPAL: one palette of two colours (B, G, R, A) 11 22 33 FF and 44 55 66 80.
// CBLC/CBDT: two strikes (20 and 109 ppem) over glyphs 1..5.
//   strike 20:  1..2 index format 1 / image 17 (PNG) at CBLC 120,
//               3..4 index format 2 / image 5 (metrics in the index) at 140;
//               no entry for glyph 5.
//   strike 109: 1..1 and 5..5, index format 3 / image 1 at 176.
//   CBDT: glyph 1 at 4 (3 x 2, 5 PNG bytes), glyph 2 at 18 (1 x 1, 3 bytes),
//   glyphs 3 and 4 at 30 and 32 (4 x 4, 2 bytes each), glyph 5 at 34
//   (9 x 2, rows of 2 bytes).
Bytes colrTable(uint32_t layerCount = 3);
Bytes cpalTable();
Bytes cblcTable();
Bytes cbdtTable();

// The built-in last-resort font, built from its description: the engine's
// committed bytes must equal this.
Bytes buildNotDefFont();

}  // namespace tq::fonts::testing

namespace tq::fonts::testing {

// TrueType fonts: "glyf" glyphs from contours of (x, y, on-curve) points.
struct TtPoint {
  int32_t x, y;
  bool on;
};
Bytes simpleGlyph(const std::vector<std::vector<TtPoint>>& contours, const Bytes& instructions = {});
struct TtComponent {
  uint32_t flags;  // besides ARG_1_AND_2_ARE_WORDS and MORE_COMPONENTS
  uint32_t glyph;
  int32_t arg1, arg2;
  std::vector<int32_t> scale;  // 0, 1, 2 or 4 F2.14 values
};
Bytes compositeGlyph(const std::vector<TtComponent>& components, const Bytes& instructions = {},
                     int32_t xMin = 0, int32_t yMin = 0, int32_t xMax = 0, int32_t yMax = 0);

struct TrueTypeFontSpec {
  uint32_t unitsPerEm = 1000;
  std::vector<Bytes> glyphs;
  std::vector<std::pair<uint32_t, int32_t>> metrics;  // per glyph; missing ones are (500, 0)
  Bytes fpgm, prep, cvt;
  // maxp after numGlyphs: maxPoints, maxContours, maxCompositePoints,
  // maxCompositeContours, maxZones, maxTwilightPoints, maxStorage,
  // maxFunctionDefs, maxInstructionDefs, maxStackElements,
  // maxSizeOfInstructions, maxComponentElements, maxComponentDepth.
  uint16_t maxp[13] = {200, 20, 400, 40, 2, 16, 32, 32, 8, 256, 1000, 8, 4};
  uint32_t headFlags = 3;
};
Bytes trueTypeFont(const TrueTypeFontSpec& spec);

}  // namespace tq::fonts::testing
