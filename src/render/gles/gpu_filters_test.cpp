// The GPU filter programs' pass plans as tables (no GL): pass counts,
// kinds, frames, where results land and how far they reach, the padding of convolutions, the filters without programs.
// Drawing them on llvmpipe against the software filters is in
// gl_renderer_test.cpp.
#include <gtest/gtest.h>

#include <cmath>

#include "render/gles/gpu_filters.h"

namespace tq::gles {
namespace {

GpuFilterParams blurParams(double bx, double by, int32_t quality) {
  GpuFilterParams p;
  p.type = 1;
  p.blurX = bx, p.blurY = by, p.quality = quality;
  return p;
}

FilterPlan planOf(const GpuFilterParams& params, int32_t w, int32_t h, float scale = 1) {
  std::unique_ptr<GpuFilterProgram> program = createFilterProgram(params);
  EXPECT_TRUE(program);
  if (!program) return {};
  return planFilter(*program, SRECT{0, w, 0, h}, FloatRect{10, 20, 10 + float(w), 20 + float(h)}, scale, scale);
}

TEST(GpuFilterPlans, BlursRunTheSoftwareBoxPassesAndLandGrownByItsMargins) {
  struct Row {
    double blur;
    int32_t quality;
    size_t passes;    // the framing copy, the box passes on each axis, the landing
    uint32_t firstKind;
    float grow;       // the software filter's margin: round(width x spread + 1) / 2
  } rows[] = {
      {4, 0, 1, 0x104, 0},     // quality 0: one plain copy, in place
      {1, 1, 1, 0x104, 0},     // a width of 1 blurs nothing: a plain copy
      {4, 1, 4, 0x105, 2},     // one box pass a side
      {24, 1, 4, 0x105, 12},   // wide boxes are still one pass
      {4, 3, 8, 0x105, 6},     // three a side, spread 2.7
      {200, 3, 6, 0x105, 210}, // past the work bound: two a side, spread 2.1
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.blur << " at quality " << r.quality);
    const FilterPlan plan = planOf(blurParams(r.blur, r.blur, r.quality), 40, 30);
    ASSERT_EQ(plan.passes.size(), r.passes);
    EXPECT_EQ(plan.passes[0].kind, r.firstKind);
    EXPECT_FLOAT_EQ(plan.landing.x0, 10 - r.grow);
    EXPECT_FLOAT_EQ(plan.landing.y0, 20 - r.grow);
    EXPECT_FLOAT_EQ(plan.landing.x1, 50 + r.grow);
    EXPECT_FLOAT_EQ(plan.landing.y1, 50 + r.grow);
    if (r.passes == 1) continue;
    // The frame: the input placed the margin in, the rest cleared; every
    // box pass keeps the frame's size; rows then columns.
    const FilterPass& frame = plan.passes[0];
    EXPECT_EQ(frame.flags & (kPassClear | kPassScissoredClear), kPassClear | kPassScissoredClear);
    EXPECT_EQ(frame.outRect.xmax, int32_t(40 + 2 * r.grow));
    EXPECT_EQ(frame.outRect.ymax, int32_t(30 + 2 * r.grow));
    EXPECT_FLOAT_EQ(frame.dstRect.x0, r.grow);
    const size_t perAxis = (r.passes - 2) / 2;
    for (size_t i = 1; i + 1 < r.passes; ++i) {
      EXPECT_EQ(plan.passes[i].kind, i <= perAxis ? 0x109u : 0x109u | 1u << 16) << i;
      EXPECT_EQ(plan.passes[i].filtering, 0) << i;
      EXPECT_EQ(plan.passes[i].outRect, frame.outRect) << i;
      // Each pass draws where the frame can have changed (the image's
      // rows while the rows blur, grown by each pass's reach along its
      // axis) and clears the rest, which therefore holds the frame's 0.
      const FilterPass& p = plan.passes[i];
      EXPECT_EQ(p.flags & kPassScissoredClear, kPassScissoredClear) << i;
      EXPECT_EQ(p.innerRect.xmin, int32_t(p.dstRect.x0)) << i;
      EXPECT_EQ(p.innerRect.ymax, int32_t(p.dstRect.y1)) << i;
      if (i <= perAxis) {
        EXPECT_EQ(p.innerRect.ymin, int32_t(r.grow)) << i;
        EXPECT_EQ(p.innerRect.ymax, int32_t(r.grow) + 30) << i;
        EXPECT_LT(p.innerRect.xmin, int32_t(r.grow)) << i;
      } else {
        EXPECT_LT(p.innerRect.ymin, int32_t(r.grow)) << i;
      }
    }
    // With several passes an axis, the first reaches less far than the
    // margins: the frame's edge stays cleared.
    if (perAxis > 1) {
      EXPECT_GT(plan.passes[1].innerRect.xmin, 0);
    }
    EXPECT_EQ(plan.passes.back().kind, 0x108u);
    EXPECT_EQ(plan.output, frame.outRect);
  }
  // A blur along one axis only: the other has no box pass.
  const FilterPlan oneAxis = planOf(blurParams(8, 1, 2), 40, 30);
  ASSERT_EQ(oneAxis.passes.size(), 4u);
  EXPECT_EQ(oneAxis.passes[1].kind, 0x109u);
  EXPECT_EQ(oneAxis.passes[2].kind, 0x109u);
  // The object's scale widens the blur: (4 - 1) x 2 + 1 = 7, margin 4.
  const FilterPlan scaled = planOf(blurParams(4, 4, 1), 40, 30, 2);
  EXPECT_FLOAT_EQ(scaled.landing.x0, 10 - 4);
}

TEST(GpuFilterPlans, ShadowsReachTowardTheirOffsetAndEmptyInputsHaveNoPasses) {
  GpuFilterParams p;
  p.type = 0;
  p.blurX = p.blurY = 4, p.quality = 1;
  p.distance = 4, p.angle = 0;
  p.color = 0xff000000u;
  const FilterPlan plan = planOf(p, 40, 30);
  // The object copy, its alpha framed, a box pass a side, the composite
  // of both, the landing.
  ASSERT_EQ(plan.passes.size(), 6u);
  EXPECT_EQ(plan.passes[0].flags & kPassIntoAux, kPassIntoAux);
  EXPECT_EQ(plan.passes[2].kind, 0x109u);
  EXPECT_EQ(plan.passes[3].kind, 0x109u | 1u << 16);
  EXPECT_EQ(plan.passes[4].flags & kPassTwoTextures, kPassTwoTextures);
  EXPECT_EQ(plan.passes[5].kind, 0x108u);
  // The software filter's alpha buffer: the region the composite reads
  // (the output moved back by the offset: -4..42, -2..32) padded by the
  // margin and a pixel (3), one more left and top; the object sits in it
  // where that puts it.
  const FilterPass& frame = plan.passes[1];
  EXPECT_EQ(frame.outRect, (SRECT{0, 53, 0, 41}));
  EXPECT_FLOAT_EQ(frame.dstRect.x0, 8);
  EXPECT_FLOAT_EQ(frame.dstRect.y0, 6);
  // Margin 2, shadow 4 to the right: 2 + 4 to the right, nothing to the
  // left (the shadow starts right of the object's left edge), 2 up and down.
  EXPECT_FLOAT_EQ(plan.landing.x0, 10);
  EXPECT_FLOAT_EQ(plan.landing.x1, 50 + 6);
  EXPECT_FLOAT_EQ(plan.landing.y0, 20 - 2);
  EXPECT_FLOAT_EQ(plan.landing.y1, 50 + 2);
  // Inner shadows clear the margins to white (outside counts as covered);
  // a gradient glow does not.
  p.inner = true;
  EXPECT_FLOAT_EQ(planOf(p, 40, 30).passes[1].clearColor[3], 1.0f);
  p.type = 4;
  EXPECT_FLOAT_EQ(planOf(p, 40, 30).passes[1].clearColor[3], 0.0f);
  // A bevel is two-sided: it reaches both ways.
  p.type = 3, p.inner = false, p.twoSided = true;
  const FilterPlan bevel = planOf(p, 40, 30);
  EXPECT_FLOAT_EQ(bevel.landing.x0, 10 - 6);
  EXPECT_FLOAT_EQ(bevel.landing.x1, 50 + 6);
  // Nothing to shadow: no passes, an empty landing at the input.
  p.type = 0;
  const FilterPlan none = planOf(p, 0, 30);
  EXPECT_TRUE(none.passes.empty());
  EXPECT_FLOAT_EQ(none.landing.x0, none.landing.x1);
}

TEST(GpuFilterPlans, ConvolutionsPadWithTheirColourAndKeepTheirPlace) {
  GpuFilterParams p;
  p.type = 5;
  p.matrixX = p.matrixY = 3;
  p.kernel.assign(9, 1.0f);
  p.clamp = false;
  p.color = 0x80ff0000u;
  FilterPlan plan = planOf(p, 40, 30);
  ASSERT_EQ(plan.passes.size(), 2u);
  EXPECT_EQ(plan.passes[0].kind, 0x10102u);
  EXPECT_EQ(plan.passes[0].outRect.xmax, 44);  // padded by twice the reach of one
  EXPECT_EQ(plan.passes[0].outRect.ymax, 34);
  EXPECT_FLOAT_EQ(plan.passes[0].clearColor[0], 1.0f);  // straight, not premultiplied
  EXPECT_NEAR(plan.passes[0].clearColor[3], 128.0f / 255.0f, 1e-6);
  EXPECT_FLOAT_EQ(plan.passes[1].srcRect.x0, 1);  // the result's reach inside the padding
  EXPECT_FLOAT_EQ(plan.passes[1].srcRect.x1, 43);
  // The result reaches one pixel past the image on every side.
  EXPECT_FLOAT_EQ(plan.landing.x0, 9);
  EXPECT_FLOAT_EQ(plan.landing.x1, 51);
  EXPECT_FLOAT_EQ(plan.landing.y0, 19);
  p.clamp = true;
  const FilterPlan clamped = planOf(p, 40, 30);
  EXPECT_EQ(clamped.passes[0].outRect.xmax, 40);  // no padding: the edges repeat
  EXPECT_FLOAT_EQ(clamped.passes[1].srcRect.x0, -1);
  EXPECT_FLOAT_EQ(clamped.landing.x0, 9);
  p.clamp = false;
  // 7 x 5 convolves; 6 x 6 leaves the image as it is (one line of code).
  struct Row {
    int32_t x, y;
    bool convolves;
  } rows[] = {{7, 5, true}, {6, 6, false}};
  for (const Row& r : rows) {
    p.matrixX = r.x, p.matrixY = r.y;
    p.kernel.assign(size_t(r.x * r.y), 1.0f);
    std::unique_ptr<GpuFilterProgram> program = createFilterProgram(p);
    const FilterPlan two = planFilter(*program, SRECT{0, 40, 0, 30}, FloatRect{0, 0, 40, 30}, 1, 1);
    ProgramSource s = filterPassSource(*program, 1, two.passes[1], false);
    EXPECT_EQ(s.fragmentCode.find("u_weights") != std::string::npos, r.convolves) << r.x << "x" << r.y;
  }
  // No entries: one plain copy.
  p.matrixX = p.matrixY = 0;
  p.kernel.clear();
  plan = planOf(p, 40, 30);
  ASSERT_EQ(plan.passes.size(), 1u);
  EXPECT_EQ(plan.passes[0].kind, 0x102u);
}

TEST(GpuFilterPlans, KeysAndFiltersWithoutPrograms) {
  GpuFilterParams p;
  for (int32_t type : {10, -1, 42}) {
    p.type = type;
    EXPECT_FALSE(createFilterProgram(p)) << type;
  }
  // A displacement map: one pass, grown by the map's reach in the colour
  // mode only (|trunc(scale x largest distance / 256)|: 120 x 20 / 256 and
  // 60 x 30 / 256); without a map, or with no valid channel, a plain copy
  // of its own kind.
  GpuFilterParams d;
  d.type = 8, d.componentX = 1, d.componentY = 2, d.dispScaleX = 20, d.dispScaleY = -30;
  d.maxDispX = 120, d.maxDispY = 60, d.mapWidth = d.mapHeight = 2;
  d.map = std::make_shared<const std::vector<uint8_t>>(16, 128);
  const SRECT image{0, 40, 0, 30};
  const FloatRect at{10, 20, 50, 50};
  for (int32_t mode : {0, 3}) {
    d.mode = mode;
    std::unique_ptr<GpuFilterProgram> dp = createFilterProgram(d);
    ASSERT_TRUE(dp);
    const FilterPlan plan = planFilter(*dp, image, at, 1, 1);
    ASSERT_EQ(plan.passes.size(), 1u);
    const float mx = mode == 3 ? 9 : 0, my = mode == 3 ? 7 : 0;
    EXPECT_EQ(plan.landing.x0, 10 - mx);
    EXPECT_EQ(plan.landing.y1, 50 + my);
    EXPECT_EQ(plan.output.xmax, int32_t(40 + 2 * mx));
    EXPECT_EQ(plan.passes[0].kind & 0xfff, 0x110u);
  }
  d.mode = 0;
  const uint32_t moving = planFilter(*createFilterProgram(d), image, at, 1, 1).passes[0].kind;
  d.componentX = d.componentY = 3;
  const uint32_t invalid = planFilter(*createFilterProgram(d), image, at, 1, 1).passes[0].kind;
  d.componentX = 1, d.map = nullptr;
  const uint32_t mapless = planFilter(*createFilterProgram(d), image, at, 1, 1).passes[0].kind;
  EXPECT_NE(moving, invalid);
  EXPECT_EQ(invalid, mapless);
  FilterPass pass;
  pass.kind = 0x101;
  pass.flags = kPassClear;
  const ShaderKey plain = filterPassKey(pass, false, 7), transformed = filterPassKey(pass, true, 7);
  EXPECT_FALSE(plain.matchesProbe(transformed));
  EXPECT_TRUE(plain.matchesProbe(filterPassKey(pass, false, 7)));
  EXPECT_FALSE(plain.matchesProbe(filterPassKey(pass, false, 8)));  // another renderer's
}

}  // namespace
}  // namespace tq::gles
