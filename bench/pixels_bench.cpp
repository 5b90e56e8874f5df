// Pixel floor: colour lookup tables applied to lane pixels beside a plain
// memcpy of the same bytes, and the smoothed sampler and the mip build
// beside pixman scaling the same image bilinearly; the row forms of
// premultiply (beside pixman's source-in-mask of the same pixels),
// unpremultiply and bilinear and nearest sampling beside their per-pixel
// forms and pixman. Items are pixels, so
// items_per_second reads as pixels per second.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <memory>
#include <vector>

#include "surface/image/bitmap_image.h"
#include "surface/image/premultiply.h"
#include "render/pixels/color_transform.h"
#include "render/pixels/pixel_spans.h"
#include "render/raster/lane_ops.h"

namespace tq::bench_pixels {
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

// ---- row forms ----

constexpr int32_t kFrameW = 1920, kFrameH = 1080;

std::vector<uint32_t> straightFrame() {
  std::vector<uint32_t> px(size_t(kFrameW) * kFrameH);
  uint32_t h = 777;
  for (uint32_t& p : px) {
    h = h * 1103515245u + 12345u;
    // Mostly opaque with translucent stretches, as sprite sheets are.
    uint32_t a = (h >> 28) < 10 ? 255 : (h >> 8) & 255;
    p = a << 24 | (h & 0xffffff);
  }
  return px;
}

// kind 0: per pixel (premultiplySpan per channel), 1: premultiplyRow,
// 2: per pixel rounded, 3: premultiplyRoundedRow, 4: unpremultiplyColor per
// pixel, 5: unpremultiplyRow.
void BM_PremultiplyFrame(benchmark::State& state) {
  const int kind = int(state.range(0));
  auto frame = straightFrame();
  if (kind >= 4) premultiplyRow(frame.data(), frame.size());
  auto work = frame;
  for (auto _ : state) {
    std::memcpy(work.data(), frame.data(), frame.size() * 4);
    uint32_t* w = work.data();
    const size_t n = work.size();
    switch (kind) {
      case 0:
        for (size_t i = 0; i < n; ++i) {
          uint32_t c = w[i], a = c >> 24;
          w[i] = (c & 0xff000000u) | premultiplySpan((c >> 16) & 255, a) << 16 |
                 premultiplySpan((c >> 8) & 255, a) << 8 | premultiplySpan(c & 255, a);
        }
        break;
      case 1: premultiplyRow(w, n); break;
      case 2:
        for (size_t i = 0; i < n; ++i) w[i] = multiplyColorChannels(0xff000000u | w[i], w[i] >> 24);
        break;
      case 3: premultiplyRoundedRow(w, n); break;
      case 4:
        for (size_t i = 0; i < n; ++i) w[i] = unpremultiplyColor(w[i]);
        break;
      default: unpremultiplyRow(w, n); break;
    }
    benchmark::DoNotOptimize(work.data());
  }
  static const char* const names[] = {"premultiply per pixel", "premultiplyRow", "rounded per pixel",
                                      "premultiplyRoundedRow", "unpremultiply per pixel", "unpremultiplyRow"};
  state.SetLabel(names[kind]);
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrameW * kFrameH);
}
BENCHMARK(BM_PremultiplyFrame)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The frame's colours (as x8r8g8b8) in its alphas (an a8 mask): pixman's
// per-channel multiply by alpha, the same work as a premultiply; the copy
// into the frame is timed as ours is.
void BM_PremultiplyPixmanPeer(benchmark::State& state) {
  auto frame = straightFrame();
  std::vector<uint8_t> alphas(frame.size());
  for (size_t i = 0; i < frame.size(); ++i) alphas[i] = uint8_t(frame[i] >> 24);
  std::vector<uint32_t> out(frame.size());
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kFrameW, kFrameH, frame.data(), kFrameW * 4);
  pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, kFrameW, kFrameH,
                                                  reinterpret_cast<uint32_t*>(alphas.data()), kFrameW);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kFrameW, kFrameH, out.data(), kFrameW * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, mask, dst, 0, 0, 0, 0, 0, 0, kFrameW, kFrameH);
    benchmark::DoNotOptimize(out.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(mask);
  pixman_image_unref(dst);
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrameW * kFrameH);
}
BENCHMARK(BM_PremultiplyPixmanPeer)->Unit(benchmark::kMillisecond);

// The 512 -> 1024 upscale of BM_BilinearSample through the row forms
// (range 1: nearest), written as words like the pixman peers' (through the
// vector lane store that the fills' stores use); range 2: the nearest words
// of the fills' opaque runs onto 32-bit targets, written straight.
void BM_SampleRow(benchmark::State& state) {
  const bool nearest = state.range(0) == 1;
  if (state.range(0) == 2) {
    auto px = sourcePixels();
    SampleImage img{px.data(), kSrc, kSrc, kSrc};
    constexpr int32_t kDst = 2 * kSrc;
    std::vector<uint32_t> dst(size_t(kDst) * kDst);
    for (auto _ : state) {
      for (int32_t y = 0; y < kDst; ++y)
        nearestWordsInside(img, 0, y * 0x8000, 0x8000, 0, kDst, dst.data() + size_t(y) * kDst, 0);
      benchmark::DoNotOptimize(dst.data());
    }
    state.SetLabel("nearest words");
    state.SetItemsProcessed(int64_t(state.iterations()) * kDst * kDst);
    return;
  }
  auto px = sourcePixels();
  SampleImage img{px.data(), kSrc, kSrc, kSrc};
  constexpr int32_t kDst = 2 * kSrc;
  std::vector<uint32_t> dst(size_t(kDst) * kDst);
  std::vector<ExpandedPixel> lanes(kDst);
  for (auto _ : state) {
    for (int32_t y = 0; y < kDst; ++y) {
      if (nearest) nearestRow(img, 0, y * 0x8000, 0x8000, 0, kDst, lanes.data());
      else bilinearRow(img, 0, y * 0x8000, 0x8000, 0, kDst, lanes.data());
      // Stored as words the way the rasterizer's stores write lanes.
      lanesToWords(dst.data() + size_t(y) * kDst, lanes.data(), kDst);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetLabel(nearest ? "nearest" : "bilinear");
  state.SetItemsProcessed(int64_t(state.iterations()) * kDst * kDst);
}
BENCHMARK(BM_SampleRow)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_NearestPixmanPeer(benchmark::State& state) {
  auto px = sourcePixels();
  constexpr int32_t kDst = 2 * kSrc;
  std::vector<uint32_t> dst(size_t(kDst) * kDst);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSrc, kSrc, px.data(), kSrc * 4);
  pixman_image_t* out = pixman_image_create_bits(PIXMAN_a8r8g8b8, kDst, kDst, dst.data(), kDst * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, out, 0, 0, 0, 0, 0, 0, kDst, kDst);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(out);
  state.SetItemsProcessed(int64_t(state.iterations()) * kDst * kDst);
}
BENCHMARK(BM_NearestPixmanPeer)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_pixels
