// The software rasterizer on a seeded "game-like" 1280x800 scene (a
// full-screen 1:1 bitmap, curved shapes, translucent panels, smoothed
// scaled sprites, digit outlines), full repaint, on one thread and in
// bands; the same scene drawn by cairo on one thread as the peer (its mean
// pixel difference from ours is printed once as a same-scene check); and
// single fills at factors 1, 4 and 16; and one scene per kind of work
// (stars under both rules, hairlines, curves with far control points,
// bitmaps nearest, bilinear and repeating, translucent overlaps, a
// 1,000-edge polygon, gradients, tiny shapes, a small star, hairline fans,
// small rotated smoothed bitmaps, coordinates near the integer limits,
// extreme curves, and huge shapes whose edges are all active) beside cairo
// at its best antialiasing.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "render/raster/raster_test_host.h"
#include "render/raster/rasterizer.h"

namespace tq::bench_raster {
namespace {

// The default target size. The small star and the huge shapes set their own in SceneSpec, so
// painters of a spec must use its w and h.
constexpr int kW = 1280, kH = 800;

// The timed work of a benchmark, never inlined: bench/raster_vs_cairo.sh
// counts the instructions of one call of it (the paint before it warms the
// pools and caches).
template <class F>
__attribute__((noinline)) void timedWork(F&& f) {
  f();
}

// A segment starts where the previous one ended, or at the path's sx, sy. For straight lines cx
// and cy are unused and written as 0.
struct Seg {
  bool quad;
  double cx, cy, x, y;  // control (quads) and end point
};
// The segments have to lead back to the start: cairo closes a path itself, but OurScene turns just
// the listed segments into edges.
struct Path {
  double sx, sy;
  std::vector<Seg> segs;
};
// One shape with one fill, read by both painters in the same order: a gradient if set, else a
// bitmap if image is not negative, else the solid colour. The solid argb is premultiplied, unlike
// the gradient stops, and both painters undo that.
struct Shape {
  std::vector<Path> paths;
  bool evenOdd = false;
  uint32_t argb = 0;  // solid when image < 0
  // Index into SceneSpec::images.
  int image = -1;
  // Maps x = a*u + c*v + tx and y = b*u + d*v + ty. Both painters sample from target to image and
  // so invert it; its determinant must not be 0.
  double m[6] = {1, 0, 0, 1, 0, 0};  // bitmap pixels -> target pixels (a b c d tx ty)
  // A bitmap that isn't clipped repeats over the whole shape.
  bool smooth = false, clipped = false;
  // 1 linear (along x from gx - gr to gx + gr), 2 radial (centre gx, gy,
  // radius gr); stops at 0 and 255, unpremultiplied ARGB.
  int gradient = 0;
  double gx = 0, gy = 0, gr = 1;
  uint32_t stop0 = 0, stop1 = 0;
};
// Rows are packed, w pixels each without padding; the copy into our bitmap and the stride given to
// cairo both count on it.
struct SceneImage {
  int w, h;
  std::vector<uint32_t> px;  // premultiplied ARGB
};
struct SceneSpec {
  std::vector<SceneImage> images;
  std::vector<Shape> shapes;
  int w = kW, h = kH;
};

// Eight quadratic curves of 45 degrees each. Ends lie on the ellipse; controls lie where the
// tangents at two neighbouring ends meet, which is 1/cos(22.5 degrees), about 1.082, times as far
// out. With rx = 100 a control is 108.2 from the centre. The reverse flag turns the winding
// direction.
Path ellipse(double cx, double cy, double rx, double ry, bool reverse) {
  Path p;
  const int k = 8;
  // The secant of pi/8, written as sqrt(1 + tan^2).
  double t = std::sqrt(1 + std::pow(std::tan(M_PI / k), 2));
  auto pt = [&](double a, double s) { return std::pair{cx + rx * s * std::cos(a), cy + ry * s * std::sin(a)}; };
  double dir = reverse ? -1 : 1;
  auto [x0, y0] = pt(0, 1);
  p.sx = x0;
  p.sy = y0;
  for (int i = 0; i < k; ++i) {
    auto [qx, qy] = pt(dir * 2 * M_PI * (i + 0.5) / k, t);
    auto [ex, ey] = pt(dir * 2 * M_PI * (i + 1) / k, 1);
    p.segs.push_back({true, qx, qy, ex, ey});
  }
  return p;
}

Path rectPath(double x0, double y0, double x1, double y1) {
  return {x0, y0, {{false, 0, 0, x1, y0}, {false, 0, 0, x1, y1}, {false, 0, 0, x0, y1}, {false, 0, 0, x0, y0}}};
}

// The seed fixes the scene, so ours and cairo's benchmark get the same shapes by both passing
// 1234. Adding or removing a draw from rng changes everything generated after it.
SceneSpec makeScene(uint32_t seed) {
  std::mt19937 rng(seed);
  // The generator yields 32 bits; dividing by 2^32 gives a value from 0 up to but not including 1,
  // so b itself is left out apart from rounding.
  auto uni = [&](double a, double b) { return a + (b - a) * (rng() / 4294967296.0); };
  SceneSpec s;
  SceneImage back{kW, kH, std::vector<uint32_t>(size_t(kW) * kH)};
  // Red grows along x and green along y, and the xor adds a fine blue texture between 96 and 159.
  // Alpha is 255, so premultiplying would change nothing.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      back.px[size_t(y) * kW + x] = 0xff000000u | uint32_t((x * 255) / kW) << 16 | uint32_t((y * 255) / kH) << 8 |
                                    uint32_t(((x ^ y) & 63) + 96);
  s.images.push_back(std::move(back));
  SceneImage sprite{64, 64, std::vector<uint32_t>(64 * 64)};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // The centre of a 64-pixel side is 31.5. Up to distance 28 the disc is opaque, then it fades
      // over 3 pixels in steps of 85 per pixel: at 29.5 alpha is 127, from 31 on it is 0.
      double d = std::hypot(x - 31.5, y - 31.5);
      uint32_t a = d < 28 ? 255 : d < 31 ? uint32_t((31 - d) * 85) : 0;
      uint32_t r = uint32_t(((x / 8 + y / 8) & 1) ? 230 : 40), g = uint32_t(x * 4), b = uint32_t(y * 4);
      // Colours are multiplied by alpha as the image format asks: 230 at alpha 127 becomes 114,
      // rounded down.
      sprite.px[size_t(y) * 64 + x] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
    }
  s.images.push_back(std::move(sprite));

  Shape bg;
  bg.paths.push_back(rectPath(0, 0, kW, kH));
  bg.image = 0;
  bg.clipped = true;
  s.shapes.push_back(bg);
  for (int i = 0; i < 60; ++i) {
    Shape sh;
    sh.paths.push_back(ellipse(uni(0, kW), uni(0, kH), uni(10, 90), uni(10, 90), false));
    // About one ellipse in three is translucent (alpha 160), the others opaque, so the scene has
    // both blended and plain spans.
    uint32_t a = rng() % 3 == 0 ? 0xa0 : 0xff;
    uint32_t c = rng() & 0xffffff;
    auto pm = [a](uint32_t v) { return v * a / 255; };
    sh.argb = a << 24 | pm((c >> 16) & 255) << 16 | pm((c >> 8) & 255) << 8 | pm(c & 255);
    s.shapes.push_back(sh);
  }
  for (int i = 0; i < 8; ++i) {
    Shape sh;
    double x = uni(0, kW - 300), y = uni(0, kH - 150);
    sh.paths.push_back(rectPath(x, y, x + uni(150, 300), y + uni(60, 150)));
    // Already premultiplied: 32 at alpha 96 stands for a grey of 85.
    sh.argb = 0x60202020;
    s.shapes.push_back(sh);
  }
  for (int i = 0; i < 12; ++i) {
    Shape sh;
    double sc = uni(1.3, 2.5), ang = uni(-0.3, 0.3), x = uni(50, kW - 200), y = uni(50, kH - 200);
    sh.image = 1;
    sh.smooth = true;
    sh.clipped = true;
    double c = std::cos(ang) * sc, sn = std::sin(ang) * sc;
    // Rotation and scale with the image's corner at x, y. The same matrix maps the outline below,
    // so shape and bitmap edges coincide.
    double m[6] = {c, sn, -sn, c, x, y};
    std::copy(m, m + 6, sh.m);
    // Starts at the image of corner (0, 0), which is x, y itself; the loop visits the other three
    // corners and returns there.
    Path p{x, y, {}};
    auto map = [&](double u, double v) { return std::pair{m[0] * u + m[2] * v + m[4], m[1] * u + m[3] * v + m[5]}; };
    for (auto [u, v] : {std::pair{64.0, 0.0}, {64.0, 64.0}, {0.0, 64.0}, {0.0, 0.0}}) {
      auto [px, py] = map(u, v);
      p.segs.push_back({false, 0, 0, px, py});
    }
    sh.paths.push_back(p);
    s.shapes.push_back(sh);
  }
  for (int i = 0; i < 20; ++i) {
    // Digit-like outlines: rings (a 0) and double rings (an 8), even-odd.
    Shape sh;
    double x = 40 + i * 60, y = 740;
    // The ellipses all wind the same way, so under the nonzero rule the inner ones would count 2
    // and be filled; even-odd is what makes them holes.
    sh.evenOdd = true;
    sh.argb = 0xfff0f0f0;
    if (i % 2 == 0) {
      sh.paths.push_back(ellipse(x, y, 20, 30, false));
      sh.paths.push_back(ellipse(x, y, 12, 22, false));
    } else {
      sh.paths.push_back(ellipse(x, y - 14, 16, 15, false));
      sh.paths.push_back(ellipse(x, y - 14, 9, 8, false));
      sh.paths.push_back(ellipse(x, y + 15, 18, 16, false));
      sh.paths.push_back(ellipse(x, y + 15, 10, 9, false));
    }
    s.shapes.push_back(sh);
  }
  return s;
}

// ---- our rasterizer ----

struct OurScene {
  // The scene in the rasterizer's terms, built once and painted many times. Edges point to fills,
  // fills to images, and edges to one another, so all three lists must live as long as the
  // painting. The unique_ptrs keep the images and fills in place while the vectors grow.
  std::vector<std::unique_ptr<BitmapImage>> images;
  std::vector<std::unique_ptr<FillSource>> fills;
  std::vector<std::vector<RasterEdge>> edges;

  // The factor f scales the edge coordinates and has to equal the one given to the rasterizer's
  // attach.
  OurScene(const SceneSpec& spec, int f) {
    for (const SceneImage& si : spec.images) {
      auto img = std::make_unique<BitmapImage>();
      img->create(BitmapImage::kArgb32, si.w, si.h, nullptr, false, true);
      img->setHasAlpha(&si != &spec.images.front());  // the backdrop photo is opaque
      std::memcpy(img->bits(), si.px.data(), si.px.size() * 4);
      images.push_back(std::move(img));
    }
    for (const Shape& sh : spec.shapes) {
      auto fill = std::make_unique<FillSource>();
      if (sh.gradient) {
        GradientRecord g;
        g.count = 2;
        g.ratios[0] = 0;
        g.ratios[1] = 255;
        g.colors[0] = sh.stop0;
        g.colors[1] = sh.stop1;
        MATRIX m;
        // The mapping doesn't come from the matrix passed here: the scale and offset of the
        // inverse are written directly below.
        fill->setGradient(nullptr, sh.gradient == 1, 0, 0, m, g);
        // Target pixels (1/256) to the gradient square (radius 2^22).
        double k = 4194304.0 / (sh.gr * 256.0);
        MATRIX& inv = fill->gradientData()->inverse;
        inv.a = inv.d = int32_t(std::lround(k * 65536));
        // The offset is in gradient units and, unlike a and d, has no factor of 65536.
        inv.tx = int32_t(std::lround(-k * sh.gx * 256));
        inv.ty = int32_t(std::lround(-k * sh.gy * 256));
      } else if (sh.image < 0) {
        uint32_t a = sh.argb >> 24;
        // Undoes the premultiplication with rounding: at alpha 96, 32 becomes 85. Alpha 0 gives 0
        // instead of a division by zero, and the result is capped at 255.
        auto un = [a](uint32_t v) { return a ? std::min<uint32_t>(255, (v * 255 + a / 2) / a) : 0; };
        fill->setSolid(nullptr, int(un((sh.argb >> 16) & 255)), int(un((sh.argb >> 8) & 255)),
                       int(un(sh.argb & 255)), int(a));
      } else {
        MATRIX m;
        fill->setBitmap(nullptr, images[size_t(sh.image)].get(), m, sh.clipped, sh.smooth);
        // The inverse of the 2x2 part, followed by the offset that takes tx, ty back to the
        // image's origin.
        double det = sh.m[0] * sh.m[3] - sh.m[1] * sh.m[2];
        double ia = sh.m[3] / det, ib = -sh.m[1] / det, ic = -sh.m[2] / det, id = sh.m[0] / det;
        double itx = -(ia * sh.m[4] + ic * sh.m[5]), ity = -(ib * sh.m[4] + id * sh.m[5]);
        BitmapFillData* d = fill->bitmapData();
        // All six values are 16.16 here, the offset included. For a scale of 1.37 with tx = -3.5,
        // a becomes 47836 and tx about 2.55 image pixels.
        d->inverse.a = int32_t(std::lround(ia * 65536));
        d->inverse.b = int32_t(std::lround(ib * 65536));
        d->inverse.c = int32_t(std::lround(ic * 65536));
        d->inverse.d = int32_t(std::lround(id * 65536));
        d->inverse.tx = int32_t(std::lround(itx * 65536));
        d->inverse.ty = int32_t(std::lround(ity * 65536));
      }
      std::vector<RasterEdge> list;
      // Moves target pixels onto the sub-pixel grid: at factor 4, 10.3 becomes 41.
      auto sc = [f](double v) { return int32_t(std::lround(v * f)); };
      for (const Path& p : sh.paths) {
        // The unrounded end point is carried along, and each end is rounded from the same value as
        // the next start, so neighbouring edges meet exactly.
        double x = p.sx, y = p.sy;
        for (const Seg& s : p.segs) {
          if (s.quad) {
            appendQuadraticEdges(list, sc(x), sc(y), sc(s.cx), sc(s.cy), sc(s.x), sc(s.y));
          } else {
            RasterEdge e;
            e.setLine(sc(x), sc(y), sc(s.x), sc(s.y));
            // An edge that is level after rounding crosses no line and is dropped. At factor 4,
            // heights of 10.0 and 10.1 both become 40.
            if (e.y1 != e.y2) list.push_back(e);
          }
          x = s.x;
          y = s.y;
        }
      }
      // The paths of a shape share one list and one rule, which is how an inner ring can cut a
      // hole into an outer one.
      for (RasterEdge& e : list) {
        e.rule = sh.evenOdd ? kRuleEvenOdd : kRuleNonZero;
        e.fill0 = fill.get();
      }
      // Linking waits until the list is complete, because push_back may move the edges. Moving the
      // whole vector into edges afterwards keeps its buffer, so the links hold. Writing i + 1 <
      // size also covers an empty list.
      for (size_t i = 0; i + 1 < list.size(); ++i) list[i].next = &list[i + 1];
      edges.push_back(std::move(list));
      fills.push_back(std::move(fill));
    }
  }

  // Repaints everything from the stored edges and fills. Shapes are added in scene order, as later
  // ones lie on top, and flush comes after the last.
  void paint(Rasterizer& r) {
    r.reset();
    r.addBackground(0, 0, 0, false, nullptr, 0);
    for (size_t i = 0; i < fills.size(); ++i) {
      // Rebuilt for each paint, so that the list is complete whatever the previous paint left in
      // the next pointers.
      for (size_t k = 0; k + 1 < edges[i].size(); ++k) edges[i][k].next = &edges[i][k + 1];
      // The fills stay prepared after a paint, since flush comes after this loop; their release is
      // therefore the first step of the next paint.
      fills[i]->release();
      fills[i]->prepare(&r);
      r.addShape(edges[i].data(), fills[i].get(), nullptr, nullptr);
    }
    r.flush();
  }
};

void paintOurs(benchmark::State& state, unsigned processors) {
  const int factor = 4;
  TestRasterHost host(processors);
  MemoryPixelBuffer buf(&host, kW, kH, 2);
  Rasterizer r(&host);
  r.attach(&buf, nullptr, factor);
  r.setQualityFlags(1);
  SceneSpec spec = makeScene(1234);
  OurScene scene(spec, factor);
  // An untimed paint, so that first-use allocations don't enter the measurement.
  scene.paint(r);
  for (auto _ : state) {
    timedWork([&] { scene.paint(r); });
    benchmark::DoNotOptimize(buf.bytes().data());
  }
}

// ---- cairo ----

void paintCairo(cairo_t* cr, const SceneSpec& spec, std::vector<cairo_surface_t*>& surfaces) {
  // SOURCE replaces whatever the previous paint left in the target with opaque black; the shapes
  // are then blended with OVER.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (const Shape& sh : spec.shapes) {
    cairo_new_path(cr);
    for (const Path& p : sh.paths) {
      cairo_move_to(cr, p.sx, p.sy);
      double x = p.sx, y = p.sy;
      for (const Seg& s : p.segs) {
        if (s.quad) {
          // Cairo has cubic curves only. Controls two thirds of the way from each end to the
          // quadratic control give exactly the same curve: ends 0 and 60 with control 30 become 0,
          // 20, 40, 60.
          cairo_curve_to(cr, x + 2.0 / 3 * (s.cx - x), y + 2.0 / 3 * (s.cy - y), s.x + 2.0 / 3 * (s.cx - s.x),
                         s.y + 2.0 / 3 * (s.cy - s.y), s.x, s.y);
        } else {
          cairo_line_to(cr, s.x, s.y);
        }
        x = s.x;
        y = s.y;
      }
      cairo_close_path(cr);
    }
    cairo_set_fill_rule(cr, sh.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    if (sh.gradient) {
      // The linear gradient varies along x alone, so both of its points can have y = 0. The radial
      // one starts from a circle of radius 0.
      cairo_pattern_t* pat = sh.gradient == 1
                                 ? cairo_pattern_create_linear(sh.gx - sh.gr, 0, sh.gx + sh.gr, 0)
                                 : cairo_pattern_create_radial(sh.gx, sh.gy, 0, sh.gx, sh.gy, sh.gr);
      for (auto [off, c] : {std::pair{0.0, sh.stop0}, {1.0, sh.stop1}})
        cairo_pattern_add_color_stop_rgba(pat, off, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0,
                                          (c & 255) / 255.0, (c >> 24) / 255.0);
      cairo_set_source(cr, pat);
      cairo_fill(cr);
      cairo_pattern_destroy(pat);
    } else if (sh.image < 0) {
      uint32_t a = sh.argb >> 24;
      // Cairo takes colours that aren't premultiplied, so the channel is divided by alpha: 32 at
      // alpha 96 gives 0.333.
      auto ch = [&](int shift) { return a ? ((sh.argb >> shift) & 255) / double(a) : 0.0; };
      cairo_set_source_rgba(cr, ch(16), ch(8), ch(0), a / 255.0);
      cairo_fill(cr);
    } else {
      cairo_pattern_t* pat = cairo_pattern_create_for_surface(surfaces[size_t(sh.image)]);
      cairo_matrix_t m;
      cairo_matrix_init(&m, sh.m[0], sh.m[1], sh.m[2], sh.m[3], sh.m[4], sh.m[5]);
      // A cairo pattern matrix maps target to image, the opposite of Shape::m.
      cairo_matrix_invert(&m);
      cairo_pattern_set_matrix(pat, &m);
      cairo_pattern_set_filter(pat, sh.smooth ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
      // PAD repeats the border pixels, so that smoothing at a clipped bitmap's edge doesn't mix in
      // transparent black.
      cairo_pattern_set_extend(pat, sh.clipped ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_REPEAT);
      cairo_set_source(cr, pat);
      cairo_fill(cr);
      // The context holds its own reference to the pattern, so this drops just ours.
      cairo_pattern_destroy(pat);
    }
  }
}

// The surfaces borrow the pixels inside spec and don't copy them. That is why spec comes first,
// and why the destructor frees the surfaces while spec still exists.
struct CairoScene {
  SceneSpec spec = makeScene(1234);
  std::vector<cairo_surface_t*> surfaces;
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  CairoScene() {
    for (SceneImage& si : spec.images)
      surfaces.push_back(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(si.px.data()),
                                                             CAIRO_FORMAT_ARGB32, si.w, si.h, si.w * 4));
  }
  ~CairoScene() {
    for (auto* s : surfaces) cairo_surface_destroy(s);
    cairo_surface_destroy(target);
  }
  void paint() {
    cairo_t* cr = cairo_create(target);
    paintCairo(cr, spec, surfaces);
    cairo_destroy(cr);
    // Finishes pending drawing, so that the pixels can be read directly afterwards.
    cairo_surface_flush(target);
  }
};

void BM_GameScene_OneThread(benchmark::State& state) { paintOurs(state, 1); }
void BM_GameScene_Banded(benchmark::State& state) { paintOurs(state, unsigned(state.range(0))); }
void BM_GameScene_Cairo(benchmark::State& state) {
  CairoScene cs;
  cs.paint();
  for (auto _ : state) timedWork([&] { cs.paint(); });
  // Same-scene check, once: mean absolute difference per channel byte.
  TestRasterHost host(1);
  MemoryPixelBuffer buf(&host, kW, kH, 2);
  Rasterizer r(&host);
  r.attach(&buf, nullptr, 4);
  r.setQualityFlags(1);
  OurScene ours(cs.spec, 4);
  ours.paint(r);
  // The byte-by-byte comparison needs the same layout on both sides: four bytes per pixel in the
  // same channel order, and rows of kW * 4 bytes. Antialiasing differs, so a small value is
  // expected; a large one means the scenes don't match.
  const uint8_t* a = cairo_image_surface_get_data(cs.target);
  const uint8_t* b = buf.bytes().data();
  double sum = 0;
  size_t n = size_t(kW) * kH * 4;
  for (size_t i = 0; i < n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  state.counters["mean_diff"] = sum / double(n);
}

// Single fills over the whole target at a factor.
void BM_Fill(benchmark::State& state) {
  // The first argument picks the fill (0 solid, 1 bitmap at 1:1, 2 bilinear), the second the
  // sub-pixel factor.
  const int kind = int(state.range(0)), factor = int(state.range(1));
  TestRasterHost host(1);
  MemoryPixelBuffer buf(&host, kW, kH, 2);
  Rasterizer r(&host);
  r.attach(&buf, nullptr, factor);
  r.setQualityFlags(1);
  SceneSpec spec;
  SceneImage img{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, 0xff336699u)};
  // Scatters the colours so that neighbouring pixels differ. The mask spares the alpha byte, which
  // stays 255, so the pixels remain valid as premultiplied.
  for (size_t i = 0; i < img.px.size(); ++i) img.px[i] ^= uint32_t(i * 2654435761u) & 0x003f3f3fu;
  spec.images.push_back(img);
  Shape sh;
  // A slanted quadrilateral so that edges cross sub-pixels.
  sh.paths.push_back({3.3, 2.2, {{false, 0, 0, kW - 2.7, 5.1}, {false, 0, 0, kW - 4.2, kH - 3.3},
                                 {false, 0, 0, 1.9, kH - 1.1}, {false, 0, 0, 3.3, 2.2}}});
  if (kind == 0) {
    sh.argb = 0xff4080c0;
  } else {
    sh.image = 0;
    sh.clipped = true;
    sh.smooth = kind == 2;
    if (kind == 2) {
      // At 1.37 the image covers about 1750 x 1096 pixels of the target, so the whole shape is
      // sampled from inside it, and the fractional offset makes bilinear weights necessary.
      sh.m[0] = sh.m[3] = 1.37;
      sh.m[4] = -3.5;
    }
  }
  spec.shapes.push_back(sh);
  OurScene scene(spec, factor);
  for (auto _ : state) {
    scene.paint(r);
    benchmark::DoNotOptimize(buf.bytes().data());
  }
  state.SetLabel(kind == 0 ? "solid" : kind == 1 ? "bitmap 1:1" : "bilinear");
}

BENCHMARK(BM_GameScene_OneThread)->Unit(benchmark::kMillisecond);
// The argument is the processor count given to the host. Wall time is reported because the CPU
// time of the calling thread would leave out work done on others.
BENCHMARK(BM_GameScene_Banded)->Arg(2)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GameScene_Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)->ArgsProduct({{0, 1, 2}, {1, 4, 16}})->Unit(benchmark::kMillisecond);

// ---- scenes of one kind of work each ----

Path polygon(const std::vector<std::pair<double, double>>& pts) {
  // Needs at least one point. The index wraps at the end, so the last segment returns to the first
  // point: four points give four segments.
  Path p{pts[0].first, pts[0].second, {}};
  for (size_t i = 1; i <= pts.size(); ++i) {
    auto [x, y] = pts[i % pts.size()];
    p.segs.push_back({false, 0, 0, x, y});
  }
  return p;
}

SceneImage spriteImage() {
  SceneImage img{64, 64, std::vector<uint32_t>(64 * 64)};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint32_t a = ((x / 8 + y / 8) & 1) ? 255 : 200;
      uint32_t r = uint32_t(x * 4), g = uint32_t(y * 4), b = uint32_t((x ^ y) * 4 & 255);
      img.px[size_t(y) * 64 + x] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
    }
  return img;
}

// The values serve as benchmark arguments, as seed offsets and as indices into kSceneNames. A new
// kind goes before kSceneKinds, which is the count, and needs its name at the same position.
enum SceneKind {
  kStarsEvenOdd, kStarsNonZero, kHairlines, kFarControls, kBitmapsNearest, kBitmapsBilinear, kBitmapRepeat,
  kTranslucent, kPolygon1000, kGradients, kTinyShapes, kSmallStar, kHairlineFans, kSmallRotatedBitmaps,
  kIntegerLimits, kExtremeCurves, kSceneKinds
};
const char* const kSceneNames[] = {"stars even-odd", "stars nonzero", "hairlines", "far control points",
                                   "bitmaps nearest", "bitmaps bilinear", "bitmap repeat", "translucent overlaps",
                                   "1000-edge polygon", "gradients", "tiny shapes", "100x100 star",
                                   "hairline fans", "small rotated smoothed bitmaps", "integer-limit coordinates",
                                   "extreme curves"};

uint32_t opaque(std::mt19937& rng) { return 0xff000000u | (rng() & 0xffffff); }

SceneSpec makeKindScene(int kind) {
  // Each kind has its own seed, so changing one scene leaves the others as they were. It also
  // means that the two star scenes hold different stars.
  std::mt19937 rng(77 + uint32_t(kind));
  auto uni = [&](double a, double b) { return a + (b - a) * (rng() / 4294967296.0); };
  SceneSpec s;
  auto star = [&](double cx, double cy, double r, int points) {
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < points; ++i) {
      // Steps two corners at a time: with 5 points the order is 0, 2, 4, 1, 3, so the outline
      // crosses itself. The count must be odd, as an even one would visit half of the corners
      // twice. Subtracting pi/2 puts the first tip at the top.
      double a = 2 * M_PI * ((i * 2) % points) / points - M_PI / 2;
      pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return polygon(pts);
  };
  auto sprites = [&](bool smooth, bool repeat) {
    s.images.push_back(spriteImage());
    // Repeating uses one shape over the whole target, with the bitmap tiled at scale 1.7;
    // otherwise 24 separate sprites are outlined by their own corners.
    for (int i = 0; i < (repeat ? 1 : 24); ++i) {
      Shape sh;
      double sc = repeat ? 1.7 : uni(1.3, 2.5), ang = uni(-0.4, 0.4);
      double x = repeat ? 0 : uni(0, kW - 150), y = repeat ? 0 : uni(0, kH - 150);
      double c = std::cos(ang) * sc, sn = std::sin(ang) * sc;
      double m[6] = {c, sn, -sn, c, x, y};
      std::copy(m, m + 6, sh.m);
      sh.image = 0;
      sh.smooth = smooth;
      sh.clipped = !repeat;
      if (repeat) {
        sh.paths.push_back(rectPath(0, 0, kW, kH));
      } else {
        std::vector<std::pair<double, double>> pts;
        for (auto [u, v] : {std::pair{0.0, 0.0}, {64.0, 0.0}, {64.0, 64.0}, {0.0, 64.0}})
          pts.push_back({m[0] * u + m[2] * v + m[4], m[1] * u + m[3] * v + m[5]});
        sh.paths.push_back(polygon(pts));
      }
      s.shapes.push_back(sh);
    }
  };
  switch (kind) {
    case kStarsEvenOdd:
    case kStarsNonZero:
      for (int i = 0; i < 60; ++i) {
        Shape sh;
        // The number of points is 5, 7 or 9, and so odd as star requires.
        sh.paths.push_back(star(uni(0, kW), uni(0, kH), uni(20, 160), 5 + 2 * int(rng() % 3)));
        sh.evenOdd = kind == kStarsEvenOdd;
        sh.argb = opaque(rng);
        s.shapes.push_back(sh);
      }
      break;
    case kHairlines:
      for (int i = 0; i < 600; ++i) {
        // Lines one pixel wide as thin quadrilaterals.
        double x0 = uni(0, kW), y0 = uni(0, kH), x1 = uni(0, kW), y1 = uni(0, kH);
        // nx, ny is half a unit normal, so adding and subtracting it gives a width of one pixel.
        // The 1e-9 prevents a division by zero if both ends coincide.
        double len = std::hypot(x1 - x0, y1 - y0) + 1e-9, nx = -(y1 - y0) / len * 0.5, ny = (x1 - x0) / len * 0.5;
        Shape sh;
        sh.paths.push_back(polygon({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}}));
        sh.argb = opaque(rng);
        s.shapes.push_back(sh);
      }
      break;
    case kFarControls:
      for (int i = 0; i < 40; ++i) {
        // Lenses whose control points lie far outside the target.
        double x0 = uni(0, kW), y0 = uni(0, kH), x1 = uni(0, kW), y1 = uni(0, kH);
        // dx, dy is the chord turned by 90 degrees at full length. For a chord of 100 pixels and k
        // = 2 the control is 200 pixels from the middle, and the curve itself reaches half of
        // that.
        double mx = (x0 + x1) / 2, my = (y0 + y1) / 2, dx = -(y1 - y0), dy = x1 - x0;
        double k = uni(1.5, 4);
        Shape sh;
        sh.paths.push_back({x0, y0, {{true, mx + dx * k, my + dy * k, x1, y1}, {true, mx - dx * k, my - dy * k, x0, y0}}});
        sh.argb = opaque(rng);
        s.shapes.push_back(sh);
      }
      break;
    case kBitmapsNearest: sprites(false, false); break;
    case kBitmapsBilinear: sprites(true, false); break;
    case kBitmapRepeat: sprites(true, true); break;
    case kTranslucent:
      for (int i = 0; i < 80; ++i) {
        Shape sh;
        sh.paths.push_back(ellipse(uni(0, kW), uni(0, kH), uni(40, 200), uni(40, 200), false));
        uint32_t c = rng() & 0xffffff;
        auto pm = [](uint32_t v) { return v * 0x80 / 255; };
        sh.argb = 0x80u << 24 | pm((c >> 16) & 255) << 16 | pm((c >> 8) & 255) << 8 | pm(c & 255);
        s.shapes.push_back(sh);
      }
      break;
    case kPolygon1000: {
      std::vector<std::pair<double, double>> pts;
      for (int i = 0; i < 1000; ++i) pts.push_back({uni(0, kW), uni(0, kH)});
      Shape sh;
      sh.paths.push_back(polygon(pts));
      sh.argb = 0xff3070c0;
      s.shapes.push_back(sh);
      break;
    }
    case kGradients:
      for (int i = 0; i < 30; ++i) {
        Shape sh;
        double cx = uni(0, kW), cy = uni(0, kH), r = uni(60, 220);
        // Odd shapes are ellipses with a radial gradient, even ones rectangles with a linear one
        // whose ends fall on the left and right sides.
        if (i % 2) sh.paths.push_back(ellipse(cx, cy, r, r * uni(0.6, 1), false));
        else sh.paths.push_back(rectPath(cx - r, cy - r * 0.6, cx + r, cy + r * 0.6));
        sh.gradient = 1 + i % 2;
        sh.gx = cx;
        sh.gy = cy;
        sh.gr = r;
        sh.stop0 = opaque(rng);
        sh.stop1 = opaque(rng);
        s.shapes.push_back(sh);
      }
      break;
    case kTinyShapes:
      for (int i = 0; i < 2000; ++i) {
        Shape sh;
        double r = uni(1.5, 4);
        sh.paths.push_back(ellipse(uni(0, kW), uni(0, kH), r, r, false));
        sh.argb = opaque(rng);
        s.shapes.push_back(sh);
      }
      break;
    case kHairlineFans:
      // Twelve fans of 48 one-pixel lines each from a shared centre: many
      // edges meeting at one point, and crossing one another near it.
      for (int f = 0; f < 12; ++f) {
        double cx = uni(100, kW - 100), cy = uni(100, kH - 100), r = uni(150, 500), a0 = uni(0, 2 * M_PI);
        for (int i = 0; i < 48; ++i) {
          double a = a0 + 2 * M_PI * i / 48, x1 = cx + r * std::cos(a), y1 = cy + r * std::sin(a);
          double nx = -std::sin(a) * 0.5, ny = std::cos(a) * 0.5;
          Shape sh;
          sh.paths.push_back(polygon({{cx + nx, cy + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {cx - nx, cy - ny}}));
          sh.argb = opaque(rng);
          s.shapes.push_back(sh);
        }
      }
      break;
    case kSmallRotatedBitmaps: {
      // 400 sprites of 16x16 pixels, scaled 0.7-1.8 and turned anywhere,
      // smoothed and clipped: a handful of pixels each, mostly edge.
      SceneImage img{16, 16, std::vector<uint32_t>(16 * 16)};
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          uint32_t a = ((x / 4 + y / 4) & 1) ? 255 : 160;
          uint32_t r = uint32_t(x * 16), g = uint32_t(y * 16), b = uint32_t((x ^ y) * 16 & 255);
          img.px[size_t(y) * 16 + x] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
        }
      s.images.push_back(img);
      for (int i = 0; i < 400; ++i) {
        Shape sh;
        double sc = uni(0.7, 1.8), ang = uni(0, 2 * M_PI), x = uni(20, kW - 20), y = uni(20, kH - 20);
        double c = std::cos(ang) * sc, sn = std::sin(ang) * sc;
        double m[6] = {c, sn, -sn, c, x, y};
        std::copy(m, m + 6, sh.m);
        sh.image = 0;
        sh.smooth = true;
        sh.clipped = true;
        std::vector<std::pair<double, double>> pts;
        for (auto [u, v] : {std::pair{0.0, 0.0}, {16.0, 0.0}, {16.0, 16.0}, {0.0, 16.0}})
          pts.push_back({m[0] * u + m[2] * v + m[4], m[1] * u + m[3] * v + m[5]});
        sh.paths.push_back(polygon(pts));
        s.shapes.push_back(sh);
      }
      break;
    }
    case kIntegerLimits:
      // Wedges reaching +-1,000,000 pixels (inside the peer's fixed-point
      // range, far past any 16-bit or curve bound here) that cross the
      // window: long straight edges, mostly clipped away.
      for (int i = 0; i < 40; ++i) {
        const double far = 1.0e6;
        // The opening angle w is in radians, so 1,000 pixels from its tip a wedge is between 0.5
        // and 20 pixels wide. At factor 4 the far ends come to about 4,000,000 sub-pixels, well
        // within 32 bits.
        double ax = uni(0, kW), ay = uni(0, kH), t = uni(0, 2 * M_PI), w = uni(0.0005, 0.02);
        Shape sh;
        sh.paths.push_back(polygon({{ax, ay},
                                    {ax + far * std::cos(t), ay + far * std::sin(t)},
                                    {ax + far * std::cos(t + w), ay + far * std::sin(t + w)}}));
        sh.argb = opaque(rng);
        sh.evenOdd = i % 2 == 1;
        s.shapes.push_back(sh);
      }
      break;
    case kExtremeCurves:
      // Hairpins: curves whose control point lies far from two end points a
      // few pixels apart (sharp turns at the tip, near-parallel sides), and
      // loops of curves whose control points cross back over the chord.
      for (int i = 0; i < 80; ++i) {
        // The tip of such a curve lies about halfway to its control point, so the hairpins are
        // roughly 300 to 1,000 pixels long.
        double x0 = uni(0, kW), y0 = uni(0, kH), t = uni(0, 2 * M_PI), d = uni(600, 2000);
        double nx = -std::sin(t) * uni(1, 4), ny = std::cos(t) * uni(1, 4);
        double tx = x0 + d * std::cos(t), ty = y0 + d * std::sin(t);
        Shape sh;
        sh.paths.push_back({x0, y0, {{true, tx, ty, x0 + nx, y0 + ny}, {false, 0, 0, x0, y0}}});
        sh.argb = opaque(rng);
        s.shapes.push_back(sh);
      }
      for (int i = 0; i < 30; ++i) {
        Path p{uni(0, kW), uni(0, kH), {}};
        for (int k = 0; k < 8; ++k)
          p.segs.push_back({true, uni(-400, kW + 400), uni(-400, kH + 400), uni(0, kW), uni(0, kH)});
        // Closes the loop explicitly, as our edge list needs it.
        p.segs.push_back({false, 0, 0, p.sx, p.sy});
        Shape sh;
        sh.paths.push_back(p);
        sh.argb = opaque(rng);
        sh.evenOdd = i % 2 == 0;
        s.shapes.push_back(sh);
      }
      break;
    case kSmallStar: {
      // The spec carries its own size, so the target is 100 x 100 as well.
      s.w = s.h = 100;
      Shape sh;
      sh.paths.push_back(star(50, 52, 46, 5));
      sh.argb = 0xffe0c020;
      s.shapes.push_back(sh);
      break;
    }
  }
  return s;
}

// Huge shapes: a comb whose edges all span the target (every one active on
// every line), nonzero, on a 256x256 target.
SceneSpec makeHugeShape(int edges) {
  SceneSpec s;
  s.w = s.h = 256;
  std::vector<std::pair<double, double>> pts;
  // The corners alternate between y = 1 and y = 255 while x moves right. With 60,000 edges the
  // step is 0.004 pixels, so at factor 4 about 59 corners share each sub-pixel column. An even
  // count makes the closing edge span the height too; with an odd one it would be level and
  // dropped.
  for (int i = 0; i < edges; ++i) pts.push_back({1 + 254.0 * i / edges, (i & 1) ? 255 : 1});
  Shape sh;
  sh.paths.push_back(polygon(pts));
  sh.argb = 0xff2080f0;
  s.shapes.push_back(sh);
  return s;
}

// Warm: one untimed paint first (the huge shapes skip it: one paint of
// them takes seconds, ours or cairo's).
void paintSpec(benchmark::State& state, const SceneSpec& spec, unsigned processors, bool warm = true) {
  const int factor = 4;
  TestRasterHost host(processors);
  MemoryPixelBuffer buf(&host, spec.w, spec.h, 2);
  Rasterizer r(&host);
  r.attach(&buf, nullptr, factor);
  r.setQualityFlags(1);
  OurScene scene(spec, factor);
  // Without the warm-up the timed paint is also the first, so it includes first-use costs.
  if (warm) scene.paint(r);
  for (auto _ : state) {
    timedWork([&] { scene.paint(r); });
    benchmark::DoNotOptimize(buf.bytes().data());
  }
}

// Takes the spec by value because cairo wants writable pixel memory; this copy outlives the
// surfaces that borrow from it.
void paintSpecCairo(benchmark::State& state, SceneSpec spec, bool warm = true) {
  std::vector<cairo_surface_t*> surfaces;
  for (SceneImage& si : spec.images)
    surfaces.push_back(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(si.px.data()),
                                                           CAIRO_FORMAT_ARGB32, si.w, si.h, si.w * 4));
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, spec.w, spec.h);
  auto once = [&] {
    cairo_t* cr = cairo_create(target);
    // Set on each new context, since it isn't kept in the surface. The game scene's cairo run
    // leaves the default.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    paintCairo(cr, spec, surfaces);
    cairo_destroy(cr);
    cairo_surface_flush(target);
  };
  if (warm) once();
  for (auto _ : state) timedWork(once);
  // Same-scene check, once: mean absolute difference per channel byte
  // (not for the huge shapes, whose paint of ours takes seconds).
  if (warm) {
    TestRasterHost host(1);
    MemoryPixelBuffer buf(&host, spec.w, spec.h, 2);
    Rasterizer r(&host);
    r.attach(&buf, nullptr, 4);
    r.setQualityFlags(1);
    // Uses the same copy of the spec that cairo drew, at factor 4 as in paintSpec, so the
    // difference describes the pair of runs being compared.
    OurScene ours(spec, 4);
    ours.paint(r);
    const uint8_t* a = cairo_image_surface_get_data(target);
    const uint8_t* b = buf.bytes().data();
    double sum = 0;
    size_t n = size_t(spec.w) * size_t(spec.h) * 4;
    for (size_t i = 0; i < n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
    state.counters["mean_diff"] = sum / double(n);
  }
  for (auto* x : surfaces) cairo_surface_destroy(x);
  cairo_surface_destroy(target);
}

void BM_Scene(benchmark::State& state) {
  paintSpec(state, makeKindScene(int(state.range(0))), 1);
  state.SetLabel(kSceneNames[state.range(0)]);
}
void BM_SceneCairo(benchmark::State& state) {
  paintSpecCairo(state, makeKindScene(int(state.range(0))));
  state.SetLabel(kSceneNames[state.range(0)]);
}
// The argument is the number of edges; false skips the warm-up paint.
void BM_HugeShape(benchmark::State& state) { paintSpec(state, makeHugeShape(int(state.range(0))), 1, false); }
void BM_HugeShapeCairo(benchmark::State& state) { paintSpecCairo(state, makeHugeShape(int(state.range(0))), false); }

BENCHMARK(BM_Scene)->DenseRange(0, kSceneKinds - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneCairo)->DenseRange(0, kSceneKinds - 1)->Unit(benchmark::kMillisecond);
// A fixed count of one stops the library from repeating paints to reach its minimum time.
BENCHMARK(BM_HugeShape)->Arg(60000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HugeShapeCairo)->Arg(60000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tq::bench_raster
