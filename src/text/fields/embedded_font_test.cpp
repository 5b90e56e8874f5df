#include "text/fields/embedded_font.h"
#include "text/fields/edit_text_definition.h"
#include "text/fields/embedded_text_renderer.h"
#include "text/fields/rich_edit.h"
#include "text/fields/static_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "font_writer.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "player/movie/timeline/display_list_recorder.h"
#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"
#include "platform/sync/critical_section.h"
#include "player/core/globals/core_globals.h"
#include "text/antialias/table_set.h"

namespace tq::text {
namespace {

using moviewriter::FontDefinition;
using moviewriter::FontGlyph;
using moviewriter::ShapeRecords;

FontGlyph barGlyph(uint16_t code, int16_t advance) {
  ShapeRecords r(1, 0);
  r.change(std::make_pair(0, 0), 1).line(100, 0).line(0, -100).line(-100, 0).line(0, 100).end();
  return FontGlyph{code, r.finish(), advance, {0, 100, -100, 0}};
}

// Fonts loaded through a movie's tags, as the player reads them.
class EmbeddedFontTest : public tq::testing::CollectorTest {
 protected:
  const CharacterDef* load(int code, const FontDefinition& f, int version = 10) {
    moviewriter::MovieWriter w{uint8_t(version)};
    w.frameHeader(0, 11000, 0, 8000).tag(uint16_t(code), moviewriter::fontDefinition(1, f)).showFrame().end();
    files_.push_back(w.file(moviewriter::BodyForm::kPlain));
    LoadedMovie* m = new (c()) LoadedMovie(&host_);
    m->receiveWhole(files_.back().data(), files_.back().size());
    m->advance(1);
    movies_.push_back(std::make_unique<GCRoot<LoadedMovie>>(c(), m));
    EXPECT_FALSE(host_.aborted);
    return m->findCharacterById(1);
  }
  EmbeddedFont open(const CharacterDef* d) {
    EmbeddedFont f;
    EXPECT_EQ(openEmbeddedFont(d, &f), FontOpen::kOk);
    return f;
  }
  void SetUp() override {
    CollectorTest::SetUp();
    host_.c_ = c();
  }
  void TearDown() override {
    movies_.clear();
    CollectorTest::TearDown();
  }
  tq::testing::TimelineTestHost host_{nullptr};
  CharacterDef copy_;
  std::vector<std::vector<uint8_t>> files_;
  std::vector<std::unique_ptr<GCRoot<LoadedMovie>>> movies_;
};

FontDefinition fontOf(std::vector<FontGlyph> glyphs, bool smallText = false) {
  FontDefinition f;
  f.name = "T";
  f.ascent = 900, f.descent = 300;
  f.smallText = smallText;
  f.glyphs = std::move(glyphs);
  return f;
}

TEST_F(EmbeddedFontTest, RunWidthsByEmSquareVersionRoundingKerningAndSize) {
  FontDefinition base = fontOf({barGlyph('a', 512), barGlyph('b', 555), barGlyph('c', 32767)});
  base.kerning = {{'a', 'b', -100}, {'c', 'c', 32767}};
  FontDefinition small = base;
  small.smallText = true;
  FontDefinition big = fontOf({barGlyph('a', 10240)});
  struct Case {
    const char* what;
    const FontDefinition* font;
    int code;
    std::u16string text;
    EmbeddedRunStyle style;
    char16_t following;
    int64_t width, trailing;
  } cases[] = {
      {"three half-em glyphs at 12 pt", &base, 48, u"aaa", {10, 240, false, 0}, 0, 360, 0},
      {"pixel rounding keeps 120", &small, 48, u"aaa", {10, 240, false, 0}, 0, 360, 0},
      {"pixel rounding takes 130 to 140", &small, 48, u"b", {10, 240, false, 0}, 0, 140, 0},
      {"no rounding below version 7", &small, 48, u"b", {6, 240, false, 0}, 0, 130, 0},
      {"tag 75's em square", &big, 75, u"aa", {10, 240, false, 0}, 0, 240, 0},
      {"kerning shortens the pair", &base, 48, u"ab", {10, 1024, true, 0}, 0, 412 + 555, 0},
      {"the last pair's kerning is reported", &base, 48, u"a", {10, 1024, true, 0}, u'b', 412, 100},
      {"no kerning below version 8", &base, 48, u"ab", {7, 1024, true, 0}, 0, 512 + 555, 0},
      {"letter spacing from version 8", &base, 48, u"aa", {8, 240, false, 20}, 0, 280, 0},
      {"a missing glyph advances nothing", &base, 48, u"a?a", {10, 240, false, 0}, 0, 240, 0},
      {"negative sizes measure as their size", &base, 48, u"a", {10, -240, false, 0}, 0, 120, 0},
      // 65,535 twips x (32,767 + 32,767) units needs more than 32 bits.
      {"the largest height and advance", &base, 48, u"cc", {10, 65535, true, 0}, 0,
       int64_t(65535) * 65534 / 1024 + int64_t(65535) * 32767 / 1024, 0},
  };
  for (const Case& c : cases) {
    EmbeddedFont f = open(load(c.code, *c.font));
    int64_t trailing = -1;
    std::vector<int64_t> steps(c.text.size());
    const int64_t w = measureEmbeddedRun(f, c.text.data(), int32_t(c.text.size()), c.following, c.style,
                                         steps.data(), &trailing);
    EXPECT_EQ(w, c.width) << c.what;
    EXPECT_EQ(trailing, c.trailing) << c.what;
    int64_t sum = 0;
    for (int64_t s : steps) sum += s;
    EXPECT_EQ(sum, w) << c.what;
    // The glyphs it found on the way are the code table's.
    std::vector<uint16_t> glyphs(c.text.size(), 0);
    measureEmbeddedRun(f, c.text.data(), int32_t(c.text.size()), c.following, c.style, nullptr, nullptr,
                       glyphs.data());
    for (size_t i = 0; i < c.text.size(); ++i) EXPECT_EQ(glyphs[i], glyphIndexOf(f, c.text[i])) << c.what;
  }
}

TEST_F(EmbeddedFontTest, MetricsFollowTheSizeAndEmSquare) {
  EmbeddedFont f = open(load(48, fontOf({barGlyph('a', 512)})));
  EmbeddedMetrics m = embeddedMetrics(f, -1024);
  EXPECT_EQ(m.ascent, 900);
  EXPECT_EQ(m.descent, 300);
  EXPECT_EQ(m.middle, 600);
  FontDefinition big = fontOf({barGlyph('a', 512)});
  big.ascent = 18000;
  EmbeddedFont b = open(load(75, big));
  EXPECT_EQ(embeddedMetrics(b, 2048).ascent, 1800);
}

// Whatever order a table holds, a lookup answers the right glyph or none,
// and probes only inside the table (ASan watches the reads).
TEST_F(EmbeddedFontTest, CodeLookupInSortedAndHostileTables) {
  std::vector<FontGlyph> sorted, shuffled;
  for (uint16_t code = 0x20; code < 0x20 + 300; ++code) sorted.push_back(barGlyph(code, 500));
  shuffled = sorted;
  for (size_t i = 0; i < shuffled.size(); i += 3) std::swap(shuffled[i], shuffled[shuffled.size() - 1 - i]);
  EmbeddedFont s = open(load(75, fontOf(sorted)));
  EmbeddedFont h = open(load(75, fontOf(shuffled)));
  ASSERT_TRUE(s.wideCodes);
  int foundInHostile = 0;
  for (uint32_t code = 0; code < 0x10000; code += (code < 0x200 ? 1 : 97)) {
    const uint16_t a = glyphIndexOf(s, uint16_t(code));
    if (code >= 0x20 && code < 0x20 + 300)
      EXPECT_EQ(a, code - 0x20);
    else
      EXPECT_EQ(a, 0xffff);
    const uint16_t b = glyphIndexOf(h, uint16_t(code));
    if (b != 0xffff) {
      EXPECT_EQ(shuffled[b].code, code);
      ++foundInHostile;
    }
  }
  EXPECT_GT(foundInHostile, 0);
  EXPECT_EQ(glyphIndexOf(EmbeddedFont{}, 'a'), 0xffff);
}

// The most glyphs a definition can hold (65,535, codes 1 to 65,535, wide
// offsets): every table checked, the first, a middle and the last glyph
// found with their shapes, and a run of them measured. The count is the
// code table's length, so code 0 and the unit past it find nothing.
TEST_F(EmbeddedFontTest, AFontOfTheMostGlyphsOpensAndIsSearchedWhole) {
  ShapeRecords r(1, 0);
  r.change(std::make_pair(0, 0), 1).line(100, 0).line(0, -100).end();
  const std::vector<uint8_t> shape = r.finish();
  FontDefinition f = fontOf({});
  f.glyphs.reserve(65535);
  for (uint32_t code = 1; code <= 65535; ++code)
    f.glyphs.push_back(FontGlyph{uint16_t(code), shape, int16_t(code % 7 * 100), {0, 100, -100, 0}});
  const CharacterDef* d = load(75, f);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->glyphCount, 65535);
  const EmbeddedFont e = open(d);
  ASSERT_TRUE(e.wideCodes);
  for (uint32_t code : {1u, 2u, 32768u, 65534u, 65535u}) {
    SCOPED_TRACE(code);
    const uint16_t index = glyphIndexOf(e, uint16_t(code));
    ASSERT_EQ(index, code - 1);
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    EXPECT_TRUE(glyphShape(e, index, &bytes, &length));
    EXPECT_GT(length, 0);
  }
  EXPECT_EQ(glyphIndexOf(e, 0), 0xffff);
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  EXPECT_FALSE(glyphShape(e, 65535, &bytes, &length));
  // Advances 100 x (code mod 7) units of 20,480 at 2,048 twips: 10 twips
  // for each hundred.
  const std::u16string run = {char16_t(65535), char16_t(8), char16_t(3)};  // 1, 1 and 3 hundreds
  EXPECT_EQ(measureEmbeddedRun(e, run.data(), 3, 0, EmbeddedRunStyle{10, 2048, false, 0}, nullptr, nullptr), 50);
}

TEST_F(EmbeddedFontTest, UnusableAndDamagedFonts) {
  const CharacterDef* good = load(48, fontOf({barGlyph('a', 512), barGlyph('b', 512)}));
  EmbeddedFont f;
  FontDefinition noLayout = fontOf({barGlyph('a', 512)});
  noLayout.layout = false;
  EXPECT_EQ(openEmbeddedFont(load(48, noLayout), &f), FontOpen::kNone);
  EXPECT_EQ(openEmbeddedFont(nullptr, &f), FontOpen::kNone);

  // Copies of the good font's data with one field broken.
  std::vector<uint8_t> bytes(good->data, good->data + good->dataLength);
  auto with = [&](std::vector<uint8_t>& data) {
    CharacterDef& copy = copy_;
    copy.kind = good->kind, copy.tagCode = good->tagCode, copy.fontFlags = good->fontFlags;
    copy.glyphCount = good->glyphCount;
    copy.data = data.data();
    copy.dataLength = int32_t(data.size());
    return &copy;
  };
  std::vector<uint8_t> codesPast = bytes;
  codesPast[4] = 0xff, codesPast[5] = 0x7f;  // the code table's offset
  EXPECT_EQ(openEmbeddedFont(with(codesPast), &f), FontOpen::kDamaged);
  std::vector<uint8_t> shortTables(bytes.begin(), bytes.begin() + long(fontCodeTableOffset(*good)) + 4);
  EXPECT_EQ(openEmbeddedFont(with(shortTables), &f), FontOpen::kDamaged);

  std::vector<uint8_t> glyphPast = bytes;
  glyphPast[2] = 0xf0, glyphPast[3] = 0x7f;  // glyph 1's shape offset
  ASSERT_EQ(openEmbeddedFont(with(glyphPast), &f), FontOpen::kOk);
  const uint8_t* shape;
  int32_t length;
  EXPECT_TRUE(glyphShape(f, 0, &shape, &length));
  EXPECT_GT(length, 0);
  EXPECT_FALSE(glyphShape(f, 1, &shape, &length));
  EXPECT_EQ(shape, nullptr);
  EXPECT_FALSE(glyphShape(f, 2, &shape, &length));  // past the glyph count
}

// Every command a glyph's records give, as text.
struct RecordingSink final : OutlineSink {
  std::string log;
  void beginFill(uint32_t argb) override { log += "fill " + std::to_string(argb) + ";"; }
  void moveTo(int32_t x, int32_t y) override { log += "M" + std::to_string(x) + "," + std::to_string(y) + ";"; }
  void lineTo(int32_t x, int32_t y) override { log += "L" + std::to_string(x) + "," + std::to_string(y) + ";"; }
  void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) override {
    log += "Q" + std::to_string(cx) + "," + std::to_string(cy) + "," + std::to_string(x) + "," + std::to_string(y) + ";";
  }
  void endFill() override { log += "end;"; }
};

TEST(GlyphOutline, RecordsBecomeScaledPlacedCommandsAndCutRecordsStop) {
  ShapeRecords r(1, 0);
  r.change(std::make_pair(0, -100), 1).line(200, 0).curve(100, 0, 0, 100).line(0, -200).end();
  const std::vector<uint8_t> bytes = r.finish();
  RecordingSink sink;
  EXPECT_TRUE(drawGlyphOutline(bytes.data(), int32_t(bytes.size()), 0.5, 1000, 2000, sink));
  EXPECT_EQ(sink.log, "M1000,1950;L1100,1950;Q1150,1950,1150,2000;L1150,1900;");
  // Cut anywhere, the decoder stops inside the data (ASan) and says so.
  for (size_t cut = 1; cut + 1 < bytes.size(); ++cut) {
    RecordingSink part;
    drawGlyphOutline(bytes.data(), int32_t(cut), 0.5, 0, 0, part);
    EXPECT_LE(part.log.size(), sink.log.size() + 20) << cut;
  }
  RecordingSink none;
  EXPECT_TRUE(drawGlyphOutline(nullptr, 0, 1, 0, 0, none));
  EXPECT_EQ(none.log, "");
}

// Contours flattened into closed polygons (curves in 64 steps), for
// winding numbers at sample points.
struct PolygonSink final : OutlineSink {
  std::vector<std::vector<std::pair<double, double>>> contours;
  std::vector<std::pair<int32_t, int32_t>> ends;  // every move, line and curve end
  void beginFill(uint32_t) override {}
  void moveTo(int32_t x, int32_t y) override {
    contours.push_back({{double(x), double(y)}});
    ends.push_back({x, y});
  }
  void lineTo(int32_t x, int32_t y) override {
    if (contours.empty()) contours.push_back({{0, 0}});
    contours.back().push_back({double(x), double(y)});
    ends.push_back({x, y});
  }
  void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) override {
    if (contours.empty()) contours.push_back({{0, 0}});
    const auto [x0, y0] = contours.back().back();
    for (int i = 1; i <= 64; ++i) {
      const double t = i / 64.0, u = 1 - t;
      contours.back().push_back({u * u * x0 + 2 * t * u * cx + t * t * x, u * u * y0 + 2 * t * u * cy + t * t * y});
    }
    ends.push_back({x, y});
  }
  void endFill() override {}
  int winding(double px, double py) const {
    int w = 0;
    for (const auto& c : contours)
      for (size_t i = 0; i < c.size(); ++i) {
        const auto [ax, ay] = c[i];
        const auto [bx, by] = c[(i + 1) % c.size()];
        const double side = (bx - ax) * (py - ay) - (px - ax) * (by - ay);
        if (ay <= py && by > py && side > 0) ++w;
        if (ay > py && by <= py && side < 0) --w;
      }
    return w;
  }
  double distance(double px, double py) const {
    double best = 1e300;
    for (const auto& c : contours)
      for (size_t i = 0; i < c.size(); ++i) {
        const auto [ax, ay] = c[i];
        const auto [bx, by] = c[(i + 1) % c.size()];
        const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
        const double t = len > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len, 0.0, 1.0) : 0;
        best = std::min(best, std::hypot(px - ax - t * dx, py - ay - t * dy));
      }
    return best;
  }
};

// Cut to the rectangle [1000, 3000] x [1000, 3000], each shape covers the
// same points inside as before and none outside; every end lies in it.
TEST(GlyphOutline, ClippedOutlinesKeepTheCoverInsideTheRectangleAndNoneOutside) {
  using Draw = void (*)(OutlineSink&);
  struct Case {
    const char* what;
    Draw draw;
  } cases[] = {
      {"a square over a corner",
       [](OutlineSink& s) {
         s.moveTo(0, 0), s.lineTo(2000, 0), s.lineTo(2000, 2000), s.lineTo(0, 2000), s.lineTo(0, 0);
       }},
      {"a curve bulging out across the right edge",
       [](OutlineSink& s) { s.moveTo(1500, 1200), s.curveTo(4500, 2000, 1500, 2800), s.lineTo(1500, 1200); }},
      {"a curve crossing the top edge twice",
       [](OutlineSink& s) { s.moveTo(1200, 1600), s.curveTo(2000, -800, 2800, 1600), s.lineTo(1200, 1600); }},
      {"a contour wholly outside",
       [](OutlineSink& s) { s.moveTo(3500, 3500), s.lineTo(4500, 3500), s.lineTo(4500, 4500), s.lineTo(3500, 3500); }},
      {"a frame around the rectangle with a hole inside it",
       [](OutlineSink& s) {
         s.moveTo(0, 0), s.lineTo(4000, 0), s.lineTo(4000, 4000), s.lineTo(0, 4000), s.lineTo(0, 0);
         s.moveTo(1500, 1500), s.lineTo(1500, 2500), s.lineTo(2500, 2500), s.lineTo(2500, 1500), s.lineTo(1500, 1500);
       }},
      {"an open contour through a corner region",
       [](OutlineSink& s) { s.moveTo(500, 2000), s.lineTo(2000, 500), s.curveTo(3500, 3500, 2000, 2500); }},
      {"a line drawn before any move",
       [](OutlineSink& s) { s.lineTo(2500, 0), s.lineTo(2500, 2500); }},
  };
  for (const Case& c : cases) {
    PolygonSink plain, cut;
    ClippedOutlines clip(cut, 1000, 1000, 3000, 3000);
    clip.beginFill(0xFF000000u);
    c.draw(clip);
    clip.endFill();
    c.draw(plain);
    for (const auto& [x, y] : cut.ends) {
      EXPECT_TRUE(x >= 1000 && x <= 3000 && y >= 1000 && y <= 3000) << c.what << " " << x << "," << y;
    }
    int compared = 0;
    for (double y = 13.5; y < 4500; y += 61)
      for (double x = 7.25; x < 4500; x += 61) {
        // Rounding moves a cut edge by at most a unit.
        if (plain.distance(x, y) < 3 || cut.distance(x, y) < 3) continue;
        const bool in = x > 1000 && x < 3000 && y > 1000 && y < 3000;
        EXPECT_EQ(cut.winding(x, y), in ? plain.winding(x, y) : 0) << c.what << " at " << x << "," << y;
        compared += in && plain.winding(x, y) != 0;
      }
    if (std::string(c.what) != "a contour wholly outside") {
      EXPECT_GT(compared, 20) << c.what;
    }
  }
}

TEST_F(EmbeddedFontTest, TheRecordsFontGivesTheFieldsFaceAndStyle) {
  FontDefinition bi = fontOf({barGlyph('a', 512)});
  bi.name = "Bold Italic Face";
  bi.bold = bi.italic = true;
  const CharacterDef* font = load(75, bi);
  struct Case {
    uint32_t flags;
    uint32_t style;
  } cases[] = {{0, kCharBold | kCharItalic}, {kEditHtml, 0}};
  for (const Case& c : cases) {
    RichEdit* e = new (this->c()) RichEdit(nullptr, nullptr);
    GCRoot<RichEdit> root(this->c(), e);
    e->flags = c.flags;
    e->format.init("Times New Roman", -400, 0, 0xFF000000u, 10);
    ASSERT_TRUE(applyDefinitionFont(*e, font, 10));
    EXPECT_STREQ(e->format.font->activeName(), "Bold Italic Face");
    EXPECT_EQ(e->format.styleFlags & (kCharBold | kCharItalic), c.style) << c.flags;
    EXPECT_EQ(e->format.points(), 20);
  }
  RichEdit* e = new (c()) RichEdit(nullptr, nullptr);
  GCRoot<RichEdit> root(c(), e);
  e->format.init("Times New Roman", -240, 0, 0xFF000000u, 10);
  EXPECT_TRUE(applyDefinitionFont(*e, nullptr, 10));  // no font: the face stays
  EXPECT_STREQ(e->format.font->activeName(), "Times New Roman");
}

// A field in the font: lines measured in twips from the font's advances,
// glyph outlines placed at the pen on each line's baseline, in the run's
// colour; a damaged glyph offset is reported and ends the drawing.
struct OneFontSource final : EmbeddedFontSource {
  const CharacterDef* font = nullptr;
  int damaged = 0;
  const CharacterDef* fontNamed(const char* name, uint32_t) override {
    return std::string(name) == "T" ? font : nullptr;
  }
  void fontDamaged() override { ++damaged; }
};

TEST_F(EmbeddedFontTest, AFieldDrawsItsGlyphsAtTheirAdvancesOnEachBaseline) {
  OneFontSource source;
  source.font = load(48, fontOf({barGlyph('a', 512), barGlyph('b', 1024)}));
  EmbeddedTextRenderer renderer(&source);
  ECharFormat format;
  format.init("T", -200, 0, 0xFF112233u, 10);
  TextMetrics m = renderer.metrics(format, 10);
  EXPECT_EQ(m.ascent, 900 * 200 / 1024);
  int32_t adv[3];
  renderer.measure(format, 10, u"abz", 3, adv);
  EXPECT_EQ(adv[0], 100 * 64);
  EXPECT_EQ(adv[1], 200 * 64);
  EXPECT_EQ(adv[2], 0);
  RecordingSink sink;
  EXPECT_TRUE(renderer.drawRun(format, 10, u"ab", 2, 40, 300, 0xFF112233u, 0, 100000, sink));
  // a at x 40, b at 40 + 100; the bar's corner at (0, 0) maps to the pen.
  EXPECT_EQ(sink.log.substr(0, 20), "fill " + std::to_string(0xFF112233u) + ";M40,");
  EXPECT_NE(sink.log.find("M140,300;"), std::string::npos) << sink.log;
  RecordingSink culled;
  renderer.drawRun(format, 10, u"ab", 2, 40, 300, 0xFF112233u, 130, 100000, culled);
  EXPECT_EQ(culled.log.find("M40,"), std::string::npos) << "a lies left of the clip";
  EXPECT_EQ(source.damaged, 0);
}

// A glyph with a curve, a slanted edge and a hole (em 1024, y down).
FontGlyph roundGlyph(uint16_t code, int16_t advance) {
  ShapeRecords r(1, 0);
  r.change(std::make_pair(40, 0), 1)
      .curve(200, -300, 200, -400)
      .line(150, 700)
      .line(-550, 0)
      .change(std::make_pair(200, -100))
      .line(0, -150)
      .line(120, 0)
      .line(0, 150)
      .line(-120, 0)
      .end();
  return FontGlyph{code, r.finish(), advance, {0, 600, -700, 0}};
}

// Glyph images kept per size and quarter-pixel phase draw what images made
// afresh for every glyph draw: at several sizes, scales, colours and
// sub-pixel origins, on a first draw (images made) and a second (images
// found), and through a budget small enough to evict on every glyph.
TEST_F(EmbeddedFontTest, KeptGlyphImagesDrawWhatFreshOnesDraw) {
  OneFontSource source;
  source.font = load(48, fontOf({roundGlyph('a', 700), roundGlyph('b', 555), barGlyph('c', 300)}));
  struct Case {
    int32_t twips;
    double pixelsPerTwip, x, y;
    uint32_t colour;
    uint32_t flags;
  } cases[] = {
      {240, 1.0 / 20, 0, 0, 0xFF000000u, kEditMultiline},
      {200, 1.0 / 20, 0.3, 0.55, 0xFF3366CCu, kEditMultiline | kEditBackground | kEditBorder},
      {480, 4.0 / 20, 1.75, 2.125, 0x80FF2200u, kEditMultiline},
      {130, 0.7 / 20, -3.4, 7.9, 0xFF00AA00u, kEditMultiline | kEditBorder},
      {1200, 2.5 / 20, 0.01, 0.99, 0xC0102030u, kEditMultiline | kEditBackground},
  };
  constexpr int kW = 260, kH = 180;
  for (const Case& c : cases) {
    auto draw = [&](EmbeddedTextRenderer& renderer, int times) {
      RichEdit* e = new (this->c()) RichEdit(nullptr, &renderer);
      GCRoot<RichEdit> root(this->c(), e);
      e->format.init("T", -c.twips, 0, c.colour, 10);
      e->toPixelsX = e->toPixelsY = 1.0;
      e->bounds[0] = 40, e->bounds[1] = 4000, e->bounds[2] = 40, e->bounds[3] = 3000;
      e->flags = c.flags | kEditUseOutlines;
      e->backgroundColor = 0xFFEEDD;
      const std::u16string text = u"abcab cba\rbbb aca cab\rab ab ab ba";
      e->replaceAllText(text.data(), int32_t(text.size()));
      std::vector<uint32_t> pixels;
      for (int k = 0; k < times; ++k) {
        pixels.assign(size_t(kW) * kH, 0x10203040u);
        CoverageCanvas canvas{pixels.data(), kW, kH, kW};
        canvas.clipToAll();
        drawFieldImages(*e, renderer, canvas, ImageView{c.pixelsPerTwip, c.x, c.y});
      }
      return pixels;
    };
    EmbeddedTextRenderer fresh(&source);
    fresh.keepGlyphImages(false);
    const std::vector<uint32_t> expected = draw(fresh, 1);
    EXPECT_EQ(fresh.glyphImageCount(), 0u);
    size_t inked = 0;
    for (uint32_t p : expected) inked += p != 0x10203040u;
    EXPECT_GT(inked, 100u) << c.twips;
    EmbeddedTextRenderer kept(&source);
    // Under a lock, as the player's painter draws: each glyph takes and
    // leaves it.
    SpinLock lock;
    kept.setImageLock(&lock);
    EXPECT_EQ(draw(kept, 1), expected) << "images made, " << c.twips << " twips at " << c.pixelsPerTwip;
    EXPECT_GT(kept.glyphImageCount(), 0u);
    const uint64_t made = kept.glyphsRasterized();
    EXPECT_EQ(made, kept.glyphImageCount()) << "one image per glyph, size and phase";
    EXPECT_EQ(draw(kept, 1), expected) << "images found, " << c.twips << " twips at " << c.pixelsPerTwip;
    EXPECT_EQ(kept.glyphsRasterized(), made) << "a second draw rasterizes no outline";
    EXPECT_FALSE(lock.isLocked());
    EXPECT_GT(fresh.glyphsRasterized(), made) << "made again for every glyph drawn";
    EmbeddedTextRenderer tight(&source, 600);
    EXPECT_EQ(draw(tight, 2), expected) << "images evicted, " << c.twips << " twips at " << c.pixelsPerTwip;
    EXPECT_LE(tight.glyphImageBytes(), 600);
  }
  EXPECT_EQ(source.damaged, 0);
}

// A field told to clear its own canvas (over old pixels) paints what it
// paints onto a cleared one: on and off the pixel grid, with and without
// its opaque background, inside a clip smaller than the canvas, and with
// rows wider than the canvas (words past its width are not its own).
TEST_F(EmbeddedFontTest, AFieldClearingItsOwnCanvasPaintsWhatAClearedOneGets) {
  OneFontSource source;
  source.font = load(48, fontOf({roundGlyph('a', 700), roundGlyph('b', 555), barGlyph('c', 300)}));
  EmbeddedTextRenderer renderer(&source);
  struct Case {
    double pixelsPerTwip, x, y;
    uint32_t flags;
    int32_t clip;  // pixels cut from each side of the canvas
  } cases[] = {
      {1.0 / 20, 0, 0, kEditMultiline | kEditBackground | kEditBorder, 0},
      {1.5 / 20, 0.3, 0.55, kEditMultiline | kEditBackground | kEditBorder, 0},
      {0.7 / 20, -3.4, 7.9, kEditMultiline | kEditBackground, 9},
      {2.5 / 20, 0.01, 0.99, kEditMultiline | kEditBorder, 0},
      {1.0 / 20, 0.5, 0.5, kEditMultiline | kEditBackground, 30},
  };
  constexpr int kW = 240, kH = 170, kRow = 250;
  for (const Case& c : cases) {
    RichEdit* e = new (this->c()) RichEdit(nullptr, &renderer);
    GCRoot<RichEdit> root(this->c(), e);
    e->format.init("T", -240, 0, 0xFF203040u, 10);
    e->toPixelsX = e->toPixelsY = 1.0;
    e->bounds[0] = 40, e->bounds[1] = 3000, e->bounds[2] = 40, e->bounds[3] = 2400;
    e->flags = c.flags | kEditUseOutlines;
    e->backgroundColor = 0xFFEEDD;
    const std::u16string text = u"abcab cba\rbbb aca cab\rab ab ab ba";
    e->replaceAllText(text.data(), int32_t(text.size()));
    auto draw = [&](bool clearCanvas) {
      std::vector<uint32_t> pixels(size_t(kRow) * kH, 0x5A6B7C8Du);
      if (!clearCanvas)
        for (int y = 0; y < kH; ++y) std::fill_n(pixels.begin() + ptrdiff_t(y) * kRow, kW, 0u);
      CoverageCanvas canvas{pixels.data(), kW, kH, kRow};
      canvas.clipLeft = canvas.clipTop = c.clip;
      canvas.clipRight = kW - c.clip;
      canvas.clipBottom = kH - c.clip;
      drawFieldImages(*e, renderer, canvas, ImageView{c.pixelsPerTwip, c.x, c.y, clearCanvas});
      return pixels;
    };
    const std::vector<uint32_t> expected = draw(false);
    size_t background = 0;
    for (uint32_t p : expected) background += p == 0xFFFFEEDDu;
    EXPECT_EQ(background > 1000, (c.flags & kEditBackground) != 0) << c.pixelsPerTwip;
    EXPECT_EQ(draw(true), expected) << c.pixelsPerTwip << " clip " << c.clip;
  }
}

// A glyph drawn a whole pixel further right is the same image one pixel
// over; a quarter pixel further is another image (its phase), not the
// same one moved.
TEST_F(EmbeddedFontTest, GlyphImagesFollowThePensPhase) {
  OneFontSource source;
  source.font = load(48, fontOf({roundGlyph('a', 700)}));
  EmbeddedTextRenderer renderer(&source);
  ECharFormat format;
  format.init("T", -300, 0, 0xFF000000u, 10);
  constexpr int kW = 64, kH = 48;
  auto draw = [&](double x) {
    std::vector<uint32_t> pixels(size_t(kW) * kH, 0);
    CoverageCanvas canvas{pixels.data(), kW, kH, kW};
    canvas.clipToAll();
    EXPECT_TRUE(renderer.drawRunImages(format, 10, u"a", 1, 0, 600, 0xFF000000u, -100000, 100000,
                                       ImageView{1.0 / 20, x, 0}, canvas));
    return pixels;
  };
  const std::vector<uint32_t> at0 = draw(8), at1 = draw(9), quarter = draw(8.25);
  std::vector<uint32_t> shifted(at0.size(), 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 1; x < kW; ++x) shifted[size_t(y) * kW + x] = at0[size_t(y) * kW + x - 1];
  EXPECT_EQ(at1, shifted);
  EXPECT_NE(quarter, at0);
  EXPECT_NE(quarter, at1);
  EXPECT_EQ(renderer.glyphImageCount(), 2u) << "phases 0 and 1";
  // 8.1 rounds to the same quarter as 8: the image found again.
  EXPECT_EQ(draw(8.1), at0);
  EXPECT_EQ(renderer.glyphImageCount(), 2u);
  // Cleared, the image is made again: the same pixels.
  renderer.clearGlyphImages();
  EXPECT_EQ(renderer.glyphImageCount(), 0u);
  EXPECT_EQ(draw(8), at0);
  EXPECT_EQ(renderer.glyphImageCount(), 1u);
}

// A static text's records through its font: each glyph's outline at the
// pen (a glyph past the font's count skipped without advancing), the
// characters from the code table; a font whose data was refused (its
// glyph count kept) draws and reads nothing; 33 glyph bits are damaged.
TEST_F(EmbeddedFontTest, StaticTextDrawsAndReadsThroughItsFonts) {
  const CharacterDef* font = load(48, fontOf({barGlyph('a', 512), barGlyph('b', 512)}));
  ASSERT_NE(font, nullptr);
  struct Points final : OutlineSink {
    void beginFill(uint32_t argb) override { fills.push_back(argb); }
    void moveTo(int32_t x, int32_t) override { starts.push_back(x); }
    void lineTo(int32_t, int32_t) override {}
    void curveTo(int32_t, int32_t, int32_t, int32_t) override {}
    void endFill() override {}
    std::vector<uint32_t> fills;
    std::vector<int32_t> starts;
  };
  moviewriter::StaticTextRecord record;
  record.argb = 0xFF336699u;
  record.x = 40;
  record.height = 1024;  // one twip a font unit
  record.glyphs = {{0, 200}, {7, 5000}, {1, 200}};
  const std::vector<uint8_t> body = moviewriter::staticTextDefinition(2, 2000, 2000, record, 5, 16);
  const CharacterDef* current = font;
  const StaticTextFonts fonts = [&](uint16_t id) { return id == 1 ? current : nullptr; };
  Points p;
  EXPECT_EQ(drawStaticText(body.data(), int32_t(body.size()), 11, true, fonts, p), StaticTextRead::kOk);
  EXPECT_EQ(p.fills, std::vector<uint32_t>{0xFF336699u});
  EXPECT_EQ(p.starts, (std::vector<int32_t>{40, 240}));  // the stranger does not advance
  std::u16string chars;
  EXPECT_EQ(staticTextCharacters(body.data(), int32_t(body.size()), 11, fonts, &chars), StaticTextRead::kOk);
  EXPECT_EQ(chars, u"ab");

  CharacterDef refused;
  refused.kind = font->kind, refused.tagCode = font->tagCode, refused.fontFlags = font->fontFlags;
  refused.glyphCount = font->glyphCount;  // data left null
  current = &refused;
  Points none;
  EXPECT_EQ(drawStaticText(body.data(), int32_t(body.size()), 11, true, fonts, none), StaticTextRead::kOk);
  EXPECT_TRUE(none.starts.empty());
  EXPECT_EQ(staticTextCharacters(body.data(), int32_t(body.size()), 11, fonts, &chars), StaticTextRead::kOk);
  EXPECT_EQ(chars, u"");

  const std::vector<uint8_t> wide = moviewriter::staticTextDefinition(2, 2000, 2000, record, 33, 16);
  EXPECT_EQ(drawStaticText(wide.data(), int32_t(wide.size()), 11, true, fonts, none), StaticTextRead::kDamaged);
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

// Advanced glyph images: unlike the exact-area ones, the same whether the
// outlines come through the process's shared cache or not, and the same
// when four renderers on four threads draw at once through that cache
// while a fifth thread ages it (the shape of worker players sharing the
// set; also run under the thread sanitizer).
TEST_F(EmbeddedFontTest, AdvancedImagesThroughTheSharedOutlinesDrawAlikeOnEveryThread) {
  OneFontSource source;
  source.font = load(48, fontOf({roundGlyph('a', 700), roundGlyph('b', 555), barGlyph('c', 300)}));
  ECharFormat format;
  format.init("T", -320, 0, 0xFF202020u, 10);
  constexpr int kW = 240, kH = 60;
  const std::u16string text = u"abc cab bca";
  auto draw = [&](EmbeddedTextRenderer& r) {
    std::vector<uint32_t> pixels(size_t(kW) * kH, 0);
    CoverageCanvas canvas{pixels.data(), kW, kH, kW};
    canvas.clipToAll();
    for (int line = 0; line < 2; ++line)
      r.drawRunImages(format, 10, text.data(), int32_t(text.size()), 100 + 7 * line, 500 + 500 * line, 0xFF202020u, 0,
                      100000, ImageView{1.0 / 20, 0.25, 0.5}, canvas);
    return pixels;
  };
  EmbeddedTextRenderer normal(&source);
  const std::vector<uint32_t> normalPixels = draw(normal);
  const AdvancedTextSettings settings;
  EmbeddedTextRenderer alone(&source);
  alone.setAdvanced(&settings, true);
  const std::vector<uint32_t> expected = draw(alone);
  EXPECT_NE(expected, normalPixels);
  size_t inked = 0;
  for (uint32_t p : expected) inked += p != 0;
  EXPECT_GT(inked, 200u);

  CoreGlobals globals;
  globals.acquire();
  const SharedOutlines shared{antiAliasingTables(globals, 10), &globals.lock()};
  std::atomic<bool> stop{false};
  std::vector<int> alike(4, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < 20; ++round) {
        EmbeddedTextRenderer r(&source);
        r.setAdvanced(&settings, true, shared);
        alike[size_t(k)] += draw(r) == expected;
      }
    });
  std::thread ager([&] {
    uint64_t now = 0;
    while (!stop.load()) {
      MutexLocker hold(&globals.lock());
      shared.set->ageCaches(now++);  // drops entries as they go stale
    }
  });
  for (std::thread& t : threads) t.join();
  stop = true;
  ager.join();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(alike[size_t(k)], 20) << k;
  {
    MutexLocker hold(&globals.lock());
    EXPECT_LE(shared.set->outlineCache()->curEntries, 3u);
  }
  globals.release();
  EXPECT_EQ(source.damaged, 0);
}

}  // namespace
}  // namespace tq::text
