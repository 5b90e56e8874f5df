// The native statics of Object (behind hasOwnProperty, propertyIsEnumerable,
// setPropertyIsEnumerable, isPrototypeOf and toString on every value) and
// Error's native throw path.
#pragma once

#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class ClassClosure;
class String;
class Toplevel;

// Object$/_hasOwnProperty: a primitive (String, Namespace, Boolean, int,
// Number) has the names its type's traits bind in the public namespace; an
// object those of its own traits, then its dynamic ones. Null, undefined
// and boxed floats have none. A null name is the name "null".
bool objectHasOwnProperty(Toplevel* toplevel, Atom object, String* name);
// Object$/_propertyIsEnumerable: a namespace's "uri" and "prefix" are; an
// object answers for its own property; other values have none.
bool objectPropertyIsEnumerable(Toplevel* toplevel, Atom object, String* name);
// Object$/_setPropertyIsEnumerable: an object's dynamic property changes its
// flag; any other value raises ReferenceError 1056.
void objectSetPropertyIsEnumerable(Toplevel* toplevel, Atom object, String* name, bool enumerable);
// Object$/_isPrototypeOf: whether `prototype` is on the chain that starts
// at value's own prototype (not value itself); false for null, undefined
// and typed nulls.
bool objectIsPrototypeOf(Toplevel* toplevel, Atom prototype, Atom value);
// Object$/_toString: an object's own class-name text, any other value
// "[object " + its type's name + "]".
String* objectToString(Toplevel* toplevel, Atom value);

// Class/get prototype (shared by Function's getter): the class's
// prototype, undefined when it has none.
Atom classGetPrototype(ClassClosure* cls);
// Function/set prototype: null and undefined store null (the next instance
// then takes Object's prototype), an object is stored, any other value
// raises TypeError 1049.
void functionSetPrototype(ClassClosure* cls, Atom value);

// Error.throwError's whole step: the template of `index`, its placeholders
// filled from args (error_text.h), then `type` constructed with (message,
// index) and thrown.
[[noreturn]] void throwErrorWithArguments(Toplevel* toplevel, ClassClosure* type, uint32_t index,
                                          const Atom* args, int32_t argc);

}  // namespace tq
