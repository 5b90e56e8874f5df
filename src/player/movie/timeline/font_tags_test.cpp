#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_writer.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "player/movie/timeline/display_list_recorder.h"
#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::FontDefinition;
using moviewriter::FontGlyph;
using moviewriter::MovieWriter;
using moviewriter::ShapeRecords;
using moviewriter::TagBody;

// A glyph: a square outline of the given size.
FontGlyph squareGlyph(uint16_t code, int16_t advance) {
  ShapeRecords r(1, 0);
  r.change(std::make_pair(0, 0), 1).line(advance, 0).line(0, -advance).line(-advance, 0).line(0, advance).end();
  return FontGlyph{code, r.finish(), advance, {0, advance, -advance, 0}};
}

FontDefinition smallFont(const std::string& name, bool bold = false) {
  FontDefinition f;
  f.name = name;
  f.bold = bold;
  f.ascent = 800, f.descent = 200;
  f.glyphs = {squareGlyph('A', 512), squareGlyph('B', 600), squareGlyph('C', 700)};
  f.kerning = {{'A', 'B', -100}};
  return f;
}

class FontTagsTest : public testing::CollectorTest {
 protected:
  LoadedMovie* play(MovieWriter& w) {
    w.showFrame().end();
    file_ = w.file(BodyForm::kPlain);
    LoadedMovie* m = new (c()) LoadedMovie(&host_);
    m->receiveWhole(file_.data(), file_.size());
    m->advance(1);
    return m;
  }
  static MovieWriter writer(int version) {
    MovieWriter w{uint8_t(version)};
    w.frameHeader(0, 11000, 0, 8000);
    return w;
  }
  void SetUp() override {
    CollectorTest::SetUp();
    host_.c_ = c();
  }
  tq::testing::TimelineTestHost host_{nullptr};
  std::vector<uint8_t> file_;
};

TEST_F(FontTagsTest, ALayoutFontKeepsItsTablesAndIsFoundByNameAndStyle) {
  MovieWriter w = writer(10);
  w.tag(75, moviewriter::fontDefinition(1, smallFont("Sq")));
  w.tag(75, moviewriter::fontDefinition(2, smallFont("Sq")));  // same key: the first keeps it
  w.tag(48, moviewriter::fontDefinition(3, smallFont("Sq", true)));
  LoadedMovie* m = play(w);
  ASSERT_FALSE(host_.aborted);
  CharacterDef* f = m->findCharacterById(1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, kCharFont);
  EXPECT_EQ(f->tagCode, 75);
  EXPECT_EQ(f->glyphCount, 3);
  EXPECT_EQ(f->fontFlags & 0x80, 0x80);
  EXPECT_EQ(f->fontLanguage, 1);
  ASSERT_NE(f->glyphBounds, nullptr);
  EXPECT_EQ(f->glyphBounds[4 * 1 + 1], 600);  // B's xmax
  ASSERT_NE(f->kerning, nullptr);
  EXPECT_EQ(f->kerning->at(uint32_t('A') << 16 | 'B'), -100);
  // The code table follows the shapes: its offset points at 'A'.
  const uint32_t codes = fontCodeTableOffset(*f);
  ASSERT_LT(int32_t(codes), f->dataLength);
  EXPECT_EQ(f->data[codes], 'A');

  EXPECT_EQ(findFont(*m, "Sq", 0, false, true), f);
  EXPECT_EQ(findFont(*m, "Sq", kFontBold, false, true), m->findCharacterById(3));
  EXPECT_EQ(findFont(*m, "Sq", 0, true, true), nullptr);  // not a version-4 font
  EXPECT_EQ(findFont(*m, "Other", 0, false, true), nullptr);
}

TEST_F(FontTagsTest, StyleFallbackFromVersionNine) {
  struct Case {
    int version;
    uint8_t request;
    bool found;
  } cases[] = {{8, kFontBold, false}, {9, kFontBold, true}, {9, kFontItalic | kFontBold, true},
               {8, 0, true}, {9, kFontExtraStyle, false}};
  for (const Case& c : cases) {
    MovieWriter w = writer(c.version);
    w.tag(75, moviewriter::fontDefinition(1, smallFont("Only")));
    LoadedMovie* m = play(w);
    EXPECT_EQ(findFont(*m, "Only", c.request, false, true) != nullptr, c.found)
        << c.version << " " << int(c.request);
  }
}

TEST_F(FontTagsTest, InformationTagsRenameAndLanguageRules) {
  // 62 names font 1 again, in the style of the definition's own flags (a
  // font of tag 48 keeps its style; the record's bold bit is not read); a
  // second 62 keeps the first data and only adds its name.
  FontDefinition plain = smallFont("Base");
  FontDefinition info = smallFont("Renamed", true);
  FontDefinition again = smallFont("Third");
  MovieWriter w = writer(5);
  w.tag(48, moviewriter::fontDefinition(1, plain));
  w.tag(62, moviewriter::fontInformation2(1, info));
  w.tag(62, moviewriter::fontInformation2(1, again));
  w.tag(62, moviewriter::fontInformation2(9, again));  // no such font: ignored
  LoadedMovie* m = play(w);
  ASSERT_FALSE(host_.aborted);
  CharacterDef* f = m->findCharacterById(1);
  EXPECT_EQ(f->fontInfoTag, 62);
  ASSERT_NE(f->fontInfoData, nullptr);
  EXPECT_EQ(f->fontInfoData[0], info.name.size());
  EXPECT_EQ(findFont(*m, "Renamed", 0, false, false), f);
  EXPECT_EQ(findFont(*m, "Renamed", kFontBold, false, false), nullptr);
  EXPECT_EQ(f->fontName, "Base");
  EXPECT_EQ(findFont(*m, "Third", 0, false, false), f);
  EXPECT_EQ(findFont(*m, "Base", 0, false, false), f);
}

TEST_F(FontTagsTest, KerningCountBeyondTheDataStopsAtItsEnd) {
  FontDefinition f = smallFont("K");
  f.kerning = {{'A', 'B', -5}, {'B', 'C', 7}};
  f.kerningCountOverride = 40000;
  MovieWriter w = writer(10);
  w.tag(75, moviewriter::fontDefinition(1, f));
  LoadedMovie* m = play(w);
  ASSERT_FALSE(host_.aborted);
  ASSERT_NE(m->findCharacterById(1)->kerning, nullptr);
  EXPECT_EQ(m->findCharacterById(1)->kerning->size(), 2u);
}

TEST_F(FontTagsTest, AlignmentZonesAndAFourthFormFont) {
  MovieWriter w = writer(10);
  w.tag(75, moviewriter::fontDefinition(1, smallFont("Z")));
  // A: count 1 (skipped, empty record), B: two zones kept, C: three zones.
  TagBody z;
  z.u16(1).u8(0x40);
  z.u8(1).u32(0xdead).u8(3);
  z.u8(2).u32(11).u32(22).u8(1);
  z.u8(3).u32(33).u32(44).u32(55).u8(2);
  w.tag(73, z);
  w.tag(91, TagBody().u16(2).u8(0x05).string("Four").u8(1).u8(2));
  LoadedMovie* m = play(w);
  ASSERT_FALSE(host_.aborted);
  CharacterDef* f = m->findCharacterById(1);
  EXPECT_EQ(f->hintingKind, 1);
  ASSERT_NE(f->zones, nullptr);
  EXPECT_EQ(f->zones->at('A').zone[0], 0);
  EXPECT_EQ(f->zones->at('A').mask, 0);
  EXPECT_EQ(f->zones->at('B').zone[1], 22);
  EXPECT_EQ(f->zones->at('C').zone[0], 33);
  EXPECT_EQ(f->zones->at('C').mask, 2);
  CharacterDef* four = m->findCharacterById(2);
  EXPECT_TRUE(four->fontVersion4);
  EXPECT_EQ(four->fontName, "Four");
  EXPECT_EQ(four->dataLength, 2);
  EXPECT_EQ(findFont(*m, "Four", kFontBold, true, false), four);
  EXPECT_EQ(findFont(*m, "Four", kFontBold, false, false), nullptr);
}

// The largest zone count a record can give: whole, its first two zones are
// kept and the rest skipped, so the next glyph's record is read in step;
// cut anywhere inside, the font loses its glyphs and the player aborts.
TEST_F(FontTagsTest, ZoneRecordsOf255ZonesAreSkippedInStepOrAbortWhenCut) {
  TagBody whole;
  whole.u16(1).u8(0x80);
  whole.u8(255);
  for (uint32_t k = 0; k < 255; ++k) whole.u32(1000 + k);
  whole.u8(3);
  whole.u8(2).u32(7).u32(8).u8(1);  // B, read after A's 255 zones
  whole.u8(0).u8(0);                // C: an empty record
  const std::vector<uint8_t> body = whole.data();
  {
    MovieWriter w = writer(10);
    w.tag(75, moviewriter::fontDefinition(1, smallFont("Z")));
    w.tag(73, body);
    LoadedMovie* m = play(w);
    ASSERT_FALSE(host_.aborted);
    CharacterDef* f = m->findCharacterById(1);
    ASSERT_NE(f->zones, nullptr);
    EXPECT_EQ(f->zones->at('A').zone[0], 1000);
    EXPECT_EQ(f->zones->at('A').zone[1], 1001);
    EXPECT_EQ(f->zones->at('A').mask, 3);
    EXPECT_EQ(f->zones->at('B').zone[0], 7);
    EXPECT_EQ(f->zones->at('B').mask, 1);
    EXPECT_EQ(f->glyphCount, 3);
  }
  for (size_t keep : {size_t(5), size_t(200), size_t(3 + 1 + 255 * 4)}) {
    SCOPED_TRACE(keep);
    host_.aborted = false;
    MovieWriter w = writer(10);
    w.tag(75, moviewriter::fontDefinition(1, smallFont("Z")));
    w.tag(73, std::vector<uint8_t>(body.begin(), body.begin() + long(keep)));
    LoadedMovie* m = play(w);
    EXPECT_TRUE(host_.aborted);
    EXPECT_EQ(m->findCharacterById(1)->glyphCount, 0);
    EXPECT_EQ(m->findCharacterById(1)->zones, nullptr);
  }
}

// Every damaged structure ends in the abort state, never a read outside
// the tag; the cut rows cover every byte of a small definition.
TEST_F(FontTagsTest, DamagedFontTagsAbort) {
  struct Case {
    const char* what;
    uint16_t code;
    std::vector<uint8_t> body;
  };
  std::vector<uint8_t> good = moviewriter::fontDefinition(1, smallFont("D"));
  std::vector<Case> cases = {
      {"no flags", 75, TagBody().u16(1).u8(0x80).data()},
      {"name longer than the tag", 48, TagBody().u16(1).u8(0x80).u8(1).u8(30).u8('a').data()},
      {"offset past the tag", 75,
       TagBody().u16(1).u8(0x80).u8(1).u8(1).u8('a').u16(1).u16(4).u16(0x7000).data()},
      {"layout cut after the offsets", 75, TagBody().u16(1).u8(0x80).u8(1).u8(1).u8('a').u16(1).u16(4).u16(4).data()},
      {"font 4 without a name end", 91, TagBody().u16(1).u8(0).u8('x').data()},
      {"zones of a cut record", 73, TagBody().u16(7).u8(0).u8(3).u32(1).data()},
  };
  // Cuts inside the last 6 bytes leave a short kerning list, which is read
  // as far as it goes.
  for (size_t cut = 3; cut < good.size() - 6; ++cut)
    cases.push_back({"cut", 75, std::vector<uint8_t>(good.begin(), good.begin() + long(cut))});
  for (const Case& c : cases) {
    host_.aborted = false;
    MovieWriter w = writer(10);
    w.tag(75, moviewriter::fontDefinition(7, smallFont("Zone target")));
    w.tag(c.code, c.body);
    LoadedMovie* m = play(w);
    EXPECT_TRUE(host_.aborted) << c.what << " " << c.body.size();
    if (c.code == 73) {
      CharacterDef* t = m->findCharacterById(7);
      EXPECT_EQ(t->glyphCount, 0) << "a failed zone table leaves the font glyph-less";
      EXPECT_EQ(t->zones, nullptr);
    }
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Glyph indices by code: found in 8-bit and 16-bit tables, codes wider
// than the entries and absent codes not, a table reaching past the data
// and fonts of tag 91 answer none.
TEST_F(FontTagsTest, GlyphIndicesComeFromTheCodeTable) {
  MovieWriter w = writer(10);
  FontDefinition wide = smallFont("Wide");
  wide.glyphs.push_back(squareGlyph(0x416, 500));  // Ж: 16-bit codes
  w.tag(75, moviewriter::fontDefinition(1, smallFont("Narrow")));
  w.tag(75, moviewriter::fontDefinition(2, wide));
  LoadedMovie* m = play(w);
  ASSERT_FALSE(host_.aborted);
  CharacterDef* narrow = m->findCharacterById(1);
  CharacterDef* wideFont = m->findCharacterById(2);
  ASSERT_TRUE(narrow && wideFont);
  ASSERT_EQ(narrow->fontFlags & 0x04, 0);
  ASSERT_EQ(wideFont->fontFlags & 0x04, 0x04);
  const struct {
    CharacterDef* font;
    uint32_t code;
    int32_t index;
  } cases[] = {{narrow, 'A', 0},      {narrow, 'B', 1},       {narrow, 'C', 2},      {narrow, 'D', -1},
               {narrow, 0, -1},       {narrow, 0x141, -1},    {wideFont, 'A', 0},    {wideFont, 0x416, 3},
               {wideFont, 0x415, -1}, {wideFont, 0x10041, -1}};
  for (const auto& c : cases) {
    const uint32_t at = fontCodeTableOffset(*c.font);
    EXPECT_EQ(fontGlyphIndexForCode(*c.font, at, c.code), c.index) << c.code;
  }
  // The data cut short of the table: none.
  const uint32_t at = fontCodeTableOffset(*narrow);
  const int32_t kept = narrow->dataLength;
  narrow->dataLength = int32_t(at) + 2;
  EXPECT_EQ(fontGlyphIndexForCode(*narrow, at, 'A'), -1);
  narrow->dataLength = kept;
  EXPECT_EQ(fontGlyphIndexForCode(*narrow, 0xffffffffu, 'A'), -1);
  const uint16_t tag = narrow->tagCode;
  narrow->tagCode = 91;
  EXPECT_EQ(fontGlyphIndexForCode(*narrow, at, 'A'), -1);
  narrow->tagCode = tag;
}

}  // namespace
}  // namespace tq
