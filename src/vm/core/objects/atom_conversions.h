// Conversions and comparisons of value words that can meet strings,
// namespaces and objects: ToNumber, ToBoolean, ToInt32, ToPrimitive, the
// abstract and strict equalities, the abstract less-than and the type test.
// The conversions that answer a String or a box are ScriptCore members
// (script_core.h). Objects convert through their default-value and
// string-conversion operations (script_object.h); an object's default value
// must be a primitive.
#pragma once

#include <cstdint>

#include "vm/core/objects/script_object.h"
#include "vm/core/values/atom.h"

namespace tq {

class ScriptCore;
class Traits;

double atomToNumber(Atom a);
float atomToFloat(Atom a);
bool atomToBoolean(Atom a);
inline Atom atomBooleanOf(Atom a) {
  return atomToBoolean(a) ? kTrueAtom : kFalseAtom;
}
int32_t atomToInt32(Atom a);
Atom atomToPrimitive(Atom a);

// Answers the boolean words 13 / 5; atomLessThan also undefined (4).
Atom atomEquals(ScriptCore* core, Atom a, Atom b);
Atom atomStrictEquals(Atom a, Atom b);
Atom atomLessThan(Atom a, Atom b);

// The kind-mask row of a tag: bit n set when every atom of the kind is of
// builtin type n.
uint32_t atomKindMask(Atom a);
bool atomIsType(Atom a, const Traits* t);
bool atomHasBuiltinType(Atom a, uint8_t type);
bool atomHasBuiltinTypeIn(Atom a, uint32_t mask);
bool atomIsDictionaryKeyed(Atom a);
ScriptObjectBase* atomAsXMLList(Atom a);
ScriptObjectBase* atomAsXML(Atom a);
ScriptObjectBase* atomAsQName(Atom a);
void* atomXMLNode(Atom a);

}  // namespace tq
