// Golden images of shapes drawn through the whole path (writer-made
// definition, parser, edge and stroke builders, rasterizer), compared
// exactly with PNG files under testdata/, and each compared with cairo
// drawing the same path (quadratics as cubics, the same joins, caps and
// miter limit, non-zero rule): the mean and largest channel differences per
// cell are logged and bounded, so a wrong join or cap fails even when the
// golden is rewritten. TQ_UPDATE_GOLDENS=1 rewrites the files (review them).
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "render/raster/rasterizer.h"
#include "render/shapes/draw_shape.h"
#include "render/shapes/scale9_mapping.h"
#include "render/shapes/shape_test_host.h"
#include "shape_encoder.h"

namespace tq {
namespace {

using namespace tq::moviewriter;

// ---- scenes

// A path in twips: moves, lines and quadratics.
struct Cmd {
  enum Kind { kMove, kLine, kCurve } kind;
  // Absolute positions; cx and cy are the control point, which follows the end point in the lists
  // below and counts for kCurve alone.
  int32_t x, y, cx = 0, cy = 0;
};
using Path = std::vector<Cmd>;

struct Item {
  Path path;
  std::optional<ShapeFill> fill;
  std::optional<ShapeLine> line;
  MATRIX matrix;  // twips to device units
  int32_t ratio = -1;
};

// The definition of one item (tag 83, non-zero winding).
std::vector<uint8_t> definitionOf(const Item& it) {
  // Turns absolute path points into the relative records of a definition. x and y track the
  // current point, as lines are stored as a step from it.
  ShapeStyles st;
  if (it.fill) st.fills = {*it.fill};
  if (it.line) st.lines = {*it.line};
  ShapeRecords r(1, 1);
  int32_t x = 0, y = 0;
  bool first = true;
  for (const Cmd& c : it.path) {
    if (c.kind == Cmd::kMove) {
      if (first)
        r.change(std::make_pair(c.x, c.y), it.fill ? 1 : 0, -1, it.line ? 1 : 0);
      else
        r.moveTo(c.x, c.y);
      first = false;
    } else if (c.kind == Cmd::kLine) {
      r.line(c.x - x, c.y - y);
    } else {
      // The control point is relative to the current point and the end to the control point: from
      // (700, 700) through (1000, 300) to (1000, 800) is written as (300, -400), (0, 500).
      r.curve(c.cx - x, c.cy - y, c.x - c.cx, c.y - c.cy);
    }
    x = c.x;
    y = c.y;
  }
  r.end();
  return shapeDefinition(1, 83, {0, 0, 0, 0}, st, r, 4);
}

// One scene drawn twice: through the shape code into buffer, and by cairo into surface. Both start
// opaque white so their pixels can be compared. draw adds an item to both; ours and theirs then
// return the pixels in the same RGBA byte order. The host is declared before the buffer and
// rasterizer that take its address, so it outlives them.
struct Canvas {
  int w, h, factor, version;
  TestShapeHost host;
  MemoryPixelBuffer buffer;
  Rasterizer r;
  // Kept until the canvas goes: the rasterizer is handed the targets' edges and fills by pointer,
  // and ours flushes it later.
  std::vector<std::unique_ptr<TestShapeTarget>> targets;
  cairo_surface_t* surface;
  cairo_t* cr;

  Canvas(int width, int height, int f, int v = 10)
      : w(width), h(height), factor(f), version(v), host(v), buffer(&host, width, height, 2), r(&host) {
    r.attach(&buffer, nullptr, f);
    r.setQualityFlags(1);
    r.reset();
    r.addBackground(0xff, 0xff, 0xff, false, nullptr, 0);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    targets.clear();
  }

  void draw(const Item& it, Scale9Mapping* s9 = nullptr, const std::vector<uint8_t>* def = nullptr,
            int tag = 83) {
    std::vector<uint8_t> bytes = def ? *def : definitionOf(it);
    targets.push_back(std::make_unique<TestShapeTarget>(host, version));
    TestShapeTarget& t = *targets.back();
    t.raster = &r;
    t.factor = factor;
    t.ratioValue = it.ratio < 0 ? 0 : it.ratio;
    ColorTransformRecord ct;
    drawShapeCharacter(t, bytes.data(), int32_t(bytes.size()), tag, it.matrix, ct, s9, false, false);
    // ASSERT returns from draw, so a failed parse adds nothing to the raster or to cairo.
    ASSERT_EQ(host.abortReason, 0);
    if (t.edges) r.addShape(t.edges, t.fills, nullptr, nullptr);
    // cairo has no nine-cell mapping to draw with, so such items are checked by the golden alone.
    if (!s9) peer(it);
  }

  // cairo draws the same path: device points as the parser makes them.
  void peer(const Item& it) {
    auto dev = [&](int32_t x, int32_t y) {
      // Points are transformed to whole device units before the division, so cairo sees the same
      // rounding as the parser.
      SPOINT p = it.matrix.transformPoint({x, y});
      return std::pair<double, double>{double(p.x) / factor, double(p.y) / factor};
    };
    cairo_new_path(cr);
    double px = 0, py = 0;
    for (const Cmd& c : it.path) {
      auto [x, y] = dev(c.x, c.y);
      if (c.kind == Cmd::kMove) {
        cairo_move_to(cr, x, y);
      } else if (c.kind == Cmd::kLine) {
        cairo_line_to(cr, x, y);
      } else {
        auto [qx, qy] = dev(c.cx, c.cy);
        // A quadratic as a cubic: each control point lies two thirds of the way from an end to the
        // quadratic's control point. Ends 0 and 6 with control 3 give 2 and 4.
        cairo_curve_to(cr, px + 2.0 / 3 * (qx - px), py + 2.0 / 3 * (qy - py), x + 2.0 / 3 * (qx - x),
                       y + 2.0 / 3 * (qy - y), x, y);
      }
      px = x;
      py = y;
    }
    auto rgba = [&](uint32_t c) {
      cairo_set_source_rgba(cr, (c >> 24) / 255.0, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0,
                            (c & 255) / 255.0);
    };
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    if (it.fill) {
      rgba(it.fill->rgba);
      cairo_fill_preserve(cr);
    }
    if (it.line) {
      const ShapeLine& l = *it.line;
      SPOINT v = it.matrix.deltaTransformPoint({l.width, l.width});
      // The vector (width, width) is sqrt 2 longer than the width, and 46341 / 65536 takes that
      // out: 20 twips at factor 4 are about 4 units, or 1 pixel.
      double width = std::hypot(double(v.x), double(v.y)) * 46341.0 / 65536.0 / factor;
      if (width < double(factor) / factor) width = 1;
      if (l.flags & kLinePixelHinting && factor > 1) width = std::max(1.0, std::floor(width));
      cairo_set_line_width(cr, width);
      // Both tables follow the style's numbering: 0 round, 1 bevel or butt, 2 miter or square. The
      // fourth entry covers the remaining value of a two-bit field.
      static const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL,
                                                CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_BEVEL};
      static const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_SQUARE,
                                              CAIRO_LINE_CAP_BUTT};
      cairo_set_line_join(cr, joins[lineJoin(l.flags)]);
      cairo_set_line_cap(cr, caps[lineStartCap(l.flags)]);
      // The limit is 8.8 fixed point: 0x300 is 3.
      cairo_set_miter_limit(cr, l.miterLimit / 256.0);
      rgba(l.rgba);
      cairo_stroke(cr);
    }
    cairo_new_path(cr);
  }

  std::vector<uint8_t> ours() {
    r.flush();
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t v = buffer.pixel32(x, y);
        uint8_t* p = &out[(size_t(y) * w + x) * 4];
        p[0] = uint8_t(v >> 16);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v);
        p[3] = uint8_t(v >> 24);
      }
    return out;
  }
  std::vector<uint8_t> theirs() {
    cairo_surface_flush(surface);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    const uint8_t* d = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Rows are stride bytes apart, which may be more than 4 x w. Pixels are premultiplied
        // ARGB, but over an opaque white ground alpha stays 255, so the colours need no division.
        uint32_t v = reinterpret_cast<const uint32_t*>(d + size_t(y) * stride)[x];
        uint8_t* p = &out[(size_t(y) * w + x) * 4];
        p[0] = uint8_t(v >> 16);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v);
        p[3] = uint8_t(v >> 24);
      }
    return out;
  }
};

struct Stats {
  double worstMean = 0;
  int largest = 0;
  int worstStrong = 0;  // pixels of one cell differing by more than 100 in a channel
};

// Per cell of cw x ch pixels: the mean channel difference; the worst cell
// and the largest single difference.
Stats compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h, int cw, int ch) {
  // Working by cell keeps one bad join from being averaged away over the whole image. In a 64 x 64
  // cell n is 12288 channels, so 150 pixels wrong by 255 in all three move the mean by about 9.3.
  // Alpha is left out.
  Stats s;
  for (int cy = 0; cy < h; cy += ch)
    for (int cx = 0; cx < w; cx += cw) {
      double sum = 0;
      int n = 0, strong = 0;
      for (int y = cy; y < std::min(h, cy + ch); ++y)
        for (int x = cx; x < std::min(w, cx + cw); ++x) {
          int most = 0;
          for (int k = 0; k < 3; ++k) {
            int d = std::abs(int(a[(size_t(y) * w + x) * 4 + k]) - int(b[(size_t(y) * w + x) * 4 + k]));
            sum += d;
            most = std::max(most, d);
            ++n;
          }
          s.largest = std::max(s.largest, most);
          strong += most > 100;
        }
      s.worstMean = std::max(s.worstMean, sum / n);
      s.worstStrong = std::max(s.worstStrong, strong);
    }
  return s;
}

void checkGolden(const std::string& name, int w, int h, const std::vector<uint8_t>& got) {
  checkGoldenImage(TQ_SHAPES_GOLDEN_DIR, name, GoldenImage{w, h, got});
}

// The image is compared twice: exactly with the stored file, and loosely with cairo. The mean
// bound catches a broad shift, the count of strong pixels a small patch that is plainly wrong.
void checkAgainstPeer(const std::string& name, Canvas& c, int cw, int ch, double meanBound, int strongBound) {
  auto ours = c.ours();
  auto theirs = c.theirs();
  checkGolden(name, c.w, c.h, ours);
  if (std::getenv("TQ_WRITE_PEER")) writeGoldenPng("/tmp/" + name + "_peer.png", GoldenImage{c.w, c.h, theirs});
  Stats s = compare(ours, theirs, c.w, c.h, cw, ch);
  std::printf("%s against cairo: worst cell mean %.2f, largest %d, worst cell %d pixels off by > 100\n",
              name.c_str(), s.worstMean, s.largest, s.worstStrong);
  EXPECT_LE(s.worstMean, meanBound) << name;
  EXPECT_LE(s.worstStrong, strongBound) << name;
}

Path corner(int32_t x, int32_t y) {
  // A sharp corner, a curve and a straight end, in twips.
  return {{Cmd::kMove, x + 200, y + 700},
          {Cmd::kLine, x + 400, y + 200},
          {Cmd::kLine, x + 700, y + 700},
          {Cmd::kCurve, x + 1000, y + 300, x + 1000, y + 800}};
}

// One cell for each of 5 widths across and 9 join and cap pairs down, for factors 1 and 4, hinted
// or not: four images of 45 cells.
TEST(ShapeGolden, JoinsCapsWidths) {
  const int widths[] = {1, 2, 3, 5, 20};
  for (int factor : {1, 4})
    for (bool hinted : {false, true}) {
      const int cell = 64;  // pixels
      Canvas c(cell * 5, cell * 9, factor);
      MATRIX m{factor * 65536 / 20, 0, 0, factor * 65536 / 20, 0, 0, 0};
      for (int join = 0; join < 3; ++join)
        for (int cap = 0; cap < 3; ++cap)
          for (int i = 0; i < 5; ++i) {
            Item it;
            int row = join * 3 + cap;
            it.path = corner(i * cell * 20 + 60, row * cell * 20 + 50);
            // The cap goes into both cap fields, as cairo has one setting for both ends and peer
            // reads the start cap.
            uint16_t flags = uint16_t(join << 4 | cap << 6 | cap << 8 | (hinted ? kLinePixelHinting : 0));
            it.line = ShapeLine{uint16_t(widths[i] * 20), 0x1030c0ff, flags, 0x300, {}};
            it.matrix = m;
            c.draw(it);
          }
      std::string name = "strokes_x" + std::to_string(factor) + (hinted ? "_hinted" : "");
      // The limits are widest at factor 1, where our edges have no supersampling against cairo's
      // smoothed ones, and wider for hinted than for unhinted strokes.
      checkAgainstPeer(name, c, cell, cell, factor == 1 ? 8.0 : hinted ? 6.0 : 2.5,
                       factor == 1 ? 150 : hinted ? 120 : 20);
    }
}

TEST(ShapeGolden, TightCurvesAndFills) {
  Canvas c(256, 128, 4);
  MATRIX m{4 * 65536 / 20, 0, 0, 4 * 65536 / 20, 0, 0, 0};
  Item loop;
  // Each curve lists its end before its control point: the first runs to (1200, 2400) by way of
  // (5000, 200), and the second returns to the start.
  loop.path = {{Cmd::kMove, 200, 200},
               {Cmd::kCurve, 1200, 2400, 5000, 200},
               {Cmd::kCurve, 200, 200, 2400, 2400}};
  loop.fill = ShapeFill::solid(0x40a040ff);
  loop.line = ShapeLine{60, 0x202020ff, 0, 0x300, {}};
  loop.matrix = m;
  c.draw(loop);
  Item hairpin;
  // The first curve ends about 100 twips from its start with the control point over 1000 away, so
  // it folds back sharply.
  hairpin.path = {{Cmd::kMove, 2800, 300}, {Cmd::kCurve, 2900, 320, 4000, 200}, {Cmd::kCurve, 3000, 2200, 5200, 2400}};
  hairpin.line = ShapeLine{100, 0xc03020ff, 2 << 4, 0x300, {}};
  hairpin.matrix = m;
  c.draw(hairpin);
  checkAgainstPeer("tight_curves", c, 64, 64, 2.5, 10);
}

TEST(ShapeGolden, TranslucentStrokeNeitherHolesNorDoublePaint) {
  Canvas c(128, 128, 4);
  MATRIX m{4 * 65536 / 20, 0, 0, 4 * 65536 / 20, 0, 0, 0};
  Item it;
  it.path = {{Cmd::kMove, 300, 300}, {Cmd::kLine, 2200, 300}, {Cmd::kCurve, 2200, 2200, 2300, 1300},
             {Cmd::kLine, 1200, 1200}, {Cmd::kLine, 300, 300}};
  // Blue at alpha 128: one layer over white leaves red and green near 127, a second near 63, so
  // the limit of 120 tells them apart.
  it.line = ShapeLine{200, 0x0000ff80, 0, 0x300, {}};
  it.matrix = m;
  c.draw(it);
  auto px = c.ours();
  if (std::getenv("TQ_WRITE_PEER")) writeGoldenPng("/tmp/translucent.png", GoldenImage{c.w, c.h, px});
  // Every pixel is white or a blend of one translucent layer over white:
  // blue full, red and green at least about half.
  int covered = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    EXPECT_GE(px[i], 120) << "painted twice at pixel " << i / 4;
    covered += px[i] < 200;
  }
  EXPECT_GT(covered, 500);
  // Centre-line pixels are all covered (no holes at joins).
  for (auto [x, y] : {std::pair{40, 15}, {110, 15}, {60, 60}, {15, 15}, {110, 70}}) {
    // At 20 twips a pixel (110, 15) is the corner at (2200, 300) and (60, 60) the corner at (1200,
    // 1200); below 140 means the layer is there in full.
    size_t i = (size_t(y) * 128 + size_t(x)) * 4;
    EXPECT_LT(px[i], 140) << x << "," << y;
  }
}

TEST(ShapeGolden, StyledFillsThroughRotatedMatrices) {
  BitmapImage image;
  image.create(BitmapImage::kArgb32, 8, 8, nullptr, false, false);
  auto* bits = reinterpret_cast<uint32_t*>(image.bits());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) bits[y * 8 + x] = ((x + y) & 1) ? 0xffd04020u : 0xff2050e0u;
  for (int version : {7, 8}) {
    Canvas c(320, 160, 4, version);
    ShapeFill grad;
    grad.type = 0x10;
    grad.stops = {{0, 0xff0000ff}, {128, 0xffff00ff}, {255, 0x0000ffff}};
    // 0x4000 is a quarter in 16.16, and the offsets of 1200 centre the gradient on the 2400-twip
    // square.
    grad.matrix.scale = std::make_pair(0x4000, 0x4000);
    grad.matrix.tx = 1200;
    grad.matrix.ty = 1200;
    ShapeFill bmp;
    bmp.type = 0x43;  // clipped, not smoothed
    bmp.bitmapId = 9;
    // One bitmap pixel covers 200 twips, so the 8 x 8 image spans 1600 of the square's 2400 and
    // part of the square lies outside the image.
    bmp.matrix.scale = std::make_pair(200 << 16, 200 << 16);
    double a = 25 * M_PI / 180;
    int32_t cs = int32_t(std::lround(std::cos(a) * 4 * 65536 / 20));
    int32_t sn = int32_t(std::lround(std::sin(a) * 4 * 65536 / 20));
    for (int k = 0; k < 2; ++k) {
      Item it;
      it.path = {{Cmd::kMove, 0, 0}, {Cmd::kLine, 2400, 0}, {Cmd::kLine, 2400, 2400}, {Cmd::kLine, 0, 2400},
                 {Cmd::kLine, 0, 0}};
      it.fill = k == 0 ? grad : bmp;
      // The figures are 160 pixels apart in quarter pixels. Rotation swings the lower left corner
      // about 203 units to the left (2400 x 0.2 x sin 25 degrees), and 220 makes room for it.
      it.matrix = {cs, sn, -sn, cs, (k * 160 + 10) * 4 + 220, 40, 0};
      std::vector<uint8_t> def = definitionOf(it);
      // draw's steps are repeated by hand because the bitmap must be registered on the target
      // before the shape is drawn.
      c.targets.push_back(std::make_unique<TestShapeTarget>(c.host, version));
      TestShapeTarget& t = *c.targets.back();
      t.raster = &c.r;
      t.chars.bitmaps[9] = &image;
      drawShapeCharacter(t, def.data(), int32_t(def.size()), 83, it.matrix, ColorTransformRecord{}, nullptr,
                         false, false);
      ASSERT_NE(t.edges, nullptr);
      c.r.addShape(t.edges, t.fills, nullptr, nullptr);
    }
    checkGolden("styled_fills_v" + std::to_string(version), c.w, c.h, c.ours());
  }
}

TEST(ShapeGolden, Scale9PanelAtThreeSizes) {
  Canvas c(360, 160, 4);
  const SRECT bounds{0, 2000, 0, 1200}, grid{400, 1600, 300, 900};
  Item it;
  it.path = {{Cmd::kMove, 200, 0},    {Cmd::kLine, 1800, 0},    {Cmd::kCurve, 2000, 200, 2000, 0},
             {Cmd::kLine, 2000, 1000}, {Cmd::kCurve, 1800, 1200, 2000, 1200}, {Cmd::kLine, 200, 1200},
             {Cmd::kCurve, 0, 1000, 0, 1200}, {Cmd::kLine, 0, 200},  {Cmd::kCurve, 200, 0, 0, 0}};
  it.fill = ShapeFill::solid(0xe0c060ff);
  it.line = ShapeLine{60, 0x603010ff, 0, 0x300, {}};
  struct Size {
    double sx, sy;
    int32_t x, y;
  } sizes[] = {{0.5, 0.5, 10, 10}, {1.0, 1.5, 70, 10}, {1.6, 0.8, 180, 10}};
  // At 0.5 the height is 600 twips, just the two 300 margins together, so the middle row has no
  // room left. The second size stretches y alone, and the third widens x while shrinking y.
  for (const Size& s : sizes) {
    // The node's matrix (twips to twips) and the outer one (to device units).
    MATRIX node{int32_t(s.sx * 65536), 0, 0, int32_t(s.sy * 65536), 0, 0, 0};
    MATRIX outer{4 * 65536 / 20, 0, 0, 4 * 65536 / 20, s.x * 4, s.y * 4, 0};
    Scale9Mapping map;
    map.init(outer, MatrixForm::kFixed);
    ASSERT_TRUE(map.build(node, bounds, grid, MatrixForm::kFixed));
    Item placed = it;
    MATRIX full;
    MATRIX::concat(node, outer, full);
    placed.matrix = full;
    c.draw(placed, &map);
  }
  checkGolden("scale9_panel", c.w, c.h, c.ours());
}

TEST(ShapeGolden, MorphAtFiveRatios) {
  Canvas c(320, 80, 4);
  const uint32_t fill0 = 0x2060c0ff, fill1 = 0xc06020ff, line0 = 0x000000ff, line1 = 0x00800080;
  const uint16_t width0 = 40, width1 = 160;
  MorphStyles ms;
  ms.fills = {{ShapeFill::solid(fill0), ShapeFill::solid(fill1)}};
  ms.lines = {{ShapeLine{width0, line0, 0, 0x300, {}}, ShapeLine{width1, line1, 0, 0x300, {}}}};
  Path start = {{Cmd::kMove, 200, 200},
                {Cmd::kLine, 1000, 200},
                {Cmd::kLine, 1000, 1000},
                {Cmd::kLine, 200, 1000},
                {Cmd::kLine, 200, 200}};
  Path end = {{Cmd::kMove, 600, 100},
              {Cmd::kCurve, 1100, 600, 1100, 100},
              {Cmd::kCurve, 600, 1100, 1100, 1100},
              {Cmd::kLine, 100, 600},
              {Cmd::kLine, 600, 100}};
  // The start records carry the style indices; the end records give geometry alone. Both paths
  // have four edges after the move, so edge k of one meets edge k of the other.
  auto records = [](ShapeRecords& r, const Path& path, bool styles) {
    int32_t x = 0, y = 0;
    for (const Cmd& k : path) {
      if (k.kind == Cmd::kMove) {
        if (styles)
          r.change(std::make_pair(k.x, k.y), 1, -1, 1);
        else
          r.moveTo(k.x, k.y);
      } else if (k.kind == Cmd::kLine) {
        r.line(k.x - x, k.y - y);
      } else {
        r.curve(k.cx - x, k.cy - y, k.x - k.cx, k.y - k.cy);
      }
      x = k.x;
      y = k.y;
    }
    r.end();
  };
  ShapeRecords s(1, 1), e(0, 0);
  records(s, start, true);
  records(e, end, false);
  auto def = morphDefinition(1, 46, {0, 1200, 0, 1200}, {0, 1200, 0, 1200}, ms, s, e);
  for (int i = 0; i < 5; ++i) {
    int32_t ratio = i * 0x4000;
    MATRIX m{4 * 65536 / 20, 0, 0, 4 * 65536 / 20, (i * 64 + 4) * 4, 16, 0};
    c.targets.push_back(std::make_unique<TestShapeTarget>(c.host, 10));
    TestShapeTarget& t = *c.targets.back();
    t.raster = &c.r;
    t.ratioValue = ratio;
    drawShapeCharacter(t, def.data(), int32_t(def.size()), 46, m, ColorTransformRecord{}, nullptr, false, false);
    ASSERT_EQ(c.host.abortReason, 0);
    ASSERT_NE(t.edges, nullptr);
    c.r.addShape(t.edges, t.fills, nullptr, nullptr);

    // cairo: the same interpolation of device points, colours and width.
    auto device = [&](const Path& p, size_t k) {
      SPOINT a = m.transformPoint({p[k].x, p[k].y});
      SPOINT q = p[k].kind == Cmd::kCurve ? m.transformPoint({p[k].cx, p[k].cy}) : SPOINT{};
      // A line gets the midpoint of its ends as control point, so it can turn into a curve: the
      // ends 5 and 8 give 13 >> 1 = 6.
      if (p[k].kind != Cmd::kCurve && k > 0) {
        SPOINT prev = m.transformPoint({p[k - 1].x, p[k - 1].y});
        q = {(prev.x + a.x) >> 1, (prev.y + a.y) >> 1};
      }
      return std::pair<SPOINT, SPOINT>{q, a};
    };
    cairo_new_path(c.cr);
    double px = 0, py = 0;
    for (size_t k = 0; k < start.size(); ++k) {
      auto [q0, a0] = device(start, k);
      auto [q1, a1] = device(end, k);
      // Points are interpolated as whole device units and then divided by the factor, as the morph
      // builder mixes points already transformed.
      double ax = lerpInt(a0.x, a1.x, ratio) / 4.0, ay = lerpInt(a0.y, a1.y, ratio) / 4.0;
      double qx = lerpInt(q0.x, q1.x, ratio) / 4.0, qy = lerpInt(q0.y, q1.y, ratio) / 4.0;
      if (k == 0)
        cairo_move_to(c.cr, ax, ay);
      else
        cairo_curve_to(c.cr, px + 2.0 / 3 * (qx - px), py + 2.0 / 3 * (qy - py), ax + 2.0 / 3 * (qx - ax),
                       ay + 2.0 / 3 * (qy - ay), ax, ay);
      px = ax;
      py = ay;
    }
    auto rgba = [&](uint32_t from, uint32_t to) {
      uint32_t v = lerpColor(from, to, ratio);
      cairo_set_source_rgba(c.cr, (v >> 24) / 255.0, ((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0,
                            (v & 255) / 255.0);
    };
    rgba(fill0, fill1);
    cairo_fill_preserve(c.cr);
    // In 64 bits, rounded to the nearest: at half way -120 x 0x8000 + 0x7fff shifted right by 16
    // is -60, so the width is 40 + 60 = 100.
    int32_t width = width0 - int32_t((int64_t(ratio) * (width0 - width1) + 0x7fff) >> 16);
    cairo_set_line_width(c.cr, width * 4.0 / 20 / 4);
    cairo_set_line_join(c.cr, CAIRO_LINE_JOIN_ROUND);
    rgba(line0, line1);
    cairo_stroke(c.cr);
  }
  // The cell is 64 x 80, so every ratio is judged by itself.
  checkAgainstPeer("morph_ratios", c, 64, 80, 2.0, 12);
}

}  // namespace
}  // namespace tq
