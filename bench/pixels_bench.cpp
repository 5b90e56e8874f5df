// Pixel floor: colour lookup tables applied to lane pixels beside a plain
// memcpy of the same bytes, and the smoothed sampler and the mip build
// beside pixman scaling the same image bilinearly. Items are pixels, so
// items_per_second reads as pixels per second.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bitmap/image/bitmap_image.h"
#include "render/pixels/color_transform.h"

namespace tq {
namespace {

constexpr size_t kSpan = 65536;  // pixels per apply

std::vector<ExpandedPixel> lanePixels() {
  std::vector<ExpandedPixel> pixels(kSpan);
  uint32_t h = 12345;
  for (auto& p : pixels) {
    h = h * 1103515245u + 12345u;
    uint16_t a = uint16_t((h >> 24) | 1);
    p = {uint16_t((h & 0xFF) * a / 255), uint16_t(((h >> 8) & 0xFF) * a / 255),
         uint16_t(((h >> 16) & 0xFF) * a / 255), a};
  }
  return pixels;
}

ColorTransformRecord recordFor(int mode) {
  ColorTransformRecord r;
  if (mode == ColorLookupTable::kAlphaScale) {
    r.alphaMultiplier = 180;
  } else {
    r.redMultiplier = 200;
    r.greenOffset = 30;
    if (mode == ColorLookupTable::kUnpremultiply) r.alphaMultiplier = 200;
  }
  r.classify();
  return r;
}

void BM_LutApply(benchmark::State& state) {
  int mode = int(state.range(0));
  auto table = ColorLookupTable::build(7, recordFor(mode), false);
  if (!table || table->mode != mode) {
    state.SkipWithError("table mode");
    return;
  }
  auto pixels = lanePixels();
  auto work = pixels;
  for (auto _ : state) {
    std::memcpy(work.data(), pixels.data(), kSpan * sizeof(ExpandedPixel));
    ColorLookupTable::apply(*table, work.data(), kSpan);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSpan);
  state.SetLabel(mode == 0 ? "direct" : mode == 3 ? "alpha scale" : "unpremultiply");
}
BENCHMARK(BM_LutApply)->Arg(0)->Arg(1)->Arg(3);

// The refill the LUT loops also do, alone: the floor they are measured on.
void BM_LutMemcpyPeer(benchmark::State& state) {
  auto pixels = lanePixels();
  auto work = pixels;
  for (auto _ : state) {
    std::memcpy(work.data(), pixels.data(), kSpan * sizeof(ExpandedPixel));
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSpan);
}
BENCHMARK(BM_LutMemcpyPeer);

constexpr int32_t kSrc = 512;

std::vector<uint32_t> sourcePixels() {
  std::vector<uint32_t> px(size_t(kSrc) * kSrc);
  for (int32_t y = 0; y < kSrc; ++y) {
    for (int32_t x = 0; x < kSrc; ++x) {
      uint32_t a = 128 + ((x ^ y) & 127);
      uint32_t c = uint32_t(x + y) & 0xFF;
      px[size_t(y) * kSrc + x] =
          (a << 24) | ((c * a / 255) << 16) | ((x & 0xFF) * a / 255) << 8 | ((y & 0xFF) * a / 255);
    }
  }
  return px;
}

std::unique_ptr<BitmapImage> sourceImage() {
  auto image = std::make_unique<BitmapImage>();
  image->create(BitmapImage::kArgb32, kSrc, kSrc, nullptr, false, false);
  auto px = sourcePixels();
  std::memcpy(image->bits(), px.data(), px.size() * 4);
  return image;
}

// Upscale 512 -> 1024 through the bilinear case of the sampler.
void BM_BilinearSample(benchmark::State& state) {
  auto image = sourceImage();
  constexpr int32_t kDst = 2 * kSrc;
  std::vector<uint32_t> dst(size_t(kDst) * kDst);
  SampleSteps steps;
  steps.ax = steps.by = 0x8000;
  image->lockBits(false);
  for (auto _ : state) {
    for (int32_t y = 0; y < kDst; ++y) {
      uint32_t* row = dst.data() + size_t(y) * kDst;
      for (int32_t x = 0; x < kDst; ++x)
        row[x] = image->sample(x * 0x8000, y * 0x8000, steps).toArgb();
    }
    benchmark::DoNotOptimize(dst.data());
  }
  image->unlockBits();
  state.SetItemsProcessed(int64_t(state.iterations()) * kDst * kDst);
}
BENCHMARK(BM_BilinearSample)->Unit(benchmark::kMillisecond);

void pixmanScale(benchmark::State& state, int32_t dstSize, double scale) {
  auto px = sourcePixels();
  std::vector<uint32_t> dst(size_t(dstSize) * dstSize);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSrc, kSrc, px.data(), kSrc * 4);
  pixman_image_t* out =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, dstSize, dstSize, dst.data(), dstSize * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(scale), pixman_double_to_fixed(scale));
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, out, 0, 0, 0, 0, 0, 0, dstSize, dstSize);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(out);
  state.SetItemsProcessed(int64_t(state.iterations()) * dstSize * dstSize);
}

void BM_BilinearPixmanPeer(benchmark::State& state) {
  pixmanScale(state, 2 * kSrc, 0.5);
}
BENCHMARK(BM_BilinearPixmanPeer)->Unit(benchmark::kMillisecond);

// Build the 256 x 256 level of a 512 x 512 image (whole level each time).
void BM_MipBuild(benchmark::State& state) {
  auto image = sourceImage();
  BitmapImage* level = image->nextMipLevel(nullptr);
  for (auto _ : state) {
    BitmapImage::buildMipLevel(level, nullptr);
    benchmark::DoNotOptimize(level->bits());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (kSrc / 2) * (kSrc / 2));
}
BENCHMARK(BM_MipBuild)->Unit(benchmark::kMicrosecond);

void BM_MipPixmanPeer(benchmark::State& state) {
  pixmanScale(state, kSrc / 2, 2.0);
}
BENCHMARK(BM_MipPixmanPeer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tq
