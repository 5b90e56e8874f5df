// Banded application gives the bytes of a single-thread application, for
// every filter, at areas on both sides of the band threshold; a region
// filtered alone gives the whole's bytes where the filter promises it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/displacement_filter.h"
#include "bitmap/filters/shader_filter.h"
#include "bitmap/shader/shader_program.h"
#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/shadow_filters.h"
#include "bitmap/filters/surface_filter.h"
#include "render/raster/filter_parts.h"

namespace tq {
namespace {

struct NamedFilter {
  std::string name;
  std::unique_ptr<CoreBitmapFilter> filter;
};

std::unique_ptr<CoreDropShadowFilter> makeShadowKind(int kind) {
  if (kind == 1) return std::make_unique<CoreGlowFilter>();
  if (kind == 2) return std::make_unique<CoreBevelFilter>();
  if (kind == 3 || kind == 4) {
    auto g = std::make_unique<CoreGradientFilter>(kind == 4);
    uint32_t colors[3] = {0x00FF0000u, 0x8000FF00u, 0xFF0000FFu};
    uint8_t ratios[3] = {0, 100, 255};
    g->setStops(3, colors, ratios);
    return g;
  }
  return std::make_unique<CoreDropShadowFilter>();
}

std::vector<NamedFilter> everyFilter(FilterMapBitmap* map) {
  std::vector<NamedFilter> all;
  auto add = [&](std::string name, std::unique_ptr<CoreBitmapFilter> f) {
    all.push_back({std::move(name), std::move(f)});
  };
  for (int q : {1, 2, 3, 15}) add("blur q" + std::to_string(q), std::make_unique<CoreBlurFilter>(5.5, 9, q));
  struct Flags {
    const char* name;
    bool inner, knockout, drawSource, fullBevel;
  } flags[] = {{"outer", false, false, true, false},
               {"hidden", false, false, false, false},
               {"knockout", false, true, false, false},
               {"inner", true, false, true, false},
               {"inner knockout", true, true, false, false},
               {"full", false, false, true, true}};
  for (const Flags& fl : flags) {
    for (int kind = 0; kind < 5; ++kind) {
      std::unique_ptr<CoreDropShadowFilter> owned = makeShadowKind(kind);
      CoreDropShadowFilter* f = owned.get();
      f->color = 0xC0FF8000u;
      f->secondColor = 0xFF102030u;
      f->angle = 0.6;
      f->distance = 3.3;
      f->blurX = 6.5;
      f->blurY = 7;
      f->quality = kind == 2 ? 3 : kind == 0 ? 15 : 2;
      f->strength = 400;
      f->inner = fl.inner;
      f->knockout = fl.knockout;
      f->drawSource = fl.drawSource;
      f->fullBevel = fl.fullBevel;
      add(std::string(f->className()) + " " + fl.name, std::move(owned));
    }
  }
  auto conv = std::make_unique<CoreConvolutionFilter>();
  conv->resize(3, 3);
  conv->matrix() = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  conv->preserveAlpha = false;
  add("convolution sharpen", std::move(conv));
  auto edge = std::make_unique<CoreConvolutionFilter>();
  edge->resize(5, 4);
  for (size_t i = 0; i < edge->matrix().size(); ++i) edge->matrix()[i] = float(i % 3) - 0.5f;
  edge->clamp = false;
  edge->defaultColor = 0x80FF0000u;
  edge->divisor = 3;
  edge->bias = 20;
  add("convolution default colour", std::move(edge));
  // Even sizes reach one tap further left than right; clamped at the edges.
  auto even = std::make_unique<CoreConvolutionFilter>();
  even->resize(4, 2);
  even->matrix() = {1, 2, -1, 3, 0.5f, 1, 1, -2};
  even->divisor = 4.5f;
  even->preserveAlpha = false;
  add("convolution even clamped", std::move(even));
  float fixed[20] = {0.3f, 0.6f, 0.1f, 0, 10, 0.3f, 0.6f, 0.1f, 0, 0, 0.3f, 0.6f, 0.1f, 0, -5, 0, 0, 0, 0.8f, 0};
  float dbl[20] = {20, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  float alpha[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.7f, 0};
  for (auto* m : {&fixed, &dbl, &alpha}) {
    auto cm = std::make_unique<CoreColorMatrixFilter>();
    cm->setMatrix(*m);
    std::string name = std::string("colour matrix ") + (cm->alphaOnly() ? "alpha" : cm->fixedReady() ? "fixed" : "double");
    add(name, std::move(cm));
  }
  for (int mode = 0; mode < 4; ++mode) {
    auto d = std::make_unique<CoreDisplacementMapFilter>();
    d->setMap(map);
    d->componentX = CoreDisplacementMapFilter::kRed;
    d->componentY = CoreDisplacementMapFilter::kBlue;
    d->setScale(12.5f, -30);
    d->mapPoint = {5, -3};
    d->mode = mode;
    d->color = 0x80FF00FFu;
    std::string name = std::string("displacement ") + d->modeName();
    add(name, std::move(d));
  }
  // A shader sampling its neighbourhood bilinearly.
  std::vector<ShaderInstruction> ins = {
      {kOpHeader, 0, 0, 0, 0, 4, 8, 0},
      {kOpConstant, 0, 0, 0, 6, 0, 0, int32_t(std::bit_cast<uint32_t>(1.3f))},
      {kOpCoordX, 0, 0, 0, 0, 0, 0, 0},
      {kOpCoordY, 0, 0, 0, 1, 0, 0, 0},
      {kOpAdd, 0, 0, 0, 0, 6, 0, 0},
      {kOpSample, 1, 15, 1, 2, 0, 1, 0},
      {kOpOutput, 0, 15, 0, 2, 0, 0, 0},
      {kOpAdvance, 0, 0, 0, 0, 0, 0, 0},
  };
  ins[0].a = int32_t(ins.size());
  ShaderProgram* program = ShaderProgram::create(ins.data(), int32_t(ins.size()));
  auto shader = std::make_unique<CoreShaderFilter>();
  shader->setShader(nullptr, program);
  shader->setExtension(3, 2, 1, 4);
  program->release();
  add("shader", std::move(shader));
  return all;
}

// The output rectangle's (0, 0) lands on the destination's pixel 0.
std::vector<uint8_t> run(FilterHost& host, CoreBitmapFilter& f, MemoryPixelBuffer& src, int32_t w, int32_t h,
                         FilterTestHost& maker) {
  SRECT bounds{0, src.width(), 0, src.height()}, r100;
  f.computeOutputRect(bounds, {0, 100, 0, 100}, r100, 1, {});
  auto dst = maker.buffer(w, h);
  for (size_t i = 0; i < dst->bytes().size(); ++i) dst->bytes()[i] = uint8_t(i * 7);
  f.apply(host, &src, bounds, dst.get(), {r100.xmin, r100.xmin + w, r100.ymin, r100.ymin + h}, bounds, {});
  return dst->bytes();
}

TEST(BandEquality, EveryFilterAtBothSidesOfTheThreshold) {
  FilterTestHost single(1), banded(8), wide(16);
  auto src = single.buffer(64, 64);
  paintStar(*src, 0xE0FF4020u);
  TestMapBitmap map(single, 70, 60);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 70; ++x) map.buffer().setPixel32(x, y, 0xFF000000u | uint32_t(x * 3) << 16 | uint32_t(y * 4));
  struct Size {
    int32_t w, h;
  } sizes[] = {{80, 50}, {58, 69}, {97, 91}};
  for (auto& nf : everyFilter(&map)) {
    for (const Size& s : sizes) {
      auto one = run(single, *nf.filter, *src, s.w, s.h, single);
      EXPECT_EQ(run(banded, *nf.filter, *src, s.w, s.h, single), one) << nf.name << " " << s.w << "x" << s.h;
      EXPECT_EQ(run(wide, *nf.filter, *src, s.w, s.h, single), one) << nf.name << " " << s.w << "x" << s.h;
    }
  }
}

// The star, with something at the image's edges too (shadows cast from
// there).
std::unique_ptr<MemoryPixelBuffer> edgedStar(FilterTestHost& maker, int32_t w, int32_t h) {
  auto src = maker.buffer(w, h);
  paintStar(*src, 0xE0FF4020u);
  for (int32_t y = 0; y < h; ++y) src->setPixel32(0, y, 0xFF204080u);
  for (int32_t x = 0; x < w; ++x) src->setPixel32(x, h - 1, 0x80402000u);
  return src;
}

// A filter that promises local growth filters any region of its source to
// the pixels the whole source gives there, from only the source pixels the
// growth says the region reads (a cached image repainted in part filters
// only what changed). Scales below and above 1, old and new movies.
TEST(RegionFiltering, RegionsFilterAsTheWholeWhereTheFilterPromisesIt) {
  FilterTestHost maker(1);
  constexpr int32_t W = 161, H = 143;
  auto src = edgedStar(maker, W, H);
  TestMapBitmap map(maker, 70, 60);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 70; ++x) map.buffer().setPixel32(x, y, 0xFF000000u | uint32_t(x * 3) << 16 | uint32_t(y * 4));
  const SRECT bounds{0, W, 0, H};
  std::mt19937 rng(105);
  int promised = 0, partial = 0;
  for (int version : {10, 8}) {
    FilterTestHost host(4, version);
    for (auto& nf : everyFilter(&map)) {
      const std::string name = nf.name;
      // Shaders read anywhere; displacement maps can change under the
      // filter.
      const bool local = name != "shader" && name.rfind("displacement", 0) != 0;
      CoreSurfaceFilter f(nf.filter->clone(), &host);
      for (double scale : {1.0, 0.75, 1.6}) {
        SCOPED_TRACE(name + " at " + std::to_string(scale) + ", version " + std::to_string(version));
        // Regions follow a run over the whole (a cached image's first).
        SRECT whole = bounds;
        ASSERT_TRUE(f.outputPixels(whole, bounds, scale, scale));
        auto full = maker.buffer(whole.xmax - whole.xmin, whole.ymax - whole.ymin);
        const bool ran = f.apply(src.get(), bounds, full.get(), SPOINT{0, 0}, bounds, scale, scale);
        SRECT growth;
        ASSERT_EQ(f.localGrowth(bounds, scale, scale, growth), local);
        if (!local) continue;
        ASSERT_TRUE(ran);
        ++promised;
        for (int k = 0; k < 8; ++k) {
          // Anywhere, or against the image's edges.
          int32_t x0 = int32_t(rng() % W), y0 = int32_t(rng() % H);
          if (k == 1) x0 = y0 = 0;
          if (k == 2) x0 = W - 3, y0 = H - 3;
          const SRECT region{x0, std::min<int32_t>(W, x0 + 1 + int32_t(rng() % 20)), y0,
                             std::min<int32_t>(H, y0 + 1 + int32_t(rng() % 20))};
          // What the region's change reaches, and what that reads.
          const SRECT reach{std::max(region.xmin + growth.xmin, whole.xmin),
                            std::min(region.xmax + growth.xmax, whole.xmax),
                            std::max(region.ymin + growth.ymin, whole.ymin),
                            std::min(region.ymax + growth.ymax, whole.ymax)};
          const SRECT reads{std::max(reach.xmin - growth.xmax, 0), std::min(reach.xmax - growth.xmin, W),
                            std::max(reach.ymin - growth.ymax, 0), std::min(reach.ymax - growth.ymin, H)};
          if (!(reads == bounds)) ++partial;
          SRECT out = reads;
          ASSERT_TRUE(f.outputPixels(out, bounds, scale, scale));
          ASSERT_LE(out.xmin, reach.xmin);
          ASSERT_GE(out.xmax, reach.xmax);
          ASSERT_LE(out.ymin, reach.ymin);
          ASSERT_GE(out.ymax, reach.ymax);
          auto part = maker.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
          ASSERT_TRUE(f.apply(src.get(), reads, part.get(), SPOINT{0, 0}, bounds, scale, scale));
          for (int32_t y = reach.ymin; y < reach.ymax; ++y)
            for (int32_t x = reach.xmin; x < reach.xmax; ++x)
              ASSERT_EQ(part->pixel32(x - out.xmin, y - out.ymin), full->pixel32(x - whole.xmin, y - whole.ymin))
                  << "at " << x << "," << y << " of region " << region.xmin << ".." << region.xmax << " x "
                  << region.ymin << ".." << region.ymax;
        }
      }
    }
  }
  EXPECT_GT(promised, 100);
  // Most regions read only part of the image.
  EXPECT_GT(partial, promised * 4);
}

// A part of a chain's output, filtered from a buffer holding only the
// source pixels the part reads through every filter of the chain, is the
// whole chain's output there (a cached image mostly off the window is
// filtered over what shows). Chains of one and two filters of the kinds
// that promise it, parts anywhere, against the edges and far from the
// source (a shadow cast far off), scales below and above 1.
TEST(RegionFiltering, APartOfAChainFilteredFromWhatItReadsIsTheWholeChainThere) {
  FilterTestHost maker(1);
  constexpr int32_t W = 97, H = 83;
  auto src = edgedStar(maker, W, H);
  TestMapBitmap map(maker, 70, 60);
  FilterTestHost host(4, 10);
  std::vector<std::unique_ptr<CoreSurfaceFilter>> local;
  for (auto& nf : everyFilter(&map)) {
    auto f = std::make_unique<CoreSurfaceFilter>(nf.filter->clone(), &host);
    SRECT g;
    const bool promises = f->localGrowth(SRECT{0, W, 0, H}, 1, 1, g);
    // Shaders and displacement maps read anywhere: never in parts.
    EXPECT_EQ(f->appliesToParts(), promises) << nf.name;
    if (promises) local.push_back(std::move(f));
  }
  // A shadow cast far off, its blur wide.
  auto far = std::make_unique<CoreDropShadowFilter>();
  far->distance = 400;
  far->angle = -0.9;
  far->blurX = far->blurY = 12;
  far->quality = 2;
  local.push_back(std::make_unique<CoreSurfaceFilter>(std::move(far), &host));
  ASSERT_GT(local.size(), 20u);
  std::mt19937 rng(2027);
  int partial = 0, compared = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<const SurfaceFilter*> chain{local[rng() % local.size()].get()};
    if (round % 3) chain.push_back(local[rng() % local.size()].get());
    // The far shadow first, then what follows it (a blur or a glow
    // over a mostly empty image).
    if (round % 5 == 0) chain.insert(chain.begin(), local.back().get());
    const double scale = round % 4 == 1 ? 0.75 : round % 4 == 2 ? 1.6 : 1.0;
    SCOPED_TRACE("round " + std::to_string(round));
    // The whole chain, as a cached image runs it.
    std::unique_ptr<PixelBuffer> owned;
    PixelBuffer* whole = src.get();
    for (const SurfaceFilter* f : chain) {
      const SRECT in{0, whole->width(), 0, whole->height()};
      SRECT out = in;
      ASSERT_TRUE(f->outputPixels(out, in, scale, scale));
      auto next = maker.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
      ASSERT_TRUE(f->apply(whole, in, next.get(), SPOINT{0, 0}, in, scale, scale));
      owned = std::move(next);
      whole = owned.get();
    }
    const int32_t fw = whole->width(), fh = whole->height();
    for (int k = 0; k < 6; ++k) {
      int32_t x0 = int32_t(rng() % fw), y0 = int32_t(rng() % fh);
      if (k == 1) x0 = y0 = 0;
      if (k == 2) x0 = fw - 5, y0 = fh - 5;
      const SRECT want{x0, std::min(fw, x0 + 1 + int32_t(rng() % 40)), y0, std::min(fh, y0 + 1 + int32_t(rng() % 40))};
      SRECT reads;
      if (!filterChainReads(chain, W, H, scale, scale, want, reads)) continue;  // reads nothing there
      ASSERT_GE(reads.xmin, 0);
      ASSERT_GE(reads.ymin, 0);
      ASSERT_LE(reads.xmax, W);
      ASSERT_LE(reads.ymax, H);
      if (!(reads == SRECT{0, W, 0, H})) ++partial;
      // Only what it reads, from (reads.xmin, reads.ymin) on.
      auto held = maker.buffer(reads.xmax - reads.xmin, reads.ymax - reads.ymin);
      for (int32_t y = reads.ymin; y < reads.ymax; ++y)
        for (int32_t x = reads.xmin; x < reads.xmax; ++x)
          held->setPixel32(x - reads.xmin, y - reads.ymin, src->pixel32(x, y));
      auto part = filterChainPart(chain, W, H, scale, scale, held.get(), reads.xmin, reads.ymin, want, &maker);
      ASSERT_TRUE(part);
      ASSERT_EQ(part->width(), want.xmax - want.xmin);
      ASSERT_EQ(part->height(), want.ymax - want.ymin);
      if (!part->lock(nullptr, 0)) FAIL();
      auto* whole32 = static_cast<MemoryPixelBuffer*>(whole);
      for (int32_t y = want.ymin; y < want.ymax; ++y)
        for (int32_t x = want.xmin; x < want.xmax; ++x) {
          const uint32_t got = reinterpret_cast<const uint32_t*>(part->bits() + int64_t(y - want.ymin) * part->rowBytes())[x - want.xmin];
          ASSERT_EQ(got, whole32->pixel32(x, y)) << "at " << x << "," << y;
        }
      part->unlock(0);
      ++compared;
    }
  }
  EXPECT_GT(compared, 250);
  // Most parts read only part of the source.
  EXPECT_GT(partial, compared / 2);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(FilterFormats, SixteenBitBuffersAreRefusedNeverRead) {
  FilterTestHost host(4);
  TestMapBitmap map(host, 70, 60);
  auto star = host.buffer(64, 64);
  paintStar(*star, 0xE0FF4020u);
  auto src16 = host.buffer(64, 64, PixelBuffer::k16Bit);
  for (auto& nf : everyFilter(&map)) {
    auto dst = host.buffer(80, 80);
    auto dst16 = host.buffer(80, 80, PixelBuffer::k16Bit);
    SRECT bounds{0, 64, 0, 64};
    bool fromSixteen = nf.filter->apply(host, src16.get(), bounds, dst.get(), {0, 80, 0, 80}, bounds, {});
    // The blur converts its source; the shader filter answers true whatever
    // its bands did (they refuse the format and write nothing); every other
    // filter refuses it.
    if (nf.filter->filterType() != FilterType::kBlur && nf.filter->filterType() != FilterType::kShader) {
      EXPECT_FALSE(fromSixteen) << nf.name;
    }
    nf.filter->apply(host, star.get(), bounds, dst16.get(), {0, 80, 0, 80}, bounds, {});
  }
}

}  // namespace
}  // namespace tq
