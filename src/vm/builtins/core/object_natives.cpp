/*
 * Answers property and prototype questions about a raw atom, sorting by the atom's kind before
 * anything is treated as an object. Property names become interned keys, looked up as public
 * bindings of the value's traits or as atoms among an object's dynamic properties. asObject is a
 * bare cast, so its callers test atomIsObject first. The error path fills a message template,
 * constructs the error object from it and throws that object as an atom.
 */
#include "vm/builtins/core/object_natives.h"

#include "vm/builtins/core/error_text.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

String* internedName(ScriptCore* core, String* name) {
  return name ? core->internString(name) : core->internConstantString("null");
}

ScriptObject* asObject(Atom a) {
  return static_cast<ScriptObject*>(atomPointer(a));
}

}  // namespace

bool objectHasOwnProperty(Toplevel* toplevel, Atom object, String* name) {
  if (atomIsNull(object) || atomIsUndefined(object) || atomIsFloat(object)) return false;
  ScriptCore* core = toplevel->core();
  String* key = internedName(core, name);
  Traits* traits = toplevel->toTraits(object);
  // Bindings of the type come first; a miss goes on to the dynamic properties for objects alone,
  // so an int asked for an unbound name ends in false.
  if (traits) {
    Multiname m(toplevel->publicNamespace(), key);
    if (bindingKind(toplevel->getBinding(traits, m)) != BindingKind::None) return true;
  }
  return atomIsObject(object) && asObject(object)->hasAtomProperty(key->toAtom());
}

bool objectPropertyIsEnumerable(Toplevel* toplevel, Atom object, String* name) {
  ScriptCore* core = toplevel->core();
  String* key = internedName(core, name);
  if (atomIsNamespace(object)) return key->equalsLatin1("uri") || key->equalsLatin1("prefix");
  if (!atomIsObject(object)) return false;
  return asObject(object)->getAtomPropertyIsEnumerable(key->toAtom());
}

void objectSetPropertyIsEnumerable(Toplevel* toplevel, Atom object, String* name, bool enumerable) {
  ScriptCore* core = toplevel->core();
  String* key = internedName(core, name);
  if (atomIsObject(object)) {
    asObject(object)->setAtomPropertyIsEnumerable(key->toAtom(), enumerable);
    return;
  }
  // Null and undefined are not passed to toTraits; the error is raised with null traits for them.
  Traits* traits = atomIsNull(object) || atomIsUndefined(object) ? nullptr : toplevel->toTraits(object);
  toplevel->throwReferenceError(1056, Multiname(toplevel->publicNamespace(), key), traits);
}

bool objectIsPrototypeOf(Toplevel* toplevel, Atom prototype, Atom value) {
  // Null, typed nulls (words below 5) and undefined have no chain.
  if (value < 5 || atomIsUndefined(value) || !atomIsObject(prototype)) return false;
  ScriptObject* target = asObject(prototype);
  // Links are compared by identity. Primitives take part because toPrototype gives them a starting
  // point: from the int 5 the walk reaches Object's prototype.
  for (ScriptObject* p = toplevel->toPrototype(value); p; p = p->delegate()) {
    if (p == target) return true;
  }
  return false;
}

String* objectToString(Toplevel* toplevel, Atom value) {
  if (atomIsObject(value)) return asObject(value)->toObjectString();
  ScriptCore* core = toplevel->core();
  String* text = core->newStringFromCString("[object ");
  text = String::concat(core, text, toplevel->className(toplevel->toTraits(value)));
  return String::concat(core, text, core->newStringFromCString("]"));
}

Atom classGetPrototype(ClassClosure* cls) {
  ScriptObject* p = cls->prototype();
  return p ? p->toAtom() : kUndefinedAtom;
}

void functionSetPrototype(ClassClosure* cls, Atom value) {
  if (atomIsNull(value) || atomIsUndefined(value)) {
    cls->setPrototype(nullptr);
  } else if (atomIsObject(value)) {
    cls->setPrototype(asObject(value));
  } else {
    cls->toplevel()->throwTypeError(1049);
  }
}

void throwErrorWithArguments(Toplevel* toplevel, ClassClosure* type, uint32_t index,
                             const Atom* args, int32_t argc) {
  ScriptCore* core = toplevel->core();
  String* tmpl = core->getErrorMessage(static_cast<int32_t>(index));
  // An index without a template ends here with TypeError 1009, so the filler is not handed a null
  // template.
  if (!tmpl) toplevel->throwTypeError(1009);
  String* message = fillErrorPlaceholders(core, tmpl, args, argc);
  // Slot 0 is the receiver and is not counted: three atoms, but an argument count of 2 for the
  // message and the index.
  Atom argv[3] = {kNullObjectAtom, message->toAtom(), atomFromUint32(index)};
  throwAtom(core, type->construct(2, argv));
}

}  // namespace tq
