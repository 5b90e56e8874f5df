/*
 * Opens small fonts assembled in memory and checks which faults refuse a font, which metrics and
 * defaults an opened one carries, and what its character, metric and baseline lookups answer.
 * Helpers write single tables with values chosen to be told apart, and a builder joins them into
 * font bytes. Most tests hand those bytes to a fixture that creates the source, then the font, and
 * tears them down in reverse while checking that the allocator's balance returns to zero. Two
 * tests manage source and font themselves, because one needs a different source and the other
 * repeats creation under refused allocations.
 */
#include "text/fonts/sfnt/sfnt_font.h"

#include <gtest/gtest.h>

#include "text/fonts/testing/counting_allocator.h"
#include "text/fonts/testing/sfnt_builder.h"

namespace tq::fonts {
namespace {

using testing::Bytes;
using testing::ByteWriter;
using testing::CountingAllocator;
using testing::SfntBuilder;
using testing::tag;

// Writes the 96-byte OS/2 layout field by field, so the order and width of each write matter. Only
// the typographic line metrics and the version vary; the rest is fixed and asserted by value in
// the tests.
Bytes os2Table(int32_t typoAscender, int32_t typoDescender, int32_t typoGap, uint32_t version = 3) {
  ByteWriter w;
  w.u16(version).s16(500).u16(700).u16(5).u16(0);
  // Subscript takes 11 to 14, superscript 21 to 24, then strikeout size 31 and position 32. No two
  // are equal, so a reader that is off by one field gets a wrong number.
  w.s16(11).s16(12).s16(13).s16(14).s16(21).s16(22).s16(23).s16(24).s16(31).s16(32).s16(0);
  w.zeros(30).u16(0).u16(0).u16(0);
  w.s16(typoAscender).s16(typoDescender).s16(typoGap).u16(0).u16(0).u32(0).u32(0).s16(450).s16(650);
  w.u16(0).u16(0).u16(0);
  return w.take();
}

// Without hhea the font also lacks hmtx, which cannot be read without the metric count that hhea
// holds.
SfntBuilder baseFont(bool withHhea = true) {
  SfntBuilder b(0x00010000);
  b.add(tag("cmap"), testing::cmapTable({{3, 1, testing::cmapFormat4Map({{0x41, 1}, {0x4E00, 2}})}}));
  b.add(tag("head"), testing::headTable(1000, -10, -200, 900, 800));
  if (withHhea) {
    b.add(tag("hhea"), testing::hheaTable(800, -200, 90, 2));
    // Two full advance and bearing pairs serve glyphs 0 and 1. Glyph 2 has only the trailing
    // bearing 30, and by the hmtx rule it repeats the last advance, 600.
    b.add(tag("hmtx"), testing::metricsTable({{500, 10}, {600, 20}}, {30}));
  }
  return b;
}

struct FontFixture {
  explicit FontFixture(Bytes bytes) : data(std::move(bytes)) {
    source = createMemorySource(&alloc, &e, data.data(), data.size(), 0, nullptr);
    font = createSfntFont(&alloc, &e, source, 0);
  }
  ~FontFixture() {
    // The font keeps a pointer to its source, so it goes first. This also runs after a refused
    // creation, so destroySfntFont has to accept null, and the balance below then covers the
    // failure path too.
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

TEST(SfntFont, CreationFaults) {
  struct Case {
    const char* name;
    Bytes font;
    int32_t module, kind;
  };
  SfntBuilder noHead(0x00010000);
  noHead.add(tag("cmap"), testing::cmapTable({{3, 1, testing::cmapFormat4Map({{0x41, 1}})}}));
  SfntBuilder macOnly(0x00010000);
  macOnly.add(tag("cmap"), testing::cmapTable({{1, 0, testing::cmapFormat6(0x41, {1})}}));
  macOnly.add(tag("head"), testing::headTable(1000));
  ByteWriter f13;
  // One complete format 13 subtable: a 16-byte header and one 12-byte group give the length 28.
  // The group maps every code up to 0x10FFFF to glyph 1.
  f13.u16(13).u16(0).u32(28).u32(0).u32(1).u32(0).u32(0x10FFFF).u32(1);
  SfntBuilder format13(0x00010000);
  // The usable format 4 map beside it makes the point: the (3, 10) record is preferred, and its
  // unsupported format fails the font instead of falling back to (3, 1).
  format13.add(tag("cmap"), testing::cmapTable({{3, 1, testing::cmapFormat4Map({{0x41, 1}})}, {3, 10, f13.take()}}));
  format13.add(tag("head"), testing::headTable(1000));
  SfntBuilder badKern = baseFont();
  ByteWriter kern;
  kern.u32(0x00020000).u32(0);
  badKern.add(tag("kern"), kern.take());
  SfntBuilder badHhea(0x00010000);
  Bytes hhea = testing::hheaTable(800, -200, 0, 1);
  // Table values are big-endian, so byte 1 is the low byte of the major version.
  hhea[1] = 2;
  badHhea.add(tag("cmap"), testing::cmapTable({{3, 1, testing::cmapFormat4Map({{0x41, 1}})}}));
  badHhea.add(tag("head"), testing::headTable(1000)).add(tag("hhea"), hhea);
  SfntBuilder cmap1 = SfntBuilder(0x00010000);
  cmap1.add(tag("cmap"), testing::cmapTable({{3, 1, testing::cmapFormat4Map({{0x41, 1}})}}, 1));
  cmap1.add(tag("head"), testing::headTable(1000));
  const Case cases[] = {
      {"no head", noHead.build(), kModHead, kErrMalformed},
      {"only a Macintosh cmap", macOnly.build(), kModFont, kErrMalformed},
      {"preferred record is format 13", format13.build(), kModCmap, kErrUnsupported},
      {"kern version 2", badKern.build(), kModKern, kErrMalformed},
      {"hhea version 2", badHhea.build(), kModHheaVhea, kErrMalformed},
      {"cmap version 1", cmap1.build(), kModCmap, kErrMalformed},
  };
  for (const Case& c : cases) {
    FontFixture f(c.font);
    EXPECT_EQ(f.font, nullptr) << c.name;
    EXPECT_EQ(errorModule(f.e), c.module) << c.name;
    EXPECT_EQ(errorKind(f.e), c.kind) << c.name;
  }
}

TEST(SfntFont, LineMetricsAndDefaults) {
  {
    // With neither hhea nor OS/2 the line metrics come from defaults, here for 1000 units per em,
    // and the weight class stays at -1. A missing hmtx gives advance 0 rather than an error.
    FontFixture f(baseFont(false).build());
    ASSERT_NE(f.font, nullptr);
    int32_t e = 0;
    EXPECT_EQ(f.font->ascender, 723);
    EXPECT_EQ(f.font->descender, -272);
    EXPECT_EQ(f.font->lineGap, 200);
    EXPECT_EQ(advanceWidth(&e, f.font, 1), 0);
    EXPECT_EQ(advanceHeight(&e, f.font, 1), 1000);  // no vmtx: units per em
    EXPECT_EQ(f.font->weightClass, -1);
  }
  {
    // OS/2 whose typographic ascender does not exceed its descender: hhea
    // lines, but the other OS/2 values stay.
    FontFixture f(baseFont().add(tag("OS/2"), os2Table(-5, 0, 7)).build());
    ASSERT_NE(f.font, nullptr);
    EXPECT_EQ(f.font->ascender, 800);
    EXPECT_EQ(f.font->descender, -200);
    EXPECT_EQ(f.font->lineGap, 90);
    EXPECT_EQ(f.font->weightClass, 700);
    EXPECT_EQ(f.font->subscript[0], 11);
    EXPECT_EQ(f.font->superscript[3], 24);
    EXPECT_EQ(f.font->strikeoutSize, 31);
    EXPECT_EQ(f.font->xHeight, 450);
    EXPECT_EQ(f.font->capHeight, 650);
  }
  {
    // A positive OS/2 descender with a negative hhea one is negated.
    Bytes hhea = testing::hheaTable(800, -180, 0, 2);
    SfntBuilder b(0x00010000);
    b.add(tag("cmap"), testing::cmapTable({{3, 1, testing::cmapFormat4Map({{0x41, 1}})}}));
    b.add(tag("head"), testing::headTable(1000)).add(tag("hhea"), hhea);
    b.add(tag("OS/2"), os2Table(800, 200, 0));
    FontFixture f(b.build());
    ASSERT_NE(f.font, nullptr);
    // hhea says -180 and OS/2 says 200, so -200 can only be the OS/2 value with its sign turned.
    EXPECT_EQ(f.font->descender, -200);
  }
}

// Characters outside ASCII are remembered per font: codes that share a
// cache slot, unmapped codes and codes past the last plane answer what the
// map itself answers, in any order, also after the tables were purged.
TEST(SfntFont, RememberedGlyphsAnswerAsTheMapDoes) {
  SfntBuilder b(0x00010000);
  b.add(tag("cmap"), testing::cmapTable({{3, 10, testing::cmapFormat12({{0xE9, 0xE9, 7},
                                                                        {0x0627, 0x0628, 3},
                                                                        {0x0727, 0x0727, 5},
                                                                        {0x1F627, 0x1F627, 6}})}}));
  b.add(tag("head"), testing::headTable(1000)).add(tag("hhea"), testing::hheaTable(800, -200, 0, 1));
  b.add(tag("hmtx"), testing::metricsTable({{500, 10}}, {}));
  FontFixture f(b.build());
  ASSERT_NE(f.font, nullptr);
  // The cache has 256 slots, so the low eight bits pick one: 0x0627, 0x0727, 0x1F627, 0x0827 and
  // 0x110027 all compete for slot 0x27, and 0xE9 with 0x1E9 for another. For 0xFFFFFFFF, code + 1
  // no longer fits the upper 32 bits and becomes 0, the mark of an empty slot. The repeated 0x0627
  // comes back after others have displaced it.
  const uint32_t codes[] = {0x0627, 0x0727, 0x1F627, 0x0827, 0x0628, 0xE9, 0x1E9, 0x110027, 0xFFFFFFFF, 0x0627};
  int32_t e = 0;
  for (int round = 0; round < 3; ++round) {
    for (uint32_t c : codes) {
      EXPECT_EQ(glyphForChar(&e, f.font, c), cmapLookup(f.font->mainSubtable, &e, c)) << std::hex << c;
    }
    // Rounds two and three start with unloaded tables but a filled cache, so remembered glyphs and
    // fresh lookups are both exercised after a purge.
    purgeTables(f.font);
  }
  EXPECT_EQ(glyphForChar(&e, f.font, 0x0727), 5u);
  // 0x0827 is unmapped and follows 0x0727 in the same slot; a cache that ignored the full code
  // would answer 5.
  EXPECT_EQ(glyphForChar(&e, f.font, 0x0827), 0u);
  EXPECT_EQ(e, 0);
}

TEST(SfntFont, BaselinesLookupsAndSymbolFonts) {
  FontFixture f(baseFont().build());
  ASSERT_NE(f.font, nullptr);
  const int32_t horizontal[6] = {800, 300, -200, 0, 800, -200};
  // Each vertical value is the horizontal one plus 200, the depth of the descender: the centre
  // (800 - 200) / 2 = 300 becomes 500, and the roman baseline 0 becomes 200.
  const int32_t vertical[6] = {1000, 500, 0, 200, 1000, 0};
  int32_t e = 0;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(baseline(&e, f.font, i, 0), horizontal[i]) << i;
    EXPECT_EQ(baseline(&e, f.font, i, 1), vertical[i]) << i;
  }
  EXPECT_EQ(baseline(&e, f.font, 6, 0), 0);
  EXPECT_EQ(errorKind(e), kErrState);
  // Cleared so that the zero check after the lookups speaks for them alone; it also shows that the
  // unmapped 0x42 is no error.
  e = 0;
  EXPECT_EQ(glyphForChar(&e, f.font, 0x41), 1u);
  EXPECT_EQ(glyphForChar(&e, f.font, 0x42), 0u);
  EXPECT_EQ(glyphForChar(&e, f.font, 0x4E00), 2u);
  EXPECT_EQ(advanceWidth(&e, f.font, 1), 600);
  EXPECT_EQ(leftSideBearing(&e, f.font, 2), 30);
  EXPECT_EQ(pixelAdvanceWidth(&e, f.font, 1, 12), 7);  // 600 × 12 / 1000 = 7.2
  EXPECT_EQ(e, 0);

  SfntBuilder sym(0x00010000);
  sym.add(tag("cmap"), testing::cmapTable({{3, 0, testing::cmapFormat4Map({{0xF041, 3}})}}));
  sym.add(tag("head"), testing::headTable(1000));
  FontFixture s(sym.build());
  ASSERT_NE(s.font, nullptr);
  EXPECT_EQ(s.font->symbolCmap, 1);
  EXPECT_EQ(symbolCharFor(&e, s.font, 0x41), 0xF041u);
  // 0x41 was found at 0xF000 + 0x41, but nothing is mapped at 0xF042, so 0x42 comes back
  // unchanged.
  EXPECT_EQ(symbolCharFor(&e, s.font, 0x42), 0x42u);
}

TEST(SfntFont, NotDefFontOpensWithItsMetrics) {
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  SfntSource* source = createNotDefSource(&alloc, &e);
  SfntFont* font = createSfntFont(&alloc, &e, source, 0);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(unitsPerEm(font), 1000u);
  EXPECT_TRUE(hasCffOutlines(font));
  EXPECT_TRUE(hasVerticalMetrics(font));
  EXPECT_EQ(font->ascender, 678);
  EXPECT_EQ(font->descender, -322);
  EXPECT_EQ(font->lineGap, 200);
  EXPECT_EQ(font->xHeight, 395);
  EXPECT_EQ(font->capHeight, 615);
  EXPECT_EQ(font->underlinePosition, -75);
  EXPECT_EQ(advanceWidth(&e, font, 0), 500);
  // 700 differs from the units per em, 1000, which would be the answer without vmtx, so the
  // vertical metrics are really read.
  EXPECT_EQ(advanceHeight(&e, font, 0), 700);
  EXPECT_EQ(verticalOriginY(&e, font, 0), 700);
  for (uint32_t c : {0x20u, 0x41u, 0xE9u, 0x4E00u}) EXPECT_EQ(glyphForChar(&e, font, c), 0u);
  EXPECT_EQ(e, 0);
  destroySfntFont(font);
  source->destroy();
  EXPECT_EQ(alloc.live(), 0);
}

TEST(SfntFont, AllocationFailureAtEveryCallLeavesNoLeak) {
  Bytes bytes = baseFont().add(tag("OS/2"), os2Table(800, -200, 0)).build();
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  // Resetting after the source exists keeps its allocations out of the count, so the sweep refuses
  // only calls made while creating the font.
  alloc.reset();
  SfntFont* font = createSfntFont(&alloc, &e, source, 0);
  ASSERT_NE(font, nullptr);
  int64_t calls = alloc.calls();
  destroySfntFont(font);
  // Each pass refuses one call of the successful run, first to last, over the same source. A leak
  // in any pass surfaces in the final balance, which does not tell its n.
  for (int64_t n = 1; n <= calls; ++n) {
    e = 0;
    alloc.failAt(n);
    SfntFont* f = createSfntFont(&alloc, &e, source, 0);
    // The colour and bitmap tables are taken with a private error word: a
    // refusal there leaves the font without them, never fails it.
    if (f == nullptr) EXPECT_EQ(errorKind(e), kErrAlloc) << n;
    else EXPECT_EQ(e, 0) << n;
    destroySfntFont(f);
  }
  alloc.reset();
  source->destroy();
  EXPECT_EQ(alloc.live(), 0);
}

}  // namespace
}  // namespace tq::fonts
