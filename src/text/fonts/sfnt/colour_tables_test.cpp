/*
 * Checks the colour and bitmap lookups on small fonts built in memory, each with a chosen subset
 * of the four tables. The builder's tables have a known layout, so expected offsets, positions and
 * image bytes are written out as constants, and damaged fonts are made by patching or cutting
 * those tables. Fixture turns a description into an open font and, when it goes out of scope,
 * checks that closing it gave back all memory.
 */
#include "text/fonts/sfnt/colour_tables.h"

#include <gtest/gtest.h>

#include <optional>

#include "text/fonts/testing/counting_allocator.h"
#include "text/fonts/testing/sfnt_builder.h"

namespace tq::fonts {
namespace {

using testing::Bytes;
using testing::ByteWriter;
using testing::CountingAllocator;
using testing::SfntBuilder;
using testing::tag;
using testing::cblcTable;
using testing::cbdtTable;
using testing::colrTable;
using testing::cpalTable;

// An unset member leaves the table out of the font altogether, which is a different case from a
// table that is present but damaged.
struct LayeredFont {
  std::optional<Bytes> colr, cpal, cblc, cbdt;
};

// The cmap, head, hhea and hmtx tables are the same in each font, so results differ between cases
// only through the four optional tables.
Bytes buildFont(const LayeredFont& spec) {
  SfntBuilder b(0x00010000);
  b.add(tag("cmap"), testing::cmapTable({{3, 1, testing::cmapFormat4Map({{0x41, 1}})}}));
  b.add(tag("head"), testing::headTable(1000));
  b.add(tag("hhea"), testing::hheaTable(800, -200, 0, 1));
  b.add(tag("hmtx"), testing::metricsTable({{500, 0}}));
  if (spec.colr) b.add(tag("COLR"), *spec.colr);
  if (spec.cpal) b.add(tag("CPAL"), *spec.cpal);
  if (spec.cblc) b.add(tag("CBLC"), *spec.cblc);
  if (spec.cbdt) b.add(tag("CBDT"), *spec.cbdt);
  return b.build();
}

struct Fixture {
  explicit Fixture(const LayeredFont& spec) : data(buildFont(spec)) {
    source = createMemorySource(&alloc, &e, data.data(), data.size(), 0, nullptr);
    font = createSfntFont(&alloc, &e, source, 0);
    // Also holds for the damaged tables below: opening the font must succeed, and only the queries
    // may come up empty.
    EXPECT_EQ(e, 0);
  }
  ~Fixture() {
    // The font goes before the source it was created on. The live count means something only once
    // both are gone.
    destroySfntFont(font);
    if (source != nullptr) source->destroy();
    EXPECT_EQ(alloc.live(), 0);
  }
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  Bytes data;
  SfntSource* source = nullptr;
  SfntFont* font = nullptr;
};

TEST(ColourTables, LayersAndPalette) {
  Fixture f({colrTable(), cpalTable(), {}, {}});
  // A value the font does not contain, so a count that was never written would show.
  uint32_t count = 99;
  // Glyph 1 owns layers 1 and 2, the two records read next.
  EXPECT_EQ(colorGlyphLayers(f.font, 1, &count), 1u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(colorLayer(f.font, 1), (6u << 16) | 0u);
  EXPECT_EQ(colorLayer(f.font, 2), (7u << 16) | 1u);
  EXPECT_EQ(colorLayer(f.font, 0), (5u << 16) | 0xFFFFu);
  // First layer index 0 is indistinguishable from "no layers".
  EXPECT_EQ(colorGlyphLayers(f.font, 2, nullptr), 0u);
  EXPECT_EQ(colorGlyphLayers(f.font, 3, nullptr), 0u);
  // Reads outside the table answer 0 (no range test against the count).
  EXPECT_EQ(colorLayer(f.font, 1000), 0u);
  // Four times this index is 2 to the power 32. Offset arithmetic in 32 bits would wrap and return
  // layer 0's record instead of 0.
  EXPECT_EQ(colorLayer(f.font, 0x40000000), 0u);
  EXPECT_EQ(paletteColor(f.font, 0), 0x112233FFu);
  EXPECT_EQ(paletteColor(f.font, 1), 0x44556680u);
  EXPECT_EQ(paletteColor(f.font, 2), 0u);  // == numPaletteEntries
  EXPECT_EQ(paletteColor(f.font, 0xFFFF), 0u);
}

TEST(ColourTables, MissingOrDamagedLayerTablesAnswerNothing) {
  Bytes truncated = colrTable();
  truncated.resize(16);  // base records cut off
  Bytes hugeCount = colrTable();
  // Overwrites the 16-bit base record count at offset 2 and leaves the records as they were.
  hugeCount[2] = 0xFF, hugeCount[3] = 0xFF;  // 65535 base records in 38 bytes
  struct Case {
    const char* name;
    LayeredFont spec;
    uint32_t glyph;
  } cases[] = {
      {"no layer records", {colrTable(0), cpalTable(), {}, {}}, 1},
      {"COLR without CPAL", {colrTable(), {}, {}, {}}, 1},
      {"truncated COLR", {truncated, cpalTable(), {}, {}}, 1},
      // The scan for an absent glyph runs off the table and stops there.
      {"count beyond the table", {hugeCount, cpalTable(), {}, {}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.spec);
    ASSERT_NE(f.font, nullptr);
    uint32_t count = 99;
    EXPECT_EQ(colorGlyphLayers(f.font, c.glyph, &count), 0u);
    // A lookup that finds nothing must leave the caller's count alone.
    EXPECT_EQ(count, 99u);
  }
  Fixture plain({});
  EXPECT_EQ(colorLayer(plain.font, 0), 0u);
  EXPECT_EQ(paletteColor(plain.font, 0), 0u);
}

// Offsets of the index subtables in the builder's CBLC (see sfnt_builder.h).
constexpr uint32_t kSubtablePng = 120, kSubtableIndexMetrics = 140, kSubtableRows = 176;
TEST(ColourTables, StrikesAreChosenByCoverageInTableOrder) {
  Fixture f({{}, {}, cblcTable(), cbdtTable()});
  struct Case {
    uint32_t glyph, subtable, position;
  } cases[] = {
      {1, kSubtablePng, 0},           // both strikes cover it: the first listed wins at every size
      {2, kSubtablePng, 1},
      {4, kSubtableIndexMetrics, 1},
      {5, kSubtableRows, 0},          // the first strike covers 5 but has no entry: the walk goes on
      {6, 0, 0},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glyph);
    // Starts at 0 because a miss does not write it, and the rows for glyphs 6 and 0 expect 0.
    uint32_t position = 0;
    EXPECT_EQ(findBitmapGlyph(f.font, c.glyph, &position), c.subtable);
    EXPECT_EQ(position, c.position);
  }
  // An index without image data is treated as no bitmaps at all, even for a glyph it covers.
  Fixture noData({{}, {}, cblcTable(), {}});
  EXPECT_EQ(findBitmapGlyph(noData.font, 1, nullptr), 0u);
}

// The expected offsets follow from the image sizes: format 17 puts 9 bytes before its image, so
// glyph 1 at 4 with 5 bytes ends at 18, and the next with 3 bytes ends at 30. Two format 5 images
// of 2 bytes each then lead to 34. The lengths show both paddings: 4 by 4 packed pixels take 2
// bytes, 9 by 2 with padded rows take 4.
TEST(ColourTables, BitmapGlyphInfoAndCopy) {
  Fixture f({{}, {}, cblcTable(), cbdtTable()});
  struct Case {
    uint32_t subtable, position;
    uint32_t offset;
    int32_t width, height, bearingX, below;
    uint32_t format, length;
    Bytes image;
  } cases[] = {
      {kSubtablePng, 0, 4, 3, 2, -1, 0, 17, 5, {0x89, 'P', 'N', 'G', 0x0D}},
      {kSubtablePng, 1, 18, 1, 1, 0, 0, 17, 3, {'a', 'b', 'c'}},
      {kSubtableIndexMetrics, 1, 32, 4, 4, 1, 1, 5, 2, {0x00, 0x01}},
      {kSubtableRows, 0, 34, 9, 2, 0, 0, 1, 4, {0xFF, 0x80, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    int32_t width, height, bearingX, below;
    uint32_t format, length;
    EXPECT_EQ(bitmapGlyphInfo(f.font, c.subtable, c.position, &width, &height, &bearingX, &below, &format, &length),
              c.offset);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(bearingX, c.bearingX);
    EXPECT_EQ(below, c.below);
    EXPECT_EQ(format, c.format);
    ASSERT_EQ(length, c.length);
    // One spare byte with a known value shows whether the copy runs past the end.
    Bytes out(length + 1, 0xEE);
    EXPECT_EQ(copyBitmapGlyphData(f.font, c.offset, width, height, format, out.data(), length), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), c.image);
    EXPECT_EQ(out[length], 0xEE);  // not a byte more
    // The length has to match exactly; one byte too many is refused just like one too few.
    EXPECT_EQ(copyBitmapGlyphData(f.font, c.offset, width, height, format, out.data(), length + 1),
              kBitmapCopyBadRequest);
    EXPECT_EQ(copyBitmapGlyphData(f.font, c.offset, width, height, format, out.data(), length - 1),
              kBitmapCopyBadRequest);
  }
  Bytes out(300);
  // Format 3 has no case in the copy, so it is refused even though no bytes are asked for.
  EXPECT_EQ(copyBitmapGlyphData(f.font, 4, 0, 0, 3, out.data(), 0), kBitmapCopyBadRequest);
  EXPECT_EQ(copyBitmapGlyphData(f.font, 0, 0, 0, 17, out.data(), 5), kBitmapCopyBadRequest);
  // Format 19 read at glyph 3's data finds a length of 0xF00F0001: bytes the
  // table does not have.
  EXPECT_EQ(copyBitmapGlyphData(f.font, 30, 0, 0, 19, out.data(), 0xF00F0001u), kBitmapCopyNoData);
}

TEST(ColourTables, BitmapGlyphInfoFailures) {
  Bytes cblc = cblcTable();
  Fixture f({{}, {}, cblc, cbdtTable()});
  // Nonzero starting values tell outputs that were cleared from outputs that were never touched.
  int32_t w = 7, h = 7, bx = 7, below = 7;
  uint32_t format = 7, length = 7;
  // A missing output leaves the others untouched.
  EXPECT_EQ(bitmapGlyphInfo(f.font, kSubtablePng, 0, &w, &h, &bx, &below, &format, nullptr), 0u);
  EXPECT_EQ(w, 7);
  struct Case {
    const char* name;
    uint32_t subtable, position;
  } cases[] = {
      {"not a subtable (index format 0)", 0, 0},
      {"beyond the table", 1000, 0},
      {"offset past the index's array", kSubtablePng, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w = h = bx = below = 7;
    format = length = 7;
    EXPECT_EQ(bitmapGlyphInfo(f.font, c.subtable, c.position, &w, &h, &bx, &below, &format, &length), 0u);
    EXPECT_EQ(w | h | bx | below, 0);
    EXPECT_EQ(format | length, 0u);
  }
  // Image format 5 needs the index's metrics: with index format 1 it fails;
  // an unknown image format fails too.
  for (uint32_t imageFormat : {5u, 6u, 19u, 8u, 0u}) {
    SCOPED_TRACE(imageFormat);
    Bytes patched = cblc;
    // The image format is a big-endian 16-bit field at offset 2 of the subtable, so byte 3 is its
    // low half.
    patched[kSubtablePng + 3] = uint8_t(imageFormat);
    Fixture g({{}, {}, patched, cbdtTable()});
    EXPECT_EQ(bitmapGlyphInfo(g.font, kSubtablePng, 0, &w, &h, &bx, &below, &format, &length), 0u);
  }
}

}  // namespace
}  // namespace tq::fonts
