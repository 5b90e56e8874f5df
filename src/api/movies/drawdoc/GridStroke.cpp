// GridStrokeDoc: wide script-drawn strokes under scaling grids, one sprite
// per join and cap kind, each stretched so its grid maps the strokes.
#include "api/glint/display/Graphics.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/geom/Rectangle.h"
#include "bodies/GridStroke.bodies.h"
#include "drawdoc/tq/drawdoc/GridStrokeDoc.h"

namespace drawdoc::impl {

using api::glint_display::Graphics;
using api::glint_display::MovieClip;
using api::glint_display::Sprite;
using tq_drawdoc::GridStrokeDoc;

namespace {

// A sprite at (x, y) under the grid (gx, gy, gw, gh), scaled (sx, sy); the
// caller draws on its graphics.
NN<Graphics> griddedAt(pc::Frame& f, NN<GridStrokeDoc> self, double x, double y, double gx, double gy, double gw,
                       double gh, double sx, double sy) {
  NN<Sprite> s = f.construct<Sprite>();
  s.set_x(x);
  s.set_y(y);
  self.addChild(s);
  s.set_scale9Grid(pc::Value::ofObject(f.construct<api::glint_geom::Rectangle>(gx, gy, gw, gh).p));
  s.set_scaleX(sx);
  s.set_scaleY(sy);
  return f.deref(s.graphics());
}

void gridLineStyle(pc::Frame& f, NN<Graphics> g, double thickness, uint32_t color, double alpha, pc::StrLit caps,
                   pc::StrLit joints, double miter) {
  g.lineStyle(thickness, color, alpha, false, f.str("normal"_s), f.str(caps), f.str(joints), miter);
}

}  // namespace

void GridStrokeDoc_ctor(pc::FrameOf<GridStrokeDoc>& f, NN<GridStrokeDoc> self) {
  f.superConstruct<MovieClip>(self);
  // A filled, miter-joined rectangle: its corners keep their size, its
  // sides stretch.
  NN<Graphics> box = griddedAt(f, self, 30.0, 30.0, 15.0, 15.0, 20.0, 10.0, 2.0, 1.5);
  gridLineStyle(f, box, 10.0, 0x203080u, 1.0, "round"_s, "miter"_s, 3.0);
  box.beginFill(0x80C0FFu, 1.0);
  box.drawRect(0.0, 0.0, 50.0, 40.0);
  box.endFill();
  // An open caret with square caps and bevel joins, then a second with
  // round caps and joins in a translucent colour (its overlapping corner
  // pieces blend once).
  NN<Graphics> carets = griddedAt(f, self, 190.0, 20.0, 10.0, 10.0, 20.0, 10.0, 2.0, 2.0);
  gridLineStyle(f, carets, 8.0, 0xC02020u, 1.0, "square"_s, "bevel"_s, 3.0);
  carets.moveTo(0.0, 30.0);
  carets.lineTo(20.0, 0.0);
  carets.lineTo(40.0, 30.0);
  gridLineStyle(f, carets, 6.0, 0x8020C0u, 0.5, "round"_s, "round"_s, 3.0);
  carets.moveTo(0.0, 40.0);
  carets.lineTo(20.0, 15.0);
  carets.lineTo(40.0, 40.0);
  // A curve with no caps, and a dot (a segment of no length) with round
  // caps.
  NN<Graphics> curve = griddedAt(f, self, 20.0, 120.0, 10.0, 5.0, 30.0, 10.0, 2.0, 1.5);
  gridLineStyle(f, curve, 6.0, 0x000000u, 1.0, "none"_s, "round"_s, 3.0);
  curve.moveTo(0.0, 20.0);
  curve.curveTo(25.0, 0.0, 50.0, 20.0);
  gridLineStyle(f, curve, 10.0, 0x208020u, 1.0, "round"_s, "round"_s, 3.0);
  curve.moveTo(25.0, 25.0);
  curve.lineTo(25.0, 25.0);
  // A closed triangle, miter-joined at its start too, over a thin line
  // that stays the rasterizer's edges.
  NN<Graphics> closed = griddedAt(f, self, 180.0, 130.0, 10.0, 10.0, 20.0, 10.0, 2.5, 2.0);
  gridLineStyle(f, closed, 1.0, 0x000000u, 1.0, "none"_s, "miter"_s, 3.0);
  closed.moveTo(0.0, 15.0);
  closed.lineTo(40.0, 15.0);
  gridLineStyle(f, closed, 6.0, 0x206060u, 1.0, "round"_s, "miter"_s, 4.0);
  closed.moveTo(5.0, 30.0);
  closed.lineTo(20.0, 3.0);
  closed.lineTo(35.0, 30.0);
  closed.lineTo(5.0, 30.0);
}

}  // namespace drawdoc::impl
