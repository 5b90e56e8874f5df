// The operations of the support layer that are the runtime helpers' to
// provide (the untyped +, coercion by traits, the atom-to-typed call of a
// method environment). Until those helpers exist they are built here over
// the object model directly; every call site of the support layer goes
// through these few functions, so rerouting them is one edit.
#pragma once

#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class MethodEnv;
class ScriptCore;
class Toplevel;
class Traits;

namespace pc {

// The untyped + of two values: strings concatenate (after ToPrimitive),
// everything else adds as numbers.
Atom addValues(Toplevel* toplevel, Atom a, Atom b);

// A value in the typed buffer's encoding for a slot or parameter of type
// `t` (null: untyped), converted as a call converts its arguments: int and
// uint by ToInt32, Number and float by ToNumber, Boolean by ToBoolean,
// String with null and undefined as null, Object with undefined as null,
// another class by the toplevel's coercion (TypeError 1034).
uint64_t bitsForType(Toplevel* toplevel, Traits* t, Atom value);
// The value word of a buffer word of type `t` (a result or an argument).
Atom atomForType(Toplevel* toplevel, Traits* t, uint64_t bits);

// The atom-entry side of a precompiled method or native thunk: converts the
// arguments by the method's signature into the typed buffer, calls the
// environment's typed entry and boxes its result. The runtime's native atom
// invoker replaces this.
Atom invokeTypedFromAtoms(MethodEnv* env, int32_t argc, Atom* argv);

}  // namespace pc
}  // namespace tq
