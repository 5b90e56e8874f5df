// Fields: text fields placed for a frame capture, in the default sans face
// at 16 pixels without kerning (a peer draws the same strings).
#include "bodies/Fields.bodies.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/text/TextField.h"
#include "api/glint/text/TextFormat.h"
#include "api/glint/text/TextLineMetrics.h"
#include "textdoc/tq/textdoc/Fields.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using tq_textdoc::Fields;
using api::glint_display::Graphics;
using api::glint_display::Sprite;
using api::glint_events::Event;
using api::glint_text::TextField;
using api::glint_text::TextFormat;
using api::glint_text::TextLineMetrics;

namespace {

NN<TextField> placedField(pc::Frame& f, NN<Fields> self, double x, double y, double w, double h) {
  NN<TextField> t = f.construct<TextField>();
  NN<TextFormat> sans = f.construct<TextFormat>();
  sans.set_font(f.str("_sans"_s));
  sans.set_size(pc::Value::of(int32_t(16)));
  t.set_defaultTextFormat(sans);
  t.set_x(x);
  t.set_y(y);
  t.set_width(w);
  t.set_height(h);
  self.addChild(t);
  return t;
}

}  // namespace

void Fields_ctor(pc::FrameOf<Fields>& f, NN<Fields> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  // A box: blue border, pale yellow background, one line of black text.
  NN<TextField> boxed = placedField(f, self, 10, 10, 300, 30);
  boxed.set_border(true);
  boxed.set_borderColor(0x0000FF);
  boxed.set_background(true);
  boxed.set_backgroundColor(0xFFFFCC);
  boxed.set_text(f.str("Hello, glyphs"_s));
  imports::trace(f, "boxed"_s, boxed.border(), boxed.borderColor(), boxed.background(), boxed.backgroundColor());
  imports::trace(f, "ascent"_s, f.deref(boxed.getLineMetrics(int32_t(0))).ascent());
  // Scrolled by three lines: it must show what the second field shows.
  NN<TextField> scrolled = placedField(f, self, 10, 60, 200, 44);
  scrolled.addEventListener(f.str("scroll"_s), pc::ObjectHandle{f.get(self, "onScroll"_n).object()});
  scrolled.set_multiline(true);
  scrolled.set_text(f.str("zero\none\ntwo\nthree\nfour"_s));
  scrolled.set_scrollV(int32_t(4));
  scrolled.set_scrollV(int32_t(4));  // no change: no event
  NN<TextField> plain = placedField(f, self, 250, 60, 200, 44);
  plain.set_multiline(true);
  plain.set_text(f.str("three\nfour"_s));
  imports::trace(f, "scrolled"_s, scrolled.scrollV(), scrolled.bottomScrollV(), plain.scrollV(),
                 plain.bottomScrollV());
  // Red and underlined; a tab between words is underlined too.
  NN<TextField> red = placedField(f, self, 10, 130, 300, 30);
  NN<TextFormat> under = f.construct<TextFormat>();
  under.set_underline(pc::Value::of(true));
  red.set_textColor(0xFF0000);
  red.set_text(f.str("Under\tline"_s));
  red.setTextFormat(under, int32_t(-1), int32_t(-1));
  // Longer than its box: cut at the box's right edge.
  NN<TextField> cut = placedField(f, self, 10, 180, 60, 30);
  cut.set_text(f.str("WWWWWWWWWWWWWWWW"_s));
  // Drawn in depth order with other content: a square above the cut
  // field's text, and a field whose background hides a square below it.
  NN<Sprite> above = f.construct<Sprite>();
  self.addChild(above);
  NN<Graphics> g = f.deref(above.graphics());
  g.beginFill(0x00FF00u, 1.0);
  g.drawRect(40.0, 185.0, 20.0, 15.0);
  g.endFill();
  NN<Sprite> below = f.construct<Sprite>();
  self.addChild(below);
  NN<Graphics> h = f.deref(below.graphics());
  h.beginFill(0xFF0000u, 1.0);
  h.drawRect(470.0, 230.0, 40.0, 40.0);
  h.endFill();
  NN<TextField> cover = placedField(f, self, 450, 240, 80, 20);
  cover.set_background(true);
  // Scaled, the picture scales with the field; rotated, device text and
  // its box are not drawn.
  NN<TextField> wider = placedField(f, self, 10, 230, 100, 24);
  wider.set_border(true);
  wider.set_text(f.str("x2"_s));
  wider.set_scaleX(2.0);
  NN<TextField> turned = placedField(f, self, 300, 240, 100, 24);
  turned.set_border(true);
  turned.set_text(f.str("turned"_s));
  turned.set_rotation(30.0);
  // Hostile sizes draw nothing and never fail the frame.
  NN<TextField> wide = placedField(f, self, 0, 300, 1.0e9, 20);
  wide.set_text(f.str("far"_s));
  NN<TextField> empty = placedField(f, self, 0, 330, 0, 0);
  empty.set_border(true);
  imports::trace(f, "hostile"_s, wide.width() > 1.0e6, empty.width());
}

void Fields_onScroll(pc::FrameOf<Fields>& f, NN<Fields> self, Event event) {
  imports::trace(f, "scroll event"_s, f.deref(event).type());
}

}  // namespace textdoc::impl
