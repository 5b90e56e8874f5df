#include "text/fonts/glyphs/rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "text/fonts/testing/counting_allocator.h"

namespace tq::fonts {
namespace {

using testing::CountingAllocator;

struct RasterFixture {
  RasterFixture() { rasterizerInit(&r, &alloc, &e); }
  ~RasterFixture() {
    rasterizerFree(&r);
    alloc.release(bitmap.buffer);
    EXPECT_EQ(alloc.live(), 0);
  }
  // A closed polygon in 16.16 pixels.
  void polygon(std::vector<FixedPoint> pts) {
    OutlineSegment s{{0, 0}, pts[0], {0, 0}, {0, 0}, kSegMove};
    r.sink.moveTo(&r.sink, &s);
    for (size_t i = 1; i <= pts.size(); ++i) {
      s = {pts[i - 1], pts[i % pts.size()], {0, 0}, {0, 0}, kSegLine};
      r.sink.lineTo(&r.sink, &s);
    }
  }
  void render(int32_t mode = kSegMove, int32_t flags = 0) {
    rasterizerFinish(&r);
    pixelBoxFor(&r, mode, flags, box);
    uint64_t bytes = bitmapBytes(&r, box);
    bitmap.buffer = static_cast<uint8_t*>(alloc.reallocate(bitmap.buffer, bytes + 1));
    bitmap.bufferCapacity = bytes;
    bitmap.width = uint32_t(box[2] - box[0]);
    bitmap.height = uint32_t(box[3] - box[1]);
    renderCoverage(&r, box, &bitmap);
  }
  uint8_t at(int32_t x, int32_t y) { return bitmap.buffer[(y - box[1]) * bitmap.rowBytes + (x - box[0])]; }
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  CoverageRasterizer r;
  GlyphBitmap bitmap;
  int32_t box[4];
};

constexpr Fixed kHalf = 0x8000;
constexpr Fixed rpx(int32_t v) { return v << 16; }

TEST(CoverageRasterizer, ExactAreaCoverage) {
  RasterFixture f;
  rasterizerBegin(&f.r);
  f.polygon({{kHalf, kHalf}, {rpx(1) + kHalf, kHalf}, {rpx(1) + kHalf, rpx(1) + kHalf}, {kHalf, rpx(1) + kHalf}});
  f.render(1);
  EXPECT_EQ(f.box[0], 0);
  EXPECT_EQ(f.box[2], 2);
  EXPECT_EQ(f.at(0, 0), 64);  // a quarter: (16384 − 64 + 128) / 256
  EXPECT_EQ(f.at(1, 1), 64);
  EXPECT_EQ(f.e, 0);

  // A pixel fully inside is 255, outside 0; the clockwise square too.
  rasterizerBegin(&f.r);
  f.polygon({{0, 0}, {0, rpx(3)}, {rpx(3), rpx(3)}, {rpx(3), 0}});
  f.render(1);
  EXPECT_EQ(f.at(1, 1), 255);
  EXPECT_EQ(f.at(0, 2), 255);

  // A triangle: kHalf of a pixel.
  rasterizerBegin(&f.r);
  f.polygon({{0, 0}, {rpx(1), 0}, {0, rpx(1)}});
  f.render(1);
  EXPECT_EQ(f.at(0, 0), 128);  // (32768 − 128 + 128) / 256
}

TEST(CoverageRasterizer, NonzeroRuleAndEmptyGlyphs) {
  RasterFixture f;
  rasterizerBegin(&f.r);
  // Two overlapping squares of the same orientation: overlap fully covered.
  f.polygon({{0, 0}, {rpx(2), 0}, {rpx(2), rpx(2)}, {0, rpx(2)}});
  f.polygon({{rpx(1), rpx(1)}, {rpx(3), rpx(1)}, {rpx(3), rpx(3)}, {rpx(1), rpx(3)}});
  f.render(1);
  EXPECT_EQ(f.at(1, 1), 255);
  EXPECT_EQ(f.at(2, 0), 0);
  // A hole wound the other way.
  rasterizerBegin(&f.r);
  f.polygon({{0, 0}, {rpx(3), 0}, {rpx(3), rpx(3)}, {0, rpx(3)}});
  f.polygon({{rpx(1), rpx(1)}, {rpx(1), rpx(2)}, {rpx(2), rpx(2)}, {rpx(2), rpx(1)}});
  f.render(1);
  EXPECT_EQ(f.at(1, 1), 0);
  EXPECT_EQ(f.at(0, 1), 255);
  // Nothing drawn: a 0 × 0 bitmap.
  rasterizerBegin(&f.r);
  f.render(1);
  EXPECT_EQ(f.box[2] - f.box[0], 0);
  EXPECT_EQ(f.bitmap.rowBytes, 0u);
}

TEST(CoverageRasterizer, SubpixelFilterAndOneBitReduction) {
  GlyphBitmap b;
  uint8_t row[9] = {0, 0, 0, 0, 252, 0, 0, 0, 0};
  b.buffer = row;
  b.rowBytes = 9;
  b.height = 1;
  filterSubpixels(&b, 0);
  const uint8_t want[9] = {0, 0, 7, 77, 84, 77, 7, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(row[i], want[i]) << i;

  uint8_t bits[3] = {99, 100, 255};
  b.buffer = bits;
  b.rowBytes = 3;
  reduceToBits(&b, 100);
  EXPECT_EQ(bits[0], 0x60);
  EXPECT_EQ(b.rowBytes, 1u);
}

TEST(CoverageRasterizer, SubpixelBoxesAreWholeTriples) {
  RasterFixture f;
  rasterizerBegin(&f.r);
  f.polygon({{rpx(4), 0}, {rpx(5), 0}, {rpx(5), rpx(1)}, {rpx(4), rpx(1)}});
  rasterizerFinish(&f.r);
  int32_t box[4];
  pixelBoxFor(&f.r, 2, 0, box);
  EXPECT_EQ(box[0], 0);  // 4 − 2 = 2, floored to 0
  EXPECT_EQ(box[2], 9);  // 5 + 2 = 7, ceiled to 9
  pixelBoxFor(&f.r, 2, 8, box);
  EXPECT_EQ(box[0], 3);
  EXPECT_EQ(box[2], 6);
}

// The same shapes drawn with a few lines and with thousands: edges at 45
// degrees or axis-aligned, cut at points of the 1/256 grid that lie on
// them, cross rows and columns at the same exact places, so the coverage
// must not change. Past 4096 lines the sweep keeps 64-bit sums; below it
// takes the four-pixel path, so this holds the two to the same bytes, with
// every remainder of the width by four, overlaps (winding 2) and holes.
TEST(CoverageRasterizer, ManyLinesCoverLikeFew) {
  struct Row {
    int32_t x, y;   // the diamond's centre, 1/256 pixel
    int32_t half;   // its half diagonal, 1/256 pixel
    int32_t extra;  // 0 none, 1 an overlapping square, 2 a square hole
  };
  const Row rows[] = {
      {10 * 256, 10 * 256, 10 * 256, 0}, {10 * 256 + 77, 9 * 256 + 3, 10 * 256, 0},
      {11 * 256 + 200, 12 * 256, 11 * 256, 1}, {12 * 256 + 13, 12 * 256 + 250, 10 * 256 + 64, 2},
      {5 * 256 + 128, 6 * 256, 5 * 256 + 40, 0},
  };
  auto fx = [](int32_t v) { return Fixed(v << 8); };
  for (const Row& row : rows) {
    std::vector<std::vector<FixedPoint>> contours;
    const int32_t h = row.half;
    contours.push_back({{fx(row.x), fx(row.y - h)},
                        {fx(row.x + h), fx(row.y)},
                        {fx(row.x), fx(row.y + h)},
                        {fx(row.x - h), fx(row.y)}});
    if (row.extra != 0) {
      const int32_t q = h / 2;
      std::vector<FixedPoint> square = {{fx(row.x - q), fx(row.y - q)},
                                        {fx(row.x + q), fx(row.y - q)},
                                        {fx(row.x + q), fx(row.y + q)},
                                        {fx(row.x - q), fx(row.y + q)}};
      if (row.extra == 2) std::reverse(square.begin(), square.end());
      contours.push_back(square);
    }
    auto draw = [&](RasterFixture* f, int32_t cuts) {
      rasterizerBegin(&f->r);
      for (const auto& c : contours) {
        std::vector<FixedPoint> pts;
        for (size_t i = 0; i < c.size(); i++) {
          FixedPoint a = c[i], b = c[(i + 1) % c.size()];
          int64_t span = std::max(std::abs(int64_t{b.x} - a.x), std::abs(int64_t{b.y} - a.y)) >> 8;
          for (int32_t k = 0; k < cuts; k++) {
            // A whole number of grid steps along the edge: on it exactly.
            int64_t t = span * k / cuts;
            int64_t sx = b.x > a.x ? 1 : b.x < a.x ? -1 : 0, sy = b.y > a.y ? 1 : b.y < a.y ? -1 : 0;
            pts.push_back({Fixed(a.x + sx * (t << 8)), Fixed(a.y + sy * (t << 8))});
          }
        }
        f->polygon(pts);
      }
      f->render(1);
    };
    RasterFixture few, many;
    draw(&few, 1);
    draw(&many, 1100);
    ASSERT_GT(many.r.lines.size(), 4096u);
    ASSERT_EQ(few.e, 0);
    ASSERT_EQ(many.e, 0);
    for (int k = 0; k < 4; k++) ASSERT_EQ(few.box[k], many.box[k]) << k;
    int32_t differing = 0;
    int64_t ink = 0;
    for (int32_t y = few.box[1]; y < few.box[3]; y++) {
      for (int32_t x = few.box[0]; x < few.box[2]; x++) {
        differing += few.at(x, y) != many.at(x, y);
        ink += few.at(x, y);
      }
    }
    EXPECT_EQ(differing, 0) << row.x << " " << row.y;
    EXPECT_GT(ink, 0);
  }
}

}  // namespace
// Quadratics are flattened directly, by the measure the cubic flattening
// applies to the same curve made cubic: the coverage agrees with the cubic
// form's within rounding (a level or two on a few edge pixels), from a
// nearly straight arc to one that needs the deepest halving.
TEST(CoverageRasterizer, QuadraticsFlattenLikeTheirCubics) {
  struct Row {
    FixedPoint from, control, to;
    bool inks;  // encloses enough area to show
  };
  const Row rows[] = {
      {{rpx(1), rpx(1)}, {rpx(3) + 0x1234, rpx(9)}, {rpx(6), rpx(1)}, true},      // a bump
      {{kHalf, kHalf}, {rpx(40), kHalf}, {rpx(40), rpx(40) + 0x777}, true},        // a quarter round
      {{0, 0}, {rpx(2), 0x100}, {rpx(4), 0}, false},                                // nearly flat
      {{rpx(2), rpx(2)}, {rpx(2) + 0x40, rpx(2) + 0x80}, {rpx(2), rpx(3)}, false},  // tiny
      {{rpx(1), rpx(1)}, {rpx(900), rpx(450)}, {rpx(1), rpx(2)}, true},             // a long spike
  };
  for (const Row& row : rows) {
    auto draw = [&](RasterFixture* f, bool asCubic) {
      rasterizerBegin(&f->r);
      OutlineSegment s{{0, 0}, row.from, {0, 0}, {0, 0}, kSegMove};
      f->r.sink.moveTo(&f->r.sink, &s);
      OutlineSegment q{row.from, row.control, row.to, {0, 0}, kSegQuad};
      if (asCubic) {
        OutlineSegment c = quadToCubic(q);
        f->r.sink.cubicTo(&f->r.sink, &c);
      } else {
        f->r.sink.quadTo(&f->r.sink, &q);
      }
      s = {row.to, row.from, {0, 0}, {0, 0}, kSegLine};
      f->r.sink.lineTo(&f->r.sink, &s);
      f->render(1);
    };
    RasterFixture quad, cubic;
    draw(&quad, false);
    draw(&cubic, true);
    ASSERT_EQ(quad.e, 0);
    for (int k = 0; k < 4; k++) ASSERT_EQ(quad.box[k], cubic.box[k]) << k;
    int32_t worst = 0;
    int64_t sum = 0;
    for (int32_t y = quad.box[1]; y < quad.box[3]; y++) {
      for (int32_t x = quad.box[0]; x < quad.box[2]; x++) {
        int32_t d = std::abs(int32_t(quad.at(x, y)) - int32_t(cubic.at(x, y)));
        worst = std::max(worst, d);
        sum += quad.at(x, y);
      }
    }
    EXPECT_LE(worst, 2) << row.control.x;
    if (row.inks) {
      EXPECT_GT(sum, 0) << row.control.x;
    }
  }
}

}  // namespace tq::fonts
