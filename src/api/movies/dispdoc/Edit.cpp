// EditDoc: NativeApplication's edit commands through the stage's key
// handling, with and without a focused object, traced as they arrive.
#include "bodies/Edit.bodies.h"
#include "traced.h"

#include <initializer_list>

#include "api/glint/desktop/NativeApplication.h"
#include "api/glint/display/InteractiveObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/text/TextField.h"
#include "api/glint/ui/ContextMenu.h"
#include "dispdoc/tq/dispdoc/EditDoc.h"

namespace dispdoc::impl {

using api::glint_desktop::NativeApplication;
using api::glint_display::MovieClip;
using api::glint_display::Sprite;
using api::glint_display::Stage;
using api::glint_events::Event;
using api::glint_text::TextField;
using api::glint_ui::ContextMenu;
using tq_dispdoc::EditDoc;

void EditDoc_ctor(pc::FrameOf<EditDoc>& f, NN<EditDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<Stage> stage = f.deref(self.stage());
  NN<Sprite> pad = f.construct<Sprite>();
  pad.set_name(f.str("pad"_s));
  self.addChild(pad);
  set__pad(self, pad);
  for (pc::StrLit type : {"cut"_s, "copy"_s, "paste"_s, "clear"_s, "selectAll"_s})
    stage.addEventListener(f.str(type), method(f, self, "onEdit"_n));
  pad.addEventListener(f.str("paste"_s), method(f, self, "onPadPaste"_n));
  for (pc::StrLit type : {"focusIn"_s, "focusOut"_s}) pad.addEventListener(f.str(type), method(f, self, "onFocusChange"_n));
  self.addEventListener(f.str("enterFrame"_s), method(f, self, "onFrame"_n));
  // Sent before the first frame: the stage's listener hears it already.
  imports::trace(f, "ctor copy"_s, f.deref(f.classOf<NativeApplication>().nativeApplication()).copy());
}

// Once, at the first frame step.
void EditDoc_onFrame(pc::FrameOf<EditDoc>& f, NN<EditDoc> self, Event) {
  self.removeEventListener(f.str("enterFrame"_s), method(f, self, "onFrame"_n));
  NN<Stage> stage = f.deref(self.stage());
  NN<Sprite> pad = f.deref(_pad(self));
  self.runCommands(f.str("unfocused"_s));
  stage.set_focus(pad);
  self.runCommands(f.str("pad"_s));
  stage.set_focus(api::glint_display::InteractiveObject{});
  self.runCommands(f.str("cleared"_s));
  // A listener that sends its own command again: the dispatcher's nesting
  // limit ends it, and the player goes on.
  for (pc::StrLit type : {"cut"_s, "copy"_s, "paste"_s, "clear"_s, "selectAll"_s})
    stage.removeEventListener(f.str(type), method(f, self, "onEdit"_n));
  stage.addEventListener(f.str("copy"_s), method(f, self, "onAgain"_n));
  traced(f, "again"_s, [&] { f.deref(f.classOf<NativeApplication>().nativeApplication()).copy(); });
  imports::trace(f, "after again"_s, _depth(self), stage.numChildren());

  // A selectable text field edits rich text: it has a context menu of
  // its own (this platform's menus show nothing); an unselectable one has
  // none.
  NN<TextField> field = f.construct<TextField>();
  field.set_name(f.str("field"_s));
  for (pc::StrLit type : {"focusIn"_s, "focusOut"_s})
    field.addEventListener(f.str(type), method(f, self, "onFocusChange"_n));
  field.set_type(f.str("input"_s));
  field.set_text(f.str("hello"_s));
  self.addChild(field);
  imports::trace(f, "field menu"_s,
                 f.is<ContextMenu>(f.get(pc::Value::ofObject(field.p), "contextMenu"_n)));
  NN<TextField> label = f.construct<TextField>();
  label.set_selectable(false);
  imports::trace(f, "label menu"_s, f.get(pc::Value::ofObject(label.p), "contextMenu"_n));

  // Focused fields take the commands as their own edits: an input field,
  // a selectable read-only one (copy and select all only) and a password
  // field (no copy). A paste puts back what the cut took.
  field.addEventListener(f.str("change"_s), method(f, self, "onFieldChange"_n));
  stage.set_focus(field);
  self.fieldCommand(f.str("input"_s), field, 1, 3, 1);
  self.fieldCommand(f.str("input"_s), field, 1, 3, 4);
  self.fieldCommand(f.str("input"_s), field, 1, 3, 0);
  self.fieldCommand(f.str("input"_s), field, 0, 1, 2);
  self.fieldCommand(f.str("input"_s), field, 0, 1, 3);
  self.fieldCommand(f.str("input"_s), field, 1, 1, 3);
  NN<TextField> shown = f.construct<TextField>();
  shown.set_text(f.str("world"_s));
  shown.set_name(f.str("shown"_s));
  for (pc::StrLit type : {"focusIn"_s, "focusOut"_s})
    shown.addEventListener(f.str(type), method(f, self, "onFocusChange"_n));
  self.addChild(shown);
  stage.set_focus(shown);
  for (int32_t command : {0, 3, 1, 4}) self.fieldCommand(f.str("shown"_s), shown, 0, 2, command);
  NN<TextField> secret = f.construct<TextField>();
  secret.set_type(f.str("input"_s));
  secret.set_displayAsPassword(true);
  secret.set_text(f.str("key"_s));
  self.addChild(secret);
  stage.set_focus(secret);
  for (int32_t command : {1, 0, 4}) self.fieldCommand(f.str("secret"_s), secret, 0, 1, command);
}

// Selects [begin, end) of the focused field, runs command (0 cut, 1 copy,
// 2 paste, 3 clear, 4 selectAll) and traces its answer with the field's
// text and selection after it.
void EditDoc_fieldCommand(pc::FrameOf<EditDoc>& f, NN<EditDoc> self, String* label, TextField field, int32_t begin,
                          int32_t end, int32_t command) {
  NN<TextField> t = f.deref(field);
  t.setSelection(begin, end);
  NN<NativeApplication> app = f.deref(f.classOf<NativeApplication>().nativeApplication());
  const pc::StrLit kNames[] = {"cut"_s, "copy"_s, "paste"_s, "clear"_s, "selectAll"_s};
  bool answer = false;
  switch (command) {
    case 0: answer = app.cut(); break;
    case 1: answer = app.copy(); break;
    case 2: answer = app.paste(); break;
    case 3: answer = app.clear(); break;
    case 4: answer = app.selectAll(); break;
    default: return;
  }
  imports::trace(f, label, kNames[command], answer, t.text(), t.selectionBeginIndex(), t.selectionEndIndex());
}

void EditDoc_onFieldChange(pc::FrameOf<EditDoc>& f, NN<EditDoc> self, Event event) {
  imports::trace(f, "field change"_s, f.deref(event).type());
}

// The object's own focus events: which, and whose.
void EditDoc_onFocusChange(pc::FrameOf<EditDoc>& f, NN<EditDoc> self, Event event) {
  NN<Event> e = f.deref(event);
  imports::trace(f, "focus"_s, e.type(), f.get(pc::Value::ofObject(f.derefObject(e.currentTarget())), "name"_n));
}

void EditDoc_onAgain(pc::FrameOf<EditDoc>& f, NN<EditDoc> self, Event) {
  set__depth(self, _depth(self) + 1);
  f.deref(f.classOf<NativeApplication>().nativeApplication()).copy();
}

void EditDoc_runCommands(pc::FrameOf<EditDoc>& f, NN<EditDoc> self, String* label) {
  NN<NativeApplication> app = f.deref(f.classOf<NativeApplication>().nativeApplication());
  imports::trace(f, label, "cut"_s, app.cut());
  imports::trace(f, label, "copy"_s, app.copy());
  imports::trace(f, label, "paste"_s, app.paste());
  imports::trace(f, label, "clear"_s, app.clear());
  imports::trace(f, label, "selectAll"_s, app.selectAll());
}

void EditDoc_onEdit(pc::FrameOf<EditDoc>& f, NN<EditDoc> self, Event event) {
  NN<Event> e = f.deref(event);
  pc::Value target = pc::Value::ofObject(f.derefObject(e.target()));
  const pc::Value who = f.strictEquals(target, self.stage()) ? pc::Value::of(f.str("stage"_s))
                                                             : f.get(target, "name"_n);
  imports::trace(f, "heard"_s, e.type(), who, e.eventPhase(), e.bubbles(), e.cancelable(),
                 e.isDefaultPrevented());
}

// The pad keeps pastes for itself.
void EditDoc_onPadPaste(pc::FrameOf<EditDoc>& f, NN<EditDoc> self, Event event) {
  f.deref(event).preventDefault();
}

}  // namespace dispdoc::impl
