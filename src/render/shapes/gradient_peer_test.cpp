// Gradient pixels beside cairo's of the same gradient. The rasterizer reads
// a gradient at each pixel's top-left corner ((x << 8, y << 8) through the
// inverse matrix), cairo at the pixel's centre: moved half a pixel right
// and down, cairo's gradient is read at our points and the two agree to a
// level or two (the ramp's 257 steps against cairo's exact interpolation);
// unmoved they stand half a pixel apart, which a steep radial shows.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "render/raster/fill_source.h"
#include "render/raster/span_routines.h"

namespace tq {
namespace {

struct PeerGradient {
  bool linear;
  // The gradient square (-16384..16384) to pixels: x = a s + c t + tx, ...
  double a, b, c, d, tx, ty;
  uint32_t colors[3];  // opaque ARGB at ratios 0, 128, 255
};

struct Errors {
  double mean = 0;
  int worst = 0;
};

constexpr int kW = 96, kH = 80;

std::vector<uint32_t> ours(const PeerGradient& p) {
  GradientRecord record;
  record.count = 3;
  const uint8_t ratios[3] = {0, 128, 255};
  for (int i = 0; i < 3; ++i) record.ratios[i] = ratios[i], record.colors[i] = p.colors[i];
  GradientRamp ramp;
  buildGradientRamp(record, ramp, 0);
  // Pixels to the square, as the shape code gives the fill: 16.16 factors,
  // the offsets in 1/256 of the square.
  const double det = p.a * p.d - p.b * p.c;
  const double ia = p.d / det, ib = -p.b / det, ic = -p.c / det, id = p.a / det;
  const double itx = -(ia * p.tx + ic * p.ty), ity = -(ib * p.tx + id * p.ty);
  GradientFillData g;
  g.type = p.linear ? 16 : 18;
  g.ramp = ramp;
  g.inverse = MATRIX{int32_t(std::lround(ia * 65536)), int32_t(std::lround(ib * 65536)),
                     int32_t(std::lround(ic * 65536)), int32_t(std::lround(id * 65536)),
                     int32_t(std::lround(itx * 256)),  int32_t(std::lround(ity * 256)), 0};
  std::vector<uint32_t> out(size_t(kW) * kH);
  std::vector<ExpandedPixel> row(kW);
  for (int y = 0; y < kH; ++y) {
    gradientRun(g, 0, y, kW, false, row.data());
    for (int x = 0; x < kW; ++x) out[size_t(y) * kW + size_t(x)] = row[size_t(x)].toArgb();
  }
  g.ramp = nullptr;
  return out;
}

// cairo's picture of the gradient moved by (shift, shift) pixels.
std::vector<uint32_t> cairoPicture(const PeerGradient& p, double shift) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(s);
  // The square in units of its half side (pixman's 16.16 positions stay
  // small).
  cairo_pattern_t* pat = p.linear ? cairo_pattern_create_linear(-1, 0, 1, 0) : cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
  const double offsets[3] = {0, 128 / 255.0, 1};
  for (int i = 0; i < 3; ++i) {
    const uint32_t c = p.colors[i];
    cairo_pattern_add_color_stop_rgb(pat, offsets[i], ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0,
                                     (c & 255) / 255.0);
  }
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
  // The pattern's matrix maps user space (pixels) into the square.
  cairo_matrix_t m;
  constexpr double k = 16384;
  cairo_matrix_init(&m, p.a * k, p.b * k, p.c * k, p.d * k, p.tx + shift, p.ty + shift);
  cairo_matrix_invert(&m);
  cairo_pattern_set_matrix(pat, &m);
  cairo_set_source(cr, pat);
  cairo_paint(cr);
  cairo_surface_flush(s);
  std::vector<uint32_t> out(size_t(kW) * kH);
  const uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) out[size_t(y) * kW + size_t(x)] = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
  cairo_pattern_destroy(pat);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return out;
}

Errors apart(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  Errors e;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int sh = 0; sh < 24; sh += 8) {
      const int d = std::abs(int((a[i] >> sh) & 255) - int((b[i] >> sh) & 255));
      sum += d;
      e.worst = std::max(e.worst, d);
    }
  e.mean = sum / (double(a.size()) * 3);
  return e;
}

TEST(GradientPeer, GradientsAreReadAtPixelCornersAgainstCairo) {
  const PeerGradient cases[] = {
      // A radial whose colours change fast (a 10-pixel radius about (40, 36)).
      {false, 10 / 16384.0, 0, 0, 10 / 16384.0, 40, 36, {0xffff0000u, 0xff00ff00u, 0xff0000ffu}},
      // A wide linear, turned by 30 degrees.
      {true, 40 * 0.866 / 16384, 40 * 0.5 / 16384, -40 * 0.5 / 16384, 40 * 0.866 / 16384, 48, 40,
       {0xff2050ffu, 0xff30c040u, 0xffe0ff20u}},
      // A narrow linear across x: 8 pixels from the first colour to the last.
      {true, 4 / 16384.0, 0, 0, 1 / 16384.0, 30.25, 0, {0xff000000u, 0xff808080u, 0xffffffffu}},
  };
  for (const PeerGradient& p : cases) {
    const std::vector<uint32_t> mine = ours(p);
    const Errors moved = apart(mine, cairoPicture(p, 0.5)), unmoved = apart(mine, cairoPicture(p, 0));
    std::printf("%s: against cairo moved half a pixel mean %.2f worst %d, unmoved mean %.2f worst %d\n",
                p.linear ? "linear" : "radial", moved.mean, moved.worst, unmoved.mean, unmoved.worst);
    // The ramp's 8-bit index and its 257 entries against cairo's exact
    // interpolation: a step of a steep ramp at most.
    EXPECT_LE(moved.mean, 0.5);
    EXPECT_LE(moved.worst, 4);
    EXPECT_LT(moved.mean, unmoved.mean) << "the gradient is not read at the pixels' corners";
  }
}

}  // namespace
}  // namespace tq
