// Editing: pointer selection, drag scrolling and links of an HTML field.
#include <string>

#include "bodies/Editing.bodies.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/TextEvent.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/TextField.h"
#include "api/glint/text/TextFormat.h"
#include "textdoc/tq/textdoc/Editing.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using tq_textdoc::Editing;

namespace {

// Indexes into the displayed text, where the markup does not count. "next" covers 6 to 9, so 7 is
// its "e"; "then" covers 11 to 14, so 14 is its "n".
constexpr int32_t kLinkChar = 7, kWordChar = 14;  // "go to [next] then words ..."
constexpr double kFieldX = 20, kFieldY = 20;

// Traces the selection and scroll position only when they differ from the last line written, which
// is kept in _shown. The constructor calls it once and the frame handler on each frame, so an idle
// field adds no lines.
void traceSelection(pc::Frame& f, NN<Editing> self) {
  NN<api::glint_text::TextField> t = f.deref(_field(self));
  const std::string now = std::to_string(t.selectionBeginIndex()) + " " + std::to_string(t.selectionEndIndex()) +
                          " " + std::to_string(t.scrollV());
  String* shown = f.core()->newStringUTF8(now.c_str());
  // A new string is built on each call, so the contents have to be compared and not the pointers.
  if (f.strictEquals(pc::Value::of(shown), pc::Value::of(_shown(self)))) return;
  set__shown(self, shown);
  imports::trace(f, "selection"_s, shown);
}

}  // namespace

void Editing_ctor(pc::FrameOf<Editing>& f, NN<Editing> self) {
  using api::glint_geom::Rectangle;
  using api::glint_text::TextField;
  using api::glint_text::TextFormat;
  f.superConstruct<api::glint_display::MovieClip>(self);
  auto u8 = [&](const char* text) { return f.core()->newStringUTF8(text); };
  NN<TextField> t = f.construct<TextField>();
  NN<TextFormat> format = f.construct<TextFormat>();
  format.set_font(u8("DejaVu Embedded"));
  format.set_size(pc::Value::of(int32_t(20)));
  // Set before the HTML text, whose markup names no font or size of its own.
  t.set_defaultTextFormat(format);
  t.set_embedFonts(true);
  t.set_x(kFieldX);
  t.set_y(kFieldY);
  t.set_width(400);
  // Too low for six lines of size 20, so there is something to scroll.
  t.set_height(56);
  t.set_multiline(true);
  t.set_htmlText(u8("go to <a href='event:next'>next</a> then words<br>line two<br>line three<br>line four<br>"
                    "line five<br>line six"));
  self.addChild(t);
  // Gives the middle of a character's box in whole pixels. The box is relative to the field, so
  // the field's position is added.
  auto middle = [&](int32_t i) {
    NN<Rectangle> b = f.deref(t.getCharBoundaries(i));
    return std::to_string(int(kFieldX + b.x() + b.width() / 2)) + " " +
           std::to_string(int(kFieldY + b.y() + b.height() / 2));
  };
  imports::trace(f, "places"_s, u8(middle(kLinkChar).c_str()), u8(middle(kWordChar).c_str()),
                 u8(middle(0).c_str()), t.numLines(), t.maxScrollV());
  // Must come before traceSelection, which reads the field from here.
  set__field(self, t);
  t.addEventListener(f.str("link"_s), pc::ObjectHandle{f.get(self, "onLink"_n).object()});
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
  traceSelection(f, self);
}

// Looks once a frame, so of several changes between two frames only the last is seen.
void Editing_onFrame(pc::FrameOf<Editing>& f, NN<Editing> self, api::glint_events::Event event) {
  (void)event;
  traceSelection(f, self);
}

void Editing_onLink(pc::FrameOf<Editing>& f, NN<Editing> self, api::glint_events::TextEvent e) {
  (void)self;
  NN<api::glint_events::TextEvent> event = f.deref(e);
  imports::trace(f, "link"_s, event.text(), event.bubbles(), event.cancelable());
}

}  // namespace textdoc::impl
