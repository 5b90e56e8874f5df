/*
 * Type application here turns an element class into a family class object, which then makes
 * vectors through the creator held in its instance dispatch table. The builtin number classes and
 * null map straight to classes of the toplevel; other element classes are looked up in their own
 * domain's table, and a class is built and stored there on a miss. Construction and conversion
 * both end in createVector, which allocates first and sets the length and fixed flag afterwards.
 * The iteration statics hand the vector to Array's engine, and sorting does so too unless an
 * in-place numeric sort takes the job.
 */
#include "vm/builtins/vector/vector_class.h"

#include <cstdio>
#include <cstdlib>

#include "vm/builtins/array/array_class.h"
#include "vm/core/domains/domain.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"

namespace tq {

namespace {

// Slots start where the C++ object ends, so each offset equals the matching size. The explicit
// casts hide narrowing, so the native types have to stay under 65536 bytes.
template <class F>
constexpr NativeClassRecord familyRecord() {
  return NativeClassRecord{
      .classNumber = int32_t(F::kClassNumber),
      .creator = &TypedVectorClass<F>::createClass,
      .classSize = uint16_t(sizeof(TypedVectorClass<F>)),
      .instanceSize = uint16_t(sizeof(TypedVectorObject<F>)),
      .instanceSlotsOffset = uint16_t(sizeof(TypedVectorObject<F>)),
      .classSlotsOffset = uint16_t(sizeof(TypedVectorClass<F>)),
  };
}

// The element class number of each builtin family.
template <class F>
constexpr uint32_t elementClassNumber() {
  // The final return serves the object family. A new number family needs its own line here, or its
  // elements would be typed as Object.
  if constexpr (std::is_same_v<F, VectorIntFamily>) return builtin_classes::kInt;
  if constexpr (std::is_same_v<F, VectorUIntFamily>) return builtin_classes::kUint;
  if constexpr (std::is_same_v<F, VectorDoubleFamily>) return builtin_classes::kNumber;
  if constexpr (std::is_same_v<F, VectorFloatFamily>) return builtin_classes::kFloat;
  return builtin_classes::kObject;
}

// Anything without the object tag becomes null, so callers need one null test for undefined,
// numbers and strings alike.
ScriptObject* objectOf(Atom a) {
  return atomIsObject(a) ? static_cast<ScriptObject*>(atomPointer(a)) : nullptr;
}

}  // namespace

// Instances are described as plain ScriptObjects because construct on this class always raises an
// error, leaving no native vector layout to describe.
const NativeClassRecord kVectorNativeClassRecord{
    .classNumber = int32_t(VectorClass::kClassNumber),
    .creator = &VectorClass::createClass,
    .classSize = uint16_t(sizeof(VectorClass)),
    .instanceSize = uint16_t(sizeof(ScriptObject)),
    .instanceSlotsOffset = uint16_t(sizeof(ScriptObject)),
    .classSlotsOffset = uint16_t(sizeof(VectorClass)),
};
const NativeClassRecord kObjectVectorNativeClassRecord = familyRecord<VectorObjectFamily>();
const NativeClassRecord kIntVectorNativeClassRecord = familyRecord<VectorIntFamily>();
const NativeClassRecord kUIntVectorNativeClassRecord = familyRecord<VectorUIntFamily>();
const NativeClassRecord kDoubleVectorNativeClassRecord = familyRecord<VectorDoubleFamily>();
const NativeClassRecord kFloatVectorNativeClassRecord = familyRecord<VectorFloatFamily>();

// --- the generic class -------------------------------------------------------------

ClassClosure* VectorClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  // The memory comes from the collector, sized for the C++ class, and the constructor then runs in
  // place on it.
  void* mem = ScriptObject::allocate(classTable, sizeof(VectorClass));
  return ::new (mem) VectorClass(classTable, delegate);
}

VectorClass::VectorClass(DispatchTable* classTable, ScriptObject* delegate)
    : ClassClosure(classTable, delegate) {
  createPrototypeObject();
}

Atom VectorClass::construct(int32_t, Atom*) {
  // throwTypeError does not return, which is why no value follows. The checks below rely on the
  // same thing: code after a throw may assume that the test passed.
  toplevel()->throwTypeError(1007);
}

Atom VectorClass::applyTypeArgs(int32_t argc, Atom* argv) {
  Toplevel* top = toplevel();
  ScriptCore* c = core();
  // The count is checked before argv[0] is read. Type arguments start at argv[0], whereas
  // construct and call take their first argument from argv[1].
  if (argc != 1) {
    Traits* t = instanceTraits();
    top->throwTypeError(1128, {c->newStringUTF8(t ? t->displayName().c_str() : "Vector"),
                               c->intToString(1), c->intToString(argc)});
  }
  Atom a = argv[0];
  // Null has to be picked out first, because the class test below would refuse it with error 1107.
  if (atomIsNull(a)) return specialize(nullptr)->toAtom();
  ScriptObject* o = objectOf(a);
  ClassClosure* cls = o ? o->asClassClosure() : nullptr;
  if (!cls || !cls->instanceTraits()) top->throwVerifyError(1107);
  return specialize(cls)->toAtom();
}

VectorFamilyClass* VectorClass::specialize(ClassClosure* elementClass) {
  Toplevel* top = toplevel();
  // Vector.<*> is the builtin object family class itself. Object is not in the table below, so
  // Vector.<Object> becomes a separate class with its own traits.
  if (!elementClass) return vectorFamilyOf(top, ObjectVectorClass::kClassNumber);
  struct {
    uint32_t element, family;
  } const builtin[] = {{builtin_classes::kInt, IntVectorClass::kClassNumber},
                       {builtin_classes::kUint, UIntVectorClass::kClassNumber},
                       {builtin_classes::kNumber, DoubleVectorClass::kClassNumber},
                       {builtin_classes::kFloat, FloatVectorClass::kClassNumber}};
  // The match is by identity of the class object, not by name, so a user class that is called
  // "int" does not get the int family.
  for (auto b : builtin)
    if (top->classTable()->lookup(b.element) == elementClass) return vectorFamilyOf(top, b.family);
  Traits* itraits = elementClass->instanceTraits();
  if (!itraits) top->throwVerifyError(1107);
  Domain* domain = itraits->pool()->domain();
  Atom key = elementClass->toAtom();
  // A result that is not an object atom counts as a miss, and the class is then made anew.
  if (Atom found = domain->findParameterizedType(key); atomIsObject(found))
    return static_cast<VectorFamilyClass*>(atomPointer(found));

  String* name = makeTypeName(core(), itraits);
  DispatchTable* ctable = DispatchTable::newParameterizedClass(this, itraits, name);
  auto* vo = vectorFamilyOf(top, ObjectVectorClass::kClassNumber);
  void* mem = ScriptObject::allocate(ctable, sizeof(VectorFamilyClass));
  // On-demand classes are plain VectorFamilyClass objects, not TypedVectorClass ones, but their
  // instances come from the object family's creator.
  auto* cls = ::new (mem) VectorFamilyClass(ctable, top->classClass()->prototype());
  cls->setElementTraits(itraits);
  // The prototype is shared with Vector.<*>, so a property set on that one prototype is visible
  // from the vectors of each on-demand class.
  cls->setPrototype(vo->prototype());
  cls->setInstanceCreator(&ObjectVectorObject::createInstance);
  // createVector takes the creator from the instance dispatch table, so setting it on the class
  // alone would not be enough.
  if (DispatchTable* itable = ctable->instanceTable()) itable->setCreator(&ObjectVectorObject::createInstance);
  // The class is stored only once it is complete, so a later lookup can't meet one without element
  // type or creator. The key is the element class object, which keeps same-named classes apart.
  domain->storeParameterizedType(key, cls->toAtom());
  return cls;
}

// Null traits give "Vector.<*>". The name is for display and typing, and specialize never searches
// by it.
String* VectorClass::makeTypeName(ScriptCore* core, const Traits* elementTraits) {
  return core->internStringUTF8(Traits::vectorTypeName(elementTraits).c_str());
}

VectorInstanceBase* VectorClass::newVector(ClassClosure* elementClass, uint32_t length) {
  VectorFamilyClass* cls = specialize(elementClass);
  // The first word fills the receiver slot, which construct does not read; the length is argument
  // one.
  Atom argv[2] = {kNullObjectAtom, atomFromUint32(length)};
  return asVector(cls->construct(1, argv));
}

// --- family classes ---------------------------------------------------------------

template <class F>
ClassClosure* TypedVectorClass<F>::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  // Both the dispatch table and the class object get the creator, as in specialize.
  if (DispatchTable* itable = classTable->instanceTable())
    itable->setCreator(&TypedVectorObject<F>::createInstance);
  void* mem = ScriptObject::allocate(classTable, sizeof(TypedVectorClass));
  auto* cls = ::new (mem) TypedVectorClass(classTable, delegate);
  cls->setInstanceCreator(&TypedVectorObject<F>::createInstance);
  cls->createPrototypeObject();
  ClassClosure* element = cls->toplevel()->builtinClass(elementClassNumber<F>());
  // If the toplevel has no such element class, the element type stays null, which means that
  // elements are not checked.
  cls->setElementTraits(element ? element->instanceTraits() : nullptr);
  return cls;
}

// The member templates are defined in this source file, so each family has to be instantiated here
// for other files to link against it.
template class TypedVectorClass<VectorObjectFamily>;
template class TypedVectorClass<VectorIntFamily>;
template class TypedVectorClass<VectorUIntFamily>;
template class TypedVectorClass<VectorDoubleFamily>;
template class TypedVectorClass<VectorFloatFamily>;

VectorFamilyClass::VectorFamilyClass(DispatchTable* classTable, ScriptObject* delegate)
    : ClassClosure(classTable, delegate) {}

VectorFamilyClass::~VectorFamilyClass() = default;

bool VectorFamilyClass::gcTrace(Collector* c, size_t cursor) {
  // The element type is traced on each call, whatever the cursor, before the base class continues
  // its own work. Without this the traits could be freed while the class still uses them.
  elementTraits_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

Atom VectorFamilyClass::construct(int32_t argc, Atom* argv) {
  Toplevel* top = toplevel();
  ScriptCore* c = core();
  uint32_t length = 0;
  bool fixed = false;
  if (argc >= 1) {
    Atom a = argv[1];
    // Only numbers are accepted as a length. A string such as "3", a boolean, null or undefined
    // raises ArgumentError 2005 and is not converted.
    if (!atomIsInteger(a) && !atomIsDouble(a))
      top->throwArgumentError(2005, {c->intToString(0), c->newStringFromCString("uint")});
    // Integers wrap to 32 bits: -1 becomes 4294967295, and createVector then compares that with
    // kMaxListLength.
    length = uint32_t(atomIsInteger(a) ? int32_t(uint32_t(uint64_t(atomGetInt(a))))
                                       : doubleToInt32(atomDoubleValue(a)));
  }
  if (argc >= 2) fixed = atomToBoolean(argv[2]);
  // The surplus check comes last, so a bad length is reported as 2005 even when three arguments
  // were passed.
  if (argc > 2) {
    Traits* e = elementTraits();
    std::string name = "Vector.<" + (e ? std::string(e->name() ? utf8Text(e->name()) : "*") : "*") + ">()";
    MethodInfo* init = instanceTraits() ? instanceTraits()->init() : nullptr;
    int32_t required = init ? init->getSignature()->requiredCount() : 0;
    top->throwArgumentError(1063, {c->newStringUTF8(name.c_str()), c->intToString(required),
                                   c->intToString(argc)});
  }
  return createVector(length, fixed)->toAtom();
}

VectorInstanceBase* VectorFamilyClass::createVector(uint32_t length, bool fixed) {
  // The limit is tested before anything is allocated.
  if (length > kMaxListLength) gcAbortTooLarge();
  DispatchTable* itable = instanceVTable();
  auto* v = static_cast<VectorInstanceBase*>(itable->creator()(this));
  // Length and flag are set in one step, because set_length raises RangeError 1126 on a vector
  // that is already fixed.
  v->initLength(length, fixed);
  return v;
}

Atom VectorFamilyClass::call(int32_t argc, Atom* argv) {
  Toplevel* top = toplevel();
  if (argc != 1) top->throwArgumentError(1112, {core()->intToString(argc)});
  Atom value = argv[1];
  Traits* itraits = instanceTraits();
  if (!itraits) return value;
  ScriptObject* o = objectOf(value);
  if (!o) {
    top->throwTypeError(1034, {top->valueText(value),
                               core()->newStringUTF8(Traits::print(itraits).c_str())});
  }
  // Only an exact match of traits returns the same object uncopied. A vector of another family is
  // converted element by element.
  if (o->traits() == itraits) return value;
  // The length is read once, so elements that the source gains during the conversion are not
  // visited.
  return createFromObject(o, o->getLengthProperty())->toAtom();
}

VectorInstanceBase* VectorFamilyClass::createFromObject(ScriptObject* source, uint32_t length) {
  // The result starts empty and not fixed, since appendValue has to grow it.
  VectorInstanceBase* v = createVector(0, false);
  for (uint32_t i = 0; i < length; ++i) v->appendValue(source->getUintProperty(i));
  return v;
}

bool VectorFamilyClass::_every(Atom o, ScriptObject* callback, Atom thisObject) {
  return arrayClassOf(toplevel())->_every(o, callback, thisObject);
}

void VectorFamilyClass::_forEach(Atom o, ScriptObject* callback, Atom thisObject) {
  arrayClassOf(toplevel())->_forEach(o, callback, thisObject);
}

bool VectorFamilyClass::_some(Atom o, ScriptObject* callback, Atom thisObject) {
  return arrayClassOf(toplevel())->_some(o, callback, thisObject);
}

Atom VectorFamilyClass::_sort(Atom o, ArrayObject* args) {
  // A NUMERIC sort of a number family (DESCENDING allowed, no comparison
  // function, no UNIQUESORT or RETURNINDEXEDARRAY) sorts the elements in
  // place in the generic engine's order; everything else, and content under
  // the old integer rule, takes the generic engine.
  if (args && args->getLength() > 0) {
    // Only a number in first place can select the in-place sort; a comparison function there goes
    // to the generic engine.
    Atom first = args->getUintProperty(0);
    if (atomIsNumber(first)) {
      int32_t options = atomToInt32(first);
      bool numeric = options & array_sort::kNumeric;
      bool plain = !(options & (array_sort::kUniqueSort | array_sort::kReturnIndexedArray));
      bool modern = core()->currentCompatibilityBits() & kArrayCompatLevel2;
      VectorInstanceBase* v = asVector(o);
      // sortNumbers does the sorting as a side effect, so it must be tested last. If it returns
      // false, or o is no vector, control falls through to Array's sort.
      if (numeric && plain && modern && v && v->sortNumbers(options & array_sort::kDescending))
        return o;
    }
  }
  return arrayClassOf(toplevel())->_sort(o, args);
}

// --- lookups ----------------------------------------------------------------------

VectorClass* vectorClassOf(Toplevel* toplevel) {
  ClassClosure* cls = toplevel->builtinClass(VectorClass::kClassNumber);
  // dynamic_cast of null gives null, so a missing class and a class without the native type both
  // end in the abort.
  auto* v = dynamic_cast<VectorClass*>(cls);
  if (!v) {
    std::fprintf(stderr, "internal error: the builtin Vector class has no native record\n");
    std::abort();
  }
  return v;
}

VectorFamilyClass* vectorFamilyOf(Toplevel* toplevel, uint32_t classNumber) {
  // Class number 11 fails this cast too, because the generic Vector class is not a family class.
  auto* v = dynamic_cast<VectorFamilyClass*>(toplevel->builtinClass(classNumber));
  if (!v) {
    std::fprintf(stderr, "internal error: builtin vector class %u has no native record\n",
                 classNumber);
    std::abort();
  }
  return v;
}

VectorInstanceBase* newVectorOf(Toplevel* toplevel, ClassClosure* elementClass, uint32_t length) {
  return vectorClassOf(toplevel)->newVector(elementClass, length);
}

}  // namespace tq
