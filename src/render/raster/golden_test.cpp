// Golden images: scenes painted by the rasterizer are compared, decoded
// pixel by pixel, with PNG files under testdata/. TQ_UPDATE_GOLDENS=1
// rewrites the files instead (review them before committing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "render/raster/raster_test_host.h"
#include "render/raster/rasterizer.h"

namespace tq {
namespace {

// Target pixels as stored: 32-bit words as (R, G, B, A) bytes (premultiplied
// where the target is), 5-5-5 fields widened losslessly with alpha 255.
GoldenImage fromBuffer(const MemoryPixelBuffer& b) {
  // Format 0 is read as 16-bit words below; the other formats go through the shared 32-bit
  // conversion.
  if (b.format() != 0) return goldenFromBuffer32(b);
  GoldenImage img{b.width(), b.height(), std::vector<uint8_t>(size_t(b.width()) * b.height() * 4)};
  // Copying the top three bits of a field into the low three keeps 0 at 0 and takes 31 to 248 | 7
  // = 255; 16 becomes 128 | 4 = 132. Different fields stay different, so a one-step error still
  // shows in the comparison.
  auto widen = [](int c) { return uint8_t(c << 3 | c >> 2); };
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * img.w + x) * 4];
      uint16_t v = b.pixel16(x, y);
      // Red sits in bits 10-14, green in 5-9 and blue in 0-4; bit 15 is left out of the
      // comparison.
      p[0] = widen((v >> 10) & 31);
      p[1] = widen((v >> 5) & 31);
      p[2] = widen(v & 31);
      p[3] = 255;
    }
  return img;
}

void checkGolden(const std::string& name, const MemoryPixelBuffer& b) {
  checkGoldenImage(TQ_RASTER_GOLDEN_DIR, name, fromBuffer(b));
}

// Scene building: shapes of lines and quadratics in pixels, scaled by the
// factor, each with its own fill.
struct Painter {
  // Declaration order matters: the buffer and the rasterizer are built with the host's address, so
  // the host comes first and is destroyed last. The lists further down go before the rasterizer
  // does.
  TestRasterHost host;
  MemoryPixelBuffer buffer;
  Rasterizer r;
  // Images outlive the fills that lock them.
  std::vector<std::unique_ptr<BitmapImage>> images;
  std::vector<std::unique_ptr<FillSource>> fills;
  // Each shape's edges stay here for the painter's life, because the rasterizer is handed raw
  // pointers into them and paints only at a later flush.
  std::vector<std::unique_ptr<std::vector<RasterEdge>>> edges;
  int f;

  // The version goes to the host, and StackLimitByVersion relies on it. Coordinates given to the
  // helpers are always pixels; only shape() multiplies by the factor.
  Painter(int w, int h, int format, int factor, int version = 10)
      : host(1, version), buffer(&host, w, h, format), r(&host), f(factor) {
    r.attach(&buffer, nullptr, factor);
    r.setQualityFlags(1);
    r.reset();
  }

  FillSource* solid(uint32_t argb) {
    fills.push_back(std::make_unique<FillSource>());
    FillSource* s = fills.back().get();
    s->setSolid(nullptr, (argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24);
    return s;
  }

  // A closed path: points in pixels; a control point after a point (marked
  // curve) makes the segment a quadratic.
  struct Pt {
    // A control point must sit between two plain points, and a path must begin with a plain one,
    // since shape() reads every segment's start as a point on the outline.
    double x, y;
    bool control = false;
  };
  void shape(const std::vector<Pt>& pts, FillSource* fill, uint8_t rule) {
    auto list = std::make_unique<std::vector<RasterEdge>>();
    // Rounds to the nearest subpixel: 35.3 becomes 35 at factor 1, 141 at factor 4 (35.25 pixels)
    // and 565 at factor 16 (35.3125 pixels).
    auto sx = [&](double v) { return int32_t(std::lround(v * f)); };
    size_t n = pts.size();
    for (size_t i = 0; i < n;) {
      const Pt& a = pts[i];
      // The modulo closes the path: the last point joins the first, and a control point in last
      // place bends the segment back to the first.
      if (!pts[(i + 1) % n].control) {
        const Pt& b = pts[(i + 1) % n];
        RasterEdge e;
        e.setLine(sx(a.x), sx(a.y), sx(b.x), sx(b.y));
        // A segment that is level after rounding crosses no sample row, so it is dropped; a
        // rectangle keeps just its two upright sides.
        if (e.y1 != e.y2) list->push_back(e);
        i += 1;
      } else {
        const Pt& c = pts[(i + 1) % n];
        const Pt& b = pts[(i + 2) % n];
        appendQuadraticEdges(*list, sx(a.x), sx(a.y), sx(c.x), sx(c.y), sx(b.x), sx(b.y));
        i += 2;
      }
    }
    for (RasterEdge& e : *list) {
      e.rule = rule;
      e.fill0 = fill;
    }
    // Links are made only once the list is complete, since a growing vector may move its elements
    // and leave earlier pointers dangling. Writing the test as i + 1 keeps an empty list from
    // wrapping below zero.
    for (size_t i = 0; i + 1 < list->size(); ++i) (*list)[i].next = &(*list)[i + 1];
    fill->release();
    // The fill is prepared after bitmap() or gradient() has written its inverse matrix, and before
    // the shape that uses it is added.
    fill->prepare(&r);
    if (!list->empty()) r.addShape(list->data(), fill, nullptr, nullptr);
    // Moving the owner leaves the vector where it is, so the links and the head passed to addShape
    // stay valid.
    edges.push_back(std::move(list));
  }

  void rect(double x0, double y0, double x1, double y1, FillSource* fill) {
    shape({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, fill, kRuleNonZero);
  }

  // Each step turns 144 degrees, so the outline visits every second tip and crosses itself. The
  // middle pentagon is wound twice: even-odd leaves it open, non-zero fills it.
  void star(double cx, double cy, double radius, FillSource* fill, uint8_t rule) {
    std::vector<Pt> pts;
    for (int i = 0; i < 5; ++i) {
      double a = -M_PI / 2 + i * 4 * M_PI / 5;
      pts.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
    shape(pts, fill, rule);
  }

  void circle(double cx, double cy, double radius, FillSource* fill) {
    std::vector<Pt> pts;
    const int k = 8;
    double t = std::tan(M_PI / k);
    for (int i = 0; i < k; ++i) {
      double a = 2 * M_PI * i / k, b = 2 * M_PI * (i + 0.5) / k;
      pts.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
      // The control point lies where the tangents at the two arc ends meet, at radius / cos(pi /
      // 8), written here as sqrt(1 + tan^2). For radius 18 that is about 19.48.
      double cr = radius * std::sqrt(1 + t * t);
      pts.push_back({cx + cr * std::cos(b), cy + cr * std::sin(b), true});
    }
    shape(pts, fill, kRuleNonZero);
  }

  BitmapImage* checker(int w, int h, bool alpha) {
    images.push_back(std::make_unique<BitmapImage>());
    BitmapImage* img = images.back().get();
    img->create(BitmapImage::kArgb32, w, h, nullptr, false, false);
    img->setHasAlpha(alpha);
    auto* p = reinterpret_cast<uint32_t*>(img->bits());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t c = ((x + y) & 1) ? 0xffd04020u : 0xff2050e0u;
        if (x == 0 || y == 0) c = 0xff20c040u;
        // Later tests win: in an 8 x 8 image column 4 is clear even in the green top row, but the
        // pixel at (4, 4) takes the translucent row's colour. Without alpha every pixel stays
        // opaque, matching the flag set above.
        if (alpha && x == w / 2) c = 0;  // a clear column
        if (alpha && y == h / 2) c = 0x80401008u;
        p[size_t(y) * w + x] = c;
      }
    return img;
  }

  // The scale is target pixels per bitmap pixel, and (tx, ty) is the target point where the
  // bitmap's corner lands.
  FillSource* bitmap(BitmapImage* img, double scale, double angle, double tx, double ty, bool clipped,
                     bool smooth, const ColorTransformRecord* ct = nullptr) {
    fills.push_back(std::make_unique<FillSource>());
    FillSource* s = fills.back().get();
    MATRIX m;
    s->setBitmap(ct, img, m, clipped, smooth);
    if (BitmapFillData* d = s->bitmapData()) {
      // Target pixels to bitmap pixels.
      double c = std::cos(angle) / scale, sn = std::sin(angle) / scale;
      // Entries are 16.16 fixed point: scale 3 at angle 0 gives 65536 / 3 = 21845. The translation
      // is the negated, rotated and scaled (tx, ty), so that point maps to bitmap (0, 0).
      d->inverse.a = int32_t(std::lround(c * 65536));
      d->inverse.b = int32_t(std::lround(-sn * 65536));
      d->inverse.c = int32_t(std::lround(sn * 65536));
      d->inverse.d = int32_t(std::lround(c * 65536));
      d->inverse.tx = int32_t(std::lround(-(c * tx + sn * ty) * 65536));
      d->inverse.ty = int32_t(std::lround(-(-sn * tx + c * ty) * 65536));
    }
    return s;
  }

  FillSource* gradient(bool linear, int spread, int focal, double cx, double cy, double radius, double angle,
                       std::vector<std::pair<uint8_t, uint32_t>> stops, int interpolation = 0) {
    fills.push_back(std::make_unique<FillSource>());
    FillSource* s = fills.back().get();
    GradientRecord g;
    g.count = uint8_t(stops.size());
    for (size_t i = 0; i < stops.size(); ++i) {
      g.ratios[i] = stops[i].first;
      g.colors[i] = stops[i].second;
    }
    MATRIX m;
    // Spread goes above the two interpolation bits: spread 2 with interpolation 1 is passed as 9.
    s->setGradient(nullptr, linear, uint8_t(spread << 2 | interpolation), focal, m, g);
    // Target pixels (1/256) to the gradient square (radius 2^22).
    double k = 4194304.0 / (radius * 256.0);
    double c = std::cos(angle) * k, sn = std::sin(angle) * k;
    MATRIX& inv = s->gradientData()->inverse;
    inv.a = int32_t(std::lround(c * 65536));
    inv.b = int32_t(std::lround(-sn * 65536));
    inv.c = int32_t(std::lround(sn * 65536));
    inv.d = int32_t(std::lround(c * 65536));
    // The translation is in whole gradient units, unlike the 16.16 entries above; the 256 turns
    // the centre's pixels into the input unit. For centre 60 and radius 8, 2048 x 15360 = 31457280
    // is cancelled exactly, so the centre maps to 0.
    inv.tx = int32_t(std::lround(-(c * cx + sn * cy) * 256));
    inv.ty = int32_t(std::lround(-(-sn * cx + c * cy) * 256));
    return s;
  }
};

TEST(Golden, StarsAndCurves) {
  Painter p(120, 64, 2, 4);
  p.r.addBackground(0xf0, 0xf0, 0xf0, false, nullptr, 0);
  p.star(30, 32, 28, p.solid(0xff2040a0), kRuleEvenOdd);
  p.star(90, 32, 28, p.solid(0xffa02040), kRuleNonZero);
  // The translucent circle reaches over the inner tips of both stars, so it blends with each
  // star's colour as well as with the background.
  p.circle(60, 32, 18, p.solid(0xa0208020));
  p.r.flush();
  checkGolden("stars_curves", p.buffer);
}

TEST(Golden, Factors) {
  struct Case {
    int factor;
    bool linear;
    const char* name;
  } cases[] = {{1, false, "factor1"},  {2, false, "factor2"},  {4, false, "factor4"},
               {8, false, "factor8"},  {16, false, "factor16"}, {8, true, "factor8_linear"}};
  for (const Case& c : cases) {
    Painter p(64, 40, 2, c.factor);
    // Factor 8 is painted twice, differing only in this setting, so its effect shows between those
    // two images.
    p.r.setLinearAveraging(c.linear);
    p.r.addBackground(0, 0, 0, false, nullptr, 0);
    p.circle(20, 20, 15.3, p.solid(0xffffffff));
    p.star(46, 20, 17, p.solid(0xffffc040), kRuleNonZero);
    p.r.flush();
    checkGolden(c.name, p.buffer);
  }
}

TEST(Golden, SolidsOnEveryFormat) {
  for (int format : {0, 1, 2}) {
    for (bool over : {false, true}) {
      Painter p(64, 32, format, 4);
      if (over) {
        // Content already in the target: translucent shapes composite onto it.
        p.r.addBackground(0x30, 0x60, 0x90, false, nullptr, 0);
        p.rect(0, 0, 64, 32, p.solid(0xff906030));
        // This flush puts the first layer into the target; the second one adds no background, so
        // its shapes blend with stored pixels.
        p.r.flush();
      } else {
        p.r.addBackground(0xff, 0xff, 0xff, false, nullptr, 0);
      }
      p.rect(4, 4, 40, 28, p.solid(0xff6496c8));
      // Centred on the rectangle's right side, so half of it blends over the rectangle and half
      // over what lies beneath.
      p.circle(40, 16, 13, p.solid(0x80ff2000));
      p.star(20, 16, 12, p.solid(0x4000ff00), kRuleNonZero);
      p.r.flush();
      checkGolden("solids_f" + std::to_string(format) + (over ? "_over" : ""), p.buffer);
    }
  }
}

TEST(Golden, Bitmaps) {
  Painter p(160, 96, 2, 4, 10);
  p.r.addBackground(0x80, 0x80, 0x80, false, nullptr, 0);
  BitmapImage* img = p.checker(8, 8, true);
  BitmapImage* big = p.checker(48, 48, false);
  p.rect(2, 2, 38, 38, p.bitmap(img, 3.3, 0.3, 6, 4, false, false));  // nearest, repeated, rotated
  p.rect(42, 2, 78, 38, p.bitmap(img, 3.3, 0.3, 46, 4, false, true));  // bilinear, repeated
  p.rect(82, 2, 118, 38, p.bitmap(img, 3, 0, 88, 8, true, true));      // bilinear, clipped
  p.rect(122, 2, 158, 38, p.bitmap(img, 1, 0, 126, 6, true, false));   // the 1:1 alpha-tested copy
  // At 1/3 the 48-pixel image covers 16 target pixels, so it repeats three times each way.
  p.rect(2, 42, 50, 90, p.bitmap(big, 1.0 / 3, 0, 2, 42, false, true));  // mip at 1/3
  ColorTransformRecord ct;
  ct.redMultiplier = 128;
  ct.blueOffset = 80;
  ct.alphaMultiplier = 200;
  // Runs after the fields are set, so that it classifies their final values.
  ct.classify();
  p.rect(54, 42, 102, 90, p.bitmap(img, 2.5, -0.4, 60, 44, false, true, &ct));  // colour transformed
  p.r.flush();
  checkGolden("bitmaps", p.buffer);
}

TEST(Golden, Gradients) {
  for (int factor : {4, 8}) {
    Painter p(160, 64, 2, factor);
    p.r.addBackground(0, 0, 0, false, nullptr, 0);
    std::vector<std::pair<uint8_t, uint32_t>> stops = {{0, 0xffff0000}, {128, 0xc000ff00}, {255, 0xff0000ff}};
    p.rect(2, 2, 38, 62, p.gradient(true, 0, 0, 20, 32, 16, 0.5, stops));
    // The gradient spans 16 pixels (52 to 68) in a rectangle 36 wide, so the spread mode decides
    // the colour on both sides.
    p.rect(42, 2, 78, 62, p.gradient(true, 1, 0, 60, 32, 8, 0.0, stops));
    p.rect(82, 2, 118, 62, p.gradient(false, 0, 0, 100, 32, 18, 0.0, stops));
    p.rect(122, 2, 158, 62, p.gradient(false, 2, 0x60, 140, 32, 10, 0.0, stops, 1));
    p.r.flush();
    checkGolden("gradients_x" + std::to_string(factor), p.buffer);
  }
}

TEST(Golden, ClearFill) {
  Painter p(64, 32, 2, 4);
  p.r.addBackground(0x40, 0x80, 0xc0, false, nullptr, 0);
  p.rect(0, 0, 64, 32, p.solid(0xffc08040));
  p.r.flush();
  // A clear background with a shape: everything outside it transparent.
  p.r.addBackground(0, 0, 0, true, nullptr, 0);
  p.circle(32, 16, 12, p.solid(0xff20a0ff));
  p.r.flush();
  // Clear rectangles cut holes through a solid background.
  Painter q(64, 32, 2, 4);
  // Fields run left, right, top, bottom: the first hole spans x 4 to 20 and y 4 to 12.
  SRECT holes[2] = {{4, 20, 4, 12}, {30, 60, 16, 28}};
  q.r.addBackground(0x40, 0x80, 0xc0, false, holes, 2);
  q.r.flush();
  checkGolden("clear_background", p.buffer);
  checkGolden("clear_rects", q.buffer);
}

TEST(Golden, StackLimitByVersion) {
  // Thirty translucent stripes over each other: supersampled stacks keep 12
  // fills below version 8 and 24 from it on (the last entry replaced).
  for (int version : {7, 8}) {
    Painter p(64, 16, 2, 4, version);
    p.r.addBackground(0xff, 0xff, 0xff, false, nullptr, 0);
    for (int i = 0; i < 30; ++i) {
      // Red and green change with each stripe, so which fills a full stack keeps shows in the
      // colour: stripe 3 is 0x306f1140.
      uint32_t c = 0x30000000u | uint32_t((i * 37) & 255) << 16 | uint32_t((i * 91) & 255) << 8 | 0x40;
      // Each stripe starts one pixel further right, so depth grows across the image: column 12 is
      // the first to hold 13 fills, column 24 the first to hold 25, and from column 29 all thirty
      // overlap.
      p.rect(0.5 + i, 0.5, 63.5, 15.5, p.solid(c));
    }
    p.r.flush();
    checkGolden("stack_v" + std::to_string(version), p.buffer);
  }
}

}  // namespace
}  // namespace tq
