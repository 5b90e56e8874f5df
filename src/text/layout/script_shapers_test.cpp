#include "text/layout/script_shapers.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/fonts/testing/sfnt_builder.h"
#include "text/layout/analysis.h"
#include "text/layout/indic_shaper.h"
#include "text/layout/opentype_layout.h"
#include "text/layout/shaping.h"
#include "text/layout/test_support.h"

namespace tq::text {
namespace shaper_test {

using fonts::testing::ByteWriter;
using fonts::testing::Bytes;
using testing::BufferHolder;

constexpr uint32_t tg(const char (&s)[5]) { return makeLayoutTag(s[0], s[1], s[2], s[3]); }

Bytes coverage(const std::vector<uint16_t>& glyphs) {
  ByteWriter w;
  w.u16(1).u16(static_cast<uint32_t>(glyphs.size()));
  for (uint16_t g : glyphs) w.u16(g);
  return w.take();
}

// Single substitution, format 2.
Bytes singles(const std::map<uint16_t, uint16_t>& map) {
  ByteWriter w;
  w.u16(2).u16(static_cast<uint32_t>(6 + 2 * map.size())).u16(static_cast<uint32_t>(map.size()));
  std::vector<uint16_t> from;
  for (auto [a, b] : map) {
    w.u16(b);
    from.push_back(a);
  }
  w.bytes(coverage(from));
  return w.take();
}

// Ligatures: first glyph -> (ligature, the other components).
using LigatureMap = std::map<uint16_t, std::vector<std::pair<uint16_t, std::vector<uint16_t>>>>;
Bytes ligatures(const LigatureMap& sets) {
  ByteWriter w;
  w.u16(1).u16(0).u16(static_cast<uint32_t>(sets.size()));
  size_t setOffsets = w.size();
  for (size_t k = 0; k < sets.size(); ++k) w.u16(0);
  std::vector<uint16_t> firsts;
  size_t k = 0;
  for (auto& [first, ligs] : sets) {
    firsts.push_back(first);
    size_t set = w.size();
    w.patchU16(setOffsets + 2 * k++, static_cast<uint32_t>(set));
    w.u16(static_cast<uint32_t>(ligs.size()));
    size_t offsets = w.size();
    for (size_t j = 0; j < ligs.size(); ++j) w.u16(0);
    for (size_t j = 0; j < ligs.size(); ++j) {
      w.patchU16(offsets + 2 * j, static_cast<uint32_t>(w.size() - set));
      w.u16(ligs[j].first).u16(static_cast<uint32_t>(ligs[j].second.size() + 1));
      for (uint16_t g : ligs[j].second) w.u16(g);
    }
  }
  w.patchU16(2, static_cast<uint32_t>(w.size()));
  w.bytes(coverage(firsts));
  return w.take();
}

struct Lookup {
  uint16_t type;
  Bytes subtable;
};

// A GSUB whose scripts (each with a default language system) list every
// feature; feature k runs lookup k.
Bytes gsubTable(const std::vector<uint32_t>& scripts, const std::vector<uint32_t>& features,
                const std::vector<Lookup>& lookups) {
  ByteWriter w;
  w.u32(0x00010000).u16(10).u16(0).u16(0);
  w.u16(static_cast<uint32_t>(scripts.size()));
  size_t records = w.size();
  for (uint32_t s : scripts) w.u32(s).u16(0);
  for (size_t k = 0; k < scripts.size(); ++k) {
    w.patchU16(records + 6 * k + 4, static_cast<uint32_t>(w.size() - 10));
    w.u16(4).u16(0);
    w.u16(0).u16(0xFFFF).u16(static_cast<uint32_t>(features.size()));
    for (size_t f = 0; f < features.size(); ++f) w.u16(static_cast<uint32_t>(f));
  }
  size_t featureList = w.size();
  w.patchU16(6, static_cast<uint32_t>(featureList));
  w.u16(static_cast<uint32_t>(features.size()));
  for (uint32_t f : features) w.u32(f).u16(0);
  for (size_t k = 0; k < features.size(); ++k) {
    w.patchU16(featureList + 2 + 6 * k + 4, static_cast<uint32_t>(w.size() - featureList));
    w.u16(0).u16(1).u16(static_cast<uint32_t>(k));
  }
  size_t lookupList = w.size();
  w.patchU16(8, static_cast<uint32_t>(lookupList));
  w.u16(static_cast<uint32_t>(lookups.size()));
  size_t offsets = w.size();
  for (size_t k = 0; k < lookups.size(); ++k) w.u16(0);
  for (size_t k = 0; k < lookups.size(); ++k) {
    size_t at = w.size();
    w.patchU16(offsets + 2 * k, static_cast<uint32_t>(at - lookupList));
    w.u16(lookups[k].type).u16(0).u16(1).u16(8);
    w.bytes(lookups[k].subtable);
  }
  return w.take();
}

// A font mapping the listed characters to glyphs; every glyph 500 units wide.
struct ScriptFont {
  fonts::testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  Bytes data;
  fonts::SfntSource* source = nullptr;
  fonts::SfntFont* font = nullptr;
  ScriptFont(const std::vector<std::pair<uint32_t, uint32_t>>& cmap, Bytes gsub = {}, Bytes name = {}) {
    using fonts::testing::tag;
    fonts::testing::SfntBuilder b(0x00010000);
    b.add(tag("cmap"), fonts::testing::cmapTable({{3, 1, fonts::testing::cmapFormat4Map(cmap)}}));
    b.add(tag("head"), fonts::testing::headTable(1000));
    b.add(tag("hhea"), fonts::testing::hheaTable(800, -200, 0, 1));
    b.add(tag("hmtx"), fonts::testing::metricsTable({{500, 0}}, std::vector<int32_t>(99, 0)));
    b.add(tag("maxp"), fonts::testing::maxpTable(100));
    if (!gsub.empty()) b.add(tag("GSUB"), std::move(gsub));
    if (!name.empty()) b.add(tag("name"), std::move(name));
    data = b.build();
    source = fonts::createMemorySource(&alloc, &e, data.data(), data.size(), 0, nullptr);
    font = fonts::createSfntFont(&alloc, &e, source, 0);
  }
  ~ScriptFont() {
    fonts::destroySfntFont(font);
    if (source != nullptr) source->destroy();
  }
};

// The paragraph analysed as the engine does before shaping, in the font.
void prepare(LayoutBuffer* b, fonts::SfntFont* font) {
  analyseParagraph(b, 0, b->count);
  prepareForLines(b, 0, b->count, nullptr);
  for (int32_t i = 0; i < b->count; ++i) {
    b->entries[i].font = font;
    b->clusters[i].word1 = (b->clusters[i].word1 & ~kJoinLigatureMask) | 15u;
  }
}

std::vector<int32_t> codes(const LayoutBuffer* b) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < b->count; ++i) out.push_back(b->entries[i].code);
  return out;
}

std::vector<int32_t> shaped(fonts::SfntFont* font, const std::vector<int32_t>& text, int32_t level = -1) {
  BufferHolder h(text, level);
  prepare(h.buffer, font);
  int32_t end = shapeRange(h.buffer, 0, h->count, nullptr, 0);
  EXPECT_EQ(h->error, 0);
  EXPECT_EQ(end, h->count);
  return codes(h.buffer);
}

// Runs only the analysis of the buffer's first run.
std::vector<int32_t> analysed(const std::vector<int32_t>& text, std::vector<uint32_t>* categories = nullptr) {
  BufferHolder h(text);
  prepare(h.buffer, nullptr);
  int32_t script = static_cast<int32_t>((h->entries[0].flags2 & kFlags2ScriptMask) >> kFlags2ScriptShift);
  int32_t end = analyseRun(h.buffer, 0, h->count, script);
  EXPECT_EQ(end, h->count);
  if (categories != nullptr) {
    categories->clear();
    for (int32_t i = 0; i < h->count; ++i) categories->push_back(shapingCategory(h->entries[i]));
  }
  return codes(h.buffer);
}

constexpr int32_t kBeh = 0x0628, kAlef = 0x0627, kFatha = 0x064E, kZwnj = 0x200C, kZwj = 0x200D;

TEST(ScriptShapers, ArabicJoiningForms) {
  struct Case {
    std::vector<int32_t> text;
    std::vector<uint32_t> forms;  // 0 isolated, 1 initial, 2 medial, 3 final, 4 transparent
  };
  const Case cases[] = {
      {{kBeh, kBeh, kBeh}, {1, 2, 3}},
      {{kBeh, kFatha, kBeh}, {1, 4, 3}},  // a transparent mark does not break the chain
      {{kAlef, kBeh}, {0, 0}},            // alef joins only backward
      {{kBeh, kAlef, kBeh}, {1, 3, 0}},
      {{kBeh, kZwnj, kBeh}, {0, 0}},      // the non-joiner isolates and vanishes
      {{kBeh, kZwj}, {1}},                // the joiner joins, then vanishes
      {{kBeh, 0x20, kBeh}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> forms;
    analysed(c.text, &forms);
    EXPECT_EQ(forms, c.forms) << c.text.size() << " " << c.text[1];
  }
}

TEST(ScriptShapers, ArabicFeaturesFollowForms) {
  // BEH 1, ALEF 2, FATHA 3; isol/init/medi/fina map BEH to 20..23, fina ALEF to 24.
  ScriptFont f({{0x20, 9}, {kAlef, 2}, {kBeh, 1}, {kFatha, 3}},
               gsubTable({tg("arab")}, {tg("isol"), tg("init"), tg("medi"), tg("fina")},
                         {{1, singles({{1, 20}})}, {1, singles({{1, 21}})}, {1, singles({{1, 22}})},
                          {1, singles({{1, 23}, {2, 24}})}}));
  ASSERT_NE(f.font, nullptr);
  EXPECT_EQ(shaped(f.font, {kBeh, kBeh, kBeh}, 1), (std::vector<int32_t>{21, 22, 23}));
  EXPECT_EQ(shaped(f.font, {kBeh, kZwnj, kBeh}, 1), (std::vector<int32_t>{20, 20}));
  EXPECT_EQ(shaped(f.font, {kBeh, kAlef}, 1), (std::vector<int32_t>{21, 24}));
  // The mark keeps the chain and takes no room.
  BufferHolder h(std::vector<int32_t>{kBeh, kFatha, kBeh}, 1);
  prepare(h.buffer, f.font);
  shapeRange(h.buffer, 0, h->count, nullptr, 0);
  EXPECT_EQ(codes(h.buffer), (std::vector<int32_t>{21, 3, 23}));
  EXPECT_EQ(h->entries[1].xAdvance, 0);
  EXPECT_EQ(h->entries[0].xAdvance, 1024);
}

TEST(ScriptShapers, ControlCharactersAndMirroring) {
  ScriptFont f({{0x20, 9}, {0x28, 4}, {0x29, 5}, {0x41, 1}, {0x42, 2}, {0x5D0, 6}, {0x5B4, 7}});
  struct Case {
    std::vector<int32_t> text;
    int32_t level;
    std::vector<int32_t> glyphs;
    std::vector<int32_t> advances;
  };
  const Case cases[] = {
      {{0x41, 0x09, 0x42}, 0, {1, 9, 2}, {1024, 1024, 1024}},  // a tab becomes a space
      {{0x41, 0xAD, 0x42}, 0, {1, 2}, {1024, 1024}},           // an ignorable joins the letter before it
      {{0x41, kZwj, 0x42}, 0, {1, 2}, {1024, 1024}},
      {{0x01, 0x41}, 0, {9, 1}, {0, 1024}},                    // a lone control: a zero-width space
      {{0x28, 0x5D0, 0x29}, 1, {5, 6, 4}, {1024, 1024, 1024}}, // mirrored at an odd level
      {{0x5D0, 0x5B4}, 1, {6, 7}, {1024, 0}},                  // Hebrew points take no room
  };
  for (const Case& c : cases) {
    BufferHolder h(c.text, c.level);
    prepare(h.buffer, f.font);
    shapeRange(h.buffer, 0, h->count, nullptr, 0);
    EXPECT_EQ(h->error, 0);
    EXPECT_EQ(codes(h.buffer), c.glyphs) << c.text[0] << " " << c.text[1];
    std::vector<int32_t> advances;
    for (int32_t i = 0; i < h->count; ++i) advances.push_back(h->entries[i].xAdvance);
    EXPECT_EQ(advances, c.advances) << c.text[0] << " " << c.text[1];
  }
}

TEST(ScriptShapers, ThaiAndLaoSaraAm) {
  struct Case {
    std::vector<int32_t> text, codes;
  };
  const Case cases[] = {
      {{0x0E01, 0x0E33}, {0x0E01, 0x0E4D, 0x0E32}},
      {{0x0E01, 0x0E48, 0x0E33}, {0x0E01, 0x0E4D, 0x0E48, 0x0E32}},  // the nikhahit goes before the tone mark
      {{0x0E81, 0x0EC9, 0x0EB3}, {0x0E81, 0x0ECD, 0x0EC9, 0x0EB2}},
  };
  for (const Case& c : cases) EXPECT_EQ(analysed(c.text), c.codes) << c.text.back();
  std::vector<uint32_t> categories;
  analysed({0x0E01, 0x0E48}, &categories);
  EXPECT_EQ(categories, (std::vector<uint32_t>{0x01, 0x48}));
}

TEST(ScriptShapers, ThaiPositionalFormsWithoutGsub) {
  // Base glyphs 1..9; the private forms the font has get 30 and up.
  ScriptFont f({{0x0E01, 1}, {0x0E0D, 2}, {0x0E0E, 3}, {0x0E1B, 4}, {0x0E34, 5}, {0x0E38, 6}, {0x0E48, 7},
                {0xF701, 31}, {0xF705, 35}, {0xF70A, 40}, {0xF70F, 45}, {0xF713, 50}, {0xF718, 55}});
  struct Case {
    std::vector<int32_t> text, glyphs;
  };
  const Case cases[] = {
      {{0x0E1B, 0x0E34, 0x0E48}, {4, 31, 50}},  // ascender base: shifted vowel, shifted high tone
      {{0x0E1B, 0x0E48}, {4, 35}},               // shifted tone
      {{0x0E01, 0x0E48}, {1, 40}},               // lowered tone
      {{0x0E01, 0x0E34, 0x0E48}, {1, 5, 7}},     // above vowel first: unchanged
      {{0x0E0E, 0x0E38}, {3, 55}},               // descender base: lowered vowel
      {{0x0E0D, 0x0E38}, {45, 6}},               // the base loses its lower part
      {{0x0E01, 0x0E38}, {1, 6}},
      {{0x0E1B, 0x0E35}, {4, 0}},                // a private form the font lacks: glyph 0
  };
  for (const Case& c : cases) EXPECT_EQ(shaped(f.font, c.text), c.glyphs) << c.text[0] << " " << c.text[1];
}

TEST(ScriptShapers, TibetanStacksAndDecompositions) {
  struct Case {
    std::vector<int32_t> text, codes;
  };
  const Case cases[] = {
      {{0x0F40, 0x0F72, 0x0F90}, {0x0F40, 0x0F90, 0x0F72}},  // vowel typed before the subjoined letter
      {{0x0F40, 0x0F73}, {0x0F40, 0x0F71, 0x0F72}},
      {{0x0F40, 0x0F77}, {0x0F40, 0x0FB2, 0x0F71, 0x0F80}},
      {{0x0F40, 0x0F7E, 0x0F71, 0x0F90}, {0x0F40, 0x0F90, 0x0F71, 0x0F7E}},
  };
  for (const Case& c : cases) EXPECT_EQ(analysed(c.text), c.codes) << c.text.back();
}

// Devanagari: KA 1, KHA 2, RA 3, SSA 4, virama 5, I 6, AA 7, U 8, ZWJ/ZWNJ absent.
const std::vector<std::pair<uint32_t, uint32_t>> kDevaCmap = {
    {0x0915, 1}, {0x0916, 2}, {0x0930, 3}, {0x0937, 4}, {0x094D, 5}, {0x093F, 6}, {0x093E, 7}, {0x0941, 8},
    {0x0301, 9}};

TEST(IndicShaper, Categories) {
  struct Row {
    int32_t code;
    uint32_t category;
  };
  const Row rows[] = {{0x0915, 0x01}, {0x0930, 0x71}, {0x09B0, 0x51}, {0x09AF, 0x81}, {0x0D30, 0xC1},
                      {0x179A, 0xC1}, {0x094D, 0x02}, {0x17D2, 0x02}, {0x093C, 0x35}, {0x093E, 0x14},
                      {0x093F, 0x04}, {0x0941, 0x34}, {0x0947, 0x24}, {0x0902, 0x26}, {0x0903, 0x16},
                      {0x0952, 0x36}, {0x09CB, 0x0C}, {0x0C3F, 0x64}, {0x0C41, 0x54}, {0x25CC, 0x01},
                      {0x0041, 0x00}};
  for (const Row& r : rows) EXPECT_EQ(indicCategory(r.code), r.category) << std::hex << r.code;
}

TEST(IndicShaper, BasicFeaturesAndReordering) {
  ScriptFont f(kDevaCmap,
               gsubTable({tg("dev2")}, {tg("akhn"), tg("rphf"), tg("half")},
                         {{4, ligatures({{1, {{40, {5, 4}}}}})},   // KA virama SSA -> KSSA
                          {4, ligatures({{3, {{41, {5}}}}})},      // RA virama -> reph
                          {4, ligatures({{1, {{42, {5}}}}, {2, {{43, {5}}}}})}}));  // half forms
  ASSERT_NE(f.font, nullptr);
  struct Case {
    std::vector<int32_t> text, glyphs;
  };
  const Case cases[] = {
      {{0x0915, 0x094D, 0x0937}, {40}},                          // one syllable, one conjunct
      {{0x0930, 0x094D, 0x0915, 0x093F}, {6, 1, 41}},            // pre-base matra first, reph last
      {{0x0930, 0x094D, 0x0915, 0x093E}, {1, 7, 41}},            // this reph goes after post-base matras too
      {{0x0915, 0x094D, 0x200C, 0x0937}, {1, 5, 4}},             // ZWNJ keeps the explicit virama
      {{0x0915, 0x094D, 0x200D, 0x0937}, {42, 4}},               // ZWJ: half form, no conjunct
      {{0x0916, 0x094D, 0x0915, 0x093F}, {6, 43, 1}},             // the matra goes before the half form too
      {{0x0915, 0x094D, 0x200C, 0x0937, 0x093F}, {1, 5, 6, 4}},   // but after an explicit virama
      {{0x0916, 0x094D, 0x0915, 0x094D}, {43, 1, 5}},             // the final virama stays explicit
      {{0x0930, 0x094D, 0x0915, 0x094D}, {41, 1, 5}},             // virama in the core: the reph stays first
      {{0x0915, 0x0301, 0x093F}, {6, 1, 9}},                      // a foreign mark keeps its logical place
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shaped(f.font, c.text), c.glyphs) << std::hex << c.text[0] << " " << c.text[1] << " " << c.text[2];
  }
}

TEST(IndicShaper, TwoPartVowelsAndKhmerSplit) {
  ScriptFont f({{0x0995, 1}, {0x09C7, 2}, {0x09BE, 3}, {0x1780, 4}, {0x17C1, 5}, {0x17C4, 6}});
  EXPECT_EQ(shaped(f.font, {0x0995, 0x09CB}), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(shaped(f.font, {0x1780, 0x17C4}), (std::vector<int32_t>{5, 4, 6}));
}

TEST(IndicShaper, OldModelFontsGetTheOldOrder) {
  // A below-base RA: the first-generation font orders it before the virama.
  const std::vector<uint32_t> blwf = {tg("blwf")};
  ScriptFont old(kDevaCmap, gsubTable({tg("deva")}, blwf, {{4, ligatures({{3, {{50, {5}}}}})}}));
  ScriptFont current(kDevaCmap, gsubTable({tg("dev2")}, blwf, {{4, ligatures({{5, {{50, {3}}}}})}}));
  ScriptFont oldWithout(kDevaCmap, gsubTable({tg("deva")}, {tg("zzzz")}, {{4, ligatures({{3, {{50, {5}}}}})}}));
  const std::vector<int32_t> kaRa = {0x0915, 0x094D, 0x0930};
  EXPECT_EQ(shaped(old.font, kaRa), (std::vector<int32_t>{1, 50}));
  EXPECT_EQ(shaped(current.font, kaRa), (std::vector<int32_t>{1, 50}));
  EXPECT_EQ(shaped(oldWithout.font, kaRa), (std::vector<int32_t>{1, 3, 5}));
}


// A name table with just the Macintosh version string.
Bytes versionName(const std::string& version) {
  ByteWriter w;
  w.u16(0).u16(1).u16(18).u16(1).u16(0).u16(0).u16(5).u16(static_cast<uint32_t>(version.size())).u16(0);
  for (char c : version) w.u8(static_cast<uint8_t>(c));
  return w.take();
}

// Chained context format 3: backtrack coverages (nearest first), input, lookahead, records.
Bytes chainCoverages(const std::vector<std::vector<uint16_t>>& backtrack, const std::vector<std::vector<uint16_t>>& input,
                     const std::vector<std::pair<uint16_t, uint16_t>>& records) {
  ByteWriter w;
  w.u16(3).u16(static_cast<uint32_t>(backtrack.size()));
  std::vector<size_t> slots;
  for (size_t k = 0; k < backtrack.size(); ++k) slots.push_back(w.size()), w.u16(0);
  w.u16(static_cast<uint32_t>(input.size()));
  for (size_t k = 0; k < input.size(); ++k) slots.push_back(w.size()), w.u16(0);
  w.u16(0).u16(static_cast<uint32_t>(records.size()));
  for (auto [seq, lookup] : records) w.u16(seq).u16(lookup);
  size_t k = 0;
  for (const auto* list : {&backtrack, &input}) {
    for (const auto& cov : *list) {
      w.patchU16(slots[k++], static_cast<uint32_t>(w.size()));
      w.bytes(coverage(cov));
    }
  }
  return w.take();
}

// Fonts of an old font tool with two or more backtrack coverages: their
// backtrack glyphs are the logical ones the ordinary backward walk finds.
TEST(GlyphSubstitution, OldToolFontsUseTheLogicalBacktrack) {
  Bytes gsub = gsubTable({tg("latn")}, {tg("ccmp")},
                         {{6, chainCoverages({{2}, {1}}, {{3}}, {{0, 1}})}, {1, singles({{3, 9}})}});
  ScriptFont plain({{'A', 1}, {'B', 2}, {'C', 3}}, gsub);
  ScriptFont old({{'A', 1}, {'B', 2}, {'C', 3}}, gsub, versionName("OTF 1.018;PS 1.000;Core 1.0.29"));
  ASSERT_EQ(fonts::isOldToolFont(old.font), 1);
  ASSERT_EQ(fonts::isOldToolFont(plain.font), 0);
  for (fonts::SfntFont* f : {plain.font, old.font}) {
    EXPECT_EQ(shaped(f, {'A', 'B', 'C'}), (std::vector<int32_t>{1, 2, 9}));
    EXPECT_EQ(shaped(f, {'B', 'A', 'C'}), (std::vector<int32_t>{2, 1, 3}));
  }
}

TEST(Shaping, CaseTransforms) {
  struct Case {
    std::vector<int32_t> text;
    int32_t kind;
    std::vector<int32_t> codes;
    std::vector<uint32_t> typographic;
  };
  const Case cases[] = {
      {{'a', 'B'}, kCaseToSmallCaps, {'A', 'B'}, {3, 0}},  // only the changed letter is a small capital
      {{'a', 0xDF}, kCaseToUpper, {'A', 'S', 'S'}, {2, 2, 2}},  // sharp s becomes two entries
      {{'A', 'b'}, kCaseToLower, {'a', 'b'}, {0, 0}},
      {{'1', 'x'}, kCaseToUpper, {'1', 'X'}, {2, 2}},
  };
  for (const Case& c : cases) {
    BufferHolder h(c.text);
    int32_t end = applyCaseTransform(h.buffer, 0, h->count, c.kind);
    EXPECT_EQ(end, h->count);
    EXPECT_EQ(codes(h.buffer), c.codes) << c.text[0] << " " << c.kind;
    std::vector<uint32_t> typographic;
    for (int32_t i = 0; i < h->count; ++i) typographic.push_back((h->entries[i].flags2 >> 2) & 7);
    EXPECT_EQ(typographic, c.typographic) << c.text[0] << " " << c.kind;
  }
  // Turkic casing where the locale says so.
  BufferHolder t(std::vector<int32_t>{'i'});
  t->entries[0].content = const_cast<LocaleEntry*>(parseLocaleTag("tr", 2));
  applyCaseTransform(t.buffer, 0, 1, kCaseToUpper);
  EXPECT_EQ(t->entries[0].code, 0x130);
}

TEST(Shaping, SymbolFontsRemapCodes) {
  // A symbol font (platform 3, encoding 0) mapping its characters in the U+F000 page.
  using fonts::testing::tag;
  fonts::testing::SfntBuilder sb(0x00010000);
  sb.add(tag("cmap"), fonts::testing::cmapTable({{3, 0, fonts::testing::cmapFormat4Map({{0x41, 1}, {0xF042, 2}})}}));
  sb.add(tag("head"), fonts::testing::headTable(1000));
  sb.add(tag("hhea"), fonts::testing::hheaTable(800, -200, 0, 1));
  sb.add(tag("hmtx"), fonts::testing::metricsTable({{500, 0}}, {0, 0}));
  sb.add(tag("maxp"), fonts::testing::maxpTable(3));
  Bytes data = sb.build();
  fonts::testing::CountingAllocator alloc;
  EngineErrorCode e = 0;
  fonts::SfntSource* source = fonts::createMemorySource(&alloc, &e, data.data(), data.size(), 0, nullptr);
  fonts::SfntFont* font = fonts::createSfntFont(&alloc, &e, source, 0);
  ASSERT_NE(font, nullptr);
  BufferHolder h(std::vector<int32_t>{'A', 'B', 'C'});
  for (int32_t i = 0; i < h->count; ++i) h->entries[i].font = font;
  remapSymbolCodes(h.buffer, 0, h->count);
  EXPECT_EQ(codes(h.buffer), (std::vector<int32_t>{'A', 0xF042, 'C'}));
  fonts::destroySfntFont(font);
  source->destroy();
}

// A candidate source over a fixed list of fonts that records what it was asked.
struct ListSource {
  fonts::FontCandidateSource source{offerList};
  std::vector<fonts::SfntFont*> fonts;
  std::vector<int32_t> asked;
  static bool offerList(fonts::FontCandidateSource* self, int32_t, int32_t character, const LocaleEntry*,
                        const uint64_t*, bool (*accept)(void*, fonts::SfntFont*), void* context) {
    auto* list = reinterpret_cast<ListSource*>(self);
    list->asked.push_back(character);
    for (fonts::SfntFont* f : list->fonts) {
      if (accept(context, f)) return true;
    }
    return false;
  }
};

TEST(Shaping, FallbackFonts) {
  ScriptFont latin({{0x41, 1}, {0x65, 2}});
  ScriptFont noHan({{0x42, 1}});
  ScriptFont han({{0x4E00, 7}, {0x41, 3}});
  ScriptFont composed({{0xE9, 8}});
  ListSource resolver, table;
  resolver.fonts = {noHan.font};
  table.fonts = {noHan.font, han.font, composed.font};
  BufferHolder h(std::vector<int32_t>{0x41, 0x4E00, 0x65, 0x301, 0x5000});
  prepare(h.buffer, latin.font);
  for (int32_t i = 0; i < h->count; ++i) h->entries[i].fontResolver = &resolver.source;
  h->entries[1].fontSize = 4096;  // the fallback glyph scales by its entry's size and its font's em
  int32_t end = shapeRange(h.buffer, 0, h->count, &table.source, 0);
  EXPECT_EQ(h->error, 0);
  ASSERT_EQ(end, 4);
  // A, the ideograph from the second table font, e-acute composed in the
  // last one (its own font has e but no acute), and a character no font
  // has: glyph 0 in the entry's own font.
  EXPECT_EQ(codes(h.buffer), (std::vector<int32_t>{1, 7, 8, 0}));
  const void* fontsUsed[] = {latin.font, han.font, composed.font, latin.font};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(h->entries[i].font, fontsUsed[i]) << i;
    EXPECT_EQ((h->entries[i].flags & kFlagFallbackFont) != 0, i == 1 || i == 2) << i;
  }
  EXPECT_EQ(h->entries[1].xAdvance, 2048);
  EXPECT_EQ(h->entries[3].xAdvance, 1024);
  // The resolver is asked before the table, once per cluster.
  EXPECT_EQ(resolver.asked, (std::vector<int32_t>{0x4E00, 0x65, 0x5000}));
  EXPECT_EQ(table.asked, resolver.asked);
}

}  // namespace shaper_test
}  // namespace tq::text
