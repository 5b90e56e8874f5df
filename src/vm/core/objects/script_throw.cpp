// What the script core adds to a throw: the text the telemetry report
// names the thrown value by.
#include "vm/core/errors/exception.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/script_object.h"
#include "vm/core/objects/script_core.h"

namespace tq {

void ScriptCore::throwException(Exception* e) {
  tq::throwException(this, e);
}

void ScriptCore::appendThrownValueText(Atom value, std::string& out) {
  if (atomIsObject(value)) {
    // The class, never the object's own string conversion: no script code
    // runs while an exception is being thrown.
    TextPrinter p(this);
    p.writeTraits(static_cast<ScriptObjectBase*>(atomPointer(value))->traits());
    out += p.text();
    return;
  }
  appendStringUtf8(out, atomToString(value));
}

}  // namespace tq
