// The stencil shape drawer's paths and paints as tables: which edges count
// for a fill under each rule and which way, horizontal edges dropped,
// curves flattened within the tolerance, gradients and bitmaps it refuses.
#include <gtest/gtest.h>

#include <cmath>

#include "render/gles/stencil_shape_drawer.h"

namespace tq::gles {
namespace {

// The signed area the path's triangles cover (positive: counted up).
double signedArea(const StencilPath& p) {
  double a = 0;
  for (size_t i = 0; i + 5 < p.triangles.size(); i += 6) {
    const float* t = &p.triangles[i];
    a += ((t[2] - t[0]) * (t[5] - t[1]) - (t[4] - t[0]) * (t[3] - t[1])) / 2.0;
  }
  return a;
}

TEST(StencilShapeDrawerPaths, EdgesCountForTheirFillsByRule) {
  FillSource a, b;
  struct Row {
    uint8_t rule;
    FillSource* fill0;
    FillSource* fill1;
    int8_t direction;
    double areaForA;  // one vertical edge x = 10, y 0..10, left line at x = 9: +-10
    bool nonZero;
  };
  const Row rows[] = {
      {kRuleFillPair, &a, &b, 1, -10, false},       // fill0: reversed
      {kRuleFillPair, &b, &a, 1, 10, false},        // fill1: as it runs
      {kRuleFillPair, &a, &a, 1, 0, false},         // both sides: toggles twice, nothing
      {kRuleFillPair, &b, &b, 1, 0, false},         // another fill's edge
      {kRuleEvenOdd, &a, nullptr, -1, -10, false},  // a one-fill rule's fill0, run upward
      {kRuleNonZero, &a, nullptr, 1, 10, true},
      {kRuleNonZero, &b, nullptr, 1, 0, false},
  };
  for (const Row& r : rows) {
    RasterEdge e;
    e.setLine(10, 0, 10, 10);
    e.fill0 = r.fill0;
    e.fill1 = r.fill1;
    e.rule = r.rule;
    e.direction = r.direction;
    const StencilPath p = StencilShapeDrawer::pathOf(&e, &a, 0.25f);
    EXPECT_NEAR(signedArea(p), r.areaForA, 1e-6) << int(r.rule) << " " << int(r.direction);
    EXPECT_EQ(p.nonZero, r.nonZero) << int(r.rule);
  }
}

TEST(StencilShapeDrawerPaths, HorizontalEdgesAddNothingAndCurvesKeepTheirTolerance) {
  FillSource f;
  RasterEdge flat;
  flat.setLine(0, 5, 40, 5);
  flat.fill0 = &f;
  flat.rule = kRuleEvenOdd;
  EXPECT_TRUE(StencilShapeDrawer::pathOf(&flat, &f, 0.25f).empty());
  // A quarter-circle-like curve: every flattened point within the
  // tolerance of the true curve, more segments for a finer tolerance.
  RasterEdge curve;
  curve.setCurve(0, 0, 400, 0, 400, 400);
  curve.fill0 = &f;
  curve.rule = kRuleEvenOdd;
  const StencilPath coarse = StencilShapeDrawer::pathOf(&curve, &f, 4.0f);
  const StencilPath fine = StencilShapeDrawer::pathOf(&curve, &f, 0.25f);
  EXPECT_GT(fine.triangles.size(), coarse.triangles.size());
  for (size_t i = 0; i < fine.triangles.size(); i += 12) {
    // The segment's start (each quad's first vertex) lies on the curve.
    const double x = fine.triangles[i], y = fine.triangles[i + 1];
    double best = 1e9;
    for (int k = 0; k <= 4000; ++k) {
      const double t = k / 4000.0, u = 1 - t;
      const double cx = 2 * u * t * 400 + t * t * 400, cy = t * t * 400;
      best = std::min(best, std::hypot(cx - x, cy - y));
    }
    EXPECT_LT(best, 0.5);
  }
}

TEST(StencilShapeDrawerPaints, SolidsGradientsAndWhatIsRefused) {
  FillSource solid;
  solid.setSolid(nullptr, 255, 128, 0, 128);
  CoverPaint p;
  ASSERT_TRUE(StencilShapeDrawer::paintOf(&solid, 4, p));
  EXPECT_EQ(p.kind, CoverPaint::kSolid);
  EXPECT_FLOAT_EQ(p.color[3], 128.0f / 255.0f);
  EXPECT_LE(p.color[0], p.color[3]);  // premultiplied
  FillSource gradient;
  tq::GradientRecord g;
  g.count = 2;
  g.ratios[1] = 255;
  g.colors[0] = 0xffff0000, g.colors[1] = 0xff0000ff;
  MATRIX m;
  m.setIdentity(MatrixForm::kFixed);
  gradient.setGradient(nullptr, false, 0, 0, m, g);
  gradient.gradientData()->inverse = MATRIX{};  // singular: nothing to paint
  gradient.gradientData()->inverse.a = gradient.gradientData()->inverse.d = 0;
  EXPECT_FALSE(StencilShapeDrawer::paintOf(&gradient, 4, p));
  gradient.gradientData()->inverse.a = gradient.gradientData()->inverse.d = 65536 * 8;
  ASSERT_TRUE(StencilShapeDrawer::paintOf(&gradient, 4, p));
  EXPECT_EQ(p.kind, CoverPaint::kGradient);
  EXPECT_EQ(p.gradient.type, 1);
  EXPECT_DOUBLE_EQ(p.a, 2.0);  // 8 square units a pixel, 4 raster units a pixel
  FillSource clip;
  clip.setKind(FillKind::ClipMask);
  EXPECT_FALSE(StencilShapeDrawer::paintOf(&clip, 4, p));
}

}  // namespace
}  // namespace tq::gles
