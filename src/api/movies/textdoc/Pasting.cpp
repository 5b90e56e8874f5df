// Pasting: the clipboard's edit commands on focused input fields, sent by
// the stage's key listener as a user's edit menu would, traced with what
// each field holds after them.
#include "bodies/Pasting.bodies.h"
#include "api/glint/desktop/NativeApplication.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/TextEvent.h"
#include "api/glint/text/TextField.h"
#include "api/glint/text/TextFormat.h"
#include "textdoc/tq/textdoc/Pasting.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using api::glint_desktop::NativeApplication;
using api::glint_events::KeyboardEvent;
using api::glint_events::TextEvent;
using api::glint_text::TextField;
using api::glint_text::TextFormat;
using tq_textdoc::Pasting;

namespace {

// Makes a 300 by 20 input field at the given y, adds it to the movie and routes its "textInput"
// events to onTextInput, so that pasted text can be traced and refused.
NN<TextField> inputField(pc::Frame& f, NN<Pasting> self, pc::StrLit name, int32_t y) {
  NN<TextField> t = f.construct<TextField>();
  t.set_name(f.str(name));
  t.set_type(f.str("input"_s));
  t.set_y(double(y));
  t.set_width(300.0);
  t.set_height(20.0);
  t.addEventListener(f.str("textInput"_s), pc::ObjectHandle{f.get(self, "onTextInput"_n).object()});
  self.addChild(t);
  return t;
}

}  // namespace

void Pasting_ctor(pc::FrameOf<Pasting>& f, NN<Pasting> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  NN<TextField> rich = inputField(f, self, "rich"_s, 0);
  // Of the three fields, only this one is switched to the rich clipboard here, which lets the F6
  // report show whether bold survives a copy and paste.
  rich.set_useRichTextClipboard(true);
  set__rich(self, rich);
  // The multiline field is the timeline's: a placed field follows its
  // movie's version.
  NN<TextField> lines = f.deref<TextField>(pc::Value::ofObject(self.getChildAt(int32_t(0)).p));
  // Child 0 is still the timeline's field, because "rich" was added above it. It did not come from
  // inputField, so it needs its listener added here.
  lines.addEventListener(f.str("textInput"_s), pc::ObjectHandle{f.get(self, "onTextInput"_n).object()});
  set__lines(self, lines);
  set__line(self, inputField(f, self, "line"_s, 100));
  // Index 0 stands for "rich" and must agree with the stage focus set below. The movie must
  // already be on the stage at this point, as both following steps use it.
  set__focused(self, int32_t(0));
  f.deref(self.stage()).addEventListener(f.str("keyDown"_s), pc::ObjectHandle{f.get(self, "onKey"_n).object()});
  f.set(pc::Value::ofObject(self.stage().p), "focus"_n, pc::Value::ofObject(rich.p));
  self.stop();
}

// F1 to F4 (codes 112 to 115) send select all, copy, cut and paste; F5 moves the focus, F6 reports
// bold characters, and other keys do nothing.
void Pasting_onKey(pc::FrameOf<Pasting>& f, NN<Pasting> self, KeyboardEvent e) {
  const uint32_t code = f.deref(e).keyCode();
  // The order rich, lines, line is shared with kFields below and with the stored index, so a
  // change to one needs the others changed too.
  TextField fields[3] = {_rich(self), _lines(self), _line(self)};
  NN<TextField> focused = f.deref(fields[_focused(self) % 3]);
  if (code == 116) {  // F5: the next field
    // The index wraps: from 2, (2 + 1) % 3 gives 0, back to "rich". It is stored first, so the
    // next line focuses the new field.
    set__focused(self, (_focused(self) + 1) % 3);
    f.set(pc::Value::ofObject(self.stage().p), "focus"_n, pc::Value::ofObject(fields[_focused(self)].p));
    return;
  }
  if (code == 117) {  // F6: which characters of "rich" are bold
    NN<TextField> r = f.deref(_rich(self));
    std::string bold;
    // Each character is asked for alone, as the range i to i + 1, so "ab" with only the "a" bold
    // gives "B-".
    for (int32_t i = 0; i < r.length(); ++i)
      bold += f.toBoolean(f.deref(r.getTextFormat(i, i + 1)).bold()) ? 'B' : '-';
    imports::trace(f, "bold"_s, r.text(), f.core()->newStringUTF8(bold.c_str()));
    return;
  }
  // Leaves only 112 to 115, so code - 112 stays within the four names and the default case below
  // means paste.
  if (code < 112 || code > 115) return;
  NN<NativeApplication> app = f.deref(f.classOf<NativeApplication>().nativeApplication());
  const pc::StrLit kNames[] = {"selectAll"_s, "copy"_s, "cut"_s, "paste"_s};
  bool answer = false;
  // The command runs before the trace, and its answer is kept in a variable, because trace's
  // arguments have no order of evaluation and the field's text must be read after the edit.
  switch (code) {
    case 112: answer = app.selectAll(); break;
    case 113: answer = app.copy(); break;
    case 114: answer = app.cut(); break;
    default: answer = app.paste(); break;
  }
  const pc::StrLit kFields[] = {"rich"_s, "lines"_s, "line"_s};
  imports::trace(f, kNames[code - 112], answer, kFields[_focused(self) % 3], focused.text(), focused.selectionBeginIndex(),
                 focused.selectionEndIndex());
}

// Traces the incoming text first, so a refused input still shows up. Only text that is exactly
// "no" is cancelled; "No" or "not" goes through.
void Pasting_onTextInput(pc::FrameOf<Pasting>& f, NN<Pasting> self, TextEvent e) {
  NN<TextEvent> event = f.deref(e);
  imports::trace(f, "textInput"_s, event.text());
  if (f.strictEquals(pc::Value::of(event.text()), pc::Value::of(f.str("no"_s)))) event.preventDefault();
}

}  // namespace textdoc::impl
