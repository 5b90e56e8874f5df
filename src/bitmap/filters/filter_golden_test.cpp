// Golden images of every filter kind over an anti-aliased star painted by
// the rasterizer, at blur qualities 1, 2, 3 and 15 where the kind has one.
// Before an image is compared with its file, its pixels are checked against
// values worked out directly from the kernels' definitions (a plain sum per
// tap instead of running sums, no bands, no working copies), so a golden can
// never record a result nobody checked. TQ_UPDATE_GOLDENS=1 rewrites the
// files; look at each one before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/displacement_filter.h"
#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/shader_filter.h"
#include "bitmap/filters/shadow_filters.h"
#include "surface/image/golden_png_test_support.h"
#include "surface/image/premultiply.h"

namespace tq {
namespace {

constexpr int kCell = 80;     // pixels per cell of a golden sheet
constexpr int kSource = 40;   // the star's buffer, centred in its cell
constexpr uint32_t kStarColor = 0xFF3060D0u;

// The fixture: a five-pointed star painted by the rasterizer at factor 4,
// premultiplied, on a transparent 40 x 40 buffer.
std::unique_ptr<MemoryPixelBuffer> rasterStar(FilterTestHost& host) {
  auto buffer = host.buffer(kSource, kSource);
  TestRasterHost rasterHost;
  Rasterizer r(&rasterHost);
  const int f = 4;
  r.attach(buffer.get(), nullptr, f);
  r.setQualityFlags(1);
  r.reset();
  FillSource fill;
  fill.setSolid(nullptr, (kStarColor >> 16) & 255, (kStarColor >> 8) & 255, kStarColor & 255, kStarColor >> 24);
  std::vector<RasterEdge> edges;
  double px[5], py[5];
  for (int i = 0; i < 5; ++i) {
    double a = -M_PI / 2 + i * 4 * M_PI / 5;
    px[i] = 20 + 16 * std::cos(a);
    py[i] = 21 + 16 * std::sin(a);
  }
  for (int i = 0; i < 5; ++i) {
    RasterEdge e;
    e.setLine(int32_t(std::lround(px[i] * f)), int32_t(std::lround(py[i] * f)),
              int32_t(std::lround(px[(i + 1) % 5] * f)), int32_t(std::lround(py[(i + 1) % 5] * f)));
    if (e.y1 == e.y2) continue;
    e.rule = kRuleNonZero;
    e.fill0 = &fill;
    edges.push_back(e);
  }
  for (size_t i = 0; i + 1 < edges.size(); ++i) edges[i].next = &edges[i + 1];
  fill.prepare(&r);
  r.addShape(edges.data(), &fill, nullptr, nullptr);
  r.flush();
  return buffer;
}

// A plain image of premultiplied words, indexed from its own origin.
struct Plane {
  int w = 0, h = 0;
  int x0 = 0, y0 = 0;  // source position of element (0, 0)
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[size_t(y - y0) * w + (x - x0)]; }
};

// Applies a filter as the render tree does: the output of the whole source
// lands in a buffer the size of the output rectangle. The result is indexed
// by source position.
Plane applyFilter(FilterTestHost& host, CoreBitmapFilter& f, MemoryPixelBuffer& src) {
  SRECT bounds{0, src.width(), 0, src.height()}, out, r100;
  EXPECT_TRUE(f.computeOutputRect(bounds, bounds, out, 1, {}));
  EXPECT_TRUE(f.computeOutputRect(bounds, {0, 100, 0, 100}, r100, 1, {}));
  int32_t rx = std::max(0, -r100.xmin), ry = std::max(0, -r100.ymin);
  auto dst = host.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
  SRECT dest{-rx, dst->width() - rx, -ry, dst->height() - ry};
  EXPECT_TRUE(f.apply(host, &src, bounds, dst.get(), dest, bounds, {}));
  Plane p{dst->width(), dst->height(), out.xmin, out.ymin, {}};
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) p.px.push_back(dst->pixel32(x, y));
  return p;
}

// ---- The kernels as their definitions state them ----

struct Box {
  bool blur = false;
  int a = 0, c = 0, d = 0, g = 0;
};

Box boxFor(int n, double x) {
  double r = std::min({x, 254.0, n / 2.0});
  if (r <= 1) return {};
  int a = r < 2 ? 64 : r < 4 ? 32 : r < 8 ? 16 : r < 16 ? 8 : r < 32 ? 4 : r < 64 ? 2 : 1;
  int c = int(std::trunc(r / 2 - 0.5));
  int d = int(std::trunc(std::fma(double(a), r / 2 - 0.5, -double(a) * c)));
  return {true, a, c, d, a * (2 * c + 1) + 2 * d};
}

// One channel of a row, q passes; positions beyond the row repeat its ends.
std::vector<int> blurLine(std::vector<int> p, int q, double x) {
  const int n = int(p.size());
  Box b = boxFor(n, x);
  if (!b.blur) return p;
  auto at = [&](const std::vector<int>& v, int i) { return v[std::clamp(i, 0, n - 1)]; };
  for (int pass = 0; pass < q; ++pass) {
    std::vector<int> o(n);
    for (int i = 0; i < n; ++i) {
      int sum = 0;
      for (int k = -b.c; k <= b.c; ++k) sum += b.a * at(p, i + k);
      sum += b.d * (at(p, i - b.c - 1) + at(p, i + b.c + 1));
      o[i] = sum / b.g;
    }
    p = std::move(o);
  }
  return p;
}

// Blurs a plane of bytes (one channel) along rows, then along columns.
void blurPlane(std::vector<int>& v, int w, int h, int q, double bx, double by) {
  for (int y = 0; y < h; ++y) {
    std::vector<int> row(v.begin() + y * w, v.begin() + (y + 1) * w);
    row = blurLine(std::move(row), q, bx);
    std::copy(row.begin(), row.end(), v.begin() + y * w);
  }
  for (int x = 0; x < w; ++x) {
    std::vector<int> col(h);
    for (int y = 0; y < h; ++y) col[y] = v[y * w + x];
    col = blurLine(std::move(col), q, by);
    for (int y = 0; y < h; ++y) v[y * w + x] = col[y];
  }
}

uint32_t sourceAt(const MemoryPixelBuffer& s, int x, int y) {
  return x < 0 || y < 0 || x >= s.width() || y >= s.height() ? 0 : s.pixel32(x, y);
}

// The blur filter's in-place path: the region is the whole output, the
// source copied in with transparent black around it; every pass clamps at
// the region's edges. Each channel blurs alone with the same weights.
Plane referenceBlur(const MemoryPixelBuffer& src, const Plane& like, int q, double bx, double by) {
  Plane p = like;
  for (int s = 0; s < 32; s += 8) {
    std::vector<int> ch(size_t(p.w) * p.h);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) ch[size_t(y) * p.w + x] = (sourceAt(src, p.x0 + x, p.y0 + y) >> s) & 255;
    blurPlane(ch, p.w, p.h, q, bx, by);
    for (size_t i = 0; i < ch.size(); ++i)
      p.px[i] = (s == 0 ? 0 : p.px[i] & ~(255u << s)) | uint32_t(ch[i]) << s;
  }
  return p;
}

int roundEven(double v) { return int(std::nearbyint(v)); }

// X over Y, per channel pair in 8-bit lanes.
uint32_t over(uint32_t x, uint32_t y) {
  uint32_t k = 256 - (x >> 24);
  uint32_t rb = (x & 0x00FF00FF) + ((((y & 0x00FF00FF) * k) >> 8) & 0x00FF00FF);
  uint32_t ag = ((x >> 8) & 0x00FF00FF) + (((((y >> 8) & 0x00FF00FF) * k) >> 8) & 0x00FF00FF);
  return (rb & 0x00FF00FF) | (ag & 0x00FF00FF) << 8;
}

// The shadow family for one output pixel at source position (x, y), for the
// outer one-sided kinds and the inner two-sided ones (the cases the sheet
// checks). The alpha buffer is laid out and blurred as its definition says.
struct ShadowReference {
  const CoreDropShadowFilter& f;
  const MemoryPixelBuffer& src;
  int dx = 0, dy = 0, wA = 0, wB = 0, wC = 0, wD = 0;
  Plane alpha;  // the blurred alpha buffer, indexed by source position
  uint32_t p1 = 0, p2 = 0;

  ShadowReference(const CoreDropShadowFilter& filter, const MemoryPixelBuffer& source, const Plane& out)
      : f(filter), src(source) {
    double s = std::sin(f.angle + 1.57079632), c = std::cos(f.angle + 1.57079632);
    double u = f.distance * s, w = f.distance * c;
    double len = std::sqrt(u * u + w * w), t = std::atan2(u, w);
    int X = int(std::lround(std::sin(t) * len * 256 + 65536));
    int Y = int(std::lround(-std::cos(t) * len * 256 + 65536));
    dx = X / 256 - 256;
    dy = Y / 256 - 256;
    int fx = X % 256, fy = Y % 256;
    wA = (256 - fx) * (256 - fy) >> 8;
    wB = fx * (256 - fy) >> 8;
    wC = (256 - fx) * fy >> 8;
    wD = 256 - wA - wB - wC;
    double factor = double(blurSpreadFactor(f.quality));
    double bx1 = std::max(f.blurX, 1.0), by1 = std::max(f.blurY, 1.0);
    int mX = roundEven((bx1 * factor + 1) * 0.5), mY = roundEven((by1 * factor + 1) * 0.5);
    // The band's source region: the output moved back by the offset, or
    // grown by it on both sides.
    int rx0 = out.x0, ry0 = out.y0, rx1 = out.x0 + out.w, ry1 = out.y0 + out.h;
    if (f.twoSided) {
      rx0 -= std::abs(dx), rx1 += std::abs(dx), ry0 -= std::abs(dy), ry1 += std::abs(dy);
    } else {
      rx0 -= dx, rx1 -= dx, ry0 -= dy, ry1 -= dy;
    }
    int padX = mX + 1, padY = mY + 1;
    // Vertically the buffer reaches past every row the passes can carry a
    // value to, and its column is at least twice the vertical width, so a
    // band's height never changes a sampled value (bands give the bytes of
    // one whole application).
    const bool blurs = (f.blurX > 1.00001 || f.blurY > 1.00001) && f.quality >= 1;
    Box vertical = boxFor(1 << 20, std::min(by1, 254.0));
    if (blurs && vertical.blur) padY = std::max(padY, f.quality * (vertical.c + 1) + 1);
    alpha.w = rx1 - rx0 + 2 * padX + 1;
    alpha.h = ry1 - ry0 + 2 * padY + 1;
    int need = int(std::ceil(by1));
    if (need > (alpha.h >> 1)) {
      int extra = need - (alpha.h >> 1);
      padY += extra;
      alpha.h += 2 * extra;
    }
    alpha.x0 = rx0 - padX - 1;
    alpha.y0 = ry0 - padY - 1;
    bool invert = f.inner && f.isSimpleKind();
    std::vector<int> a(size_t(alpha.w) * alpha.h, invert ? 255 : 0);
    for (int y = ry0 - padY; y < ry1 + padY; ++y)
      for (int x = rx0 - padX; x < rx1 + padX; ++x) {
        if (x < 0 || y < 0 || x >= src.width() || y >= src.height()) continue;
        int v = int(src.pixel32(x, y) >> 24);
        a[size_t(y - alpha.y0) * alpha.w + (x - alpha.x0)] = invert ? 255 - v : v;
      }
    if (blurs) blurPlane(a, alpha.w, alpha.h, f.quality, bx1, by1);
    alpha.px.assign(a.begin(), a.end());
    p1 = multiplyColorChannels(f.color | 0xFF000000u, f.color >> 24);
    p2 = multiplyColorChannels(f.secondColor | 0xFF000000u, f.secondColor >> 24);
  }

  bool inside(int x, int y) const { return x >= alpha.x0 && y >= alpha.y0 && x < alpha.x0 + alpha.w && y < alpha.y0 + alpha.h; }
  // Blocks with their top-left pixel at (x, y), weighted ahead of or behind the offset.
  int ahead(int x, int y) const {
    if (!inside(x, y) || !inside(x + 1, y + 1)) return 0;
    return int((wA * alpha.at(x, y) + wB * alpha.at(x + 1, y) + wC * alpha.at(x, y + 1) + wD * alpha.at(x + 1, y + 1)) >> 8);
  }
  int behind(int x, int y) const {
    if (!inside(x, y) || !inside(x + 1, y + 1)) return 0;
    return int((wD * alpha.at(x, y) + wC * alpha.at(x + 1, y) + wB * alpha.at(x, y + 1) + wA * alpha.at(x + 1, y + 1)) >> 8);
  }

  uint32_t color(int v) const {
    int64_t s = int64_t(std::abs(v)) * f.strength;
    if (v >= 0) return multiplyColorChannels(p1, s < 65536 ? uint32_t(s >> 8) : 255);
    return multiplyColorChannels(p2, s <= 65535 ? uint32_t((s >> 8) & 0xff) : 255);
  }

  // The pixel, or false where the definition leaves it to the copier's
  // blend (outer kinds over a partly covered source pixel).
  bool pixel(int x, int y, uint32_t& out) const {
    uint32_t s = sourceAt(src, x, y);
    int v = f.twoSided ? ahead(x + dx, y + dy) - behind(x - dx - 1, y - dy - 1) : behind(x - dx - 1, y - dy - 1);
    uint32_t c = color(v);
    if (f.inner) {
      if (x < 0 || y < 0 || x >= src.width() || y >= src.height()) {
        out = 0;
      } else if (s >> 24 == 255) {
        out = over(c, s);
      } else {
        out = multiplyColorChannels(over(c, unpremultiplyColor(s) | 0xFF000000u), s >> 24);
      }
      return true;
    }
    // Outer, drawSource, no knockout: the shadow, then the object over it.
    if (s >> 24 == 0) return out = c, true;
    if (s >> 24 == 255) return out = s, true;
    return false;
  }
};

// ---- Sheets ----

struct Sheet {
  int columns, rows;
  std::unique_ptr<MemoryPixelBuffer> image;
  Sheet(FilterTestHost& host, int columns, int rows)
      : columns(columns), rows(rows), image(host.buffer(columns * kCell, rows * kCell)) {}
  // Places a filtered plane with the source buffer centred in the cell.
  void place(int column, int row, const Plane& p) {
    const int ox = column * kCell + (kCell - kSource) / 2, oy = row * kCell + (kCell - kSource) / 2;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        int cx = ox + p.x0 + x, cy = oy + p.y0 + y;
        if (cx < column * kCell || cy < row * kCell || cx >= (column + 1) * kCell || cy >= (row + 1) * kCell)
          continue;
        image->setPixel32(cx, cy, p.px[size_t(y) * p.w + x]);
      }
  }
};

// Every pixel the reference defines must agree; returns how many it checked.
int expectAgrees(const Plane& got, const std::function<bool(int, int, uint32_t&)>& want, const std::string& what) {
  int checked = 0, wrong = 0;
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x) {
      uint32_t w;
      if (!want(got.x0 + x, got.y0 + y, w)) continue;
      ++checked;
      uint32_t g = got.px[size_t(y) * got.w + x];
      if (g != w && ++wrong <= 3)
        ADD_FAILURE() << what << " at (" << got.x0 + x << ", " << got.y0 + y << "): " << std::hex << g
                      << " instead of " << w;
    }
  EXPECT_EQ(wrong, 0) << what;
  return checked;
}

const int kQualities[] = {1, 2, 3, 15};

TEST(FilterGolden, BlurAndShadowFamilyAtEveryQuality) {
  FilterTestHost host;
  auto star = rasterStar(host);
  Sheet sheet(host, 4, 6);
  for (int column = 0; column < 4; ++column) {
    const int q = kQualities[column];
    const std::string at = " at quality " + std::to_string(q);

    CoreBlurFilter blur(4, 3, q);
    Plane b = applyFilter(host, blur, *star);
    Plane want = referenceBlur(*star, b, q, 4, 3);
    expectAgrees(b, [&](int x, int y, uint32_t& w) { return w = want.at(x, y), true; }, "blur" + at);
    sheet.place(column, 0, b);

    CoreDropShadowFilter shadow;
    shadow.color = 0xC0202020u;
    shadow.quality = q;
    shadow.distance = 4;
    shadow.angle = 0.785398163;
    Plane s = applyFilter(host, shadow, *star);
    ShadowReference sr(shadow, *star, s);
    EXPECT_GT(expectAgrees(s, [&](int x, int y, uint32_t& w) { return sr.pixel(x, y, w); }, "drop shadow" + at),
              s.w * s.h / 2);
    sheet.place(column, 1, s);

    CoreGlowFilter glow;
    glow.color = 0xFFFF8000u;
    glow.quality = q;
    glow.blurX = glow.blurY = 6;
    glow.strength = 512;
    Plane g = applyFilter(host, glow, *star);
    ShadowReference gr(glow, *star, g);
    expectAgrees(g, [&](int x, int y, uint32_t& w) { return gr.pixel(x, y, w); }, "glow" + at);
    sheet.place(column, 2, g);

    CoreBevelFilter bevel;
    bevel.inner = true;
    bevel.color = 0xFFFFFFFFu;
    bevel.secondColor = 0xFF000000u;
    bevel.quality = q;
    bevel.distance = 2;
    bevel.angle = 0.785398163;
    Plane v = applyFilter(host, bevel, *star);
    ShadowReference vr(bevel, *star, v);
    expectAgrees(v, [&](int x, int y, uint32_t& w) { return vr.pixel(x, y, w); }, "inner bevel" + at);
    sheet.place(column, 3, v);

    // The gradient kinds take their colours from the table the stops make;
    // the table itself is checked elsewhere.
    const uint32_t colors[] = {0x00FF0000u, 0xFFFFFF00u, 0xFF00C0FFu};
    const uint8_t ratios[] = {0, 128, 255};
    CoreGradientFilter gradientGlow(false);
    gradientGlow.setStops(3, colors, ratios);
    gradientGlow.quality = q;
    gradientGlow.blurX = gradientGlow.blurY = 5;
    sheet.place(column, 4, applyFilter(host, gradientGlow, *star));

    CoreGradientFilter gradientBevel(true);
    const uint32_t bevelColors[] = {0xFF000000u, 0x00808080u, 0xFFFFFFFFu};
    gradientBevel.setStops(3, bevelColors, ratios);
    gradientBevel.inner = true;
    gradientBevel.quality = q;
    gradientBevel.distance = 3;
    gradientBevel.angle = 0.785398163;
    sheet.place(column, 5, applyFilter(host, gradientBevel, *star));
  }
  checkGoldenImage(TQ_FILTERS_GOLDEN_DIR, "blur_and_shadows", goldenFromBuffer32(*sheet.image));
}

// Straight channels of a premultiplied pixel.
void channels(uint32_t p, int& a, int& r, int& g, int& b) {
  uint32_t u = unpremultiplyColor(p);
  a = int(u >> 24), r = int((u >> 16) & 255), g = int((u >> 8) & 255), b = int(u & 255);
}

TEST(FilterGolden, ConvolutionColorMatrixDisplacementAndShader) {
  FilterTestHost host;
  auto star = rasterStar(host);
  Sheet sheet(host, 3, 4);

  // Convolutions, clamped at the edges, alpha preserved or summed.
  struct Conv {
    int x, y;
    std::vector<float> m;
    float divisor, bias;
    bool preserveAlpha;
  } convs[] = {{3, 3, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1, 0, true},  // sharpen
               {3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0, false},     // box average
               {3, 3, {-2, -1, 0, -1, 1, 1, 0, 1, 2}, 1, 64, true}}; // emboss
  for (int i = 0; i < 3; ++i) {
    const Conv& k = convs[i];
    CoreConvolutionFilter f;
    f.resize(k.x, k.y);
    f.matrix() = k.m;
    f.divisor = k.divisor;
    f.bias = k.bias;
    f.preserveAlpha = k.preserveAlpha;
    f.clamp = true;
    Plane got = applyFilter(host, f, *star);
    expectAgrees(
        got,
        [&](int x, int y, uint32_t& w) {
          float sa = 0, sr = 0, sg = 0, sb = 0;
          for (int v = 0; v < k.y; ++v)
            for (int u = 0; u < k.x; ++u) {
              float wt = k.m[size_t(v * k.x + u)];
              if (wt == 0) continue;
              int a, r, g, b;
              channels(star->pixel32(std::clamp(x + u - k.x / 2, 0, kSource - 1),
                                     std::clamp(y + v - k.y / 2, 0, kSource - 1)),
                       a, r, g, b);
              sa += wt * float(a), sr += wt * float(r), sg += wt * float(g), sb += wt * float(b);
            }
          float F = k.divisor == 0 ? 1.0f : 1.0f / k.divisor, K = k.bias - 0.499f;
          auto out = [&](float s) { return int(std::clamp(std::nearbyint(std::fmaf(s, F, K)), 0.0f, 255.0f)); };
          int alpha = k.preserveAlpha ? int(star->pixel32(std::clamp(x, 0, kSource - 1), std::clamp(y, 0, kSource - 1)) >> 24)
                                      : out(sa);
          uint32_t word = 0xFF000000u | uint32_t(out(sr)) << 16 | uint32_t(out(sg)) << 8 | uint32_t(out(sb));
          w = alpha == 255 ? word : multiplyColorChannels(word, uint32_t(alpha));
          return true;
        },
        "convolution " + std::to_string(i));
    sheet.place(i, 0, got);
  }

  // Colour matrices: the fixed-point path (a colour swap with a tint), the
  // double path (a red row beyond the fixed-point limit) and alpha only.
  float swap[20] = {0, 0, 1, 0, 20, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  float loud[20] = {16, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0, 1, 0};
  float faded[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0};
  const float* matrices[] = {swap, loud, faded};
  for (int i = 0; i < 3; ++i) {
    CoreColorMatrixFilter f;
    float m[20];
    std::copy(matrices[i], matrices[i] + 20, m);
    f.setMatrix(m);
    EXPECT_EQ(f.fixedReady(), i == 0);
    EXPECT_EQ(f.alphaOnly(), i == 2);
    Plane got = applyFilter(host, f, *star);
    expectAgrees(
        got,
        [&](int x, int y, uint32_t& w) {
          uint32_t s = star->pixel32(x, y);
          if (i == 2) {
            const uint32_t G = uint32_t(std::trunc(m[18] * 256));
            w = ((s & 0x00FF00FF) * G >> 8 & 0x00FF00FF) | (((s >> 8) & 0x00FF00FF) * G & 0xFF00FF00);
            return true;
          }
          int ch[4];
          channels(s, ch[3], ch[0], ch[1], ch[2]);
          if (unpremultiplyColor(s) == 0) {
            auto z = [&](float v) { return uint32_t(std::clamp(int(std::nearbyint(v)), 0, 255)); };
            w = multiplyColorChannels(0xFF000000u | z(m[4]) << 16 | z(m[9]) << 8 | z(m[14]), z(m[19]));
            return true;
          }
          int out[4];
          for (int row = 0; row < 4; ++row) {
            const float* e = m + row * 5;
            if (i == 0) {
              int64_t sum = int64_t(ch[0]) * std::lrint(e[0] * 2048) + int64_t(ch[1]) * std::lrint(e[1] * 2048) +
                            int64_t(ch[2]) * std::lrint(e[2] * 2048) + int64_t(ch[3]) * std::lrint(e[3] * 2048) +
                            std::lrint(e[4] * 2048);
              out[row] = sum < 0 ? 0 : sum < 522240 ? int(sum >> 11) : 255;
            } else {
              double v = std::fma(ch[3], double(e[3]),
                                  std::fma(ch[2], double(e[2]), std::fma(ch[0], double(e[0]), ch[1] * double(e[1])))) +
                         double(e[4]);
              out[row] = std::clamp(int(std::nearbyint(v)), 0, 255);
            }
          }
          uint32_t word = 0xFF000000u | uint32_t(out[0]) << 16 | uint32_t(out[1]) << 8 | uint32_t(out[2]);
          w = out[3] < 255 ? multiplyColorChannels(word, uint32_t(out[3])) : word;
          return true;
        },
        "colour matrix " + std::to_string(i));
    sheet.place(i, 1, got);
  }

  // Displacement: a map whose red and green run across the star, in three modes.
  TestMapBitmap map(host, kSource, kSource);
  for (int y = 0; y < kSource; ++y)
    for (int x = 0; x < kSource; ++x)
      map.buffer().setPixel32(x, y, 0xFF000000u | uint32_t(128 + int(60 * std::sin(y / 4.0))) << 16 |
                                        uint32_t(128 + int(60 * std::cos(x / 5.0))) << 8);
  const int modes[] = {CoreDisplacementMapFilter::kWrap, CoreDisplacementMapFilter::kClamp,
                       CoreDisplacementMapFilter::kColor};
  for (int i = 0; i < 3; ++i) {
    CoreDisplacementMapFilter f;
    f.setMap(&map);
    f.componentX = CoreDisplacementMapFilter::kRed;
    f.componentY = CoreDisplacementMapFilter::kGreen;
    f.setScale(12, 12);
    f.mode = modes[i];
    f.color = 0x80FF4000u;
    Plane got = applyFilter(host, f, *star);
    if (modes[i] == CoreDisplacementMapFilter::kClamp) {
      // The definition's clamped bilinear sample, inside the map.
      const int k = int(std::trunc(12.0 * 256));
      expectAgrees(
          got,
          [&](int x, int y, uint32_t& w) {
            if (x < 0 || y < 0 || x >= kSource || y >= kSource) return false;
            uint32_t mp = map.buffer().pixel32(x, y);
            int nx = ((int((mp >> 16) & 255) - 128) * k) >> 8, ny = ((int((mp >> 8) & 255) - 128) * k) >> 8;
            int X = x + (nx >> 8), Y = y + (ny >> 8), fx = nx & 255, fy = ny & 255;
            auto px = [&](int u, int v) { return star->pixel32(std::clamp(u, 0, kSource - 1), std::clamp(v, 0, kSource - 1)); };
            if (fx == 0 && fy == 0) return w = px(X, Y), true;
            uint32_t q[4] = {px(X, Y), px(X + 1, Y), px(X, Y + 1), px(X + 1, Y + 1)};
            uint32_t wt[4] = {uint32_t((256 - fy) * (256 - fx) >> 8), uint32_t((256 - fy) * fx >> 8),
                              uint32_t(fy * (256 - fx) >> 8), uint32_t(fy * fx >> 8)};
            w = 0;
            for (int s = 0; s < 32; s += 8) {
              uint32_t sum = 0;
              for (int j = 0; j < 4; ++j) sum += ((q[j] >> s) & 255) * wt[j];
              w |= ((sum >> 8) & 255) << s;
            }
            return true;
          },
          "clamped displacement");
    }
    sheet.place(i, 2, got);
  }
  // The shader filter with a program handed in (the system compiles no
  // shader byte code): every pixel is the one 3 right and 2 down of it, the
  // transparent border beyond the source.
  ShaderProgram* program = shaderShiftProgram(3, 2);
  ASSERT_NE(program, nullptr);
  CoreShaderFilter shader;
  shader.setShader(&shader, program);
  program->release();
  Plane shifted = applyFilter(host, shader, *star);
  expectAgrees(shifted, [&](int x, int y, uint32_t& w) { return w = sourceAt(*star, x + 3, y + 2), true; },
               "shifting shader");
  sheet.place(0, 3, shifted);
  checkGoldenImage(TQ_FILTERS_GOLDEN_DIR, "convolution_color_displacement_shader", goldenFromBuffer32(*sheet.image));
}

}  // namespace
}  // namespace tq
