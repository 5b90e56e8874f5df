// BitmapData.draw of a 1920 x 1080 bitmap data into another: an opaque
// one at the identity beside pixman's SRC composite (into a transparent
// target, argument 0, and into an opaque one, argument 2, beside SRC between
// x8r8g8b8 images), and a transparent one scaled by 0.75 with smoothing
// beside pixman's bilinear transform (OVER, premultiplied, argument 1).
// Then a translucent picture drawn at the identity with a blend mode onto
// an opaque picture in a premultiplied target, beside pixman's operator of
// that mode between the same a8r8g8b8 images (the target restored between
// iterations, outside the timed and counted work on both sides).
// Items are destination pixels.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include "render/bitmapdata/bitmapdata_test_support.h"

namespace tq::bench_bitmapdata_draw {
namespace {

constexpr int kW = 1920, kH = 1080;

void fillPicture(BitmapDataCore* c) {
  uint32_t s = 7;
  for (int y = 0; y < kH; ++y) {
    uint32_t* row = c->row(y);
    for (int x = 0; x < kW; ++x) {
      s = s * 1103515245u + 12345u;
      row[x] = 0xFF000000u | uint32_t((x / 8 + (s >> 29)) & 255) << 16 | uint32_t((y / 5) & 255) << 8 |
               uint32_t((x + y) / 16 & 255);
    }
  }
}

// The pictures and targets both sides draw with: one set for the whole run,
// so the two arms read and write the same memory (a copy of this size is
// bound by the caches, and buffers of each arm's own would compare where
// their pages landed as much as the code).
struct Buffers {
  TestBitmapHost host;
  // Opaque at the identity (the copy replaces, as SRC does); transparent
  // scaled (drawn over, as OVER is).
  CorePtr opaqueSource = makeCore(host, kW, kH, false, 0);
  CorePtr transparentSource = makeCore(host, kW, kH, true, 0);
  CorePtr transparentTarget = makeCore(host, kW, kH, true, 0);
  CorePtr opaqueTarget = makeCore(host, kW, kH, false, 0);
  // The blend rows: a translucent source (alpha varying over the picture,
  // colours premultiplied) and the opaque backdrop the target starts from.
  CorePtr translucentSource = makeCore(host, kW, kH, true, 0);
  CorePtr backdrop = makeCore(host, kW, kH, true, 0);
  Buffers() {
    fillPicture(opaqueSource.get());
    fillPicture(transparentSource.get());
    fillPicture(backdrop.get());
    for (int y = 0; y < kH; ++y) {
      uint32_t* row = translucentSource->row(y);
      const uint32_t* from = opaqueSource->row(kH - 1 - y);
      for (int x = 0; x < kW; ++x) {
        const uint32_t a = 0x40 + uint32_t((x * 3 + y) % 0xc0), p = from[kW - 1 - x];
        row[x] = a << 24 | ((p >> 16 & 255) * a / 255) << 16 | ((p >> 8 & 255) * a / 255) << 8 | (p & 255) * a / 255;
      }
    }
  }
};

Buffers& buffers() {
  static Buffers* b = new Buffers;
  return *b;
}

void ourDraw(benchmark::State& state) {
  const bool scaled = state.range(0) == 1, opaqueTarget = state.range(0) == 2;
  Buffers& b = buffers();
  BitmapDataCore* source = scaled ? b.transparentSource.get() : b.opaqueSource.get();
  BitmapDataCore* dest = opaqueTarget ? b.opaqueTarget.get() : b.transparentTarget.get();
  BitmapDrawTransform m;
  if (scaled) m.a = m.d = 0.75;
  const SRECT clip{0, kW, 0, kH};
  for (auto _ : state) {
    dest->drawBitmap(source, m, nullptr, kBlendNormal, &clip, scaled, 4);
    benchmark::DoNotOptimize(dest->row(0));
  }
  state.SetItemsProcessed(state.iterations() * (scaled ? int64_t(kW) * kH * 9 / 16 : int64_t(kW) * kH));
}

void pixmanDraw(benchmark::State& state) {
  const bool scaled = state.range(0) == 1, opaque = state.range(0) == 2;
  Buffers& b = buffers();
  BitmapDataCore* source = scaled ? b.transparentSource.get() : b.opaqueSource.get();
  BitmapDataCore* dest = opaque ? b.opaqueTarget.get() : b.transparentTarget.get();
  const pixman_format_code_t format = opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8;
  pixman_image_t* src = pixman_image_create_bits(format, kW, kH, source->row(0), source->stride() * 4);
  pixman_image_t* dst = pixman_image_create_bits(format, kW, kH, dest->row(0), dest->stride() * 4);
  if (scaled) {
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(1 / 0.75), pixman_double_to_fixed(1 / 0.75));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  }
  const int w = scaled ? kW * 3 / 4 : kW, h = scaled ? kH * 3 / 4 : kH;
  for (auto _ : state) {
    pixman_image_composite32(scaled ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
    benchmark::DoNotOptimize(dest->row(0));
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// The timed work of a blend draw, never inlined: bench/bitmapdata_blend_vs_pixman.sh
// counts the instructions of one call of it.
template <class F>
__attribute__((noinline)) void timedWork(F&& f) {
  f();
}

void restoreTarget(Buffers& b) {
  for (int y = 0; y < kH; ++y) std::copy(b.backdrop->row(y), b.backdrop->row(y) + kW, b.transparentTarget->row(y));
}

void ourBlendDraw(benchmark::State& state) {
  const int32_t mode = int32_t(state.range(0));
  Buffers& b = buffers();
  const SRECT clip{0, kW, 0, kH};
  for (auto _ : state) {
    state.PauseTiming();
    restoreTarget(b);
    state.ResumeTiming();
    timedWork([&] {
      b.transparentTarget->drawBitmap(b.translucentSource.get(), BitmapDrawTransform{}, nullptr, mode, &clip, false, 4);
    });
    benchmark::DoNotOptimize(b.transparentTarget->row(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

pixman_op_t pixmanOp(int mode) {
  switch (mode) {
    case kBlendMultiply: return PIXMAN_OP_MULTIPLY;
    case kBlendScreen: return PIXMAN_OP_SCREEN;
    case kBlendLighten: return PIXMAN_OP_LIGHTEN;
    case kBlendDarken: return PIXMAN_OP_DARKEN;
    case kBlendDifference: return PIXMAN_OP_DIFFERENCE;
    case kBlendAdd: return PIXMAN_OP_ADD;
    case kBlendOverlay: return PIXMAN_OP_OVERLAY;
    case kBlendHardlight: return PIXMAN_OP_HARD_LIGHT;
    default: return PIXMAN_OP_OVER;
  }
}

void pixmanBlendDraw(benchmark::State& state) {
  const pixman_op_t op = pixmanOp(int(state.range(0)));
  Buffers& b = buffers();
  BitmapDataCore* source = b.translucentSource.get();
  BitmapDataCore* dest = b.transparentTarget.get();
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, source->row(0), source->stride() * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dest->row(0), dest->stride() * 4);
  for (auto _ : state) {
    state.PauseTiming();
    restoreTarget(b);
    state.ResumeTiming();
    timedWork([&] { pixman_image_composite32(op, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH); });
    benchmark::DoNotOptimize(dest->row(0));
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void blendModes(benchmark::internal::Benchmark* b) {
  for (int m : {kBlendMultiply, kBlendScreen, kBlendLighten, kBlendDarken, kBlendDifference, kBlendAdd,
                kBlendOverlay, kBlendHardlight})
    b->Arg(m);
}

}  // namespace

BENCHMARK(ourBlendDraw)->Apply(blendModes)->Unit(benchmark::kMillisecond);
BENCHMARK(pixmanBlendDraw)->Apply(blendModes)->Unit(benchmark::kMillisecond);
BENCHMARK(ourDraw)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(pixmanDraw)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace tq::bench_bitmapdata_draw
