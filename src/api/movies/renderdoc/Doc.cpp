// Doc: gives the timeline's squares ("cached" and "glowing") their
// rendering settings from script, one trace line per check, each error it
// provokes caught and traced. Every frame moves the cached square by whole
// pixels and turns it by 10 degrees (through its cache matrix); the third
// takes the glowing square's filters away. A list of stripes the timeline
// may place ("scroller") is seen through a scroll window that moves 5
// pixels down every frame ("wideScroller": a window 40,000 pixels wide,
// too large for an image of its own).
#include <bit>
#include <cstdint>
#include <vector>

#include "bodies/Doc.bodies.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Shader.h"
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
using api::glint_display::Shader;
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

// The list of stripes the timeline placed, if any; wide when its window is
// to be too large to cache.
pc::Value scrollerOf(pc::Frame& f, NN<Doc> self, bool& wide) {
  wide = false;
  pc::Value list = self.getChildByName(f.str("scroller"_s));
  if (!list.isNullOrUndefined()) return list;
  wide = true;
  return self.getChildByName(f.str("wideScroller"_s));
}

// A blend program in the system's compiled form (20-byte little-endian
// instructions, header first): the average of the group's colour (slot 1)
// and what lies below it (slot 2).
pc::Value averageBlendCode(pc::Frame& f) {
  std::vector<uint32_t> words;
  auto op = [&](uint32_t code, uint32_t mask, uint32_t slot, int32_t a, int32_t b = 0, int32_t c = 0,
                uint32_t d = 0) {
    for (uint32_t w : {code | mask << 16 | slot << 24, uint32_t(a), uint32_t(b), uint32_t(c), d}) words.push_back(w);
  };
  op(129, 0, 0, 0, 4, 13);  // header: count (filled below), 4 outputs, 13 registers
  op(131, 0, 0, 12, 0, 0, std::bit_cast<uint32_t>(0.5f));
  op(132, 15, 1, 0);
  op(132, 15, 2, 4);
  for (int32_t k = 0; k < 4; ++k) {
    op(1, 0, 0, 8 + k, k, 4 + k);
    op(3, 0, 0, 8 + k, 8 + k, 12);
  }
  op(135, 15, 0, 8);
  op(130, 0, 0, 0);
  words[1] = uint32_t(words.size() / 5);
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.set(bytes, "endian"_n, "littleEndian"_s);
  for (uint32_t w : words) f.call(bytes, "writeUnsignedInt"_n, w);
  return bytes;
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

  // The timeline placed the glowing square with a drop shadow.
  pc::Value placed = pc::Value::ofObject(glowing.filters().p);
  pc::Value shadow = f.get(placed, "0"_n);
  imports::trace(f, "placed filters"_s, f.get(placed, "length"_n), f.is<DropShadowFilter>(shadow),
                 f.get(shadow, "distance"_n), f.get(shadow, "color"_n));

  cached.set_cacheAsBitmap(true);
  imports::trace(f, "cacheAsBitmap"_s, cached.cacheAsBitmap());
  // Painted once through its cache matrix, the cached square turns as it
  // moves without being painted again.
  cached.set_cacheAsBitmapMatrix(f.construct<Matrix>(1.0, 0.0, 0.0, 1.0, 0.0, 0.0));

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

  // The blend shader: null, and a shader without data, are refused; a
  // shader makes the mode "shader" (the plain square shows averaged with
  // the white below it).
  tracedRender(f, "blendShader null"_s, [&] { plain.set_blendShader(Shader{}); });
  tracedRender(f, "blendShader no data"_s, [&] { plain.set_blendShader(f.construct<Shader>(pc::ObjectHandle{})); });
  imports::trace(f, "blendShader refused"_s, plain.blendMode());
  plain.set_blendShader(f.construct<Shader>(pc::handleOf<pc::ObjectHandle>(averageBlendCode(f).object())));
  imports::trace(f, "blendShader"_s, plain.blendMode());

  // The cache matrix: kept when it inverts.
  plain.set_cacheAsBitmapMatrix(f.construct<Matrix>(2.0, 0.0, 0.0, 2.0, 1.5, 0.0));
  NN<Matrix> m = f.deref(plain.cacheAsBitmapMatrix());
  imports::trace(f, "cacheAsBitmapMatrix"_s, m.a(), m.tx());
  tracedRender(f, "cacheAsBitmapMatrix singular"_s,
               [&] { plain.set_cacheAsBitmapMatrix(f.construct<Matrix>(0.0, 0.0, 0.0, 0.0, 0.0, 0.0)); });
  imports::trace(f, "cacheAsBitmapMatrix cleared"_s, plain.cacheAsBitmapMatrix());

  // A list of stripes, when the timeline placed one, seen through a
  // window 36 x 20 pixels (or 40,000 x 20).
  bool wide = false;
  pc::Value scroller = scrollerOf(f, self, wide);
  if (!scroller.isNullOrUndefined())
    f.set(scroller, "scrollRect"_n,
          pc::Value::ofObject(f.construct<Rectangle>(0.0, 0.0, wide ? 40000.0 : 36.0, 20.0).p));

  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
  imports::trace(f, "done"_s);
}

void Doc_onEnterFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  set__frames(self, _frames(self) + 1);
  NN<DisplayObject> cached = child(f, self, "cached"_s);
  cached.set_x(cached.x() + 4.0);
  cached.set_rotation(cached.rotation() + 10.0);
  if (_frames(self) == 3) child(f, self, "glowing"_s).set_filters(builtin::Array{});
  // The list scrolls 5 pixels down.
  bool wide = false;
  pc::Value list = scrollerOf(f, self, wide);
  if (list.isNullOrUndefined()) return;
  pc::Value window = f.get(list, "scrollRect"_n);
  f.set(window, "y"_n, f.toNumber(f.get(window, "y"_n)) + 5.0);
  f.set(list, "scrollRect"_n, window);
}

}  // namespace renderdoc::impl
