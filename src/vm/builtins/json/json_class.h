// JSON's class object (class 38): the two natives of the script class. Its
// one class slot holds the namespace toJSON is looked up in first; the
// script class initializer fills it.
#pragma once

#include <cstdint>

#include "vm/core/model/class_closure.h"
#include "vm/exec/pc/value.h"

namespace tq {

class Namespace;
class String;

class JSONClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 38;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  JSONClass(DispatchTable* classTable, ScriptObject* delegate);

  // The namespace in the class slot, or null before the initializer ran.
  Namespace* toJSONNamespace() const;

  // --- static natives --------------------------------------------------------
  pc::Value parseCore(String* text);
  // propertyList and replacer arrive as the script half prepared them: an
  // Array or null, a Function or null.
  String* stringifySpecializedToString(pc::Value value, pc::Value propertyList, pc::Value replacer,
                                       String* gap);
};

}  // namespace tq
