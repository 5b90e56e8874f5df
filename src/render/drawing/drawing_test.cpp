// The drawing list's appenders (conversions, clamps, bounds, copies) and
// its replay through the shapes layer, compared with cairo drawing the same
// paths.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "render/drawing/drawing_calls.h"
#include "render/drawing/drawing_edges.h"
#include "render/drawing/drawing_list.h"
#include "render/drawing/drawing_path_walk.h"
#include "render/drawing/drawing_rebuild.h"
#include "render/bitmapdata/bitmapdata_test_support.h"
#include "render/raster/rasterizer.h"
#include "render/shapes/draw_shape.h"
#include "render/shapes/scale9_mapping.h"
#include "render/shapes/shape_parser.h"
#include "render/shapes/shape_test_host.h"
#include "shape_encoder.h"

namespace tq {
namespace {

TEST(DrawingList, TwipConversionRoundsToEvenAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double pixels;
    int32_t twips;
  } cases[] = {{0, 0},       {1, 20},         {0.025, 0},          {0.075, 2},          {-0.025, 0},
               {12.34, 247}, {std::nan(""), 0}, {inf, 2147483647}, {-inf, -2147483647}, {1e300, 2147483647},
               {-1e12, -2147483647}};
  for (const Case& c : cases) EXPECT_EQ(twipsOf(c.pixels), c.twips) << c.pixels;
}

TEST(DrawingList, LineStylesAndFillsClampWhatTheyStore) {
  DrawingList d;
  d.lineStyle(-3, 0x123456, false, 0, 768, 50);
  d.lineStyle(300, 0xff123456, false, kDrawLineMiter, 100, 150);
  d.lineStyle(2, 0, false, kDrawLineMiter | 0x6 | kDrawLineCapsSquare, 384, -1);
  d.lineStyle(2, 0, false, kDrawLineBevel, 5000, std::nan(""));
  d.beginFill(0xffffffff, true, 100);
  ASSERT_EQ(d.count(), 5u);
  const auto& c = d.commands();
  EXPECT_EQ(c[0].width, 0);
  EXPECT_EQ(c[0].alpha, 50 * 255);
  EXPECT_EQ(c[1].width, 255 * 20);
  EXPECT_EQ(c[1].color, 0x123456u);
  EXPECT_EQ(c[1].miter, 256);  // raised to 1.0 for miter joints
  EXPECT_EQ(c[1].alpha, 25500);
  EXPECT_EQ(c[2].miter, 384);
  EXPECT_EQ(c[2].lineFlags, 0x6 | 0x280 | 0x20);
  EXPECT_EQ(c[2].alpha, 0);
  EXPECT_EQ(c[3].miter, 0);  // kept only for miter joints
  EXPECT_EQ(c[3].alpha, 0);
  EXPECT_TRUE(c[4].flag);
  EXPECT_EQ(c[4].color, 0xffffffu);
}

TEST(DrawingList, BoundsFollowSegmentsAndStrokesAndCopiesRecomputeThem) {
  DrawingList d;
  d.moveTo(100, 200);
  EXPECT_TRUE(d.bounds().isEmpty());  // a move alone draws nothing
  d.lineTo(300, 200);
  EXPECT_EQ(d.edgeBounds(), (SRECT{100, 300, 200, 200}));
  d.lineStyle(2, 0, false, 0, 768, 100);  // 40 twips: 20 on each side
  d.curveTo(400, 400, 300, 600);
  EXPECT_EQ(d.edgeBounds(), (SRECT{100, 350, 200, 600}));
  EXPECT_EQ(d.bounds(), (SRECT{100, 370, 180, 620}));
  EXPECT_EQ(d.pen(), (SPOINT{300, 600}));
  d.cubicCurveTo(300, 800, 0, 800, 0, 600);
  EXPECT_EQ(d.edgeBounds().ymax, 750);
  EXPECT_EQ(d.edgeBounds().xmin, 0);

  DrawingList copy;
  copy.moveTo(5, 5);
  copy.copyFrom(d);
  EXPECT_EQ(copy.count(), d.count());
  EXPECT_EQ(copy.bounds(), d.bounds());
  EXPECT_EQ(copy.edgeBounds(), d.edgeBounds());
  EXPECT_EQ(copy.pen(), d.pen());
  copy.copyFrom(copy);  // onto itself: unchanged
  EXPECT_EQ(copy.count(), d.count());

  d.clear();
  EXPECT_EQ(d.count(), 0u);
  EXPECT_TRUE(d.bounds().isEmpty());
  EXPECT_EQ(d.pen(), (SPOINT{0, 0}));
  d.lineTo(20, 0);  // from the origin, without the old line style
  EXPECT_EQ(d.bounds(), (SRECT{0, 20, 0, 0}));
}

// The bounds gather lines lazily: at any point, between moves and line
// style changes, they equal every segment's box (grown by the outset of the
// line it was drawn with) taken one by one.
TEST(DrawingList, LazyBoundsEqualTheSegmentsTakenOneByOne) {
  DrawingList d;
  SRECT edges, strokes;
  SPOINT pen{0, 0};
  int32_t outset = 0;
  auto add = [](SRECT& r, SRECT b) {
    if (r.isEmpty()) {
      r = b;
      return;
    }
    r = SRECT{std::min(r.xmin, b.xmin), std::max(r.xmax, b.xmax), std::min(r.ymin, b.ymin), std::max(r.ymax, b.ymax)};
  };
  uint32_t seed = 5;
  auto next = [&](int32_t range) {
    seed = seed * 1103515245u + 12345u;
    return int32_t((seed >> 8) % uint32_t(range)) - range / 2;
  };
  for (int i = 0; i < 3000; ++i) {
    const int kind = (next(1000) + 500) % 10;
    if (kind == 0) {
      const int32_t width = (next(20) + 10) % 9;
      d.lineStyle(width, 0, false, 0, 0, 100);
      outset = (width * 20 + 1) / 2;
    } else if (kind == 1) {
      pen = {next(4000), next(4000)};
      d.moveTo(pen.x, pen.y);
    } else {
      const SPOINT to{next(4000), next(4000)};
      d.lineTo(to.x, to.y);
      const SRECT box{std::min(pen.x, to.x), std::max(pen.x, to.x), std::min(pen.y, to.y), std::max(pen.y, to.y)};
      add(edges, box);
      add(strokes, SRECT{box.xmin - outset, box.xmax + outset, box.ymin - outset, box.ymax + outset});
      pen = to;
    }
    if (i % 97 == 0) {
      ASSERT_EQ(d.edgeBounds(), edges) << i;
      ASSERT_EQ(d.bounds(), strokes) << i;
    }
  }
  EXPECT_EQ(d.edgeBounds(), edges);
  EXPECT_EQ(d.bounds(), strokes);
}

TEST(DrawingList, HugeCoordinatesSaturateTheirBounds) {
  DrawingList d;
  d.lineStyle(255, 0, false, 0, 0, 100);
  d.moveTo(twipsOf(1e300), twipsOf(-1e300));
  d.lineTo(twipsOf(std::nan("")), 0);
  EXPECT_FALSE(d.bounds().isEmpty());
  EXPECT_LE(d.bounds().xmin, 0);
  EXPECT_GE(d.bounds().xmax, 2147483647 - 5100);
}

// Our rasterizer at supersampling 4 beside cairo on the same device paths.
struct DrawCanvas {
  static constexpr int kFactor = 4;
  int w, h;
  TestShapeHost host{10};
  MemoryPixelBuffer buffer;
  Rasterizer r;
  TestShapeTarget target{host};
  cairo_surface_t* surface;
  cairo_t* cr;

  DrawCanvas(int width, int height) : w(width), h(height), buffer(&host, width, height, 2), r(&host) {
    r.attach(&buffer, nullptr, kFactor);
    r.setQualityFlags(1);
    r.reset();
    r.addBackground(0xff, 0xff, 0xff, false, nullptr, 0);
    target.raster = &r;
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  ~DrawCanvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }

  void draw(const DrawingList& d, bool expectEdges = true) {
    MATRIX m;
    m.setIdentity(MatrixForm::kFloat);
    m.setScaleFloat(float(kFactor) / 20, float(kFactor) / 20);
    drawAt(d, m, nullptr, expectEdges);
  }
  void drawAt(const DrawingList& d, const MATRIX& m, Scale9Mapping* scale9, bool expectEdges = true,
              StrokeCentreLines* lines = nullptr) {
    ShapeBuild b;
    b.edges = &target.edges;
    b.fills = &target.fills;
    b.rasterizer = &r;
    b.minimumWidth = kFactor;
    b.centreLines = lines;
    ColorTransformRecord ct;
    buildDrawingEdges(host, d, b, m, ct, kFactor, 10, scale9);
    if (!expectEdges && !target.edges) return;
    ASSERT_NE(target.edges, nullptr);
    r.addShape(target.edges, target.fills, nullptr, nullptr);
  }

  uint32_t ours(int x, int y) { return buffer.pixel32(x, y) & 0xffffff; }
  uint32_t theirs(int x, int y) {
    const uint8_t* d = cairo_image_surface_get_data(surface);
    return reinterpret_cast<const uint32_t*>(d + size_t(y) * cairo_image_surface_get_stride(surface))[x] & 0xffffff;
  }
  // Pixels we painted (not white).
  int inked() {
    r.flush();
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n += ours(x, y) != 0xffffff;
    return n;
  }
  // The share of pixels whose channels differ by more than `tolerance`.
  double mismatch(int tolerance) {
    r.flush();
    cairo_surface_flush(surface);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t a = ours(x, y), b = theirs(x, y);
        for (int s = 0; s < 24; s += 8)
          if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tolerance) {
            ++bad;
            break;
          }
      }
    return double(bad) / (w * h);
  }
};

// A list drawn by us and the same picture drawn by cairo: edge pixels
// differ by coverage rules (4x4 samples beside cairo's exact areas); the
// shapes themselves must coincide.
struct CairoCase {
  const char* name;
  void (*ours)(DrawingList&);
  void (*theirs)(cairo_t*);
};
template <size_t N>
void expectLikeCairo(const CairoCase (&cases)[N]) {
  for (const CairoCase& c : cases) {
    SCOPED_TRACE(c.name);
    DrawCanvas canvas(64, 64);
    DrawingList d;
    c.ours(d);
    canvas.draw(d);
    c.theirs(canvas.cr);
    EXPECT_GT(canvas.inked(), 150);
    EXPECT_LT(canvas.mismatch(48), 0.02);
    EXPECT_LT(canvas.mismatch(160), 0.003);
  }
}

TEST(DrawingPixels, FillsAndStrokesAgreeWithCairo) {
  const CairoCase cases[] = {
      {"rectangle",
       [](DrawingList& d) {
         d.beginFill(0x2040c0, false, 100);
         d.moveTo(twipsOf(10.5), twipsOf(8));
         d.lineTo(twipsOf(50.25), twipsOf(8));
         d.lineTo(twipsOf(50.25), twipsOf(40));
         d.lineTo(twipsOf(10.5), twipsOf(40));
         d.endFill();
       },
       [](cairo_t* cr) {
         cairo_set_source_rgb(cr, 0x20 / 255.0, 0x40 / 255.0, 0xc0 / 255.0);
         cairo_rectangle(cr, 10.5, 8, 39.75, 32);
         cairo_fill(cr);
       }},
      {"quadratic and cubic, even-odd, closed by the fill",
       [](DrawingList& d) {
         d.beginFill(0xc02020, false, 100);
         d.moveTo(twipsOf(5), twipsOf(5));
         d.curveTo(twipsOf(60), twipsOf(0), twipsOf(55), twipsOf(30));
         d.cubicCurveTo(twipsOf(50), twipsOf(60), twipsOf(10), twipsOf(60), twipsOf(5), twipsOf(30));
         d.moveTo(twipsOf(20), twipsOf(20));
         d.lineTo(twipsOf(40), twipsOf(20));
         d.lineTo(twipsOf(40), twipsOf(40));
         d.lineTo(twipsOf(20), twipsOf(40));
         d.endFill();
       },
       [](cairo_t* cr) {
         cairo_set_source_rgb(cr, 0xc0 / 255.0, 0x20 / 255.0, 0x20 / 255.0);
         cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
         cairo_move_to(cr, 5, 5);
         cairo_curve_to(cr, 5 + 2.0 / 3 * 55, 5 - 2.0 / 3 * 5, 55 + 2.0 / 3 * 5, 30 - 2.0 / 3 * 30, 55, 30);
         cairo_curve_to(cr, 50, 60, 10, 60, 5, 30);
         cairo_close_path(cr);
         cairo_rectangle(cr, 20, 20, 20, 20);
         cairo_fill(cr);
       }},
      {"non-zero path: overlapping squares of one direction fill their overlap",
       [](DrawingList& d) {
         const int32_t codes[] = {1, 2, 2, 2, 1, 2, 2, 2};
         const double data[] = {8, 8, 40, 8, 40, 40, 8, 40, 24, 24, 56, 24, 56, 56, 24, 56};
         d.beginFill(0x404080, false, 100);
         appendPath(d, codes, 8, data, 16, true);
         d.endFill();
       },
       [](cairo_t* cr) {
         cairo_set_source_rgb(cr, 0x40 / 255.0, 0x40 / 255.0, 0x80 / 255.0);
         cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
         cairo_rectangle(cr, 8, 8, 32, 32);
         cairo_rectangle(cr, 24, 24, 32, 32);
         cairo_fill(cr);
       }},
      {"linear gradient, padded",
       [](DrawingList& d) {
         const int32_t colors[] = {0xff0000, 0x0000ff};
         const double alphas[] = {1, 1};
         const double box[] = {40 / 1638.4, 0, 0, 40 / 1638.4, 12 + 20, 32};  // a 40-pixel box at x = 12
         GradientArguments g;
         g.colors = colors;
         g.alphas = alphas;
         g.count = 2;
         g.matrix = box;
         appendGradientFill(d, g);
         appendRect(d, 4, 8, 56, 48);
         d.endFill();
       },
       [](cairo_t* cr) {
         cairo_pattern_t* p = cairo_pattern_create_linear(12, 0, 52, 0);
         cairo_pattern_add_color_stop_rgb(p, 0, 1, 0, 0);
         cairo_pattern_add_color_stop_rgb(p, 1, 0, 0, 1);
         cairo_set_source(cr, p);
         cairo_rectangle(cr, 4, 8, 56, 48);
         cairo_fill(cr);
         cairo_pattern_destroy(p);
       }},
      {"stroke with round caps and joints, half-transparent",
       [](DrawingList& d) {
         d.lineStyle(6, 0x108010, false, 0, 768, 50);
         d.moveTo(twipsOf(10), twipsOf(50));
         d.lineTo(twipsOf(30), twipsOf(10));
         d.lineTo(twipsOf(55), twipsOf(45));
       },
       [](cairo_t* cr) {
         cairo_set_source_rgba(cr, 0x10 / 255.0, 0x80 / 255.0, 0x10 / 255.0, 127.0 / 255);
         cairo_set_line_width(cr, 6);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
         cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
         cairo_move_to(cr, 10, 50);
         cairo_line_to(cr, 30, 10);
         cairo_line_to(cr, 55, 45);
         cairo_stroke(cr);
       }},
      {"stroke with square caps and miter joints",
       [](DrawingList& d) {
         d.lineStyle(4, 0x000000, false, kDrawLineMiter | kDrawLineCapsSquare, 3 * 256, 100);
         d.moveTo(twipsOf(12), twipsOf(12));
         d.lineTo(twipsOf(50), twipsOf(12));
         d.lineTo(twipsOf(50), twipsOf(50));
       },
       [](cairo_t* cr) {
         cairo_set_source_rgb(cr, 0, 0, 0);
         cairo_set_line_width(cr, 4);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
         cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
         cairo_set_miter_limit(cr, 3);
         cairo_move_to(cr, 12, 12);
         cairo_line_to(cr, 50, 12);
         cairo_line_to(cr, 50, 50);
         cairo_stroke(cr);
       }},
  };
  expectLikeCairo(cases);
}

// The edges a list or a shape built, as comparable values: geometry,
// rule, direction and the paint of each side (kind and solid colour).
using EdgeKey = std::vector<int64_t>;
std::vector<EdgeKey> edgeKeys(const RasterEdge* e) {
  auto paint = [](const FillSource* f) -> int64_t {
    if (!f) return -1;
    return int64_t(f->kind) << 32 | (f->kind == FillKind::Solid ? f->solidWord : 0);
  };
  std::vector<EdgeKey> out;
  for (; e; e = e->next)
    out.push_back({e->x1, e->y1, e->cx, e->cy, e->x2, e->y2, e->straight, e->rule, e->direction, paint(e->fill0),
                   paint(e->fill1)});
  std::sort(out.begin(), out.end());
  return out;
}

// A drawing list and a shape record describing the same fill and stroke
// build the same edges through the shapes layer, and the same pixels:
// caps, joints, miters, scale modes, a gradient, and under a scale-9 grid.
TEST(DrawingVersusShape, TheSameOutlineBuildsIdenticalEdgesAndPixels) {
  using namespace moviewriter;
  const MATRIX small{0x3333, 0, 0, 0x3333, 400, 300, 0};      // x 0.2 (device units at factor 4)
  const MATRIX stretched{0x8000, 0, 0, 0x3333, 100, 200, 0};  // wide, flat
  const MATRIX turned{0x1800, 0x1800, -0x1800, 0x1800, 250, 20, 0};  // 45 degrees
  struct Case {
    const char* name;
    uint16_t lineFlags;
    uint16_t width;  // twips
    uint16_t miter;  // 8.8
    bool gradient;
    MATRIX matrix;
    bool scale9;
  } cases[] = {
      {"round caps and joints", 0, 80, 0, false, small, false},
      {"bevel joints, no caps", kDrawLineBevel | kDrawLineCapsNone, 100, 0, false, turned, false},
      {"miter joints, square caps", kDrawLineMiter | kDrawLineCapsSquare, 120, 0x280, false, small, false},
      {"scale mode none", 6, 60, 0, false, stretched, false},
      {"scale mode vertical", 2, 60, 0, false, stretched, false},
      {"scale mode horizontal", 4, 60, 0, false, stretched, false},
      {"pixel hinting", kDrawLinePixelHinting, 70, 0, false, small, false},
      {"a linear gradient fill", 0, 40, 0, true, turned, false},
      {"under a scale-9 grid", kDrawLineMiter, 60, 0x300, false, stretched, true},
      {"a gradient under a scale-9 grid", 0, 40, 0, true, stretched, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 3000 x 2000 twip outline with a curved side, filled and stroked.
    ShapeFill fill = ShapeFill::solid(0x3060a0ff);
    DrawingGradient g;
    if (c.gradient) {
      fill.type = 0x10;
      fill.matrix.scale = std::make_pair(0x1d4c, 0x1d4c);
      fill.matrix.tx = 1500;
      fill.matrix.ty = 1000;
      fill.stops = {{0, 0xff0000ff}, {255, 0x0000ffff}};
      g.record.count = 2;
      g.record.ratios[1] = 255;
      g.record.colors[0] = 0xffff0000;
      g.record.colors[1] = 0xff0000ff;
      g.matrix = MATRIX{0x1d4c, 0, 0, 0x1d4c, 1500, 1000, 0};
    }
    ShapeStyles st;
    st.fills = {fill};
    st.lines = {ShapeLine{c.width, 0x802010ff, c.lineFlags, c.miter, {}}};
    ShapeRecords r(1, 1);
    r.change(std::make_pair(0, 0), 1, -1, 1).line(3000, 0).curve(800, 1000, -800, 1000).line(-3000, 0).line(0, -2000)
        .end();
    const std::vector<uint8_t> def = shapeDefinition(1, 83, {0, 3000, 0, 2000}, st, r);

    DrawingList d;
    d.lineStyle(c.width / 20, 0x802010, false, c.lineFlags, c.miter, 100);
    if (c.gradient) ASSERT_TRUE(d.beginGradientFill(g));
    else d.beginFill(0x3060a0, false, 100);
    d.moveTo(0, 0);
    d.lineTo(3000, 0);
    d.curveTo(3800, 1000, 3000, 2000);
    d.lineTo(0, 2000);
    d.lineTo(0, 0);
    d.endFill();

    Scale9Mapping map;
    if (c.scale9) {
      map.init(MATRIX{}, MatrixForm::kFixed);
      ASSERT_TRUE(map.build(c.matrix, SRECT{0, 3800, 0, 2000}, SRECT{600, 3200, 500, 1500}, MatrixForm::kFixed));
    }
    DrawCanvas shape(160, 160), drawn(160, 160);
    ColorTransformRecord ct;
    shape.target.factor = DrawCanvas::kFactor;
    ASSERT_TRUE(drawShapeCharacter(shape.target, def.data(), int32_t(def.size()), 83, c.matrix, ct,
                                   c.scale9 ? &map : nullptr, false, false));
    drawn.drawAt(d, c.matrix, c.scale9 ? &map : nullptr);
    const std::vector<EdgeKey> a = edgeKeys(shape.target.edges), b = edgeKeys(drawn.target.edges);
    EXPECT_GT(a.size(), 8u);
    EXPECT_EQ(a, b);
    shape.r.addShape(shape.target.edges, shape.target.fills, nullptr, nullptr);
    shape.r.flush();
    drawn.r.flush();
    int differing = 0;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 160; ++x) differing += shape.ours(x, y) != drawn.ours(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_GT(drawn.inked(), 200);
  }
}

// Under a scale-9 grid, for the GPU's stroke meshes: a drawing's wide,
// unhinted strokes go out as their mapped centre lines, as a shape's of the
// same outline do (the same runs, widths, joins and caps, and the same
// edges left for the rest); hinted ones stay edges, and a dot (a stroke of
// one point) is drawn as the rasterizer's edges.
TEST(DrawingVersusShape, UnderAGridWideStrokesGoOutAsTheShapesCentreLines) {
  using namespace moviewriter;
  const MATRIX stretched{0x8000, 0, 0, 0x3333, 100, 200, 0};
  struct Case {
    const char* name;
    uint16_t lineFlags;
    uint16_t width;  // twips
    size_t runs;
  } cases[] = {
      {"miter joints", kDrawLineMiter, 400, 2},
      {"square caps, bevel joints", kDrawLineBevel | kDrawLineCapsSquare, 300, 2},
      {"pixel hinting", kDrawLinePixelHinting, 400, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeStyles st;
    st.fills = {ShapeFill::solid(0x3060a0ff)};
    st.lines = {ShapeLine{c.width, 0x802010ff, c.lineFlags, 0x300, {}}};
    ShapeRecords r(1, 1);
    // A closed outline with a curved side, then an open one stroked only.
    r.change(std::make_pair(0, 0), 1, -1, 1).line(3000, 0).curve(800, 1000, -800, 1000).line(-3000, 0).line(0, -2000);
    r.change(std::make_pair(500, 2500), 0, -1, -1).line(1000, -300).line(1000, 300).end();
    const std::vector<uint8_t> def = shapeDefinition(1, 83, {0, 3800, 0, 2800}, st, r);
    DrawingList d;
    d.lineStyle(c.width / 20, 0x802010, false, c.lineFlags, 0x300, 100);
    d.beginFill(0x3060a0, false, 100);
    d.moveTo(0, 0);
    d.lineTo(3000, 0);
    d.curveTo(3800, 1000, 3000, 2000);
    d.lineTo(0, 2000);
    d.lineTo(0, 0);
    d.endFill();
    d.moveTo(500, 2500);
    d.lineTo(1500, 2200);
    d.lineTo(2500, 2500);
    Scale9Mapping map;
    map.init(MATRIX{}, MatrixForm::kFixed);
    ASSERT_TRUE(map.build(stretched, SRECT{0, 3800, 0, 2800}, SRECT{600, 3200, 500, 1500}, MatrixForm::kFixed));
    DrawCanvas shape(160, 160), drawn(160, 160);
    ColorTransformRecord ct;
    shape.target.factor = DrawCanvas::kFactor;
    StrokeCentreLines shapeLines, drawnLines;
    ASSERT_TRUE(drawShapeCharacter(shape.target, def.data(), int32_t(def.size()), 83, stretched, ct, &map, false,
                                   false, &shapeLines));
    drawn.drawAt(d, stretched, &map, true, &drawnLines);
    EXPECT_EQ(edgeKeys(shape.target.edges), edgeKeys(drawn.target.edges));
    ASSERT_EQ(shapeLines.runs.size(), c.runs);
    ASSERT_EQ(drawnLines.runs.size(), c.runs);
    for (size_t i = 0; i < c.runs; ++i) {
      const StrokeCentreLine &a = shapeLines.runs[i], &b = drawnLines.runs[i];
      EXPECT_EQ(a.width, b.width) << i;
      EXPECT_EQ(a.lineFlags & 0x3ff, b.lineFlags & 0x3ff) << i;
      EXPECT_EQ(a.miterLimit, b.miterLimit) << i;
      EXPECT_NE(b.fill, nullptr);
      ASSERT_EQ(a.segments.size(), b.segments.size()) << i;
      for (size_t k = 0; k < a.segments.size(); ++k) {
        const StrokeCentreSegment &p = a.segments[k], &q = b.segments[k];
        EXPECT_EQ(std::vector<int32_t>({p.x0, p.y0, p.cx, p.cy, p.x1, p.y1}),
                  std::vector<int32_t>({q.x0, q.y0, q.cx, q.cy, q.x1, q.y1}))
            << i << " " << k;
      }
    }
  }
  // A wide dot: no run, the rasterizer's round dot as edges (the same as
  // without centre lines).
  DrawingList dot;
  dot.lineStyle(20, 0x000000, false, 0, 0x300, 100);
  dot.moveTo(1000, 1000);
  dot.lineTo(1000, 1000);
  Scale9Mapping map;
  map.init(MATRIX{}, MatrixForm::kFixed);
  ASSERT_TRUE(map.build(stretched, SRECT{0, 3800, 0, 2800}, SRECT{600, 3200, 500, 1500}, MatrixForm::kFixed));
  DrawCanvas with(160, 160), without(160, 160);
  StrokeCentreLines lines;
  with.drawAt(dot, stretched, &map, true, &lines);
  without.drawAt(dot, stretched, &map);
  EXPECT_TRUE(lines.empty());
  EXPECT_GT(edgeKeys(with.target.edges).size(), 2u);
  EXPECT_EQ(edgeKeys(with.target.edges), edgeKeys(without.target.edges));
}

// A 16 x 16 image of 4-pixel squares in four colours, and the same pixels
// as a cairo surface.
struct TestTexture {
  TestBitmapHost host;
  CorePtr core = makeCore(host, 16, 16, false, 0xffffffff);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 16, 16);
  TestTexture() {
    static constexpr uint32_t kColors[] = {0xffd02020, 0xff2040d0, 0xff20a040, 0xffe0c020};
    cairo_surface_flush(surface);
    uint8_t* d = cairo_image_surface_get_data(surface);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint32_t c = kColors[((x / 4) + (y / 4) * 3) % 4];
        core->row(y)[x] = c;
        reinterpret_cast<uint32_t*>(d + size_t(y) * cairo_image_surface_get_stride(surface))[x] = c;
      }
    cairo_surface_mark_dirty(surface);
  }
  ~TestTexture() { cairo_surface_destroy(surface); }
  // Fills the current cairo path with the image under a matrix from image
  // pixels to the canvas, padded at its edges.
  void fill(cairo_t* cr, const cairo_matrix_t& imageToCanvas, cairo_filter_t filter) const {
    cairo_pattern_t* p = cairo_pattern_create_for_surface(surface);
    cairo_matrix_t m = imageToCanvas;
    cairo_matrix_invert(&m);
    cairo_pattern_set_matrix(p, &m);
    cairo_pattern_set_filter(p, filter);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  }
};

TEST(DrawingPixels, TexturedTrianglesAndStyledLinesAgreeWithCairo) {
  TestTexture texture;
  // Image pixels to canvas pixels taking image corners (0,0), (16,0),
  // (0,16) to a, b, c: worked out by cairo's own matrices.
  auto corners = [](double ax, double ay, double bx, double by, double cx, double cy) {
    cairo_matrix_t unitToCanvas, unitToImage;
    cairo_matrix_init(&unitToCanvas, bx - ax, by - ay, cx - ax, cy - ay, ax, ay);
    cairo_matrix_init(&unitToImage, 16, 0, 0, 16, 0, 0);
    cairo_matrix_invert(&unitToImage);
    cairo_matrix_t out;
    cairo_matrix_multiply(&out, &unitToImage, &unitToCanvas);
    return out;
  };
  struct Case {
    const char* name;
    std::function<void(DrawingList&)> ours;
    std::function<void(cairo_t*)> theirs;
  } cases[] = {
      {"an axis-aligned textured quad of two triangles",
       [&](DrawingList& d) {
         d.beginBitmapFill(texture.core.get(), nullptr, MATRIX{}, false, true);
         const double v[] = {8, 8, 56, 8, 56, 56, 8, 56};
         const double k[] = {0, 1, 2, 0, 2, 3};
         const double uv[] = {0, 0, 1, 0, 1, 1, 0, 1};
         ASSERT_TRUE(appendTriangles(d, v, 8, k, 6, true, uv, 8, true));
         d.endFill();
       },
       [&](cairo_t* cr) {
         cairo_rectangle(cr, 8, 8, 48, 48);
         texture.fill(cr, corners(8, 8, 56, 8, 8, 56), CAIRO_FILTER_BILINEAR);
       }},
      {"a sheared triangle with u, v, t values",
       [&](DrawingList& d) {
         d.beginBitmapFill(texture.core.get(), nullptr, MATRIX{}, true, true);
         const double v[] = {6, 10, 58, 18, 14, 58};
         const double uvt[] = {0, 0, 1, 1, 0, 1, 0, 1, 1};
         ASSERT_TRUE(appendTriangles(d, v, 6, nullptr, 0, false, uvt, 9, true));
         d.endFill();
       },
       [&](cairo_t* cr) {
         cairo_move_to(cr, 6, 10);
         cairo_line_to(cr, 58, 18);
         cairo_line_to(cr, 14, 58);
         cairo_close_path(cr);
         texture.fill(cr, corners(6, 10, 58, 18, 14, 58), CAIRO_FILTER_BILINEAR);
       }},
      {"a line painted by a gradient",
       [&](DrawingList& d) {
         d.lineStyle(10, 0, false, kDrawLineCapsNone, 0, 100);
         const int32_t colors[] = {0xff0000, 0x0000ff};
         const double box[] = {40 / 1638.4, 0, 0, 40 / 1638.4, 12 + 20, 32};
         GradientArguments g;
         g.colors = colors;
         g.count = 2;
         g.matrix = box;
         appendGradientFill(d, g, true);
         d.moveTo(twipsOf(4), twipsOf(32));
         d.lineTo(twipsOf(60), twipsOf(32));
       },
       [&](cairo_t* cr) {
         cairo_pattern_t* p = cairo_pattern_create_linear(12, 0, 52, 0);
         cairo_pattern_add_color_stop_rgb(p, 0, 1, 0, 0);
         cairo_pattern_add_color_stop_rgb(p, 1, 0, 0, 1);
         cairo_set_source(cr, p);
         cairo_rectangle(cr, 4, 27, 56, 10);
         cairo_fill(cr);
         cairo_pattern_destroy(p);
       }},
      {"a line painted by a bitmap, scaled 3",
       [&](DrawingList& d) {
         d.lineStyle(12, 0, false, kDrawLineCapsNone, 0, 100);
         const MATRIX three{MATRIX::bits(60.0f), 0, 0, MATRIX::bits(60.0f), 0, 0, 1};
         d.beginBitmapFill(texture.core.get(), nullptr, three, true, true, true);
         d.moveTo(twipsOf(4), twipsOf(24));
         d.lineTo(twipsOf(44), twipsOf(24));
       },
       [&](cairo_t* cr) {
         cairo_rectangle(cr, 4, 18, 40, 12);
         cairo_matrix_t m;
         cairo_matrix_init_scale(&m, 3, 3);
         texture.fill(cr, m, CAIRO_FILTER_BILINEAR);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawCanvas canvas(64, 64);
    DrawingList d;
    c.ours(d);
    canvas.draw(d);
    c.theirs(canvas.cr);
    EXPECT_GT(canvas.inked(), 300);
    EXPECT_LT(canvas.mismatch(48), 0.03);
    EXPECT_LT(canvas.mismatch(160), 0.005);
  }
}

// Culling by the winding of each triangle, one fill per triangle (so
// overlaps paint instead of cancelling), a bad index ending the set, and
// copies carrying their triangle sets.
// A script bitmap fill whose core still shares a library image (no pixels
// of its own yet) paints that image, as a fill, a line's paint and on
// textured triangles, exactly as the same pixels in a core of their own;
// when the core takes pixels of its own, the list's listener hears it
// (what was built from the shared image goes) and the list paints on.
TEST(DrawingPixels, ACoreSharingALibraryImagePaintsThatImage) {
  TestTexture texture;
  auto image = std::make_unique<BitmapImage>();
  ASSERT_TRUE(image->create(BitmapImage::kArgb32, 16, 16, nullptr, false, false));
  for (int y = 0; y < 16; ++y)
    std::copy_n(texture.core->row(y), 16, reinterpret_cast<uint32_t*>(image->bits() + int64_t(y) * image->rowBytes()));
  auto shared = CorePtr(new BitmapDataCore(&texture.host, image.get()));
  ASSERT_TRUE(shared->sharesSource());
  struct Heard final : BitmapDataListener {
    void bitmapChanged(BitmapDataCore*, const SRECT&) override { ++count; }
    int count = 0;
  } heard;
  auto paint = [](DrawingList& d, BitmapDataCore* core, BitmapDataListener* listener) {
    MATRIX twice;
    twice.setIdentity(MatrixForm::kFloat);
    twice.setScaleFloat(40, 40);  // an image pixel is two canvas pixels
    d.beginBitmapFill(core, listener, twice, true, false);
    ASSERT_TRUE(appendRect(d, 1, 1, 30, 15));
    d.endFill();
    d.lineStyle(6, 0, false, kDrawLineCapsNone, 0, 100);
    d.beginBitmapFill(core, listener, twice, true, false, true);
    d.moveTo(20, 400);
    d.lineTo(600, 400);
    d.lineStyle(0, 0, true, 0, 0, 100);
    d.beginBitmapFill(core, listener, MATRIX{}, false, false);
    const double v[] = {2, 26, 30, 26, 30, 54, 2, 54};
    const double k[] = {0, 1, 2, 0, 2, 3};
    const double uv[] = {0, 1, 0, 0, 1, 0, 1, 1};  // turned a quarter
    ASSERT_TRUE(appendTriangles(d, v, 8, k, 6, true, uv, 8, true));
    d.endFill();
  };
  DrawingList own, fromShared;
  paint(own, texture.core.get(), nullptr);
  paint(fromShared, shared.get(), &heard);
  DrawCanvas expected(40, 60), got(40, 60), after(40, 60);
  expected.draw(own);
  got.draw(fromShared);
  EXPECT_GT(expected.inked(), 1000);
  got.r.flush();
  int differing = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 40; ++x) differing += expected.ours(x, y) != got.ours(x, y);
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(heard.count, 0);
  ASSERT_TRUE(shared->ensureOwnPixels());
  EXPECT_GE(heard.count, 1);
  EXPECT_EQ(image->pinCount(), 0);  // the core let the image go
  after.draw(fromShared);
  after.r.flush();
  differing = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 40; ++x) differing += expected.ours(x, y) != after.ours(x, y);
  EXPECT_EQ(differing, 0);
}

TEST(DrawingPixels, TriangleSetsCullEndAtBadIndicesAndCopy) {
  // Left: (4,4) (28,4) (4,28), its cross product positive; right:
  // (36,4) (36,28) (60,4), negative; a third overlapping the left one.
  const double v[] = {4, 4, 28, 4, 4, 28, 36, 4, 36, 28, 60, 4, 8, 8, 20, 8, 8, 20};
  struct Case {
    const char* name;
    std::vector<double> indices;
    int culling;
    bool left, right, overlap;
  } cases[] = {
      {"no culling keeps both windings", {}, 0, true, true, true},
      {"positive drops the positive winding", {}, 1, false, true, false},
      {"negative drops the negative winding", {}, -1, true, false, true},
      {"an index equal to the vertex count ends the set", {0, 1, 2, 9, 4, 5, 3, 4, 5}, 0, true, false, false},
      {"a negative index ends it at once", {-1, 1, 2, 3, 4, 5}, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawingList d;
    d.beginFill(0x203040, false, 100);
    ASSERT_TRUE(appendTriangles(d, v, 18, c.indices.data(), c.indices.size(), !c.indices.empty(), nullptr, 0, false,
                                c.culling));
    d.endFill();
    EXPECT_EQ(d.edgeBounds(), (SRECT{80, 1200, 80, 560}));  // every vertex counts
    DrawingList copy;
    copy.copyFrom(d);
    EXPECT_EQ(copy.count(), d.count());
    EXPECT_EQ(copy.bounds(), d.bounds());
    for (const DrawingList* list : {&d, &copy}) {
      DrawCanvas canvas(64, 32);
      canvas.draw(*list, c.left || c.right);
      canvas.r.flush();
      EXPECT_EQ(canvas.ours(22, 6) != 0xffffff, c.left);
      EXPECT_EQ(canvas.ours(40, 6) != 0xffffff, c.right);
      EXPECT_EQ(canvas.ours(10, 10) != 0xffffff, c.left || c.overlap);
    }
  }
  // Texture values of a length the replay cannot use are ignored (the
  // call's own rules refuse them first).
  EXPECT_FALSE(appendTriangles(*std::make_unique<DrawingList>(), v, 18, nullptr, 0, false, v, 10, true));
}

// Lines paint in the order they were drawn: where two lines of different
// styles cross, the later one shows, whichever of them a row reaches
// first; lines drawn while a fill is open lie over it, and a later fill
// over earlier lines.
TEST(DrawingPixels, LaterLinesAndFillsPaintOverEarlierOnes) {
  DrawCanvas canvas(100, 100);
  DrawingList d;
  // A red bar down the middle, then a black one across it: rows reach the
  // black one first.
  d.lineStyle(6, 0xff0000, false, 0, 0, 100);
  d.moveTo(1000, 200);
  d.lineTo(1000, 1800);
  d.lineStyle(6, 0x000000, false, 0, 0, 100);
  d.moveTo(200, 1000);
  d.lineTo(1800, 1000);
  d.beginFill(0x00ff00, false, 100);  // a green square over the bottom left
  d.lineStyle(6, 0x0000ff, false, 0, 0, 100);  // outlined in blue
  d.moveTo(200, 1200);
  d.lineTo(1200, 1200);
  d.lineTo(1200, 1900);
  d.lineTo(200, 1900);
  d.lineTo(200, 1200);
  d.endFill();
  canvas.draw(d);
  canvas.r.flush();
  struct Probe {
    int x, y;
    uint32_t want;
  };
  for (const Probe& p : {Probe{50, 50, 0x000000}, Probe{30, 50, 0x000000}, Probe{50, 30, 0xff0000},
                         Probe{30, 75, 0x00ff00}, Probe{50, 75, 0x00ff00}, Probe{60, 60, 0x0000ff}})
    EXPECT_EQ(canvas.ours(p.x, p.y), p.want) << p.x << "," << p.y;
}

TEST(DrawingPixels, AnEmptyListOrAMoveAloneBuildsNothing) {
  TestShapeHost host;
  RasterEdge* edges = nullptr;
  FillSource* fills = nullptr;
  ShapeBuild b;
  b.edges = &edges;
  b.fills = &fills;
  MATRIX m;
  ColorTransformRecord ct;
  DrawingList d;
  buildDrawingEdges(host, d, b, m, ct, 4, 10);
  d.beginFill(0, false, 100);
  d.moveTo(100, 100);
  d.endFill();
  buildDrawingEdges(host, d, b, m, ct, 4, 10);
  EXPECT_EQ(edges, nullptr);
  freeFillSourceChain(&fills);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(DrawingCalls, LineStyleConversions) {
  struct Case {
    double thickness;
    uint16_t flags;
    double miter;
    bool noLine;
    int32_t width;  // twips
    uint16_t storedMiter;
  } cases[] = {
      {0.5, 0, 3, false, 0, 0},      // a hairline: rounds to 0
      {1.5, 0, 3, false, 40, 0},     // ties to even: 2 pixels
      {2.5, 0, 3, false, 40, 0},
      {300, 0, 3, false, 5100, 0},   // capped at 255 pixels
      {-4, 0, 3, false, 0, 0},
      {std::nan(""), 0, 3, true, 0, 0},  // no arguments: no line
      {2, 0x6 | 0x280 | 0x20, 1.5, false, 40, 384},
      {2, 0x20, 0.5, false, 40, 256},   // at least 1.0 for miters
      {2, 0x20, 1e9, false, 40, 0xffff},
      {2, 0x20, std::nan(""), false, 40, 256},
  };
  for (const Case& c : cases) {
    DrawingList d;
    appendLineStyle(d, c.thickness, 0x10203040, 0.5, c.flags, c.miter);
    const DrawingCommand& k = d.commands().at(0);
    EXPECT_EQ(k.flag, c.noLine) << c.thickness;
    EXPECT_EQ(k.width, c.width) << c.thickness;
    EXPECT_EQ(k.miter, c.storedMiter) << c.miter;
    EXPECT_EQ(k.lineFlags, c.flags);
    EXPECT_EQ(k.color, 0x203040u);
    EXPECT_EQ(k.alpha, 50 * 255);
  }
  DrawingList d;
  appendFill(d, 0xffffffff, std::nan(""));
  EXPECT_TRUE(d.commands()[0].flag);
  EXPECT_EQ(d.commands()[0].color, 0xffffffu);
  EXPECT_EQ(d.commands()[0].alpha, 0);
}

TEST(DrawingCalls, GradientStops) {
  const int32_t colors[17] = {0x112233, 0x445566, 0x778899, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7fffffff};
  struct Case {
    size_t count;
    std::vector<int32_t> ratios;  // empty: null
    std::vector<uint8_t> want;    // empty: refused
  } cases[] = {
      {3, {}, {0, 127, 255}},
      {2, {}, {0, 255}},
      {1, {}, {0}},
      {17, {}, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
      {3, {0, 300, 255}, {}},
      {2, {-5, 40}, {0, 40}},
  };
  for (const Case& c : cases) {
    DrawingList d;
    GradientArguments g;
    g.colors = colors;
    g.ratios = c.ratios.empty() ? nullptr : c.ratios.data();
    g.count = c.count;
    appendGradientFill(d, g);
    if (c.want.empty()) {
      EXPECT_TRUE(d.empty()) << c.count;
      continue;
    }
    ASSERT_EQ(d.count(), 1u);
    const DrawingGradient& k = d.gradient(d.commands()[0].style);
    ASSERT_EQ(k.record.count, c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(k.record.ratios[i], c.want[i]) << i;
    EXPECT_EQ(k.record.colors[0], 0xff112233u);  // no alphas: opaque
    EXPECT_EQ(k.matrix.tx, 0);
  }
  // Alphas clamp; a radial focal ratio is 9 bits of twos complement.
  const double alphas[] = {0.5, 7, -1};
  DrawingList d;
  GradientArguments g;
  g.linear = false;
  g.colors = colors;
  g.alphas = alphas;
  g.count = 3;
  g.spread = 1;
  g.linearRGB = true;
  g.focalPointRatio = -2;
  appendGradientFill(d, g);
  const DrawingGradient& k = d.gradient(0);
  EXPECT_EQ(k.record.colors[0] >> 24, 127u);
  EXPECT_EQ(k.record.colors[1] >> 24, 255u);
  EXPECT_EQ(k.record.colors[2] >> 24, 0u);
  EXPECT_EQ(k.focalBits, (-255) & 0x1ff);
  EXPECT_EQ(k.spreadAndInterpolation, (1 << 2) | 1);
  DrawingList copy;
  copy.copyFrom(d);
  EXPECT_EQ(copy.gradient(0).record, k.record);
}

TEST(DrawingCalls, RectanglesAndTheirRefusals) {
  DrawingList d;
  EXPECT_TRUE(appendRect(d, 0.05, std::nan(""), 10, 10));
  // x' = round(1), far edge round(200 + 1); NaN y is 0.
  EXPECT_EQ(d.edgeBounds(), (SRECT{1, 201, 0, 200}));
  EXPECT_FALSE(appendRect(d, 0, 0, std::nan(""), 1));
  EXPECT_FALSE(appendRoundRect(d, 0, 0, 1, 1, std::nan(""), 1));
  EXPECT_FALSE(appendRoundRectComplex(d, 0, 0, 1, 1, 0, 0, std::nan(""), 0));

  // 100 x 50 with ellipse width 200: radii 50 and 25, so the outline
  // touches the middle of every side and stays inside the box.
  DrawingList r;
  ASSERT_TRUE(appendRoundRect(r, 0, 0, 100, 50, 200, std::nan("")));
  EXPECT_EQ(r.edgeBounds(), (SRECT{0, 2000, 0, 1000}));
  EXPECT_EQ(r.commands().front().p[0], (SPOINT{2000, 500}));  // starts at (right, bottom - ry)
  EXPECT_EQ(r.pen(), (SPOINT{2000, 500}));                   // and ends there
  // Plain corners when a radius is 0: the rectangle's five points.
  DrawingList square;
  ASSERT_TRUE(appendRoundRect(square, 0, 0, 10, 10, 0, 0));
  for (const DrawingCommand& c : square.commands()) EXPECT_NE(c.op, DrawingOp::kCurve);

  // Top radii 80 and 80 on a 100 x 100 square are 50 each: the top edge
  // has no straight part, the bottom corners none at all.
  DrawingList complex;
  ASSERT_TRUE(appendRoundRectComplex(complex, 0, 0, 100, 100, 80, 80, 0, 0));
  int curves = 0;
  for (const DrawingCommand& c : complex.commands()) curves += c.op == DrawingOp::kCurve;
  EXPECT_EQ(curves, 4);
  EXPECT_EQ(complex.edgeBounds(), (SRECT{0, 2000, 0, 2000}));
}

// The segments the list's paths walk to (each path entry on its own).
size_t walkedSegments(const DrawingList& d) {
  struct Count {
    size_t n = 0;
    void beginSubpath(SPOINT, bool) {}
    void segment(const PathSegment&, bool) { ++n; }
    void endSubpath(SPOINT, SPOINT, bool) {}
  } count;
  for (const DrawingCommand& c : d.commands()) {
    if (c.op != DrawingOp::kPath) continue;
    DrawingPathWalk walk({0, 0});
    walk.walk(*d.paths(), d.path(c.style), count);
    walk.finish(count);
  }
  return count.n;
}

TEST(DrawingCalls, PathsAndTrianglesFromVectors) {
  struct Case {
    const char* name;
    std::vector<int32_t> commands;
    std::vector<double> data;
    bool ok;
    size_t segments;
    int version = 13;
  } cases[] = {
      {"empty commands draw nothing", {}, {1, 2}, true, 0},
      {"odd data", {1}, {1, 2, 3}, false, 0},
      {"every kind", {1, 2, 3, 4, 5, 6}, std::vector<double>(22, 1.0), true, 4},
      {"data runs out", {1, 2, 3}, {0, 0, 1, 1, 2, 2}, true, 1},
      {"no-ops take nothing", {0, 0, 2}, {5, 5}, true, 1},
      {"a command above 6 ends the path", {2, 7, 2}, {5, 5, 6, 6}, true, 1},
      {"a negative command ends the path", {-1, 2}, {5, 5}, true, 0},
      // Version 12: the cubic is skipped and the line takes the first pair.
      {"a cubic before version 13 takes nothing", {6, 2}, {1, 1, 2, 2, 3, 3}, true, 1, 12},
  };
  for (const Case& c : cases) {
    DrawingList d;
    EXPECT_EQ(appendPath(d, c.commands.data(), c.commands.size(), c.data.data(), c.data.size(), false, c.version),
              c.ok)
        << c.name;
    EXPECT_EQ(walkedSegments(d), c.segments) << c.name;
    // Kept as given: a synthetic move and the path, its numbers in the buffer.
    if (c.ok && !c.commands.empty()) {
      ASSERT_EQ(d.count(), 2u) << c.name;
      EXPECT_TRUE(d.commands()[0].flag) << c.name;
      EXPECT_EQ(d.paths()->commands().count(), c.commands.size()) << c.name;
      EXPECT_EQ(d.paths()->data().count(), c.data.size()) << c.name;
    }
    if (c.version < 13) {
      EXPECT_EQ(d.pen(), (SPOINT{20, 20})) << c.name;
    }
  }
  // A path the buffer cannot hold is refused before a number is read: the
  // native's out-of-memory error, the list as it was.
  {
    DrawingList d;
    const int32_t codes[] = {1, 2};
    const double numbers[] = {1, 1, 2, 2};
    ASSERT_TRUE(appendPath(d, codes, 2, numbers, 4));
    const SRECT before = d.bounds();
    bool outOfMemory = false;
    EXPECT_TRUE(appendPath(d, codes, size_t(1) << 30, numbers, 4, false, 13, &outOfMemory));
    EXPECT_TRUE(outOfMemory);
    EXPECT_EQ(d.count(), 2u);
    EXPECT_EQ(d.paths()->commands().count(), 2u);
    EXPECT_EQ(d.paths()->data().count(), 4u);
    EXPECT_EQ(d.bounds(), before);
  }
  const std::vector<double> six{0, 0, 10, 0, 0, 10}, eight{0, 0, 10, 0, 0, 10, 5, 5};
  const std::vector<double> bad{0, 1, -1, 0, 2, 7};
  EXPECT_TRUE(trianglesValid(6, 0, false, 0, false));
  EXPECT_FALSE(trianglesValid(8, 0, false, 0, false));  // 8 values and no indices
  EXPECT_FALSE(trianglesValid(7, 0, false, 0, false));
  EXPECT_FALSE(trianglesValid(8, 4, true, 0, false));
  EXPECT_TRUE(trianglesValid(8, 3, true, 12, true));    // u, v, t per vertex
  EXPECT_FALSE(trianglesValid(8, 3, true, 10, true));
  DrawingList d;
  ASSERT_TRUE(appendTriangles(d, six.data(), six.size(), nullptr, 0, false, nullptr, 0, false));
  ASSERT_EQ(d.count(), 2u);  // a synthetic move and the set
  EXPECT_EQ(d.commands()[1].op, DrawingOp::kTriangles);
  EXPECT_EQ(d.paths()->data().count(), 6u);
  // Bad indices are kept as they are (the replay ends the set there).
  DrawingList kept;
  ASSERT_TRUE(appendTriangles(kept, eight.data(), eight.size(), bad.data(), bad.size(), true, nullptr, 0, false));
  EXPECT_EQ(kept.paths()->commands().count(), 6u);
  EXPECT_EQ(kept.paths()->commands().data()[2], 0xffffffffu);
  // Growth past 0x3fffffff elements is refused without touching the array
  // (the native raises its out-of-memory error; the list keeps its sets).
  DrawingArray<float> numbers;
  ASSERT_NE(numbers.append(3), nullptr);
  EXPECT_EQ(numbers.append(size_t(1) << 30), nullptr);
  EXPECT_EQ(numbers.append(~size_t(0)), nullptr);
  EXPECT_EQ(numbers.count(), 3u);
  // Clearing keeps the storage for the next frame.
  const uint32_t capacity = kept.paths()->data().capacity();
  kept.clear();
  EXPECT_EQ(kept.paths()->data().count(), 0u);
  EXPECT_EQ(kept.paths()->data().capacity(), capacity);
}

}  // namespace
}  // namespace tq

#include "render/drawing/drawing_export.h"

namespace tq {
namespace {

// What a GPU path builder is told, as text.
class RecordingPathBuilder final : public DrawingPathBuilder {
 public:
  std::vector<std::string> log;
  void beginPath() override { log.push_back("begin"); }
  void setFill(const DrawingFillRecord* f) override {
    log.push_back(!f ? "fill none"
                     : "fill " + std::to_string(int(f->kind)) + " " + hex(f->argb) + " " + std::to_string(f->style));
  }
  void setStroke(const DrawingStrokeRecord* s) override {
    log.push_back(!s ? "stroke none"
                     : "stroke " + std::to_string(s->width) + " " + hex(s->argb) + " j" + std::to_string(s->joint) +
                           " c" + std::to_string(s->startCap) + std::to_string(s->endCap) + " s" +
                           std::to_string(s->scaleMode) + " m" + std::to_string(s->miter) +
                           (s->paint ? " painted " + std::to_string(int(s->paint->kind)) : ""));
  }
  void setFillRule(bool nonZero) override { log.push_back(nonZero ? "rule non-zero" : "rule even-odd"); }
  void moveTo(SPOINT p) override { log.push_back("move " + pt(p)); }
  void lineTo(SPOINT p) override { log.push_back("line " + pt(p)); }
  void curveTo(SPOINT c, SPOINT a) override { log.push_back("curve " + pt(c) + " " + pt(a)); }
  void setTriangleTexture(const TriangleTextureMatrix* m) override {
    log.push_back(m ? "texture " + std::to_string(textures.size()) : "texture none");
    if (m) textures.push_back(*m);
  }
  std::vector<TriangleTextureMatrix> textures;

 private:
  static std::string hex(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
  }
  static std::string pt(SPOINT p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
};

TEST(DrawingExport, PathsRecordsAndTrianglesReachTheBuilder) {
  DrawingList d;
  d.lineStyle(2, 0x102030, false, kDrawLineMiter | kDrawLineCapsSquare | 6, 384, 50);
  d.beginFill(0xff0000, false, 100);
  d.moveTo(0, 0);
  d.lineTo(100, 0);
  d.curveTo(150, 50, 100, 100);
  d.endFill();
  GradientArguments g;
  const int32_t colors[] = {0, 0xffffff};
  g.colors = colors;
  g.count = 2;
  appendGradientFill(d, g, true);  // the line's paint
  d.lineStyle(0, 0, true, 0, 0, 100);
  d.beginFill(0x00ff00, false, 100);
  const double v[] = {0, 0, 10, 0, 0, 10, 20, 20, 20, 30, 30, 20};
  ASSERT_TRUE(appendTriangles(d, v, 12, nullptr, 0, false, nullptr, 0, false, 1));
  RecordingPathBuilder b;
  exportPaths(d, b);
  const std::vector<std::string> want = {
      "begin",
      "stroke 40 7f102030 j2 c22 s3 m384",
      "fill 0 ffff0000 4294967295",
      "move 0,0",
      "line 100,0",
      "curve 150,50 100,100",
      "fill none",
      "stroke 40 7f102030 j2 c22 s3 m384 painted 1",
      "stroke none",
      "fill 0 ff00ff00 4294967295",
      // "positive" culling drops the first triangle, keeps the second.
      "move 400,400",
      "line 400,600",
      "line 600,400",
      "line 400,400",
  };
  EXPECT_EQ(b.log, want);

  // A new path once 512 commands have passed, at the next fill.
  DrawingList many;
  many.beginFill(0, false, 100);
  for (int i = 0; i < 600; ++i) many.lineTo(i, i);
  many.beginFill(0, false, 100);
  RecordingPathBuilder m;
  exportPaths(many, m);
  EXPECT_EQ(std::count(m.log.begin(), m.log.end(), "begin"), 2);
  // A cubic arrives as quadratics ending at its anchor.
  DrawingList cubic;
  cubic.cubicCurveTo(0, 2000, 2000, 2000, 2000, 0);
  RecordingPathBuilder c;
  exportPaths(cubic, c);
  ASSERT_GT(c.log.size(), 2u);
  EXPECT_EQ(c.log.back().substr(c.log.back().rfind(' ') + 1), "2000,0");
  for (size_t i = 1; i < c.log.size(); ++i) EXPECT_EQ(c.log[i].rfind("curve", 0), 0u) << c.log[i];
}

// Each textured triangle reaches the builder after the map from its
// corners to its texture values (u and v times t with three values a
// vertex); a triangle without area maps everything to its first corner;
// the set ends with the texture taken back. Sets without usable texture
// values send none.
TEST(DrawingExport, TexturedTrianglesCarryTheirTextureMatrices) {
  DrawingList d;
  d.beginFill(0x00ff00, false, 100);
  const double v[] = {0, 0, 10, 0, 0, 10, 5, 5, 5, 5, 5, 5, 30, 0};
  const double idx[] = {0, 1, 2, 3, 4, 5, 1, 6, 2};
  const double uvt[] = {0, 0, 1, 1, 0, 0.5, 0, 1, 2, 0.2, 0.3, 1, 0.4, 0.5, 1, 0.6, 0.7, 1, 0.9, 0.1, 4};
  ASSERT_TRUE(appendTriangles(d, v, 14, idx, 9, true, uvt, 21, true, 0));
  const double uv[] = {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1};
  ASSERT_TRUE(appendTriangles(d, v, 14, idx, 3, true, uv, 14, true, 0));
  ASSERT_TRUE(appendTriangles(d, v, 6, nullptr, 0, false, nullptr, 0, false, 0));
  RecordingPathBuilder b;
  exportPaths(d, b);
  const std::vector<std::string> want = {
      "begin",
      "fill 0 ff00ff00 4294967295",
      "texture 0", "move 0,0", "line 200,0", "line 0,200", "line 0,0",
      "texture 1", "move 100,100", "line 100,100", "line 100,100", "line 100,100",
      "texture 2", "move 200,0", "line 600,0", "line 0,200", "line 200,0",
      "texture none",
      "texture 3", "move 0,0", "line 200,0", "line 0,200", "line 0,0",
      "texture none",
      "move 0,0", "line 200,0", "line 0,200", "line 0,0",
  };
  EXPECT_EQ(b.log, want);
  ASSERT_EQ(b.textures.size(), 4u);
  const int triangles[4][3] = {{0, 1, 2}, {3, 4, 5}, {1, 6, 2}, {0, 1, 2}};
  for (int n = 0; n < 4; ++n) {
    const TriangleTextureMatrix& m = b.textures[size_t(n)];
    const int stride = n < 3 ? 3 : 2;
    const double* values = n < 3 ? uvt : uv;
    // The degenerate triangle: its first corner's values everywhere.
    for (int j = 0; j < 3; ++j) {
      const int k = triangles[n][n == 1 ? 0 : j];
      const double x = v[2 * triangles[n][j]] * 20, y = v[2 * triangles[n][j] + 1] * 20;
      const double t = stride == 3 ? values[3 * k + 2] : 1;
      const std::string label = "triangle " + std::to_string(n) + " corner " + std::to_string(j);
      EXPECT_NEAR(m.u[0] * x + m.u[1] * y + m.u[2], values[stride * k] * t, 1e-6) << label;
      EXPECT_NEAR(m.v[0] * x + m.v[1] * y + m.v[2], values[stride * k + 1] * t, 1e-6) << label;
      EXPECT_NEAR(m.t[0] * x + m.t[1] * y + m.t[2], t, 1e-6) << label;
    }
  }
  EXPECT_EQ(b.textures[1].u[0], 0);
  EXPECT_EQ(b.textures[1].u[1], 0);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

void drawPathOf(DrawingList& d, std::vector<int32_t> commands, std::vector<double> data, bool nonZero = false) {
  ASSERT_TRUE(appendPath(d, commands.data(), commands.size(), data.data(), data.size(), nonZero));
}

// drawPath's sub-paths against cairo: where fills close and strokes do
// not, both rules, the wide commands, and how consecutive calls join.
TEST(DrawingPaths, SubPathsRulesAndClosingEdgesAgreeWithCairo) {
  const CairoCase cases[] = {
      {"an open triangle: its fill closed, its stroke open",
       [](DrawingList& d) {
         d.lineStyle(3, 0x000000, false, 0, 0, 100);
         d.beginFill(0x30a030, false, 100);
         drawPathOf(d, {1, 2, 2}, {10, 10, 54, 14, 30, 54});
         d.endFill();
       },
       [](cairo_t* cr) {
         cairo_move_to(cr, 10, 10);
         cairo_line_to(cr, 54, 14);
         cairo_line_to(cr, 30, 54);
         cairo_set_source_rgb(cr, 0x30 / 255.0, 0xa0 / 255.0, 0x30 / 255.0);
         cairo_fill_preserve(cr);
         cairo_set_source_rgb(cr, 0, 0, 0);
         cairo_set_line_width(cr, 3);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
         cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
         cairo_stroke(cr);
       }},
      {"two sub-paths of one direction, even-odd: a hole",
       [](DrawingList& d) {
         d.beginFill(0x2040c0, false, 100);
         drawPathOf(d, {1, 2, 2, 2, 1, 2, 2, 2}, {6, 6, 58, 6, 58, 58, 6, 58, 20, 20, 44, 20, 44, 44, 20, 44});
         d.endFill();
       },
       [](cairo_t* cr) {
         cairo_set_source_rgb(cr, 0x20 / 255.0, 0x40 / 255.0, 0xc0 / 255.0);
         cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
         cairo_rectangle(cr, 6, 6, 52, 52);
         cairo_rectangle(cr, 20, 20, 24, 24);
         cairo_fill(cr);
       }},
      {"wide commands, a quadratic and a cubic, non-zero",
       [](DrawingList& d) {
         d.beginFill(0xc04020, false, 100);
         drawPathOf(d, {4, 5, 3, 6},
                    {99, 99, 8, 8, -5, -5, 56, 8, 60, 32, 56, 56, 40, 70, 20, 40, 8, 56}, true);
         d.endFill();
       },
       [](cairo_t* cr) {
         cairo_set_source_rgb(cr, 0xc0 / 255.0, 0x40 / 255.0, 0x20 / 255.0);
         cairo_move_to(cr, 8, 8);
         cairo_line_to(cr, 56, 8);
         cairo_curve_to(cr, 56 + 2.0 / 3 * 4, 8 + 2.0 / 3 * 24, 60 + 1.0 / 3 * -4, 32 + 1.0 / 3 * 24, 56, 56);
         cairo_curve_to(cr, 40, 70, 20, 40, 8, 56);
         cairo_close_path(cr);
         cairo_fill(cr);
       }},
      {"two calls of one rule make one sub-path",
       [](DrawingList& d) {
         d.beginFill(0x808020, false, 100);
         drawPathOf(d, {1, 2}, {8, 8, 56, 8}, true);
         drawPathOf(d, {2, 2}, {56, 56, 8, 56}, true);
         d.endFill();
       },
       [](cairo_t* cr) {
         cairo_set_source_rgb(cr, 0x80 / 255.0, 0x80 / 255.0, 0x20 / 255.0);
         cairo_rectangle(cr, 8, 8, 48, 48);
         cairo_fill(cr);
       }},
      {"a call of the other rule starts a new sub-path at the pen",
       [](DrawingList& d) {
         d.beginFill(0x208080, false, 100);
         drawPathOf(d, {1, 2, 2}, {8, 8, 56, 8, 56, 30});
         drawPathOf(d, {2, 2}, {8, 56, 56, 56}, true);
         d.endFill();
       },
       [](cairo_t* cr) {
         // Two triangles: the first closed at (56, 30), the second from there.
         cairo_set_source_rgb(cr, 0x20 / 255.0, 0x80 / 255.0, 0x80 / 255.0);
         cairo_move_to(cr, 8, 8);
         cairo_line_to(cr, 56, 8);
         cairo_line_to(cr, 56, 30);
         cairo_close_path(cr);
         cairo_move_to(cr, 56, 30);
         cairo_line_to(cr, 8, 56);
         cairo_line_to(cr, 56, 56);
         cairo_close_path(cr);
         cairo_fill(cr);
       }},
      {"a lone segment between moves is stroked, never filled",
       [](DrawingList& d) {
         d.lineStyle(2, 0x000000, false, 0, 0, 100);
         d.beginFill(0xa02080, false, 100);
         drawPathOf(d, {1, 3, 1, 2, 2}, {8, 8, 56, 8, 56, 40, 8, 40, 30, 60, 8, 60});
         d.endFill();
       },
       [](cairo_t* cr) {
         cairo_set_source_rgb(cr, 0xa0 / 255.0, 0x20 / 255.0, 0x80 / 255.0);
         cairo_move_to(cr, 8, 40);
         cairo_line_to(cr, 30, 60);
         cairo_line_to(cr, 8, 60);
         cairo_close_path(cr);
         cairo_fill(cr);
         cairo_set_source_rgb(cr, 0, 0, 0);
         cairo_set_line_width(cr, 2);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
         cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
         cairo_move_to(cr, 8, 8);
         cairo_curve_to(cr, 8 + 2.0 / 3 * 48, 8, 56, 8 + 1.0 / 3 * 32, 56, 40);
         cairo_move_to(cr, 8, 40);
         cairo_line_to(cr, 30, 60);
         cairo_line_to(cr, 8, 60);
         cairo_stroke(cr);
       }},
  };
  expectLikeCairo(cases);
}

TEST(DrawingPaths, ALoneCurveFillsFromTheAppendersButNotFromAPath) {
  DrawCanvas appended(64, 64), path(64, 64);
  DrawingList a, p;
  a.beginFill(0x000000, false, 100);
  a.moveTo(twipsOf(8), twipsOf(8));
  a.curveTo(twipsOf(56), twipsOf(8), twipsOf(56), twipsOf(56));
  a.endFill();
  appended.draw(a);
  EXPECT_GT(appended.inked(), 300);
  p.beginFill(0x000000, false, 100);
  drawPathOf(p, {1, 3}, {8, 8, 56, 8, 56, 56});
  p.endFill();
  path.draw(p, false);
  EXPECT_EQ(path.inked(), 0);
  // Bounds count the lone segment all the same.
  EXPECT_EQ(p.edgeBounds(), a.edgeBounds());
}

// Twips to device units at factor 4, then moved by (dx, dy) pixels.
MATRIX deviceMatrix(int dx, int dy) {
  MATRIX m;
  m.setIdentity(MatrixForm::kFloat);
  m.setScaleFloat(0.2f, 0.2f);
  m.tx = dx * 4;
  m.ty = dy * 4;
  return m;
}

std::vector<EdgeKey> builtEdges(const DrawingList& d, const MATRIX& m) {
  TestShapeHost host;
  RasterEdge* edges = nullptr;
  FillSource* fills = nullptr;
  ShapeBuild b;
  b.edges = &edges;
  b.fills = &fills;
  b.minimumWidth = 4;
  ColorTransformRecord ct;
  buildDrawingEdges(host, d, b, m, ct, 4, 10);
  std::vector<EdgeKey> keys = edgeKeys(edges);
  freeEdgeList(host, &edges);
  freeFillSourceChain(&fills);
  return keys;
}

// A path's bounds and pen are those of the same segments appended one by
// one; a copy walks to the same edges (a continuing call included).
TEST(DrawingPaths, BoundsPenAndCopiesFollowTheWalk) {
  DrawingList path, appended;
  for (DrawingList* d : {&path, &appended}) d->lineStyle(4, 0, false, kDrawLineMiter, 4 * 256, 100);
  drawPathOf(path, {1, 2, 3, 6, 1}, {5, 5, 40, 5, 80, 20, 40, 60, 0, 60, -20, 20, 10, 20, 7, 9});
  drawPathOf(path, {2}, {30, 30});
  appended.moveTo(twipsOf(5), twipsOf(5));
  appended.lineTo(twipsOf(40), twipsOf(5));
  appended.curveTo(twipsOf(80), twipsOf(20), twipsOf(40), twipsOf(60));
  appended.cubicCurveTo(twipsOf(0), twipsOf(60), twipsOf(-20), twipsOf(20), twipsOf(10), twipsOf(20));
  appended.moveTo(twipsOf(7), twipsOf(9));
  appended.lineTo(twipsOf(30), twipsOf(30));
  EXPECT_EQ(path.bounds(), appended.bounds());
  EXPECT_EQ(path.edgeBounds(), appended.edgeBounds());
  EXPECT_EQ(path.pen(), appended.pen());
  ASSERT_EQ(path.count(), 4u);  // line style, synthetic move, path, its continuation
  EXPECT_TRUE(path.path(path.commands()[3].style).continues);

  DrawingList copy;
  copy.copyFrom(path);
  EXPECT_EQ(copy.bounds(), path.bounds());
  EXPECT_EQ(copy.pen(), path.pen());
  EXPECT_EQ(copy.paths()->data().count(), path.paths()->data().count());
  auto edgesOf = [](const DrawingList& d) { return builtEdges(d, deviceMatrix(0, 0)); };
  const std::vector<EdgeKey> source = edgesOf(path);
  EXPECT_FALSE(source.empty());
  EXPECT_EQ(edgesOf(copy), source);
  // The copy's buffer is its own: clearing the source leaves it whole.
  path.clear();
  EXPECT_EQ(edgesOf(copy), source);
}

// A filled cubic from the calls and the same cubic from drawPath, 150 px
// apart: the same quadratics and device edges moved by exactly 150 px, so
// the same pixels under fixed-point stepping. Float stepping (movies above
// version 12) steps curves from their absolute position in single
// precision, so a sub-line's crossing may round to the next sample: a
// pixel may then differ by one sample of its 16, never more.
TEST(DrawingPaths, ACubicFromTheCallsOrAPathPaintsTheSameAnywhere) {
  DrawingList calls, path;
  calls.beginFill(0x2080c0, false, 100);
  calls.moveTo(twipsOf(60), 0);
  calls.cubicCurveTo(twipsOf(100), 0, twipsOf(100), twipsOf(30), twipsOf(60), twipsOf(30));
  calls.endFill();
  path.beginFill(0x2080c0, false, 100);
  drawPathOf(path, {1, 6, 2}, {60, 0, 100, 0, 100, 30, 60, 30, 60, 0});
  path.endFill();

  const std::vector<EdgeKey> here = builtEdges(calls, deviceMatrix(10, 4));
  std::vector<EdgeKey> there = builtEdges(path, deviceMatrix(160, 4));
  ASSERT_GE(here.size(), 3u);  // the cubic as quadratics, and its closing line
  for (EdgeKey& k : there)
    for (int i : {0, 2, 4}) k[i] -= 150 * 4;
  EXPECT_EQ(there, here);

  for (const int version : {10, 14}) {
    SCOPED_TRACE(version);
    DrawCanvas left(260, 40), right(260, 40);
    left.host.setVersion(version);
    right.host.setVersion(version);
    left.drawAt(calls, deviceMatrix(10, 4), nullptr);
    right.drawAt(path, deviceMatrix(160, 4), nullptr);
    left.r.flush();
    right.r.flush();
    int inked = 0, differing = 0, worst = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 110; ++x) {
        const uint32_t a = left.ours(x, y), b = right.ours(x + 150, y);
        inked += a != 0xffffffu;
        differing += a != b;
        for (int c = 0; c < 24; c += 8)
          worst = std::max(worst, std::abs(int((a >> c) & 255) - int((b >> c) & 255)));
      }
    EXPECT_GT(inked, 600);
    if (version < 13) {
      EXPECT_EQ(differing, 0);
    } else {
      EXPECT_LE(differing, 4);
      EXPECT_LE(worst, 16);
    }
  }
}

TEST(DrawingExport, PathSubPathsSwitchTheFillAndCloseUnstroked) {
  DrawingList d;
  d.lineStyle(1, 0x000000, false, 0, 0, 100);
  d.beginFill(0xff0000, false, 100);
  drawPathOf(d, {1, 2, 1, 2, 2}, {0, 0, 1, 0, 0, 1, 2, 1, 2, 2}, true);
  d.lineTo(0, 0);
  RecordingPathBuilder b;
  exportPaths(d, b);
  const std::vector<std::string> want = {
      "begin",
      "stroke 20 ff000000 j0 c00 s0 m0",
      "fill 0 ffff0000 4294967295",
      // The path's rule, told before its first move.
      "rule non-zero",
      // The lone segment: the fill off while it goes.
      "fill none",
      "move 0,0",
      "line 20,0",
      // The triangle: the fill on again, its closing line not stroked.
      "fill 0 ffff0000 4294967295",
      "move 0,20",
      "line 40,20",
      "line 40,40",
      "stroke none",
      "line 0,20",
      "stroke 20 ff000000 j0 c00 s0 m0",
      // After the path: the calls' rule again, a line from its pen.
      "rule even-odd",
      "move 40,40",
      "line 0,0",
  };
  EXPECT_EQ(b.log, want);
}

// A shape's outline rebuilt into chains: two fills sharing an edge (the
// second's chain takes edges reversed), a closed stroke kept whole from its
// start, an open one along a curve; redrawn through a drawing list the
// chains paint what the shape painted.
TEST(DrawingRebuild, ShapeOutlinesRebuildIntoChainsThatRedrawTheSamePixels) {
  using namespace moviewriter;
  ShapeStyles st;
  st.fills = {ShapeFill::solid(0xd02020ff), ShapeFill::solid(0x2040d080)};
  st.lines = {ShapeLine{100, 0x101010ff, kDrawLineMiter, 0x200, {}}, ShapeLine{60, 0x20a040ff, 0, 0x300, {}}};
  ShapeRecords r(2, 2);
  r.change(std::make_pair(200, 200), 0, 1, 1).line(2000, 0);
  r.change(std::nullopt, 2, 1).line(0, 2000);
  r.change(std::nullopt, 0, 1).line(-2000, 0).line(0, -2000);
  r.change(std::make_pair(2200, 200), 2, 0, 2).line(2000, 0).curve(800, 1000, -800, 1000).line(-2000, 0).end();
  const std::vector<uint8_t> def = shapeDefinition(1, 83, {0, 5200, 0, 2400}, st, r);

  TestShapeHost host{10};
  TestShapeTarget source{host};
  MATRIX twips;
  twips.setIdentity(MatrixForm::kFloat);
  RasterEdge* edges = nullptr;
  FillSource* fills = nullptr;
  ASSERT_TRUE(collectShapeOutline(source, def.data(), int32_t(def.size()), 83, twips, ColorTransformRecord{}, &edges,
                                  &fills));
  RebuiltPaths rebuilt;
  rebuildPaths(edges, rebuilt);
  freeEdgeList(host, &edges);

  auto commands = [&](const RebuiltRun& run) {
    return std::string(rebuilt.commands.begin() + run.commandStart, rebuilt.commands.begin() + run.commandEnd);
  };
  ASSERT_EQ(rebuilt.runs.size(), 4u);
  EXPECT_EQ(commands(rebuilt.runs[0]), std::string("\1\2\2\2\2"));
  EXPECT_EQ(commands(rebuilt.runs[1]), std::string("\1\2\2\3\2"));  // the shared side, then B reversed
  EXPECT_EQ(commands(rebuilt.runs[2]), std::string("\1\2\2\2\2"));
  EXPECT_EQ(commands(rebuilt.runs[3]), std::string("\1\2\3\2"));
  EXPECT_FALSE(rebuilt.runs[0].line);
  EXPECT_TRUE(rebuilt.runs[2].line);
  EXPECT_EQ(rebuilt.runs[2].width, 100);
  EXPECT_EQ(rebuilt.points[rebuilt.runs[2].pointStart], (SPOINT{200, 200}));  // closed: kept from its start
  EXPECT_EQ(rebuilt.points[rebuilt.runs[1].pointEnd - 1], (SPOINT{2200, 200}));

  // Replayed: a fill (lines off) or a line (fill ended) per run.
  DrawingList d;
  for (const RebuiltRun& run : rebuilt.runs) {
    const auto* f = static_cast<const ShapeFillSource*>(run.fill);
    const double alpha = (f->styleColor >> 24) * 100.0 / 255.0;
    if (run.line) {
      d.endFill();
      d.lineStyle(f->lineWidth / 20, f->styleColor & 0xffffff, false, f->lineFlags, f->lineMiter, alpha);
    } else {
      d.lineStyle(0, 0, true, 0, 0, 100);
      d.beginFill(f->styleColor & 0xffffff, false, alpha);
    }
    uint32_t p = run.pointStart;
    for (uint32_t i = run.commandStart; i < run.commandEnd; ++i) {
      const SPOINT a = rebuilt.points[p++];
      if (rebuilt.commands[i] == RebuiltPaths::kMove) d.moveTo(a.x, a.y);
      else if (rebuilt.commands[i] == RebuiltPaths::kLine) d.lineTo(a.x, a.y);
      else {
        const SPOINT b = rebuilt.points[p++];
        d.curveTo(a.x, a.y, b.x, b.y);
      }
    }
  }
  d.endFill();
  freeFillSourceChain(&fills);

  MATRIX m;
  m.setIdentity(MatrixForm::kFloat);
  m.setScaleFloat(float(DrawCanvas::kFactor) / 20, float(DrawCanvas::kFactor) / 20);
  DrawCanvas shape(280, 130), drawn(280, 130);
  ColorTransformRecord ct;
  shape.target.factor = DrawCanvas::kFactor;
  ASSERT_TRUE(drawShapeCharacter(shape.target, def.data(), int32_t(def.size()), 83, m, ct, nullptr, false, false));
  shape.r.addShape(shape.target.edges, shape.target.fills, nullptr, nullptr);
  drawn.drawAt(d, m, nullptr);
  shape.r.flush();
  drawn.r.flush();
  int differing = 0;
  for (int y = 0; y < 130; ++y)
    for (int x = 0; x < 280; ++x) {
      const uint32_t a = shape.ours(x, y), b = drawn.ours(x, y);
      for (int c = 0; c < 24; c += 8)
        if (std::abs(int((a >> c) & 255) - int((b >> c) & 255)) > 2) {
          ++differing;
          break;
        }
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(drawn.inked(), 8000);
}

// Movies up to version 12 keep edge records in 16 bits, and reading an
// outline back goes through the same records: a square beyond the range
// comes back as edges at its border, not where it lies.
TEST(DrawingRebuild, OutlinesOfOlderMoviesKeepTheEdgeRange) {
  using namespace moviewriter;
  ShapeStyles st;
  st.fills = {ShapeFill::solid(0xd02020ff)};
  ShapeRecords r(1, 0);
  r.change(std::make_pair(0, 0), 0, 1)
      .line(2000, 0)
      .line(0, 2000)
      .line(-2000, 0)
      .line(0, -2000)
      .end();
  const std::vector<uint8_t> def = shapeDefinition(1, 32, {0, 2000, 0, 2000}, st, r);
  MATRIX far;
  far.setIdentity(MatrixForm::kFloat);
  far.tx = 40000;
  for (const int version : {12, 13}) {
    SCOPED_TRACE(version);
    TestShapeHost host{version};
    TestShapeTarget source{host, version};
    RasterEdge* edges = nullptr;
    FillSource* fills = nullptr;
    ASSERT_TRUE(collectShapeOutline(source, def.data(), int32_t(def.size()), 32, far,
                                    ColorTransformRecord{}, &edges, &fills));
    int count = 0, atBorder = 0, inPlace = 0;
    for (const RasterEdge* e = edges; e; e = e->next, ++count) {
      atBorder += e->x1 == 32639 && e->x2 == 32639;
      inPlace += std::min(e->x1, e->x2) >= 40000 && std::max(e->x1, e->x2) <= 42000;
    }
    EXPECT_EQ(count, 4);
    EXPECT_EQ(atBorder, version <= 12 ? 4 : 0);
    EXPECT_EQ(inPlace, version <= 12 ? 0 : 4);
    freeEdgeList(host, &edges);
    freeFillSourceChain(&fills);
  }
}

// The list's storage as the collector's external memory: each change told
// to the host, a clear keeping its storage counted, paths and styles
// included, all of it released with the list or a host change.
TEST(DrawingList, ItsStorageIsRecordedAsExternalMemory) {
  TestBitmapHost host, other;
  {
    DrawingList d;
    d.setMemoryHost(&host);
    EXPECT_EQ(host.external, int64_t(d.bytesHeld()));
    for (int i = 0; i < 1000; ++i) d.lineTo(i * 20, (i % 7) * 20);
    d.accountMemory();
    const int64_t lines = host.external;
    EXPECT_GE(lines, int64_t(1000 * sizeof(DrawingCommand)));
    EXPECT_EQ(lines, int64_t(d.bytesHeld()));
    drawPathOf(d, std::vector<int32_t>(3000, 2), std::vector<double>(6000, 1.0));
    DrawingGradient g;
    g.record.count = 2;
    ASSERT_TRUE(d.beginGradientFill(g));
    d.accountMemory();
    EXPECT_GE(host.external - lines, int64_t(3000 * 4 + 6000 * 4));
    EXPECT_EQ(host.external, int64_t(d.bytesHeld()));
    d.clear();
    d.accountMemory();
    EXPECT_EQ(host.external, int64_t(d.bytesHeld()));
    EXPECT_GT(host.external, lines);
    d.setMemoryHost(&other);
    EXPECT_EQ(host.external, 0);
    EXPECT_EQ(other.external, int64_t(d.bytesHeld()));
  }
  EXPECT_EQ(other.external, 0);
}

// Chains from hand-made edges: an edge with one fill on both sides is
// walked twice (its sides cancel under even-odd); a non-zero fill's edges
// keep their direction (a reversed one starts a chain of its own); an
// even-odd fill takes it reversed.
TEST(DrawingRebuild, ChainRulesForSharedSidesAndWindings) {
  FillSource a, b;
  a.orderKey = 1;
  b.orderKey = 2;
  auto edge = [](SPOINT p, SPOINT q, FillSource* f0, FillSource* f1, uint8_t rule) {
    auto* e = new RasterEdge;
    e->x1 = p.x, e->y1 = p.y, e->x2 = q.x, e->y2 = q.y;
    e->cx = (p.x + q.x) / 2, e->cy = (p.y + q.y) / 2;
    e->straight = 1;
    e->fill0 = f0, e->fill1 = f1, e->rule = rule;
    return e;
  };
  struct Case {
    const char* name;
    uint8_t rule;
    const char* commands;
  } cases[] = {
      {"even-odd: the third side taken reversed", kRuleEvenOdd, "\1\2\2\2\1\2\2"},
      {"non-zero: the third side a chain of its own", kRuleNonZero, "\1\2\2\1\2\1\2\1\2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A triangle whose third side runs the wrong way, and a spur with a
    // on both sides; listed last first, as the builder prepends.
    std::vector<RasterEdge*> built = {
        edge({0, 0}, {100, 0}, &a, nullptr, c.rule), edge({100, 0}, {100, 100}, &a, nullptr, c.rule),
        edge({0, 0}, {100, 100}, &a, nullptr, c.rule), edge({100, 0}, {200, 0}, &a, &a, c.rule),
        edge({500, 0}, {600, 0}, &b, nullptr, kRuleEvenOdd)};
    RasterEdge* list = nullptr;
    for (RasterEdge* e : built) {
      e->next = list;
      list = e;
    }
    RebuiltPaths out;
    rebuildPaths(list, out);
    for (RasterEdge* e : built) delete e;
    ASSERT_EQ(out.runs.size(), 2u);
    EXPECT_EQ(out.runs[0].fill, &a);
    EXPECT_EQ(out.runs[0].nonZero, c.rule == kRuleNonZero);
    const RebuiltRun& first = out.runs[0];
    EXPECT_EQ(std::string(out.commands.begin() + first.commandStart, out.commands.begin() + first.commandEnd),
              std::string(c.commands));
    EXPECT_EQ(out.runs[1].fill, &b);
  }
}

}  // namespace
}  // namespace tq
