// Script drawing beside cairo and pixman, one thread:
// - one million lineTo appends (pixels made twips, as the Graphics native
//   does) beside cairo_line_to building a path;
// - a 1920 x 1080 frame of 2,000 filled (Arg 0) or 2,000 stroked (Arg 1)
//   random quadratic paths: our replay into edges and the rasterizer at its
//   supersampling 4 beside cairo filling or stroking the same paths
//   (cairo's own antialiasing: exact coverage, ours 16 levels);
// - a 512 x 512 bitmap drawn rotated by 30 degrees and scaled by 1.5 with
//   smoothing: a drawing's bitmap fill beside pixman_image_composite32 with
//   the same bilinear transform (OVER).
// Items are appended points, paths and destination pixels.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <cmath>
#include <vector>

#include "render/bitmapdata/bitmapdata_test_support.h"
#include "render/drawing/drawing_edges.h"
#include "render/drawing/drawing_list.h"
#include "render/shapes/shape_test_host.h"

namespace tq::bench_drawing {
namespace {

constexpr int kW = 1920, kH = 1080, kFactor = 4;

// The points come from a seeded generator whose 32-bit state wraps, so equal seeds give equal
// points and both append benchmarks walk the same path. Bits 8 to 23 of the state are used: x runs
// from 0 to 65535 / 32, about 2048, and y to 65535 / 60, about 1092.
struct Points {
  std::vector<double> x, y;
  explicit Points(size_t n, uint32_t seed = 7) : x(n), y(n) {
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      x[i] = double(seed >> 8 & 0xffff) / 32.0;
      seed = seed * 1103515245u + 12345u;
      y[i] = double(seed >> 8 & 0xffff) / 60.0;
    }
  }
};

constexpr size_t kAppends = 1000000;

void ourLineAppends(benchmark::State& state) {
  const Points p(kAppends);
  DrawingList d;
  for (auto _ : state) {
    d.clear();
    d.moveTo(0, 0);
    for (size_t i = 0; i < kAppends; ++i) d.lineTo(twipsOf(p.x[i]), twipsOf(p.y[i]));
    // Reading the bounds makes the list's result observable, so the optimizer cannot drop the
    // appends.
    benchmark::DoNotOptimize(d.bounds());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kAppends));
}

void cairoLineAppends(benchmark::State& state) {
  const Points p(kAppends);
  // One pixel is enough, because this benchmark only builds a path and never fills or strokes it.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  for (auto _ : state) {
    // Drops the path of the previous iteration; without this it would grow by another million
    // points each time.
    cairo_new_path(cr);
    cairo_move_to(cr, 0, 0);
    for (size_t i = 0; i < kAppends; ++i) cairo_line_to(cr, p.x[i], p.y[i]);
    benchmark::DoNotOptimize(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  state.SetItemsProcessed(state.iterations() * int64_t(kAppends));
}

// 2,000 closed paths of three quadratics each, 20 to 200 pixels across,
// with their colours.
struct Scene {
  static constexpr int kPaths = 2000;
  struct Path {
    // Point 0 is the start, odd points are the controls and even points the ends of the three
    // curves.
    double p[7][2];
    uint32_t color;
  };
  std::vector<Path> paths;
  Scene() {
    uint32_t s = 11;
    // Gives values from 0 up to but not including 1. The draws depend on their order, so adding or
    // moving a call changes every later path.
    auto next = [&] {
      s = s * 1103515245u + 12345u;
      return double(s >> 8 & 0xffff) / 65536.0;
    };
    paths.resize(kPaths);
    for (Path& q : paths) {
      // The centre lies inside the frame and r is at least 10 and below 100, so a path near an
      // edge can reach almost 100 pixels outside it.
      const double cx = next() * kW, cy = next() * kH, r = 10 + next() * 90;
      for (auto& pt : q.p) {
        pt[0] = cx + (next() * 2 - 1) * r;
        pt[1] = cy + (next() * 2 - 1) * r;
      }
      // Closes the path by replacing the random seventh point with the first. The two draws for
      // that point have already been made.
      q.p[6][0] = q.p[0][0];
      q.p[6][1] = q.p[0][1];
      q.color = uint32_t(next() * 0xffffff);
    }
  }
  void appendTo(DrawingList& d, bool stroked) const {
    for (const Path& q : paths) {
      if (stroked) d.lineStyle(2, q.color, false, 0, 0, 100);
      else d.beginFill(q.color, false, 100);
      d.moveTo(twipsOf(q.p[0][0]), twipsOf(q.p[0][1]));
      for (int i = 1; i < 7; i += 2)
        d.curveTo(twipsOf(q.p[i][0]), twipsOf(q.p[i][1]), twipsOf(q.p[i + 1][0]), twipsOf(q.p[i + 1][1]));
      if (!stroked) d.endFill();
    }
  }
};

// Our frame: the replay into edges and fills, rasterized into a 32-bit
// frame, the edges freed again.
struct OurFrame {
  // Members are built in this order, and the later ones take the host's address or a reference to
  // it, so it must come first. The rasterizer and the target also hold pointers to other members,
  // so an OurFrame must not be copied or moved.
  TestShapeHost host{10};
  MemoryPixelBuffer buffer{&host, kW, kH, 2};
  Rasterizer r{&host};
  TestShapeTarget target{host};
  MATRIX m;
  OurFrame() {
    r.attach(&buffer, nullptr, kFactor);
    r.setQualityFlags(1);
    target.raster = &r;
    m.setIdentity(MatrixForm::kFloat);
    // Maps twips to supersampled pixels: 4 / 20 is 0.2, so 100 pixels are 2000 twips and become
    // 400. The factor must match the one given to attach and buildDrawingEdges.
    m.setScaleFloat(float(kFactor) / 20, float(kFactor) / 20);
  }
  // The replay fills the target's edge and fill lists, which addShape then passes to the
  // rasterizer. They are released only after the flush, and on every frame, since the next draw
  // builds them anew.
  void draw(const DrawingList& d) {
    r.reset();
    r.addBackground(0xff, 0xff, 0xff, false, nullptr, 0);
    ShapeBuild b;
    b.edges = &target.edges;
    b.fills = &target.fills;
    b.rasterizer = &r;
    b.minimumWidth = kFactor;
    ColorTransformRecord ct;
    buildDrawingEdges(host, d, b, m, ct, kFactor, 10);
    r.addShape(target.edges, target.fills, nullptr, nullptr);
    r.flush();
    target.freeRenderCache();
  }
};

void ourPathFrame(benchmark::State& state) {
  const bool stroked = state.range(0) != 0;
  const Scene scene;
  DrawingList d;
  // The list is recorded once, outside the timed loop, so each iteration measures the replay and
  // the rasterizing but not the recording.
  scene.appendTo(d, stroked);
  OurFrame frame;
  for (auto _ : state) {
    frame.draw(d);
    benchmark::DoNotOptimize(frame.buffer.pixel32(0, 0));
  }
  state.SetItemsProcessed(state.iterations() * Scene::kPaths);
}

void cairoPathFrame(benchmark::State& state) {
  const bool stroked = state.range(0) != 0;
  const Scene scene;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_t* cr = cairo_create(s);
  // These settings stay in the context through every path and iteration. With the even-odd rule,
  // an area that a self-crossing path encloses twice stays unfilled.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (auto _ : state) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (const Scene::Path& q : scene.paths) {
      cairo_set_source_rgb(cr, (q.color >> 16) / 255.0, (q.color >> 8 & 255) / 255.0, (q.color & 255) / 255.0);
      cairo_move_to(cr, q.p[0][0], q.p[0][1]);
      double x0 = q.p[0][0], y0 = q.p[0][1];
      for (int i = 1; i < 7; i += 2) {
        const double cx = q.p[i][0], cy = q.p[i][1], x = q.p[i + 1][0], y = q.p[i + 1][1];
        // Cairo has only cubic curves, so each quadratic is raised in degree: both cubic controls
        // lie two thirds of the way from an end to the quadratic's control. With start 0, control
        // 30 and end 60 they are 20 and 40.
        cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x + 2.0 / 3 * (cx - x),
                       y + 2.0 / 3 * (cy - y), x, y);
        x0 = x;
        y0 = y;
      }
      // Both calls clear the current path, so the next shape starts empty and the path has to be
      // rebuilt each frame.
      if (stroked) cairo_stroke(cr);
      else cairo_fill(cr);
    }
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  state.SetItemsProcessed(state.iterations() * Scene::kPaths);
}

// The bitmap's placement: image pixels to frame pixels.
constexpr double kAngle = 30 * M_PI / 180, kScale = 1.5, kTx = 700, kTy = 100;
constexpr int kSide = 512;

// Every pixel is opaque; red and green rise by one every two pixels and blue is an xor pattern.
// Pixel (300, 10) gets red 150, green 5 and blue 38.
void fillImage(BitmapDataCore* c) {
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) c->row(y)[x] = 0xff000000u | uint32_t(x / 2) << 16 | uint32_t(y / 2) << 8 | uint32_t((x ^ y) & 255);
}

void ourRotatedBitmap(benchmark::State& state) {
  TestBitmapHost bitmaps;
  CorePtr image = makeCore(bitmaps, kSide, kSide, false, 0);
  fillImage(image.get());
  const double a = kScale * std::cos(kAngle), b = kScale * std::sin(kAngle);
  // Image pixels to drawing twips; the rectangle's corners through it.
  const MATRIX toTwips{MATRIX::bits(float(a * 20)), MATRIX::bits(float(b * 20)), MATRIX::bits(float(-b * 20)),
                       MATRIX::bits(float(a * 20)), twipsOf(kTx),          twipsOf(kTy), 1};
  DrawingList d;
  d.beginBitmapFill(image.get(), nullptr, toTwips, false, true);
  // Uses the same a, b and offsets as the fill's matrix, so the outline and the bitmap coincide.
  // With a about 1.299 and b 0.75, corner (512, 0) lands near (1365, 484).
  auto corner = [&](double x, double y) { return SPOINT{twipsOf(a * x - b * y + kTx), twipsOf(b * x + a * y + kTy)}; };
  const SPOINT c[4] = {corner(0, 0), corner(kSide, 0), corner(kSide, kSide), corner(0, kSide)};
  d.moveTo(c[0].x, c[0].y);
  // Ending at index 0 closes the outline.
  for (int i : {1, 2, 3, 0}) d.lineTo(c[i].x, c[i].y);
  d.endFill();
  OurFrame frame;
  for (auto _ : state) {
    frame.draw(d);
    benchmark::DoNotOptimize(frame.buffer.pixel32(0, 0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide * kScale) * int64_t(kSide * kScale));
}

void pixmanRotatedBitmap(benchmark::State& state) {
  TestBitmapHost bitmaps;
  CorePtr image = makeCore(bitmaps, kSide, kSide, false, 0);
  fillImage(image.get());
  std::vector<uint32_t> out(size_t(kW) * kH, 0xffffffffu);
  // Pixman takes the stride in bytes, hence the factor 4, and does not own the pixels, so the
  // image and the output vector must outlive both handles.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, image->row(0), image->stride() * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, out.data(), kW * 4);
  // Frame pixels back to image pixels.
  pixman_f_transform_t f;
  // Each step applies after the ones before it: rotate, scale, then translate, so the offset
  // itself is neither turned nor scaled.
  pixman_f_transform_init_identity(&f);
  pixman_f_transform_rotate(&f, nullptr, std::cos(kAngle), std::sin(kAngle));
  pixman_f_transform_scale(&f, nullptr, kScale, kScale);
  pixman_f_transform_translate(&f, nullptr, kTx, kTy);
  pixman_f_transform_t inverse;
  // Pixman looks up a source position for each destination pixel, so it needs the inverse: frame
  // point (700, 100) goes back to image point (0, 0).
  pixman_f_transform_invert(&inverse, &f);
  pixman_transform_t t;
  pixman_transform_from_pixman_f_transform(&t, &inverse);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // The rotated image's bounding box.
  const double a = kScale * std::cos(kAngle), b = kScale * std::sin(kAngle);
  // The left edge comes from corner (0, 512), 700 - 384 = 316, the right from (512, 0) and the
  // bottom from (512, 512); the top is kTy. This choice of corners holds only for angles from 0 to
  // 90 degrees.
  const int x0 = int(kTx - b * kSide), x1 = int(kTx + a * kSide) + 1, y1 = int(kTy + (a + b) * kSide) + 1;
  for (auto _ : state) {
    // The source origin equals the destination origin because the transform expects frame
    // coordinates; zeros there would shift the picture. Pixman clips the box to the destination,
    // and samples outside the image are transparent, so the box's corners keep their colour.
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, x0, int(kTy), 0, 0, x0, int(kTy), x1 - x0,
                             y1 - int(kTy));
    benchmark::DoNotOptimize(out.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetItemsProcessed(state.iterations() * int64_t(kSide * kScale) * int64_t(kSide * kScale));
}

}  // namespace

BENCHMARK(ourLineAppends)->Unit(benchmark::kMillisecond);
BENCHMARK(cairoLineAppends)->Unit(benchmark::kMillisecond);
BENCHMARK(ourPathFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(cairoPathFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ourRotatedBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(pixmanRotatedBitmap)->Unit(benchmark::kMillisecond);

}  // namespace tq::bench_drawing
