// Composing: an input method's text reaches a focused field, then a
// focused sprite through the input-method client its listener hands over.
#include "bodies/Ime.bodies.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/IMEEvent.h"
#include "api/glint/events/TextEvent.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/TextField.h"
#include "textdoc/tq/textdoc/Composing.h"
#include "textdoc/tq/textdoc/ImeClient.h"
#include "textdoc/tq/textdoc/NotAField.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using tq_textdoc::Composing;
using tq_textdoc::ImeClient;
using api::glint_display::Sprite;
using api::glint_events::Event;
using api::glint_events::IMEEvent;
using api::glint_events::TextEvent;
using api::glint_geom::Rectangle;
using api::glint_text::TextField;

// Traces how an input method's text travels through three focus targets: an input field, a bare
// sprite and a dynamic label. The constructor focuses the field; onChange moves the focus to the
// sprite once the field reads "abcx", and onPadText moves it to the label on "q". At the sprite's
// first composition, onStart hands over an ImeClient, whose methods trace their calls and give
// fixed answers. The handlers share the three objects, the last line shown and a count of
// compositions, all kept on the movie.
void Composing_ctor(pc::FrameOf<Composing>& f, NN<Composing> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  NN<TextField> field = f.construct<TextField>();
  // Makes the field take typed text; the label below is left without this and stays dynamic.
  field.set_type(f.str("input"_s));
  field.set_width(300.0);
  field.set_height(40.0);
  self.addChild(field);
  set__field(self, field);
  NN<Sprite> pad = f.construct<Sprite>();
  pad.set_y(100.0);
  self.addChild(pad);
  set__pad(self, pad);
  NN<TextField> label = f.construct<TextField>();
  label.set_text(f.str("fixed"_s));
  label.set_y(200.0);
  self.addChild(label);
  set__label(self, label);
  // The label gets the same listeners as the field, so text that reached it would show up in the
  // trace.
  label.addEventListener(f.str("textInput"_s), pc::ObjectHandle{f.get(self, "onTextInput"_n).object()});
  label.addEventListener(f.str("change"_s), pc::ObjectHandle{f.get(self, "onChange"_n).object()});
  set__shown(self, f.str(""_s));
  field.addEventListener(f.str("textInput"_s), pc::ObjectHandle{f.get(self, "onTextInput"_n).object()});
  field.addEventListener(f.str("change"_s), pc::ObjectHandle{f.get(self, "onChange"_n).object()});
  pad.addEventListener(f.str("imeStartComposition"_s), pc::ObjectHandle{f.get(self, "onStart"_n).object()});
  pad.addEventListener(f.str("textInput"_s), pc::ObjectHandle{f.get(self, "onPadText"_n).object()});
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
  // The focus is set after the listeners are on, so the first text the field receives is already
  // heard.
  f.set(pc::Value::ofObject(self.stage().p), "focus"_n, pc::Value::ofObject(field.p));
  imports::trace(f, "composing"_s, field.type(), field.length());
}

// The field's text and selection each time they differ from the last shown.
void Composing_onFrame(pc::FrameOf<Composing>& f, NN<Composing> self, Event) {
  NN<TextField> field = f.deref(_field(self));
  // Builds one string out of text and selection, so a single comparison catches a change in
  // either: "abc" with the caret at its end gives "abc 3-3".
  String* now = f.concat(f.concat(f.concat(field.text(), f.str(" "_s)), f.toString(pc::Value::of(field.selectionBeginIndex()))),
                         f.concat(f.str("-"_s), f.toString(pc::Value::of(field.selectionEndIndex()))));
  if (f.strictEquals(pc::Value::of(now), pc::Value::of(_shown(self)))) return;
  set__shown(self, now);
  imports::trace(f, "field"_s, now);
}


// Serves both the field and the label, and acts as a filter: the exact text "no" is cancelled,
// which keeps it out of the field, while other text goes through.
void Composing_onTextInput(pc::FrameOf<Composing>& f, NN<Composing> self, TextEvent e) {
  NN<TextEvent> event = f.deref(e);
  imports::trace(f, "textInput"_s, event.text(), event.bubbles(), event.cancelable());
  if (f.strictEquals(pc::Value::of(event.text()), pc::Value::of(f.str("no"_s)))) event.preventDefault();
}

// Also shared by field and label. It reads the field's text whichever of them sent the event, and
// the target test below adds a line when the sender was not the field.
void Composing_onChange(pc::FrameOf<Composing>& f, NN<Composing> self, Event e) {
  NN<TextField> field = f.deref(_field(self));
  imports::trace(f, "change"_s, field.text());
  if (!f.strictEquals(f.deref(e).target(), pc::Value::ofObject(field.p)))
    imports::trace(f, "label changed"_s, f.deref(_label(self)).text());
  // An exact match, so the focus moves when the text is "abcx" and not at "abc" or "abcxy".
  if (f.strictEquals(pc::Value::of(field.text()), pc::Value::of(f.str("abcx"_s)))) {
    const pc::Value stage = pc::Value::ofObject(self.stage().p);
    f.set(stage, "focus"_n, pc::Value::ofObject(_pad(self).p));
    // Reads the focus back at once, to show that the change takes effect inside the handler.
    imports::trace(f, "focus on pad"_s, f.strictEquals(f.get(stage, "focus"_n), pc::Value::ofObject(_pad(self).p)));
  }
}

void Composing_onStart(pc::FrameOf<Composing>& f, NN<Composing> self, IMEEvent e) {
  NN<IMEEvent> event = f.deref(e);
  // Counted before the trace, so the first composition is reported as 1 and also passes the test
  // below.
  set__starts(self, _starts(self) + 1);
  imports::trace(f, "start"_s, event.type(), _starts(self), event.bubbles());
  // The client is held by nobody but the window from here on.
  if (_starts(self) == 1) event.set_imeClient(pc::Value::ofObject(f.construct<ImeClient>().p));
}

// The sprite has no text of its own, so this handler is where committed text shows.
void Composing_onPadText(pc::FrameOf<Composing>& f, NN<Composing> self, TextEvent e) {
  imports::trace(f, "pad textInput"_s, f.deref(e).text());
  // The last text moves the focus to the dynamic field, which takes none.
  if (f.strictEquals(pc::Value::of(f.deref(e).text()), pc::Value::of(f.str("q"_s)))) {
    f.set(pc::Value::ofObject(self.stage().p), "focus"_n, pc::Value::ofObject(_label(self).p));
    imports::trace(f, "focus on label"_s);
  }
}

// The client keeps no state: its answers stay the same whatever has been composed.
void ImeClient_ctor(pc::FrameOf<ImeClient>& f, NN<ImeClient> self) { f.superConstruct<builtin::Object>(self); }

int32_t ImeClient_get_compositionStartIndex(pc::FrameOf<ImeClient>& f, NN<ImeClient>) {
  imports::trace(f, "client compositionStartIndex"_s);
  // With the end index of 5 this describes a composition of two characters, 5 - 3, placed after
  // the three characters that getTextInRange returns.
  return 3;
}

int32_t ImeClient_get_compositionEndIndex(pc::FrameOf<ImeClient>& f, NN<ImeClient>) {
  imports::trace(f, "client compositionEndIndex"_s);
  return 5;
}

bool ImeClient_get_verticalTextLayout(pc::FrameOf<ImeClient>& f, NN<ImeClient>) {
  imports::trace(f, "client verticalTextLayout"_s);
  return false;
}

int32_t ImeClient_get_selectionAnchorIndex(pc::FrameOf<ImeClient>& f, NN<ImeClient>) {
  imports::trace(f, "client selectionAnchorIndex"_s);
  // Anchor and active index are both 3, which means an empty selection: a caret at the start of
  // the composition.
  return 3;
}

int32_t ImeClient_get_selectionActiveIndex(pc::FrameOf<ImeClient>& f, NN<ImeClient>) {
  imports::trace(f, "client selectionActiveIndex"_s);
  return 3;
}

void ImeClient_updateComposition(pc::FrameOf<ImeClient>& f, NN<ImeClient>, String* text, pc::ObjectHandle attributes,
                                 int32_t start, int32_t end) {
  // Attributes may be null. That case writes the word "null" and returns before anything is read
  // from the object.
  if (!attributes.p) {
    imports::trace(f, "client updateComposition"_s, text, "null"_s, start, end);
    return;
  }
  const pc::Value ranges = pc::Value::ofObject(attributes.p);
  // Details are traced for the first range alone, while the length shows how many there are. An
  // attributes object is expected to hold at least one range.
  const pc::Value first = f.getIndex(ranges, 0);
  imports::trace(f, "client updateComposition"_s, text, f.get(ranges, "length"_n), f.get(first, "relativeStart"_n),
                 f.get(first, "relativeEnd"_n), f.get(first, "selected"_n), f.get(first, "converted"_n), start, end);
}

void ImeClient_confirmComposition(pc::FrameOf<ImeClient>& f, NN<ImeClient>, String* text, bool preserveSelection) {
  imports::trace(f, "client confirmComposition"_s, text, preserveSelection);
}

// Throws in place of giving a rectangle, so the caller has to cope with a client that fails. The
// trace comes first, so the request is on record.
Rectangle ImeClient_getTextBounds(pc::FrameOf<ImeClient>& f, NN<ImeClient>, int32_t start, int32_t end) {
  imports::trace(f, "client getTextBounds"_s, start, end);
  return f.throwValue(pc::Value::ofObject(f.construct<builtin::Error>(f.str("no bounds"_s)).p));
}

void ImeClient_selectRange(pc::FrameOf<ImeClient>& f, NN<ImeClient>, int32_t anchor, int32_t active) {
  imports::trace(f, "client selectRange"_s, anchor, active);
}

String* ImeClient_getTextInRange(pc::FrameOf<ImeClient>& f, NN<ImeClient>, int32_t start, int32_t end) {
  imports::trace(f, "client getTextInRange"_s, start, end);
  // The same text for whatever range is asked; its length of 3 agrees with the composition start
  // index.
  return f.str("abc"_s);
}

void NotAField_ctor(pc::FrameOf<tq_textdoc::NotAField>& f, NN<tq_textdoc::NotAField> self) {
  // Written before the base constructor runs, so it appears even if that throws. The second line
  // appears once the base constructor has returned, so the pair tells the two outcomes apart.
  imports::trace(f, "not a field"_s);
  f.superConstruct<TextField>(self);
  imports::trace(f, "made anyway"_s);
}

}  // namespace textdoc::impl
