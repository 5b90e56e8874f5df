// Doc: gives the timeline's squares ("cached" and "glowing") their
// rendering settings from script, one trace line per check, each error it
// provokes caught and traced. Every frame moves the cached square by whole
// pixels; the third takes the glowing square's filters away.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/events/Event.h"
#include "api/glint/filters/BitmapFilter.h"
#include "api/glint/filters/BlurFilter.h"
#include "api/glint/filters/DropShadowFilter.h"
#include "api/glint/filters/GlowFilter.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Rectangle.h"
#include "renderdoc/tq/renderdoc/Doc.h"

namespace renderdoc::impl {

using api::glint_display::DisplayObject;
using api::glint_display::MovieClip;
using api::glint_events::Event;
using api::glint_filters::BlurFilter;
using api::glint_filters::DropShadowFilter;
using api::glint_filters::GlowFilter;
using api::glint_geom::Matrix;
using api::glint_geom::Rectangle;
using tq_renderdoc::Doc;

namespace {

template <class F>
void tracedRender(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

NN<DisplayObject> child(pc::Frame& f, NN<Doc> self, pc::StrLit name) {
  return f.deref(self.getChildByName(f.str(name)));
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<MovieClip>(self);
  NN<DisplayObject> cached = child(f, self, "cached"_s);
  NN<DisplayObject> glowing = child(f, self, "glowing"_s);
  NN<DisplayObject> plain = child(f, self, "plain"_s);
  // Defaults.
  imports::trace(f, "defaults"_s, cached.cacheAsBitmap(), cached.opaqueBackground(), cached.scrollRect(),
                 cached.scale9Grid(), cached.blendMode(), f.get(pc::Value::ofObject(cached.filters().p), "length"_n),
                 cached.cacheAsBitmapMatrix());

  cached.set_cacheAsBitmap(true);
  imports::trace(f, "cacheAsBitmap"_s, cached.cacheAsBitmap());

  // Filters are copied in and read back as copies.
  pc::Value list = pc::Value::ofObject(f.construct<builtin::Array>().p);
  NN<GlowFilter> glow = f.construct<GlowFilter>(0xFF8000u, 1.0, 8.0, 8.0, 2.0, int32_t(1), false, false);
  f.call(list, "push"_n, glow);
  glowing.set_filters(pc::handleOf<builtin::Array>(list.object()));
  glow.set_blurX(30.0);  // the copy the object keeps is not this one
  pc::Value back = pc::Value::ofObject(glowing.filters().p);
  pc::Value first = f.get(back, "0"_n);
  imports::trace(f, "filters"_s, f.get(back, "length"_n), f.is<GlowFilter>(first), f.get(first, "blurX"_n),
                 f.strictEquals(first, glow), glowing.cacheAsBitmap());
  // A number among the filters: nothing changes.
  pc::Value bad = pc::Value::ofObject(f.construct<builtin::Array>().p);
  f.call(bad, "push"_n, f.construct<BlurFilter>(2.0, 2.0, int32_t(1)));
  f.call(bad, "push"_n, int32_t(1));
  tracedRender(f, "filters [blur, 1]"_s, [&] { glowing.set_filters(pc::handleOf<builtin::Array>(bad.object())); });
  imports::trace(f, "filters kept"_s, f.get(pc::Value::ofObject(glowing.filters().p), "length"_n),
                 f.is<GlowFilter>(f.get(pc::Value::ofObject(glowing.filters().p), "0"_n)));

  // Opaque background, scroll rectangle (ties to even), scale-9 grid.
  plain.set_opaqueBackground(pc::Value::of(int32_t(0x3060FF)));
  imports::trace(f, "opaqueBackground"_s, plain.opaqueBackground());
  plain.set_opaqueBackground(pc::Value::of(f.str("opaque"_s)));
  imports::trace(f, "opaqueBackground opaque"_s, plain.opaqueBackground());
  plain.set_opaqueBackground(pc::Value::null());
  imports::trace(f, "opaqueBackground null"_s, plain.opaqueBackground());
  plain.set_scrollRect(pc::Value::ofObject(f.construct<Rectangle>(0.5, 1.5, 20.0, 10.0).p));
  pc::Value scroll = plain.scrollRect();
  imports::trace(f, "scrollRect"_s, f.get(scroll, "x"_n), f.get(scroll, "y"_n), f.get(scroll, "width"_n),
                 f.get(scroll, "height"_n));
  plain.set_scrollRect(pc::Value::null());
  imports::trace(f, "scrollRect null"_s, plain.scrollRect());
  plain.set_scale9Grid(pc::Value::ofObject(f.construct<Rectangle>(5.0, 5.0, 10.0, 10.0).p));
  pc::Value grid = plain.scale9Grid();
  imports::trace(f, "scale9Grid"_s, f.get(grid, "x"_n), f.get(grid, "width"_n));
  plain.set_scale9Grid(pc::Value::null());
  imports::trace(f, "scale9Grid null"_s, plain.scale9Grid());

  // Blend modes: "opaque" is accepted and reads null.
  plain.set_blendMode(f.str("multiply"_s));
  imports::trace(f, "blendMode"_s, plain.blendMode());
  plain.set_blendMode(f.str("opaque"_s));
  imports::trace(f, "blendMode opaque"_s, plain.blendMode());
  tracedRender(f, "blendMode nope"_s, [&] { plain.set_blendMode(f.str("nope"_s)); });
  tracedRender(f, "blendMode null"_s, [&] { plain.set_blendMode(pc::Value::null().string()); });
  plain.set_blendMode(f.str("normal"_s));

  // The cache matrix: kept when it inverts.
  plain.set_cacheAsBitmapMatrix(f.construct<Matrix>(2.0, 0.0, 0.0, 2.0, 1.5, 0.0));
  NN<Matrix> m = f.deref(plain.cacheAsBitmapMatrix());
  imports::trace(f, "cacheAsBitmapMatrix"_s, m.a(), m.tx());
  tracedRender(f, "cacheAsBitmapMatrix singular"_s,
               [&] { plain.set_cacheAsBitmapMatrix(f.construct<Matrix>(0.0, 0.0, 0.0, 0.0, 0.0, 0.0)); });
  imports::trace(f, "cacheAsBitmapMatrix cleared"_s, plain.cacheAsBitmapMatrix());

  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
  imports::trace(f, "done"_s);
}

void Doc_onEnterFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  set__frames(self, _frames(self) + 1);
  NN<DisplayObject> cached = child(f, self, "cached"_s);
  cached.set_x(cached.x() + 4.0);
  if (_frames(self) == 3) child(f, self, "glowing"_s).set_filters(builtin::Array{});
}

}  // namespace renderdoc::impl
