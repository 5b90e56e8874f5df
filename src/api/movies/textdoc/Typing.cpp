// Typing: keys typed into a placed input field reach it through the
// stage's focus; the listeners trace what arrives and what the field holds.
#include "bodies/Typing.bodies.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/events/SoftKeyboardEvent.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/events/TextEvent.h"
#include "api/glint/text/TextField.h"
#include "textdoc/tq/textdoc/Typing.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using tq_textdoc::Typing;
using api::glint_events::Event;
using api::glint_events::MouseEvent;
using api::glint_events::SoftKeyboardEvent;
using api::glint_events::TextEvent;
using api::glint_geom::Rectangle;
using api::glint_text::TextField;

void Typing_ctor(pc::FrameOf<Typing>& f, NN<Typing> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  NN<TextField> input = f.deref<TextField>(pc::Value::ofObject(self.getChildAt(int32_t(0)).p));
  NN<TextField> embedded = f.deref<TextField>(pc::Value::ofObject(self.getChildAt(int32_t(1)).p));
  input.set_restrict(f.str("a-z0-9 #"_s));
  input.set_maxChars(int32_t(8));
  input.addEventListener(f.str("textInput"_s), pc::ObjectHandle{f.get(self, "onTextInput"_n).object()});
  input.addEventListener(f.str("change"_s), pc::ObjectHandle{f.get(self, "onChange"_n).object()});
  input.addEventListener(f.str("softKeyboardActivating"_s), pc::ObjectHandle{f.get(self, "onKeyboard"_n).object()});
  input.addEventListener(f.str("softKeyboardActivate"_s), pc::ObjectHandle{f.get(self, "onKeyboard"_n).object()});
  input.addEventListener(f.str("softKeyboardDeactivate"_s), pc::ObjectHandle{f.get(self, "onKeyboard"_n).object()});
  const pc::Value stage = pc::Value::ofObject(self.stage().p);
  f.deref(self.stage()).addEventListener(f.str("mouseDown"_s), pc::ObjectHandle{f.get(self, "onStagePress"_n).object()});
  const pc::Value field = pc::Value::ofObject(input.p);
  f.set(stage, "focus"_n, field);
  imports::trace(f, "typing"_s, input.type(), input.text(), f.strictEquals(f.get(stage, "focus"_n), field));
  // A menu set on the field (the slot InteractiveObject keeps it in) must
  // leave the field's own state alone.
  f.set(pc::Value::ofObject(embedded.p), "contextMenu"_n, pc::Value::null());
  imports::trace(f, "embedded"_s, embedded.text(), embedded.textWidth() > 0, embedded.numLines());
}

void Typing_onTextInput(pc::FrameOf<Typing>& f, NN<Typing> self, TextEvent e) {
  NN<TextEvent> event = f.deref(e);
  imports::trace(f, "textInput"_s, event.text());
  // A multi-line field is edited in a text view, whose selection the user
  // may move: the field's selection as the text arrives.
  NN<TextField> input = f.deref<TextField>(pc::Value::ofObject(self.getChildAt(int32_t(0)).p));
  if (input.multiline()) imports::trace(f, "selection"_s, input.selectionBeginIndex(), input.selectionEndIndex());
  if (f.strictEquals(pc::Value::of(event.text()), pc::Value::of(f.str("#"_s)))) event.preventDefault();
}

void Typing_onChange(pc::FrameOf<Typing>& f, NN<Typing> self, Event e) {
  NN<TextField> input = f.deref<TextField>(pc::Value::ofObject(self.getChildAt(int32_t(0)).p));
  imports::trace(f, "change"_s, f.deref(e).type(), input.text(), input.length());
  // "bye" takes the stage's focus away from the field, from inside its
  // own "change" (while the native control is still writing back).
  if (f.strictEquals(pc::Value::of(input.text()), pc::Value::of(f.str("bye"_s))))
    f.set(pc::Value::ofObject(self.stage().p), "focus"_n, pc::Value::null());
}

void Typing_onKeyboard(pc::FrameOf<Typing>& f, NN<Typing> self, SoftKeyboardEvent e) {
  NN<SoftKeyboardEvent> event = f.deref(e);
  NN<Rectangle> area = f.deref(f.deref(self.stage()).softKeyboardRect());
  // Whether the related object is the field itself.
  const bool relatedIsField =
      f.strictEquals(pc::Value::ofObject(event.relatedObject().p), pc::Value::ofObject(self.getChildAt(int32_t(0)).p));
  imports::trace(f, "keyboard"_s, event.type(), event.triggerType(), event.cancelable(), relatedIsField, area.x(),
                 area.y(), area.width(), area.height());
  if (f.strictEquals(pc::Value::of(event.type()), pc::Value::of(f.str("softKeyboardActivating"_s))) &&
      _activations(self) == 0) {
    set__activations(self, _activations(self) + 1);
    event.preventDefault();
  }
}

void Typing_onStagePress(pc::FrameOf<Typing>& f, NN<Typing> self, MouseEvent e) {
  imports::trace(f, "stage press"_s, f.deref(e).stageY());
}

}  // namespace textdoc::impl
