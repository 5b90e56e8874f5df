// Drawing device-font fields into a canvas: the box, which lines show,
// password masking, the platform editor's case, the glyph image cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/fields/device_text_renderer.h"
#include "text/fields/field_drawing.h"
#include "text/fields/glyph_image_cache.h"
#include "text/fields/test_support.h"
#include "text/fields/text_edit.h"
#include "text/fonts/testing/counting_allocator.h"

namespace tq::text {
namespace {

class FieldDrawingTest : public testing::RichEditTest {
 protected:
  void SetUp() override {
    RichEditTest::SetUp();
    fonts::EngineErrorCode e = 0;
    catalog = fonts::createDeviceFontCatalog(&alloc, &e);
    device = std::make_unique<DeviceTextRenderer>(&alloc, catalog, nullptr);
    ECharFormat f;
    f.init("_sans", -320, 0, 0xFF000000u, 10);
    edit->setRenderer(device.get());
    host.version = 10;
    edit->setHost(&host);
    edit->format = f;
    edit->internCharFormat(f);
    edit->bounds[0] = 2;
    edit->bounds[1] = 98;
    edit->bounds[2] = 2;
    edit->bounds[3] = 48;
    edit->flags = kEditMultiline;
    pixels.assign(size_t(kW) * kH, 0);
  }
  void TearDown() override {
    device.reset();
    if (catalog) fonts::destroyDeviceFontCatalog(catalog);
    RichEditTest::TearDown();
  }
  bool haveFont() { return device->fontFor(edit->format) != nullptr; }
  void setText(const std::u16string& t) { edit->replaceAllText(t.data(), int32_t(t.size())); }
  std::vector<uint32_t> draw(const FieldFocusMarks& marks = {}) {
    std::fill(pixels.begin(), pixels.end(), 0);
    CoverageCanvas canvas{pixels.data(), kW, kH, kW};
    canvas.clipToAll();
    drawField(*edit, *device, canvas, 0, 0, marks);
    return pixels;
  }
  // Pixels equal to v in columns [left, right) of rows [top, bottom).
  static int countIn(const std::vector<uint32_t>& p, int left, int right, int top, int bottom, uint32_t v) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += p[size_t(y) * kW + x] == v;
    return n;
  }
  // Pixels with ink in rows [top, bottom).
  static int inkIn(const std::vector<uint32_t>& p, int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < kW; ++x) n += p[size_t(y) * kW + x] != 0;
    return n;
  }
  static constexpr int kW = 120, kH = 80;
  fonts::testing::CountingAllocator alloc;
  fonts::DeviceFontCatalog* catalog = nullptr;
  std::unique_ptr<DeviceTextRenderer> device;
  std::vector<uint32_t> pixels;
};

// Letter spacing moves each drawn character where the layout put it: the
// last letter's ink moves right by what its laid-out position moved (two
// spacings), and a surrogate pair stays one character.
TEST_F(FieldDrawingTest, LetterSpacedRunsDrawEachCharacterAtItsLaidOutPen) {
  if (!haveFont()) GTEST_SKIP() << "no sans face on this machine";
  auto rightmostInk = [](const std::vector<uint32_t>& p) {
    int right = -1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (p[size_t(y) * kW + x]) right = std::max(right, x);
    return right;
  };
  for (const std::u16string& text : {std::u16string(u"HIJ"), std::u16string(u"H\U0001D400J")}) {
    setText(text);
    const int32_t lastAt = int32_t(text.size()) - 1;
    const int plainInk = rightmostInk(draw());
    const int32_t plainX = edit->xOfIndexInLine(0, lastAt, nullptr, false);
    ECharFormat spaced = edit->format;
    spaced.letterSpacing = 10;
    edit->format = spaced;
    edit->internCharFormat(spaced);
    setText(text);
    const int spacedInk = rightmostInk(draw());
    const int32_t spacedX = edit->xOfIndexInLine(0, lastAt, nullptr, false);
    ASSERT_GT(edit->twipsToLayout(10, false), 0);
    EXPECT_EQ(spacedX - plainX, 2 * edit->twipsToLayout(10, false)) << int(text.size());
    EXPECT_EQ(spacedInk - plainInk, spacedX - plainX) << int(text.size());
    ECharFormat plain = edit->format;
    plain.letterSpacing = 0;
    edit->format = plain;
    edit->internCharFormat(plain);
  }
}

TEST_F(FieldDrawingTest, BoxBorderAndBackgroundCoverTheGutter) {
  edit->flags |= kEditBorder | kEditBackground;
  edit->borderColor = 0xFF0000FFu;
  edit->backgroundColor = 0xFFFFFF00u;
  const std::vector<uint32_t> p = draw();
  auto at = [&](int x, int y) { return p[size_t(y) * kW + x]; };
  // The box runs from 0 to the text area's edge plus the gutter, both
  // ends drawn.
  struct Case {
    int x, y;
    uint32_t want;
  };
  const Case cases[] = {{0, 0, 0xFF0000FFu},  {100, 0, 0xFF0000FFu}, {0, 50, 0xFF0000FFu}, {100, 50, 0xFF0000FFu},
                        {50, 0, 0xFF0000FFu}, {1, 1, 0xFFFFFF00u},   {99, 49, 0xFFFFFF00u}, {101, 25, 0},
                        {50, 51, 0}};
  for (const Case& c : cases) EXPECT_EQ(at(c.x, c.y), c.want) << c.x << "," << c.y;
}

// Lines of 16 px (ascent 15, descent 4, height 19 here): a text area of
// 46 px holds two lines whole; the third shows only when it is the first
// visible line.
TEST_F(FieldDrawingTest, APartlyVisibleLineDrawsOnlyAsTheFirstLine) {
  if (!haveFont()) GTEST_SKIP() << "no sans face on this machine";
  setText(u"HHHH\rHHHH\rHHHH\rHHHH");
  const int32_t h = edit->lineMetrics(0)->height;
  ASSERT_GT(h, 10);
  struct Case {
    int32_t scroll, areaBottom;
    int linesDrawn;
  };
  const Case cases[] = {{0, 2 + 2 * h + h / 2, 2}, {0, 2 + 3 * h, 3}, {3, 2 + h / 2, 1}, {0, 2 + h / 2, 1},
                        {1, 2 + 2 * h, 2}};
  for (const Case& c : cases) {
    edit->scrollV = c.scroll;
    edit->bounds[3] = c.areaBottom;
    const std::vector<uint32_t> p = draw();
    int drawn = 0;
    for (int line = 0; line < 4; ++line) drawn += inkIn(p, 2 + line * h, 2 + (line + 1) * h) > 0;
    EXPECT_EQ(drawn, c.linesDrawn) << "scroll " << c.scroll << " bottom " << c.areaBottom;
    // Nothing below the text area.
    EXPECT_EQ(inkIn(p, c.areaBottom, kH), 0) << "scroll " << c.scroll;
  }
}

// Rows a clipping ancestor leaves visible: lines whose bottom lies above
// them hand no glyphs to the renderer (still advancing the pen, still
// underlined), the lines stop once the pen passes their bottom, and what
// shows inside them is the unlimited drawing's.
TEST_F(FieldDrawingTest, LinesOutsideTheVisibleRowsDrawNoGlyphs) {
  if (!haveFont()) GTEST_SKIP() << "no sans face on this machine";
  edit->bounds[3] = kH - 2;
  setText(u"HHHH\rHHHH\rHHHH\rHHHH");
  const int32_t h = edit->lineMetrics(0)->height, extent = edit->lineMetrics(0)->ascent + edit->lineMetrics(0)->descent;
  ASSERT_GT(h, 10);
  ASSERT_LE(2 + 4 * h, kH - 2) << "four lines fit the text area";
  struct Case {
    int64_t top, bottom;
    const char* lines;  // per line met: d drawn, h hidden
  };
  const Case cases[] = {
      {INT64_MIN, INT64_MAX, "dddd"},
      {2 + h + extent, INT64_MAX, "hddd"},      // line 1 ends on the top row: drawn
      {2 + h + extent + 1, INT64_MAX, "hhdd"},  // lines 0 and 1 end above
      {2 + h + extent + 1, 2 + 2 * h, "hhd"},   // the pen passes the bottom after line 2
      {0, 2 + h - 1, "d"},
      {2 + 3 * h + extent + 1, 2 + 4 * h + 1, "hhhh"},  // below everything: nothing drawn
  };
  for (const Case& c : cases) {
    std::string seen;
    forEachVisibleRun(
        *edit,
        [&](const FieldRun& run) {
          seen += run.hidden ? 'h' : 'd';
          return true;
        },
        0, 0, VisibleRows{c.top, c.bottom});
    EXPECT_EQ(seen, c.lines) << c.top << ".." << c.bottom;
  }
  // Drawn with lines 0 and 1 hidden: no ink above line 2, the unlimited
  // pixels from line 2 down; underlines of hidden lines still draw.
  const std::vector<uint32_t> whole = draw();
  std::fill(pixels.begin(), pixels.end(), 0);
  CoverageCanvas canvas{pixels.data(), kW, kH, kW};
  canvas.clipToAll();
  drawField(*edit, *device, canvas, 0, 0, {}, VisibleRows{2 + h + extent + 1, INT64_MAX});
  EXPECT_EQ(inkIn(pixels, 0, 2 + 2 * h), 0);
  EXPECT_TRUE(std::equal(pixels.begin() + ptrdiff_t(2 + 2 * h) * kW, pixels.end(), whole.begin() + ptrdiff_t(2 + 2 * h) * kW));
  ASSERT_GT(inkIn(whole, 2, 2 + 2 * h), 0);
  edit->format.styleFlags |= kCharUnderline;
  edit->internCharFormat(edit->format);
  setText(u"HHHH\rHHHH\rHHHH\rHHHH");
  std::fill(pixels.begin(), pixels.end(), 0);
  drawField(*edit, *device, canvas, 0, 0, {}, VisibleRows{2 + h + extent + 1, INT64_MAX});
  EXPECT_GT(inkIn(pixels, 2, 2 + h), 0) << "the hidden first line keeps its underline";
}

TEST_F(FieldDrawingTest, PasswordFieldsDrawAStarPerCellAndTheEditorCaseOnlyTheBox) {
  if (!haveFont()) GTEST_SKIP() << "no sans face on this machine";
  setText(u"a\tb c");
  edit->flags |= kEditPassword;
  const std::vector<uint32_t> masked = draw();
  edit->flags &= ~kEditPassword;
  setText(u"*****");
  const std::vector<uint32_t> stars = draw();
  EXPECT_EQ(masked, stars);
  EXPECT_GT(inkIn(stars, 0, kH), 10);
  edit->flags |= kEditEditingNatively | kEditBorder;
  const std::vector<uint32_t> box = draw();
  EXPECT_EQ(inkIn(box, 1, 50), 2 * 49);  // the two side borders only
}

// A focused field shows its selection as white text on black and, with
// nothing selected in an editable field, a one-pixel caret; an unfocused
// or read-only field shows neither.
TEST_F(FieldDrawingTest, TheCaretAndTheSelectionShowOnlyInAFocusedField) {
  if (!haveFont()) GTEST_SKIP() << "no sans face on this machine";
  setText(u"HHHHH");
  const ELine* m = edit->lineMetrics(0);
  const int top = 2, bottom = 2 + m->ascent + m->descent;
  const int x1 = edit->xOfIndexInLine(0, 1, nullptr, false), x3 = edit->xOfIndexInLine(0, 3, nullptr, false);
  ASSERT_GT(x3 - x1, 8);
  const std::vector<uint32_t> plain = draw();
  FieldFocusMarks focused;
  focused.focused = true;

  setSelection(*edit, 1, 3, true, false);
  const std::vector<uint32_t> selected = draw(focused);
  // The highlight box is all black or white ink; outside it nothing changed.
  const int box = (x3 - x1) * (bottom - top);
  EXPECT_EQ(countIn(selected, x1, x3, top, bottom, 0xFF000000u) + countIn(selected, x1, x3, top, bottom, 0xFFFFFFFFu) +
                [&] {
                  int n = 0;  // white glyph edges blend into grey
                  for (int y = top; y < bottom; ++y)
                    for (int x = x1; x < x3; ++x) {
                      const uint32_t v = selected[size_t(y) * kW + x];
                      n += v >> 24 == 0xFF && v != 0xFF000000u && v != 0xFFFFFFFFu;
                    }
                  return n;
                }(),
            box);
  EXPECT_GT(countIn(selected, x1, x3, top, bottom, 0xFFFFFFFFu), 10);
  // Left of the box and off the line nothing changed.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (x < x1 - 1 || y < top || y >= bottom) {
        ASSERT_EQ(selected[size_t(y) * kW + x], plain[size_t(y) * kW + x]) << x << "," << y;
      }
    }
  EXPECT_GT(inkIn(selected, top, bottom), inkIn(plain, top, bottom));
  // A reversed selection highlights the same cells; unfocused shows none,
  // unless the selection is always shown.
  setSelection(*edit, 3, 1, true, false);
  EXPECT_EQ(draw(focused), selected);
  EXPECT_EQ(draw(), plain);
  FieldFocusMarks always;
  always.always = true;
  EXPECT_EQ(draw(always), selected);

  // The caret: one column at the caret's x over the line.
  setSelection(*edit, 2, 2, true, false);
  const int x2 = edit->xOfIndexInLine(0, 2, nullptr, false);
  const std::vector<uint32_t> caret = draw(focused);
  EXPECT_EQ(countIn(caret, x2, x2 + 1, top, bottom, 0xFF000000u), bottom - top);
  FieldFocusMarks hidden = focused;
  hidden.caretOn = false;
  EXPECT_EQ(draw(hidden), plain);
  EXPECT_EQ(draw(), plain);
  edit->flags |= kEditReadOnly;
  EXPECT_EQ(draw(focused), plain);
  edit->flags &= ~kEditReadOnly;
  // At the text's end and scrolled out of view.
  setSelection(*edit, 5, 5, true, false);
  const int x5 = edit->xOfIndexInLine(0, 5, nullptr, false);
  EXPECT_EQ(countIn(draw(focused), x5, x5 + 1, top, bottom, 0xFF000000u), bottom - top);
  edit->flags |= kEditNoSelect;
  setSelection(*edit, 1, 3, true, false);
  EXPECT_EQ(draw(focused), plain);
}

// A bulleted paragraph's first line gets U+2022 360 twips (18 px) left of
// its text, in its run's colour from version 8; its wrapped lines none.
TEST_F(FieldDrawingTest, BulletsStandBeforeAParagraphsFirstLine) {
  if (!haveFont()) GTEST_SKIP() << "no sans face on this machine";
  edit->format.color = 0xFF0000FFu;
  edit->internCharFormat(edit->format);
  edit->paraFormat.bullet = 1;
  edit->toPixelsX = edit->toPixelsY = 1.0 / 20;  // pixels, as placed fields lay out
  setText(u"H\rH");
  const int x0 = edit->xOfIndexInLine(0, 0, nullptr, false);
  ASSERT_GE(x0, 2 + 35);  // the bullet's indent, 720 twips
  const std::vector<uint32_t> p = draw();
  const int h = edit->lineMetrics(0)->height;
  // Ink between 20 and 10 px left of the text, in rows [top, bottom).
  auto inkLeftOfText = [&](const std::vector<uint32_t>& px, int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = x0 - 20; x < x0 - 10; ++x) n += (px[size_t(y) * kW + x] & 0xFF) != 0;
    return n;
  };
  EXPECT_GT(inkLeftOfText(p, 2, 2 + h), 0);
  EXPECT_GT(inkLeftOfText(p, 2 + h, 2 + 2 * h), 0);  // the second paragraph's own
  // Wrapped lines of a bulleted paragraph get none.
  edit->flags |= kEditWordWrap;
  setText(u"HHHHHHHHHHHHHHHHHHHHHHHHHHHHH");
  ASSERT_GT(edit->lineCount(), 1);
  const std::vector<uint32_t> wrapped = draw();
  EXPECT_GT(inkLeftOfText(wrapped, 2, 2 + h), 0);
  EXPECT_EQ(inkLeftOfText(wrapped, 2 + h, 2 + 2 * h), 0);
}

// Repaints draw from kept shaped runs and kept advances: the same pixels
// as a renderer that shapes everything afresh, and the kept runs stay
// within their budget however many distinct runs are drawn.
TEST_F(FieldDrawingTest, KeptRunsRepaintAsFreshShapingDoesAndStayBounded) {
  if (!haveFont()) GTEST_SKIP() << "no sans face on this machine";
  setText(u"AVAV To Wa\rkerned\tpairs");
  edit->format.styleFlags |= kCharKerning;
  const std::vector<uint32_t> first = draw();
  ASSERT_GT(device->shapedGlyphs(), 0u);
  EXPECT_EQ(draw(), first);
  DeviceTextRenderer fresh(&alloc, catalog, nullptr);
  std::fill(pixels.begin(), pixels.end(), 0);
  CoverageCanvas canvas{pixels.data(), kW, kH, kW};
  canvas.clipToAll();
  drawField(*edit, fresh, canvas, 0, 0);
  EXPECT_EQ(pixels, first);
  // Distinct runs well past the budget.
  std::u16string run(600, u'x');
  for (int i = 0; i < 400; ++i) {
    run[size_t(i % 600)] = char16_t(u'a' + i % 26);
    device->drawRun(edit->format, 10, run.data(), int32_t(run.size()), 0, 20, 0xFF000000u, canvas);
    int32_t advances[600];
    device->measure(edit->format, 10, run.data(), int32_t(run.size()), advances);
    ASSERT_LE(device->shapedGlyphs(), DeviceTextRenderer::kMaxShapedGlyphs);
  }
  // A run above the whole budget is drawn and measured, not kept.
  std::u16string huge(DeviceTextRenderer::kMaxShapedGlyphs + 1, u'i');
  std::vector<int32_t> advances(huge.size());
  device->measure(edit->format, 10, huge.data(), int32_t(huge.size()), advances.data());
  EXPECT_GT(advances[0], 0);
  EXPECT_LE(device->shapedGlyphs(), DeviceTextRenderer::kMaxShapedGlyphs);
}

TEST(GlyphImageCacheTest, LeastRecentlyUsedGoFirstAndLargeGlyphsAreNotKept) {
  GlyphImageCache cache(300);
  auto image = [](size_t bytes) {
    GlyphImage g;
    g.width = int32_t(bytes);
    g.height = 1;
    g.bits.assign(bytes, 1);
    return g;
  };
  int font = 0;
  ASSERT_NE(cache.put(&font, 1, 12, image(100)), nullptr);
  ASSERT_NE(cache.put(&font, 2, 12, image(100)), nullptr);
  ASSERT_NE(cache.put(&font, 3, 12, image(100)), nullptr);
  EXPECT_NE(cache.find(&font, 1, 12), nullptr);  // 1 is now the most recent
  ASSERT_NE(cache.put(&font, 4, 12, image(100)), nullptr);
  EXPECT_EQ(cache.find(&font, 2, 12), nullptr);
  EXPECT_NE(cache.find(&font, 1, 12), nullptr);
  EXPECT_EQ(cache.find(&font, 1, 13), nullptr);  // another size
  EXPECT_EQ(cache.bytes(), 300);
  EXPECT_EQ(cache.put(&font, 5, 12, image(301)), nullptr);
  EXPECT_EQ(cache.bytes(), 300);
  GlyphImageCache big;
  EXPECT_EQ(big.put(&font, 1, 12, image(size_t(GlyphImageCache::kLargestKept) + 1)), nullptr);
  EXPECT_NE(big.put(&font, 1, 12, image(size_t(GlyphImageCache::kLargestKept))), nullptr);
  big.clear();
  EXPECT_EQ(big.count(), 0u);
}

// Repeated finds are answered from a few recent slots before the table:
// over a long mixed run of finds, puts (replacing, evicting) and clears on
// more keys than slots, every find answers what a plain least-recently-used
// list holds, with that entry's own bytes.
TEST(GlyphImageCacheTest, RecentFindsAnswerWhatTheCacheHolds) {
  constexpr int64_t kBudget = 40 * 64;
  GlyphImageCache cache(kBudget);
  struct Kept {
    int font;
    uint32_t glyph;
    int32_t px;
    uint8_t mark;
  };
  std::list<Kept> model;  // most recent first, 64 bytes each
  int fonts[2] = {0, 0};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int step = 0; step < 60000; ++step) {
    const uint32_t r = next();
    const int font = int(r & 1);
    const uint32_t glyph = (r >> 1) % 300;
    const int32_t px = 12 + int32_t((r >> 10) % 3);
    auto same = [&](const Kept& k) { return k.font == font && k.glyph == glyph && k.px == px; };
    const uint32_t op = next() % 100;
    if (op < 70) {
      const GlyphImage* got = cache.find(&fonts[font], glyph, px);
      auto it = std::find_if(model.begin(), model.end(), same);
      if (it == model.end()) {
        ASSERT_EQ(got, nullptr) << step;
      } else {
        ASSERT_NE(got, nullptr) << step;
        ASSERT_EQ(got->bits.size(), 64u);
        ASSERT_EQ(got->bits[0], it->mark) << step;
        model.splice(model.begin(), model, it);
      }
    } else if (op < 99) {
      const uint8_t mark = uint8_t(next());
      GlyphImage g;
      g.width = 64;
      g.height = 1;
      g.bits.assign(64, mark);
      ASSERT_NE(cache.put(&fonts[font], glyph, px, std::move(g)), nullptr);
      model.remove_if(same);
      while (int64_t(model.size() + 1) * 64 > kBudget) model.pop_back();
      model.push_front(Kept{font, glyph, px, mark});
    } else {
      cache.clear();
      model.clear();
    }
    ASSERT_EQ(cache.count(), model.size()) << step;
  }
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

// The clip of one drawing: within the clip the canvas had, the whole
// canvas without a rectangle, nothing for an inverted one, and the clip it
// had back afterwards, also when the drawing unwinds.
TEST(SurfaceClipScopeTest, ClipsForOneDrawingAndRestores) {
  std::vector<uint32_t> pixels(40 * 30, 0);
  CoverageCanvas canvas{pixels.data(), 40, 30, 40, 5, 4, 35, 26};
  struct Case {
    bool given;
    int64_t rect[4];
    int32_t want[4];  // left, right, top, bottom
  } cases[] = {
      {true, {10, 20, 8, 12}, {10, 20, 8, 12}},
      {true, {-100, 100, -100, 100}, {5, 35, 4, 26}},  // never wider than the canvas allowed
      {true, {30, 10, 20, 2}, {30, 30, 20, 20}},       // inverted: empty
      {true, {INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX}, {5, 35, 4, 26}},
      {false, {}, {0, 40, 0, 30}},
  };
  for (const Case& c : cases) {
    {
      SurfaceClipScope scope(canvas, c.given ? c.rect : nullptr);
      EXPECT_EQ(canvas.clipLeft, c.want[0]);
      EXPECT_EQ(canvas.clipRight, c.want[1]);
      EXPECT_EQ(canvas.clipTop, c.want[2]);
      EXPECT_EQ(canvas.clipBottom, c.want[3]);
      compositeCoverageRect(canvas, -50, -50, 100, 100, 0xFF000000u);
    }
    EXPECT_EQ(canvas.clipLeft, 5);
    EXPECT_EQ(canvas.clipRight, 35);
    EXPECT_EQ(canvas.clipTop, 4);
    EXPECT_EQ(canvas.clipBottom, 26);
  }
  // Only the cases' clips were painted: nothing right of the canvas's clip
  // but the whole-canvas case's.
  EXPECT_NE(pixels[size_t(2) * 40 + 38], 0u);
  std::fill(pixels.begin(), pixels.end(), 0u);
  try {
    const int64_t rect[4] = {10, 12, 10, 12};
    SurfaceClipScope scope(canvas, rect);
    throw std::runtime_error("unwinds");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(canvas.clipLeft, 5);
  EXPECT_EQ(canvas.clipBottom, 26);
}

}  // namespace
}  // namespace tq::text
