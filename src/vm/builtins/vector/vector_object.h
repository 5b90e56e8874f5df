// Vector instances: five families over guarded element lists.
//
// Vector.<int> and Vector.<uint> keep 32-bit integers, Vector.<Number>
// doubles, Vector.<float> singles (Int32List, UInt32List, DoubleList,
// FloatList: blocks of the non-collected allocator) and every other vector
// value words (an AtomList in one collected block, stores counted). One
// template over the element type builds them all; the families differ only
// in the element list, the conversion of a stored value, the zero and the
// comparison `includes` uses.
//
// Rules every operation keeps:
// - A value is converted to the element type before anything is checked or
//   moved: the conversion may run script (valueOf) that shortens, grows or
//   fixes this vector, so no position or length is computed before it. The
//   natives taking several values convert them all into a scanned temporary
//   first, then delete and insert.
// - A fixed vector changes no length: every length-changing native raises
//   RangeError 1126 before doing anything.
// - A list holds at most 2^27 - 1 elements; a longer request (a negative
//   length taken as unsigned included) ends in the collector's too-large
//   failure.
#pragma once

#include <cstdint>

#include "gc/lists/managed_lists.h"
#include "gc/lists/plain_lists.h"
#include "vm/core/model/script_object.h"

namespace tq {

class ClassClosure;
class VectorFamilyClass;

// The calling code's compatibility bit under which index errors of the
// Number and name paths are range errors (older content) rather than
// reference errors.
inline constexpr uint32_t kVectorCompatRangeErrors = 0x4;

// How a property name reads as a vector index.
enum class VectorName : uint8_t {
  kIndex,            // *index is the element index
  kNumericNonIndex,  // a number that is no index (fraction, too large, negative)
  kNonNumeric,       // an ordinary name
};
VectorName classifyVectorName(Atom name, uint32_t* index, bool* negative);

class VectorInstanceBase : public ScriptObject {
 public:
  VectorInstanceBase(DispatchTable* table, ScriptObject* delegate, ClassClosure* cls);
  ~VectorInstanceBase() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  // The class object that made the instance.
  VectorFamilyClass* vectorClass() const;
  bool isFixed() const { return fixed_ != 0; }

  // --- the family's operations ------------------------------------------------
  virtual uint32_t length() const = 0;
  // `set length`: the fixed check, then zeros in or elements out; growing
  // past the capacity reallocates to exactly the new length.
  virtual void setLength(uint32_t n) = 0;
  // The element at i as a value word (i below the length).
  virtual Atom elementAtom(uint32_t i) = 0;

  // --- the object's operations ------------------------------------------------
  Atom getAtomProperty(Atom name) override;
  void setAtomProperty(Atom name, Atom value) override;
  bool hasAtomProperty(Atom name) override;
  bool hasUintProperty(uint32_t index) override { return index < length(); }
  Atom nextName(int32_t index) override;
  Atom nextValue(int32_t index) override;
  int32_t nextNameIndex(int32_t index) override;
  uint32_t getLengthProperty() override { return length(); }
  void setLengthProperty(uint32_t n) override { setLength(n); }

  // Element access by a Number index (the precompiled code's generic path
  // and the Number-keyed property protocol): an integral index in range
  // reads or stores; anything else raises as the compatibility bits say.
  Atom getAtNumberIndexAtom(double x);
  void setAtNumberIndexAtom(double x, Atom value);

  // --- natives common to the families -------------------------------------
  uint32_t get_length() { return length(); }
  void set_length(uint32_t n) { setLength(n); }
  bool get_fixed() const { return isFixed(); }
  void set_fixed(bool f) { fixed_ = f ? 1 : 0; }
  bool isEmpty() { return getLengthProperty() == 0; }
  // A new empty vector of the receiver's own class.
  VectorInstanceBase* newThisType();

  virtual uint32_t push(int32_t count, const Atom* values) = 0;
  virtual uint32_t unshift(int32_t count, const Atom* values) = 0;
  virtual Atom pop() = 0;
  virtual Atom shift() = 0;
  virtual void insertAt(int32_t index, Atom value) = 0;
  virtual Atom removeAt(int32_t index) = 0;
  // Vector$uint's removeAt: the index is unsigned, so nothing counts from
  // the end (-1 arrives as 4294967295 and is out of range).
  virtual Atom removeAtUnsigned(uint32_t index) = 0;
  virtual bool includes(Atom value) = 0;
  virtual void _reverse() = 0;
  // The NUMERIC sort of a number family in place, in the generic sort's
  // order; false (nothing done) for object vectors.
  virtual bool sortNumbers(bool descending) = 0;
  virtual void _spliceHelper(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount,
                             Atom source, int32_t offset) = 0;
  virtual VectorInstanceBase* _map(ScriptObject* callback, Atom receiver) = 0;
  virtual VectorInstanceBase* _filter(ScriptObject* callback, Atom receiver) = 0;
  // Appends a value converted to the element type (createFromObject,
  // concat and the slice of the script half).
  virtual void appendValue(Atom value) = 0;

  // For createVector: the length while the fixed flag is still clear, then
  // the flag.
  void initLength(uint32_t n, bool fixed);

 protected:
  // RangeError 1126 when fixed.
  void checkFixed();
  [[noreturn]] void throwIndexError(String* index, uint32_t range);
  [[noreturn]] void throwIndexError(uint32_t index, uint32_t range);
  // The vector's own class text for a reference error (its type name).
  [[noreturn]] void throwNameError(int32_t id, Atom name);
  // Calls callback(element i, i, this) with the receiver.
  Atom callElement(ScriptObject* callback, Atom receiver, uint32_t i);

  GCMemberRC<ClassClosure> class_;
  uint8_t fixed_ = 0;
};

// The element families.
struct VectorIntFamily {
  using Elem = int32_t;
  using List = Int32List;
  static constexpr uint32_t kClassNumber = 13;
};
struct VectorUIntFamily {
  using Elem = uint32_t;
  using List = UInt32List;
  static constexpr uint32_t kClassNumber = 14;
};
struct VectorDoubleFamily {
  using Elem = double;
  using List = DoubleList;
  static constexpr uint32_t kClassNumber = 15;
};
struct VectorFloatFamily {
  using Elem = float;
  using List = FloatList;
  static constexpr uint32_t kClassNumber = 16;
};
struct VectorObjectFamily {
  using Elem = Atom;
  using List = AtomList;
  static constexpr uint32_t kClassNumber = 12;
};

template <class F>
class TypedVectorObject final : public VectorInstanceBase {
 public:
  using Elem = typename F::Elem;
  using List = typename F::List;
  static constexpr bool kObjects = std::is_same_v<Elem, Atom>;

  // An empty instance of the class (the class's instance creator).
  static ScriptObject* createInstance(ClassClosure* cls);

  TypedVectorObject(DispatchTable* table, ScriptObject* delegate, ClassClosure* cls);
  ~TypedVectorObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  size_t bytesUsed() const override;
  // The element block (an object vector's elements too), then the base's.
  void visitReferences(HeapGraphVisitor& visitor) override;

  // --- elements ------------------------------------------------------------------
  // The stored form of a value (may run script: valueOf, a coercion).
  Elem convert(Atom value);
  Atom box(Elem e);
  static Elem zero() { return kObjects ? Elem(kNullObjectAtom) : Elem(0); }
  uint32_t length() const override { return list_.length(); }
  void setLength(uint32_t n) override;
  Atom elementAtom(uint32_t i) override { return box(list_.get(i)); }
  const List& list() const { return list_; }

  // --- the property protocol by index ------------------------------------------
  Atom getUintProperty(uint32_t index) override;
  void setUintProperty(uint32_t index, Atom value) override;

  // --- typed accessors of precompiled code ---------------------------------------
  Elem getAtUintIndex(uint32_t index) {
    if (index >= list_.length()) throwIndexError(index, list_.length());
    return list_.get(index);
  }
  void setAtUintIndex(uint32_t index, Elem v) {
    uint32_t len = list_.length();
    if (index < len)
      list_.set(index, v);
    else if (index == len && !fixed_)
      list_.add(v);
    else
      throwIndexError(index, len);
  }
  Elem getAtIntIndex(int32_t index);
  void setAtIntIndex(int32_t index, Elem v);
  Elem getAtNumberIndex(double x);
  void setAtNumberIndex(double x, Elem v);

  // --- natives -------------------------------------------------------------------
  uint32_t push(int32_t count, const Atom* values) override;
  uint32_t unshift(int32_t count, const Atom* values) override;
  Atom pop() override;
  Atom shift() override;
  void insertAt(int32_t index, Atom value) override;
  Atom removeAt(int32_t index) override;
  Atom removeAtUnsigned(uint32_t index) override;
  bool includes(Atom value) override;
  void _reverse() override { list_.reverse(); }
  bool sortNumbers(bool descending) override;
  void _spliceHelper(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, Atom source,
                     int32_t offset) override;
  VectorInstanceBase* _map(ScriptObject* callback, Atom receiver) override;
  VectorInstanceBase* _filter(ScriptObject* callback, Atom receiver) override;
  void appendValue(Atom value) override { list_.add(convert(value)); }

 private:
  // Converts `count` values into `out` (a scanned temporary).
  void convertAll(const Atom* values, uint32_t count, Elem* out);
  void insertElems(uint32_t index, const Elem* elems, uint32_t count, uint32_t deleteCount);

  List list_;
};

using IntVectorObject = TypedVectorObject<VectorIntFamily>;
using UIntVectorObject = TypedVectorObject<VectorUIntFamily>;
using DoubleVectorObject = TypedVectorObject<VectorDoubleFamily>;
using FloatVectorObject = TypedVectorObject<VectorFloatFamily>;
using ObjectVectorObject = TypedVectorObject<VectorObjectFamily>;

extern template class TypedVectorObject<VectorIntFamily>;
extern template class TypedVectorObject<VectorUIntFamily>;
extern template class TypedVectorObject<VectorDoubleFamily>;
extern template class TypedVectorObject<VectorFloatFamily>;
extern template class TypedVectorObject<VectorObjectFamily>;

// The vector behind a value, or null: any of the five families.
VectorInstanceBase* asVector(Atom value);

}  // namespace tq
