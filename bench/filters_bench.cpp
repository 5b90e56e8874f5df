// Bitmap filters on 1024 x 1024 premultiplied buffers. The blur runs on one
// thread (as the filter always does) beside pixman's separable convolution
// with a box kernel of the same width; the banded filters run once with no
// job pool and once with six pool threads. Items are destination pixels,
// so items_per_second reads as pixels per second.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/displacement_filter.h"
#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/shadow_filters.h"

namespace tq::bench_filters {
namespace {

constexpr int32_t kSize = 1024;

MemoryPixelBuffer& starSource() {
  static FilterTestHost maker(1);
  static std::unique_ptr<MemoryPixelBuffer> src = [] {
    auto b = maker.buffer(kSize, kSize);
    paintStar(*b, 0xE0FF8040u);
    return b;
  }();
  return *src;
}

// Applies as the render tree does: the output's top-left at pixel 0.
void applyOnce(FilterHost& host, CoreBitmapFilter& f, MemoryPixelBuffer& src, MemoryPixelBuffer& dst) {
  SRECT bounds{0, src.width(), 0, src.height()}, r100;
  f.computeOutputRect(bounds, {0, 100, 0, 100}, r100, 1, {});
  f.apply(host, &src, bounds, &dst, {r100.xmin, r100.xmin + dst.width(), r100.ymin, r100.ymin + dst.height()},
          bounds, {});
}

void BM_Blur(benchmark::State& state) {
  FilterTestHost host(1);
  CoreBlurFilter f(double(state.range(0)), double(state.range(0)), int32_t(state.range(1)));
  auto dst = host.buffer(kSize, kSize);
  MemoryPixelBuffer& src = starSource();
  for (auto _ : state) applyOnce(host, f, src, *dst);
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_Blur)->Args({4, 1})->Args({32, 1})->Args({4, 3})->Args({32, 3})->Unit(benchmark::kMillisecond);

// pixman: a separable box convolution of the same width, one pass.
void BM_PixmanBoxConvolution(benchmark::State& state) {
  const int width = int(state.range(0));
  MemoryPixelBuffer& src = starSource();
  std::vector<uint32_t> out(size_t(kSize) * kSize);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize,
                                               reinterpret_cast<uint32_t*>(src.bytes().data()), kSize * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, out.data(), kSize * 4);
  int n = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_double_to_fixed(width), pixman_double_to_fixed(width), PIXMAN_KERNEL_IMPULSE,
      PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
  pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSize, kSize);
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  free(params);
  pixman_image_unref(s);
  pixman_image_unref(d);
}
BENCHMARK(BM_PixmanBoxConvolution)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond);

// range(0): filter kind; range(1): pool threads (0 = one thread).
void BM_Banded(benchmark::State& state) {
  FilterTestHost host(state.range(1) > 0 ? unsigned(state.range(1)) : 1);
  static FilterTestHost maker(1);
  static TestMapBitmap map(maker, kSize, kSize);
  static bool mapReady = false;
  if (!mapReady) {
    for (int32_t y = 0; y < kSize; ++y)
      for (int32_t x = 0; x < kSize; ++x)
        map.buffer().setPixel32(x, y, 0xFF000000u | uint32_t(x & 255) << 16 | uint32_t(y & 255));
    mapReady = true;
  }
  std::unique_ptr<CoreBitmapFilter> f;
  switch (state.range(0)) {
    case 0: {
      auto s = std::make_unique<CoreDropShadowFilter>();
      s->angle = 0.785398163;
      s->distance = 4;
      f = std::move(s);
      state.SetLabel("drop shadow");
      break;
    }
    case 1:
    case 2: {
      auto m = std::make_unique<CoreColorMatrixFilter>();
      float fixed[20] = {0.3f, 0.6f, 0.1f, 0, 10, 0.3f, 0.6f, 0.1f, 0, 0, 0.3f, 0.6f, 0.1f, 0, 0, 0, 0, 0, 1, 0};
      float dbl[20] = {20, 0.6f, 0.1f, 0, 10, 0.3f, 0.6f, 0.1f, 0, 0, 0.3f, 0.6f, 0.1f, 0, 0, 0, 0, 0, 1, 0};
      m->setMatrix(state.range(0) == 1 ? fixed : dbl);
      state.SetLabel(m->fixedReady() ? "colour matrix fixed" : "colour matrix double");
      f = std::move(m);
      break;
    }
    case 3: {
      auto c = std::make_unique<CoreConvolutionFilter>();
      c->resize(3, 3);
      c->matrix() = {0, -1, 0, -1, 5, -1, 0, -1, 0};
      f = std::move(c);
      state.SetLabel("convolution 3x3");
      break;
    }
    default: {
      auto d = std::make_unique<CoreDisplacementMapFilter>();
      d->setMap(&map);
      d->componentX = CoreDisplacementMapFilter::kRed;
      d->componentY = CoreDisplacementMapFilter::kBlue;
      d->setScale(20, 20);
      d->mode = CoreDisplacementMapFilter::kClamp;
      f = std::move(d);
      state.SetLabel("displacement map");
      break;
    }
  }
  auto dst = host.buffer(kSize, kSize);
  MemoryPixelBuffer& src = starSource();
  for (auto _ : state) applyOnce(host, *f, src, *dst);
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_Banded)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 6}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A convolution record of X x X ones over a 200 x 150 source, output grown
// by its reach, on six pool threads: the work bound (non-zero taps x
// pixels) lets a record cost at most a few tens of milliseconds; past it
// (255 x 255 here) the filter copies. Goal: every record under 50 ms.
void BM_ConvolutionRecord(benchmark::State& state) {
  FilterTestHost host(6);
  const int32_t x = int32_t(state.range(0));
  auto src = host.buffer(200, 150);
  paintStar(*src, 0xE0FF8040u);
  CoreConvolutionFilter f;
  f.resize(x, x);
  std::fill(f.matrix().begin(), f.matrix().end(), 1.0f);
  f.divisor = float(x * x);
  SRECT bounds{0, 200, 0, 150}, out;
  f.computeOutputRect(bounds, bounds, out, 1, {});
  auto dst = host.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
  for (auto _ : state)
    f.apply(host, src.get(), bounds, dst.get(), {out.xmin, out.xmin + dst->width(), out.ymin, out.ymin + dst->height()},
            bounds, {});
  state.SetLabel(f.workOver({0, dst->width(), 0, dst->height()}) ? "over the bound: copied" : "filtered");
  state.counters["taps"] = double(x) * x;
}
BENCHMARK(BM_ConvolutionRecord)->Arg(15)->Arg(31)->Arg(45)->Arg(56)->Arg(64)->Arg(255)->UseRealTime()->Unit(benchmark::kMillisecond);

// A blur record up to its largest (255 x 255, 31 passes) over 200 x 150,
// the output grown by its margins, on six pool threads. Past the work bound
// (passes x the pixels blurred) the passes are reduced, so every quality
// stays under the goal of 50 ms.
void BM_BlurRecord(benchmark::State& state) {
  FilterTestHost host(6);
  auto src = host.buffer(200, 150);
  paintStar(*src, 0xE0FF8040u);
  const double width = double(state.range(1));
  CoreBlurFilter f(width, width, int32_t(state.range(0)));
  SRECT bounds{0, 200, 0, 150}, out;
  f.computeOutputRect(bounds, bounds, out, 1, {});
  auto dst = host.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
  for (auto _ : state)
    f.apply(host, src.get(), bounds, dst.get(), {out.xmin, out.xmin + dst->width(), out.ymin, out.ymin + dst->height()},
            bounds, {});
  state.counters["pixels"] = double(dst->width()) * dst->height();
  state.counters["passes"] = f.passes({}, bounds);
}
// Quality, width: 32 at quality 15 and 12 at 31 keep passes close to the bound.
BENCHMARK(BM_BlurRecord)
    ->Args({1, 255})
    ->Args({3, 255})
    ->Args({15, 255})
    ->Args({31, 255})
    ->Args({15, 32})
    ->Args({31, 12})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The shadow family's records at their largest (255 x 255) over 200 x 150:
// a glow and a two-sided gradient bevel, under the same bound.
void BM_ShadowRecord(benchmark::State& state) {
  FilterTestHost host(6);
  auto src = host.buffer(200, 150);
  paintStar(*src, 0xE0FF8040u);
  std::unique_ptr<CoreDropShadowFilter> f;
  if (state.range(1)) {
    auto g = std::make_unique<CoreGradientFilter>(true);
    g->distance = 4;
    f = std::move(g);
  } else {
    f = std::make_unique<CoreGlowFilter>();
  }
  f->blurX = f->blurY = 255;
  f->quality = int32_t(state.range(0));
  SRECT bounds{0, 200, 0, 150}, out;
  f->computeOutputRect(bounds, bounds, out, 1, {});
  auto dst = host.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
  for (auto _ : state)
    f->apply(host, src.get(), bounds, dst.get(), {out.xmin, out.xmin + dst->width(), out.ymin, out.ymin + dst->height()},
             bounds, {});
  state.counters["pixels"] = double(dst->width()) * dst->height();
  state.counters["passes"] = f->passes({}, bounds);
}
BENCHMARK(BM_ShadowRecord)->Args({1, 0})->Args({15, 0})->Args({31, 0})->Args({31, 1})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_filters
