// The least of the script object that the value conversions need: the base
// of `ScriptObject` (the object model above the traits, which gives property
// access, slots, classes and functions). An object answers its default
// value (valueOf, then toString), its string conversion and its Traits. Everything about Traits and the XML and QName
// classes is reached through ObjectModelHooks, which the traits layer and
// the builtin classes fill in; with no hooks installed every object is of a
// plain class (builtin type 28), only an object's own Traits match it, and
// no object is XML, an XMLList or a QName.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/core/values/atom.h"

namespace tq {

class ScriptCore;
class String;
class Traits;

// Builtin type numbers of Traits that the value conversions test.
enum BuiltinType : uint8_t {
  kBuiltinBoolean = 2,
  kBuiltinFloat = 6,
  kBuiltinInt = 8,
  kBuiltinNamespace = 11,
  kBuiltinNull = 12,
  kBuiltinNumber = 13,
  kBuiltinObject = 14,
  kBuiltinQName = 15,
  kBuiltinString = 17,
  kBuiltinUint = 18,
  kBuiltinXMLList = 26,
  kBuiltinXML = 27,
  kBuiltinOtherClass = 28,
};

// The object model's ScriptObject is the one class derived from this.
class ScriptObjectBase : public RcObjectBase {
 public:
  uintptr_t toAtom() const override { return reinterpret_cast<uintptr_t>(this) | kAtomObject; }
  // ToPrimitive with no hint: valueOf, then toString.
  virtual Atom defaultValue() = 0;
  // ToString of the object.
  virtual String* toStringValue() = 0;
  virtual Traits* traits() const { return nullptr; }

 protected:
  ScriptObjectBase() = default;
  // For makers that have the object's collector at hand (the count word's
  // entry inline, without asking the block header again).
  explicit ScriptObjectBase(Collector* c) : RcObjectBase(c) {}
};

// Filled by the layers above; every hook may be null.
struct ObjectModelHooks {
  uint8_t (*builtinType)(const Traits* t) = nullptr;
  // True when sub is t or a subtype of it.
  bool (*isSubtype)(const Traits* sub, const Traits* t) = nullptr;
  bool (*isDictionaryKeyed)(const Traits* t) = nullptr;
  // XMLList equality with any value; XML node comparison of two XML objects.
  bool (*xmlListEquals)(ScriptCore* core, Atom list, Atom other) = nullptr;
  bool (*xmlNodesEqual)(ScriptCore* core, Atom a, Atom b) = nullptr;
  bool (*xmlHasSimpleContent)(Atom xml) = nullptr;
  // Node kind bit of an XML object (2 attribute, 4 text, 8 CDATA, 16 comment,
  // 32 processing instruction, 64 element).
  uint32_t (*xmlNodeKind)(Atom xml) = nullptr;
  void* (*xmlNode)(Atom xml) = nullptr;
  // URI (possibly null) and local name of a QName object.
  String* (*qnameUri)(Atom qname) = nullptr;
  String* (*qnameLocalName)(Atom qname) = nullptr;
  // The XML text of an XML or XMLList object.
  String* (*xmlToXMLString)(ScriptCore* core, Atom xml) = nullptr;
  // A constant pool registered with its core became unreachable (called
  // before the sweep; the pool is still intact).
  void (*poolDying)(void* pool) = nullptr;
};

// Process-wide: hooks are code, not per-core data, and are installed once at
// start-up before any core runs script.
ObjectModelHooks& objectModelHooks();

// Builtin type number of a non-null object atom's Traits (28 without hooks).
uint8_t atomObjectBuiltinType(Atom a);

}  // namespace tq
