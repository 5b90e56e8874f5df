#include "text/layout/opentype_layout.h"

#include "text/layout/feature_application.h"
#include "text/layout/shaping.h"

#include <gtest/gtest.h>

#include <vector>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/fonts/testing/sfnt_builder.h"
#include "text/layout/test_support.h"

namespace tq::text {
namespace {

using fonts::testing::ByteWriter;
using fonts::testing::Bytes;
using testing::BufferHolder;

Bytes coverage(const std::vector<uint16_t>& glyphs) {
  ByteWriter w;
  w.u16(1).u16(static_cast<uint32_t>(glyphs.size()));
  for (uint16_t g : glyphs) w.u16(g);
  return w.take();
}

// Subtable builders: each places its coverage (and other parts) after the
// fixed fields, offsets from the subtable start.
Bytes singleDelta(const std::vector<uint16_t>& cov, int delta) {
  ByteWriter w;
  w.u16(1).u16(6).u16(static_cast<uint32_t>(delta & 0xFFFF)).bytes(coverage(cov));
  return w.take();
}
Bytes multiple(uint16_t glyph, const std::vector<uint16_t>& out) {
  ByteWriter w;
  w.u16(1).u16(0).u16(1).u16(8);  // coverage offset patched below
  w.u16(static_cast<uint32_t>(out.size()));
  for (uint16_t g : out) w.u16(g);
  w.patchU16(2, static_cast<uint32_t>(w.size()));
  w.bytes(coverage({glyph}));
  return w.take();
}
// One ligature set for the first glyph, ligatures tried in order.
Bytes ligatures(uint16_t first, const std::vector<std::pair<uint16_t, std::vector<uint16_t>>>& ligs) {
  ByteWriter w;
  w.u16(1).u16(0).u16(1).u16(8);
  size_t set = w.size();
  w.u16(static_cast<uint32_t>(ligs.size()));
  size_t offsets = w.size();
  for (size_t k = 0; k < ligs.size(); ++k) w.u16(0);
  for (size_t k = 0; k < ligs.size(); ++k) {
    w.patchU16(offsets + 2 * k, static_cast<uint32_t>(w.size() - set));
    w.u16(ligs[k].first).u16(static_cast<uint32_t>(ligs[k].second.size() + 1));
    for (uint16_t g : ligs[k].second) w.u16(g);
  }
  w.patchU16(2, static_cast<uint32_t>(w.size()));
  w.bytes(coverage({first}));
  return w.take();
}
// Context format 3 over input coverages with (sequence index, lookup) records.
Bytes contextCoverages(const std::vector<std::vector<uint16_t>>& inputs,
                       const std::vector<std::pair<uint16_t, uint16_t>>& records) {
  ByteWriter w;
  w.u16(3).u16(static_cast<uint32_t>(inputs.size())).u16(static_cast<uint32_t>(records.size()));
  size_t covs = w.size();
  for (size_t k = 0; k < inputs.size(); ++k) w.u16(0);
  for (auto [seq, lookup] : records) w.u16(seq).u16(lookup);
  for (size_t k = 0; k < inputs.size(); ++k) {
    w.patchU16(covs + 2 * k, static_cast<uint32_t>(w.size()));
    w.bytes(coverage(inputs[k]));
  }
  return w.take();
}

struct Lookup {
  uint16_t type;
  uint16_t flag;
  std::vector<Bytes> subtables;
};

// GSUB with one DFLT script whose default language system lists every
// feature; features name lookups by index.
Bytes gsubTable(const std::vector<std::pair<uint32_t, std::vector<uint16_t>>>& features, const std::vector<Lookup>& lookups) {
  ByteWriter w;
  w.u32(0x00010000).u16(10).u16(0).u16(0);
  // ScriptList.
  w.u16(1).u32(kTagDflt).u16(8);
  w.u16(4).u16(0);  // Script: default LangSys at 4
  w.u16(0).u16(0xFFFF).u16(static_cast<uint32_t>(features.size()));
  for (size_t k = 0; k < features.size(); ++k) w.u16(static_cast<uint32_t>(k));
  // FeatureList.
  size_t featureList = w.size();
  w.patchU16(6, static_cast<uint32_t>(featureList));
  w.u16(static_cast<uint32_t>(features.size()));
  size_t records = w.size();
  for (auto& f : features) w.u32(f.first).u16(0);
  for (size_t k = 0; k < features.size(); ++k) {
    w.patchU16(records + 6 * k + 4, static_cast<uint32_t>(w.size() - featureList));
    w.u16(0).u16(static_cast<uint32_t>(features[k].second.size()));
    for (uint16_t l : features[k].second) w.u16(l);
  }
  // LookupList.
  size_t lookupList = w.size();
  w.patchU16(8, static_cast<uint32_t>(lookupList));
  w.u16(static_cast<uint32_t>(lookups.size()));
  size_t offsets = w.size();
  for (size_t k = 0; k < lookups.size(); ++k) w.u16(0);
  for (size_t k = 0; k < lookups.size(); ++k) {
    size_t at = w.size();
    w.patchU16(offsets + 2 * k, static_cast<uint32_t>(at - lookupList));
    w.u16(lookups[k].type).u16(lookups[k].flag).u16(static_cast<uint32_t>(lookups[k].subtables.size()));
    size_t subs = w.size();
    for (size_t j = 0; j < lookups[k].subtables.size(); ++j) w.u16(0);
    if (lookups[k].flag & 0x10) w.u16(0);  // mark filtering set 0
    for (size_t j = 0; j < lookups[k].subtables.size(); ++j) {
      w.patchU16(subs + 2 * j, static_cast<uint32_t>(w.size() - at));
      w.bytes(lookups[k].subtables[j]);
    }
  }
  return w.take();
}

// GDEF with glyph classes: format 1 from glyph 0.
Bytes gdefTable(const std::vector<uint16_t>& classes) {
  ByteWriter w;
  w.u32(0x00010000).u16(12).u16(0).u16(0).u16(0);
  w.u16(1).u16(0).u16(static_cast<uint32_t>(classes.size()));
  for (uint16_t c : classes) w.u16(c);
  return w.take();
}

struct LayoutFont {
  fonts::testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  Bytes data;
  fonts::SfntSource* source = nullptr;
  fonts::SfntFont* font = nullptr;
  LayoutFont(Bytes gsub, Bytes gdef = {}, const char (&tableTag)[5] = "GSUB") {
    using fonts::testing::tag;
    fonts::testing::SfntBuilder b(0x00010000);
    b.add(tag("cmap"), fonts::testing::cmapTable({{3, 1, fonts::testing::cmapFormat4Map({{0x41, 1}})}}));
    b.add(tag("head"), fonts::testing::headTable(1000));
    b.add(tag("hhea"), fonts::testing::hheaTable(800, -200, 0, 1));
    b.add(tag("hmtx"), fonts::testing::metricsTable({{500, 0}}, {}));
    b.add(tag(tableTag), std::move(gsub));
    if (!gdef.empty()) b.add(tag("GDEF"), std::move(gdef));
    data = b.build();
    source = fonts::createMemorySource(&alloc, &e, data.data(), data.size(), 0, nullptr);
    font = fonts::createSfntFont(&alloc, &e, source, 0);
  }
  ~LayoutFont() {
    fonts::destroySfntFont(font);
    if (source != nullptr) source->destroy();
  }
};

constexpr uint32_t kLiga = makeLayoutTag('l', 'i', 'g', 'a');
constexpr uint32_t kCcmp = makeLayoutTag('c', 'c', 'm', 'p');

std::vector<int32_t> glyphsOf(LayoutBuffer* b) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < b->count; ++i) out.push_back(b->entries[i].code);
  return out;
}

// Glyph ids stand for themselves: the buffer's codes are the glyph ids.
int32_t shape(LayoutFont& f, LayoutBuffer* b, std::vector<uint32_t> features = {kLiga}) {
  return applyLayoutFeatures(f.font, kTagGsub, makeLayoutTag('l', 'a', 't', 'n'), kTagLangDflt, features.data(),
                                   static_cast<int32_t>(features.size()), b, 0, b->count, 0, b->count, nullptr);
}

TEST(GlyphSubstitution, SingleMultipleAndLigatures) {
  LayoutFont f(gsubTable({{kLiga, {0, 1, 2}}},
                         {{1, 0, {singleDelta({5}, 0xFFFF)}},
                          {2, 0, {multiple(7, {7, 8, 9})}},
                          {4, 0, {ligatures(10, {{50, {10, 11}}, {51, {10}}})}}}));
  ASSERT_NE(f.font, nullptr);
  ASSERT_TRUE(fonts::hasGsub(f.font));
  BufferHolder h(std::vector<int32_t>{5, 7, 3, 10, 10, 11, 10, 10, 12});
  int32_t end = shape(f, h.buffer);
  EXPECT_EQ(h->error, 0);
  EXPECT_EQ(glyphsOf(h.buffer), (std::vector<int32_t>{4, 7, 8, 9, 3, 50, 51, 12}));
  EXPECT_EQ(end, 8);
}

TEST(GlyphSubstitution, LigatureAcrossAMark) {
  // f mark f i with ignore-marks: ligateComponents keeps the mark after the
  // ligature, its component index 0... set from the classes.
  LayoutFont f(gsubTable({{kLiga, {0}}}, {{4, 8, {ligatures(10, {{60, {10, 11}}})}}}),
               gdefTable({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
  BufferHolder h(std::vector<int32_t>{10, 20, 10, 11, 3});
  int32_t end = shape(f, h.buffer);
  EXPECT_EQ(h->error, 0);
  EXPECT_EQ(glyphsOf(h.buffer), (std::vector<int32_t>{60, 20, 3}));
  EXPECT_EQ(end, 3);
  EXPECT_EQ(h->entries[0].extension->componentCount, 3);
}

// A ligature lookup's pass closes the buffer up once at its end: the result
// equals applying each ligature as it is found. The reference runs the same
// ligatures through extension subtables of which one is of another type,
// which keeps that lookup on the one-ligature-at-a-time path.
Bytes extension(uint16_t type, const Bytes& sub) {
  ByteWriter w;
  w.u16(1).u16(type).u32(8).bytes(sub);
  return w.take();
}

TEST(GlyphSubstitution, LigaturePassEqualsOneLigatureAtATime) {
  std::vector<uint16_t> classes(62, 0);
  classes[10] = classes[11] = classes[12] = 1;
  classes[20] = 3;
  classes[60] = classes[61] = 2;
  Bytes ligs = ligatures(10, {{60, {20, 11}}, {60, {11}}, {61, {10, 12}}, {61, {12}}});
  // The ligatures of a run: glyphs 10, 11, 12, the mark 20 and 3, by a fixed
  // sequence; a mark between components stays after the ligature.
  std::vector<int32_t> codes;
  uint32_t seed = 12345;
  for (int k = 0; k < 600; ++k) {
    seed = seed * 1103515245u + 12345u;
    const int32_t pick[] = {10, 11, 12, 20, 3, 10, 11};
    codes.push_back(pick[(seed >> 16) % 7]);
  }
  for (uint16_t flags : {uint16_t{0}, uint16_t{8}}) {
    LayoutFont gap(gsubTable({{kLiga, {0}}}, {{4, flags, {ligs}}}), gdefTable(classes));
    LayoutFont oneByOne(gsubTable({{kLiga, {0}}}, {{7, flags, {extension(4, ligs), extension(1, singleDelta({999}, 1))}}}),
                        gdefTable(classes));
    for (int32_t runStart : {0, 7}) {
      BufferHolder a(codes), b(codes);
      std::vector<uint32_t> features = {kLiga};
      int32_t runEnd = static_cast<int32_t>(codes.size()) - 40;  // a tail after the run
      int32_t endA = applyLayoutFeatures(gap.font, kTagGsub, makeLayoutTag('l', 'a', 't', 'n'), kTagLangDflt,
                                         features.data(), 1, a.buffer, 0, a->count, runStart, runEnd, nullptr);
      int32_t endB = applyLayoutFeatures(oneByOne.font, kTagGsub, makeLayoutTag('l', 'a', 't', 'n'), kTagLangDflt,
                                         features.data(), 1, b.buffer, 0, b->count, runStart, runEnd, nullptr);
      ASSERT_EQ(a->error, 0);
      ASSERT_EQ(b->error, 0);
      EXPECT_EQ(endA, endB);
      EXPECT_LT(a->count, static_cast<int32_t>(codes.size()) - 60);  // many ligatures formed
      ASSERT_EQ(a->count, b->count);
      for (int32_t i = 0; i <= a->count; ++i) {
        EXPECT_EQ(a->clusters[i].word0, b->clusters[i].word0) << i;
        EXPECT_EQ(a->clusters[i].word1, b->clusters[i].word1) << i;
        if (i == a->count) break;
        EXPECT_EQ(a->entries[i].code, b->entries[i].code) << i;
        EXPECT_EQ(a->entries[i].flags, b->entries[i].flags) << i;
        EXPECT_EQ(a->entries[i].extension->componentCount, b->entries[i].extension->componentCount) << i;
        EXPECT_EQ(a->entries[i].extension->componentIndex, b->entries[i].extension->componentIndex) << i;
      }
    }
  }
}

TEST(GlyphSubstitution, HostileFontsEnd) {
  // A contextual lookup that names itself: nesting stops at 8 levels.
  {
    LayoutFont f(gsubTable({{kCcmp, {0}}}, {{5, 0, {contextCoverages({{1}}, {{0, 0}})}}}));
    BufferHolder h(std::vector<int32_t>{1, 1});
    shape(f, h.buffer, {kCcmp});
    EXPECT_EQ(fonts::errorKind(h->error), 7);
    EXPECT_EQ(fonts::errorModule(h->error), kModLayoutTables);
    EXPECT_EQ(glyphsOf(h.buffer), (std::vector<int32_t>{1, 1}));
  }
  // Two lookups naming each other.
  {
    LayoutFont f(gsubTable({{kCcmp, {0}}}, {{5, 0, {contextCoverages({{1}}, {{0, 1}})}},
                                             {5, 0, {contextCoverages({{1}}, {{0, 0}})}}}));
    BufferHolder h(std::vector<int32_t>{1});
    shape(f, h.buffer, {kCcmp});
    EXPECT_EQ(fonts::errorKind(h->error), 7);
  }
  // Multiple substitution beyond the growth cap (16 x 2 + 256 = 288).
  {
    std::vector<uint16_t> many(300, 2);
    LayoutFont f(gsubTable({{kCcmp, {0}}}, {{2, 0, {multiple(1, many)}}}));
    BufferHolder h(std::vector<int32_t>{1, 1});
    int32_t end = shape(f, h.buffer, {kCcmp});
    EXPECT_EQ(fonts::errorKind(h->error), 7);
    EXPECT_EQ(end, 2);
    EXPECT_EQ(h->count, 2);
  }
  // Repeated growth across lookups stops at the cap and keeps what was shaped.
  {
    std::vector<uint16_t> ten(10, 1);
    LayoutFont f(gsubTable({{kCcmp, {0, 1, 2}}}, {{2, 0, {multiple(1, ten)}}, {2, 0, {multiple(1, ten)}},
                                                    {2, 0, {multiple(1, ten)}}}));
    BufferHolder h(std::vector<int32_t>{1});
    int32_t end = shape(f, h.buffer, {kCcmp});
    EXPECT_EQ(fonts::errorKind(h->error), 7);
    EXPECT_EQ(end, h->count);
    EXPECT_LE(h->count, 1 + 16 + 256);
  }
  // A nested ligature before a later record: the later position is stale.
  {
    LayoutFont f(gsubTable({{kCcmp, {0}}}, {{5, 0, {contextCoverages({{1}, {2}, {3}}, {{0, 1}, {2, 2}})}},
                                             {4, 0, {ligatures(1, {{40, {2, 3}}})}},
                                             {1, 0, {singleDelta({3}, 1)}}}));
    BufferHolder h(std::vector<int32_t>{1, 2, 3});
    int32_t end = shape(f, h.buffer, {kCcmp});
    EXPECT_EQ(glyphsOf(h.buffer), (std::vector<int32_t>{40}));
    EXPECT_EQ(end, 1);
    EXPECT_EQ(fonts::errorKind(h->error), 7);
  }
  // A lookup type this table has no handler for: kind 4, glyphs unchanged.
  {
    LayoutFont f(gsubTable({{kCcmp, {0}}}, {{8, 0, {singleDelta({1}, 1)}}}));
    BufferHolder h(std::vector<int32_t>{1});
    shape(f, h.buffer, {kCcmp});
    EXPECT_EQ(fonts::errorKind(h->error), 4);
    EXPECT_EQ(h->entries[0].code, 1);
  }
}

// Damaged counts and indices: an index past the LookupList is skipped, a
// count past the table's end is cut to the entries present, and one call
// visits a bounded number of subtables; each reports kind 7 and the lookups
// that are whole still apply.
TEST(GlyphSubstitution, DamagedCountsAndIndicesAreBounded) {
  auto u16At = [](const Bytes& b, size_t at) { return static_cast<uint32_t>((b[at] << 8) | b[at + 1]); };
  // The lookup count of the first feature, in table offsets.
  auto firstFeatureCount = [&](const Bytes& b) {
    size_t list = u16At(b, 6);
    return list + u16At(b, list + 6) + 2;
  };
  Bytes pastList = gsubTable({{kCcmp, {9, 0}}}, {{1, 0, {singleDelta({1}, 1)}}});
  Bytes pastEnd = gsubTable({{kCcmp, {0}}}, {{1, 0, {singleDelta({1}, 1)}}});
  // The feature's one index is the table's last bytes but for its lookups:
  // moving the lookups before it is not possible, so the count claims more
  // entries than the table holds after the index.
  pastEnd[firstFeatureCount(pastEnd)] = 0x7F;
  pastEnd[firstFeatureCount(pastEnd) + 1] = 0xFF;
  std::vector<Bytes> misses(6000, singleDelta({9}, 1));
  misses.push_back(singleDelta({1}, 1));
  Bytes manySubtables = gsubTable({{kCcmp, {0}}}, {{1, 0, misses}});
  struct Case {
    const char* what;
    Bytes table;
    int32_t glyph;  // after shaping glyph 1
  } cases[] = {
      {"index past the list", pastList, 2},
      {"count past the table", pastEnd, 2},
      {"6,000 subtables for one glyph", manySubtables, 1},
  };
  for (const Case& c : cases) {
    LayoutFont f(c.table);
    BufferHolder h(std::vector<int32_t>{1});
    shape(f, h.buffer, {kCcmp});
    EXPECT_EQ(fonts::errorModule(h->error), kModLayoutTables) << c.what;
    EXPECT_EQ(fonts::errorKind(h->error), fonts::kErrMalformed) << c.what;
    EXPECT_EQ(h->entries[0].code, c.glyph) << c.what;
  }
}

// Lookups turn most glyphs away before their subtables are walked: the
// shortcut must keep every covered glyph, whichever bits of its id it tests
// (neighbours across 16, 64, 512 and 4096 boundaries, ranges of format 2),
// and must not hide a fault a subtable reports for a glyph it cannot cover.
TEST(GlyphSubstitution, CoverageShortcutKeepsEveryCoveredGlyph) {
  auto rangeDelta = [](const std::vector<std::pair<uint16_t, uint16_t>>& ranges, int delta) {
    ByteWriter w;
    w.u16(1).u16(6).u16(static_cast<uint32_t>(delta & 0xFFFF));
    w.u16(2).u16(static_cast<uint32_t>(ranges.size()));
    uint32_t index = 0;
    for (auto [first, last] : ranges) {
      w.u16(first).u16(last).u16(index);
      index += last - first + 1u;
    }
    return w.take();
  };
  std::vector<uint16_t> listed = {1, 15, 63, 64, 511, 700, 4097, 40000, 65534};
  std::vector<std::pair<uint16_t, uint16_t>> ranges = {{300, 420}, {5000, 9000}, {20000, 20000}};
  LayoutFont f(gsubTable({{kCcmp, {0}}}, {{1, 0, {singleDelta(listed, 1), rangeDelta(ranges, 2)}}}));
  std::vector<int32_t> probes, expected;
  auto covered = [&](int32_t g) {
    for (uint16_t l : listed) if (l == g) return 1;
    for (auto [a, z] : ranges) if (g >= a && g <= z) return 2;
    return 0;
  };
  for (int32_t g : {0, 2, 14, 16, 62, 65, 128, 299, 421, 512, 4096, 4999, 9001, 19999, 20001, 65535}) probes.push_back(g);
  for (uint16_t g : listed) probes.push_back(g);
  for (auto [a, z] : ranges) {
    probes.push_back(a);
    probes.push_back((a + z) / 2);
    probes.push_back(z);
  }
  for (int32_t g : probes) expected.push_back(g + covered(g));
  BufferHolder h(probes);
  shape(f, h.buffer, {kCcmp});
  EXPECT_EQ(h->error, 0);
  EXPECT_EQ(glyphsOf(h.buffer), expected);

  // A coverage of a format this engine does not read reports kind 4 even
  // for a glyph a digest of the readable subtable would turn away.
  ByteWriter bad;
  bad.u16(1).u16(6).u16(1).u16(9).u16(0);
  LayoutFont g(gsubTable({{kCcmp, {0}}}, {{1, 0, {singleDelta({5}, 1), bad.take()}}}));
  BufferHolder h2(std::vector<int32_t>{3000});
  shape(g, h2.buffer, {kCcmp});
  EXPECT_EQ(fonts::errorKind(h2->error), 4);
}

TEST(GlyphSubstitution, ContextAppliesNestedLookups) {
  // 1 2 3 -> the 2 after a 1 and before a 3 becomes 9.
  LayoutFont f(gsubTable({{kCcmp, {0}}}, {{5, 0, {contextCoverages({{1}, {2}, {3}}, {{1, 1}})}},
                                           {1, 0, {singleDelta({2}, 7)}}}));
  BufferHolder h(std::vector<int32_t>{2, 1, 2, 3, 2});
  shape(f, h.buffer, {kCcmp});
  EXPECT_EQ(h->error, 0);
  EXPECT_EQ(glyphsOf(h.buffer), (std::vector<int32_t>{2, 1, 9, 3, 2}));
}

// Pair adjustment, format 1 (linear search, glyph 2 listed last) and
// format 2 (classes); single adjustment.
TEST(GlyphPositioning, SingleAndPairAdjustments) {
  ByteWriter pair1;
  pair1.u16(1).u16(0).u16(4).u16(0).u16(1).u16(12);  // xAdvance on the first; no second record
  pair1.u16(2).u16(3).s16(-50).u16(2).s16(-70);       // PairSet: (3, -50), (2, -70)
  pair1.patchU16(2, static_cast<uint32_t>(pair1.size()));
  pair1.bytes(coverage({1}));
  ByteWriter pair2;
  pair2.u16(2).u16(0).u16(4).u16(1).u16(0).u16(0).u16(2).u16(2);  // vf1 xAdvance, vf2 xPlacement
  pair2.s16(0).s16(0).s16(0).s16(0).s16(0).s16(0).s16(-30).s16(5);  // class 1 x class 1: (-30, +5)
  pair2.patchU16(8, static_cast<uint32_t>(pair2.size()));
  pair2.u16(1).u16(4).u16(1).u16(1);  // classDef1: glyph 4 -> 1
  pair2.patchU16(10, static_cast<uint32_t>(pair2.size()));
  pair2.u16(1).u16(5).u16(1).u16(1);  // classDef2: glyph 5 -> 1
  pair2.patchU16(2, static_cast<uint32_t>(pair2.size()));
  pair2.bytes(coverage({4}));
  ByteWriter single;
  single.u16(1).u16(8).u16(2).s16(100).bytes(coverage({9}));  // yPlacement +100
  constexpr uint32_t kKern = makeLayoutTag('k', 'e', 'r', 'n');
  LayoutFont f(gsubTable({{kKern, {0, 1, 2}}}, {{2, 0, {pair1.take()}}, {2, 0, {pair2.take()}}, {1, 0, {single.take()}}}),
               {}, "GPOS");
  ASSERT_TRUE(fonts::hasGpos(f.font));
  BufferHolder h(std::vector<int32_t>{1, 2, 1, 1, 3, 4, 5, 9});
  const uint32_t features[] = {kKern};
  int32_t end = applyLayoutFeatures(f.font, kTagGpos, makeLayoutTag('l', 'a', 't', 'n'), kTagLangDflt, features, 1,
                                    h.buffer, 0, h->count, 0, h->count, nullptr);
  EXPECT_EQ(h->error, 0);
  EXPECT_EQ(end, 8);
  EXPECT_EQ(h->entries[0].xAdvance, -70);  // 1 2: the last record of the set
  EXPECT_EQ(h->entries[2].xAdvance, 0);    // 1 1: no record
  EXPECT_EQ(h->entries[3].xAdvance, -50);  // 1 3: the second glyph started no pair of its own
  EXPECT_EQ(h->entries[5].xAdvance, -30);  // 4 5 by classes
  EXPECT_EQ(h->entries[6].extension->xOffset, 5);
  EXPECT_EQ(h->entries[7].extension->yOffset, 100);
  EXPECT_FALSE(h->entries[7].flags2 & kFlags2VerticallyUnmoved);
}

// Anchors: format 0 stands for a null offset.
struct Anchor {
  uint16_t format;
  int16_t x, y;
};
constexpr Anchor kNoAnchor{0, 0, 0};

// Writes the anchor at the end of w and patches its offset (from base) at slot.
void placeAnchor(ByteWriter& w, size_t slot, size_t base, const Anchor& a) {
  if (a.format == 0) return;
  w.patchU16(slot, static_cast<uint32_t>(w.size() - base));
  w.u16(a.format).s16(a.x).s16(a.y);
  if (a.format == 3) w.u16(0).u16(0);
}

// Mark attachment format 1; bases hold, per base (per component for
// mark-to-ligature), one anchor per mark class.
Bytes markAttachment(const std::vector<uint16_t>& markCov, const std::vector<std::pair<uint16_t, Anchor>>& marks,
                     const std::vector<uint16_t>& baseCov, uint16_t classCount,
                     const std::vector<std::vector<std::vector<Anchor>>>& bases, bool ligatures) {
  ByteWriter w;
  w.u16(1).u16(0).u16(0).u16(classCount).u16(0).u16(0);
  size_t markArray = w.size();
  w.patchU16(8, static_cast<uint32_t>(markArray));
  w.u16(static_cast<uint32_t>(marks.size()));
  for (size_t k = 0; k < marks.size(); ++k) w.u16(marks[k].first).u16(0);
  for (size_t k = 0; k < marks.size(); ++k) placeAnchor(w, markArray + 2 + 4 * k + 2, markArray, marks[k].second);
  size_t baseArray = w.size();
  w.patchU16(10, static_cast<uint32_t>(baseArray));
  w.u16(static_cast<uint32_t>(bases.size()));
  if (ligatures) {
    for (size_t k = 0; k < bases.size(); ++k) w.u16(0);
    for (size_t k = 0; k < bases.size(); ++k) {
      size_t attach = w.size();
      w.patchU16(baseArray + 2 + 2 * k, static_cast<uint32_t>(attach - baseArray));
      w.u16(static_cast<uint32_t>(bases[k].size()));
      for (size_t j = 0; j < bases[k].size() * classCount; ++j) w.u16(0);
      for (size_t j = 0; j < bases[k].size(); ++j) {
        for (size_t m = 0; m < classCount; ++m) placeAnchor(w, attach + 2 + 2 * (j * classCount + m), attach, bases[k][j][m]);
      }
    }
  } else {
    for (size_t k = 0; k < bases.size() * classCount; ++k) w.u16(0);
    for (size_t k = 0; k < bases.size(); ++k) {
      for (size_t m = 0; m < classCount; ++m) placeAnchor(w, baseArray + 2 + 2 * (k * classCount + m), baseArray, bases[k][0][m]);
    }
  }
  w.patchU16(2, static_cast<uint32_t>(w.size()));
  w.bytes(coverage(markCov));
  w.patchU16(4, static_cast<uint32_t>(w.size()));
  w.bytes(coverage(baseCov));
  return w.take();
}

Bytes cursiveAttachment(const std::vector<uint16_t>& cov, const std::vector<std::pair<Anchor, Anchor>>& entryExit) {
  ByteWriter w;
  w.u16(1).u16(0).u16(static_cast<uint32_t>(entryExit.size()));
  for (size_t k = 0; k < entryExit.size(); ++k) w.u16(0).u16(0);
  for (size_t k = 0; k < entryExit.size(); ++k) {
    placeAnchor(w, 6 + 4 * k, 0, entryExit[k].first);
    placeAnchor(w, 6 + 4 * k + 2, 0, entryExit[k].second);
  }
  w.patchU16(2, static_cast<uint32_t>(w.size()));
  w.bytes(coverage(cov));
  return w.take();
}

// GDEF 1.2: glyph classes and mark attachment classes (format 1 from glyph
// 0) and mark glyph sets.
Bytes gdefWithMarkClasses(const std::vector<uint16_t>& classes, const std::vector<uint16_t>& attachClasses,
                          const std::vector<std::vector<uint16_t>>& sets) {
  ByteWriter w;
  w.u32(0x00010002).u16(0).u16(0).u16(0).u16(0).u16(0);
  w.patchU16(4, static_cast<uint32_t>(w.size()));
  w.u16(1).u16(0).u16(static_cast<uint32_t>(classes.size()));
  for (uint16_t c : classes) w.u16(c);
  w.patchU16(10, static_cast<uint32_t>(w.size()));
  w.u16(1).u16(0).u16(static_cast<uint32_t>(attachClasses.size()));
  for (uint16_t c : attachClasses) w.u16(c);
  size_t setsAt = w.size();
  w.patchU16(12, static_cast<uint32_t>(setsAt));
  w.u16(1).u16(static_cast<uint32_t>(sets.size()));
  for (size_t k = 0; k < sets.size(); ++k) w.u32(0);
  for (size_t k = 0; k < sets.size(); ++k) {
    size_t at = w.size() - setsAt;
    w.bytes(coverage(sets[k]));
    w.patchU16(setsAt + 4 + 4 * k, 0);
    w.patchU16(setsAt + 4 + 4 * k + 2, static_cast<uint32_t>(at));
  }
  return w.take();
}

// Glyphs 1-9 bases, 20-29 marks, 60 a ligature.
std::vector<uint16_t> glyphClasses() {
  std::vector<uint16_t> c(61, 0);
  for (int g = 1; g <= 9; ++g) c[g] = 1;
  for (int g = 20; g <= 29; ++g) c[g] = 3;
  c[60] = 2;
  return c;
}

constexpr uint32_t kMark = makeLayoutTag('m', 'a', 'r', 'k');

// Glyph runs: a mark continues its base's cluster (as analysis leaves it);
// advances of 500 for bases and ligatures, 0 for marks.
void prepareRun(LayoutBuffer* b, int level = 0) {
  for (int32_t i = 0; i < b->count; ++i) {
    bool mark = b->entries[i].code >= 20 && b->entries[i].code <= 29;
    if (mark && i > 0) b->clusters[i].word0 &= ~kClusterGrapheme; else b->clusters[i].word0 |= kClusterGrapheme;
    b->entries[i].xAdvance = mark ? 0 : 500;
    b->entries[i].flags2 |= kFlags2VerticallyUnmoved;
    b->entries[i].flags = (b->entries[i].flags & ~kFlagLevelMask) | (static_cast<uint32_t>(level) << kFlagLevelShift);
  }
}

int32_t position(LayoutFont& f, LayoutBuffer* b, uint32_t feature = kMark) {
  return applyLayoutFeatures(f.font, kTagGpos, makeLayoutTag('l', 'a', 't', 'n'), kTagLangDflt, &feature, 1, b, 0,
                             b->count, 0, b->count, nullptr);
}

struct Moved {
  int32_t xOffset, yOffset, xAdvance;
  bool attached;
};
std::vector<Moved> placements(LayoutBuffer* b) {
  std::vector<Moved> out;
  for (int32_t i = 0; i < b->count; ++i) {
    out.push_back({b->entries[i].extension->xOffset, b->entries[i].extension->yOffset, b->entries[i].xAdvance,
                   (b->clusters[i].word1 & kJoinAttached) != 0});
  }
  return out;
}
bool operator==(const Moved& a, const Moved& b) {
  return a.xOffset == b.xOffset && a.yOffset == b.yOffset && a.xAdvance == b.xAdvance && a.attached == b.attached;
}
void PrintTo(const Moved& m, std::ostream* os) {
  *os << "(" << m.xOffset << "," << m.yOffset << " adv " << m.xAdvance << (m.attached ? " attached)" : ")");
}

// Two mark-to-base lookups over base, mark, mark: each mark finds the base
// past the other mark. Mark 22's base anchor offset is 0 (it stays), mark 23
// is not in the base coverage's reach (a mark that starts the run), and a
// right-to-left run measures from the base's other side.
TEST(GlyphPositioning, MarkToBase) {
  Bytes lookup0 = markAttachment({20, 22, 23}, {{0, {1, 50, 0}}, {1, {1, 0, 0}}, {0, {1, 0, 0}}}, {1}, 2,
                                 {{{{1, 300, 600}, kNoAnchor}}}, false);
  Bytes lookup1 = markAttachment({21}, {{0, {3, 60, 10}}}, {1}, 1, {{{{1, 300, 600}}}}, false);
  LayoutFont f(gsubTable({{kMark, {0, 1}}}, {{4, 0, {lookup0}}, {4, 0, {lookup1}}}), gdefTable(glyphClasses()), "GPOS");
  struct Case {
    std::vector<int32_t> glyphs;
    int level;
    std::vector<Moved> want;
  };
  const Case cases[] = {
      {{1, 20, 21, 22}, 0, {{0, 0, 500, false}, {-250, 600, 0, true}, {-260, 590, 0, true}, {0, 0, 0, false}}},
      {{1, 21, 20}, 1, {{0, 0, 500, false}, {240, 590, 0, true}, {250, 600, 0, true}}},
      {{23, 1}, 0, {{0, 0, 0, false}, {0, 0, 500, false}}},
  };
  for (const Case& c : cases) {
    BufferHolder h(c.glyphs);
    prepareRun(h.buffer, c.level);
    EXPECT_EQ(position(f, h.buffer), h->count);
    EXPECT_EQ(h->error, 0);
    EXPECT_EQ(placements(h.buffer), c.want);
  }
}

// Mark-to-ligature picks the mark's component (past the last: the last);
// mark-to-mark needs equal component indices.
TEST(GlyphPositioning, MarkToLigatureAndMark) {
  Bytes ligature = markAttachment({20}, {{0, {1, 0, 0}}}, {60}, 1, {{{{1, 100, 500}}, {{1, 400, 550}}}}, true);
  Bytes toMark = markAttachment({21}, {{0, {1, 0, 0}}}, {20}, 1, {{{{1, 10, 300}}}}, false);
  LayoutFont f(gsubTable({{kMark, {0, 1}}}, {{5, 0, {ligature}}, {6, 0, {toMark}}}), gdefTable(glyphClasses()), "GPOS");
  BufferHolder h(std::vector<int32_t>{60, 20, 20, 21, 20, 21});
  prepareRun(h.buffer);
  setExtensionField(h.buffer, 2, &EntryExtension::componentIndex, uint16_t{1});
  setExtensionField(h.buffer, 3, &EntryExtension::componentIndex, uint16_t{1});
  setExtensionField(h.buffer, 4, &EntryExtension::componentIndex, uint16_t{7});
  position(f, h.buffer);
  EXPECT_EQ(h->error, 0);
  EXPECT_EQ(placements(h.buffer), (std::vector<Moved>{{0, 0, 500, false},
                                                      {-400, 500, 0, true},
                                                      {-100, 550, 0, true},
                                                      {-90, 850, 0, true},  // on the mark at 2
                                                      {-100, 550, 0, true},
                                                      {0, 0, 0, false}}));  // component 0 against 7
}

// The lookup flags choose which marks attach: a mark filtering set, a mark
// attachment class, and ignore-marks skipping the mark itself.
TEST(GlyphPositioning, MarkAttachmentHonoursLookupFlags) {
  Bytes sub = markAttachment({20, 21}, {{0, {1, 0, 0}}, {0, {1, 0, 0}}}, {1}, 1, {{{{1, 0, 700}}}}, false);
  struct Case {
    uint16_t flag;
    std::vector<int32_t> moved;  // y offsets of the two marks
  };
  const Case cases[] = {{0, {700, 700}}, {0x10, {0, 700}}, {0x0200, {700, 0}}, {0x08, {0, 0}}};
  for (const Case& c : cases) {
    Bytes gpos = gsubTable({{kMark, {0}}}, {{4, c.flag, {sub}}});
    std::vector<uint16_t> classes = glyphClasses();
    std::vector<uint16_t> attach(22, 0);
    attach[20] = 2;
    attach[21] = 1;
    LayoutFont f(gpos, gdefWithMarkClasses(classes, attach, {{21}}), "GPOS");
    BufferHolder h(std::vector<int32_t>{1, 20, 21});
    prepareRun(h.buffer);
    position(f, h.buffer);
    EXPECT_EQ(h->error, 0) << c.flag;
    EXPECT_EQ(h->entries[1].extension->yOffset, c.moved[0]) << c.flag;
    EXPECT_EQ(h->entries[2].extension->yOffset, c.moved[1]) << c.flag;
  }
}

// Cursive attachment joins exit to entry; in a right-to-left run the first
// glyph moves instead. An anchor of an unknown format attaches nothing.
TEST(GlyphPositioning, CursiveAttachment) {
  Bytes sub = cursiveAttachment({1, 2, 3}, {{kNoAnchor, {1, 500, 100}}, {{1, 20, 40}, kNoAnchor}, {{9, 0, 0}, kNoAnchor}});
  for (uint16_t flag : {0, 1}) {
    LayoutFont f(gsubTable({{kMark, {0}}}, {{3, flag, {sub}}}), {}, "GPOS");
    BufferHolder h(std::vector<int32_t>{1, 2});
    prepareRun(h.buffer, flag);
    h->entries[1].xAdvance = 600;
    position(f, h.buffer);
    EXPECT_EQ(h->error, 0);
    const LayoutEntry* e = h->entries;
    if (flag == 0) {
      EXPECT_EQ(placements(h.buffer), (std::vector<Moved>{{0, 0, 500, false}, {-20, -40, 580, true}}));
      EXPECT_EQ(e[0].extension->yAdvance, 100);
      EXPECT_EQ(e[1].extension->yAdvance, -40);
      EXPECT_TRUE(e[0].flags2 & kFlags2VerticallyUnmoved);
      EXPECT_FALSE(e[1].flags2 & kFlags2VerticallyUnmoved);
    } else {
      EXPECT_EQ(placements(h.buffer), (std::vector<Moved>{{-500, -100, 0, false}, {0, 0, 20, true}}));
      EXPECT_EQ(e[0].extension->yAdvance, 100);
      EXPECT_EQ(e[1].extension->yAdvance, 40);
      EXPECT_FALSE(e[0].flags2 & kFlags2VerticallyUnmoved);
      EXPECT_TRUE(e[1].flags2 & kFlags2VerticallyUnmoved);
    }
  }
  LayoutFont f(gsubTable({{kMark, {0}}}, {{3, 0, {sub}}}), {}, "GPOS");
  BufferHolder h(std::vector<int32_t>{1, 3});
  prepareRun(h.buffer);
  position(f, h.buffer);
  EXPECT_EQ(fonts::errorKind(h->error), 7);
  EXPECT_EQ(placements(h.buffer), (std::vector<Moved>{{0, 0, 500, false}, {0, 0, 500, false}}));
}

// Feature application: a font with glyphs 0-69 of advance 500 (glyph 30,
// full-width punctuation, 1000 = the em), optional GSUB, GPOS and kern.
struct StepFont {
  fonts::testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  Bytes data;
  fonts::SfntSource* source = nullptr;
  fonts::SfntFont* font = nullptr;
  StepFont(Bytes gsub, Bytes gpos, Bytes kern) {
    using fonts::testing::tag;
    fonts::testing::SfntBuilder b(0x00010000);
    b.add(tag("cmap"), fonts::testing::cmapTable({{3, 1, fonts::testing::cmapFormat4Map({{0x41, 1}})}}));
    b.add(tag("head"), fonts::testing::headTable(1000));
    b.add(tag("hhea"), fonts::testing::hheaTable(800, -200, 0, 70));
    std::vector<std::pair<uint32_t, int32_t>> metrics(70, {500, 0});
    metrics[30].first = 1000;
    b.add(tag("hmtx"), fonts::testing::metricsTable(metrics, {}));
    if (!gsub.empty()) b.add(tag("GSUB"), std::move(gsub));
    if (!gpos.empty()) b.add(tag("GPOS"), std::move(gpos));
    if (!kern.empty()) b.add(tag("kern"), std::move(kern));
    data = b.build();
    source = fonts::createMemorySource(&alloc, &e, data.data(), data.size(), 0, nullptr);
    font = fonts::createSfntFont(&alloc, &e, source, 0);
  }
  ~StepFont() {
    fonts::destroySfntFont(font);
    if (source != nullptr) source->destroy();
  }
};

Bytes kernTable(uint16_t left, uint16_t right, int16_t value) {
  ByteWriter w;
  w.u16(0).u16(1);
  w.u16(0).u16(14 + 6).u16(1).u16(1).u16(6).u16(0).u16(0);
  w.u16(left).u16(right).s16(value);
  return w.take();
}

// Glyph runs with the font, kerning on and every ligature allowed at each join.
void prepareStep(LayoutBuffer* b, fonts::SfntFont* font) {
  for (int32_t i = 0; i < b->count; ++i) {
    b->entries[i].font = font;
    b->clusters[i].word1 = (b->clusters[i].word1 & ~(kJoinKerningMask | kJoinLigatureMask)) | 15u | (1u << kJoinKerningShift);
  }
}

int32_t runStep(LayoutBuffer* b) {
  return applyOpenTypeStep(b, 0, b->count, 0, makeLayoutTag('l', 'a', 't', 'n'), nullptr, 0, nullptr, 0);
}

TEST(FeatureApplication, ScriptTable) {
  struct Case {
    int32_t code;
    const char* tag;
    int32_t shaper;
  };
  const Case cases[] = {{1, "arab", 1}, {14, "dev2", 3}, {26, "hebr", 2}, {28, "kana", 0}, {32, "khmr", 4},
                        {34, "lao ", 5}, {61, "tibt", 6}, {3, "DFLT", 0}, {254, "DFLT", 0}};
  for (const Case& c : cases) {
    ScriptShaping s = scriptShaping(c.code);
    EXPECT_EQ(s.tag, makeLayoutTag(c.tag[0], c.tag[1], c.tag[2], c.tag[3])) << c.code;
    EXPECT_EQ(s.shaper, c.shaper) << c.code;
  }
}

// Digit case switches lnum per entry; liga stays off across a join whose
// ligature mask lacks the common-ligature bit (as after a ZWNJ).
TEST(FeatureApplication, EntryFormatsChooseFeatures) {
  constexpr uint32_t kLnum = makeLayoutTag('l', 'n', 'u', 'm');
  StepFont f(gsubTable({{kLnum, {0}}, {kLiga, {1}}}, {{1, 0, {singleDelta({11}, 1)}}, {4, 0, {ligatures(5, {{60, {6}}})}}}),
             {}, {});
  ASSERT_NE(f.font, nullptr);
  BufferHolder h(std::vector<int32_t>{11, 11, 5, 6, 5, 6});
  prepareStep(h.buffer, f.font);
  h->entries[1].flags2 |= 1u << 6;  // lining digits
  h->clusters[5].word1 &= ~2u;      // no common ligature at 5|6
  int32_t end = runStep(h.buffer);
  EXPECT_EQ(h->error, 0);
  EXPECT_EQ(glyphsOf(h.buffer), (std::vector<int32_t>{11, 12, 60, 5, 6}));
  EXPECT_EQ(end, 5);
  for (int32_t i = 0; i < end; ++i) EXPECT_EQ(h->entries[i].xAdvance, 500);
  // A run without lining digits anywhere keeps its digits.
  BufferHolder plain(std::vector<int32_t>{11});
  prepareStep(plain.buffer, f.font);
  runStep(plain.buffer);
  EXPECT_EQ(plain->entries[0].code, 11);
}

// Single positions are answered from masks written when the first lookup
// of lnum runs: the copies a later multiple substitution makes carry their
// entry's answer, and neighbours with other settings keep their own.
TEST(FeatureApplication, FeatureAnswersFollowCopiedEntries) {
  constexpr uint32_t kLnum = makeLayoutTag('l', 'n', 'u', 'm');
  StepFont f(gsubTable({{kLnum, {0, 2}}, {kCcmp, {1}}},
                       {{1, 0, {singleDelta({5}, 1)}}, {2, 0, {multiple(7, {7, 11, 11})}}, {1, 0, {singleDelta({11}, 1)}}}),
             {}, {});
  ASSERT_NE(f.font, nullptr);
  BufferHolder h(std::vector<int32_t>{5, 7, 7, 11, 11});
  prepareStep(h.buffer, f.font);
  for (int32_t i : {0, 1, 3}) h->entries[i].flags2 |= 1u << 6;  // lining digits
  int32_t end = runStep(h.buffer);
  EXPECT_EQ(h->error, 0);
  EXPECT_EQ(glyphsOf(h.buffer), (std::vector<int32_t>{6, 7, 12, 12, 7, 11, 11, 12, 11}));
  EXPECT_EQ(end, 9);
}

// The kern table applies only where GPOS has no kern feature for the
// script, and only at joins with kerning on.
TEST(FeatureApplication, LegacyKerning) {
  auto unrelated = [] {  // a single adjustment of a glyph the run does not use
    ByteWriter w;
    w.u16(1).u16(8).u16(4).s16(-5).bytes(coverage({69}));
    return w.take();
  };
  constexpr uint32_t kKern = makeLayoutTag('k', 'e', 'r', 'n');
  struct Case {
    bool gposKern;
    uint32_t joinKerning;
    int32_t want;
  };
  const Case cases[] = {{false, 1, 420}, {false, 0, 500}, {true, 1, 500}};
  for (const Case& c : cases) {
    Bytes gpos = c.gposKern ? gsubTable({{kKern, {0}}}, {{1, 0, {unrelated()}}}) : Bytes{};
    StepFont f({}, gpos, kernTable(5, 6, -80));
    BufferHolder h(std::vector<int32_t>{5, 6});
    prepareStep(h.buffer, f.font);
    h->clusters[1].word1 = (h->clusters[1].word1 & ~kJoinKerningMask) | (c.joinKerning << kJoinKerningShift);
    runStep(h.buffer);
    EXPECT_EQ(h->error, 0);
    EXPECT_EQ(h->entries[0].xAdvance, c.want) << c.gposKern << c.joinKerning;
  }
}

// Full-width punctuation (advance = the em) is set half width; its class
// says which side loses the half.
TEST(FeatureApplication, FullWidthPunctuationHalved) {
  StepFont f({}, {}, {});
  struct Case {
    uint32_t punctuation;
    int32_t leading, advance, trailing;
  };
  const Case cases[] = {{2, 0, 500, 500}, {1, -250, 500, 750}, {0, -500, 500, 1000}, {3, 0, 1000, 1000}};
  for (const Case& c : cases) {
    BufferHolder h(std::vector<int32_t>{30});
    prepareStep(h.buffer, f.font);
    h->entries[0].flags2 = (h->entries[0].flags2 & ~kFlags2PunctuationMask) | c.punctuation;
    runStep(h.buffer);
    EXPECT_EQ(h->error, 0);
    EXPECT_EQ(h->entries[0].extension->xOffset, c.leading) << c.punctuation;
    EXPECT_EQ(h->entries[0].xAdvance, c.advance) << c.punctuation;
    EXPECT_EQ(h->entries[0].trailingExtent, c.trailing) << c.punctuation;
    EXPECT_TRUE(h->entries[0].flags2 & kFlags2VerticallyUnmoved);
  }
}

// Shaping: a font of 1000 units per em mapping A e f i 0 space and e-acute;
// glyph advances 500 (space 250), optional GSUB and GPOS.
struct ShapeFont {
  fonts::testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  Bytes data;
  fonts::SfntSource* source = nullptr;
  fonts::SfntFont* font = nullptr;
  ShapeFont(Bytes gsub, Bytes gpos) {
    using fonts::testing::tag;
    fonts::testing::SfntBuilder b(0x00010000);
    b.add(tag("cmap"), fonts::testing::cmapTable({{3, 1, fonts::testing::cmapFormat4Map(
                                                           {{0x20, 3}, {0x30, 10}, {0x41, 1}, {0x65, 5}, {0x66, 6}, {0x69, 7}, {0xE9, 9}})}}));
    b.add(tag("head"), fonts::testing::headTable(1000));
    b.add(tag("hhea"), fonts::testing::hheaTable(800, -200, 0, 70));
    std::vector<std::pair<uint32_t, int32_t>> metrics(70, {500, 0});
    metrics[3].first = 250;
    b.add(tag("hmtx"), fonts::testing::metricsTable(metrics, {}));
    if (!gsub.empty()) b.add(tag("GSUB"), std::move(gsub));
    if (!gpos.empty()) b.add(tag("GPOS"), std::move(gpos));
    data = b.build();
    source = fonts::createMemorySource(&alloc, &e, data.data(), data.size(), 0, nullptr);
    font = fonts::createSfntFont(&alloc, &e, source, 0);
  }
  ~ShapeFont() {
    fonts::destroySfntFont(font);
    if (source != nullptr) source->destroy();
  }
};

// Characters with the font; combining marks continue their cluster.
void prepareText(LayoutBuffer* b, fonts::SfntFont* font) {
  prepareStep(b, font);
  for (int32_t i = 0; i < b->count; ++i) {
    if (generalCategory(b->entries[i].code) != 27) b->clusters[i].word0 |= kClusterGrapheme;
  }
}

TEST(Shaping, ClustersMapToGlyphs) {
  ShapeFont f({}, {});
  struct Case {
    std::vector<int32_t> text;
    std::vector<int32_t> glyphs;
    std::vector<int32_t> advances;  // layout units at 2048 per em
    uint32_t firstKind;
  };
  const Case cases[] = {
      {{0x2003}, {3}, {2048}, kEntrySpaceSubstitute},     // em space: the space glyph, one em
      {{0x2009, 0x41}, {3, 1}, {256, 1024}, kEntrySpaceSubstitute},
      {{0x4E00}, {0}, {1024}, kEntryGlyph},               // missing: glyph 0 with its advance
      {{0x65, 0x301}, {9}, {1024}, kEntryGlyph},          // e + acute composes to the font's e-acute
      {{0x41, 0x301}, {1, 0}, {1024, 1024}, kEntryGlyph}, // no composite: glyph 0 for the mark
  };
  for (const Case& c : cases) {
    BufferHolder h(c.text);
    prepareText(h.buffer, f.font);
    int32_t end = shapeRange(h.buffer, 0, h->count, nullptr, 0);
    EXPECT_EQ(h->error, 0);
    EXPECT_EQ(end, h->count);
    EXPECT_EQ(glyphsOf(h.buffer), c.glyphs) << c.text[0];
    std::vector<int32_t> advances;
    for (int32_t i = 0; i < h->count; ++i) advances.push_back(h->entries[i].xAdvance);
    EXPECT_EQ(advances, c.advances) << c.text[0];
    EXPECT_EQ(h->entries[0].kind(), c.firstKind) << c.text[0];
  }
  // An inline graphic is as wide as its box along the line.
  BufferHolder g(std::vector<int32_t>{});
  appendEntry(g.buffer, kEntryGraphic, 0);
  int32_t* box = static_cast<int32_t*>(g->entries[0].content);
  box[0] = 0, box[1] = 300, box[2] = 0, box[3] = -200;
  shapeRange(g.buffer, 0, 1, nullptr, 0);
  EXPECT_EQ(g->entries[0].xAdvance, 300);
  EXPECT_EQ(g->entries[0].trailingExtent, 300);
}

// A segment ends where the font size changes: no ligature forms across it.
TEST(Shaping, SegmentsSplitOnFontSize) {
  ShapeFont f(gsubTable({{kLiga, {0}}}, {{4, 0, {ligatures(6, {{60, {7}}})}}}), {});
  BufferHolder h(std::vector<int32_t>{0x66, 0x69, 0x66, 0x69});
  prepareText(h.buffer, f.font);
  h->entries[3].fontSize = 4096;
  int32_t end = shapeRange(h.buffer, 0, h->count, nullptr, 0);
  EXPECT_EQ(h->error, 0);
  EXPECT_EQ(end, 3);
  EXPECT_EQ(glyphsOf(h.buffer), (std::vector<int32_t>{60, 6, 7}));
  EXPECT_EQ(h->entries[2].xAdvance, 2048);
}

// A cursive pair becomes a chain: the root (not moved vertically) hands
// its y advance to the attached glyph's offset; y advances end cleared.
TEST(Shaping, CursiveChainsResolved) {
  Bytes curs = cursiveAttachment({6, 7}, {{kNoAnchor, {1, 500, 100}}, {{1, 20, 40}, kNoAnchor}});
  ShapeFont f({}, gsubTable({{kMark, {0}}}, {{3, 0, {curs}}}));
  BufferHolder h(std::vector<int32_t>{0x66, 0x69});
  prepareText(h.buffer, f.font);
  shapeRange(h.buffer, 0, h->count, nullptr, 0);
  EXPECT_EQ(h->error, 0);
  EXPECT_EQ(placements(h.buffer), (std::vector<Moved>{{0, 0, 1024, false}, {-41, 123, 983, true}}));
  EXPECT_EQ(h->entries[0].extension->yAdvance, 0);
  EXPECT_EQ(h->entries[1].extension->yAdvance, 0);
}

}  // namespace
}  // namespace tq::text
