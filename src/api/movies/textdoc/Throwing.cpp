// Throwing: the clipboard's edit commands on a field whose own rich-text
// clipboard methods throw, traced with what the field holds after them.
#include "bodies/Throwing.bodies.h"
#include "api/glint/desktop/NativeApplication.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/text/TextField.h"
#include "textdoc/tq/textdoc/Throwing.h"
#include "textdoc/tq/textdoc/ThrowingField.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using api::glint_desktop::NativeApplication;
using api::glint_events::KeyboardEvent;
using api::glint_text::TextField;
using tq_textdoc::Throwing;
using tq_textdoc::ThrowingField;

// Places one input field holding "abc" on the stage, gives it the focus and turns three keys into
// the application's selectAll, copy and paste commands. The field's class supplies its own
// copyRichText and pasteRichText, and useRichTextClipboard is switched on so that clipboard
// commands can reach them. Every handled key ends in one trace, taken from the field that the
// constructor stored.
void ThrowingField_ctor(pc::FrameOf<ThrowingField>& f, NN<ThrowingField> self) {
  f.superConstruct<TextField>(self);
}

String* ThrowingField_copyRichText(pc::FrameOf<ThrowingField>& f, NN<ThrowingField> self) {
  // With "abc" this asks for getXMLText(4, 3): the begin index lies past both the text and the end
  // index, so no character is in range.
  return self.getXMLText(self.length() + 1, self.length());
}

bool ThrowingField_pasteRichText(pc::FrameOf<ThrowingField>& f, NN<ThrowingField> self, String* richText) {
  f.throwValue(pc::Value::ofObject(f.construct<builtin::Error>(f.str("no rich paste"_s)).p));
  return true;
}

void Throwing_ctor(pc::FrameOf<Throwing>& f, NN<Throwing> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  NN<ThrowingField> t = f.construct<ThrowingField>();
  t.set_type(f.str("input"_s));
  t.set_width(300.0);
  t.set_height(20.0);
  t.set_text(f.str("abc"_s));
  t.set_useRichTextClipboard(true);
  self.addChild(t);
  set__field(self, t);
  f.deref(self.stage()).addEventListener(f.str("keyDown"_s), pc::ObjectHandle{f.get(self, "onKey"_n).object()});
  f.set(pc::Value::ofObject(self.stage().p), "focus"_n, pc::Value::ofObject(t.p));
  self.stop();
}

void Throwing_onKey(pc::FrameOf<Throwing>& f, NN<Throwing> self, KeyboardEvent e) {
  const uint32_t code = f.deref(e).keyCode();
  // Other keys leave without a trace, so past this point the code is 112, 113 or 115, and the last
  // branch below can take 115 for granted.
  if (code != 112 && code != 113 && code != 115) return;
  NN<NativeApplication> app = f.deref(f.classOf<NativeApplication>().nativeApplication());
  NN<ThrowingField> field = f.deref(_field(self));
  bool answer = false;
  pc::StrLit name = "paste"_s;
  if (code == 112) {
    answer = app.selectAll();
    name = "selectAll"_s;
  } else if (code == 113) {
    answer = app.copy();
    name = "copy"_s;
  } else {
    answer = app.paste();
  }
  // The field is read after the command has returned, so the trace shows the text and selection it
  // left behind.
  imports::trace(f, name, answer, field.text(), field.selectionBeginIndex(), field.selectionEndIndex());
}

}  // namespace textdoc::impl
