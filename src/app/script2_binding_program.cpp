// tq-play --script2-program binding: a text field bound to a variable, in
// both directions, on clip "b" of the selection movie (its field bound to
// "answer" with the initial text "42"). Step 1 reads the variable the
// field gave its initial text and stores a new value; step 2 finds it in
// the field and focuses the field with the caret at its end, for the
// scenario's key to type into; step 3 reads the typed text back from the
// variable and stores a number, step 4 an object; step 5 deletes the
// variable; step 6 reads the emptied field.
#include <cstdio>
#include <string>

#include "app/script2_program_context.h"
#include "script2/objects/convert.h"
#include "stage/list/display_node.h"
#include "text/fields/field_core.h"
#include "text/fields/text_edit.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace binding_program {

void say(int step, const std::string& line) {
  std::printf("script-2 program binding step %d: %s\n", step, line.c_str());
}

Script2Object* clipObject(const Script2Value& clip) {
  return clip.kind() == script2::kKindClip ? static_cast<script2::ClipHandle*>(clip.untaggedPointer())->resolve()
                                           : clip.object();
}

// The text the bound field shows ("no field" when b holds none).
std::string fieldText(ProgramContext& p, Script2Object* b) {
  script2::Script2Timeline* t = b ? b->getTimeline() : nullptr;
  CoreDisplayObject* node = t ? StageClipTree::node(p.tree.nodeOfTimeline(t)) : nullptr;
  for (CoreDisplayObject* c = node ? node->firstChild() : nullptr; c; c = c->nextSibling()) {
    text::FieldCore* f = c->character() && c->character()->id == 4 ? text::fieldCoreOf(c) : nullptr;
    if (f) return "[" + text::htmlText(f->edit()) + "]";
  }
  return "no field";
}

bool runStep(ProgramContext& p, int step, const Script2Value& clip) {
  Script2Object* b = clipObject(clip);
  auto store = [&](const Script2Value& v) {
    if (b) b->setMember(Script2Value::fromName(p.rt.intern("answer")), v);
  };
  auto variable = [&] { return p.text(p.clipMember(clip, "answer")); };
  switch (step) {
    case 1:
      say(1, "variable [" + variable() + "] field " + fieldText(p, b));
      store(p.s("hello"));
      return true;
    case 2: {
      say(2, "after the store field " + fieldText(p, b));
      auto selection = [&](uint32_t m, std::initializer_list<Script2Value> args) {
        return p.text(p.call(p.native(600, m), Script2Value(), args));
      };
      const std::string focused = selection(4, {p.s("b:answer")});
      selection(5, {p.n(5), p.n(5)});
      say(2, "setFocus b:answer " + focused + " caret " + selection(1, {}));
      return true;
    }
    case 3: {
      say(3, "after the key variable [" + variable() + "] field " + fieldText(p, b));
      store(p.n(1e21));
      return true;
    }
    case 4: {
      say(4, "number field " + fieldText(p, b) + " variable [" + variable() + "]");
      // An object stored: the field shows its text conversion (no class
      // library gives it a toString here, so it reads as its type).
      store(Script2Value::newObject(p.rt));
      return true;
    }
    case 5: {
      say(5, "object field " + fieldText(p, b));
      if (b) b->deleteMember(Script2Value::fromName(p.rt.intern("answer")));
      return true;
    }
    case 6: say(6, "deleted field " + fieldText(p, b) + " variable [" + variable() + "]"); return false;
    default: return false;
  }
}

}  // namespace binding_program

bool bindingProgramStep(ProgramContext& p, int step, const Script2Value& clip) {
  return binding_program::runStep(p, step, clip);
}

}  // namespace tq
