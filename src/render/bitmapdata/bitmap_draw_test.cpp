// Drawing bitmap data through a matrix, colour transform and blend mode:
// beside pixman's transformed composite (nearest and bilinear), the blend
// formulas at known values, and hostile matrices and clips.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "surface/image/premultiply.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/bitmapdata/bitmapdata_test_support.h"
#include "render/raster/blend.h"
#include "render/raster/blend_model_test_support.h"

namespace tq {
namespace bitmap_draw_test {

uint32_t drawRandomPixel(std::mt19937& rng, bool opaque) {
  uint32_t v = rng();
  if (opaque) return v | 0xFF000000u;
  if ((v & 7) == 0) return 0;
  return multiplyColorChannels(v | 0xFF000000u, v >> 24);
}

void drawFillRandom(BitmapDataCore* c, std::mt19937& rng, bool opaque) {
  for (int32_t y = 0; y < c->height(); ++y)
    for (int32_t x = 0; x < c->width(); ++x) c->row(y)[x] = drawRandomPixel(rng, opaque);
}

pixman_image_t* drawWrap(BitmapDataCore* c) {
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, c->width(), c->height(), c->row(0), c->stride() * 4);
}

int drawChannelDifference(uint32_t a, uint32_t b) {
  int m = 0;
  for (int s = 0; s < 32; s += 8) m = std::max(m, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
  return m;
}

struct PeerCase {
  const char* name;
  BitmapDrawTransform m;
  bool smoothing;
  bool sourceOpaque;
  int tolerance;
};

// Our draw and pixman's OVER composite of the source through the same
// matrix, onto twin destinations; compared inside the drawn rectangle
// (axis-aligned matrices, so edge pixels are whole).
TEST(BitmapDraw, TransformedDrawEqualsPixmanComposite) {
  const PeerCase cases[] = {
      // The direct copy rounds the blend down where pixman rounds to nearest.
      {"translate", {1, 0, 0, 1, 5, 3}, false, false, 1},
      {"translate opaque", {1, 0, 0, 1, -4, 7}, false, true, 0},
      {"scale 2 nearest", {2, 0, 0, 2, 3, 1}, false, false, 1},
      {"scale 3x2 nearest", {3, 0, 0, 2, 0, 0}, false, true, 1},
      // 2.5 source pixels a step: no sample falls on a pixel boundary,
      // where the two nearest rules may pick either side.
      {"scale 0.4 nearest", {0.4, 0, 0, 0.4, 2, 2}, false, false, 1},
      {"flip x nearest", {-1, 0, 0, 1, 40, 0}, false, false, 1},
      // Where pixman's 16.16 inverse and 1/128 tap weights hold the sample
      // positions exactly, within one unit.
      {"scale 2 smooth", {2, 0, 0, 2, 0, 0}, true, false, 1},
      {"scale 4x2 smooth", {4, 0, 0, 2, 2, 5}, true, true, 1},
      {"scale 4x2 smooth translucent", {4, 0, 0, 2, 2, 5}, true, false, 1},
      // A third is not: pixman's inverse of 3 puts some rows' taps 1/128
      // off (a row on a source row gets 1/128 of the next), up to three
      // units apart.
      {"scale 4x3 smooth", {4, 0, 0, 3, 2, 5}, true, true, 3},
      // Shrunk by 0.8 (positions on eighths, exact for both) the two are
      // still up to three units apart: against the exact bilinear value
      // over the target our draw stays within -1.74..+0.63 (two rounded-
      // down stages) and pixman's within -2.70..+2.14, so the gap is mostly
      // pixman's; SmoothedShrinkStaysNearTheExactValue holds ours to it.
      {"scale 0.8 smooth", {0.8, 0, 0, 0.8, 3, 2}, true, false, 3},
  };
  for (const PeerCase& pc : cases) {
    TestBitmapHost host;
    std::mt19937 rng(5);
    auto source = makeCore(host, 20, 15, !pc.sourceOpaque, 0);
    auto ours = makeCore(host, 64, 48, true, 0);
    drawFillRandom(source.get(), rng, pc.sourceOpaque);
    drawFillRandom(ours.get(), rng, false);
    CorePtr peer(BitmapDataCore::cloneFrom(&host, ours.get()));
    ASSERT_TRUE(ours->drawBitmap(source.get(), pc.m, nullptr, kBlendNormal, nullptr, pc.smoothing, 1)) << pc.name;

    pixman_image_t* s = drawWrap(source.get());
    pixman_image_t* d = drawWrap(peer.get());
    // pixman's transform maps destination to source.
    const double det = pc.m.a * pc.m.d - pc.m.b * pc.m.c;
    const double ia = pc.m.d / det, ib = -pc.m.b / det, ic = -pc.m.c / det, id = pc.m.a / det;
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    t.matrix[0][0] = pixman_double_to_fixed(ia);
    t.matrix[0][1] = pixman_double_to_fixed(ic);
    t.matrix[0][2] = pixman_double_to_fixed(-(ia * pc.m.tx + ic * pc.m.ty));
    t.matrix[1][0] = pixman_double_to_fixed(ib);
    t.matrix[1][1] = pixman_double_to_fixed(id);
    t.matrix[1][2] = pixman_double_to_fixed(-(ib * pc.m.tx + id * pc.m.ty));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, pc.smoothing ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    const double xs[2] = {pc.m.tx, pc.m.tx + pc.m.a * 20}, ys[2] = {pc.m.ty, pc.m.ty + pc.m.d * 15};
    const int x0 = std::max(0, int(std::min(xs[0], xs[1]))), x1 = std::min(64, int(std::max(xs[0], xs[1])));
    const int y0 = std::max(0, int(std::min(ys[0], ys[1]))), y1 = std::min(48, int(std::max(ys[0], ys[1])));
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, x0, y0, 0, 0, x0, y0, x1 - x0, y1 - y0);
    pixman_image_unref(s);
    pixman_image_unref(d);
    int worst = 0, outside = 0;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const int diff = drawChannelDifference(ours->storedPixel(x, y), peer->storedPixel(x, y));
        if (x >= x0 && x < x1 && y >= y0 && y < y1)
          worst = std::max(worst, diff);
        else
          outside = std::max(outside, diff);
      }
    EXPECT_LE(worst, pc.tolerance) << pc.name;
    EXPECT_EQ(outside, 0) << pc.name;  // nothing drawn past the transformed rectangle
  }
}

// A smoothed shrink against the exact value at each pixel: the four taps
// around the sample position weighed in doubles, then drawn over the
// target. Our bilinear sum and our over each round down, and the weights
// take 8 bits of each fraction (a third's positions are 16.16 besides), so
// the result lies up to about two units below the exact one and under one
// and a half above it; a wrong tap or weight is tens of units off.
TEST(BitmapDraw, SmoothedShrinkStaysNearTheExactValue) {
  for (double scale : {0.8, 0.75}) {
    TestBitmapHost host;
    std::mt19937 rng(11);
    auto source = makeCore(host, 20, 15, true, 0);
    auto ours = makeCore(host, 64, 48, true, 0);
    drawFillRandom(source.get(), rng, false);
    drawFillRandom(ours.get(), rng, false);
    CorePtr before(BitmapDataCore::cloneFrom(&host, ours.get()));
    const double tx = 3, ty = 2;
    ASSERT_TRUE(ours->drawBitmap(source.get(), {scale, 0, 0, scale, tx, ty}, nullptr, kBlendNormal, nullptr, true, 1));
    double lowest = 0, highest = 0;
    for (int y = int(ty); y < int(ty + 15 * scale); ++y)
      for (int x = int(tx); x < int(tx + 20 * scale); ++x) {
        // Pixel centre to source, less the source pixel's half.
        const double su = (x + 0.5 - tx) / scale - 0.5, sv = (y + 0.5 - ty) / scale - 0.5;
        const int u = int(std::floor(su)), v = int(std::floor(sv));
        const double fx = su - u, fy = sv - v;
        const auto tap = [&](int du, int dv) {
          return source->storedPixel(std::clamp(u + du, 0, 19), std::clamp(v + dv, 0, 14));
        };
        const uint32_t taps[4] = {tap(0, 0), tap(1, 0), tap(0, 1), tap(1, 1)};
        const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
        double sample[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k)
          for (int c = 0; c < 4; ++c) sample[c] += weights[k] * double((taps[k] >> (8 * c)) & 255);
        const uint32_t under = before->storedPixel(x, y), got = ours->storedPixel(x, y);
        for (int c = 0; c < 4; ++c) {
          const double exact = sample[c] + double((under >> (8 * c)) & 255) * (255 - sample[3]) / 255;
          const double off = double((got >> (8 * c)) & 255) - exact;
          lowest = std::min(lowest, off);
          highest = std::max(highest, off);
        }
      }
    EXPECT_GT(lowest, -2.5) << scale;
    EXPECT_LT(highest, 1.5) << scale;
  }
}

TEST(BitmapDraw, ColourTransformClipAndOpaqueTarget) {
  TestBitmapHost host;
  auto source = makeCore(host, 4, 4, true, 0x80FF8000);
  auto dest = makeCore(host, 8, 8, false, 0xFF000000);
  ColorTransformRecord ct;
  ct.redMultiplier = 128;
  ct.blueOffset = 255;
  ct.alphaMultiplier = 512;  // alpha 0x80 doubled and clamped to opaque
  ct.classify();
  const SRECT clip{2, 4, 0, 8};
  ASSERT_TRUE(dest->drawBitmap(source.get(), {1, 0, 0, 1, 1.5, 0}, &ct, kBlendNormal, &clip, false, 4));
  // Inside the clip: red halved, blue set, alpha 0xFF (green 0x80 within
  // the fill's unpremultiply rounding); outside untouched.
  for (SPOINT p : {SPOINT{2, 1}, SPOINT{3, 3}}) {
    const uint32_t v = dest->getPixel32(p.x, p.y);
    EXPECT_EQ(v & 0xFFFF00FFu, 0xFF7F00FFu);
    EXPECT_NEAR(int((v >> 8) & 255), 0x80, 1);
  }
  EXPECT_EQ(dest->getPixel32(1, 1), 0xFF000000u);
  EXPECT_EQ(dest->getPixel32(4, 1), 0xFF000000u);
  // An opaque target stays opaque under a translucent draw.
  auto glass = makeCore(host, 2, 2, true, 0x40FFFFFF);
  ASSERT_TRUE(dest->drawBitmap(glass.get(), {3, 0, 0, 3, 0, 0}, nullptr, kBlendNormal, nullptr, true, 1));
  EXPECT_EQ(dest->getPixel32(5, 5) >> 24, 0xFFu);
  EXPECT_NEAR(int(dest->getPixel32(5, 5) & 255), 0x40, 1);
}

// draw() with a blend mode paints what the stage's one blend routine gives
// for each pixel (a bitmap drawn 1:1 covers whole pixels), and that is the
// blend modes' arithmetic: every mode on random premultiplied pairs, onto a
// transparent target and an opaque one (no destination alpha there: alpha
// and erase leave it as it was, as on the stage).
// A whole-pixel translation in a blend mode blends straight from the
// image's rows; through the rasterizer's group it must give the same bytes
// and the same changed rectangle: every mode, with and without a colour
// transform, smoothing on and off, factor 1 and 4, offsets reaching past
// every side, a clip, transparent and opaque targets and images, and words
// the sampler must take as they stand (clear with colour bits, colours
// above their alpha).
TEST(BitmapDraw, AWholePixelBlendDrawEqualsTheRasterizersGroup) {
  constexpr int kW = 37, kH = 23;
  std::mt19937 rng(1433);
  auto word = [&](int i) {
    const uint32_t v = rng();
    switch (i % 9) {
      case 0: return v | 0xFF000000u;
      case 1: return 0u;
      case 2: return v & 0x00FFFFFFu;  // clear, colour bits set
      case 3: return v;                // colours above alpha
      default: return multiplyColorChannels(v | 0xFF000000u, v >> 24);
    }
  };
  TestBitmapHost host;
  auto source = makeCore(host, kW, kH, true, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) source->row(y)[x] = word(y * kW + x);
  auto opaqueSource = makeCore(host, kW, kH, false, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) opaqueSource->row(y)[x] = word(y * kW + x + 2) | 0xFF000000u;
  std::vector<uint32_t> under(size_t(kW + 9) * (kH + 6));
  for (size_t i = 0; i < under.size(); ++i) under[i] = word(int(i) + 4);
  ColorTransformRecord ct;
  ct.alphaMultiplier = 200, ct.redMultiplier = 300, ct.greenOffset = -40, ct.blueOffset = 90, ct.alphaOffset = 7;
  ct.classify();
  const SRECT clip{3, kW + 5, 1, kH + 2};
  int straightDraws = 0;
  for (bool transparentTarget : {true, false})
  for (bool opaqueImage : {false, true})
  for (int32_t mode = kBlendMultiply; mode <= kBlendHardlight; ++mode)
    for (const ColorTransformRecord* t : {static_cast<const ColorTransformRecord*>(nullptr), const_cast<const ColorTransformRecord*>(&ct)})
      for (bool smoothing : {false, true})
        for (int factor : {1, 4})
          for (auto [tx, ty, clipped] : {std::tuple{0, 0, false}, {-5, 3, false}, {20, -7, false}, {2, 4, true}}) {
            auto paint = [&](bool straight, SRECT* changed) {
              auto dest = makeCore(host, kW + 9, kH + 6, transparentTarget, 0);
              for (int y = 0; y < kH + 6; ++y)
                for (int x = 0; x < kW + 9; ++x)
                  dest->row(y)[x] = under[size_t(y) * (kW + 9) + size_t(x)] | (transparentTarget ? 0 : 0xFF000000u);
              const SRECT whole{0, kW + 9, 0, kH + 6};
              EXPECT_TRUE(BitmapDataCore::drawTransformed(&host, dest->pixels(),
                                                          opaqueImage ? opaqueSource.get() : source.get(),
                                                          {1, 0, 0, 1, double(tx), double(ty)}, t, mode,
                                                          clipped ? clip : whole, smoothing, factor, changed,
                                                          nullptr, straight));
              std::vector<uint32_t> out;
              for (int y = 0; y < kH + 6; ++y) out.insert(out.end(), dest->row(y), dest->row(y) + kW + 9);
              return out;
            };
            SRECT a, b;
            const auto straight = paint(true, &a), group = paint(false, &b);
            const std::string where = std::string(transparentTarget ? "" : "opaque target ") +
                                      (opaqueImage ? "opaque image " : "") + "mode " + std::to_string(mode) + (t ? " ct" : "") + (smoothing ? " smooth" : "") +
                                      " x" + std::to_string(factor) + " at " + std::to_string(tx) + "," +
                                      std::to_string(ty) + (clipped ? " clipped" : "");
            size_t off = 0;
            while (off < straight.size() && straight[off] == group[off]) ++off;
            EXPECT_EQ(off, straight.size()) << where << " first differs at word " << off << std::hex << ": "
                                            << straight[std::min(off, straight.size() - 1)] << " vs "
                                            << group[std::min(off, group.size() - 1)];
            EXPECT_TRUE(a.xmin == b.xmin && a.xmax == b.xmax && a.ymin == b.ymin && a.ymax == b.ymax) << where;
            straightDraws += straight != under;
          }
  EXPECT_GT(straightDraws, 300) << "too few draws changed anything to tell";
}

TEST(BitmapDraw, BlendModesPaintTheStagesBlendOfEveryPixel) {
  constexpr int kSide = 48;
  std::mt19937 rng(142);
  auto randomPixel = [&](int i) {
    // Every eighth pixel opaque and every eighth clear: the ends matter most.
    const uint32_t a = i % 8 == 0 ? 255 : i % 8 == 1 ? 0 : rng() % 256;
    auto ch = [&] { return a == 0 ? 0u : uint32_t(rng() % (a + 1)); };
    return a << 24 | ch() << 16 | ch() << 8 | ch();
  };
  TestBitmapHost host;
  auto source = makeCore(host, kSide, kSide, true, 0);
  std::vector<uint32_t> under(kSide * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      source->row(y)[x] = randomPixel(y * kSide + x);
      under[size_t(y * kSide + x)] = randomPixel(y * kSide + x + 5);
    }
  for (bool transparent : {true, false}) {
    for (int32_t mode = kBlendNormal; mode <= kBlendHardlight; ++mode) {
      auto dest = makeCore(host, kSide, kSide, transparent, 0);
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          const uint32_t d = under[size_t(y * kSide + x)];
          dest->row(y)[x] = transparent ? d : (d | 0xFF000000u);
        }
      ASSERT_TRUE(dest->drawBitmap(source.get(), {1, 0, 0, 1, 0, 0}, nullptr, mode, nullptr, false, 1));
      int stageOff = 0, modelOff = 0;
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          const uint32_t s = source->row(y)[x];
          const uint32_t d = transparent ? under[size_t(y * kSide + x)] : (under[size_t(y * kSide + x)] | 0xFF000000u);
          const uint32_t got = dest->row(y)[x];
          const bool dropped = !transparent && (mode == kBlendAlpha || mode == kBlendErase);
          uint32_t stage = dropped ? d
                                   : blendPixel(ExpandedPixel::fromArgb(s), ExpandedPixel::fromArgb(d), uint8_t(mode),
                                                nullptr)
                                         .toArgb();
          uint32_t model = dropped ? d : blend_model::refBlendWords(s, d, mode);
          if (!transparent) stage |= 0xFF000000u, model |= 0xFF000000u;
          if (got != stage && stageOff++ < 3)
            ADD_FAILURE() << "mode " << mode << (transparent ? " transparent" : " opaque") << " at " << x << "," << y
                          << std::hex << ": s " << s << " d " << d << " drew " << got << ", the stage " << stage;
          modelOff += got != model;
        }
      EXPECT_EQ(stageOff, 0) << "mode " << mode;
      EXPECT_EQ(modelOff, 0) << "mode " << mode;
      // pixman's operator of the same definition, where it has one: one
      // level apart at most (it rounds each product to nearest), multiply
      // two (it rounds three products where the mode's rule divides once).
      // Subtract and invert have no pixman operator.
      struct Peer {
        int32_t mode;
        pixman_op_t op;
        int within;
      };
      static const Peer kPeers[] = {
          {kBlendNormal, PIXMAN_OP_OVER, 1},        {kBlendLayer, PIXMAN_OP_OVER, 1},
          {kBlendMultiply, PIXMAN_OP_MULTIPLY, 2},  {kBlendScreen, PIXMAN_OP_SCREEN, 1},
          {kBlendLighten, PIXMAN_OP_LIGHTEN, 1},    {kBlendDarken, PIXMAN_OP_DARKEN, 1},
          {kBlendDifference, PIXMAN_OP_DIFFERENCE, 1}, {kBlendAdd, PIXMAN_OP_ADD, 1},
          {kBlendAlpha, PIXMAN_OP_IN_REVERSE, 1},   {kBlendErase, PIXMAN_OP_OUT_REVERSE, 1},
          {kBlendOverlay, PIXMAN_OP_OVERLAY, 1},    {kBlendHardlight, PIXMAN_OP_HARD_LIGHT, 1}};
      const Peer* peer = nullptr;
      for (const Peer& p : kPeers)
        if (p.mode == mode) peer = &p;
      if (!transparent || !peer) continue;
      std::vector<uint32_t> src(kSide * kSide), dst = under;
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) src[size_t(y * kSide + x)] = source->row(y)[x];
      pixman_image_t* ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, src.data(), kSide * 4);
      pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, dst.data(), kSide * 4);
      pixman_image_composite32(peer->op, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, kSide, kSide);
      pixman_image_unref(ps);
      pixman_image_unref(pd);
      int worst = 0;
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
          for (int sh = 0; sh < 32; sh += 8)
            worst = std::max(worst, std::abs(int((dest->row(y)[x] >> sh) & 255) -
                                              int((dst[size_t(y * kSide + x)] >> sh) & 255)));
      EXPECT_LE(worst, peer->within) << "mode " << mode << " against pixman";
    }
  }
  // The case a user met: an opaque source subtracted onto a clear pixel
  // leaves an opaque black one.
  auto clear = makeCore(host, 2, 2, true, 0);
  auto red = makeCore(host, 2, 2, false, 0xFFFF0000);
  ASSERT_TRUE(clear->drawBitmap(red.get(), {}, nullptr, kBlendSubtract, nullptr, false, 1));
  EXPECT_EQ(clear->row(1)[1], 0xFF000000u);
}

TEST(BitmapDraw, BlendModesThroughADrawAtTheirEnds) {
  // Through a draw: multiply of white leaves the destination.
  TestBitmapHost host;
  auto white = makeCore(host, 3, 3, false, 0xFFFFFFFF);
  auto dest = makeCore(host, 3, 3, true, 0xFF336699);
  ASSERT_TRUE(dest->drawBitmap(white.get(), {}, nullptr, kBlendMultiply, nullptr, false, 1));
  EXPECT_EQ(dest->getPixel32(1, 1), 0xFF336699u);
  ASSERT_TRUE(dest->drawBitmap(white.get(), {0.5, 0, 0, 0.5, 0, 0}, nullptr, kBlendErase, nullptr, false, 1));
  EXPECT_EQ(dest->getPixel32(0, 0), 0u);
  EXPECT_EQ(dest->getPixel32(2, 2), 0xFF336699u);  // outside the half-size draw
}

TEST(BitmapDraw, HostileMatricesAndClipsDrawNothingOrStayInside) {
  TestBitmapHost host;
  auto source = makeCore(host, 16, 16, true, 0xFFFF0000);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const BitmapDrawTransform bad[] = {
      {nan, 0, 0, 1, 0, 0}, {1, 0, 0, 1, inf, 0}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0},
      {1, 0, 0, 1, 1e300, 0},
  };
  for (const BitmapDrawTransform& m : bad) {
    auto dest = makeCore(host, 8, 8, true, 0);
    ASSERT_TRUE(dest->drawBitmap(source.get(), m, nullptr, kBlendNormal, nullptr, true, 4));
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(dest->storedPixel(x, y), 0u);
  }
  // A huge scale and clips at +-2^30 cover the target exactly.
  auto dest = makeCore(host, 8, 8, true, 0);
  const SRECT huge{-(1 << 30), 1 << 30, -(1 << 30), 1 << 30};
  ASSERT_TRUE(dest->drawBitmap(source.get(), {1e9, 0, 0, 1e9, -5e8, -5e8}, nullptr, kBlendNormal, &huge, true, 16));
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(dest->storedPixel(x, y), 0xFFFF0000u);
  // Drawing a bitmap into itself reads the pixels as they were.
  auto self = makeCore(host, 4, 1, true, 0);
  for (int32_t x = 0; x < 4; ++x) self->setPixel32(x, 0, 0xFF000000u | uint32_t(x));
  ASSERT_TRUE(self->drawBitmap(self.get(), {1, 0, 0, 1, 1, 0}, nullptr, kBlendNormal, nullptr, false, 1));
  EXPECT_EQ(self->getPixel32(3, 0), 0xFF000002u);
  ASSERT_TRUE(self->drawBitmap(self.get(), {-1, 0, 0, 1, 4, 0}, nullptr, kBlendNormal, nullptr, false, 1));
  EXPECT_EQ(self->getPixel32(0, 0), 0xFF000002u);
}

TEST(BitmapDraw, ColorTransformOfARectangle) {
  TestBitmapHost host;
  auto c = makeCore(host, 4, 4, true, 0x80FF0000);
  ColorTransformRecord ct;
  ct.greenOffset = 255;
  ct.alphaMultiplier = 128;
  ct.classify();
  c->colorTransform(SRECT{-10, 2, 0, 4}, ct);
  EXPECT_EQ(c->getPixel32(1, 1), 0x40FFFF00u);
  EXPECT_EQ(c->getPixel32(2, 1), 0x80FF0000u);
  ColorTransformRecord identity;
  c->colorTransform(SRECT{0, 4, 0, 4}, identity);
  EXPECT_EQ(c->getPixel32(3, 3), 0x80FF0000u);
  auto o = makeCore(host, 2, 2, false, 0xFF102030);
  c.reset();
  o->colorTransform(SRECT{0, 2, 0, 2}, ct);
  EXPECT_EQ(o->getPixel32(0, 0), 0xFF10FF30u);  // an opaque bitmap keeps its alpha
}

// The table path of colorTransform (rectangles of kColorTransformTableArea
// pixels and more) gives the per-pixel rule's bytes: every alpha with every
// channel value, and random pixels (alpha 0 and 255 among them, and words
// whose colour exceeds their alpha) of
// transparent and opaque cores, under random transforms with negative,
// zero and above-one multipliers and offsets past either end, a rectangle
// reaching past the core, and rows whose length leaves a remainder after
// the four-pixel steps.
TEST(BitmapDraw, ColorTransformTablesEqualThePerPixelRule) {
  TestBitmapHost host;
  std::mt19937 rng(143);
  auto channel = [&](int16_t& multiplier, int16_t& offset) {
    const int16_t multipliers[] = {256, 0, -256, 128, 512, 32767, -32768};
    const int16_t offsets[] = {0, 255, -255, 1000, -1000, 32767, -32768};
    multiplier = rng() % 2 ? multipliers[rng() % 7] : int16_t(int32_t(rng() % 1024) - 512);
    offset = rng() % 2 ? offsets[rng() % 7] : int16_t(int32_t(rng() % 700) - 350);
  };
  for (int round = 0; round < 24; ++round) {
    const bool transparent = round % 3 != 2;
    const int32_t w = round < 4 ? 256 : 67 + round % 5, h = round < 4 ? 256 : 70;
    ASSERT_GE(int64_t(w) * h, BitmapDataCore::kColorTransformTableArea);
    auto fast = makeCore(host, w, h, transparent, 0);
    auto slow = makeCore(host, w, h, transparent, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint32_t v = rng();
        const uint32_t kind = rng() % 8;
        const uint32_t a = uint32_t(y * w + x) / 256 % 256, c = uint32_t(y * w + x) % 256;
        if (round < 4) v = a << 24 | c << 16 | (255 - c) << 8 | (c ^ 0x5a);  // every alpha and value
        else if (kind == 0) v &= 0x00FFFFFFu;  // alpha 0, colour or not
        else if (kind == 1) v |= 0xFF000000u;
        else if (kind == 2) v = 0;
        else if (transparent && kind < 6) v = multiplyColorChannels(v | 0xFF000000u, v >> 24);
        fast->row(y)[x] = slow->row(y)[x] = v;
      }
    ColorTransformRecord ct;
    channel(ct.alphaMultiplier, ct.alphaOffset);
    channel(ct.redMultiplier, ct.redOffset);
    channel(ct.greenMultiplier, ct.greenOffset);
    channel(ct.blueMultiplier, ct.blueOffset);
    if (round == 0) ct.alphaMultiplier = 256, ct.alphaOffset = 0;  // alpha kept
    ct.classify();
    const SRECT rect{-3, w + 5, round % 2 ? 0 : -2, h};
    fast->colorTransform(rect, ct, true);
    slow->colorTransform(rect, ct, false);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(fast->row(y)[x], slow->row(y)[x]) << "round " << round << " at " << x << "," << y;
  }
}

// A whole-pixel draw of an opaque image replaces the pixels and makes each
// word opaque as it copies, whatever the image keeps in its unused alpha
// byte: into opaque and transparent targets, at offsets that clip, with
// rows longer than the wide copy's step and a remainder.
TEST(BitmapDraw, WholePixelCopyOfAnOpaqueImageStoresOpaqueWords) {
  TestBitmapHost host;
  constexpr int32_t kW = 77, kH = 3;
  auto image = std::make_unique<BitmapImage>();
  ASSERT_TRUE(image->create(BitmapImage::kArgb32, kW, kH, nullptr, false, false));
  image->setHasAlpha(false);
  std::mt19937 rng(5);
  auto* px = reinterpret_cast<uint32_t*>(image->bits());
  const int32_t stride = image->rowBytes() / 4;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) px[y * stride + x] = uint32_t(rng()) & 0x7FFFFFFFu;
  auto source = CorePtr(new BitmapDataCore(&host, image.get()));
  ASSERT_FALSE(source->transparent());
  const SPOINT offsets[] = {{0, 0}, {5, -1}, {-3, 2}};
  for (bool transparentTarget : {false, true})
    for (SPOINT at : offsets) {
      const uint32_t fill = 0xFF123456u;
      auto dest = makeCore(host, kW + 8, kH + 2, transparentTarget, fill);
      ASSERT_TRUE(dest->drawBitmap(source.get(), {1, 0, 0, 1, double(at.x), double(at.y)}, nullptr, kBlendNormal,
                                   nullptr, false, 1));
      for (int32_t y = 0; y < dest->height(); ++y)
        for (int32_t x = 0; x < dest->width(); ++x) {
          const int32_t sx = x - at.x, sy = y - at.y;
          const bool inside = sx >= 0 && sx < kW && sy >= 0 && sy < kH;
          const uint32_t want = inside ? (px[sy * stride + sx] | 0xFF000000u) : fill;
          ASSERT_EQ(dest->storedPixel(x, y), want)
              << (transparentTarget ? "transparent" : "opaque") << " target at " << at.x << "," << at.y
              << " pixel " << x << "," << y;
        }
    }
}

}  // namespace bitmap_draw_test
}  // namespace tq
