// The scene table: writer-made movies (and one a script draws) drawn by
// `tq-play --renderer gl` (at 4 samples and at none) and by the default software rasterizer, compared
// pixel by pixel. Each scene lists its outlines (pixels): a pixel whose
// centre lies within 1.5 px of one is an edge pixel, where the two
// renderers' coverage rules differ (the rasterizer's 4 x 4 supersampled
// rows against GL's sample pattern, or no samples at all); everywhere else
// (the interior) they must agree within the scene's bound per channel:
// 2/255 for solids and colour transforms (GL's float colour round trip),
// 3/255 for gradients (the ramp is the rasterizer's own, its entry
// formed as the rasterizer forms it at the pixel corner the rasterizer
// reads), 0 for nearest bitmaps on whole texels
// and 4/255 smoothed ones. Edge pixels at 4 samples: at most
// 96/255 (3/8; kEdgeBound says why) and at most 24/255
// on average; at no samples they are only counted. Each scene prints its
// worst pixels.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/play_test_support.h"
#include "surface/image/expand5.h"
#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "shape_encoder.h"

namespace drawdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;

struct Pt {
  double x, y;
};
// A closed outline in pixels.
using Outline = std::vector<Pt>;

struct Scene {
  const char* name;
  int interiorBound;
  std::string description;  // after the movie header
  std::vector<Outline> outlines;
  // Discs (x, y, r in pixels) counted as edge all through: stroke corners,
  // whose joins the two renderers build alike but cover differently.
  std::vector<std::array<double, 3>> edgeDiscs;
  // Edges taken from the software frame instead of outlines: pixels within
  // one pixel of a colour step there (shapes whose mapped outlines the
  // table does not compute, such as a scaling grid's).
  bool edgesFromSoftware = false;
  // A script-drawn scene: the movie whose document class draws it (the
  // description is then unused).
  std::vector<uint8_t> (*movie)() = nullptr;
  // Where the scene is compared (pixels, x0 y0 x1 y1; all zero: the whole
  // frame), for a movie that draws more than the scene.
  std::array<int, 4> region{};
};

// The document class of the drawing test movies that draws every call
// kind; among its drawings, textured triangles: a quad of two indexed
// triangles and a third that culling drops, on a sprite at (10, 145).
std::vector<uint8_t> drawingCallsMovie() {
  moviewriter::MovieWriter w(14);
  w.frameHeader(0, 6000, 0, 4000, 60 << 8, 2).fileAttributes(8);
  w.backgroundColor(0xffffff);
  w.doScriptBlock(0, "", testing::recordStubOf(drawdoc::gen::kRecord));
  w.symbolClass({{0, "tq.drawdoc.Doc"}});
  w.showFrame().showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

// The document class of the drawing test movies draws the scene: wide
// strokes under scaling grids.
std::vector<uint8_t> gridStrokeMovie() {
  moviewriter::MovieWriter w(14);
  w.frameHeader(0, 6400, 0, 4800, 24 << 8, 1).fileAttributes(8);
  w.backgroundColor(0xffffff);
  w.doScriptBlock(0, "", testing::recordStubOf(drawdoc::gen::kRecord));
  w.symbolClass({{0, "tq.drawdoc.GridStrokeDoc"}});
  w.showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

// The scenes' stage (160 x 120 pixels, white) in a movie of the version.
moviewriter::MovieWriter sceneMovie(int version) {
  moviewriter::MovieWriter w(version);
  w.frameHeader(0, 3200, 0, 2400, 24 << 8, 1);
  w.backgroundColor(0xffffff);
  return w;
}

// Characters 1 .. count placed at depths 1 .. count, one frame.
std::vector<uint8_t> placedOneEach(moviewriter::MovieWriter& w, uint16_t count) {
  for (uint16_t id = 1; id <= count; ++id) {
    moviewriter::MovieWriter::Placement p;
    p.depth = id;
    p.character = id;
    w.placeObject2(p);
  }
  w.showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

// Shapes no mesh takes, beside a plain square the meshes draw: a red
// rectangle carrying 70,000 styleless segments back and forth inside it
// (past the 16-bit range of a mesh's edges), and a star of 12,001 points
// joined nearly opposite, every edge crossing thousands of others (past the
// fill sweep's work bound), filled by the non-zero rule. Both must still
// draw, from their edge lists.
std::vector<uint8_t> refusedMeshesMovie() {
  using namespace moviewriter;
  MovieWriter w = sceneMovie(10);
  {
    ShapeStyles styles;
    styles.fills.push_back(ShapeFill::solid(0xe04040ff));
    ShapeRecords r(1, 0);
    r.change(std::make_pair(200, 200), -1, 1);
    r.line(1000, 0).line(0, 800).line(-1000, 0).line(0, -800);
    r.change(std::make_pair(400, 500), 0, 0);
    for (int i = 0; i < 35000; ++i) r.line(600, 7).line(-600, -7);
    r.end();
    w.tag(32, shapeDefinition(1, 32, {200, 1200, 200, 1000}, styles, r));
  }
  {
    ShapeStyles styles;
    styles.fills.push_back(ShapeFill::solid(0x2050d0ff));
    ShapeRecords r(1, 0);
    const int32_t n = 12001, step = n / 2 - 1;
    auto at = [&](int32_t i) {
      const double a = 2 * 3.14159265358979 * double((int64_t(i) * step) % n) / double(n);
      return std::make_pair(int32_t(std::lround(2200 + 800 * std::cos(a))), int32_t(std::lround(1200 + 800 * std::sin(a))));
    };
    auto p = at(0);
    r.change(p, -1, 1);
    for (int32_t i = 1; i <= n; ++i) {
      const auto q = at(i);
      r.line(q.first - p.first, q.second - p.second);
      p = q;
    }
    r.end();
    // Filled by the non-zero rule (tag 83's flag 4): all but the tips.
    w.tag(83, shapeDefinition(2, 83, {1400, 3000, 400, 2000}, styles, r, 4));
  }
  {
    ShapeStyles styles;
    styles.fills.push_back(ShapeFill::solid(0x30c060ff));
    ShapeRecords r(1, 0);
    r.change(std::make_pair(200, 1400), -1, 1);
    r.line(800, 0).line(0, 800).line(-800, 0).line(0, -800);
    r.end();
    w.tag(32, shapeDefinition(3, 32, {200, 1000, 1400, 2200}, styles, r));
  }
  return placedOneEach(w, 3);
}

// A shape past 65,535 vertices once flattened (but within the 16-bit
// range of its edges): a thousand tall curved spikes, their tips far above
// the stage, most of the row off to the right, over a base with a thick
// translucent line. The GPU context takes 32-bit indices, so its mesh draws.
// Damaged: the definition cut in the middle of its curves.
std::vector<uint8_t> wideIndicesMovie(bool cut) {
  using namespace moviewriter;
  MovieWriter w = sceneMovie(10);
  ShapeStyles styles;
  styles.fills.push_back(ShapeFill::solid(0xe04040ff));
  ShapeLine line;
  line.width = 100, line.rgba = 0x2050d080;
  styles.lines.push_back(line);
  ShapeRecords r(1, 1);
  r.change(std::make_pair(200, 2000), -1, 1);
  r.line(0, -600);
  for (int i = 0; i < 1000; ++i) r.curve(40, -21400, 40, 21400);
  r.line(0, 600);
  r.change(std::nullopt, -1, -1, 1);
  r.line(-80000, 0);
  r.end();
  std::vector<uint8_t> body = shapeDefinition(1, 32, {-20000, 100000, -30000, 2200}, styles, r);
  if (cut) body.resize(body.size() / 2);
  w.tag(32, body);
  return placedOneEach(w, 1);
}

// The 8 x 8 image of distinct colours the bitmap scenes fill with.
std::vector<uint32_t> distinctTexels() {
  std::vector<uint32_t> pixels;
  for (int i = 0; i < 64; ++i)
    pixels.push_back(0xff000000u | uint32_t((i * 37) & 255) << 16 | uint32_t((i * 91 + 40) & 255) << 8 |
                     uint32_t((255 - i * 13) & 255));
  return pixels;
}

// Character 1 (a morph) placed at four ratios in a 2 x 2 grid from
// (origin, origin) twips, one frame.
std::vector<uint8_t> placedAtRatios(moviewriter::MovieWriter& w, const std::array<uint16_t, 4>& ratios,
                                    int32_t origin) {
  for (int i = 0; i < 4; ++i) {
    moviewriter::MovieWriter::Placement p;
    p.depth = uint16_t(i + 1);
    p.character = 1;
    p.ratio = ratios[size_t(i)];
    moviewriter::TagBody::Matrix m;
    m.tx = origin + 1500 * (i % 2);
    m.ty = origin + 1200 * (i / 2);
    p.matrix = m;
    w.placeObject2(p);
  }
  w.showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

// Lines of gradient and bitmap paint (line style form 2): an 8 px linear
// gradient line with round joins round a square, and an 8 px line of a
// repeating 8 x 8 bitmap (4 px texels) with miter joins and square caps
// round another; missing: the bitmap line's id names no bitmap.
std::vector<uint8_t> linePaintsMovie(bool missing) {
  using namespace moviewriter;
  MovieWriter w = sceneMovie(10);
  w.losslessBitmap(9, 8, 8, distinctTexels(), false);
  ShapeStyles styles;
  ShapeLine gradient;
  gradient.width = 160;
  gradient.flags = 0x08;
  ShapeFill g;
  g.type = 0x10;
  g.stops = {{0, 0xff0000ff}, {128, 0x20d020ff}, {255, 0x0000ffff}};
  g.matrix.scale = std::make_pair(2000, 2000);
  g.matrix.tx = 900, g.matrix.ty = 900;
  gradient.fill = g;
  ShapeLine bitmap;
  bitmap.width = 160;
  bitmap.flags = 0x08 | 0x20 | 0x280;
  ShapeFill b;
  b.type = 0x42;
  b.bitmapId = missing ? 77 : 9;
  b.matrix.scale = std::make_pair(80 * 65536, 80 * 65536);
  b.matrix.tx = 1800, b.matrix.ty = 400;
  bitmap.fill = b;
  styles.lines = {gradient, bitmap};
  ShapeRecords r(0, 2);
  r.change(std::make_pair(400, 400), -1, -1, 1);
  r.line(1000, 0).line(0, 1000).line(-1000, 0).line(0, -1000);
  r.change(std::make_pair(1800, 400), -1, -1, 2);
  r.line(1000, 0).line(0, 1200).line(-1000, 0);
  r.end();
  w.tag(83, shapeDefinition(1, 83, {0, 3200, 0, 2400}, styles, r));
  return placedOneEach(w, 1);
}

// Hostile shapes: 300 fill styles (a grid of squares, one style each), a
// 255 px line with a miter limit of 0 round a zigzag, a zero-width line with
// a miter limit of 255, and a square beside one near the 31-bit edge of the
// coordinates (the shape's bounds past +-32,767 twips).
std::vector<uint8_t> hostileShapesMovie() {
  using namespace moviewriter;
  MovieWriter w = sceneMovie(10);
  {
    ShapeStyles styles;
    for (int i = 0; i < 300; ++i)
      styles.fills.push_back(ShapeFill::solid(uint32_t((i * 37) & 255) << 24 | uint32_t((i * 91) & 255) << 16 |
                                              uint32_t((255 - i) & 255) << 8 | 0xff));
    ShapeRecords r(9, 0);
    for (int i = 0; i < 300; ++i) {
      const int32_t x = 100 + (i % 20) * 60, y = 100 + (i / 20) * 60;
      r.change(std::make_pair(x, y), -1, i + 1);
      r.line(50, 0).line(0, 50).line(-50, 0).line(0, -50);
    }
    r.end();
    w.tag(83, shapeDefinition(1, 83, {100, 1300, 100, 1000}, styles, r));
  }
  {
    ShapeStyles styles;
    ShapeLine wide;
    wide.width = 5100;
    wide.rgba = 0x2050d080;
    wide.flags = 2 << 4;  // miter join
    wide.miterLimit = 0;
    ShapeLine none;
    none.width = 0;
    none.rgba = 0x000000ff;
    none.flags = 2 << 4;
    none.miterLimit = 0xff00;
    styles.lines = {wide, none};
    ShapeRecords r(0, 2);
    r.change(std::make_pair(1600, 1800), -1, -1, 1);
    r.line(300, -600).line(300, 600).line(300, -600);
    r.change(std::make_pair(1500, 300), -1, -1, 2);
    r.line(1000, 0).line(-500, 300).line(-500, -300);
    r.end();
    w.tag(83, shapeDefinition(2, 83, {-3500, 6000, -3000, 5000}, styles, r));
  }
  {
    ShapeStyles styles;
    styles.fills.push_back(ShapeFill::solid(0x30c060ff));
    ShapeRecords r(1, 0);
    r.change(std::make_pair(200, 1400), -1, 1);
    r.line(600, 0).line(0, 600).line(-600, 0).line(0, -600);
    r.change(std::make_pair(1073741000, -1073741000), -1, 1);
    r.line(600, 0).line(0, 600).line(-600, 0).line(0, -600);
    r.end();
    w.tag(83, shapeDefinition(3, 83, {200, 1073741600, -1073741000, 2000}, styles, r));
  }
  return placedOneEach(w, 3);
}

// A morph shape from a square with a curved side to a skewed quadrilateral
// (a solid fill and a 5 px line on the straight sides, both changing
// colour and the line its width), placed at the ratios 0, 1/4, 1/2 and the
// end, on half pixels (where no cap corner cuts a pixel at the worst).
std::vector<uint8_t> morphRatiosMovie() {
  using namespace moviewriter;
  MovieWriter w = sceneMovie(8);
  MorphStyles styles;
  styles.fills.push_back({ShapeFill::solid(0xe04040ff), ShapeFill::solid(0x2050d0ff)});
  ShapeLine a, b;
  a.width = 100, a.rgba = 0x208020ff;
  b.width = 60, b.rgba = 0x8020c0ff;
  styles.lines.push_back({a, b});
  ShapeRecords start(1, 1), end(0, 0);
  start.change(std::make_pair(0, 0), 1, -1, 1);
  // The curve is not stroked: a wide line along a curve covers its edge
  // pixels up to 112/255 apart from the rasterizer's (which follows the
  // offset curve less closely), past the table's edge bound.
  start.line(800, 0).line(0, 800);
  start.change(std::nullopt, -1, -1, 0).curve(-400, 300, -400, -400);
  start.change(std::nullopt, -1, -1, 1).line(0, -700).end();
  end.moveTo(100, 200);
  end.line(900, -200).line(-200, 700).curve(-300, 0, -300, 100).line(-100, -600).end();
  w.tag(46, morphDefinition(1, 46, {-100, 900, -100, 1000}, {0, 1100, -100, 900}, styles, start, end));
  return placedAtRatios(w, {0, 16384, 32768, 65535}, 210);
}

// A morph of a smoothed, repeating bitmap fill (8 x 8 texels, 4 px each
// from 10 px before the shape at the start, 6 px and moved at the end)
// from a square to a kite, at four ratios, placed on whole pixels.
std::vector<uint8_t> morphBitmapMovie() {
  using namespace moviewriter;
  MovieWriter w = sceneMovie(8);
  w.losslessBitmap(9, 8, 8, distinctTexels(), false);
  MorphStyles styles;
  ShapeFill start, end;
  start.type = end.type = 0x40;
  start.bitmapId = end.bitmapId = 9;
  start.matrix.scale = std::make_pair(80 * 65536, 80 * 65536);
  start.matrix.tx = start.matrix.ty = -200;
  end.matrix.scale = std::make_pair(80 * 65536, 80 * 65536);
  end.matrix.tx = -100, end.matrix.ty = -260;
  styles.fills.push_back({start, end});
  ShapeRecords from(1, 0), to(0, 0);
  from.change(std::make_pair(0, 0), 1, -1, -1);
  from.line(800, 0).line(0, 800).line(-800, 0).line(0, -800).end();
  to.moveTo(100, 0);
  to.line(900, 300).line(-300, 600).line(-600, -200).line(0, -700).end();
  w.tag(46, morphDefinition(1, 46, {0, 800, 0, 800}, {100, 1000, 0, 900}, styles, from, to));
  return placedAtRatios(w, {0, 16384, 40000, 65535}, 200);
}

Outline rectOutline(double x0, double y0, double x1, double y1, double angle = 0, double ox = 0, double oy = 0) {
  const double c = std::cos(angle), s = std::sin(angle);
  Outline o;
  for (Pt p : {Pt{x0, y0}, Pt{x1, y0}, Pt{x1, y1}, Pt{x0, y1}})
    o.push_back({ox + c * p.x - s * p.y, oy + s * p.x + c * p.y});
  return o;
}

Outline ovalOutline(double x0, double y0, double x1, double y1) {
  Outline o;
  for (int i = 0; i < 128; ++i) {
    const double a = i * 2 * 3.14159265358979 / 128;
    o.push_back({(x0 + x1) / 2 + std::cos(a) * (x1 - x0) / 2, (y0 + y1) / 2 + std::sin(a) * (y1 - y0) / 2});
  }
  return o;
}

double distanceToOutline(const Outline& o, double px, double py) {
  double best = 1e30;
  for (size_t i = 0; i < o.size(); ++i) {
    const Pt a = o[i], b = o[(i + 1) % o.size()];
    const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
    double t = len > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double qx = a.x + t * dx - px, qy = a.y + t * dy - py;
    best = std::min(best, std::sqrt(qx * qx + qy * qy));
  }
  return best;
}

// A stroked rectangle's outlines: the outer and inner edges of the stroke.
void addStroke(Scene& s, double x0, double y0, double x1, double y1, double width) {
  const double h = width / 2;
  s.outlines.push_back(rectOutline(x0 - h, y0 - h, x1 + h, y1 + h));
  if (x1 - x0 > width && y1 - y0 > width) s.outlines.push_back(rectOutline(x0 + h, y0 + h, x1 - h, y1 - h));
  for (Pt c : {Pt{x0, y0}, Pt{x1, y0}, Pt{x1, y1}, Pt{x0, y1}}) s.edgeDiscs.push_back({c.x, c.y, h * 1.5 + 1.5});
}

std::vector<Scene> sceneTable() {
  std::vector<Scene> t;
  {
    Scene s{"solids", 2,
            "shape 1 rect 0 0 1200 800 color e04040\n"
            "shape 2 rect 0 0 1000 1000 color 40a0e080\n"
            "shape 3 oval 0 0 1400 1000 color 30c060\n"
            "place 1 depth 1 at 200 200\nplace 2 depth 2 at 800 600\nplace 3 depth 3 at 1600 1200\nframe\n",
            {},
            {}};
    s.outlines = {rectOutline(10, 10, 70, 50), rectOutline(40, 30, 90, 80), ovalOutline(80, 60, 150, 110)};
    t.push_back(s);
  }
  {
    Scene s{"rotated", 2,
            "shape 1 rect 0 0 1600 800 color 2050d0\nplace 1 depth 1 at 1200 400 rotate 30\nframe\n", {}, {}};
    s.outlines = {rectOutline(0, 0, 80, 40, 30 * 3.14159265358979 / 180, 60, 20)};
    t.push_back(s);
  }
  // Gradients, padded and spread past a square a third of the box (the
  // shaders look up the rasterizer's entries; GL's wrap continues them).
  // At a focal point the parameter leaves 0 at its steepest, and the
  // rasterizer's root, refined by Newton steps from the pixel before, lags
  // there (up to 6/255 on the pixels either side; GL takes each root
  // whole): a disc of 2.5 px around it counts as edge. Spread radial
  // gradients take the focal path (at the centre).
  struct GradientScene {
    const char* name;
    const char* fill;
    double focal, span;  // the focal ratio, the square's share of the box
    bool focalPath;
  };
  for (const GradientScene& g :
       {GradientScene{"linear", "linear 0:ff0000 128:20ff2080 255:0000ff", 0, 1, false},
        GradientScene{"radial", "radial 0:ff0000 128:20ff2080 255:0000ff", 0, 1, false},
        GradientScene{"focal", "focal 0.5 0:ff0000 128:20ff2080 255:0000ff", 0.5, 1, true},
        GradientScene{"linear-reflect", "linear reflect 3 0:ff0000 128:20ff2080 255:0000ff", 0, 1 / 3.0, false},
        GradientScene{"linear-repeat", "linear repeat 3 0:ff0000 128:20ff2080 255:0000ff", 0, 1 / 3.0, false},
        GradientScene{"radial-repeat", "radial repeat 3 0:ff0000 128:20ff2080 255:0000ff", 0, 1 / 3.0, true},
        GradientScene{"focal-reflect", "focal -0.6 reflect 3 0:ff0000 128:20ff2080 255:0000ff", -0.6, 1 / 3.0,
                      true}}) {
    Scene s{g.name, 3, "shape 1 rect 0 0 2800 2000 " + std::string(g.fill) + "\nplace 1 depth 1 at 200 200\nframe\n",
            {}, {}};
    s.outlines = {rectOutline(10, 10, 150, 110)};
    if (g.focalPath) s.edgeDiscs.push_back({80 + g.focal * 70 * g.span, 60, 2.5});
    t.push_back(s);
  }
  {
    Scene s{"strokes", 2,
            "shape 1 rect 0 0 800 600 color ffe080 line 20 000000\n"
            "shape 2 rect 0 0 800 600 none line 100 c02020 join bevel\n"
            "shape 3 rect 0 0 800 600 color 8080ff line 400 206020 join miter\n"
            "shape 4 oval 0 0 900 700 none line 200 602080 cap round\n"
            "place 1 depth 1 at 300 300\nplace 2 depth 2 at 1600 300\nplace 3 depth 3 at 600 1400\n"
            "place 4 depth 4 at 1900 1400\nframe\n",
            {},
            {}};
    addStroke(s, 15, 15, 55, 45, 1);
    addStroke(s, 80, 15, 120, 45, 5);
    addStroke(s, 30, 70, 70, 100, 20);
    s.outlines.push_back(ovalOutline(95 - 5, 70 - 5, 140 + 5, 105 + 5));
    s.outlines.push_back(ovalOutline(95 + 5, 70 + 5, 140 - 5, 105 - 5));
    t.push_back(s);
  }
  // Every join and cap on plain shapes (the GPU draws them from the shape's
  // mesh: thick lines pushed out by the stroke programs, square caps and
  // miter tips built for the draw, translucent lines painted once; the
  // butt caret placed where no end corner cuts a pixel at the worst, as in
  // the grid scene), and thin lines along pixel boundaries, across them and
  // round curves (their shapes drawn from the edge lists: the rasterizer
  // smooths its thin lines, GL's lines are not).
  {
    Scene s{"joins-caps", 2,
            "shape 1 rect 0 0 500 400 color 80c0ff line 200 203080 join miter\n"
            "shape 2 rect 0 0 400 300 none line 160 20802080 join bevel\n"
            "shape 3 caret 0 0 400 300 none line 160 c02020 join miter cap square\n"
            "shape 4 caret 0 0 300 250 none line 120 8020c0a0 join round cap round\n"
            "shape 5 caret 0 0 200 200 none line 100 000000 join bevel cap none\n"
            "place 1 depth 1 at 200 200\nplace 2 depth 2 at 1100 200\nplace 3 depth 3 at 200 1000\n"
            "place 4 depth 4 at 900 1000\nplace 5 depth 5 at 1510 1010\nframe\n",
            {},
            {}};
    s.edgesFromSoftware = true;
    t.push_back(s);
  }
  {
    Scene s{"hairlines", 2,
            "shape 1 rect 0 0 1000 600 none line 20 000000\n"
            "shape 2 rect 0 0 1000 600 color ffe080 line 0 2040c0\n"
            "shape 3 caret 0 0 800 500 none line 30 c02020 cap none\n"
            "shape 4 oval 0 0 900 600 none line 20 00000080\n"
            "place 1 depth 1 at 200 200\nplace 2 depth 2 at 1400 210\nplace 3 depth 3 at 200 1100\n"
            "place 4 depth 4 at 1400 1100\nplace 1 depth 5 at 2500 300 rotate 20\nframe\n",
            {},
            {}};
    s.edgesFromSoftware = true;
    t.push_back(s);
  }
  // Strokes under a scaling grid: a sprite of a stroked rectangle and a
  // stroked oval, its centre cell 15 px in from the rectangle's corners,
  // placed 2.5 x 1.8. The corners keep their size, the edges stretch one
  // way; both renderers draw the edges the stage maps, so away from the
  // software frame's colour steps the two agree as flat fills do.
  {
    Scene s{"scale9-strokes", 2,
            "shape 1 rect 0 0 1000 800 color ffe080 line 60 203080\n"
            "shape 2 oval 0 0 600 400 none line 100 c02020 join round\n"
            "sprite 20\nplace 1 depth 1\nplace 2 depth 2 at 200 200\nframe\nend\n"
            "grid 20 300 300 700 500\n"
            "place 20 depth 1 at 200 200 scale 2.5 1.8\nframe\n",
            {},
            {}};
    s.edgesFromSoftware = true;
    t.push_back(s);
  }
  // Joins and caps under a scaling grid: the GPU builds these strokes'
  // outlines from their mapped centre lines (stroke meshes: miter, bevel
  // and round joins, square, round and butt caps of open paths), the
  // rasterizer from the same lines through its stroke builder. The butt
  // caret lies where no corner of its ends cuts a pixel at the worst: such
  // a pixel differs by up to half at 4 samples whichever outline GL fills
  // (the rasterizer's own edges gave 97 there at 950 600).
  {
    Scene s{"scale9-joins-caps", 2,
            "shape 1 rect 0 0 500 400 color 80c0ff line 200 203080 join miter\n"
            "shape 2 rect 0 0 400 300 none line 160 208020 join bevel\n"
            "shape 3 caret 0 0 400 300 none line 160 c02020 join miter cap square\n"
            "shape 4 caret 0 0 300 250 none line 120 8020c0 join round cap round\n"
            "shape 5 caret 0 0 200 200 none line 100 000000 join bevel cap none\n"
            "sprite 20\nplace 1 depth 1 at 100 100\nplace 2 depth 2 at 700 100\nplace 3 depth 3 at 100 550\n"
            "place 4 depth 4 at 600 550\nplace 5 depth 5 at 960 610\nframe\nend\n"
            "grid 20 300 300 900 600\n"
            "place 20 depth 1 at 100 100 scale 2.5 1.8\nframe\n",
            {},
            {}};
    s.edgesFromSoftware = true;
    t.push_back(s);
  }
  // The same through script drawing: Graphics strokes on sprites under
  // scaling grids take the movie strokes' path (stroke meshes from their
  // mapped centre lines): miter, bevel and round joins, square, round and
  // no caps, a translucent caret, a curve, a dot and a closed triangle
  // beside a thin line that stays the stage's mapped edges.
  {
    Scene s{"script-scale9-strokes", 2, "", {}, {}};
    s.edgesFromSoftware = true;
    s.movie = gridStrokeMovie;
    t.push_back(s);
  }
  // Triangle meshes: a bitmap on indexed triangles, culled (one draw of a
  // mesh on the GPU, the rasterizer's triangles fill by fill).
  {
    Scene s{"triangle-meshes", 0, "", {}, {}};
    s.edgesFromSoftware = true;
    s.movie = drawingCallsMovie;
    s.region = {5, 140, 105, 190};
    t.push_back(s);
  }
  {
    Scene s{"colour-transforms", 2,
            "shape 1 rect 0 0 1000 1000 color 80c0ff\n"
            "place 1 depth 1 at 200 200 color 256 128 64 256 0 40 0 0\n"
            "place 1 depth 2 at 1400 200 color 256 256 256 128 -60 0 60 0\n"
            "place 1 depth 3 at 800 1200 color 0 0 0 256 255 80 0 0\nframe\n",
            {},
            {}};
    s.outlines = {rectOutline(10, 10, 60, 60), rectOutline(70, 10, 120, 60), rectOutline(40, 60, 90, 110)};
    t.push_back(s);
  }
  {
    // Gradients through colour transforms (stops taken through them, one
    // translucent), and a gradient of a two-twip box placed 500 times its
    // size: its record matrix holds a few 16.16 units.
    Scene s{"gradient-transforms", 3,
            "shape 1 rect 0 0 1000 1000 linear 0:ff0000 128:20ff2080 255:0000ff\n"
            "shape 2 rect 0 0 2 2 radial 0:ff0000 255:0000ff\n"
            "place 1 depth 1 at 200 200 color 256 128 64 256 0 40 0 0\n"
            "place 1 depth 2 at 1400 200 color 256 256 256 128 -60 0 60 0\n"
            "place 2 depth 3 at 800 1200 scale 500 500\nframe\n",
            {},
            {}};
    s.outlines = {rectOutline(10, 10, 60, 60), rectOutline(70, 10, 120, 60), rectOutline(40, 60, 90, 110)};
    t.push_back(s);
  }
  // Bitmap fills of an 8 x 8 image of distinct colours: whole texels on
  // whole pixels (nearest: exact), smoothed, repeating, rotated.
  {
    std::string bitmap = "bitmap 9 size 8 8 pixels";
    for (int i = 0; i < 64; ++i) {
      char word[16];
      std::snprintf(word, sizeof word, " ff%02x%02x%02x", (i * 37) & 255, (i * 91 + 40) & 255, (255 - i * 13) & 255);
      bitmap += word;
    }
    bitmap += "\n";
    struct BitmapScene {
      const char* name;
      int bound;
      const char* shape;
      const char* place;
      double x0, y0, x1, y1, angle;
    };
    for (const BitmapScene& b :
         {BitmapScene{"bitmap-nearest", 0, "shape 1 rect 0 0 160 160 bitmap 9 scale 1", "place 1 depth 1 at 200 200",
                      10, 10, 18, 18, 0},
          BitmapScene{"bitmap-scaled", 0, "shape 1 rect 0 0 1280 1280 bitmap 9 scale 8", "place 1 depth 1 at 200 200",
                      10, 10, 74, 74, 0},
          BitmapScene{"bitmap-repeating", 0, "shape 1 rect 0 0 2400 1600 bitmap 9 repeat scale 4",
                      "place 1 depth 1 at 200 200", 10, 10, 130, 90, 0},
          BitmapScene{"bitmap-smoothed", 4, "shape 1 rect 0 0 1760 1760 bitmap 9 smooth scale 11",
                      "place 1 depth 1 at 200 200", 10, 10, 98, 98, 0},
          BitmapScene{"bitmap-rotated", 4, "shape 1 rect 0 0 1280 1280 bitmap 9 smooth scale 8",
                      "place 1 depth 1 at 1200 200 rotate 20", 0, 0, 64, 64, 20},
          // Smoothed across the repeat's seams, clipped past the image (its
          // edge texels beyond it), and through a colour transform (the
          // texels through the rasterizer's table).
          BitmapScene{"bitmap-smoothed-repeating", 4, "shape 1 rect 0 0 2400 1600 bitmap 9 smooth repeat scale 4",
                      "place 1 depth 1 at 200 200", 10, 10, 130, 90, 0},
          BitmapScene{"bitmap-clipped", 0, "shape 1 rect 0 0 2400 1600 bitmap 9 scale 3",
                      "place 1 depth 1 at 200 200", 10, 10, 130, 90, 0},
          BitmapScene{"bitmap-colour", 2, "shape 1 rect 0 0 1280 1280 bitmap 9 scale 8",
                      "place 1 depth 1 at 200 200 color 256 128 64 200 0 40 0 0", 10, 10, 74, 74, 0}}) {
      Scene s{b.name, b.bound, bitmap + b.shape + "\n" + b.place + "\nframe\n", {}, {}};
      const double a = b.angle * 3.14159265358979 / 180;
      s.outlines = {a != 0 ? rectOutline(b.x0, b.y0, b.x1, b.y1, a, 60, 10) : rectOutline(b.x0, b.y0, b.x1, b.y1)};
      t.push_back(s);
    }
    // Bitmap fills in groups: under a multiply group, an image of
    // translucent texels (repeating) over a gradient, the same at half
    // alpha, and one under a clip layer.
    Scene g{"bitmap-groups", 3,
            bitmap +
                "bitmap 8 size 2 2 alpha pixels 80ff0000 ff00ff00 400000ff 00000000\n"
                "shape 1 rect 0 0 3200 2400 linear 0:ff2000 128:20e020 255:2040ff\n"
                "shape 2 rect 0 0 800 800 bitmap 9 scale 5\nshape 3 rect 0 0 800 800 bitmap 8 repeat scale 10\n"
                "shape 5 rect 0 0 900 700 color ffffff\n"
                "place 1 depth 1\nplace 2 depth 2 at 200 200 blend 4\nplace 3 depth 3 at 1200 200\n"
                "place 3 depth 4 at 2200 200 color 256 256 256 128 0 0 0 0\n"
                "place 5 depth 5 at 200 1400 clip 6\nplace 2 depth 6 at 100 1300\nframe\n",
            {},
            {}};
    g.edgesFromSoftware = true;
    t.push_back(g);
  }
  // Masks: clip layers, each 5 px inside the last, content under them all.
  // 100 levels: past the stencil's counts (the renderer intersects them).
  for (int depth : {1, 8, 12, 100}) {
    Scene s{"", 2, "", {}, {}};
    static std::string names[4];
    const int slot = depth == 1 ? 0 : depth == 8 ? 1 : depth == 12 ? 2 : 3;
    const int step = depth > 12 ? 10 : 70;
    names[slot] = "masks-" + std::to_string(depth);
    s.name = names[slot].c_str();
    std::string d = "shape 1 rect 0 0 2800 2000 color 000000\nshape 2 oval 0 0 3000 2200 color d04080\n";
    for (int k = 0; k < depth; ++k) {
      const int inset = step * k;
      d += "shape " + std::to_string(10 + k) + " rect 0 0 " + std::to_string(2800 - 2 * inset) + " " +
           std::to_string(2000 - 2 * inset) + " color ffffff\n";
      d += "place " + std::to_string(10 + k) + " depth " + std::to_string(1 + k) + " at " +
           std::to_string(200 + inset + 60 * (k % 2)) + " " + std::to_string(200 + inset) + " clip 200\n";
      s.outlines.push_back(rectOutline(10 + inset / 20.0 + 3 * (k % 2), 10 + inset / 20.0,
                                       150 - inset / 20.0 + 3 * (k % 2), 110 - inset / 20.0));
    }
    d += "place 2 depth 150 at 100 100\nframe\n";
    s.outlines.push_back(ovalOutline(5, 5, 155, 115));
    s.description = d;
    t.push_back(s);
  }
  // A strip in every blend mode from "layer" to "hardlight" over a
  // translucent gradient ("alpha" and "erase" on the opaque stage draw
  // nothing in either). Bound 3: the gradient's, the blend lines are exact
  // in float against the rasterizer's /255 arithmetic within a level.
  {
    Scene s{"blend-modes", 3,
            "shape 1 rect 0 0 3200 2400 linear 0:ff2000 128:20e02080 255:2040ff\n"
            "shape 2 rect 0 0 200 2000 color c08040c0\nplace 1 depth 1\n",
            {},
            {}};
    for (int mode = 2; mode <= 14; ++mode) {
      const int x = 200 + (mode - 2) * 220;
      s.description += "place 2 depth " + std::to_string(mode) + " at " + std::to_string(x) + " 200 blend " +
                       std::to_string(mode) + "\n";
      s.outlines.push_back(rectOutline(x / 20.0, 10, x / 20.0 + 10, 110));
    }
    s.description += "frame\n";
    t.push_back(s);
  }
  // Blend groups: a "layer" group at half alpha (its overlap does not show
  // through), "alpha" inside a layer group cutting a translucent hole, a
  // multiply group nested in a screen group, a layer group with a colour
  // transform, and a layer group under a clip layer.
  {
    Scene s{"blend-groups", 3,
            "shape 1 rect 0 0 3200 2400 linear 0:ff2000 128:20e020 255:2040ff\n"
            "shape 2 rect 0 0 600 600 color e04040\nshape 3 rect 0 0 600 600 color 4040e0c0\n"
            "shape 4 oval 0 0 500 500 color 00000080\nshape 5 rect 0 0 900 700 color ffffff\n"
            "sprite 20\nplace 2 depth 1\nplace 3 depth 2 at 300 300\nframe\nend\n"
            "sprite 21\nplace 2 depth 1\nplace 4 depth 2 at 200 200 blend 11\nframe\nend\n"
            "sprite 22\nplace 20 depth 1 blend 3\nframe\nend\n"
            "place 1 depth 1\n"
            "place 20 depth 2 at 200 200 blend 2 color 256 256 256 128 0 0 0 0\n"
            "place 21 depth 3 at 1400 200 blend 2\n"
            "place 22 depth 4 at 2300 200 blend 4\n"
            "place 20 depth 5 at 200 1400 blend 2 color 256 128 64 256 40 0 0 0\n"
            "place 5 depth 6 at 1500 1500 clip 7\n"
            "place 20 depth 7 at 1400 1300 blend 2 color 256 256 256 160 0 0 0 0\nframe\n",
            {},
            {}};
    for (auto [x, y] : {std::pair{10, 10}, std::pair{70, 10}, std::pair{115, 10}, std::pair{10, 70},
                        std::pair{70, 65}}) {
      s.outlines.push_back(rectOutline(x, y, x + 30, y + 30));
      s.outlines.push_back(rectOutline(x + 15, y + 15, x + 45, y + 45));
    }
    s.outlines.push_back(ovalOutline(80, 20, 105, 45));
    s.outlines.push_back(rectOutline(75, 75, 120, 110));
    t.push_back(s);
  }
  // 30 nested groups, each a sprite in a mode over the last: past the 24
  // the rasterizer nests, deeper ones blend within the innermost on both.
  {
    Scene s{"blend-nested-30", 3,
            "shape 1 rect 0 0 3200 2400 linear 0:ff2000 128:20e020 255:2040ff\n"
            "shape 2 rect 0 0 2000 1400 color c04080c0\nsprite 100\nplace 2 depth 1\nframe\nend\n",
            {},
            {}};
    const int modes[] = {3, 4, 2, 7, 13, 14, 5, 6};
    for (int k = 1; k < 30; ++k)
      s.description += "sprite " + std::to_string(100 + k) + "\nplace " + std::to_string(99 + k) +
                       " depth 1 at 20 20 blend " + std::to_string(modes[k % 8]) + "\nframe\nend\n";
    s.description += "place 1 depth 1\nplace 129 depth 2 at 200 200 blend 3\nframe\n";
    const double at = 10 + 29 * 1.0;  // 20 twips a level
    s.outlines = {rectOutline(at, at, at + 100, at + 70)};
    t.push_back(s);
  }
  // Cached surfaces: a cached sprite, a blurred rectangle, a shadowed and
  // a glowing oval. Their images are painted by the rasterizer and
  // filtered on the GPU, composited on whole pixels: the GPU runs the
  // software filters' own box passes, alpha frames and 1/256 placement
  // for the blur and the shadow family, so these draw the rasterizer's
  // bytes too.
  {
    Scene s{"cached-filtered", 0,
            "shape 1 rect 0 0 1000 800 color 3060c0\nshape 2 oval 0 0 800 800 color e08020\n"
            "sprite 20\nplace 1 depth 1\nplace 2 depth 2 at 300 200\nframe\nend\n"
            "place 20 depth 1 at 200 200 cache\n"
            "place 1 depth 2 at 1700 200 filter blur 4 4 1\n"
            "place 2 depth 3 at 300 1300 filter shadow 000000a0 4 4 0.785 6 1 1\n"
            "place 2 depth 4 at 1800 1300 filter glow ff00ffff 6 6 2 1\nframe\n",
            {},
            {}};
    s.outlines = {rectOutline(10, 10, 60, 50), ovalOutline(25, 20, 65, 60)};
    t.push_back(s);
  }
  // Blurs alone, on whole pixels: the GPU runs the rasterizer's own box
  // passes (one to three a side, one axis only, a wide box), so no pixel
  // is excused as an edge.
  {
    Scene s{"cached-blurs", 0,
            "shape 1 rect 0 0 1000 800 color 3060c0\nshape 2 oval 0 0 800 800 color e08020c0\n"
            "place 1 depth 1 at 200 200 filter blur 8 2 3\n"
            "place 2 depth 2 at 1700 200 filter blur 12 12 2\n"
            "place 1 depth 3 at 300 1300 filter blur 30 1 1\n"
            "place 2 depth 4 at 1800 1300 filter blur 5 5 1 filter blur 3 9 2\nframe\n",
            {},
            {}};
    t.push_back(s);
  }
  return t;
}

class PlayGlScenes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tq_play_gl_scenes_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The first captured frame of the scene under the options.
  bool run(const Scene& s, const std::string& options, const std::string& tag, GoldenImage& out) {
    const fs::path bundle = dir_ / (std::string(s.name) + "_bundle");
    fs::create_directories(bundle);
    const fs::path text = dir_ / (std::string(s.name) + ".txt");
    if (s.movie && !fs::exists(bundle / "scene.qpv")) {
      const std::vector<uint8_t> bytes = s.movie();
      std::ofstream(bundle / "scene.qpv", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    } else if (!s.movie && !fs::exists(text)) {
      std::ofstream(text) << "movie version 10 size 3200 2400 rate 24 attributes 0\nbackground ffffff\n"
                          << s.description;
      testing::CommandRun w = testing::runCommand(std::string(TQ_MOVIEWRITER_PATH) + " build " + text.string() +
                                                  " " + (bundle / "scene.qpv").string());
      EXPECT_EQ(w.status, 0) << s.name << ": " << w.out;
      if (w.status != 0) return false;
    }
    const fs::path capture = dir_ / (std::string(s.name) + "_" + tag);
    testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 3 " + options +
                                                    " --capture-dir " + capture.string() + " " + bundle.string() +
                                                    " app:/scene.qpv",
                                                120);
    EXPECT_EQ(r.status, 0) << s.name << " " << tag << ": " << r.out;
    return r.status == 0 && readGoldenPng((capture / "frame_00000.png").string(), out);
  }

  // The scene under both renderers and both sample counts, held to the
  // table's bounds; its worst pixels printed.
  void expectWithinBounds(const Scene& s);

  fs::path dir_;
};

// GL's coverage at 4 samples comes in quarters against the rasterizer's
// sixteenths, and the rasterizer's sloped edges stand half a sub-line low
// (it samples each sub-line at its top; a curve at the first of its steps
// at or past that top, which falls further behind near an arc's end):
// where the two errors go opposite ways an edge pixel is up to 3/8 off
// (bitmap-rotated's worst: 0.46 of the pixel exactly, 0.63 in the
// rasterizer, 0.25 in GL). EdgeCoverageAgainstTheExactArea measures both.
constexpr int kEdgeBound = 96;

struct Difference {
  int interiorWorst = 0, edgeWorst = 0, edgePixels = 0, worstX = 0, worstY = 0, edgeX = 0, edgeY = 0;
  double edgeMean = 0;
};

Difference compare(const Scene& s, const GoldenImage& a, const GoldenImage& b) {
  Difference d;
  int64_t edgeSum = 0;
  // A colour step of the software frame: a neighbour more than 8 levels off.
  auto step = [&](int x, int y) {
    const size_t i = (size_t(y) * size_t(a.w) + size_t(x)) * 4;
    for (auto [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
      const int nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= a.w || ny >= a.h) continue;
      const size_t j = (size_t(ny) * size_t(a.w) + size_t(nx)) * 4;
      for (int c = 0; c < 4; ++c)
        if (std::abs(int(a.rgba[i + size_t(c)]) - int(a.rgba[j + size_t(c)])) > 8) return true;
    }
    return false;
  };
  const bool whole = s.region == std::array<int, 4>{};
  for (int y = 0; y < a.h; ++y) {
    for (int x = 0; x < a.w; ++x) {
      if (!whole && (x < s.region[0] || y < s.region[1] || x >= s.region[2] || y >= s.region[3])) continue;
      const double cx = x + 0.5, cy = y + 0.5;
      bool edge = false;
      if (s.edgesFromSoftware)
        for (int ny = std::max(0, y - 1); ny <= std::min(a.h - 1, y + 1) && !edge; ++ny)
          for (int nx = std::max(0, x - 1); nx <= std::min(a.w - 1, x + 1) && !edge; ++nx) edge = step(nx, ny);
      for (const Outline& o : s.outlines) edge = edge || distanceToOutline(o, cx, cy) <= 1.5;
      for (const auto& disc : s.edgeDiscs)
        edge = edge || std::hypot(cx - disc[0], cy - disc[1]) <= disc[2];
      int worst = 0;
      for (int c = 0; c < 4; ++c) {
        const size_t i = (size_t(y) * size_t(a.w) + size_t(x)) * 4 + size_t(c);
        worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
      }
      if (edge) {
        ++d.edgePixels;
        edgeSum += worst;
        if (worst > d.edgeWorst) d.edgeWorst = worst, d.edgeX = x, d.edgeY = y;
      } else if (worst > d.interiorWorst) {
        d.interiorWorst = worst;
        d.worstX = x, d.worstY = y;
      }
    }
  }
  d.edgeMean = d.edgePixels ? double(edgeSum) / d.edgePixels : 0;
  return d;
}

TEST_F(PlayGlScenes, GlFramesMatchTheRasterizersWithinTheTableBounds) {
  for (const Scene& s : sceneTable()) expectWithinBounds(s);
}

void PlayGlScenes::expectWithinBounds(const Scene& s) {
  {
    GoldenImage soft, gl4, gl0;
    ASSERT_TRUE(run(s, "", "soft", soft)) << s.name;
    ASSERT_TRUE(run(s, "--renderer gl", "gl4", gl4)) << s.name;
    ASSERT_TRUE(run(s, "--renderer gl --gl-samples 0", "gl0", gl0)) << s.name;
    ASSERT_EQ(soft.w, gl4.w);
    ASSERT_EQ(soft.h, gl4.h);
    const Difference d4 = compare(s, soft, gl4), d0 = compare(s, soft, gl0);
    std::printf("%-18s 4 samples: interior worst %d at (%d,%d), edges %d px worst %d at (%d,%d) mean %.1f | "
                "0 samples: interior worst %d, edges worst %d mean %.1f\n",
                s.name, d4.interiorWorst, d4.worstX, d4.worstY, d4.edgePixels, d4.edgeWorst, d4.edgeX, d4.edgeY,
                d4.edgeMean,
                d0.interiorWorst, d0.edgeWorst, d0.edgeMean);
    EXPECT_LE(d4.interiorWorst, s.interiorBound) << s.name << " at (" << d4.worstX << "," << d4.worstY << ")";
    EXPECT_LE(d0.interiorWorst, s.interiorBound) << s.name << " at (" << d0.worstX << "," << d0.worstY << ")";
    EXPECT_LE(d4.edgeWorst, kEdgeBound) << s.name << " at (" << d4.edgeX << "," << d4.edgeY << ")";
    EXPECT_LE(d4.edgeMean, 24.0) << s.name;
  }
}

// Content-made extremes: focal ratios of 1 and -1 (held to the
// rasterizer's 250/256 on both), gradients placed through singular
// matrices (nothing drawn), a bitmap fill wider than any texture (the GPU
// draws it from a texture held to the limit, or skips it) beside a plain
// square, which must come out as the rasterizer draws it either way.
TEST_F(PlayGlScenes, HostileFillsDrawOrSkipCleanly) {
  {
    Scene s{"hostile-gradients", 3,
            "shape 1 rect 0 0 1200 1000 focal 1 0:ff0000 128:20ff2080 255:0000ff\n"
            "shape 2 rect 0 0 1200 1000 focal -1 0:ff0000 128:20ff2080 255:0000ff\n"
            "shape 3 rect 0 0 1200 1000 radial 0:ff0000 255:0000ff\n"
            "place 1 depth 1 at 200 200\nplace 2 depth 2 at 1600 200\n"
            "place 3 depth 3 at 200 1300 scale 0 0\nplace 3 depth 4 at 1600 1300 scale 0 1\n"
            "place 3 depth 5 at 1600 1300 scale 1 0\nframe\n",
            {},
            {}};
    s.outlines = {rectOutline(10, 10, 70, 60), rectOutline(80, 10, 140, 60)};
    const double f = 250.0 / 256;
    s.edgeDiscs = {{40 + f * 30, 35, 2.5}, {110 - f * 30, 35, 2.5}};
    expectWithinBounds(s);
  }
  std::string wide = "bitmap 9 size 40000 2 pixels";
  for (int i = 0; i < 64; ++i) wide += " ff2040e0";
  Scene s{"hostile-wide-bitmap", 0,
          wide + "\nshape 1 rect 0 0 1200 800 bitmap 9 scale 1\nshape 2 rect 0 0 600 600 color 30c060\n"
                 "place 1 depth 1 at 200 200\nplace 2 depth 2 at 1800 200\nframe\n",
          {},
          {}};
  GoldenImage soft, gl;
  ASSERT_TRUE(run(s, "", "soft", soft));
  ASSERT_TRUE(run(s, "--renderer gl", "gl", gl));
  ASSERT_EQ(soft.rgba.size(), gl.rgba.size());
  int worst = 0, drawn = 0;
  for (int y = 0; y < soft.h; ++y)
    for (int x = 0; x < soft.w; ++x) {
      const size_t i = (size_t(y) * size_t(soft.w) + size_t(x)) * 4;
      const bool fill = x >= 10 && x < 70 && y >= 10 && y < 50;
      const bool white = gl.rgba[i] == 255 && gl.rgba[i + 1] == 255 && gl.rgba[i + 2] == 255;
      int d = 0;
      for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(soft.rgba[i + size_t(c)]) - int(gl.rgba[i + size_t(c)])));
      if (fill && !white) ++drawn;
      if (!fill || !white) worst = std::max(worst, d);
    }
  std::printf("hostile-wide-bitmap: %d pixels of the fill drawn on the GPU, worst other pixel %d\n", drawn, worst);
  EXPECT_EQ(worst, 0);  // the square and the background as the rasterizer draws them
}

// A 15-bit bitmap of every 5-5-5 value (256 x 128), 1:1 on whole pixels of
// a stage its size: the GL frame shows each texel as the software frame
// does, and both widen each field by the one 5-bit table (expand5.h).
std::vector<uint8_t> fifteenBitMovie() {
  moviewriter::MovieWriter w(10);
  w.frameHeader(0, 256 * 20, 0, 128 * 20, 24 << 8, 1);
  w.backgroundColor(0xffffff);
  std::vector<uint32_t> rgb(32768);
  for (uint32_t v = 0; v < 32768; ++v) rgb[v] = ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3;
  w.lossless15Bitmap(1, 256, 128, rgb);
  w.bitmapRectangleShape(2, 0, 256 * 20, 0, 128 * 20, 1);
  moviewriter::MovieWriter::Placement p;
  p.depth = 1;
  p.character = 2;
  w.placeObject2(p).showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

TEST_F(PlayGlScenes, FifteenBitBitmapsShowTheSoftwareColoursOnGl) {
  Scene s{"bitmap-15bit", 0, "", {}, {}};
  s.movie = fifteenBitMovie;
  GoldenImage soft, gl;
  ASSERT_TRUE(run(s, "", "soft", soft));
  ASSERT_TRUE(run(s, "--renderer gl", "gl4", gl));
  ASSERT_EQ(soft.w, 256);
  ASSERT_EQ(soft.h, 128);
  ASSERT_EQ(gl.w, 256);
  ASSERT_EQ(gl.h, 128);
  long softOff = 0, glOff = 0;
  int glWorst = 0;
  for (uint32_t v = 0; v < 32768; ++v) {
    const size_t at = size_t(v) * 4;
    const uint8_t want[3] = {kExpand5[(v >> 10) & 31], kExpand5[(v >> 5) & 31], kExpand5[v & 31]};
    bool softDiffers = false, glDiffers = false;
    for (int c = 0; c < 3; ++c) {
      softDiffers |= soft.rgba[at + size_t(c)] != want[c];
      glDiffers |= gl.rgba[at + size_t(c)] != soft.rgba[at + size_t(c)];
      glWorst = std::max(glWorst, std::abs(int(gl.rgba[at + size_t(c)]) - int(soft.rgba[at + size_t(c)])));
    }
    softOff += softDiffers;
    glOff += glDiffers;
  }
  EXPECT_EQ(softOff, 0) << "software pixels off the 5-bit table";
  EXPECT_EQ(glOff, 0) << "GL texels off the software fetch, worst " << glWorst;
}

// The demo bundle: every frame of the GL run against the default run's. Its
// rectangles sit on whole pixels, so there are no edge pixels to excuse.
TEST_F(PlayGlScenes, TheDemoBundleDrawsAsTheDefaultRunThroughout) {
  const fs::path bundle = dir_ / "demo";
  fs::create_directories(bundle);
  testing::CommandRun w = testing::runCommand(std::string(TQ_MOVIEWRITER_PATH) + " build " + TQ_SHAPES_DEMO + " " +
                                              (bundle / "shapes.qpv").string());
  ASSERT_EQ(w.status, 0) << w.out;
  for (const char* options : {"", "--renderer gl", "--renderer gl --gl-samples 0"}) {
    const std::string tag = std::string(options).empty() ? "demo_soft" : std::string(options).size() > 14 ? "demo_gl0" : "demo_gl4";
    testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 40 " + options +
                                                    " --capture-dir " + (dir_ / tag).string() + " " +
                                                    bundle.string() + " app:/shapes.qpv",
                                                120);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // Its rectangles move by half pixels at times: edge pixels here are those
  // whose 3 x 3 neighbourhood is not one colour in the default frame.
  int frames = 0, worst = 0, edgeWorst = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "demo_soft")) {
    GoldenImage soft, gl[2];
    const std::string n = e.path().filename().string();
    ASSERT_TRUE(readGoldenPng(e.path().string(), soft)) << n;
    ASSERT_TRUE(readGoldenPng((dir_ / "demo_gl4" / n).string(), gl[0])) << n;
    ASSERT_TRUE(readGoldenPng((dir_ / "demo_gl0" / n).string(), gl[1])) << n;
    auto at = [&](const GoldenImage& g, int x, int y) {
      const size_t i = (size_t(y) * size_t(g.w) + size_t(x)) * 4;
      return uint32_t(g.rgba[i]) << 24 | uint32_t(g.rgba[i + 1]) << 16 | uint32_t(g.rgba[i + 2]) << 8 | g.rgba[i + 3];
    };
    for (const GoldenImage& g : gl) {
      ASSERT_EQ(soft.rgba.size(), g.rgba.size());
      for (int y = 0; y < soft.h; ++y) {
        for (int x = 0; x < soft.w; ++x) {
          bool edge = false;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int xx = std::clamp(x + dx, 0, soft.w - 1), yy = std::clamp(y + dy, 0, soft.h - 1);
              edge = edge || at(soft, xx, yy) != at(soft, x, y);
            }
          int d = 0;
          for (int c = 0; c < 4; ++c) {
            const size_t i = (size_t(y) * size_t(soft.w) + size_t(x)) * 4 + size_t(c);
            d = std::max(d, std::abs(int(soft.rgba[i]) - int(g.rgba[i])));
          }
          (edge ? edgeWorst : worst) = std::max(edge ? edgeWorst : worst, d);
        }
      }
    }
    ++frames;
  }
  std::printf("demo: %d frames, interior worst %d, edge worst %d\n", frames, worst, edgeWorst);
  EXPECT_GT(frames, 10);
  EXPECT_LE(worst, 2);
  EXPECT_LE(edgeWorst, kEdgeBound);
  // The GL frames themselves, reviewed (llvmpipe at 4 samples): the first
  // and one with the rectangles on half pixels.
  for (const char* name : {"frame_00000", "frame_00005"}) {
    GoldenImage got;
    ASSERT_TRUE(readGoldenPng((dir_ / "demo_gl4" / (std::string(name) + ".png")).string(), got)) << name;
    checkGoldenImage(TQ_APP_GOLDEN_DIR, std::string("shapes_demo_gl_") + name, got);
  }
}

// ---- edge coverage against the exact area

// The share of pixel (x, y) a convex outline covers: the outline clipped to
// the pixel's square, its area.
double exactCover(const Outline& o, int x, int y) {
  Outline p = o;
  auto cut = [&](bool vertical, double at, bool keepAbove) {
    Outline out;
    auto inside = [&](Pt q) { return ((vertical ? q.x : q.y) >= at) == keepAbove; };
    for (size_t i = 0; i < p.size(); ++i) {
      const Pt a = p[i], b = p[(i + 1) % p.size()];
      if (inside(a)) out.push_back(a);
      if (inside(a) != inside(b)) {
        const double ca = vertical ? a.x : a.y, cb = vertical ? b.x : b.y, t = (at - ca) / (cb - ca);
        out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
      }
    }
    p.swap(out);
  };
  cut(true, x, true), cut(true, x + 1, false), cut(false, y, true), cut(false, y + 1, false);
  double twice = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Pt a = p[i], b = p[(i + 1) % p.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::fabs(twice) / 2;
}

// bitmap-rotated's outline as a black fill, under each renderer and under
// cairo, against the exact area each pixel of it covers. The outline's
// corners go through the placement as the writer stores it (16.16) and
// onto the quarter-pixel grid both renderers take edges on at the default
// quality. Per side, away from the corners, the mean signed error says
// where each renderer puts the edge: GL where it is (at 4 samples, and at
// none, where each pixel is its centre's: 0 or 1), the rasterizer half a
// sub-line low, since it samples each sub-line at its top (a side of
// outward normal n gains 1/8 n_y / (|n_x| + |n_y|) of a pixel's coverage
// on average).
TEST_F(PlayGlScenes, EdgeCoverageAgainstTheExactArea) {
  Scene s{"edge-coverage", 0,
          "shape 1 rect 0 0 1280 1280 color 000000\nplace 1 depth 1 at 1200 200 rotate 20\nframe\n", {}, {}};
  GoldenImage soft, gl, gl0;
  ASSERT_TRUE(run(s, "", "soft", soft));
  ASSERT_TRUE(run(s, "--renderer gl", "gl4", gl));
  ASSERT_TRUE(run(s, "--renderer gl --gl-samples 0", "gl0", gl0));
  ASSERT_EQ(soft.rgba.size(), gl.rgba.size());
  ASSERT_EQ(soft.rgba.size(), gl0.rgba.size());
  const double angle = 20 * 3.14159265358979 / 180;
  const double c = double(std::lround(std::cos(angle) * 65536)) / 65536,
               sn = double(std::lround(std::sin(angle) * 65536)) / 65536;
  Outline outline;
  for (Pt p : {Pt{0, 0}, Pt{64, 0}, Pt{64, 64}, Pt{0, 64}})
    outline.push_back({std::round((60 + c * p.x - sn * p.y) * 4) / 4, std::round((10 + sn * p.x + c * p.y) * 4) / 4});

  cairo_surface_t* peer = cairo_image_surface_create(CAIRO_FORMAT_A8, soft.w, soft.h);
  cairo_t* cr = cairo_create(peer);
  cairo_move_to(cr, outline[0].x, outline[0].y);
  for (size_t i = 1; i < outline.size(); ++i) cairo_line_to(cr, outline[i].x, outline[i].y);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(peer);
  const uint8_t* peerBytes = cairo_image_surface_get_data(peer);
  const int peerStride = cairo_image_surface_get_stride(peer);

  struct Side {
    double softSum = 0, glSum = 0, gl0Sum = 0;
    int pixels = 0;
  } sides[4];
  double peerWorst = 0;
  for (int y = 0; y < soft.h; ++y) {
    for (int x = 0; x < soft.w; ++x) {
      const double exact = exactCover(outline, x, y);
      peerWorst = std::max(peerWorst, std::fabs(peerBytes[size_t(y) * size_t(peerStride) + size_t(x)] / 255.0 - exact));
      if (exact < 0.02 || exact > 0.98) continue;
      // The side whose middle part the pixel centre lies nearest.
      int side = -1;
      double nearest = 2;
      for (int i = 0; i < 4; ++i) {
        const Pt a = outline[size_t(i)], b = outline[size_t(i + 1) % 4];
        const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        const double along = ((x + 0.5 - a.x) * dx + (y + 0.5 - a.y) * dy) / (len * len);
        const double across = std::fabs(((x + 0.5 - a.x) * dy - (y + 0.5 - a.y) * dx) / len);
        if (along > 0.1 && along < 0.9 && across < nearest) nearest = across, side = i;
      }
      if (side < 0) continue;
      // Black on white: the green channel's darkness is the coverage.
      const size_t at = (size_t(y) * size_t(soft.w) + size_t(x)) * 4 + 1;
      sides[side].softSum += 1 - soft.rgba[at] / 255.0 - exact;
      sides[side].glSum += 1 - gl.rgba[at] / 255.0 - exact;
      sides[side].gl0Sum += 1 - gl0.rgba[at] / 255.0 - exact;
      ++sides[side].pixels;
    }
  }
  cairo_surface_destroy(peer);
  std::printf("edge coverage: cairo worst %.0f/255 from the exact area\n", peerWorst * 255);
  EXPECT_LE(peerWorst, 16 / 255.0);  // the peer itself draws what the area says
  for (int i = 0; i < 4; ++i) {
    const Pt a = outline[size_t(i)], b = outline[size_t(i + 1) % 4];
    // The outward normal of a clockwise (on screen) outline.
    const double len = std::hypot(b.x - a.x, b.y - a.y), nx = (b.y - a.y) / len, ny = -(b.x - a.x) / len;
    const double halfSubLine = 0.125 * ny / (std::fabs(nx) + std::fabs(ny));
    ASSERT_GT(sides[i].pixels, 40) << i;
    const double softMean = sides[i].softSum / sides[i].pixels, glMean = sides[i].glSum / sides[i].pixels,
                 gl0Mean = sides[i].gl0Sum / sides[i].pixels;
    std::printf("  side %d (%d px): software %+.3f (half a sub-line: %+.3f), gl %+.3f, gl at no samples %+.3f\n", i,
                sides[i].pixels, softMean, halfSubLine, glMean, gl0Mean);
    EXPECT_NEAR(glMean, 0, 0.02) << "side " << i;
    EXPECT_NEAR(gl0Mean, 0, 0.05) << "side " << i;
    EXPECT_NEAR(softMean, halfSubLine, 0.025) << "side " << i;
  }
}

// The GPU stage's shapes by path, from tq-play's own count: the table's
// strokes, masks and gradient fills through meshes only, a morph's four ratios too; shapes
// the meshes refuse (past
// their 16-bit edges, past the sweep's work bound) drawn from their edge
// lists beside a plain square that still takes its mesh, all as the
// rasterizer draws them.
TEST_F(PlayGlScenes, ShapesTakeTheirMeshesAndRefusedOnesStillDraw) {
  auto shapesLine = [&](const Scene& s) {
    const fs::path bundle = dir_ / (std::string(s.name) + "_bundle");
    testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 3 --renderer gl " +
                                                    "--capture-dir " + (dir_ / (std::string(s.name) + "_count")).string() +
                                                    " " + bundle.string() + " app:/scene.qpv",
                                                120);
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t at = r.out.find("gl shapes: ");
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  for (const Scene& s : sceneTable()) {
    static const std::set<std::string> kCounted = {
        "strokes",         "masks-8",          "joins-caps",     "linear",          "focal",
        "radial-repeat",   "focal-reflect",    "bitmap-nearest", "bitmap-scaled",   "bitmap-repeating",
        "bitmap-smoothed", "bitmap-rotated",   "bitmap-clipped", "bitmap-colour",    "bitmap-smoothed-repeating",
        "bitmap-groups"};
    if (!kCounted.count(s.name)) continue;
    GoldenImage img;
    ASSERT_TRUE(run(s, "", "count_soft", img));
    const std::string line = shapesLine(s);
    EXPECT_EQ(line.find("gl shapes: 0 through meshes"), std::string::npos) << s.name << ": " << line;
    // The strokes scene's one-pixel line is the only thin line here.
    const char* rest = std::string(s.name) == "strokes" ? " through meshes, 1 through edge lists"
                                                        : " through meshes, 0 through edge lists";
    EXPECT_NE(line.find(rest), std::string::npos) << s.name << ": " << line;
  }
  // A morph at four ratios, each through its mesh for the ratio; and one
  // of a bitmap fill, its map morphed too.
  Scene morph{"morph-ratios", 2, "", {}, {}};
  morph.movie = morphRatiosMovie;
  morph.edgesFromSoftware = true;
  expectWithinBounds(morph);
  EXPECT_EQ(shapesLine(morph), "gl shapes: 4 through meshes, 0 through edge lists");
  Scene morphBitmap{"morph-bitmap", 4, "", {}, {}};
  morphBitmap.movie = morphBitmapMovie;
  morphBitmap.edgesFromSoftware = true;
  expectWithinBounds(morphBitmap);
  EXPECT_EQ(shapesLine(morphBitmap), "gl shapes: 4 through meshes, 0 through edge lists");
  // The rectangle and the square are compared as the table compares; the
  // star's thousands of crossings are edge pixels all through, so it is
  // held to covering what the rasterizer covers.
  Scene refused{"refused-meshes", 2, "", {}, {}};
  refused.movie = refusedMeshesMovie;
  refused.edgesFromSoftware = true;
  refused.region = {0, 0, 65, 120};
  expectWithinBounds(refused);
  EXPECT_EQ(shapesLine(refused), "gl shapes: 1 through meshes, 2 through edge lists");
  // Past 65,535 vertices: drawn through its mesh with 32-bit indices, as
  // the rasterizer draws it; cut short in its curves, discarded by both.
  for (const bool cut : {false, true}) {
    Scene wide{cut ? "wide-indices-cut" : "wide-indices", 2, "", {}, {}};
    wide.movie = cut ? +[] { return wideIndicesMovie(true); } : +[] { return wideIndicesMovie(false); };
    wide.edgesFromSoftware = true;
    expectWithinBounds(wide);
    EXPECT_EQ(shapesLine(wide), cut ? "gl shapes: 0 through meshes, 0 through edge lists"
                                    : "gl shapes: 1 through meshes, 0 through edge lists");
  }
  // Lines of gradient and bitmap paint through the meshes; with the
  // bitmap naming nothing, the whole shape from its edge lists.
  for (const bool missing : {false, true}) {
    Scene lines{missing ? "line-paints-missing" : "line-paints", 3, "", {}, {}};
    lines.movie = missing ? +[] { return linePaintsMovie(true); } : +[] { return linePaintsMovie(false); };
    lines.edgesFromSoftware = true;
    expectWithinBounds(lines);
    EXPECT_EQ(shapesLine(lines), missing ? "gl shapes: 0 through meshes, 1 through edge lists"
                                         : "gl shapes: 1 through meshes, 0 through edge lists");
  }
  // Bitmap fills the meshes cannot paint: an id naming no bitmap, a bitmap
  // of no pixels (both painted red by the software path). The whole shape
  // draws from its edge lists, as the rasterizer draws it.
  for (const char* damaged : {"bitmap-missing", "bitmap-empty"}) {
    const bool empty = std::string(damaged) == "bitmap-empty";
    Scene s{damaged, 2,
            std::string(empty ? "bitmap 9 size 0 0 pixels\n" : "") + "shape 1 rect 0 0 1280 1280 bitmap " +
                (empty ? "9" : "77") + " scale 8\nplace 1 depth 1 at 200 200\nframe\n",
            {},
            {}};
    s.outlines = {rectOutline(10, 10, 74, 74)};
    expectWithinBounds(s);
    EXPECT_EQ(shapesLine(s), "gl shapes: 0 through meshes, 1 through edge lists") << damaged;
  }
  // The frames the comparison above captured.
  GoldenImage gl, soft;
  ASSERT_TRUE(readGoldenPng((dir_ / "refused-meshes_gl4" / "frame_00000.png").string(), gl));
  ASSERT_TRUE(readGoldenPng((dir_ / "refused-meshes_soft" / "frame_00000.png").string(), soft));
  auto blue = [](const GoldenImage& g) {
    int n = 0;
    for (int y = 15; y < 105; ++y)
      for (int x = 65; x < 155; ++x) {
        const size_t i = (size_t(y) * size_t(g.w) + size_t(x)) * 4;
        n += g.rgba[i + 2] > 128 && g.rgba[i] < 128;
      }
    return n;
  };
  const int glBlue = blue(gl), softBlue = blue(soft);
  std::printf("refused-meshes: the star covers %d pixels on the GPU, %d in software\n", glBlue, softBlue);
  EXPECT_GT(softBlue, 500);
  EXPECT_NEAR(glBlue, softBlue, softBlue / 20);
}

// Hostile shapes draw on the GPU as the rasterizer draws them (the grid
// of 300 styles and the square through meshes, the zero-width line's shape
// from the edge lists) and nothing else goes wrong: every pixel within
// the edge bound, few beyond the interior one.
TEST_F(PlayGlScenes, HostileShapesDrawAsTheRasterizerDraws) {
  Scene s{"hostile-shapes", 2, "", {}, {}};
  s.movie = hostileShapesMovie;
  GoldenImage soft, gl;
  ASSERT_TRUE(run(s, "", "soft", soft));
  ASSERT_TRUE(run(s, "--renderer gl", "gl", gl));
  ASSERT_EQ(soft.rgba.size(), gl.rgba.size());
  int worst = 0, off = 0, inked = 0;
  for (size_t i = 0; i + 3 < soft.rgba.size(); i += 4) {
    int d = 0;
    for (size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(int(soft.rgba[i + c]) - int(gl.rgba[i + c])));
    worst = std::max(worst, d);
    off += d > 2;
    inked += gl.rgba[i] != 255 || gl.rgba[i + 1] != 255 || gl.rgba[i + 2] != 255;
  }
  std::printf("hostile-shapes: worst %d, %d pixels past 2, %d of %zu drawn\n", worst, off, inked, soft.rgba.size() / 4);
  EXPECT_LE(worst, kEdgeBound);
  EXPECT_LT(off, int(soft.rgba.size() / 4) / 20);
  EXPECT_GT(inked, int(soft.rgba.size() / 4) / 2);
}

// A damaged scene movie ends the same way under both renderers.
TEST_F(PlayGlScenes, ACutMovieEndsAsTheSoftwareRunEnds) {
  Scene s = sceneTable().front();
  GoldenImage img;
  ASSERT_TRUE(run(s, "", "whole", img));
  const fs::path movie = dir_ / (std::string(s.name) + "_bundle") / "scene.qpv";
  std::string bytes;
  {
    std::ifstream in(movie, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(movie, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size() / 2));
  const std::string base = std::string(TQ_PLAY_PATH) + " --headless --frames 3 ";
  testing::CommandRun soft = testing::runCommand(base + "--capture-dir " + (dir_ / "cut_soft").string() + " " +
                                                 movie.parent_path().string() + " app:/scene.qpv", 120);
  testing::CommandRun gl = testing::runCommand(base + "--renderer gl --capture-dir " + (dir_ / "cut_gl").string() +
                                               " " + movie.parent_path().string() + " app:/scene.qpv", 120);
  EXPECT_EQ(soft.status, gl.status) << soft.out << gl.out;
  EXPECT_EQ(soft.count("frame "), gl.count("frame "));
}

}  // namespace
}  // namespace tq
