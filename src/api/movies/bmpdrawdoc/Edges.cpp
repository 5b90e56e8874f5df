// EdgeDoc: Bitmaps whose rectangles fall between whole pixels, as the
// stage rounds them: out where what they gain reads clear or a smoothed
// border would be cut, in otherwise. MaskDoc: Bitmaps as script masks,
// clipping to their rectangles whatever their pixels. The tests read the
// captured frame and the traces.
#include "bodies/Edges.bodies.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "bmpdrawdoc/tq/bmpdrawdoc/EdgeDoc.h"
#include "bmpdrawdoc/tq/bmpdrawdoc/MaskDoc.h"

#include <cstdint>

namespace bmpdrawdoc::impl {

using api::glint_display::Bitmap;
using api::glint_display::BitmapData;
using api::glint_display::Graphics;
using api::glint_display::MovieClip;
using api::glint_display::Sprite;
using api::glint_geom::Point;
using api::glint_geom::Rectangle;
using tq_bmpdrawdoc::EdgeDoc;
using tq_bmpdrawdoc::MaskDoc;

void EdgeDoc_ctor(pc::FrameOf<EdgeDoc>& f, NN<EdgeDoc> self) {
  f.superConstruct<MovieClip>(self);
  auto show = [&](NN<BitmapData> data, double x, double scale, bool smooth) {
    NN<Bitmap> b = f.construct<Bitmap>(data, f.str("auto"_s), smooth);
    b.set_x(x);
    b.set_y(4.25);
    b.set_scaleX(scale);
    b.set_scaleY(scale);
    self.addChild(b);
  };
  // 40 x 30: red inside a clear frame.
  NN<BitmapData> framed = f.construct<BitmapData>(int32_t(40), int32_t(30), true, 0u);
  framed.fillRect(f.construct<Rectangle>(1.0, 1.0, 38.0, 28.0), 0xFFFF0000u);
  show(framed, 5.25, 0.25, false);
  NN<BitmapData> written = f.deref(framed.clone());
  written.setPixel32(39, 29, 0xFF0000FFu);
  show(written, 25.25, 0.25, false);
  NN<BitmapData> translucent = f.construct<BitmapData>(int32_t(40), int32_t(30), true, 0x80204080u);
  show(translucent, 45.25, 0.2, true);
  show(translucent, 65.25, 0.2, false);
  NN<BitmapData> disposed = f.construct<BitmapData>(int32_t(40), int32_t(30), true, 0x80204080u);
  disposed.dispose();
  show(disposed, 85.25, 0.2, true);
}

void MaskDoc_ctor(pc::FrameOf<MaskDoc>& f, NN<MaskDoc> self) {
  f.superConstruct<MovieClip>(self);
  auto square = [&](double x, double y, double w, double h) {
    NN<Sprite> s = f.construct<Sprite>();
    NN<Graphics> g = f.deref(s.graphics());
    g.beginFill(0xFF0000u, 1.0);
    g.drawRect(x, y, w, h);
    g.endFill();
    self.addChild(s);
    return s;
  };
  // A clear picture: what masks is the rectangle, not the pixels.
  NN<BitmapData> clear = f.construct<BitmapData>(int32_t(20), int32_t(20), true, 0u);
  auto maskOf = [&](NN<Sprite> s, double x, double y, double rotation) {
    NN<Bitmap> b = f.construct<Bitmap>(clear, f.str("always"_s), true);
    b.set_x(x);
    b.set_y(y);
    b.set_rotation(rotation);
    self.addChild(b);
    s.set_mask(b);
  };
  NN<Sprite> plain = square(5.0, 5.0, 30.0, 30.0);
  maskOf(plain, 10.25, 10.25, 0.0);
  // Turned about its corner: its centre lands at (70, 20).
  NN<Sprite> turned = square(45.0, 0.0, 50.0, 40.0);
  maskOf(turned, 70.0, 20.0 - 10.0 * 1.4142135623730951, 45.0);
  // How many objects lie under each point (the masks never do).
  auto under = [&](double x, double y) {
    return f.toInt32(f.get(pc::Value::ofObject(f.derefObject(self.getObjectsUnderPoint(f.construct<Point>(x, y)))),
                           "length"_n));
  };
  imports::trace(f, "plain under"_s, under(20.0, 20.0), under(7.0, 20.0), under(20.0, 32.0));
  // (58, 9) lies in the turned mask's bounds but outside its square.
  imports::trace(f, "turned under"_s, under(70.0, 20.0), under(58.0, 9.0), under(50.0, 20.0));
}

}  // namespace bmpdrawdoc::impl
