// Scrolled: the timeline's fields seen through a scroll window that cuts
// lines off above and below.
#include "bodies/Scrolled.bodies.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/Font.h"
#include "api/glint/text/TextExtent.h"
#include "api/glint/text/TextField.h"
#include "textdoc/tq/textdoc/BoundFont.h"
#include "textdoc/tq/textdoc/Fonts.h"
#include "textdoc/tq/textdoc/Resized.h"
#include "textdoc/tq/textdoc/Scrolled.h"
#include "textdoc/tq/textdoc/Unscrolled.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using tq_textdoc::Scrolled;
using api::glint_display::DisplayObject;
using api::glint_display::Sprite;
using api::glint_geom::Rectangle;

void Scrolled_ctor(pc::FrameOf<Scrolled>& f, NN<Scrolled> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  NN<Sprite> window = f.construct<Sprite>();
  while (self.numChildren() > 0) window.addChild(self.getChildAt(int32_t(0)));
  window.set_y(40.0);
  window.set_scrollRect(pc::Value::ofObject(f.construct<Rectangle>(0.0, 40.0, 300.0, 60.0).p));
  self.addChild(window);
  pc::Value shown = window.scrollRect();
  imports::trace(f, "window"_s, window.numChildren(), f.get(shown, "y"_n), f.get(shown, "height"_n));
}

}  // namespace textdoc::impl

namespace textdoc::impl {

void Unscrolled_ctor(pc::FrameOf<tq_textdoc::Unscrolled>& f, NN<tq_textdoc::Unscrolled> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
}

}  // namespace textdoc::impl

namespace textdoc::impl {

void Resized_ctor(pc::FrameOf<tq_textdoc::Resized>& f, NN<tq_textdoc::Resized> self) {
  using api::glint_text::TextField;
  f.superConstruct<api::glint_display::MovieClip>(self);
  for (int32_t i = 0; i < self.numChildren(); ++i) {
    NN<TextField> t = f.deref<TextField>(pc::Value::ofObject(self.getChildAt(i).p));
    imports::trace(f, "placed"_s, i, t.width(), t.height());
    t.set_width(60.0);
    t.set_height(20.0);
    imports::trace(f, "resized"_s, i, t.width(), t.height(), t.textWidth() > 0);
    t.set_height(20.0);
  }
}

}  // namespace textdoc::impl

namespace textdoc::impl {

void Fonts_ctor(pc::FrameOf<tq_textdoc::Fonts>& f, NN<tq_textdoc::Fonts> self) {
  using api::glint_text::Font;
  f.superConstruct<api::glint_display::MovieClip>(self);
  pc::Value listed = pc::Value::ofObject(f.classOf<Font>().enumerateFonts().p);
  imports::trace(f, "fonts"_s, f.get(listed, "length"_n));
  for (pc::Value entry : {f.get(listed, "0"_n), f.get(listed, "1"_n)}) {
    NN<Font> font = f.deref<Font>(entry);
    imports::trace(f, "font"_s, font.fontName(), font.fontStyle(), font.fontType(), font.hasGlyphs(f.str("Wavy 0123"_s)),
                   font.hasGlyphs(f.str(""_s)), font.hasGlyphs(f.str("Wavy\u00e9"_s)));
  }
  NN<Font> plain = f.construct<Font>();
  imports::trace(f, "plain"_s, plain.fontName(), plain.fontStyle(), plain.fontType(), plain.hasGlyphs(f.str("a"_s)));
  pc::Value withDevice = pc::Value::ofObject(f.classOf<Font>().enumerateFonts(true).p);
  imports::trace(f, "with device"_s, f.get(withDevice, "length"_n));
  f.tryCatch([&] { plain.hasGlyphs(nullptr); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "null"_s, f.toString(e)); }));
  f.tryCatch([&] { f.classOf<Font>().registerFontFromByteArray(pc::Value::null()); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "bytes"_s, f.toString(e)); }));
  // A class bound to a font learns its description; registered (twice:
  // the second replaces the first) it is listed once more.
  NN<tq_textdoc::BoundFont> bound = f.construct<tq_textdoc::BoundFont>();
  imports::trace(f, "bound"_s, bound.fontName(), bound.fontStyle(), bound.hasGlyphs(f.str("aW"_s)));
  const pc::ObjectHandle boundClass{f.classOf<tq_textdoc::BoundFont>().p};
  f.classOf<Font>().registerFont(boundClass);
  f.classOf<Font>().registerFont(boundClass);
  imports::trace(f, "registered"_s, f.get(pc::Value::ofObject(f.classOf<Font>().enumerateFonts().p), "length"_n));
  NN<api::glint_text::TextExtent> extent = f.construct<api::glint_text::TextExtent>(1.5, 2.0, 3.0, 4.0, 5.0, 6.0);
  imports::trace(f, "extent"_s, extent.width(), extent.height(), extent.textFieldWidth(), extent.textFieldHeight(),
                 extent.ascent(), extent.descent());
  for (pc::Value wrong : {pc::Value::null(), pc::Value::ofObject(f.classOf<tq_textdoc::Fonts>().p)})
    f.tryCatch([&] { f.classOf<Font>().registerFont(pc::ObjectHandle{wrong.object()}); },
               pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "refused"_s, f.toString(e)); }));
}

void BoundFont_ctor(pc::FrameOf<tq_textdoc::BoundFont>& f, NN<tq_textdoc::BoundFont> self) {
  f.superConstruct<api::glint_text::Font>(self);
}

}  // namespace textdoc::impl
