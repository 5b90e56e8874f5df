#include "render/raster/blend.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "render/raster/blend_model_test_support.h"
#include "render/raster/fill_source.h"
#include "surface/image/bitmap_image.h"
#include "render/raster/raster_test_host.h"

namespace tq {
namespace {

using namespace blend_model;

ExpandedPixel toLanes(RefPixel p) {
  return {uint16_t(p.c[0]), uint16_t(p.c[1]), uint16_t(p.c[2]), uint16_t(p.a)};
}
RefPixel fromLanes(ExpandedPixel p) { return {{p.blue, p.green, p.red}, p.alpha}; }

// Premultiplied pixels over a grid of alphas and colour fractions.
std::vector<ExpandedPixel> pixelGrid() {
  std::vector<ExpandedPixel> out;
  for (int a : {0, 1, 64, 127, 128, 200, 254, 255})
    for (int f : {0, 1, 85, 128, 170, 254, 255}) {
      const int c = a * f / 255;
      out.push_back({uint16_t(c), uint16_t(a - c), uint16_t(a * (255 - f) / 255), uint16_t(a)});
    }
  return out;
}

const int kAllModes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

TEST(BlendOps, EveryModeOverTheGridEqualsItsFormula) {
  const auto grid = pixelGrid();
  for (int mode : kAllModes) {
    std::vector<ExpandedPixel> dst(grid.size()), expect(grid.size());
    for (const ExpandedPixel& s : grid) {
      for (size_t j = 0; j < grid.size(); ++j) {
        const ExpandedPixel d = grid[j];
        expect[j] = toLanes(refBlend(fromLanes(s), fromLanes(d), mode));
        const ExpandedPixel got = blendPixel(s, d, uint8_t(mode), nullptr);
        ASSERT_EQ(got, expect[j]) << "mode " << mode << " s " << s.toArgb() << " d " << d.toArgb();
      }
      // The span forms, one source for all and one per pixel, agree.
      dst = grid;
      blendSpan(&s, dst.data(), int32_t(dst.size()), uint8_t(mode), true, nullptr);
      ASSERT_EQ(dst, expect) << "single source, mode " << mode;
      dst = grid;
      std::vector<ExpandedPixel> src(grid.size(), s);
      blendSpan(src.data(), dst.data(), int32_t(dst.size()), uint8_t(mode), false, nullptr);
      ASSERT_EQ(dst, expect) << "per pixel, mode " << mode;
    }
  }
}

// The span forms (the four-pixel blocks of lighten and darken, the pairs of
// add and subtract, the loops of the others) give blendPixel's bytes over
// random spans: every mode, lengths that leave each remainder, lanes of any
// 8-bit value (alpha 0 and 255 among them, colours above their alpha), one
// source for all and one per pixel.
TEST(BlendOps, SpansEqualBlendPixelOverRandomSpans) {
  std::mt19937 rng(143);
  auto lane = [&] {
    const uint32_t k = rng() % 6;
    return uint16_t(k == 0 ? 0 : k == 1 ? 255 : rng() & 255);
  };
  auto pixel = [&] {
    ExpandedPixel p{lane(), lane(), lane(), lane()};
    if (rng() % 2) {  // premultiplied
      p.blue = uint16_t(std::min(p.blue, p.alpha));
      p.green = uint16_t(std::min(p.green, p.alpha));
      p.red = uint16_t(std::min(p.red, p.alpha));
    }
    return p;
  };
  for (int mode : kAllModes)
    for (int round = 0; round < 40; ++round) {
      const int32_t n = int32_t(rng() % 38);
      const bool single = round % 2;
      std::vector<ExpandedPixel> src(size_t(n) + 1), dst(static_cast<size_t>(n)), expect(static_cast<size_t>(n));
      for (auto& p : src) p = pixel();
      for (int32_t i = 0; i < n; ++i) {
        dst[size_t(i)] = pixel();
        expect[size_t(i)] = blendPixel(single ? src[0] : src[size_t(i)], dst[size_t(i)], uint8_t(mode), nullptr);
      }
      blendSpan(src.data(), dst.data(), n, uint8_t(mode), single, nullptr);
      ASSERT_EQ(dst, expect) << "mode " << mode << " length " << n << (single ? " single source" : "");
    }
}

// The block forms of the separable modes whose products take 32 bits
// (multiply, screen, difference, overlay, hard light) and of add (eight
// pixels a step on long spans) against blendPixel
// over every pair of colour lanes, at alphas around the ends and the
// middle (overlay's and hard light's branch edges 2C = A among them) and
// colours above their alpha, one source per pixel and one for the span.
TEST(BlendOps, BlockFormsEqualBlendPixelOverEveryLanePair) {
  const uint16_t alphas[] = {0, 1, 2, 127, 128, 129, 200, 254, 255};
  std::vector<ExpandedPixel> src(256), dst(256), expect(256);
  for (uint8_t mode : {LayerBlend::kMultiply, LayerBlend::kScreen, LayerBlend::kDifference, LayerBlend::kOverlay,
                       LayerBlend::kHardlight, LayerBlend::kAdd}) {
    int wrong = 0;
    for (uint16_t sa : alphas)
      for (uint16_t da : alphas)
        for (int sc = 0; sc < 256; ++sc) {
          for (int dc = 0; dc < 256; ++dc) {
            src[size_t(dc)] = {uint16_t(sc), uint16_t(255 - sc), uint16_t(sc ^ dc), sa};
            dst[size_t(dc)] = {uint16_t(dc), uint16_t(dc ^ 0xa5), uint16_t(255 - dc), da};
          }
          for (bool single : {false, true}) {
            std::vector<ExpandedPixel> got = dst;
            for (size_t i = 0; i < 256; ++i) expect[i] = blendPixel(single ? src[0] : src[i], dst[i], mode, nullptr);
            blendSpan(src.data(), got.data(), 256, mode, single, nullptr);
            if (got != expect && wrong++ < 3)
              ADD_FAILURE() << "mode " << int(mode) << " sa " << sa << " da " << da << " sc " << sc
                            << (single ? " single" : "");
          }
        }
    EXPECT_EQ(wrong, 0) << "mode " << int(mode);
  }
}

TEST(BlendOps, SaturationAndModeExtremes) {
  struct Case {
    int mode;
    ExpandedPixel s, d, want;
  } cases[] = {
      {8, {200, 100, 10, 255}, {100, 100, 10, 255}, {255, 200, 20, 255}},  // add saturates
      {9, {200, 50, 10, 255}, {100, 100, 10, 255}, {0, 50, 0, 255}},       // subtract floors
      {3, {30, 60, 90, 255}, {255, 255, 255, 255}, {30, 60, 90, 255}},     // multiply over white
      {3, {30, 60, 90, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},              // over black
      {4, {0, 0, 0, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}},           // screen with black
      {10, {0, 0, 0, 255}, {0, 100, 255, 255}, {255, 155, 0, 255}},        // invert
      {11, {0, 0, 0, 0}, {10, 20, 30, 255}, {0, 0, 0, 0}},                 // alpha 0 clears
      {12, {0, 0, 0, 255}, {10, 20, 30, 255}, {0, 0, 0, 0}},               // erase
      {12, {0, 0, 0, 0}, {10, 20, 30, 255}, {10, 20, 30, 255}},
      {99, {0, 0, 128, 128}, {255, 0, 0, 255}, {127, 0, 128, 255}},        // unknown: normal
  };
  for (const Case& c : cases)
    EXPECT_EQ(blendPixel(c.s, c.d, uint8_t(c.mode), nullptr), c.want) << "mode " << c.mode;
}

// pixman's separable blend operators on premultiplied a8r8g8b8, the same
// definitions: within one unit per channel on random premultiplied pairs.
TEST(BlendOps, SeparableModesMatchPixman) {
  // pixman's multiply rounds its three products separately and lands up to
  // 1.2 above the exact value where ours, one truncating division, lands up
  // to 1 below it: two units apart at most.
  struct Op {
    int mode;
    pixman_op_t op;
    int within;
  } ops[] = {{3, PIXMAN_OP_MULTIPLY, 2},   {4, PIXMAN_OP_SCREEN, 1},  {13, PIXMAN_OP_OVERLAY, 1},
             {6, PIXMAN_OP_DARKEN, 1},     {5, PIXMAN_OP_LIGHTEN, 1}, {7, PIXMAN_OP_DIFFERENCE, 1},
             {14, PIXMAN_OP_HARD_LIGHT, 1}, {8, PIXMAN_OP_ADD, 1},     {0, PIXMAN_OP_OVER, 1}};
  constexpr int kCount = 4096;
  std::mt19937 rng(90);
  auto randomPixel = [&](int i) {
    // Every tenth pixel opaque or clear: the ends matter most.
    const uint32_t a = i % 10 == 0 ? 255 : i % 10 == 1 ? 0 : rng() % 256;
    auto ch = [&] { return a == 0 ? 0u : uint32_t(rng() % (a + 1)); };
    return a << 24 | ch() << 16 | ch() << 8 | ch();
  };
  std::vector<uint32_t> src(kCount), dstInit(kCount);
  for (int i = 0; i < kCount; ++i) {
    src[i] = randomPixel(i);
    dstInit[i] = randomPixel(i + 3);
  }
  for (const Op& o : ops) {
    std::vector<uint32_t> peer = dstInit;
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kCount, 1, src.data(), kCount * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kCount, 1, peer.data(), kCount * 4);
    pixman_image_composite32(o.op, s, nullptr, d, 0, 0, 0, 0, 0, 0, kCount, 1);
    pixman_image_unref(s);
    pixman_image_unref(d);
    std::vector<ExpandedPixel> ours(kCount), in(kCount);
    for (int i = 0; i < kCount; ++i) {
      ours[i] = ExpandedPixel::fromArgb(dstInit[i]);
      in[i] = ExpandedPixel::fromArgb(src[i]);
    }
    blendSpan(in.data(), ours.data(), kCount, uint8_t(o.mode), false, nullptr);
    int worst = 0;
    for (int i = 0; i < kCount; ++i) {
      const uint32_t a = ours[i].toArgb(), b = peer[i];
      for (int sh = 0; sh < 32; sh += 8) {
        const int diff = std::abs(int((a >> sh) & 255) - int((b >> sh) & 255));
        worst = std::max(worst, diff);
      }
    }
    EXPECT_LE(worst, o.within) << "mode " << o.mode;
  }
}

// ---- groups through the rasterizer ----

struct GroupScene {
  TestRasterHost host;
  MemoryPixelBuffer buffer;
  Rasterizer r;
  int factor;
  std::deque<FillSource> fills;
  std::deque<std::array<RasterEdge, 2>> edges;

  GroupScene(int w, int h, int factorIn, unsigned processors = 1, bool destAlpha = false)
      : host(processors, 10), buffer(&host, w, h, 2), r(&host), factor(factorIn) {
    r.attach(&buffer, nullptr, factor);
    r.reset();
    r.setDestinationAlpha(destAlpha);
  }
  FillSource& fill(uint32_t argb) {
    FillSource& f = fills.emplace_back();
    f.setSolid(nullptr, (argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24);
    f.prepare(&r);
    return f;
  }
  void shape(FillSource& f, int x0, int y0, int x1, int y1, LayerStack* stack) {
    auto& e = edges.emplace_back();
    e[0].setLine(x0 * factor, y0 * factor, x0 * factor, y1 * factor);
    e[1].setLine(x1 * factor, y1 * factor, x1 * factor, y0 * factor);
    e[0].next = &e[1];
    for (RasterEdge& x : e) {
      x.fill0 = &f;
      x.rule = kRuleEvenOdd;
    }
    r.addShape(e.data(), &f, nullptr, stack);
  }
  // argb is straight; the fill's lanes are its premultiplied colour.
  ExpandedPixel rect(uint32_t argb, int x0, int y0, int x1, int y1, LayerStack* stack = nullptr) {
    FillSource& f = fill(argb);
    shape(f, x0, y0, x1, y1, stack);
    return f.color;
  }
  uint32_t at(int x, int y) const { return buffer.pixel32(x, y); }
};

// A stack of the given modes, outermost first, each level its own group.
void groupLevels(LayerStack& s, std::initializer_list<uint8_t> modes, uint16_t firstNumber = 40000) {
  s.depth = 0;
  for (uint8_t m : modes) {
    s.blendModes[s.depth] = m;
    s.groupNumbers[s.depth] = uint16_t(firstNumber + s.depth);
    ++s.depth;
  }
}

TEST(BlendGroups, LayerStackCopiesAndFreesLevels) {
  TestRasterHost host;
  Rasterizer r(&host);
  LayerStack a;
  groupLevels(a, {LayerBlend::kMultiply, LayerBlend::kScreen, LayerBlend::kPass});
  ColorTransformRecord ct;
  ct.redOffset = 40;
  ct.classify();
  a.setLevelTransform(1, &ct, &r);
  LayerStack b;
  b.copyFrom(a, &r);
  ASSERT_EQ(b.depth, 3);
  EXPECT_EQ(b.blendModes[1], LayerBlend::kScreen);
  EXPECT_EQ(b.groupNumbers[2], a.groupNumbers[2]);
  ASSERT_NE(b.transforms[1], nullptr);
  EXPECT_NE(b.transforms[1], a.transforms[1]);  // its own copy
  EXPECT_EQ(b.transforms[1]->record.redOffset, 40);
  EXPECT_EQ(b.transforms[0], nullptr);
  // A shallower source frees the transforms of levels it does not use; a
  // deeper one brings them back as its own, not stale ones.
  LayerStack shallow;
  groupLevels(shallow, {LayerBlend::kAdd});
  b.copyFrom(shallow, &r);
  EXPECT_EQ(b.depth, 1);
  b.copyFrom(a, &r);
  ASSERT_NE(b.transforms[1], nullptr);
  EXPECT_EQ(b.transforms[1]->record.redOffset, 40);
  a.setLevelTransform(1, nullptr, &r);
  EXPECT_EQ(a.transforms[1], nullptr);
  EXPECT_NE(b.transforms[1], nullptr);
  LayerStack empty;
  b.copyFrom(empty, &r);
  EXPECT_EQ(b.depth, 0);
}

TEST(BlendGroups, MultiplyGroupOverWhiteAndBlack) {
  GroupScene g(8, 2, 1);
  g.rect(0xffffffff, 0, 0, 4, 2);
  g.rect(0xff000000, 4, 0, 8, 2);
  LayerStack s;
  groupLevels(s, {LayerBlend::kMultiply});
  g.rect(0xff336699, 0, 0, 8, 2, &s);
  g.r.flush();
  EXPECT_EQ(g.at(1, 1), 0xff336699u);
  EXPECT_EQ(g.at(6, 1), 0xff000000u);
}

TEST(BlendGroups, GroupTransformAppliesOnceToTheComposite) {
  // Two overlapping opaque shapes in one layer group whose transform halves
  // alpha: the overlap is the upper shape at half alpha over the backdrop.
  GroupScene g(12, 1, 1);
  g.rect(0xffffffff, 0, 0, 12, 1);
  LayerStack s;
  groupLevels(s, {LayerBlend::kLayer});
  ColorTransformRecord half;
  half.alphaMultiplier = 128;
  half.classify();
  s.setLevelTransform(0, &half, &g.r);
  LayerStack inner;  // the same group, the second shape's own level below it
  inner.copyFrom(s, &g.r);
  g.rect(0xffff0000, 0, 0, 8, 1, &s);
  g.rect(0xff0000ff, 4, 0, 12, 1, &inner);
  g.r.flush();
  ExpandedPixel white{255, 255, 255, 255};
  ColorLookupTable::Ptr t = ColorLookupTable::build(10, half, true);
  auto through = [&](uint32_t argb) {
    ExpandedPixel p = ExpandedPixel::fromArgb(argb);
    ColorLookupTable::apply(*t, &p, 1);
    return overPixel(p, white).toArgb();
  };
  EXPECT_EQ(g.at(2, 0), through(0xffff0000));
  EXPECT_EQ(g.at(6, 0), through(0xff0000ff));  // not red and blue both at half
  EXPECT_EQ(g.at(10, 0), through(0xff0000ff));
}

TEST(BlendGroups, EveryModeThroughTheBufferAndAlone) {
  // Per mode: a lone shape of the group blends directly; where two overlap
  // the group is composited first (upper over lower) and blended once.
  const uint32_t back = 0xff4080c0, lower = 0xc0802000, upper = 0x80004080;
  for (int mode : {2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14}) {
    for (int factor : {1, 4}) {
      GroupScene g(12, 2, factor);
      const ExpandedPixel b = g.rect(back, 0, 0, 12, 2);
      LayerStack s;
      groupLevels(s, {uint8_t(mode)});
      LayerStack s2;
      s2.copyFrom(s, &g.r);
      const ExpandedPixel lo = g.rect(lower, 0, 0, 8, 2, &s);
      const ExpandedPixel up = g.rect(upper, 4, 0, 12, 2, &s2);
      g.r.flush();
      auto blend = [&](ExpandedPixel src) { return toLanes(refBlend(fromLanes(src), fromLanes(b), mode)).toArgb(); };
      EXPECT_EQ(g.at(2, 1), blend(lo)) << mode << " x" << factor;
      EXPECT_EQ(g.at(6, 1), blend(overPixel(up, lo))) << mode << " x" << factor;
      EXPECT_EQ(g.at(10, 1), blend(up)) << mode << " x" << factor;
    }
  }
}

TEST(BlendGroups, SplitPixelsBlendEverySample) {
  // At factor 4 a group shape from x = 2.5 to 5.5 covers half of pixels 2
  // and 5: each is the mean of eight backdrop and eight blended samples.
  for (int mode : {3, 7, 9, 13}) {
    GroupScene g(8, 1, 4);
    const ExpandedPixel b = g.rect(0xff4080c0, 0, 0, 8, 1);
    LayerStack s;
    groupLevels(s, {uint8_t(mode)});
    FillSource& f = g.fill(0xc0a03010);
    auto& e = g.edges.emplace_back();
    e[0].setLine(10, 0, 10, 4);
    e[1].setLine(22, 4, 22, 0);
    e[0].next = &e[1];
    for (RasterEdge& x : e) {
      x.fill0 = &f;
      x.rule = kRuleEvenOdd;
    }
    g.r.addShape(e.data(), &f, nullptr, &s);
    g.r.flush();
    const ExpandedPixel blended = toLanes(refBlend(fromLanes(f.color), fromLanes(b), mode));
    auto mean = [](int p, int q) { return uint16_t((8 * p + 8 * q) >> 4); };
    const ExpandedPixel half{mean(b.blue, blended.blue), mean(b.green, blended.green), mean(b.red, blended.red),
                             mean(b.alpha, blended.alpha)};
    EXPECT_EQ(g.at(2, 0), half.toArgb()) << mode;
    EXPECT_EQ(g.at(5, 0), half.toArgb()) << mode;
    EXPECT_EQ(g.at(4, 0), blended.toArgb()) << mode;
  }
}

TEST(BlendGroups, NestedLevelTransformsApplyInnermostFirst) {
  // An outer group adding 100 to red around an inner one halving it: the
  // lone shape is halved first, then offset, as the nested buffers would
  // do (offset first would give a different red).
  for (int factor : {1, 4}) {
    GroupScene g(4, 1, factor);
    g.rect(0xff000000, 0, 0, 4, 1);
    LayerStack s;
    groupLevels(s, {LayerBlend::kLayer, LayerBlend::kLayer});
    ColorTransformRecord outer, inner;
    outer.redOffset = 100;
    outer.classify();
    inner.redMultiplier = 128;
    inner.classify();
    s.setLevelTransform(0, &outer, &g.r);
    s.setLevelTransform(1, &inner, &g.r);
    g.rect(0xffc80000, 0, 0, 4, 1, &s);  // red 200
    g.r.flush();
    EXPECT_EQ((g.at(1, 0) >> 16) & 255, 200u * 128 / 256 + 100) << factor;
  }
}

TEST(BlendGroups, AlphaAndEraseNeedDestinationAlpha) {
  for (bool destAlpha : {false, true}) {
    for (int factor : {1, 4}) {
      GroupScene g(8, 1, factor, 1, destAlpha);
      g.r.addBackground(0, 0, 0, true, nullptr, 0);
      g.rect(0xffff0000, 0, 0, 8, 1);
      LayerStack erase;
      groupLevels(erase, {LayerBlend::kErase});
      g.rect(0xff000000, 0, 0, 2, 1, &erase);
      LayerStack alpha;
      groupLevels(alpha, {LayerBlend::kAlpha}, 41000);
      g.rect(0x00000000, 4, 0, 6, 1, &alpha);  // clear: never added
      g.rect(0x80000000, 6, 0, 8, 1, &alpha);
      g.r.flush();
      if (destAlpha) {
        EXPECT_EQ(g.at(0, 0), 0u) << factor;
        EXPECT_EQ(g.at(7, 0), toLanes(refBlend({{0, 0, 0}, 128}, {{0, 0, 255}, 255}, 11)).toArgb()) << factor;
      } else {
        EXPECT_EQ(g.at(0, 0), 0xffff0000u) << factor;
        EXPECT_EQ(g.at(7, 0), 0xffff0000u) << factor;
      }
      EXPECT_EQ(g.at(3, 0), 0xffff0000u);
    }
  }
}

TEST(BlendGroups, NestedStackToDepthTwentyFour) {
  // 24 levels of multiply nested in one another hold one shape each: the
  // innermost shape multiplies through every level, and a full stack gets no
  // level of its own pushed.
  GroupScene g(4, 1, 1);
  g.rect(0xffffffff, 0, 0, 4, 1);
  LayerStack s;
  for (int i = 0; i < LayerStack::kMaxDepth; ++i) {
    s.blendModes[i] = i == 23 ? LayerBlend::kMultiply : LayerBlend::kPass;
    s.groupNumbers[i] = uint16_t(50000 + i);
  }
  s.depth = LayerStack::kMaxDepth;
  g.rect(0xff808080, 0, 0, 2, 1, &s);
  EXPECT_EQ(s.depth, LayerStack::kMaxDepth);
  LayerStack d23;
  groupLevels(d23, {LayerBlend::kMultiply, LayerBlend::kMultiply, LayerBlend::kMultiply}, 60000);
  d23.depth = 23;
  for (int i = 3; i < 23; ++i) {
    d23.blendModes[i] = i == 22 ? LayerBlend::kMultiply : LayerBlend::kPass;
    d23.groupNumbers[i] = uint16_t(60000 + i);
  }
  g.rect(0xff808080, 2, 0, 4, 1, &d23);
  EXPECT_EQ(d23.depth, 24);
  EXPECT_EQ(d23.blendModes[23], LayerBlend::kPass);
  g.r.flush();
  EXPECT_EQ(g.at(0, 0), 0xff808080u);
  EXPECT_EQ(g.at(3, 0), 0xff808080u);
}

class HalfwayShader final : public BlendShader, public BlendShaderSet {
 public:
  void blend(const ExpandedPixel* src, bool single, ExpandedPixel* dst, int32_t count) override {
    EXPECT_LE(count, 4);
    for (int32_t i = 0; i < count; ++i) {
      const ExpandedPixel s = single ? src[0] : src[i];
      ExpandedPixel& d = dst[i];
      d = {uint16_t((s.blue + d.blue) / 2), uint16_t((s.green + d.green) / 2), uint16_t((s.red + d.red) / 2),
           uint16_t((s.alpha + d.alpha) / 2)};
    }
    runs += count;
  }
  BlendShader* blendInstance(int) override { return this; }
  int runs = 0;
};

TEST(BlendGroups, ShaderModeRunsTheProgram) {
  for (int factor : {1, 4}) {
    GroupScene g(11, 1, factor);
    g.rect(0xff0000ff, 0, 0, 11, 1);
    HalfwayShader shader;
    LayerStack s;
    groupLevels(s, {LayerBlend::kShader});
    s.shaders[0] = &shader;
    LayerStack s2;
    s2.copyFrom(s, &g.r);
    g.rect(0xffff0000, 0, 0, 7, 1, &s);
    g.rect(0xff00ff00, 5, 0, 11, 1, &s2);
    // The same group without a program composites as normal.
    LayerStack none;
    groupLevels(none, {LayerBlend::kShader}, 42000);
    g.r.flush();
    EXPECT_EQ(g.at(0, 0), 0xff7f007fu) << factor;
    EXPECT_EQ(g.at(6, 0), 0xff007f7fu) << factor;
    EXPECT_GT(shader.runs, 0);
    GroupScene h(4, 1, factor);
    const ExpandedPixel under = h.rect(0xff0000ff, 0, 0, 4, 1);
    const ExpandedPixel over = h.rect(0x80800000, 0, 0, 4, 1, &none);
    h.r.flush();
    EXPECT_EQ(h.at(1, 0), overPixel(over, under).toArgb());
  }
}

// A scene of overlapping groups of every mode at factor 1 and 4: band
// workers paint the same bytes as one thread.
std::vector<uint8_t> paintGroupScene(int factor, unsigned processors) {
  GroupScene g(64, 64, factor, processors);
  g.rect(0xff204060, 0, 0, 64, 64);
  std::vector<std::unique_ptr<LayerStack>> stacks;
  std::mt19937 rng{uint32_t(factor)};
  for (int i = 0; i < 40; ++i) {
    auto s = std::make_unique<LayerStack>();
    groupLevels(*s, {uint8_t(3 + i % 12), uint8_t(i % 3 == 0 ? LayerBlend::kMultiply : LayerBlend::kPass)},
                uint16_t(30000 + (i / 2) * 8));
    const int x = int(rng() % 48), y = int(rng() % 48);
    const uint32_t a = 0x40 + rng() % 0xc0;
    auto ch = [&] { return uint32_t(rng() % (a + 1)); };
    const uint32_t colour = a << 24 | ch() << 16 | ch() << 8 | ch();
    const int w = 5 + int(rng() % 20), h = 3 + int(rng() % 30);
    g.rect(colour, x, y, x + w, y + h, s.get());
    stacks.push_back(std::move(s));
  }
  g.r.flush();
  return g.buffer.bytes();
}

TEST(BlendGroups, BandedEqualsSingleThread) {
  for (int factor : {1, 4}) {
    const auto single = paintGroupScene(factor, 1);
    for (unsigned p : {2u, 5u}) EXPECT_EQ(single, paintGroupScene(factor, p)) << factor << " " << p;
  }
}

// Groups of solid colours over an opaque solid backdrop come out of one
// lane per span; over a backdrop of the same colour as an image they go
// through every lane: the two frames are the same bytes, for every mode,
// groups alone, overlapping, nested, translucent and opaque, at factor 1
// and 4 (split pixels keep the lanes).
TEST(BlendGroups, SolidGroupsOverASolidBackdropEqualTheirLanes) {
  BitmapImage backdrop;
  backdrop.create(BitmapImage::kArgb32, 4, 4, nullptr, false, true);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t*>(backdrop.getCheckedPixelData() + y * backdrop.rowBytes())[x] = 0xff204060u;
  auto paint = [&](int mode, int factor, bool image) {
    GroupScene g(40, 6, factor);
    if (image) {
      FillSource& f = g.fills.emplace_back();
      MATRIX m;
      f.setBitmap(nullptr, &backdrop, m, false, false);
      f.prepare(&g.r);
      g.shape(f, 0, 0, 40, 6, nullptr);
    } else {
      g.rect(0xff204060, 0, 0, 40, 6);
    }
    std::deque<LayerStack> stacks;
    auto level = [&](std::initializer_list<uint8_t> modes, uint16_t number) {
      LayerStack& s = stacks.emplace_back();
      groupLevels(s, modes, number);
      return &s;
    };
    const uint8_t m = uint8_t(mode);
    g.rect(0xc0c08030, 2, 0, 20, 6, level({m}, 100));
    g.rect(0x80304080, 12, 0, 30, 6, level({m}, 100));  // the same group, overlapping
    g.rect(0xff802040, 24, 1, 34, 5, level({m}, 200));  // opaque, its own group
    g.rect(0x60ffffff, 31, 0, 38, 6, level({LayerBlend::kMultiply, m}, 300));  // nested
    g.rect(0x40102030, 5, 2, 7, 4);  // a plain colour above a group
    g.r.flush();
    return g.buffer.bytes();
  };
  for (int mode = 1; mode <= 14; ++mode)
    for (int factor : {1, 4}) EXPECT_EQ(paint(mode, factor, false), paint(mode, factor, true)) << mode << " x" << factor;
}

// A bitmap inside a group writes its samples into the group's lanes (its
// colours over transparent): over a bitmap backdrop the frame is each
// sample blended onto the pixel below, for every mode, a clipped image
// padding past its edges, a repeated one wrapping, and one covering the
// frame (whose add group over the backdrop's words is their bytes' sum),
// with colours above their alpha among the words, at factor 1 and 4, the
// group alone and under a level that passes.
TEST(BlendGroups, BitmapsInGroupsBlendTheirSamples) {
  constexpr int kW = 40, kH = 6, kIw = 13, kIh = 4;
  std::mt19937 rng(1431);
  BitmapImage backdrop, small, whole;
  backdrop.create(BitmapImage::kArgb32, kW, kH, nullptr, false, true);
  small.create(BitmapImage::kArgb32, kIw, kIh, nullptr, false, true);
  whole.create(BitmapImage::kArgb32, kW, kH, nullptr, false, true);
  small.setHasAlpha(true);
  whole.setHasAlpha(true);
  auto words = [](BitmapImage& i, int32_t y) {
    return reinterpret_cast<uint32_t*>(i.getCheckedPixelData() + y * i.rowBytes());
  };
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) words(backdrop, y)[x] = rng() | 0xff000000u;
  for (BitmapImage* image : {&small, &whole})
    for (int32_t y = 0; y < image->height(); ++y)
      for (int32_t x = 0; x < image->width(); ++x) {
        const uint32_t v = rng(), a = v >> 24;
        // The frame-wide image also has clear words with colour bits.
        const int kind = (x + y * 7) % (image == &whole ? 6 : 5);
        words(*image, y)[x] = kind == 0   ? 0
                              : kind == 1 ? v
                              : kind == 2 ? v | 0xff000000u
                              : kind == 5 ? (v & 0xffffffu) | 0x10u
                                          : a << 24 | ((v >> 16 & 255) * a / 255) << 16 |
                                                ((v >> 8 & 255) * a / 255) << 8 | (v & 255) * a / 255;
      }
  enum { kClipped, kRepeated, kWhole };
  for (int placing : {kClipped, kRepeated, kWhole})
    for (bool passing : {false, true})
      for (int mode = 1; mode <= 14; ++mode)
        for (int factor : {1, 4}) {
          BitmapImage& image = placing == kWhole ? whole : small;
          GroupScene g(kW, kH, factor, 1, true);
          const MATRIX unit;
          FillSource& b = g.fills.emplace_back(true);
          b.setBitmap(nullptr, &backdrop, unit, true, false);
          b.prepare(&g.r);
          g.shape(b, 0, 0, kW, kH, nullptr);
          FillSource& f = g.fills.emplace_back(true);
          f.setBitmap(nullptr, &image, unit, placing != kRepeated, false);
          f.prepare(&g.r);
          LayerStack s;
          if (passing) groupLevels(s, {LayerBlend::kPass, uint8_t(mode)});
          else groupLevels(s, {uint8_t(mode)});
          g.shape(f, 2, 0, kW - 3, kH, &s);
          g.r.flush();
          int off = 0;
          for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
              const uint32_t d = words(backdrop, y)[x];
              const int32_t u = placing == kWhole ? x : placing == kClipped ? std::min(x, kIw - 1) : x % kIw;
              const int32_t v = placing == kWhole ? y : placing == kClipped ? std::min(y, kIh - 1) : y % kIh;
              // A clear word's colour bits add, as a composite over the
              // group's clear lanes leaves them.
              const uint32_t w = words(image, v)[u];
              const uint32_t want =
                  x < 2 || x >= kW - 3
                      ? d
                      : blendPixel(ExpandedPixel::fromArgb(w), ExpandedPixel::fromArgb(d), uint8_t(mode), nullptr)
                            .toArgb();
              if (g.at(x, y) != want && off++ < 3)
                ADD_FAILURE() << "mode " << mode << " placing " << placing << (passing ? " under a pass" : "") << " x"
                              << factor << " at " << x << "," << y << std::hex << ": " << g.at(x, y) << ", want "
                              << want;
            }
        }
}

}  // namespace
}  // namespace tq
