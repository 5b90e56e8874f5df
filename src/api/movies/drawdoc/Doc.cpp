// Doc: draws on sprites and shapes of its own with every Graphics call
// kind, one drawing per object, and traces their bounds and the errors
// that bad arguments raise.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/GraphicsBitmapFill.h"
#include "api/glint/display/GraphicsGradientFill.h"
#include "api/glint/display/GraphicsPath.h"
#include "api/glint/display/GraphicsTrianglePath.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Shape.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Rectangle.h"
#include "drawdoc/tq/drawdoc/Doc.h"

#include <limits>

namespace drawdoc::impl {

using api::glint_display::Graphics;
using api::glint_display::GraphicsPath;
using api::glint_display::GraphicsTrianglePath;
using api::glint_display::MovieClip;
using api::glint_display::Shape;
using api::glint_display::Sprite;
using tq_drawdoc::Doc;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// A new sprite on the document at (x, y) and its graphics.
NN<Graphics> spriteAt(pc::Frame& f, NN<Doc> self, double x, double y) {
  NN<Sprite> s = f.construct<Sprite>();
  s.set_x(x);
  s.set_y(y);
  self.addChild(s);
  return f.deref(s.graphics());
}

void lineStyle(pc::Frame& f, NN<Graphics> g, double thickness, uint32_t color, double alpha, pc::StrLit caps,
               pc::StrLit joints, double miter) {
  g.lineStyle(thickness, color, alpha, false, f.str("normal"_s), f.str(caps), f.str(joints), miter);
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<MovieClip>(self);
  // A filled rectangle.
  NN<Graphics> rect = spriteAt(f, self, 10.0, 10.0);
  rect.beginFill(0x2040C0u, 1.0);
  rect.drawRect(0.0, 0.0, 60.0, 40.0);
  rect.endFill();
  NN<Sprite> rectSprite = f.deref(f.as<Sprite>(self.getChildAt(int32_t(0))));
  imports::trace(f, "rect"_s, rectSprite.width(), rectSprite.height());

  // A half-transparent circle with a round stroke.
  NN<Graphics> circle = spriteAt(f, self, 110.0, 30.0);
  lineStyle(f, circle, 4.0, 0xC02020u, 1.0, "round"_s, "round"_s, 3.0);
  circle.beginFill(0xF0C000u, 0.5);
  circle.drawCircle(0.0, 0.0, 20.0);
  circle.endFill();
  NN<Sprite> circleSprite = f.deref(f.as<Sprite>(self.getChildAt(int32_t(1))));
  imports::trace(f, "circle"_s, circleSprite.width(), circleSprite.height());

  // A rounded rectangle on a Shape, and an ellipse.
  NN<Shape> shape = f.construct<Shape>();
  shape.set_y(60.0);
  self.addChild(shape);
  NN<Graphics> rounded = f.deref(shape.graphics());
  rounded.beginFill(0x20A040u, 1.0);
  rounded.drawRoundRect(10.0, 0.0, 60.0, 40.0, 20.0, kNaN);
  rounded.beginFill(0x8040C0u, 1.0);
  rounded.drawEllipse(80.0, 5.0, 30.0, 20.0);
  rounded.endFill();

  // Curves and a cubic under a square-capped, mitred stroke (no fill).
  NN<Graphics> curves = spriteAt(f, self, 120.0, 60.0);
  lineStyle(f, curves, 3.0, 0x000000u, 1.0, "square"_s, "miter"_s, 2.0);
  curves.moveTo(0.0, 0.0);
  curves.curveTo(30.0, 0.0, 30.0, 20.0);
  curves.cubicCurveTo(30.0, 40.0, 0.0, 40.0, 0.0, 20.0);
  curves.lineTo(10.0, 10.0);

  // A path from path data (a triangle) and two triangles of drawTriangles.
  NN<Graphics> path = spriteAt(f, self, 160.0, 10.0);
  NN<GraphicsPath> data = f.construct<GraphicsPath>();
  data.moveTo(0.0, 0.0);
  data.lineTo(30.0, 0.0);
  data.lineTo(15.0, 30.0);
  path.beginFill(0x00A0A0u, 1.0);
  path.drawPath(data.commands(), data.data(), f.str("nonZero"_s));
  path.endFill();
  NN<GraphicsPath> corners = f.construct<GraphicsPath>();
  corners.lineTo(0.0, 50.0);
  corners.lineTo(30.0, 50.0);
  corners.lineTo(0.0, 80.0);
  corners.lineTo(30.0, 50.0);
  corners.lineTo(30.0, 80.0);
  corners.lineTo(0.0, 80.0);
  path.beginFill(0xE08000u, 1.0);
  path.drawTriangles(corners.data(), pc::ObjectHandle{}, pc::ObjectHandle{}, f.str("none"_s));
  path.endFill();

  // A copy of the rectangle below it; a drawing that is cleared again.
  NN<Graphics> copy = spriteAt(f, self, 200.0, 10.0);
  copy.copyFrom(rect);
  copy.copyFrom(copy);
  NN<Graphics> cleared = spriteAt(f, self, 0.0, 0.0);
  cleared.beginFill(0xFF0000u, 1.0);
  cleared.drawRect(0.0, 0.0, 300.0, 200.0);
  cleared.clear();
  NN<Sprite> clearedSprite = f.deref(f.as<Sprite>(self.getChildAt(int32_t(6))));
  imports::trace(f, "copy and clear"_s, f.deref(f.as<Sprite>(self.getChildAt(int32_t(5)))).width(),
                 clearedSprite.width(), clearedSprite.height());

  // A linear gradient across a box of its own.
  NN<Graphics> gradient = spriteAt(f, self, 200.0, 60.0);
  NN<builtin::Array> colors = f.construct<builtin::Array>();
  f.call(colors, "push"_n, 0xFF0000u, 0x0000FFu);
  NN<builtin::Array> alphas = f.construct<builtin::Array>();
  f.call(alphas, "push"_n, 1.0, 1.0);
  NN<builtin::Array> ratios = f.construct<builtin::Array>();
  f.call(ratios, "push"_n, 0, 255);
  NN<api::glint_geom::Matrix> box = f.construct<api::glint_geom::Matrix>();
  box.createGradientBox(60.0, 30.0, 0.0, 0.0, 0.0);
  gradient.beginGradientFill(f.str("linear"_s), colors, alphas, ratios, box, f.str("pad"_s), f.str("rgb"_s), 0.0);
  gradient.drawRect(0.0, 0.0, 60.0, 30.0);
  gradient.endFill();
  // Read back: the stops, the box in pixels, spread and interpolation as
  // given; drawn again off the display list, it reads back the same.
  auto traceGradient = [&](pc::StrLit label, NN<Graphics> g) {
    pc::ObjectHandle read = g.readGraphicsData(false);
    imports::trace(f, label, f.get(read, "length"_n));
    api::glint_display::GraphicsGradientFill k = f.as<api::glint_display::GraphicsGradientFill>(f.getIndex(read, 0));
    if (!k.p) return;
    NN<api::glint_display::GraphicsGradientFill> q(k.p);
    NN<api::glint_geom::Matrix> m = f.deref(q.matrix());
    imports::trace(f, label, q.type(), f.call(q.colors(), "join"_n, f.str(","_s)),
                   f.call(q.alphas(), "join"_n, f.str(","_s)), f.call(q.ratios(), "join"_n, f.str(","_s)), m.a(),
                   m.d(), m.tx(), m.ty(), q.spreadMethod(), q.interpolationMethod(), q.focalPointRatio());
  };
  traceGradient("gradient read back"_s, gradient);
  NN<Graphics> gradientAgain = f.deref(f.construct<Shape>().graphics());
  gradientAgain.drawGraphicsData(gradient.readGraphicsData(false));
  traceGradient("gradient again"_s, gradientAgain);
  traced(f, "gradient conic"_s, [&] {
    gradient.beginGradientFill(f.str("conic"_s), colors, alphas, ratios, box, f.str("pad"_s), f.str("rgb"_s), 0.0);
  });

  // A script Bitmap of two colours, and one without pixels.
  NN<api::glint_display::BitmapData> pixels =
      f.construct<api::glint_display::BitmapData>(int32_t(16), int32_t(16), false, uint32_t(0xFF336699));
  pixels.fillRect(f.construct<api::glint_geom::Rectangle>(8.0, 0.0, 8.0, 16.0), 0xFFCC3300u);
  NN<api::glint_display::Bitmap> bitmap = f.construct<api::glint_display::Bitmap>(pixels);
  bitmap.set_x(270.0);
  bitmap.set_y(10.0);
  self.addChild(bitmap);
  NN<api::glint_display::Bitmap> empty = f.construct<api::glint_display::Bitmap>();
  self.addChild(empty);
  imports::trace(f, "bitmaps"_s, bitmap.width(), bitmap.height(), empty.width());
  // The same pixels repeated as a fill.
  NN<Graphics> tiles = spriteAt(f, self, 10.0, 110.0);
  tiles.beginBitmapFill(pixels, api::glint_geom::Matrix{}, true, false);
  tiles.drawRect(0.0, 0.0, 40.0, 20.0);
  tiles.endFill();
  // A bitmap fill under a matrix read back (off the display list): a new
  // BitmapData sharing the pixels, the matrix in pixels, repeat and
  // smoothing as given; drawn again, it reads back the same.
  NN<Graphics> filled = f.deref(f.construct<Shape>().graphics());
  filled.beginBitmapFill(pixels, f.construct<api::glint_geom::Matrix>(2.0, 0.0, 0.0, 0.5, 4.0, -3.0), false, true);
  filled.drawRect(0.0, 0.0, 40.0, 20.0);
  filled.endFill();
  auto traceBitmapFill = [&](pc::StrLit label, NN<Graphics> g) {
    pc::ObjectHandle read = g.readGraphicsData(false);
    imports::trace(f, label, f.get(read, "length"_n));
    api::glint_display::GraphicsBitmapFill k = f.as<api::glint_display::GraphicsBitmapFill>(f.getIndex(read, 0));
    if (!k.p) return;
    NN<api::glint_display::GraphicsBitmapFill> q(k.p);
    NN<api::glint_display::BitmapData> shared = f.deref(q.bitmapData());
    NN<api::glint_geom::Matrix> m = f.deref(q.matrix());
    imports::trace(f, label, shared.p == pixels.p, shared.width(), shared.getPixel(12, 0), m.a(), m.b(), m.c(),
                   m.d(), m.tx(), m.ty(), q.repeat(), q.smooth());
  };
  traceBitmapFill("bitmap fill read back"_s, filled);
  NN<Graphics> filledAgain = f.deref(f.construct<Shape>().graphics());
  filledAgain.drawGraphicsData(filled.readGraphicsData(false));
  traceBitmapFill("bitmap fill again"_s, filledAgain);

  // The same pixels on textured triangles: a quad of two triangles by
  // index, and a third of the other winding that "negative" culling drops.
  NN<Graphics> textured = spriteAt(f, self, 10.0, 145.0);
  // (A path's lineTo makes its vectors: the points are its data, the
  // indices its commands once the one lineTo put there is popped.)
  NN<GraphicsPath> mesh = f.construct<GraphicsPath>();
  for (int i = 0; i < 14; i += 2) {
    static constexpr double kCorners[] = {0, 0, 40, 0, 40, 40, 0, 40, 50, 0, 50, 40, 90, 0};
    mesh.lineTo(kCorners[i], kCorners[i + 1]);
  }
  NN<GraphicsPath> places = f.construct<GraphicsPath>();
  for (int i = 0; i < 14; i += 2) {
    static constexpr double kPlaces[] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 0};
    places.lineTo(kPlaces[i], kPlaces[i + 1]);
  }
  NN<GraphicsPath> order = f.construct<GraphicsPath>();
  order.lineTo(0.0, 0.0);
  f.call(order.commands(), "pop"_n);
  for (int32_t i : {0, 1, 2, 0, 2, 3, 4, 5, 6}) f.call(order.commands(), "push"_n, i);
  textured.beginBitmapFill(pixels, api::glint_geom::Matrix{}, false, false);
  textured.drawTriangles(mesh.data(), order.commands(), places.data(), f.str("negative"_s));
  textured.endFill();

  // Lines painted by a gradient and by the repeated bitmap.
  NN<Graphics> styled = spriteAt(f, self, 110.0, 170.0);
  lineStyle(f, styled, 8.0, 0x000000u, 1.0, "none"_s, "round"_s, 3.0);
  NN<api::glint_geom::Matrix> lineBox = f.construct<api::glint_geom::Matrix>();
  lineBox.createGradientBox(130.0, 10.0, 0.0, 0.0, 0.0);
  styled.lineGradientStyle(f.str("linear"_s), colors, alphas, ratios, lineBox, f.str("pad"_s), f.str("rgb"_s), 0.0);
  styled.moveTo(0.0, 5.0);
  styled.lineTo(130.0, 5.0);
  lineStyle(f, styled, 6.0, 0x000000u, 1.0, "none"_s, "round"_s, 3.0);
  styled.lineBitmapStyle(pixels, api::glint_geom::Matrix{}, true, false);
  styled.moveTo(0.0, 20.0);
  styled.lineTo(130.0, 20.0);

  // A drawing under a scale-9 grid, stretched 2 x 2.5: the small square in
  // its top-left corner cell keeps its size.
  NN<Graphics> gridded = spriteAt(f, self, 256.0, 106.0);
  gridded.beginFill(0x208080u, 1.0);
  gridded.drawRect(0.0, 0.0, 20.0, 10.0);
  gridded.endFill();
  gridded.beginFill(0xC0C000u, 1.0);
  gridded.drawRect(0.0, 0.0, 4.0, 2.0);
  gridded.endFill();
  NN<Sprite> griddedSprite = f.deref(f.as<Sprite>(self.getChildAt(int32_t(self.numChildren() - 1))));
  griddedSprite.set_scale9Grid(pc::Value::ofObject(f.construct<api::glint_geom::Rectangle>(5.0, 3.0, 10.0, 4.0).p));
  griddedSprite.set_scaleX(2.0);
  griddedSprite.set_scaleY(2.5);

  // A frame under a scale-9 grid, doubled: its sides stay 2 pixels wide
  // (4 without the grid), and a point 3 pixels in misses, as painted.
  NN<Graphics> framed = spriteAt(f, self, 266.0, 180.0);
  framed.beginFill(0x404040u, 1.0);
  framed.drawRect(0.0, 0.0, 16.0, 8.0);
  framed.drawRect(2.0, 2.0, 12.0, 4.0);
  framed.endFill();
  NN<Sprite> framedSprite = f.deref(f.as<Sprite>(self.getChildAt(int32_t(self.numChildren() - 1))));
  framedSprite.set_scale9Grid(pc::Value::ofObject(f.construct<api::glint_geom::Rectangle>(2.0, 2.0, 12.0, 4.0).p));
  framedSprite.set_scaleX(2.0);
  framedSprite.set_scaleY(2.0);
  imports::trace(f, "grid hits"_s, framedSprite.hitTestPoint(267.0, 188.0, true),
                 framedSprite.hitTestPoint(269.0, 188.0, true), framedSprite.hitTestPoint(269.0, 188.0, false));

  // The rectangle and the circle read back as data objects; the rectangle's
  // data drawn again below it.
  pc::ObjectHandle rectData = rect.readGraphicsData(true);
  pc::ObjectHandle circleData = circle.readGraphicsData(false);
  imports::trace(f, "read back"_s, f.get(rectData, "length"_n), f.get(circleData, "length"_n));
  NN<Graphics> redrawn = spriteAt(f, self, 100.0, 110.0);
  redrawn.drawGraphicsData(rectData);
  // Triangle sets read back whole (vertices, indices with a bad one,
  // texture values, culling) and round-trip through another shape; both
  // shapes are off the display list.
  NN<Graphics> sets = f.deref(f.construct<Shape>().graphics());
  NN<GraphicsTrianglePath> given = f.construct<GraphicsTrianglePath>();
  given.set_vertices(corners.data());
  NN<GraphicsPath> numbers = f.construct<GraphicsPath>();
  for (int i = 0; i < 3; ++i) numbers.moveTo(double(i) / 4, 0.5);  // indices 1, 1, 1; texture values
  given.set_indices(numbers.commands());
  f.call(given.indices(), "push"_n, int32_t(0), int32_t(2), int32_t(-1));
  given.set_uvtData(numbers.data());
  f.call(given.uvtData(), "push"_n, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0);
  given.set_culling(f.str("negative"_s));
  sets.beginFill(0x102030u, 0.0);
  sets.drawTriangles(given.vertices(), given.indices(), given.uvtData(), given.culling());
  sets.drawTriangles(corners.data(), pc::ObjectHandle{}, pc::ObjectHandle{}, f.str("positive"_s));
  auto traceSets = [&](pc::StrLit label, NN<Graphics> g) {
    pc::ObjectHandle read = g.readGraphicsData(false);
    const uint32_t n = uint32_t(f.toNumber(f.get(read, "length"_n)));
    imports::trace(f, label, n);
    for (uint32_t i = 0; i < n; ++i) {
      GraphicsTrianglePath t = f.as<GraphicsTrianglePath>(f.getIndex(read, i));
      if (!t.p) continue;
      NN<GraphicsTrianglePath> k(t.p);
      auto joined = [&](pc::ObjectHandle v) { return v.p ? f.call(v, "join"_n, f.str(","_s)) : pc::Value::null(); };
      imports::trace(f, label, joined(k.vertices()), joined(k.indices()), joined(k.uvtData()), k.culling());
    }
  };
  traceSets("triangle sets"_s, sets);
  NN<Graphics> again = f.deref(f.construct<Shape>().graphics());
  again.drawGraphicsData(sets.readGraphicsData(false));
  traceSets("triangle sets again"_s, again);

  // Paths kept as drawn: two calls of one rule make one sub-path (a square,
  // its fill closed, its stroke open on the left side), and a lone curve
  // between moves is stroked but never filled. Read back, drawn again on
  // a shape off the display list, and read back identically.
  NN<Graphics> paths = spriteAt(f, self, 55.0, 110.0);
  lineStyle(f, paths, 2.0, 0x000000u, 1.0, "round"_s, "round"_s, 3.0);
  paths.beginFill(0x806020u, 1.0);
  NN<GraphicsPath> top = f.construct<GraphicsPath>();
  top.moveTo(0.0, 0.0);
  top.lineTo(30.0, 0.0);
  NN<GraphicsPath> rest = f.construct<GraphicsPath>();
  rest.lineTo(30.0, 25.0);
  rest.lineTo(0.0, 25.0);
  NN<GraphicsPath> lone = f.construct<GraphicsPath>();
  lone.moveTo(33.0, 0.0);
  lone.curveTo(40.0, 0.0, 40.0, 25.0);
  paths.drawPath(top.commands(), top.data(), f.str("nonZero"_s));
  paths.drawPath(rest.commands(), rest.data(), f.str("nonZero"_s));
  paths.drawPath(lone.commands(), lone.data(), f.str("evenOdd"_s));
  paths.endFill();
  auto tracePaths = [&](pc::StrLit label, NN<Graphics> g) {
    pc::ObjectHandle read = g.readGraphicsData(false);
    const uint32_t n = uint32_t(f.toNumber(f.get(read, "length"_n)));
    imports::trace(f, label, n);
    for (uint32_t i = 0; i < n; ++i) {
      GraphicsPath k = f.as<GraphicsPath>(f.getIndex(read, i));
      if (!k.p) continue;
      NN<GraphicsPath> q(k.p);
      imports::trace(f, label, f.call(q.commands(), "join"_n, f.str(","_s)),
                     f.call(q.data(), "join"_n, f.str(","_s)), q.winding());
    }
  };
  tracePaths("paths"_s, paths);
  NN<Graphics> pathsAgain = f.deref(f.construct<Shape>().graphics());
  pathsAgain.drawGraphicsData(paths.readGraphicsData(false));
  tracePaths("paths again"_s, pathsAgain);

  // The bitmap again, scaled 1.5 at a fractional place (rasterized): its
  // sides, top and bottom land on whole pixels.
  NN<api::glint_display::Bitmap> scaled = f.construct<api::glint_display::Bitmap>(pixels);
  scaled.set_x(266.3);
  scaled.set_y(150.7);
  scaled.set_scaleX(1.5);
  scaled.set_scaleY(1.5);
  self.addChild(scaled);

  // Damaged arguments: NaN coordinates are 0, huge ones saturate and draw
  // what fits; bad sizes, vectors and style names raise their errors.
  NN<Graphics> damaged = spriteAt(f, self, 250.0, 100.0);
  lineStyle(f, damaged, 2.0, 0x404040u, 1.0, "none"_s, "bevel"_s, 3.0);
  damaged.moveTo(kNaN, kNaN);
  damaged.lineTo(1e300, 0.0);
  damaged.moveTo(0.0, 10.0);
  damaged.lineTo(10.0, std::numeric_limits<double>::infinity());
  traced(f, "rect NaN width"_s, [&] { damaged.drawRect(0.0, 0.0, kNaN, 10.0); });
  traced(f, "round rect NaN"_s, [&] { damaged.drawRoundRect(0.0, 0.0, 10.0, 10.0, kNaN, kNaN); });
  traced(f, "gradient null type"_s, [&] {
    damaged.beginGradientFill(nullptr, builtin::Array{}, builtin::Array{}, builtin::Array{},
                              api::glint_geom::Matrix{}, f.str("pad"_s), f.str("rgb"_s), 0.0);
  });
  traced(f, "bitmap null"_s, [&] {
    damaged.beginBitmapFill(api::glint_display::BitmapData{}, api::glint_geom::Matrix{}, true, false);
  });
  NN<GraphicsPath> odd = f.construct<GraphicsPath>();
  odd.lineTo(1.0, 2.0);
  f.call(odd.data(), "push"_n, 3.0);
  traced(f, "path odd data"_s, [&] { damaged.drawPath(odd.commands(), odd.data(), f.str("evenOdd"_s)); });
  traced(f, "path winding"_s, [&] { damaged.drawPath(data.commands(), data.data(), f.str("sideways"_s)); });
  NN<GraphicsPath> eight = f.construct<GraphicsPath>();
  for (int i = 0; i < 4; ++i) eight.lineTo(double(i), double(i));
  traced(f, "triangles 8 values"_s,
         [&] { damaged.drawTriangles(eight.data(), pc::ObjectHandle{}, pc::ObjectHandle{}, f.str("none"_s)); });
  traced(f, "triangles culling"_s,
         [&] { damaged.drawTriangles(corners.data(), pc::ObjectHandle{}, pc::ObjectHandle{}, f.str("front"_s)); });
  imports::trace(f, "done"_s, self.numChildren());
}

}  // namespace drawdoc::impl
