// EdgeDoc: Bitmaps whose rectangles fall between whole pixels, as the
// stage rounds them: out where what they gain reads clear or a smoothed
// border would be cut, in otherwise. The test reads the captured frame.
#include "bodies/Edges.bodies.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/geom/Rectangle.h"
#include "bmpdrawdoc/tq/bmpdrawdoc/EdgeDoc.h"

#include <cstdint>

namespace bmpdrawdoc::impl {

using api::glint_display::Bitmap;
using api::glint_display::BitmapData;
using api::glint_display::MovieClip;
using api::glint_geom::Rectangle;
using tq_bmpdrawdoc::EdgeDoc;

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

}  // namespace bmpdrawdoc::impl
