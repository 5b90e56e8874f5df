/*
 * Bridges the two script natives to jsonParse and jsonStringify: arguments are unwrapped from
 * value words, the class's own toplevel is passed along, and errors are left to those functions to
 * raise.
 */
#include "vm/builtins/json/json_class.h"

#include <new>

#include "vm/builtins/json/json.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/values/atom.h"

namespace tq {

namespace {

// JSON is never instantiated: the generic path is refused.
ScriptObject* refuseJSONInstance(ClassClosure* cls) { cls->toplevel()->throwTypeError(1107); }

// Null, undefined and primitives all give nullptr, which jsonStringify takes as no list or no
// replacer; the object's kind is not checked here.
ScriptObject* objectOrNull(pc::Value v) {
  Atom a = Atom(v.word());
  return atomIsObject(a) ? static_cast<ScriptObject*>(atomPointer(a)) : nullptr;
}

}  // namespace

ClassClosure* JSONClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  if (DispatchTable* itable = classTable->instanceTable()) itable->setCreator(&refuseJSONInstance);
  void* mem = ScriptObject::allocate(classTable, sizeof(JSONClass));
  auto* cls = ::new (mem) JSONClass(classTable, delegate);
  cls->createPrototypeObject();
  return cls;
}

JSONClass::JSONClass(DispatchTable* t, ScriptObject* d) : ClassClosure(t, d) {}

Namespace* JSONClass::toJSONNamespace() const {
  // Read anew on each call, so a slot still unfilled just means that toJSON is looked up in the
  // public namespace alone.
  Atom a = getSlotAtom(0);
  return atomIsNamespace(a) ? static_cast<Namespace*>(atomPointer(a)) : nullptr;
}

pc::Value JSONClass::parseCore(String* text) { return pc::Value::fromWord(jsonParse(toplevel(), text)); }

String* JSONClass::stringifySpecializedToString(pc::Value value, pc::Value propertyList, pc::Value replacer,
                                                String* gap) {
  // A null result means the value was skipped, and goes back to the script as null.
  return jsonStringify(toplevel(), Atom(value.word()), objectOrNull(propertyList), objectOrNull(replacer), gap,
                       toJSONNamespace());
}

}  // namespace tq
