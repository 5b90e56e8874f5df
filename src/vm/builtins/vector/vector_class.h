// The vector class objects: the generic `Vector` (class 11), which only
// takes one type argument, and the family class objects of the five
// builtin specialisations (classes 12-16) and of every Vector.<T> made on
// demand (of the object family, checking elements against T).
//
// Seams for native code that returns vectors (the player, JSON, the object
// decoder): `VectorClass::newVector` (element class, length) and
// `VectorFamilyClass::createVector` (length, fixed); `newVectorOf` reaches the
// builtin classes of a toplevel.
//
// Specialisations other than the five builtin ones live in the element
// class's domain, in its weak table of parameterised types (neither key nor
// class kept alive by it): a Vector.<T> class that was collected is made
// again on the next request, over the same types.
#pragma once

#include <cstdint>
#include <string>

#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/exec/pc/record.h"

namespace tq {

class VectorFamilyClass;

class VectorClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 11;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  VectorClass(DispatchTable* classTable, ScriptObject* delegate);

  // new Vector: TypeError 1007.
  Atom construct(int32_t argc, Atom* argv) override;
  // Vector.<T>: one argument (else TypeError 1128); null selects
  // Vector.<*>; another value must be a class (else VerifyError 1107).
  Atom applyTypeArgs(int32_t argc, Atom* argv) override;

  // The family class for an element class (null: Vector.<*>).
  VectorFamilyClass* specialize(ClassClosure* elementClass);
  // The interned type name of Vector.<T> for an element type.
  static String* makeTypeName(ScriptCore* core, const Traits* elementTraits);
  // A new vector, not fixed, of `length` zeros.
  VectorInstanceBase* newVector(ClassClosure* elementClass, uint32_t length);
};

class VectorFamilyClass : public ClassClosure {
 public:
  VectorFamilyClass(DispatchTable* classTable, ScriptObject* delegate);
  ~VectorFamilyClass() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  // The instance type of the elements (null: no check).
  Traits* elementTraits() const { return elementTraits_; }
  void setElementTraits(Traits* t) { elementTraits_.set(Collector::collectorOf(this), this, t); }

  // new Vector.<T>(length = 0, fixed = false).
  Atom construct(int32_t argc, Atom* argv) override;
  // Vector.<T>(value): a conversion.
  Atom call(int32_t argc, Atom* argv) override;
  // A new vector of this class of `length` zeros, with the fixed flag.
  VectorInstanceBase* createVector(uint32_t length = 0, bool fixed = false);
  // A new vector of this class holding the object's first `length`
  // elements, converted.
  VectorInstanceBase* createFromObject(ScriptObject* source, uint32_t length);

  // --- static natives shared by the families ---------------------------------
  // The generic algorithms of Array applied to a vector.
  bool _every(Atom o, ScriptObject* callback, Atom thisObject);
  void _forEach(Atom o, ScriptObject* callback, Atom thisObject);
  bool _some(Atom o, ScriptObject* callback, Atom thisObject);
  Atom _sort(Atom o, ArrayObject* args);

 private:
  GCMember<Traits> elementTraits_;
};

// The builtin family class objects: a creator each, which records the
// element type and sets the prototype.
template <class F>
class TypedVectorClass final : public VectorFamilyClass {
 public:
  static constexpr uint32_t kClassNumber = F::kClassNumber;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  using VectorFamilyClass::VectorFamilyClass;
};

using ObjectVectorClass = TypedVectorClass<VectorObjectFamily>;
using IntVectorClass = TypedVectorClass<VectorIntFamily>;
using UIntVectorClass = TypedVectorClass<VectorUIntFamily>;
using DoubleVectorClass = TypedVectorClass<VectorDoubleFamily>;
using FloatVectorClass = TypedVectorClass<VectorFloatFamily>;

// The native class records of classes 11-16.
extern const NativeClassRecord kVectorNativeClassRecord;
extern const NativeClassRecord kObjectVectorNativeClassRecord;
extern const NativeClassRecord kIntVectorNativeClassRecord;
extern const NativeClassRecord kUIntVectorNativeClassRecord;
extern const NativeClassRecord kDoubleVectorNativeClassRecord;
extern const NativeClassRecord kFloatVectorNativeClassRecord;

// The generic Vector class of a toplevel (the library must carry its record).
VectorClass* vectorClassOf(Toplevel* toplevel);
// A builtin family class of a toplevel, by class number (12-16).
VectorFamilyClass* vectorFamilyOf(Toplevel* toplevel, uint32_t classNumber);
// new Vector.<T>(length) for native code (T null: Vector.<*>).
VectorInstanceBase* newVectorOf(Toplevel* toplevel, ClassClosure* elementClass, uint32_t length);

}  // namespace tq
