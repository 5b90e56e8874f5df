// A block's paragraph and lines over an installed font: shaping against
// HarfBuzz, line ends and results for widths that take nothing, a forced
// atom, NaN, bidi text, and the tab stop rules.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/engine/test_support.h"
#include "text/engine/text_block_core.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/fonts/testing/counting_allocator.h"
#include "text/layout/justification.h"

#if defined(TQ_HAVE_HARFBUZZ)
#include <hb.h>
#endif

namespace tq::text::engine {
namespace {

using testing::Font;
using testing::kDejaVu;

// A block of one text run in the font; fontSize in pixels.
struct Block {
  fonts::testing::CountingAllocator allocator;
  SpaceJustifier policy{"en", false};
  TextBlockCore core;
  fonts::EngineErrorCode error = 0;
  Block(fonts::SfntFont* font, const std::u16string& text, double fontSize, int32_t bidiLevel = 0) {
    ElementFormatCore format;
    format.fontSize = fontSize;
    EXPECT_EQ(core.beginBuild(&allocator, bidiLevel, &error), 0);
    EXPECT_EQ(core.appendText(reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()), 0, &format, font,
                              nullptr, &error),
              0);
    EXPECT_EQ(core.finishBuild(&format, &error), 0);
    EXPECT_GE(core.prepare(&policy, 0, nullptr, &error), 0);
  }
};

TEST(TextBlockCore, ShapedAdvancesAgreeWithHarfBuzz) {
#if !defined(TQ_HAVE_HARFBUZZ)
  GTEST_SKIP() << "HarfBuzz is not installed";
#else
  Font f(kDejaVu);
  if (!f.font) GTEST_SKIP() << "DejaVu Sans is not installed";
  const std::u16string text = u"AVAWAY office, To ta fi";
  // At a size of one em per layout unit, layout units are font units.
  Block b(f.font, text, double(f.font->unitsPerEm) / 2048, 0);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(f.bytes.data()), unsigned(f.bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), 0, int(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  ASSERT_EQ(int32_t(n), b.core.paragraphEnd());
  for (unsigned k = 0; k < n; ++k) {
    const LayoutEntry& e = b.core.buffer()->entries[k];
    EXPECT_EQ(uint32_t(e.code), info[k].codepoint) << k;
    EXPECT_EQ(e.xAdvance, pos[k].x_advance) << k;
  }
  // One unlimited line holds it all, as wide as the advances add up.
  LineFitResult fit{};
  ASSERT_TRUE(b.core.fit(0, 1000000, false, &b.policy, nullptr, &fit));
  int64_t sum = 0;
  for (unsigned k = 0; k < n; ++k) sum += pos[k].x_advance;
  EXPECT_EQ(fit.lineEnd, int32_t(n));
  EXPECT_EQ(fit.naturalWidth, sum);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
#endif
}

TEST(TextBlockCore, LinesForWidthsThatTakeNothingOrEverything) {
  Font f(kDejaVu);
  if (!f.font) GTEST_SKIP() << "DejaVu Sans is not installed";
  Block b(f.font, u"Wide words wrap here", 16);
  struct Row {
    double width;
    bool forceFit;
    int32_t end;  // -1: somewhere inside; else the exact line end
    bool emergency;
  } rows[] = {
      {1, false, 0, false},                   // nothing fits: insufficient width
      {0, false, 0, false},
      {std::nan(""), false, 0, false},        // NaN is a width of 0, not an undefined conversion
      {-5, true, 1, true},                    // forced: one atom, no break opportunity there
      {1, true, 1, true},
      {1000000, false, 20, false},            // the whole paragraph
      {60, false, -1, false},                 // a break after a word
  };
  for (const Row& r : rows) {
    LineFitResult fit{};
    ASSERT_TRUE(b.core.fit(0, r.width, r.forceFit, &b.policy, nullptr, &fit)) << r.width;
    if (r.end >= 0) EXPECT_EQ(fit.lineEnd, r.end) << r.width;
    else EXPECT_TRUE(fit.lineEnd > 0 && fit.lineEnd < 20) << r.width << " " << fit.lineEnd;
    if (fit.lineEnd == 0) continue;
    LineGeometry line;
    LineRecordHolder record;
    fonts::EngineErrorCode error = 0;
    ASSERT_TRUE(b.core.makeLine(0, fit, r.width, 0, 3, nullptr, 0, &line, &record, &error)) << r.width;
    EXPECT_EQ(line.emergency, r.emergency) << r.width;
    EXPECT_EQ(line.endIndex, b.core.textIndexOf(fit.lineEnd));
    EXPECT_GT(line.baselines[6], 0);  // ascent above the roman baseline
    EXPECT_LT(line.baselines[7], 0);
    EXPECT_GT(line.atomCount, 0);
    EXPECT_NE(line.drawnBounds[0], 0x7FFFFFF);
    AtomInfo a;
    EXPECT_TRUE(record.findAtom(line, 0, 0, false, 0, 0, &a));
    EXPECT_EQ(a.beginIndex, 0);
    EXPECT_FALSE(record.findAtom(line, line.atomCount, 0, false, 0, 0, &a));
  }
}

TEST(TextBlockCore, BidiTextFillsOneLineInTextOrder) {
  Font f(kDejaVu);
  if (!f.font) GTEST_SKIP() << "DejaVu Sans is not installed";
  const std::u16string text = u"abc \u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD def";
  Block b(f.font, text, 16);
  LineFitResult fit{};
  ASSERT_TRUE(b.core.fit(0, 1000000, false, &b.policy, nullptr, &fit));
  LineGeometry line;
  LineRecordHolder record;
  fonts::EngineErrorCode error = 0;
  ASSERT_TRUE(b.core.makeLine(0, fit, 1000000, 0, 3, nullptr, 0, &line, &record, &error));
  EXPECT_EQ(line.beginIndex, 0);
  EXPECT_EQ(line.endIndex, int32_t(text.size()));
  // Every text index belongs to one atom of the line.
  for (int32_t t = 0; t < int32_t(text.size()); ++t) {
    AtomInfo a;
    EXPECT_TRUE(record.findAtom(line, -1, t, true, 0, 0, &a)) << t;
  }
}

TEST(TextBlockCore, TabStopsInOrderThenEvery48Pixels) {
  std::vector<TabStopValue> stops = {{0, 20, u""}, {1, 40, u""}, {3, 80, u"."}};
  const std::u16string raw = u"12.5";
  BlockTabStops query(&stops, 0, &raw);
  int32_t at = 0, kind = 0, length = 0;
  const uint16_t* token = nullptr;
  struct Row {
    int32_t x, stop, kind;
  } rows[] = {{0, 20 * 2048, kTabStart}, {20 * 2048, 40 * 2048, kTabCentre}, {50 * 2048, 80 * 2048, kTabDecimal},
              {80 * 2048, 96 * 2048, kTabStart}};
  for (const Row& r : rows) {
    ASSERT_TRUE(query.findStop(r.x, &at, &kind, &token, &length));
    EXPECT_EQ(at, r.stop) << r.x;
    EXPECT_EQ(kind, r.kind) << r.x;
  }
  EXPECT_TRUE(query.startsWithToken(2, reinterpret_cast<const uint16_t*>(u"."), 1));
  EXPECT_FALSE(query.startsWithToken(3, reinterpret_cast<const uint16_t*>(u"."), 1));
  EXPECT_FALSE(query.startsWithToken(4, reinterpret_cast<const uint16_t*>(u"."), 1));
  // No stops, a line 10 pixels into the block: 30 pixels in lands at the
  // block's 48, 38 pixels into the line.
  BlockTabStops none(nullptr, 10, &raw);
  ASSERT_TRUE(none.findStop(30 * 2048, &at, &kind, &token, &length));
  EXPECT_EQ(at, 38 * 2048);
}

}  // namespace
}  // namespace tq::text::engine

namespace tq::text::engine {
namespace {

// The glyph ids of a line's record, in order.
std::vector<uint32_t> lineGlyphs(const LineRecordHolder& record) {
  struct Ids {
    LineRecordSink sink{};
    std::vector<uint32_t> ids;
    static int32_t glyph(LineRecordSink* s, void*, int32_t id, int32_t, const uint64_t*, int32_t, int32_t, int32_t) {
      reinterpret_cast<Ids*>(s)->ids.push_back(uint32_t(id));
      return 0;
    }
  } ids;
  ids.sink.glyph = Ids::glyph;
  replayLineRecord(record.get(), &ids.sink);
  return ids.ids;
}

// A word with a soft hyphen that does not fit breaks there, showing a
// hyphen; without room even for its first part, or with room for all of
// it, no hyphen shows, and text without U+00AD is never hyphenated.
TEST(TextBlockCore, SoftHyphensBreakWordsThatDoNotFit) {
  Font f(kDejaVu);
  if (!f.font) GTEST_SKIP() << "DejaVu Sans is not installed";
  fonts::EngineErrorCode e = 0;
  const uint32_t hyphen = fonts::glyphForChar(&e, f.font, '-');
  const struct {
    const char16_t* text;
    double width;
    bool hyphenated;  // the first line ends after the soft hyphen, with a "-"
  } rows[] = {
      {u"go extra\u00ADordinary", 80, true},
      {u"go extra\u00ADordinary", 1000, false},
      {u"go extraordinary", 80, false},
      {u"go extra\u00ADordinary", 20, false},
  };
  for (const auto& r : rows) {
    const std::u16string text = r.text;
    Block b(f.font, text, 16);
    LineFitResult fit{};
    ASSERT_TRUE(b.core.fit(0, r.width, false, &b.policy, nullptr, &fit)) << r.width;
    LineGeometry line;
    LineRecordHolder record;
    fonts::EngineErrorCode error = 0;
    ASSERT_TRUE(b.core.makeLine(0, fit, r.width, 0, 3, nullptr, 0, &line, &record, &error));
    const std::vector<uint32_t> ids = lineGlyphs(record);
    const bool endsWithHyphen = !ids.empty() && ids.back() == hyphen;
    EXPECT_EQ(endsWithHyphen, r.hyphenated) << r.width << " " << line.endIndex;
    if (r.hyphenated) {
      EXPECT_EQ(line.endIndex, 9);  // "go extra" and the soft hyphen
      EXPECT_LE(line.textWidth, r.width);
      // The next line starts after the hyphen and holds the rest.
      LineFitResult rest{};
      ASSERT_TRUE(b.core.fit(fit.lineEnd, 1000, false, &b.policy, nullptr, &rest));
      EXPECT_EQ(b.core.textIndexOf(rest.lineEnd), int32_t(text.size()));
    }
  }
}

// A paragraph that is one word of 4,000 units, every second a soft hyphen,
// breaks into lines in time bounded by its length (such a "word" is not
// hyphenated; each trial would shape it whole again), as does one of 120.
TEST(TextBlockCore, SoftHyphensInHugeWordsStayBounded) {
  Font f(kDejaVu);
  if (!f.font) GTEST_SKIP() << "DejaVu Sans is not installed";
  fonts::EngineErrorCode e = 0;
  const uint32_t hyphen = fonts::glyphForChar(&e, f.font, '-');
  for (int32_t units : {4000, 120}) {
    std::u16string text;
    for (int32_t i = 0; i < units; ++i) text += (i % 2) ? u'\u00AD' : char16_t(u'a' + i % 26);
    Block b(f.font, text, 16);
    int32_t start = 0, lines = 0, hyphenated = 0;
    while (start < b.core.paragraphEnd() && lines <= units) {
      LineFitResult fit{};
      ASSERT_TRUE(b.core.fit(start, 100, true, &b.policy, nullptr, &fit));
      ASSERT_GT(fit.lineEnd, start);
      LineGeometry line;
      LineRecordHolder record;
      fonts::EngineErrorCode error = 0;
      ASSERT_TRUE(b.core.makeLine(start, fit, 100, 0, 3, nullptr, 0, &line, &record, &error));
      const std::vector<uint32_t> ids = lineGlyphs(record);
      hyphenated += !ids.empty() && ids.back() == hyphen;
      start = fit.lineEnd;
      ++lines;
    }
    EXPECT_EQ(start, b.core.paragraphEnd()) << units;
    EXPECT_GT(lines, 1) << units;
    if (units == 4000) {
      EXPECT_EQ(hyphenated, 0);
    }
  }
}

}  // namespace
}  // namespace tq::text::engine
