// The script value bridge: script-3 values into the script-2 model that the
// network and storage classes are built on, and back.
//
// Two styles from script-3 to script-2:
// - by reference (no identity map): an object that is not a known peer stays
//   a script-3 object, wrapped in a script-2 object of the wrapper kind (39);
//   the dual-mode writer encodes it later;
// - by copy (with an identity map): the object graph is copied member by
//   member into plain script-2 objects; shared and cyclic graphs stay shared
//   and cyclic. Sealed properties, array-ness and dates are not kept.
// Back into script-3 is always by copy, with a map.
//
// The identity map lives in native memory and holds object pointers only for
// the length of one conversion, while every object it names is reachable
// from the conversion's argument or from the result under construction (held
// on the C++ stack): the collector need not visit it.
//
// Copies are bounded at kAmfMaxDepth levels of nesting (deeper values become
// undefined), so a deep graph cannot exhaust the machine stack.
//
// Hooks for classes that do not exist yet (the builtin library's Date, the
// display list's Sprite, the peers of Microphone, Camera, NetConnection,
// NetStream, ProductManager and SharedObject, the older engine's dates) are
// filled by their layers through setScriptBridgeHooks; until then a missing
// hook answers "none" (no date is made: undefined).
#pragma once

#include <cstdint>

#include "script2/objects/value.h"
#include "vm/core/values/atom.h"

namespace tq {
class Namespace;
class ScriptObject;
class ScriptCore;
class String;
class Toplevel;
class Traits;
class TraitsBindings;
}  // namespace tq

namespace tq::amf {

class ObjectIdentityMap;

struct ScriptBridgeHooks {
  // A new script-3 Date holding the time value.
  Atom (*makeScriptDate)(Toplevel* toplevel, double time) = nullptr;
  // The time value of a script-2 date (kind 8); false when it holds none.
  bool (*script2DateTime)(script2::Script2Object* date, double* time) = nullptr;
  // A Sprite (or subclass) instance: its display object's clip reference.
  bool (*spriteClip)(script2::Script2Runtime& rt, ScriptObject* o, script2::Script2Value* out) =
      nullptr;
  // The script-2 peer of a Microphone, Camera, NetConnection, NetStream,
  // ProductManager or SharedObject instance; null for any other object.
  script2::Script2Object* (*peerObject)(ScriptObject* o) = nullptr;
};

// Installs the hooks (copied); null restores the empty set.
void setScriptBridgeHooks(const ScriptBridgeHooks* hooks);
const ScriptBridgeHooks& scriptBridgeHooks();

// Script-3 to script-2; map null converts by reference.
script2::Script2Value convertScriptValueToCore(script2::Script2Runtime& rt, Atom value,
                                               ObjectIdentityMap* map);
// Script-2 to script-3 by copy (a map of capacity 16 for the conversion).
Atom convertScript2ValueToScript3(Toplevel* toplevel, const script2::Script2Value& value);
Atom convertScript2ValueToScript3WithMap(Toplevel* toplevel, const script2::Script2Value& value,
                                         ObjectIdentityMap* map);
// Numbers, strings, booleans and null; everything else undefined.
Atom convertScript2PrimitiveToScript3(ScriptCore* core, const script2::Script2Value& value);

// Copies a script-3 object with its public variables (slots that are not
// constants), then its dynamic properties, into a new plain script-2 object;
// shared and cyclic parts stay shared through one identity map. Null gives
// null, any other non-object undefined.
script2::Script2Value convertObjectWithSlots(script2::Script2Runtime& rt, Atom object);

// The bindings of a class's traits in the order they were declared, then
// those of each base class, until there is none. The bindings table is the
// traits' weakly held cache, built again when it was collected.
class TraitsBindingIterator {
 public:
  explicit TraitsBindingIterator(Traits* traits);
  // False at the end.
  bool next(String** name, uint32_t* binding, Namespace** ns);

 private:
  Traits* traits_;
  TraitsBindings* bindings_ = nullptr;
  size_t index_ = 0;
};

// NaN, an infinity or |x| > 8.64e15 give the invalid date (a quiet NaN);
// otherwise x truncated toward zero, -0 becoming +0.
double toScriptDateValue(double x);

}  // namespace tq::amf
