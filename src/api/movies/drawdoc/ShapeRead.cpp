// ShapeReadDoc: timeline shapes read back as drawing data (fills, strokes
// and paths rebuilt from their outlines) and drawn again beside them.
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/GraphicsBitmapFill.h"
#include "api/glint/display/GraphicsEndFill.h"
#include "api/glint/display/GraphicsGradientFill.h"
#include "api/glint/display/GraphicsPath.h"
#include "api/glint/display/GraphicsSolidFill.h"
#include "api/glint/display/GraphicsStroke.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Shape.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/geom/Matrix.h"
#include "bodies/ShapeRead.bodies.h"
#include "drawdoc/tq/drawdoc/ShapeReadDoc.h"

#include <limits>

namespace drawdoc::impl {

using api::glint_display::BitmapData;
using api::glint_display::DisplayObject;
using api::glint_display::Graphics;
using api::glint_display::GraphicsBitmapFill;
using api::glint_display::GraphicsEndFill;
using api::glint_display::GraphicsGradientFill;
using api::glint_display::GraphicsPath;
using api::glint_display::GraphicsSolidFill;
using api::glint_display::GraphicsStroke;
using api::glint_display::MovieClip;
using api::glint_display::Shape;
using api::glint_display::Sprite;
using tq_drawdoc::ShapeReadDoc;

namespace {

pc::Value joined(pc::Frame& f, pc::Value v) {
  return f.call(v, "join"_n, f.str(","_s));
}

// One line per data object.
void traceData(pc::Frame& f, pc::StrLit label, pc::ObjectHandle read) {
  const uint32_t n = uint32_t(f.toNumber(f.get(read, "length"_n)));
  imports::trace(f, label, n);
  for (uint32_t i = 0; i < n; ++i) {
    pc::Value e = f.getIndex(read, i);
    if (GraphicsSolidFill s = f.as<GraphicsSolidFill>(e); s.p) {
      NN<GraphicsSolidFill> q(s.p);
      imports::trace(f, label, "solid"_s, q.color(), q.alpha());
    } else if (GraphicsGradientFill g = f.as<GraphicsGradientFill>(e); g.p) {
      NN<GraphicsGradientFill> q(g.p);
      NN<api::glint_geom::Matrix> m = f.deref(q.matrix());
      imports::trace(f, label, "gradient"_s, q.type(), joined(f, q.colors()), joined(f, q.ratios()),
                     m.a(), m.tx(), m.ty());
    } else if (GraphicsBitmapFill b = f.as<GraphicsBitmapFill>(e); b.p) {
      NN<GraphicsBitmapFill> q(b.p);
      NN<BitmapData> pixels = f.deref(q.bitmapData());
      NN<api::glint_geom::Matrix> m = f.deref(q.matrix());
      // Its pixels are not read here: a BitmapData sharing a timeline image
      // must paint that image before anything gives it pixels of its own.
      imports::trace(f, label, "bitmap"_s, pixels.width(), pixels.height(), pixels.transparent(),
                     m.a(), m.tx(), m.ty(), q.repeat(), q.smooth());
    } else if (GraphicsStroke k = f.as<GraphicsStroke>(e); k.p) {
      NN<GraphicsStroke> q(k.p);
      GraphicsSolidFill paint = f.as<GraphicsSolidFill>(pc::Value::ofObject(q.fill().p));
      if (!paint.p) {
        imports::trace(f, label, "stroke"_s, q.thickness());
        continue;
      }
      imports::trace(f, label, "stroke"_s, q.thickness(), q.caps(), q.joints(), q.miterLimit(),
                     NN<GraphicsSolidFill>(paint.p).color());
    } else if (f.is<GraphicsEndFill>(e)) {
      imports::trace(f, label, "end fill"_s);
    } else if (GraphicsPath p = f.as<GraphicsPath>(e); p.p) {
      NN<GraphicsPath> q(p.p);
      imports::trace(f, label, "path"_s, joined(f, q.commands()), joined(f, q.data()), q.winding());
    }
  }
}

// A new shape at (x, y) drawing `data`.
void drawAt(pc::Frame& f, NN<ShapeReadDoc> self, pc::ObjectHandle data, double x, double y) {
  NN<Shape> s = f.construct<Shape>();
  s.set_x(x);
  s.set_y(y);
  self.addChild(s);
  f.deref(s.graphics()).drawGraphicsData(data);
}

}  // namespace

void ShapeReadDoc_ctor(pc::FrameOf<ShapeReadDoc>& f, NN<ShapeReadDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<DisplayObject> placed = f.deref(self.getChildAt(int32_t(0)));
  NN<DisplayObject> holder = f.deref(self.getChildAt(int32_t(1)));
  imports::trace(f, "placed"_s, f.is<Shape>(placed), f.is<Sprite>(holder));
  NN<Graphics> shapeGraphics = f.deref(f.deref(f.as<Shape>(placed)).graphics());
  pc::ObjectHandle shapeData = shapeGraphics.readGraphicsData(false);
  traceData(f, "shape"_s, shapeData);
  drawAt(f, self, shapeData, placed.x() + 150.0, placed.y());
  // The sprite has no drawing of its own: its child's, under the child's
  // matrix, only when recursing.
  NN<Graphics> holderGraphics = f.deref(f.deref(f.as<Sprite>(holder)).graphics());
  imports::trace(f, "holder alone"_s, f.get(holderGraphics.readGraphicsData(false), "length"_n));
  pc::ObjectHandle holderData = holderGraphics.readGraphicsData(true);
  traceData(f, "holder"_s, holderData);
  drawAt(f, self, holderData, holder.x() + 150.0, holder.y());

  // A bitmap fill of the timeline's image: a BitmapData sharing it.
  NN<DisplayObject> tiled = f.deref(self.getChildAt(int32_t(2)));
  pc::ObjectHandle tiledData =
      f.deref(f.deref(f.as<Shape>(tiled)).graphics()).readGraphicsData(false);
  traceData(f, "tiled"_s, tiledData);
  drawAt(f, self, tiledData, tiled.x() + 150.0, tiled.y());
  // The same shared BitmapData as a line's paint, on textured triangles
  // (the second quad's corners take the image turned a quarter) and in a
  // Bitmap, drawn on both sides alike.
  NN<BitmapData> shared = f.deref(NN<GraphicsBitmapFill>(f.as<GraphicsBitmapFill>(f.getIndex(tiledData, 0)).p).bitmapData());
  NN<GraphicsPath> mesh = f.construct<GraphicsPath>();
  NN<GraphicsPath> places = f.construct<GraphicsPath>();
  static constexpr double kCorners[] = {60, 0, 92, 0, 92, 32, 60, 32, 100, 0, 132, 0, 132, 32, 100, 32};
  static constexpr double kPlaces[] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1};
  for (int i = 0; i < 16; i += 2) {
    mesh.lineTo(kCorners[i], kCorners[i + 1]);
    places.lineTo(kPlaces[i], kPlaces[i + 1]);
  }
  NN<GraphicsPath> order = f.construct<GraphicsPath>();
  order.lineTo(0.0, 0.0);
  f.call(order.commands(), "pop"_n);
  for (int32_t i : {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}) f.call(order.commands(), "push"_n, i);
  // Below, a square whose corners are given t as well, its right side
  // farther away (t 0.25): a renderer that divides by t per pixel draws
  // the image in perspective; the software painter maps u and v alone.
  NN<GraphicsPath> square = f.construct<GraphicsPath>();
  NN<GraphicsPath> depth = f.construct<GraphicsPath>();
  static constexpr double kSquare[] = {0, 50, 40, 50, 40, 90, 0, 90};
  static constexpr double kUvt[] = {0, 0, 1, 1, 0, 0.25, 1, 1, 0.25, 0, 1, 1};
  for (int i = 0; i < 8; i += 2) square.lineTo(kSquare[i], kSquare[i + 1]);
  for (int i = 0; i < 12; i += 2) depth.lineTo(kUvt[i], kUvt[i + 1]);
  // Beside it two squares with corners at or behind the eye: t 0 at every
  // corner, and t -1 at one. Neither can be read in perspective: both
  // renderers map their u and v alone.
  NN<GraphicsPath> level = f.construct<GraphicsPath>();
  NN<GraphicsPath> beside = f.construct<GraphicsPath>();
  NN<GraphicsPath> flat = f.construct<GraphicsPath>();
  NN<GraphicsPath> behind = f.construct<GraphicsPath>();
  static constexpr double kLevel[] = {50, 55, 80, 55, 80, 85, 50, 85};
  static constexpr double kFlat[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  static constexpr double kBehind[] = {0, 0, 1, 1, 0, -1, 1, 1, 1, 0, 1, 1};
  for (int i = 0; i < 8; i += 2) {
    level.lineTo(kLevel[i], kLevel[i + 1]);
    beside.lineTo(kLevel[i] + 45.0, kLevel[i + 1]);
  }
  for (int i = 0; i < 12; i += 2) {
    flat.lineTo(kFlat[i], kFlat[i + 1]);
    behind.lineTo(kBehind[i], kBehind[i + 1]);
  }
  for (double x : {10.0, 160.0}) {
    NN<Shape> s = f.construct<Shape>();
    s.set_x(x);
    s.set_y(205.0);
    self.addChild(s);
    NN<Graphics> g = f.deref(s.graphics());
    g.lineStyle(8.0, 0x000000u, 1.0, false, f.str("normal"_s), f.str("none"_s), f.str("round"_s), 3.0);
    g.lineBitmapStyle(shared, api::glint_geom::Matrix{}, true, false);
    g.moveTo(0.0, 4.0);
    g.lineTo(40.0, 4.0);
    g.lineStyle(std::numeric_limits<double>::quiet_NaN(), 0u, 1.0, false, f.str("normal"_s), nullptr,
                nullptr, 3.0);
    g.beginBitmapFill(shared, api::glint_geom::Matrix{}, false, false);
    g.drawTriangles(mesh.data(), order.commands(), places.data(), f.str("none"_s));
    g.endFill();
    // (Of the same indices the first quad's: its fifth ends the set.)
    g.beginBitmapFill(shared, api::glint_geom::Matrix{}, false, false);
    g.drawTriangles(square.data(), order.commands(), depth.data(), f.str("none"_s));
    g.endFill();
    g.beginBitmapFill(shared, api::glint_geom::Matrix{}, false, false);
    g.drawTriangles(level.data(), order.commands(), flat.data(), f.str("none"_s));
    g.endFill();
    g.beginBitmapFill(shared, api::glint_geom::Matrix{}, false, false);
    g.drawTriangles(beside.data(), order.commands(), behind.data(), f.str("none"_s));
    g.endFill();
    // Mirrored, a set whose "negative" culling keeps the triangle turning
    // one way in the drawing's own coordinates (its upper right half):
    // on the stage it turns the other way, and shows as the upper left.
    NN<Shape> turned = f.construct<Shape>();
    turned.set_x(x + 35.0);
    turned.set_y(218.0);
    turned.set_scaleX(-1.0);
    self.addChild(turned);
    NN<Graphics> m = f.deref(turned.graphics());
    NN<GraphicsPath> halves = f.construct<GraphicsPath>();
    NN<GraphicsPath> halfPlaces = f.construct<GraphicsPath>();
    static constexpr double kHalves[] = {0, 0, 30, 0, 30, 30, 0, 0, 0, 30, 30, 30};
    static constexpr double kHalfPlaces[] = {0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 1};
    for (int i = 0; i < 12; i += 2) {
      halves.lineTo(kHalves[i], kHalves[i + 1]);
      halfPlaces.lineTo(kHalfPlaces[i], kHalfPlaces[i + 1]);
    }
    m.beginBitmapFill(shared, api::glint_geom::Matrix{}, false, false);
    m.drawTriangles(halves.data(), pc::ObjectHandle{}, halfPlaces.data(), f.str("negative"_s));
    m.endFill();
    // And shown by a Bitmap, 1:1 on whole pixels.
    NN<api::glint_display::Bitmap> shown = f.construct<api::glint_display::Bitmap>(shared);
    shown.set_x(x + 40.0);
    shown.set_y(225.0);
    self.addChild(shown);
    // Skewed (a stretched sprite holding a turned shape): a set textured
    // by an image of distinct texels.
    NN<Sprite> stretched = f.construct<Sprite>();
    stretched.set_x(x);
    stretched.set_y(300.0);
    stretched.set_scaleX(1.6);
    self.addChild(stretched);
    NN<Shape> skewed = f.construct<Shape>();
    skewed.set_x(20.0);
    skewed.set_rotation(25.0);
    stretched.addChild(skewed);
    NN<BitmapData> texels = f.construct<BitmapData>(int32_t(8), int32_t(8), false, uint32_t(0xFF000000u));
    for (int32_t ty = 0; ty < 8; ++ty)
      for (int32_t tx = 0; tx < 8; ++tx)
        texels.setPixel32(tx, ty, 0xFF000000u | uint32_t((tx * 37) & 255) << 16 | uint32_t((ty * 53) & 255) << 8 |
                                      uint32_t(((tx + ty) * 29) & 255));
    NN<GraphicsPath> quad = f.construct<GraphicsPath>();
    NN<GraphicsPath> quadPlaces = f.construct<GraphicsPath>();
    for (int i = 0; i < 12; i += 2) {
      quad.lineTo(kHalves[i] * 4.0 / 3.0, kHalves[i + 1] * 4.0 / 3.0);
      quadPlaces.lineTo(kHalfPlaces[i], kHalfPlaces[i + 1]);
    }
    NN<Graphics> k = f.deref(skewed.graphics());
    k.beginBitmapFill(texels, api::glint_geom::Matrix{}, false, false);
    k.drawTriangles(quad.data(), pc::ObjectHandle{}, quadPlaces.data(), f.str("none"_s));
    k.endFill();
  }
  // A morph at its ratio (inside a sprite).
  NN<DisplayObject> morph = f.deref(self.getChildAt(int32_t(3)));
  pc::ObjectHandle morphData =
      f.deref(f.deref(f.as<Sprite>(morph)).graphics()).readGraphicsData(true);
  traceData(f, "morph"_s, morphData);
  drawAt(f, self, morphData, morph.x() + 150.0, morph.y());

  // Lone segments the calls fill (closed back to their start): a curve
  // under a line and a cubic without one, read back and drawn again.
  NN<Shape> lone = f.construct<Shape>();
  lone.set_x(10.0);
  lone.set_y(160.0);
  self.addChild(lone);
  NN<Graphics> g = f.deref(lone.graphics());
  g.lineStyle(2.0, 0x000000u, 1.0, false, f.str("normal"_s), f.str("round"_s), f.str("round"_s),
              3.0);
  g.beginFill(0x806020u, 1.0);
  g.moveTo(0.0, 0.0);
  g.curveTo(40.0, 0.0, 40.0, 30.0);
  g.endFill();
  g.lineStyle(std::numeric_limits<double>::quiet_NaN(), 0u, 1.0, false, f.str("normal"_s), nullptr,
              nullptr, 3.0);
  g.beginFill(0x2080C0u, 1.0);
  g.moveTo(60.0, 0.0);
  g.cubicCurveTo(100.0, 0.0, 100.0, 30.0, 60.0, 30.0);
  g.endFill();
  pc::ObjectHandle loneData = g.readGraphicsData(false);
  traceData(f, "lone"_s, loneData);
  drawAt(f, self, loneData, 160.0, 160.0);

  // A fill sub-path whose line changes half way: filled whole, each part
  // stroked in its own line.
  NN<Shape> split = f.construct<Shape>();
  split.set_x(80.0);
  split.set_y(110.0);
  self.addChild(split);
  NN<Graphics> h = f.deref(split.graphics());
  h.beginFill(0x40A0A0u, 1.0);
  h.lineStyle(2.0, 0xC02020u, 1.0, false, f.str("normal"_s), f.str("round"_s), f.str("round"_s), 3.0);
  h.moveTo(0.0, 0.0);
  h.lineTo(50.0, 0.0);
  h.lineStyle(2.0, 0x2020C0u, 1.0, false, f.str("normal"_s), f.str("round"_s), f.str("round"_s), 3.0);
  h.lineTo(50.0, 30.0);
  h.lineTo(0.0, 30.0);
  h.endFill();
  pc::ObjectHandle splitData = h.readGraphicsData(false);
  traceData(f, "split"_s, splitData);
  drawAt(f, self, splitData, 230.0, 110.0);

  // A bitmap fill whose BitmapData was disposed paints nothing and is left
  // out: what is read back draws again without an error.
  NN<BitmapData> gone =
      f.construct<BitmapData>(int32_t(4), int32_t(4), false, uint32_t(0xFF00FF00));
  NN<Graphics> fading = f.deref(f.construct<Shape>().graphics());
  fading.beginBitmapFill(gone, api::glint_geom::Matrix{}, true, false);
  fading.drawRect(0.0, 0.0, 4.0, 4.0);
  fading.endFill();
  const pc::Value before = f.get(fading.readGraphicsData(false), "length"_n);
  gone.dispose();
  pc::ObjectHandle after = fading.readGraphicsData(false);
  f.deref(f.construct<Shape>().graphics()).drawGraphicsData(after);
  imports::trace(f, "disposed"_s, before, f.get(after, "length"_n));

  // A shown drawing holds the only count of its bitmap once the script
  // object is collected (next frame); two squares of one colour, 150
  // pixels apart, as everything else on the stage.
  NN<Shape> held = f.construct<Shape>();
  set__fading(self, held);
  self.addChild(held);
  NN<Graphics> kept = f.deref(held.graphics());
  [&] {
    NN<BitmapData> only = f.construct<BitmapData>(int32_t(4), int32_t(4), false, uint32_t(0xFF208040));
    kept.beginBitmapFill(only, api::glint_geom::Matrix{}, true, false);
  }();
  kept.drawRect(140.0, 240.0, 4.0, 4.0);
  kept.drawRect(290.0, 240.0, 4.0, 4.0);
  kept.endFill();
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
}

void ShapeReadDoc_onFrame(pc::FrameOf<ShapeReadDoc>& f, NN<ShapeReadDoc> self, api::glint_events::Event) {
  f.call(self, "removeEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
  f.call(f.getDefinition("glint.system::System"_n), "gc"_n);
  NN<Graphics> h = f.deref(f.deref(_fading(self)).graphics());
  h.clear();
  imports::trace(f, "cleared"_s, f.get(h.readGraphicsData(false), "length"_n));
}

}  // namespace drawdoc::impl
