// Bounds, scale-9 mapping and drawing a definition into a node's lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render/shapes/draw_shape.h"
#include "render/shapes/scale9_mapping.h"
#include "render/shapes/shape_bounds.h"
#include "render/shapes/shape_test_host.h"
#include "shape_encoder.h"

namespace tq {
namespace {

using namespace tq::moviewriter;

// Each case states the growth beyond the transformed edge box, so the matrix step and the stroke
// step are checked apart. The full bounds overhang the edges by 20 on every side, which is the
// half stroke strokeAwareBounds derives.
TEST(ShapeBounds, StrokeGrowth) {
  const SRECT edge{0, 1000, 0, 1000}, full{-20, 1020, -20, 1020};  // 40-twip strokes
  MATRIX scale2{0x20000, 0, 0, 0x20000, 0, 0, 0};
  // In 16.16 fixed point 0x1999 is about 0.1 and 0xb505, below, is 46341 / 65536, the sine and
  // cosine of 45 degrees.
  MATRIX tenth{0x1999, 0, 0, 0x1999, 0, 0, 0};
  MATRIX rot45{0xb505, 0xb505, -0xb505, 0xb505, 0, 0, 0};
  // Root version 8 stays below the threshold of 9 for the anti-aliasing margin, so the growth is
  // the same on four sides.
  StrokeBoundsContext v8{false, 4, 4, 8};
  struct Case {
    const char* what;
    MATRIX m;
    int flags;
    StrokeBoundsContext ctx;
    int32_t grow;
  } cases[] = {
      {"2x scale: the scaled half stroke", scale2, 1, v8, 40},
      // r = 20 x 142 / 100 = 28; the (56, 56) vector rotated is (0, 79): width 56.
      {"45 degrees: half stroke x 142 / 100", rot45, 1, v8, 28},
      {"small scale, scaling strokes", tenth, 1, v8, 2},
      {"small scale under a scale-9 parent: code 2", tenth, 1, {true, 4, 4, 8}, 4},
      {"non-scaling strokes without a stage", tenth, 2, {false, 0, 4, 8}, 2},
  };
  for (const Case& c : cases) {
    SRECT base = transformRectSaturated(edge, c.m);
    SRECT r = strokeAwareBounds(edge, full, c.m, c.flags, c.ctx);
    EXPECT_EQ(r, (SRECT{base.xmin - c.grow, base.xmax + c.grow, base.ymin - c.grow, base.ymax + c.grow}))
        << c.what;
  }
  // A version 9 root adds half a supersampling factor at the right and bottom.
  SRECT r8 = strokeAwareBounds(edge, full, scale2, 1, v8);
  // The margin is (4 + 1) / 2 = 2 and goes to xmax and ymax alone.
  SRECT r9 = strokeAwareBounds(edge, full, scale2, 1, {false, 4, 4, 9});
  EXPECT_EQ(r9, (SRECT{r8.xmin, r8.xmax + 2, r8.ymin, r8.ymax + 2}));
}

// An unturned matrix's box (found from two products a side) is the box of
// the four corners mapped one by one, mirrored, saturated and with
// infinite float elements included.
TEST(ShapeBounds, UnturnedBoxIsTheCornersBox) {
  auto fl = [](float v) { return MATRIX::bits(v); };
  auto sat = [](double v) {
    return int32_t(std::llround(std::clamp(v, -2147483648.0, 2147483647.0)));
  };
  // The reference result: all four corners go through the full matrix formula. A NaN x leaves y in
  // use and the other way round, as the two axes are folded separately.
  auto corners = [&](const SRECT& r, const MATRIX& m) {
    SRECT out{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
    for (int32_t x : {r.xmin, r.xmax})
      for (int32_t y : {r.ymin, r.ymax}) {
        const double px = m.getA() * x + m.getC() * y + m.tx;
        const double py = m.getB() * x + m.getD() * y + m.ty;
        if (!std::isnan(px)) {
          out.xmin = std::min(out.xmin, sat(px));
          out.xmax = std::max(out.xmax, sat(px));
        }
        if (!std::isnan(py)) {
          out.ymin = std::min(out.ymin, sat(py));
          out.ymax = std::max(out.ymax, sat(py));
        }
      }
    return out;
  };
  // The box is lopsided about 0, so a mirrored matrix that failed to swap the minimum and maximum
  // would show.
  const SRECT box{-300, 1000, 20, 777};
  const struct {
    const char* what;
    MATRIX m;
  } cases[] = {
      {"identity", MATRIX{}},
      {"scale and move", MATRIX{0x18000, 0, 0, 0x8000, 4000, -2000, 0}},
      {"mirrored both ways", MATRIX{-0x10000, 0, 0, -0x28000, 10, 10, 0}},
      {"float, fractional", MATRIX{fl(0.3f), 0, 0, fl(1.7f), 7, 9, 1}},
      {"float, negative zero off the diagonal",
       MATRIX{fl(2.0f), fl(-0.0f), fl(-0.0f), fl(-3.0f), 0, 0, 1}},
      {"saturating", MATRIX{fl(1e9f), 0, 0, fl(-1e9f), 0, 0, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transformRectSaturated(box, c.m), corners(box, c.m)) << c.what;
  // An infinite element times a zero coordinate is no number: that corner
  // is passed over, the others saturate.
  const SRECT fromZero{0, 100, 0, 100};
  // 0 x infinity is NaN and 100 x infinity is infinity, so the one usable x gives INT32_MAX to
  // both xmin and xmax; y stays 0 to 100.
  EXPECT_EQ(transformRectSaturated(fromZero, MATRIX{fl(INFINITY), 0, 0, fl(1.0f), 0, 0, 1}),
            (SRECT{INT32_MAX, INT32_MAX, 0, 100}));
}

// Doubling 2^30 gives 2^31, one past INT32_MAX, so the transform saturates by itself and the added
// growth must not wrap the result.
TEST(ShapeBounds, HugeRectanglesSaturate) {
  SRECT e{-(1 << 30), 1 << 30, -(1 << 30), 1 << 30};
  SRECT f{-(1 << 30) - 1000, (1 << 30) + 1000, -(1 << 30) - 1000, (1 << 30) + 1000};
  MATRIX scale2{0x20000, 0, 0, 0x20000, 0, 0, 0};
  SRECT r = strokeAwareBounds(e, f, scale2, 1, {false, 4, 4, 10});
  EXPECT_EQ(r, (SRECT{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}));
  // Under the identity the overhang is 1000: t is 1000 x 16 / 20 = 800, the larger vector
  // component halved is 1000, and the box grows by 1000 past 2^30 without saturating.
  SRECT g = strokeAwareBounds(e, f, MATRIX{}, 2, {false, 16, 16, 10});
  EXPECT_LT(g.xmin, -(1 << 30));
  EXPECT_GT(g.xmax, 1 << 30);
  // Morph bounds interpolate in 64 bits.
  SRECT m = morphDeviceBounds(e, {0, 0, 0, 0}, f, {0, 0, 0, 0}, 0x8000, 1, MATRIX{}, 10, {});
  // Halfway to a zero rectangle -2^30 becomes about -2^29, well below this limit; the product 2^30
  // x 0x8000 does not fit in 32 bits.
  EXPECT_LT(m.xmin, -(1 << 28));
  // Older movies: the full bounds through the matrix, no growth.
  EXPECT_EQ(shapeDeviceBounds(e, f, 1, MATRIX{}, 7, {}), f);
}

TEST(Scale9, CellsAndBuild) {
  Scale9Mapping s;
  s.init(MATRIX{}, MatrixForm::kFixed);
  const SRECT bounds{0, 100, 0, 100}, grid{20, 80, 20, 80};
  MATRIX shrink{0x6666, 0, 0, 0x6666, 0, 0, 0};  // 100 x 100 to 40 x 40
  ASSERT_TRUE(s.build(shrink, bounds, grid, MatrixForm::kFixed));
  // Cells count row by row from the top left. A point lying on a grid line belongs to the outer
  // cell: x = 20 is in the left column and x = 80 in the right one.
  EXPECT_EQ(s.cellIndex({20, 50}), 3);
  EXPECT_EQ(s.cellIndex({80, 50}), 5);
  EXPECT_EQ(s.cellIndex({50, 20}), 1);
  EXPECT_EQ(s.cellIndex({50, 50}), 4);
  // The margins shrink together by t = 40 / 41: both inner lines at 20.
  EXPECT_EQ(s.mapPoint({20, 20}), (SPOINT{20, 20}));
  EXPECT_EQ(s.mapPoint({80, 80}), (SPOINT{20, 20}));
  EXPECT_EQ(s.mapPoint({100, 100}), (SPOINT{40, 40}));
  EXPECT_EQ(s.mapPoint({10, 90}), (SPOINT{10, 30}));

  // Grown: the corners keep their size.
  MATRIX grow{0x30000, 0, 0, 0x20000, 0, 0, 0};
  ASSERT_TRUE(s.build(grow, bounds, grid, MatrixForm::kFixed));
  EXPECT_EQ(s.mapPoint({10, 10}), (SPOINT{10, 10}));
  // The box is now 300 x 200: 90 stays 10 short of the far sides, and the centre column stretches
  // from 60 to 260 wide, so x = 50 goes to 20 + 30 x 260 / 60 = 150.
  EXPECT_EQ(s.mapPoint({90, 90}), (SPOINT{290, 190}));
  EXPECT_EQ(s.mapPoint({50, 50}), (SPOINT{150, 100}));

  struct Refused {
    const char* what;
    MATRIX m;
    SRECT grid;
  } refused[] = {
      {"rotated", {0xb505, 0xb505, -0xb505, 0xb505, 0, 0, 0}, grid},
      {"mirrored", {-0x10000, 0, 0, 0x10000, 0, 0, 0}, grid},
      {"zero left margin", {}, {0, 80, 20, 80}},
      {"inverted grid", {}, {80, 20, 20, 80}},
  };
  for (const Refused& r : refused) EXPECT_FALSE(s.build(r.m, bounds, r.grid, MatrixForm::kFixed)) << r.what;
  EXPECT_FALSE(s.build(MATRIX{}, SRECT{}, grid, MatrixForm::kFixed)) << "empty bounds";
}

TEST(Scale9, WidthScalingSaturates) {
  Scale9Mapping s;
  s.init(MATRIX{0x20000, 0, 0, 0x20000, 0, 0, 0}, MatrixForm::kFixed);
  // The width vector (40, 40) has length 56.6, and times 1 / sqrt 2 gives 40 again.
  EXPECT_EQ(s.scaleWidth(20), 40);
  EXPECT_EQ(s.scaleWidth(1), 1);  // a hairline below 3 units stays 1
  EXPECT_EQ(s.scaleWidth(0), 0);
  // Doubled, this is 131070, past the 16-bit result, so it saturates.
  EXPECT_EQ(s.scaleWidth(65535), 65535);
  // 0x100 is 1 / 256: a width of 20 scales to less than 1 and is held at 1.
  s.init(MATRIX{0x100, 0, 0, 0x100, 0, 0, 0}, MatrixForm::kFixed);
  EXPECT_EQ(s.scaleWidth(20), 1);
}

std::vector<uint8_t> square(int tag = 32) {
  ShapeStyles st;
  st.fills = {ShapeFill::solid(0x3060a0ff)};
  st.lines = {ShapeLine{40, 0x000000ff, 0, 0x300, {}}};
  ShapeRecords r(1, 1);
  r.change(std::make_pair(0, 0), 1, -1, 1).line(2000, 0).line(0, 2000).line(-2000, 0).line(0, -2000).end();
  return shapeDefinition(1, tag, {0, 2000, 0, 2000}, st, r);
}

TEST(DrawShape, CachedEdgesAndGeometryOnly) {
  TestShapeHost host(10);
  TestShapeTarget t(host);
  auto def = square();
  int32_t n = int32_t(def.size());
  ColorTransformRecord ct;
  // The result tells whether edges were built: true the first time, false when the target's
  // existing lists serve.
  EXPECT_TRUE(drawShapeCharacter(t, def.data(), n, 32, MATRIX{}, ct, nullptr, false, false));
  int built = host.allocated;
  EXPECT_GT(built, 0);
  EXPECT_FALSE(drawShapeCharacter(t, def.data(), n, 32, MATRIX{}, ct, nullptr, false, false));
  EXPECT_EQ(host.allocated, built) << "drawing twice builds once";

  TestShapeTarget g(host);
  EXPECT_TRUE(drawShapeCharacter(g, def.data(), n, 32, MATRIX{}, ct, nullptr, true, false));
  EXPECT_TRUE(g.flags & kGeometryOnlyFlag);
  EXPECT_FALSE(drawShapeCharacter(g, def.data(), n, 32, MATRIX{}, ct, nullptr, true, false));
  int frees = g.frees;
  // A full draw cannot use lists built for geometry alone, so they are freed once and built anew,
  // and the flag is cleared.
  EXPECT_TRUE(drawShapeCharacter(g, def.data(), n, 32, MATRIX{}, ct, nullptr, false, false));
  EXPECT_EQ(g.frees, frees + 1);
  EXPECT_FALSE(g.flags & kGeometryOnlyFlag);
  EXPECT_EQ(host.abortReason, 0);
}

TEST(DrawShape, ZeroScaleAndMaskGeometry) {
  auto def = square();
  ColorTransformRecord ct;
  // The x scale is 0, so the square collapses to a vertical segment; versions below 8 still build
  // it.
  MATRIX flat{0, 0, 0, 0x10000, 0, 0, 0};
  for (int version : {7, 8}) {
    TestShapeHost host(version);
    TestShapeTarget t(host, version);
    bool drawn = drawShapeCharacter(t, def.data(), int32_t(def.size()), 32, flat, ct, nullptr, false, false);
    EXPECT_EQ(drawn, version < 8) << version;
  }
  // Mask geometry: fills kept, no strokes.
  TestShapeHost host;
  TestShapeTarget plain(host), mask(host);
  drawShapeCharacter(plain, def.data(), int32_t(def.size()), 32, MATRIX{}, ct, nullptr, false, false);
  drawShapeCharacter(mask, def.data(), int32_t(def.size()), 32, MATRIX{}, ct, nullptr, false, true);
  auto count = [](RasterEdge* e) {
    int n = 0;
    for (; e; e = e->next) ++n;
    return n;
  };
  EXPECT_EQ(count(mask.edges), 2);  // the square's two verticals
  EXPECT_GT(count(plain.edges), 2);
}

TEST(DrawShape, OutlineCapture) {
  auto def = square();
  ColorTransformRecord ct;
  auto widths = [](RasterEdge* e) {
    int with = 0, total = 0;
    for (; e; e = e->next, ++total) with += e->widthWord != 0;
    return std::pair{with, total};
  };
  // The stage's flag: the square's four sides as centre lines carrying the
  // stroke width (40 twips at factor 4 under 4/20: 8), plus its four fill edges.
  TestShapeHost host;
  TestShapeTarget staged(host);
  staged.capture = true;
  // Twips to device units at factor 4: 4 / 20 as 16.16 fixed point, so 40 twips become 8.
  MATRIX m{4 * 65536 / 20, 0, 0, 4 * 65536 / 20, 0, 0, 0};
  drawShapeCharacter(staged, def.data(), int32_t(def.size()), 32, m, ct, nullptr, false, false);
  EXPECT_EQ(widths(staged.edges), (std::pair{4, 8}));
  for (RasterEdge* e = staged.edges; e; e = e->next) {
    if (e->widthWord) {
      EXPECT_EQ(e->widthWord, 8);
    }
  }
  // Without a stage root the stageless flag keeps fill edges as given, but
  // strokes are expanded as usual.
  host.stageless = true;
  TestShapeTarget bare(host);
  bare.stage = false;
  drawShapeCharacter(bare, def.data(), int32_t(def.size()), 32, m, ct, nullptr, false, false);
  auto [with, total] = widths(bare.edges);
  EXPECT_EQ(with, 0);
  // Expanded strokes add outline edges, so the list is longer than the 8 of the captured case.
  EXPECT_GT(total, 8);
}

TEST(DrawShape, ParseErrorsSetTheAbortState) {
  auto def = square();
  // Cutting the last three bytes takes away the end of the records, so the parser runs out of
  // data.
  def.resize(def.size() - 3);
  TestShapeHost host;
  TestShapeTarget t(host);
  ColorTransformRecord ct;
  drawShapeCharacter(t, def.data(), int32_t(def.size()), 32, MATRIX{}, ct, nullptr, false, false);
  EXPECT_EQ(host.abortReason, 1);
}

}  // namespace
}  // namespace tq
