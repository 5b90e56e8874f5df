// Bitmap objects copied into the target: a blit gives the same pixels as
// the same bitmap drawn as a fill (forced through the rasterizer by a
// colour transform that changes nothing), snapping moves a 1:1 draw to the
// factor grid, and what is not 1:1 on whole pixels is rasterized.
#include "stage/render/stage_blit.h"
#include "render/raster/rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/bitmapdata/bitmapdata_test_support.h"
#include "render/drawing/drawing_calls.h"
#include "render/drawing/drawing_list.h"
#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using testing::StageTest;

class StageBlitTest : public StageTest {
 protected:
  // A 12 x 10 bitmap: opaque or translucent stripes and a dot.
  CorePtr pattern(bool transparent) {
    CorePtr c = makeCore(bitmaps_, 12, 10, transparent, transparent ? 0x80204080u : 0xff204080u);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; x += 3) c->setPixel32(x, y, transparent ? 0xc0e03010u : 0xffe03010u);
    c->setPixel32(5, 5, 0xff00ff00u);
    return c;
  }
  // The frame with the bitmap shown at m over a grey square; fill forces
  // the rasterized path.
  std::vector<uint8_t> frame(BitmapDataCore* core, const MATRIX& m, bool fill, uint8_t snapping = 2) {
    place(1, rectDef(1, 0, 0, 400, 400, 0x808080ff), 40, 40);
    CoreDisplayObject* shown = node("shown");
    list().addChild(stage_->rootObject(), shown);
    shown->setBitmapSource(core);
    shown->bitmapPixelSnapping = snapping;
    shown->setMatrix(m);
    if (fill) {
      ColorTransformRecord same;
      same.kind = ColorTransformRecord::kMultipliers;  // multipliers of 256: no change
      shown->setColorTransform(same);
    }
    stage_->renderFrame();
    std::vector<uint8_t> out = bytes();
    shown->setBitmapSource(nullptr);
    list().removeAllChildren(stage_->rootObject());
    return out;
  }
  static MATRIX at(double scale, int32_t tx, int32_t ty) {
    MATRIX m;
    m.setIdentity(MatrixForm::kFloat);
    m.setFromDoubles(scale, 0, 0, scale, tx, ty);
    return m;
  }
  TestBitmapHost bitmaps_;
};

TEST_F(StageBlitTest, BlitsEqualTheSameBitmapDrawnAsAFill) {
  struct Case {
    const char* name;
    int shift;
    double scale;
    int32_t tx, ty;         // twips
    int32_t fillTx, fillTy;  // where the fill equals it (the snapped place)
    uint8_t snapping;
  } cases[] = {
      {"factor 1, whole pixels", 0, 1.0, 100, 60, 100, 60, 2},
      {"factor 4, whole pixels", 2, 1.0, 100, 60, 100, 60, 2},
      {"factor 4, a half pixel snapped (auto)", 2, 1.0, 110, 60, 120, 60, 2},
      {"factor 4, a half pixel snapped (always)", 2, 1.0, 110, 70, 120, 80, 1},
      {"factor 1, scale 1.002 blits", 0, 1.002, 100, 60, 100, 60, 2},
      {"partly outside the stage", 2, 1.0, -100, 1100, -100, 1100, 2},
  };
  for (bool transparent : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (transparent ? ", translucent" : ", opaque"));
      makeStage(64, 60, c.shift);
      CorePtr core = pattern(transparent);
      const std::vector<uint8_t> blitted = frame(core.get(), at(c.scale, c.tx, c.ty), false, c.snapping);
      const std::vector<uint8_t> filled = frame(core.get(), at(1.0, c.fillTx, c.fillTy), true, c.snapping);
      EXPECT_EQ(blitted, filled);
      stage_.reset();
      context_.reset();
    }
}

TEST(BitmapSnapping, TranslationsSnapByModeWhenDrawnOneToOneOrAlways) {
  // Factor 4: a translation of 6 units (1.5 pixels) snaps to 8, -6 to -4.
  const double turn = 3.14159265358979 / 180;
  struct Case {
    const char* name;
    double a, b, c, d;
    uint8_t snapping;
    int factor;
    bool snapped;
  } cases[] = {
      {"auto at scale 1", 0.2, 0, 0, 0.2, 2, 4, true},
      {"auto rotated by a degree", 0.2 * std::cos(turn), 0.2 * std::sin(turn), -0.2 * std::sin(turn),
       0.2 * std::cos(turn), 2, 4, false},
      {"always, rotated", 0.2 * std::cos(turn), 0.2 * std::sin(turn), -0.2 * std::sin(turn), 0.2 * std::cos(turn),
       1, 4, true},
      {"always, scaled", 0.5, 0, 0, 0.5, 1, 4, true},
      {"never", 0.2, 0, 0, 0.2, 0, 4, false},
      {"no supersampling", 0.05, 0, 0, 0.05, 1, 1, false},
  };
  for (const Case& k : cases) {
    MATRIX m;
    m.setIdentity(MatrixForm::kFloat);
    m.setFromDoubles(k.a, k.b, k.c, k.d, 0, 0);
    m.tx = 6;
    m.ty = -6;
    snapBitmapTranslation(m, k.factor, k.snapping);
    EXPECT_EQ(m.tx, k.snapped ? 8 : 6) << k.name;
    EXPECT_EQ(m.ty, k.snapped ? -4 : -6) << k.name;
  }
}

// A video node draws the frame its source gives it (here a fake frame: a
// bitmap set as the node's source) scaled onto the video's box; without a
// frame it draws nothing.
TEST_F(StageBlitTest, AVideoNodeScalesItsFrameOntoItsBox) {
  makeStage(64, 60, 2);
  DisplayCharacterDef video;
  video.id = 7;
  video.kind = DisplayCharacterDef::kVideo;
  video.bounds = {0, 480, 0, 400};  // 24 x 20 pixels
  const DisplayCharacterDef* def = &dict_.add(std::move(video));
  CoreDisplayObject* shown = place(1, def, 200, 100);  // at (10, 5)
  ASSERT_NE(shown, nullptr);
  stage_->renderFrame();
  const uint32_t background = pixel(0, 0);
  EXPECT_EQ(pixel(12, 7), background) << "no frame yet";
  CorePtr frame = pattern(false);  // 12 x 10: every pixel twice as wide and tall
  shown->setBitmapSource(frame.get());
  stage_->renderFrame();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      const uint32_t want = frame->getPixel32(x, y) & 0xffffff;
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(pixel(10 + 2 * x + (k & 1), 5 + 2 * y + (k >> 1)) & 0xffffff, want) << x << "," << y;
    }
  EXPECT_EQ(pixel(34, 12), background);  // right of the box
  EXPECT_EQ(pixel(20, 25), background);  // below it
  shown->setBitmapSource(nullptr);
}

TEST_F(StageBlitTest, WhatIsNotOneToOneOnWholePixelsIsRasterized) {
  // At factor 1 a scale 0.0001 off 1/20 still counts as 1:1, 0.0002 does not.
  struct Case {
    double a, d, b;
    int factor;
    bool oneToOne;
  } cases[] = {
      {0.05, 0.05, 0, 1, true},    {0.0501, 0.05, 0, 1, true},  {0.0502, 0.05, 0, 1, false},
      {0.2, 0.2, 0, 4, true},      {0.05, 0.05, 0, 4, false},   {0.05, 0.05, 0.01, 1, false},
      {-0.05, 0.05, 0, 1, false},
  };
  for (const Case& c : cases) {
    MATRIX m;
    m.setIdentity(MatrixForm::kFloat);
    m.setFromDoubles(c.a, c.b, 0, c.d, 0, 0);
    EXPECT_EQ(drawsOneToOne(m, c.factor), c.oneToOne) << c.a << " " << c.factor;
  }
  // Snapping off: a half pixel at factor 4 stays where it is (rasterized,
  // so it differs from the whole-pixel copies on both sides).
  makeStage(64, 60, 2);
  CorePtr core = pattern(false);
  const std::vector<uint8_t> half = frame(core.get(), at(1.0, 110, 60), false, 0);
  EXPECT_EQ(half, frame(core.get(), at(1.0, 110, 60), true, 0));
  EXPECT_NE(half, frame(core.get(), at(1.0, 120, 60), true, 0));
  EXPECT_NE(half, frame(core.get(), at(1.0, 100, 60), true, 0));
}

// A rasterized bitmap's rectangle lands on whole pixels: the sides of two
// filled vertical edges of one extent, when wider (taller) than four
// pixels; anything else is left alone.
TEST(SnapBitmapRectangle, SidesOfAWideEnoughRectangleGoToWholePixels) {
  struct Case {
    const char* name;
    int32_t left, right, top, bottom;
    int32_t wantLeft, wantRight, wantTop, wantBottom;
    bool reversed = false;
    bool outwards = false;
  } cases[] = {
      {"wide and tall", 21, 93, 19, 61, 24, 92, 20, 60},
      {"negative coordinates", -23, 9, -41, -3, -20, 8, -40, -4},
      {"in the other order", 21, 93, 19, 61, 24, 92, 20, 60, true},
      {"two by two twips: not wider than four pixels", 21, 22, 19, 20, 21, 22, 19, 20},
      {"narrow but tall", 21, 35, 19, 61, 21, 35, 20, 60},
      {"outwards", 21, 93, 19, 61, 20, 96, 16, 64, false, true},
      {"outwards, negative, in the other order", -23, 9, -41, -3, -24, 12, -44, 0, true, true},
      {"outwards whatever the size", 21, 22, 19, 20, 20, 24, 16, 20, false, true},
  };
  for (const Case& c : cases) {
    FillSource fill;
    RasterEdge a, b;
    a.setLine(c.left, c.top, c.left, c.bottom);
    b.setLine(c.right, c.bottom, c.right, c.top);
    a.fill0 = b.fill1 = &fill;
    if (c.reversed) b.next = &a;
    else a.next = &b;
    snapBitmapRectangle(c.reversed ? &b : &a, 4, c.outwards);
    EXPECT_EQ(a.x1, c.wantLeft) << c.name;
    EXPECT_EQ(a.x2, c.wantLeft) << c.name;
    EXPECT_EQ(b.x1, c.wantRight) << c.name;
    for (const RasterEdge* e : {&a, &b}) {
      EXPECT_EQ(e->y1, c.wantTop) << c.name;
      EXPECT_EQ(e->y2, c.wantBottom) << c.name;
    }
  }
  // Not a rectangle's two sides: three edges, a slanted side, no fill.
  FillSource fill;
  RasterEdge a, b, extra;
  auto reset = [&] {
    a = RasterEdge{};
    b = RasterEdge{};
    a.setLine(21, 19, 21, 61);
    b.setLine(93, 19, 93, 61);
    a.fill0 = b.fill0 = &fill;
    a.next = &b;
  };
  reset();
  b.next = &extra;
  snapBitmapRectangle(&a, 4);
  EXPECT_EQ(a.x1, 21);
  reset();
  b.setLine(93, 19, 94, 61);
  snapBitmapRectangle(&a, 4);
  EXPECT_EQ(a.x1, 21);
  reset();
  a.fill0 = nullptr;
  snapBitmapRectangle(&a, 4);
  EXPECT_EQ(b.x1, 93);
}

// Drawn scaled at a fractional place, the bitmap covers whole pixels: no
// column or row is part bitmap, part what lies below.
TEST_F(StageBlitTest, ARasterizedBitmapCoversWholePixels) {
  makeStage(40, 30, 2);
  CorePtr core = pattern(false);
  CoreDisplayObject* shown = node("shown");
  list().addChild(stage_->rootObject(), shown);
  shown->setBitmapSource(core.get());
  shown->setMatrix(at(1.5, 106, 94));  // (5.3, 4.7) pixels, 18 x 15
  stage_->renderFrame();
  const uint32_t white = pixel(1, 1);
  for (int y : {8, 12}) {
    EXPECT_EQ(pixel(5, y), white) << y;  // 5.3 rounds up to 6
    EXPECT_NE(pixel(6, y), white) << y;
    EXPECT_EQ(pixel(23, y), white) << y;  // 23.3 rounds down to 23
    EXPECT_NE(pixel(22, y), white) << y;
  }
  for (int x : {8, 12}) {
    EXPECT_EQ(pixel(x, 4), white) << x;  // 4.7 rounds up to 5
    EXPECT_NE(pixel(x, 5), white) << x;
    EXPECT_EQ(pixel(x, 19), white) << x;  // 19.7 rounds down to 19
    EXPECT_NE(pixel(x, 18), white) << x;
  }
  shown->setBitmapSource(nullptr);
}

// A rasterized bitmap's rectangle goes out to whole pixels instead when
// what it gains reads clear (a clear one-pixel frame) or when a smoothed
// translucent image lands smaller than a raster unit a pixel: the column
// and row the inward rounding would cut keep their share of the picture.
// A write to the frame is seen at the next draw.
TEST_F(StageBlitTest, ABitmapGoesOutToWholePixelsWhereItsBorderReadsClear) {
  makeStage(40, 30, 2);  // factor 4
  auto shownAt = [&](BitmapDataCore* core, double scale, bool smooth) {
    CoreDisplayObject* shown = node("shown");
    list().addChild(stage_->rootObject(), shown);
    shown->setBitmapSource(core);
    shown->bitmapSmoothing = smooth;
    shown->setMatrix(at(scale, 105, 85));  // at (5.25, 4.25) pixels
    stage_->renderFrame();
    return shown;
  };
  auto hide = [&](CoreDisplayObject* shown) {
    shown->setBitmapSource(nullptr);
    list().removeAllChildren(stage_->rootObject());
  };
  // 40 x 30, red inside a clear frame, at a quarter: 10 x 7.5 pixels, a
  // raster unit a pixel.
  CorePtr framed = makeCore(bitmaps_, 40, 30, true, 0);
  for (int y = 1; y < 29; ++y)
    for (int x = 1; x < 39; ++x) framed->setPixel32(x, y, 0xffff0000u);
  CoreDisplayObject* shown = shownAt(framed.get(), 0.25, false);
  const uint32_t white = pixel(1, 1);  // the stage's background
  EXPECT_EQ(pixel(4, 7), white);
  EXPECT_EQ(pixel(5, 7), 0xffff0000u);  // 5.25 goes out to 5, red where it is read
  EXPECT_EQ(pixel(7, 4), 0xffff0000u);  // 4.25 to 4
  EXPECT_EQ(pixel(15, 7), white);  // 15.25 to 16: the frame, clear
  EXPECT_NE(pixel(7, 7), white);
  // Its frame written, it rounds in again: column 5 and row 4 are cut.
  framed->setPixel32(39, 29, 0xff0000ffu);
  stage_->renderFrame();
  EXPECT_EQ(pixel(5, 7), white);
  EXPECT_EQ(pixel(7, 4), white);
  EXPECT_NE(pixel(7, 7), white);
  hide(shown);

  // 40 x 30 translucent at a fifth: 8 x 6 pixels, 0.8 raster units a pixel.
  CorePtr translucent = makeCore(bitmaps_, 40, 30, true, 0x80204080u);
  for (bool smooth : {true, false}) {
    SCOPED_TRACE(smooth ? "smoothed" : "not smoothed");
    shown = shownAt(translucent.get(), 0.2, smooth);
    EXPECT_EQ(pixel(4, 7), white);
    EXPECT_EQ(pixel(5, 7) != white, smooth);
    EXPECT_EQ(pixel(7, 4) != white, smooth);
    EXPECT_NE(pixel(7, 7), white);
    hide(shown);
  }
  // An opaque picture at that size rounds in, smoothed or not.
  CorePtr opaque = makeCore(bitmaps_, 40, 30, false, 0xff204080u);
  shown = shownAt(opaque.get(), 0.2, true);
  EXPECT_EQ(pixel(5, 7), white);
  EXPECT_NE(pixel(7, 7), white);
  hide(shown);
}

// A bitmap as a script mask clips to its rectangle under its matrix: its
// pixels play no part (a clear picture masks as an opaque one), it is not
// drawn, its quarter-pixel edges cover their pixels in part (no rounding
// in or out: that is the picture's, not the clip's), a turned one clips to
// the turned rectangle. An empty bitmap masks nothing away, and the frame
// after it turns empty shows all it masked, not only what lay in its
// bounds.
TEST_F(StageBlitTest, AScriptBitmapMasksByItsRectangle) {
  makeStage(40, 40, 2);  // factor 4
  constexpr uint32_t kRedPx = 0xffff0000u;
  CoreDisplayObject* content = place(1, rectDef(1, 0, 0, 800, 800, 0xff0000ff), 0, 0);
  CorePtr clear = makeCore(bitmaps_, 12, 10, true, 0);
  CorePtr striped = pattern(true);
  CoreDisplayObject* mask = node("mask");
  list().addChild(stage_->rootObject(), mask);
  mask->setMask(content);
  auto partial = [&](int x, int y) {
    const uint32_t p = pixel(x, y);
    return p != kRedPx && p != 0xffffffffu && (p & 0xffff0000u) == 0xffff0000u;
  };
  for (BitmapDataCore* core : {clear.get(), striped.get()}) {
    SCOPED_TRACE(core == clear.get() ? "clear" : "striped");
    mask->setBitmapSource(core);
    mask->setMatrix(at(1.0, 205, 205));  // (10.25, 10.25) to (22.25, 20.25)
    stage_->renderFrame();
    EXPECT_EQ(pixel(9, 15), 0xffffffffu);
    EXPECT_TRUE(partial(10, 15)) << std::hex << pixel(10, 15);
    EXPECT_EQ(pixel(11, 15), kRedPx);
    EXPECT_EQ(pixel(21, 19), kRedPx);
    EXPECT_TRUE(partial(22, 15)) << std::hex << pixel(22, 15);
    EXPECT_TRUE(partial(15, 20)) << std::hex << pixel(15, 20);
    EXPECT_EQ(pixel(23, 15), 0xffffffffu);
    EXPECT_EQ(pixel(15, 21), 0xffffffffu);
  }
  // Turned 45 degrees about its corner at (20, 5): a diamond 12 x 10
  // pixels along its sides.
  MATRIX turned;
  turned.setIdentity(MatrixForm::kFloat);
  const double c = std::sqrt(0.5);
  turned.setFromDoubles(c, c, -c, c, 400, 100);
  mask->setMatrix(turned);
  stage_->renderFrame();
  EXPECT_EQ(pixel(20, 12), kRedPx);
  EXPECT_EQ(pixel(14, 6), 0xffffffffu);  // inside its bounds, outside the diamond
  EXPECT_EQ(pixel(27, 6), 0xffffffffu);
  // A mask that has no rectangle leaves what it would mask whole.
  CorePtr none = makeCore(bitmaps_, 12, 10, true, 0);
  none->dispose();
  mask->setBitmapSource(none.get());
  stage_->renderFrame();
  EXPECT_EQ(pixel(2, 30), kRedPx);  // repainted beyond the mask's bounds
  // Given its rectangle again, it cuts the square back.
  mask->setBitmapSource(clear.get());
  mask->setMatrix(at(1.0, 205, 205));
  stage_->renderFrame();
  EXPECT_EQ(pixel(2, 30), 0xffffffffu);
  EXPECT_EQ(pixel(15, 15), kRedPx);
  mask->setBitmapSource(nullptr);
}

TEST_F(StageBlitTest, AnOpaqueBitmapCoveringTheTargetReplacesWhatLayBelow) {
  makeStage(12, 10, 2);
  CorePtr core = pattern(false);
  // The grey square below is covered; a shape above the bitmap still shows.
  const std::vector<uint8_t> covered = frame(core.get(), at(1.0, 0, 0), false);
  EXPECT_EQ(covered, frame(core.get(), at(1.0, 0, 0), true));
  EXPECT_EQ(pixel(5, 5), 0xff00ff00u);
  place(1, rectDef(1, 0, 0, 400, 400, 0x808080ff), 40, 40);
  CoreDisplayObject* shown = node("shown");
  list().addChild(stage_->rootObject(), shown);
  shown->setBitmapSource(core.get());
  shown->setMatrix(at(1.0, 0, 0));
  place(2, rectDef(2, 0, 0, 60, 60, 0x0000ffff), 0, 0);  // after the bitmap: drawn over it
  stage_->renderFrame();
  EXPECT_EQ(pixel(1, 1) & 0xffffff, 0x0000ffu);
  EXPECT_EQ(pixel(5, 5), 0xff00ff00u);
  shown->setBitmapSource(nullptr);
}

// The renderer's side of a blit: records what it is offered and answers as
// told.
class RecordingBlitHardware final : public BitmapBlitHardware {
 public:
  Answer answer = Answer::kNone;
  int offered = 0;
  BitmapDataCore* data = nullptr;
  MATRIX matrix;
  Answer drawBitmap(BitmapDataCore& d, const MATRIX& m) override {
    ++offered;
    data = &d;
    matrix = m;
    return answer;
  }
  Answer copyBitmap(PixelBuffer&, BitmapDataCore&, const SRECT&, uint8_t) override { return Answer::kNone; }
};

TEST_F(StageBlitTest, TheRendererIsOfferedTheBlitAndItsRefusalIsRasterized) {
  using Answer = BitmapBlitHardware::Answer;
  struct Case {
    const char* name;
    Answer answer;
    bool shown;       // the bitmap's pixels are in the frame
    bool rasterized;  // the node holds rasterizer fills afterwards
  } cases[] = {
      {"none: the software copy", Answer::kNone, true, false},
      {"done: the renderer drew it", Answer::kDone, false, false},
      {"declined: drawn as a fill", Answer::kDeclined, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeStage(64, 60, 2);
    CorePtr core = pattern(false);
    const std::vector<uint8_t> filled = frame(core.get(), at(1.0, 100, 60), true);
    const std::vector<uint8_t> without = frame(nullptr, at(1.0, 100, 60), false);
    RecordingBlitHardware hardware;
    hardware.answer = c.answer;
    stage_->setBitmapBlitHardware(&hardware);
    place(1, rectDef(1, 0, 0, 400, 400, 0x808080ff), 40, 40);
    CoreDisplayObject* shown = node("shown");
    list().addChild(stage_->rootObject(), shown);
    shown->setBitmapSource(core.get());
    shown->setMatrix(at(1.0, 100, 60));
    stage_->renderFrame();
    EXPECT_EQ(hardware.offered, 1);
    EXPECT_EQ(hardware.data, core.get());
    // The matrix to the target in raster units: 5 and 3 pixels at factor 4.
    EXPECT_EQ(hardware.matrix.tx, 20);
    EXPECT_EQ(hardware.matrix.ty, 12);
    EXPECT_EQ(bytes(), c.shown ? filled : without);
    EXPECT_EQ(shown->fillList() != nullptr, c.rasterized);
    shown->setBitmapSource(nullptr);
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

// A rounded rectangle with a round-joined 6-pixel black stroke, drawn into
// a node's drawing as a script draws it (pixels).
void strokedRoundRect(CoreDisplayObject* n, uint32_t fill, double x, double y, double w, double h, double corner) {
  DrawingList& d = n->ensureDrawing();
  d.clear();
  appendLineStyle(d, 6, 0x000000, 1, 0, 3);
  appendFill(d, fill, 1);
  appendRoundRect(d, x, y, w, h, corner, corner);
  d.endFill();
  n->drawingChanged();
}

// The pixels (32-bit words) that differ.
size_t differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
  size_t n = 0;
  for (size_t i = 0; i + 4 <= a.size(); i += 4) n += std::memcmp(&a[i], &b[i], 4) != 0;
  return n;
}

// A copied bitmap ends the paint's pass: what lies above it blends onto
// the pixels written so far. A region painted without the bitmap in it
// splits its paint at the same place, so its anti-aliased edges (a curved
// stroke over the background, left, right and below the bitmap) equal a
// full paint's: repainting any part of a still scene changes no pixel, and
// after a recolour the region repainted equals a full repaint.
TEST_F(StageBlitTest, ARegionRepaintedBesideACopiedBitmapEqualsAFullPaint) {
  for (int version : {10, 13})
    for (int shift : {1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << "version " << version << ", shift " << shift);
      host_.setVersion(version);
      makeStage(160, 120, shift);
      CorePtr core = pattern(false);
      CoreDisplayObject* shown = node("shown");
      list().addChild(stage_->rootObject(), shown);
      shown->setBitmapSource(core.get());
      shown->setMatrix(at(1, 80, 80));  // pixels 4..16, 4..14
      CoreDisplayObject* left = node("left");
      list().addChild(stage_->rootObject(), left);
      strokedRoundRect(left, 0xE05030, 5.3, 27.6, 50.2, 80.1, 30);
      CoreDisplayObject* target = node("target");
      list().addChild(stage_->rootObject(), target);
      strokedRoundRect(target, 0x3366CC, 72.5, 20.25, 70.4, 60.7, 24);
      stage_->renderFrame();
      const std::vector<uint8_t> full = bytes();
      const int f = 1 << shift;
      for (const SRECT& region : {SRECT{0, 80, 30, 120}, SRECT{30, 110, 10, 60}, SRECT{20, 160, 50, 120},
                                  SRECT{61, 99, 0, 120}, SRECT{7, 9, 3, 117}, SRECT{2, 20, 2, 20}}) {
        stage_->surface().invalidateRect({region.xmin * f, region.xmax * f, region.ymin * f, region.ymax * f}, false);
        stage_->renderFrame();
        EXPECT_EQ(differingPixels(bytes(), full), 0u) << region.xmin << ".." << region.xmax << ", " << region.ymin << ".." << region.ymax;
      }
      // The recolour repaints the target's bounds only.
      strokedRoundRect(target, 0x5386DC, 72.5, 20.25, 70.4, 60.7, 24);
      stage_->renderFrame();
      const std::vector<uint8_t> partial = bytes();
      EXPECT_NE(differingPixels(partial, full), 0u);
      stage_->invalidateAll();
      stage_->renderFrame();
      EXPECT_EQ(differingPixels(partial, bytes()), 0u);
      shown->setBitmapSource(nullptr);
      list().removeAllChildren(stage_->rootObject());
      stage_.reset();
      context_.reset();
    }
}

// A bitmap that starts copying (its tint taken away: its bounds alone are
// painted again) leaves the edges of a shape drawn after it elsewhere as
// one pass painted them, as a whole paint has them.
TEST_F(StageBlitTest, ABitmapStartingToCopyLeavesTheEdgesBesideItAsTheyWere) {
  for (int shift : {0, 2}) {
    SCOPED_TRACE(shift);
    makeStage(160, 120, shift);
    CorePtr core = pattern(false);
    CoreDisplayObject* shown = node("shown");
    list().addChild(stage_->rootObject(), shown);
    shown->setBitmapSource(core.get());
    shown->setMatrix(at(1, 80, 80));  // pixels 4..16, 4..14
    ColorTransformRecord tint;
    tint.redOffset = 40;
    tint.classify();
    shown->setColorTransform(tint);
    CoreDisplayObject* target = node("target");
    list().addChild(stage_->rootObject(), target);
    strokedRoundRect(target, 0x3366CC, 72.5, 20.25, 70.4, 60.7, 24);
    stage_->renderFrame();
    shown->setColorTransform(ColorTransformRecord{});
    stage_->renderFrame();
    const std::vector<uint8_t> partial = bytes();
    stage_->invalidateAll();
    stage_->renderFrame();
    EXPECT_EQ(differingPixels(partial, bytes()), 0u);
    shown->setBitmapSource(nullptr);
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

}  // namespace
}  // namespace tq
