/*
 * Converts values between the two script models by recursive descent: toCoreValue turns a script-3
 * atom into a script-2 value and toScript3Value goes the other way, with the exported converters
 * as thin entry points. Objects are entered in an ObjectIdentityMap before their members are
 * visited, which is what ends cycles and keeps shared parts shared. Dates, clips and peers are
 * reached through gHooks, process-wide state that both directions read, so the hooks have to be
 * installed before a conversion that depends on them. convertObjectWithSlots adds declared
 * variables, found with TraitsBindingIterator, to the dynamic properties that a plain copy takes.
 */
#include "net/amf/value_bridge.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "net/amf/amf_serializer.h"
#include "net/amf/identity_map.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"
#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/names/namespace.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"

namespace tq::amf {

using namespace tq::script2;

namespace {

ScriptBridgeHooks gHooks;  // written once at start-up by the layers that fill it

Script2Value toCoreValue(Script2Runtime& rt, Atom value, ObjectIdentityMap* map, int depth);
Atom toScript3Value(Toplevel* top, const Script2Value& value, ObjectIdentityMap* map, int depth);

// The script-2 member name of a dynamic property key (a string or an index).
Script2Value memberNameOf(Script2Runtime& rt, Atom key) {
  // Tested from the narrowest form to the widest: an integer key within int32 becomes an index
  // name, while a larger one such as 2147483648 is named through its double value. A key of any
  // other kind gives undefined, which copyDynamicProperties takes as the sign to skip the
  // property.
  if (atomIsString(key))
    return Script2Value::fromName(rt.names().internScriptString(static_cast<String*>(atomPointer(key))));
  if (atomIsInteger(key) && atomIntFitsInt32(key))
    return Script2Value::fromName(rt.names().indexName(int32_t(atomGetInt(key))));
  if (atomIsInteger(key)) return Script2Value::fromName(rt.names().numberName(double(atomGetInt(key))));
  if (atomIsDouble(key)) return Script2Value::fromName(rt.names().numberName(atomDoubleValue(key)));
  return Script2Value();
}

// Every dynamic property of o in enumeration order, converted, set on copy
// under the property name's string form (attributes 0).
void copyDynamicProperties(Script2Runtime& rt, ScriptObject* o, Script2Object* copy,
                           ObjectIdentityMap* map, int depth) {
  // Index 0 asks for the first property, and a result of 0 or less ends the enumeration.
  for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
    Atom key = o->nextName(i);
    Atom member = o->nextValue(i);
    Script2Value name = memberNameOf(rt, key);
    if (name.isUndefined()) continue;
    Script2Value v = toCoreValue(rt, member, map, depth + 1);
    copy->setMember(name, v, 0);
  }
}

Script2Value toCoreValue(Script2Runtime& rt, Atom value, ObjectIdentityMap* map, int depth) {
  // Has to come before the tag switch: otherwise a null object atom would reach the default case
  // and be dereferenced as a ScriptObject.
  if (value < 4) return Script2Value::null();  // the typed nulls
  switch (atomTag(value)) {
    case kAtomString:
      return Script2Value::fromStringObject(
          Script2String::fromScriptString(rt, static_cast<String*>(atomPointer(value))));
    case kAtomBoolean:
      return Script2Value::fromBoolean(value == kTrueAtom);
    case kAtomInteger:
      return Script2Value::fromNumber(rt, double(atomGetInt(value)));
    case kAtomDouble:
      return Script2Value::fromNumber(rt, atomDoubleValue(value));
    case kAtomSpecial:
      if (atomIsFloat(value)) return Script2Value::fromNumber(rt, double(atomFloatValue(value)));
      return Script2Value();
    case kAtomNamespace:
      return Script2Value();
    default:
      break;
  }
  auto* o = static_cast<ScriptObject*>(atomPointer(value));
  Script2Value clip;
  // Asked before the map is looked at, so a clip stays a reference in both styles and is neither
  // copied nor entered in the map.
  if (gHooks.spriteClip && gHooks.spriteClip(rt, o, &clip)) return clip;
  if (!map) {
    if (gHooks.peerObject)
      if (Script2Object* peer = gHooks.peerObject(o)) return Script2Value::fromObject(rt, peer);
    // A fresh wrapper is made on each call, so converting one object twice by reference gives two
    // wrappers around the same peer.
    Script2Value wrapper =
        Script2Value::fromObject(rt, Script2Object::create(rt, 4, kObjectScript3Wrapper));
    wrapper.object()->setAs3Peer(value);
    return wrapper;
  }
  // The lookup precedes the depth test, so an object already copied is still shared when it is met
  // again below the nesting bound. Zero means not yet seen.
  if (uintptr_t known = map->lookup(reinterpret_cast<uintptr_t>(o)))
    return Script2Value::fromObject(rt, reinterpret_cast<Script2Object*>(known));
  if (depth >= kAmfMaxDepth) return Script2Value();
  Script2Value copy = Script2Value::newObject(rt);
  // Entered while the copy is still empty: a member that leads back to o then finds this copy
  // instead of recursing.
  map->insert(reinterpret_cast<uintptr_t>(o), reinterpret_cast<uintptr_t>(copy.object()));
  copyDynamicProperties(rt, o, copy.object(), map, depth);
  return copy;
}

double currentTimeMilliseconds() {
  using namespace std::chrono;
  return double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Atom script3String(ScriptCore* core, Script2String* s) {
  // The characters are read as one run below, so the string is flattened first.
  s->flatten();
  return String::createUTF16(core, s->chars(), int32_t(s->length()))->toAtom();
}

Atom toScript3Value(Toplevel* top, const Script2Value& value, ObjectIdentityMap* map, int depth) {
  ScriptCore* core = top->core();
  // The low three bits of the unwrapped word are the type tag; whatever is not an object is left
  // to the primitive converter, which needs no map.
  if ((value.unwrapped() & 7) != kTagObject) return convertScript2PrimitiveToScript3(core, value);
  Script2Object* o = value.object();
  if (!o) return kUndefinedAtom;
  if (Atom known = map->lookup(reinterpret_cast<uintptr_t>(o))) return known;
  // Unwrapping gives back the original script-3 object itself, not a copy, so a round trip by
  // reference keeps its identity.
  if (o->kind() == kObjectScript3Wrapper) {
    Atom wrapped = o->extras() ? Atom(o->extras()->as3Peer) : kUndefinedAtom;
    map->insert(reinterpret_cast<uintptr_t>(o), wrapped);
    return wrapped;
  }
  if (o->kind() == 8) {  // date
    double t;
    // A missing hook and a date without a time value both fall back to the current time.
    if (!gHooks.script2DateTime || !gHooks.script2DateTime(o, &t)) t = currentTimeMilliseconds();
    Atom d = gHooks.makeScriptDate ? gHooks.makeScriptDate(top, toScriptDateValue(t))
                                   : kUndefinedAtom;
    map->insert(reinterpret_cast<uintptr_t>(o), d);
    return d;
  }
  // Wrappers and dates are handled above because they do not recurse; only objects whose members
  // would be copied are cut here. The argument has depth 0, so levels 0 to kAmfMaxDepth - 1 are
  // made.
  if (depth >= kAmfMaxDepth) return kUndefinedAtom;
  ScriptObject* made;
  if (o->kind() == kObjectArray) {
    made = arrayClassOf(top)->newArray();
  } else {
    ClassClosure* oc = top->objectClass();
    made = ScriptObject::create(oc->instanceVTable(), oc->prototype());
  }
  Atom result = made->toAtom();
  // Must precede the member loop, so that an array holding itself resolves to result.
  map->insert(reinterpret_cast<uintptr_t>(o), result);
  Script2MemberIterator it(o);
  while (Script2Member* m = it.next()) {
    if (m->attributes() & kAttrDontEnum) continue;
    Script2Value v = Script2Value::fromWord(m->value.word());
    if (Script2Object* f = v.object(); f && f->isFunction()) continue;
    Script2String* n = m->name();
    n->flatten();
    // Array elements take this path too: their names are the strings "0", "1" and so on.
    Atom name = core->internStringUTF16(n->chars(), int32_t(n->length()))->toAtom();
    Atom converted = toScript3Value(top, v, map, depth + 1);
    made->setAtomProperty(name, converted);
  }
  return result;
}

}  // namespace

void setScriptBridgeHooks(const ScriptBridgeHooks* hooks) {
  gHooks = hooks ? *hooks : ScriptBridgeHooks();
}

const ScriptBridgeHooks& scriptBridgeHooks() { return gHooks; }

Script2Value convertScriptValueToCore(Script2Runtime& rt, Atom value, ObjectIdentityMap* map) {
  return toCoreValue(rt, value, map, 0);
}

Atom convertScript2ValueToScript3(Toplevel* toplevel, const Script2Value& value) {
  // The map lasts for this call only, so an object shared by two separately converted values
  // becomes two objects; the variant taking a map keeps it as one.
  ObjectIdentityMap map(16);
  return toScript3Value(toplevel, value, &map, 0);
}

Atom convertScript2ValueToScript3WithMap(Toplevel* toplevel, const Script2Value& value,
                                         ObjectIdentityMap* map) {
  return toScript3Value(toplevel, value, map, 0);
}

Atom convertScript2PrimitiveToScript3(ScriptCore* core, const Script2Value& value) {
  uintptr_t w = value.unwrapped();
  switch (w & 7) {
    case kTagInt:
      // Integers are handed over as doubles, so 5 and 5.0 go through the same conversion.
      return atomFromDouble(core->collector(), double(value.intValue()));
    case kTagDouble:
      return atomFromDouble(core->collector(), value.doubleValue());
    case kTagString:
    case kTagName:
      return script3String(core, value.string());
    case kTagConst:
      return w == kWordNull    ? kNullObjectAtom
             : w == kWordTrue  ? kTrueAtom
             : w == kWordFalse ? kFalseAtom
                               : kUndefinedAtom;
    default:
      return kUndefinedAtom;
  }
}

TraitsBindingIterator::TraitsBindingIterator(Traits* traits) : traits_(traits) {
  if (traits_) bindings_ = traits_->fetchBindings();
}

// Walks one traits table to its end, then restarts at index 0 in the base. Entries without a name
// or a binding are passed over. Once the last base is done traits_ is null, so further calls keep
// returning false.
bool TraitsBindingIterator::next(String** name, uint32_t* binding, Namespace** ns) {
  while (traits_) {
    if (bindings_ && index_ < bindings_->entryCount()) {
      TraitsBindings::Entry e = bindings_->entry(index_++);
      if (!e.name || bindingKind(e.binding) == BindingKind::None) continue;
      *name = e.name;
      *binding = e.binding;
      *ns = e.ns;
      return true;
    }
    traits_ = traits_->base();
    bindings_ = traits_ ? traits_->fetchBindings() : nullptr;
    index_ = 0;
  }
  return false;
}

Script2Value convertObjectWithSlots(Script2Runtime& rt, Atom object) {
  if (object < 4) return Script2Value::null();
  if (!atomIsObject(object)) return Script2Value();
  auto* o = static_cast<ScriptObject*>(atomPointer(object));
  ObjectIdentityMap map(16);
  Script2Value copy = Script2Value::newObject(rt);
  // The root is registered by hand, since it does not pass through toCoreValue; a slot or property
  // that refers to the object then yields this copy.
  map.insert(reinterpret_cast<uintptr_t>(o), reinterpret_cast<uintptr_t>(copy.object()));
  TraitsBindingIterator it(o->traits());
  String* name;
  uint32_t binding;
  Namespace* ns;
  while (it.next(&name, &binding, &ns)) {
    // Constants and accessors fail the kind test; private and other non-public variables fail the
    // namespace test.
    if (bindingKind(binding) != BindingKind::Var || !ns || !ns->isPublic()) continue;
    // Slot values start at depth 1, matching the dynamic properties below, where
    // copyDynamicProperties adds 1 to the 0 it is given.
    Script2Value v = toCoreValue(rt, o->getSlotAtom(bindingIndex(binding)), &map, 1);
    copy.object()->setMember(Script2Value::fromName(rt.names().internScriptString(name)), v, 0);
  }
  copyDynamicProperties(rt, o, copy.object(), &map, 0);
  return copy;
}

double toScriptDateValue(double x) {
  if (!std::isfinite(x) || std::fabs(x) > 8.64e15) return std::numeric_limits<double>::quiet_NaN();
  double t = std::trunc(x);
  // Truncating -0.5 gives -0.0, which compares equal to 0 and so leaves as +0.0.
  return t == 0 ? 0.0 : t;
}

}  // namespace tq::amf
