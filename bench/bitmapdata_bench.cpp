// Bitmap data block operations beside pixman on the same premultiplied
// pixels: copyPixels of 1920 x 1080 (opaque source: SRC; through an alpha
// bitmap: SRC with a mask), fillRect against pixman_fill, and 2:1 area
// sampling of 2048 x 2048 against pixman's separable box convolution, and
// colorTransform of 1024 x 1024 random premultiplied pixels (its tables,
// the per-pixel rule, and a plain scalar loop that divides to unpremultiply),
// and the menus' recolouring of a button face beside pixman's masked fill.
// One thread each (no job pool). Items are destination pixels.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "surface/image/premultiply.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/bitmapdata/bitmapdata_test_support.h"
#include "render/raster/area_sample.h"
#include "render/raster/pixel_copier.h"

namespace tq::bench_bitmapdata {
namespace {

// Times the program's bitmap operations against pixman or a plain scalar loop, on generated pixels
// that are the same in each run. Scenes are function-local statics, built on first use before the
// timed loop starts and kept between iterations. The copy and fill loops cover their whole target,
// so they can run again over what the last pass left. The colour transforms work in place, so
// their scenes keep a starting copy and put it back while the clock is paused. The pixman images
// wrap the same memory and are released after the loop, while the pixels stay with their owners.
constexpr int32_t kW = 1920, kH = 1080;

// The first scene's constructor calls this, so the host finishes construction before that scene
// does and is destroyed after it at exit.
TestBitmapHost& host() {
  static TestBitmapHost h;
  return h;
}

// The generator is reseeded on each call, so two cores of one size and mode get identical pixels:
// in Scene the mask and dest start out equal. The top byte of each random word serves as the alpha
// its colour is multiplied by, which keeps the pixel premultiplied.
void fillPattern(BitmapDataCore* c, bool opaque) {
  std::mt19937 rng(9);
  for (int32_t y = 0; y < c->height(); ++y)
    for (int32_t x = 0; x < c->width(); ++x) {
      uint32_t v = rng();
      c->row(y)[x] = opaque ? (v | 0xFF000000u) : multiplyColorChannels(v | 0xFF000000u, v >> 24);
    }
}

struct Scene {
  CorePtr source, mask, dest;
  Scene(bool opaqueSource)
      : source(makeCore(host(), kW, kH, !opaqueSource, 0)),
        mask(makeCore(host(), kW, kH, true, 0)),
        dest(makeCore(host(), kW, kH, true, 0)) {
    fillPattern(source.get(), opaqueSource);
    fillPattern(mask.get(), false);
    fillPattern(dest.get(), false);
  }
};

// The image borrows the core's pixels, so the core must outlive it and the caller must unref it.
// The core's stride counts 32-bit pixels while pixman wants bytes here, hence the factor 4.
pixman_image_t* wrap(BitmapDataCore* c, pixman_format_code_t format = PIXMAN_a8r8g8b8) {
  return pixman_image_create_bits(format, c->width(), c->height(), c->row(0), c->stride() * 4);
}

// range(0): 1 through an alpha bitmap.
void BM_CopyPixels(benchmark::State& state) {
  const bool masked = state.range(0) != 0;
  static Scene scene(true);
  SRECT changed;
  for (auto _ : state) {
    // SRECT lists both x bounds before both y bounds, so the full picture is {0, kW, 0, kH}, not
    // left, top, right, bottom.
    BitmapDataCore::copyPixels(scene.dest.get(), scene.source.get(), SRECT{0, kW, 0, kH}, {0, 0},
                               masked ? scene.mask->pixels() : nullptr, {0, 0}, false, &changed);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_CopyPixels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PixmanComposite(benchmark::State& state) {
  const bool masked = state.range(0) != 0;
  static Scene scene(true);
  // The x8 format tells pixman to ignore the alpha byte and treat the source as opaque, matching
  // the opaque core on the other side.
  pixman_image_t* s = wrap(scene.source.get(), PIXMAN_x8r8g8b8);
  pixman_image_t* m = masked ? wrap(scene.mask.get()) : nullptr;
  pixman_image_t* d = wrap(scene.dest.get());
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, m, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  pixman_image_unref(s);
  if (m) pixman_image_unref(m);
  pixman_image_unref(d);
}
BENCHMARK(BM_PixmanComposite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FillRect(benchmark::State& state) {
  static Scene scene(true);
  const uint32_t color = multiplyColorChannels(0xFF3366CCu, 0x99);
  for (auto _ : state) {
    fillRect(scene.dest->pixels(), SRECT{0, kW, 0, kH}, color);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_FillRect)->Unit(benchmark::kMillisecond);

void BM_PixmanFill(benchmark::State& state) {
  static Scene scene(true);
  const uint32_t color = multiplyColorChannels(0xFF3366CCu, 0x99);
  for (auto _ : state) {
    // Unlike pixman_image_create_bits, pixman_fill takes its stride in 32-bit words, so it is
    // passed without the factor 4.
    pixman_fill(scene.dest->row(0), scene.dest->stride(), 32, 0, 0, kW, kH, color);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_PixmanFill)->Unit(benchmark::kMillisecond);

constexpr int32_t kCt = 1024;

struct TransformScene {
  CorePtr core;
  std::vector<uint32_t> start;
  ColorTransformRecord ct;
  TransformScene() : core(makeCore(host(), kCt, kCt, true, 0)) {
    fillPattern(core.get(), false);
    // Copies the picture as one run from row 0, as restore() and the plain loop also do. This
    // relies on the rows lying back to back, with a stride equal to kCt.
    start.assign(core->row(0), core->row(0) + size_t(kCt) * kCt);
    // Multipliers are in 1/256 steps, so 256 leaves a channel unscaled and 192 is three quarters.
    // Offsets are added afterwards in 0..255 units: alpha 255 becomes (255 * 192 >> 8) + 10 = 201.
    ct.redMultiplier = 200, ct.greenMultiplier = 300, ct.blueMultiplier = 256, ct.alphaMultiplier = 192;
    ct.redOffset = 20, ct.greenOffset = -40, ct.blueOffset = 0, ct.alphaOffset = 10;
    // Comes last, once all eight multipliers and offsets are set; a change to any of them belongs
    // above this call.
    ct.classify();
  }
  void restore() { std::copy(start.begin(), start.end(), core->row(0)); }
};

// Shared by both colour transform benchmarks, so they read and write the same memory with the same
// record.
TransformScene& transformScene() {
  static TransformScene scene;
  return scene;
}

// Never inlined: callgrind counts the instructions of its calls.
__attribute__((noinline)) void colorTransformWork(TransformScene& s, bool tables) {
  s.core->colorTransform(SRECT{0, kCt, 0, kCt}, s.ct, tables);
}

// Unpremultiplies, transforms and premultiplies again, truncating at each step. With the record
// above, 0x80402010 unpacks to alpha 128 and colour 127, 63, 31; the transform gives alpha 106 and
// colour 119, 33, 31; the stored word is 0x6A310D0C.
__attribute__((noinline)) void plainScalarTransform(uint32_t* px, size_t n, const ColorTransformRecord& ct) {
  auto channel = [](int32_t c, int32_t m, int32_t o) { return std::clamp(o + ((c * m) >> 8), 0, 255); };
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = px[i], a = p >> 24;
    int32_t r = 0, g = 0, b = 0;
    // Avoids dividing by zero. A clear pixel goes on with black as its colour and still receives
    // the offsets, so with alphaOffset 10 the word 0 becomes 0x0A000000.
    if (a) {
      // The quotient passes 255 only when a channel exceeds its alpha, which premultiplied pixels
      // do not have; the min keeps such input in range.
      r = std::min<int32_t>(255, int32_t(((p >> 16) & 255) * 255 / a));
      g = std::min<int32_t>(255, int32_t(((p >> 8) & 255) * 255 / a));
      b = std::min<int32_t>(255, int32_t((p & 255) * 255 / a));
    }
    // The new alpha is needed first because each colour is scaled by it. Both factors are clamped
    // to 0..255, so no colour can exceed na and the packing below needs no masks.
    const int32_t na = channel(int32_t(a), ct.alphaMultiplier, ct.alphaOffset);
    r = channel(r, ct.redMultiplier, ct.redOffset) * na / 255;
    g = channel(g, ct.greenMultiplier, ct.greenOffset) * na / 255;
    b = channel(b, ct.blueMultiplier, ct.blueOffset) * na / 255;
    px[i] = uint32_t(na) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
  }
}

// range(0): 1 through the tables, 0 the per-pixel rule.
void BM_ColorTransform(benchmark::State& state) {
  TransformScene& s = transformScene();
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, each iteration would transform the previous one's output and the pixels would
    // drift away from the random start.
    s.restore();
    state.ResumeTiming();
    colorTransformWork(s, state.range(0) != 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCt * kCt);
}
BENCHMARK(BM_ColorTransform)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ColorTransformPlainLoop(benchmark::State& state) {
  TransformScene& s = transformScene();
  for (auto _ : state) {
    state.PauseTiming();
    s.restore();
    state.ResumeTiming();
    plainScalarTransform(s.core->row(0), size_t(kCt) * kCt, s.ct);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCt * kCt);
}
BENCHMARK(BM_ColorTransformPlainLoop)->Unit(benchmark::kMillisecond);

// The menus' recolouring (AppSettings.updateColor): a 404 x 204 button face
// (a rounded plate, opaque inside, its border anti-aliased, the corners
// clear) given one colour with its alpha kept, through colorTransform with
// the multipliers 0 and the colour as offsets, beside pixman filling the
// same face with the solid colour through the face's own alpha as mask.
constexpr int32_t kFaceW = 404, kFaceH = 204;
constexpr uint32_t kFaceColor = 0x0B8375;

struct FaceScene {
  CorePtr face, dest;
  std::vector<uint32_t> start;
  ColorTransformRecord ct;
  FaceScene() : face(makeCore(host(), kFaceW, kFaceH, true, 0)), dest(makeCore(host(), kFaceW, kFaceH, true, 0)) {
    // Coverage of a rounded rectangle of radius 16 with a one-pixel ramp.
    for (int32_t y = 0; y < kFaceH; ++y)
      for (int32_t x = 0; x < kFaceW; ++x) {
        // Finds the nearest point of the rectangle inset by 16 to the pixel's centre. The distance
        // d to it is 0 in the interior and grows towards the edge.
        const double cx = std::clamp(double(x) + 0.5, 16.0, kFaceW - 16.0);
        const double cy = std::clamp(double(y) + 0.5, 16.0, kFaceH - 16.0);
        const double d = std::hypot(double(x) + 0.5 - cx, double(y) + 0.5 - cy);
        // Full coverage up to d = 15.5, none from 16.5, and 128 at d = 16. Pixels along the
        // straight sides have d = 15.5 and stay opaque, so partial alpha occurs only in the
        // rounded corners.
        const uint32_t a = uint32_t(std::clamp(16.5 - d, 0.0, 1.0) * 255 + 0.5);
        face->row(y)[x] = multiplyColorChannels(0xFF069BCDu, a);
      }
    start.assign(face->row(0), face->row(0) + size_t(kFaceW) * kFaceH);
    // A zero multiplier drops the old colour, leaving the offset alone, while alpha times 256 >> 8
    // is unchanged. Every pixel thus takes kFaceColor at its own alpha.
    ct.redMultiplier = ct.greenMultiplier = ct.blueMultiplier = 0, ct.alphaMultiplier = 256;
    ct.redOffset = int32_t(kFaceColor >> 16), ct.greenOffset = int32_t((kFaceColor >> 8) & 255),
    ct.blueOffset = int32_t(kFaceColor & 255), ct.alphaOffset = 0;
    ct.classify();
  }
  void restore() { std::copy(start.begin(), start.end(), face->row(0)); }
};

FaceScene& faceScene() {
  static FaceScene scene;
  return scene;
}

__attribute__((noinline)) void updateColorWork(FaceScene& s) {
  s.face->colorTransform(SRECT{0, kFaceW, 0, kFaceH}, s.ct, true);
}

__attribute__((noinline)) void pixmanFaceFill(pixman_image_t* solid, pixman_image_t* mask, pixman_image_t* dest) {
  // Without component alpha, pixman uses only the mask's alpha channel. SRC replaces the target
  // with colour times alpha, so dest needs no restoring between iterations.
  pixman_image_composite32(PIXMAN_OP_SRC, solid, mask, dest, 0, 0, 0, 0, 0, 0, kFaceW, kFaceH);
}

void BM_UpdateColorFace(benchmark::State& state) {
  FaceScene& s = faceScene();
  for (auto _ : state) {
    state.PauseTiming();
    s.restore();
    state.ResumeTiming();
    updateColorWork(s);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFaceW * kFaceH);
}
BENCHMARK(BM_UpdateColorFace)->Unit(benchmark::kMicrosecond);

void BM_UpdateColorFacePixman(benchmark::State& state) {
  FaceScene& s = faceScene();
  // Multiplying by 257 widens 8 bits to 16 by repeating the byte: 0x83 becomes 0x8383 and 255
  // becomes 65535. pixman expects premultiplied colour, which at full alpha is the colour itself.
  const pixman_color_t colour{uint16_t((kFaceColor >> 16) * 257), uint16_t(((kFaceColor >> 8) & 255) * 257),
                              uint16_t((kFaceColor & 255) * 257), 0xFFFF};
  pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
  pixman_image_t* mask = wrap(s.face.get());
  pixman_image_t* dest = wrap(s.dest.get());
  for (auto _ : state) {
    state.PauseTiming();
    // The composite only reads the face, but the same untimed copy runs here as in
    // BM_UpdateColorFace.
    s.restore();
    state.ResumeTiming();
    pixmanFaceFill(solid, mask, dest);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(solid);
  pixman_image_unref(mask);
  pixman_image_unref(dest);
  state.SetItemsProcessed(state.iterations() * kFaceW * kFaceH);
}
BENCHMARK(BM_UpdateColorFacePixman)->Unit(benchmark::kMicrosecond);

constexpr int32_t kArea = 2048;

// Filled once and read by both sampling benchmarks. Forcing alpha to 255 makes any random colour
// valid as a premultiplied pixel.
std::vector<uint32_t>& areaSource() {
  static std::vector<uint32_t> px = [] {
    std::vector<uint32_t> v(size_t(kArea) * kArea);
    std::mt19937 rng(4);
    for (uint32_t& p : v) p = rng() | 0xFF000000u;
    return v;
  }();
  return px;
}

void BM_AreaSample2to1(benchmark::State& state) {
  const AreaSampleImage img{reinterpret_cast<const uint8_t*>(areaSource().data()), kArea * 4, BitmapImage::kArgb32,
                            kArea, kArea, nullptr};
  // Steps are 16.16 fixed point: two source pixels per destination pixel along each axis, with
  // zero cross terms, so there is no rotation or skew.
  const AreaSampleSteps steps{2 << 16, 0, 0, 2 << 16};
  std::vector<ExpandedPixel> lanes(static_cast<size_t>(kArea / 2));
  std::vector<uint32_t> out(size_t(kArea / 2) * (kArea / 2));
  for (auto _ : state) {
    for (int32_t y = 0; y < kArea / 2; ++y) {
      // A shift of 17 is 2 * y in 16.16, so destination row 3 starts at source row 6.
      int64_t u = 0, v = int64_t(y) << 17;
      areaSample(img, true, false, steps, u, v, kArea / 2, lanes.data());
      // Stored as words, as pixman writes them.
      uint32_t* row = out.data() + size_t(y) * (kArea / 2);
      // lanes holds a single row and is overwritten by the next one, so it must be packed into out
      // before y advances.
      for (int32_t x = 0; x < kArea / 2; ++x) row[x] = lanes[size_t(x)].toArgb();
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (kArea / 2) * (kArea / 2));
}
BENCHMARK(BM_AreaSample2to1)->Unit(benchmark::kMillisecond);

void BM_PixmanBox2to1(benchmark::State& state) {
  std::vector<uint32_t> out(size_t(kArea / 2) * (kArea / 2));
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kArea, kArea, areaSource().data(), kArea * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kArea / 2, kArea / 2, out.data(), kArea * 2);
  pixman_transform_t t;
  // pixman transforms map destination to source coordinates, so a scale of 2 halves the picture.
  pixman_transform_init_scale(&t, pixman_int_to_fixed(2), pixman_int_to_fixed(2));
  pixman_image_set_transform(s, &t);
  int n = 0;
  // An impulse for reconstruction and a box for sampling at scale 2 average two pixels per axis, a
  // 2 x 2 block in all. Zero subsample bits give a single filter phase. The call also sets n, the
  // parameter count the next call needs.
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_int_to_fixed(2), pixman_int_to_fixed(2), PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE,
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
  pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kArea / 2, kArea / 2);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (kArea / 2) * (kArea / 2));
  // pixman allocates the parameters with malloc and the image keeps its own copy, so the caller
  // frees this block.
  free(params);
  pixman_image_unref(s);
  pixman_image_unref(d);
}
BENCHMARK(BM_PixmanBox2to1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_bitmapdata
