// A 3D object's image drawn projected: a 512 x 512 premultiplied image
// through a perspective (a card turned 35 degrees about y, seen from a
// focal length of 480 pixels) onto a 1024 x 768 target, by the
// rasterizer's projected bitmap fill (its outline at factor 1, as a
// bitmap draw's, and at the stage's factor 4) beside pixman's
// projective-transform composite of the same image and mapping
// (bilinear, edges repeated, over). One thread.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <vector>

#include "render/raster/fill_source.h"
#include "render/raster/projected_test_support.h"
#include "render/raster/raster_test_host.h"
#include "render/raster/rasterizer.h"

namespace tq::bench_projected_fill {
namespace {

constexpr int kSide = 512, kW = 1024, kH = 768;

struct Scene {
  BitmapImage image;
  double toImage[3][3];   // target pixel centre to image position
  double corners[4][2];   // the image's outline on the target
  Scene() {
    image.create(BitmapImage::kArgb32, kSide, kSide, nullptr, false, true);
    auto* px = reinterpret_cast<uint32_t*>(image.bits());
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const uint32_t a = (x / 32 + y / 32) % 4 == 0 ? 128 : 255;
        px[y * kSide + x] = a << 24 | (uint32_t(x) * a / 512) << 16 | (uint32_t(y) * a / 512) << 8 | (a / 2);
      }
    // Image (i, j) at card point (i - 256, j - 256, 0), turned about y,
    // then seen from (512, 384, -480): screen = c + p.xy f / (f + p.z).
    const double t = 35 * M_PI / 180, f = 480, cx = 512, cy = 384;
    const double fw[3][3] = {{f * std::cos(t) + cx * -std::sin(t), 0, f * -256 * std::cos(t) + cx * (f + 256 * std::sin(t))},
                             {cy * -std::sin(t), f, f * -256 + cy * (f + 256 * std::sin(t))},
                             {-std::sin(t), 0, f + 256 * std::sin(t)}};
    testing::projectedCorners(fw, kSide, kSide, corners);
    // The adjugate inverts it (the scale is free), normalised to a
    // denominator of 1 at the target's centre (positive in front of the
    // eye) so that the 16.16 form keeps its precision.
    double inv[3][3];
    testing::adjugate3(fw, inv);
    const double k = 1.0 / (inv[2][0] * cx + inv[2][1] * cy + inv[2][2]);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) toImage[r][c] = pixman_fixed_to_double(pixman_double_to_fixed(inv[r][c] * k));
  }
};

void ourProjected(benchmark::State& state) {
  Scene s;
  const int factor = int(state.range(0));
  TestRasterHost host(1, 10);
  MemoryPixelBuffer target(&host, kW, kH, 2);
  Rasterizer r(&host);
  for (auto _ : state) {
    r.attach(&target, nullptr, factor);
    r.setQualityFlags(1);
    r.reset();
    FillSource f;
    f.setProjectedBitmap(nullptr, &s.image, s.toImage, true);
    f.prepare(&r);
    RasterEdge e[4];
    testing::outlineEdges(s.corners, factor, &f, e);
    r.addShape(e, &f, nullptr, nullptr);
    r.flush();
    f.release();
    benchmark::DoNotOptimize(target.pixel32(kW / 2, kH / 2));
  }
  // The card covers the target's centre.
  if ((target.pixel32(kW / 2, kH / 2) >> 24) == 0) state.SkipWithError("nothing drawn");
}

void pixmanProjected(benchmark::State& state) {
  Scene s;
  std::vector<uint32_t> out(size_t(kW) * kH, 0);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide,
                                                 reinterpret_cast<uint32_t*>(s.image.bits()), kSide * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, out.data(), kW * 4);
  pixman_transform_t t;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.matrix[r][c] = pixman_double_to_fixed(s.toImage[r][c]);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
  // The outline's bounding box (pixman has no polygon of its own here;
  // outside the image its source is transparent).
  double x0 = kW, x1 = 0, y0 = kH, y1 = 0;
  for (const auto& p : s.corners) {
    x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]);
    y0 = std::min(y0, p[1]), y1 = std::max(y1, p[1]);
  }
  const int bx = std::max(0, int(x0)), by = std::max(0, int(y0));
  const int bw = std::min(kW, int(x1) + 1) - bx, bh = std::min(kH, int(y1) + 1) - by;
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, bx, by, 0, 0, bx, by, bw, bh);
    benchmark::DoNotOptimize(out[size_t(kH / 2) * kW + kW / 2]);
  }
  if ((out[size_t(kH / 2) * kW + kW / 2] >> 24) == 0) state.SkipWithError("nothing drawn");
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

BENCHMARK(ourProjected)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(pixmanProjected)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_projected_fill
