/*
 * Implements script-visible vectors: a common base that interprets property names and numeric
 * indices, and a template that stores typed elements in a list. Atom-based reads and writes are
 * first classified or range-tested, then go to getUintProperty or setUintProperty, where box and
 * convert translate between atoms and raw elements. Bulk insertions fill a temporary buffer with
 * elements before insertElems changes the list in one splice. Converting an atom can run script
 * that resizes or fixes the same vector, so lengths and the fixed_ flag are read again after
 * conversion. Operations that change the length, such as push, pop and setLength, call checkFixed
 * first.
 */
#include "vm/builtins/vector/vector_object.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "gc/collector/enter_scope.h"
#include "gc/collector/heap_graph.h"
#include "vm/builtins/array/array_sort.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"

namespace tq {

// --- names --------------------------------------------------------------------------

VectorName classifyVectorName(Atom name, uint32_t* index, bool* negative) {
  *negative = false;
  // The three number-like tags can all yield an index; other tags are left to ordinary property
  // lookup. *index is meaningful only with kIndex, and *negative lets callers treat a name such as
  // -1 differently from 1.5.
  switch (atomTag(name)) {
    case kAtomInteger: {
      int64_t v = atomGetInt(name);
      if (v >= 0 && v <= 0xFFFFFFFFLL) {
        *index = uint32_t(v);
        return VectorName::kIndex;
      }
      *negative = v < 0;
      return VectorName::kNumericNonIndex;
    }
    case kAtomDouble: {
      double d = atomDoubleValue(name);
      if (std::isnan(d)) return VectorName::kNonNumeric;
      // A double -0.0 passes this test and becomes index 0, while the string "-0" is rejected
      // further down by its sign bit.
      if (d >= 0 && d <= 4294967295.0 && d == std::trunc(d)) {
        *index = uint32_t(d);
        return VectorName::kIndex;
      }
      *negative = d < 0;
      return VectorName::kNumericNonIndex;
    }
    case kAtomString: {
      if (atomIsNull(name)) return VectorName::kNonNumeric;
      auto* s = static_cast<String*>(atomPointer(name));
      if (s->getIndex(*index)) return VectorName::kIndex;
      if (s->isEmpty()) return VectorName::kNonNumeric;
      uint32_t first = s->charCodeAt(0);
      // Only a leading digit or minus sign is worth a numeric conversion. Names such as "length"
      // leave here and are looked up as ordinary properties.
      if (first != '-' && (first < '0' || first > '9')) return VectorName::kNonNumeric;
      double d = atomToNumber(name);
      // Text that starts like a number but does not parse, such as "1abc", is an ordinary name and
      // not a bad index.
      if (std::isnan(d)) return VectorName::kNonNumeric;
      *negative = first == '-';
      // When getIndex has declined the string, the number must be whole, non-negative and at most
      // 2147483647. So "1.5" and "-0" are numeric but not indices, while a spelling such as "1e3"
      // gives index 1000 here.
      if (d != std::trunc(d) || d < 0 || d > 2147483647.0 || (d == 0 && std::signbit(d)))
        return VectorName::kNumericNonIndex;
      *index = uint32_t(d);
      return VectorName::kIndex;
    }
    default:
      return VectorName::kNonNumeric;
  }
}

VectorInstanceBase* asVector(Atom value) {
  if (!atomIsObject(value)) return nullptr;
  // The cast to ScriptObject relies on the tag test above. The dynamic cast then gives null for
  // objects that are not vectors, so callers must test the result.
  return dynamic_cast<VectorInstanceBase*>(static_cast<ScriptObject*>(atomPointer(value)));
}

// --- the base -----------------------------------------------------------------------

VectorInstanceBase::VectorInstanceBase(DispatchTable* table, ScriptObject* delegate,
                                       ClassClosure* cls)
    : ScriptObject(table, delegate) {
  class_ = cls;
}

VectorInstanceBase::~VectorInstanceBase() = default;

bool VectorInstanceBase::gcTrace(Collector* c, size_t cursor) {
  class_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

VectorFamilyClass* VectorInstanceBase::vectorClass() const {
  // The downcast is unchecked, so the class handed to the constructor must be a VectorFamilyClass.
  return static_cast<VectorFamilyClass*>(class_.get());
}

void VectorInstanceBase::initLength(uint32_t n, bool fixed) {
  // setLength begins with checkFixed, so the flag has to be clear while the initial length is set
  // and may take its final value only afterwards.
  fixed_ = 0;
  if (n) setLength(n);
  fixed_ = fixed ? 1 : 0;
}

void VectorInstanceBase::checkFixed() {
  if (fixed_) toplevel()->throwRangeError(1126);
}

void VectorInstanceBase::throwIndexError(String* index, uint32_t range) {
  toplevel()->throwRangeError(1125, {index, core()->uintToString(range)});
}

void VectorInstanceBase::throwIndexError(uint32_t index, uint32_t range) {
  throwIndexError(core()->uintToString(index), range);
}

void VectorInstanceBase::throwNameError(int32_t id, Atom name) {
  Multiname m(toplevel()->publicNamespace(), core()->atomToString(name));
  toplevel()->throwReferenceError(id, m, traits());
}

VectorInstanceBase* VectorInstanceBase::newThisType() {
  // The new vector comes from this vector's own class, so it has the same element type.
  return vectorClass()->createVector();
}

Atom VectorInstanceBase::callElement(ScriptObject* callback, Atom receiver, uint32_t i) {
  // Slot 0 carries the receiver and is not counted, which is why four slots go with a count of 3:
  // element, index and the vector itself.
  Atom argv[4] = {receiver, elementAtom(i), atomFromUint32(i), toAtom()};
  return callback->call(3, argv);
}

Atom VectorInstanceBase::getAtomProperty(Atom name) {
  uint32_t index = 0;
  bool negative = false;
  switch (classifyVectorName(name, &index, &negative)) {
    case VectorName::kIndex:
      return getUintProperty(index);
    case VectorName::kNumericNonIndex:
      // With the compatibility bit set, any numeric non-index raises 1125. Without it, 1.5 raises
      // 1069, but -1 falls through to the ordinary lookup on ScriptObject.
      if (core()->currentCompatibilityBits() & kVectorCompatRangeErrors)
        throwIndexError(core()->atomToString(name), length());
      if (!negative) throwNameError(1069, name);
      break;
    case VectorName::kNonNumeric:
      break;
  }
  return ScriptObject::getAtomProperty(name);
}

void VectorInstanceBase::setAtomProperty(Atom name, Atom value) {
  uint32_t index = 0;
  bool negative = false;
  VectorName kind = classifyVectorName(name, &index, &negative);
  // Indices are the only names that can be stored. setUintProperty does the conversion and the
  // bounds handling.
  if (kind == VectorName::kIndex) return setUintProperty(index, value);
  if (kind == VectorName::kNumericNonIndex &&
      (core()->currentCompatibilityBits() & kVectorCompatRangeErrors))
    throwIndexError(core()->atomToString(name), length());
  // Vectors take no named properties.
  throwNameError(1056, name);
}

bool VectorInstanceBase::hasAtomProperty(Atom name) {
  uint32_t index = 0;
  bool negative = false;
  switch (classifyVectorName(name, &index, &negative)) {
    case VectorName::kIndex:
      return index < length();
    case VectorName::kNumericNonIndex:
      // Follows the split in getAtomProperty without raising: where a read would throw, the answer
      // is false, and a negative name without the compatibility bit is still looked up on
      // ScriptObject.
      if ((core()->currentCompatibilityBits() & kVectorCompatRangeErrors) || !negative)
        return false;
      break;
    case VectorName::kNonNumeric:
      break;
  }
  return ScriptObject::hasAtomProperty(name);
}

int32_t VectorInstanceBase::nextNameIndex(int32_t index) {
  // Enumeration cursors are one-based because 0 means the end. A vector of length 3 goes 0, 1, 2,
  // 3 and then back to 0, and nextName and nextValue subtract 1 to reach the element.
  return uint32_t(index) < length() ? index + 1 : 0;
}

Atom VectorInstanceBase::nextName(int32_t index) {
  if (index <= 0 || uint32_t(index) > length()) return kNullObjectAtom;
  return atomFromUint32(uint32_t(index - 1));
}

Atom VectorInstanceBase::nextValue(int32_t index) {
  if (index <= 0 || uint32_t(index) > length()) return kUndefinedAtom;
  return getUintProperty(uint32_t(index - 1));
}

namespace {

// x as an index below `limit` (the read's length, or the store's length
// plus one when not fixed), or false.
bool numberIndex(double x, uint32_t limit, uint32_t* out) {
  int32_t i = doubleToInt32(x);
  // Converting back to double exposes any change made by the 32-bit conversion: 1.5 becomes 1 and
  // 4294967296 wraps to 0, and neither equals x. NaN fails too, since it compares unequal to
  // everything.
  if (i < 0 || double(i) != x || uint32_t(i) >= limit) return false;
  *out = uint32_t(i);
  return true;
}

bool isIntegralUpTo(double x, double max) {
  return x >= 0 && x <= max && x == std::trunc(x);
}

}  // namespace

Atom VectorInstanceBase::getAtNumberIndexAtom(double x) {
  uint32_t i;
  if (numberIndex(x, length(), &i)) return getUintProperty(i);
  Atom name = atomFromDouble(Collector::collectorOf(this), x);
  // Without the compatibility bit, a value that could not be an index at all, such as 1.5 or -1,
  // raises the name error 1069. A whole number that is merely too large, such as 7 in a vector of
  // length 3, gets range error 1125.
  if (!isIntegralUpTo(x, 4294967294.0) &&
      !(core()->currentCompatibilityBits() & kVectorCompatRangeErrors))
    throwNameError(1069, name);
  throwIndexError(core()->doubleToString(x), length());
}

void VectorInstanceBase::setAtNumberIndexAtom(double x, Atom value) {
  uint32_t i;
  // A vector that is not fixed accepts one position past the end, which appends. With length 3 the
  // limit is 4, so index 3 is stored and index 4 raises, and the error reports that same limit.
  uint32_t limit = length() + (fixed_ ? 0 : 1);
  if (numberIndex(x, limit, &i)) return setUintProperty(i, value);
  Atom name = atomFromDouble(Collector::collectorOf(this), x);
  if (!isIntegralUpTo(x, 4294967295.0) &&
      !(core()->currentCompatibilityBits() & kVectorCompatRangeErrors))
    throwNameError(1056, name);
  throwIndexError(core()->doubleToString(x), limit);
}

// --- the families ---------------------------------------------------------------------

template <class F>
ScriptObject* TypedVectorObject<F>::createInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  // The same instance table is used to allocate the memory and to construct the object in place,
  // so the two must stay in agreement.
  void* mem = ScriptObject::allocate(itable, sizeof(TypedVectorObject));
  return ::new (mem) TypedVectorObject(itable, cls->prototype(), cls);
}

template <class F>
TypedVectorObject<F>::TypedVectorObject(DispatchTable* table, ScriptObject* delegate,
                                        ClassClosure* cls)
    : VectorInstanceBase(table, delegate, cls), list_(Collector::collectorOf(this), 4) {}

template <class F>
TypedVectorObject<F>::~TypedVectorObject() {
  // The element block goes back to its allocator now, not when the object's
  // memory is reused.
  list_.release();
}

template <class F>
bool TypedVectorObject<F>::gcTrace(Collector* c, size_t cursor) {
  // The list is traced here, and the base call then traces the class reference and the
  // ScriptObject part. Dropping any link of this chain would hide live references from the
  // collector.
  list_.trace(c);
  return VectorInstanceBase::gcTrace(c, cursor);
}

template <class F>
size_t TypedVectorObject<F>::bytesUsed() const {
  size_t n = ScriptObject::bytesUsed();
  // A released list has no block to count. Otherwise the size is the capacity plus one extra
  // element slot, or two for object vectors: an int vector of capacity 4 adds 5 * 4 = 20 bytes.
  if (!list_.isReleased()) n += size_t(list_.capacity() + (kObjects ? 2 : 1)) * sizeof(Elem);
  return n;
}

template <class F>
void TypedVectorObject<F>::visitReferences(HeapGraphVisitor& visitor) {
  if (!list_.isReleased()) {
    visitor.visitBlock(this, list_.block());
    // Only object elements can refer to other heap objects, so numeric vectors report just their
    // block.
    if constexpr (kObjects)
      for (uint32_t i = 0, n = list_.length(); i < n; ++i) visitor.visitValue(this, list_.get(i), false);
  }
  ScriptObject::visitReferences(visitor);
}

template <class F>
typename F::Elem TypedVectorObject<F>::convert(Atom v) {
  if constexpr (std::is_same_v<Elem, int32_t>) {
    // Keeps the low 32 bits, so 4294967297 is stored as 1. The unsigned branch wraps the same way
    // and turns -1 into 4294967295.
    if (atomIsInteger(v)) return int32_t(uint32_t(uint64_t(atomGetInt(v))));
    return doubleToInt32(atomToNumber(v));
  } else if constexpr (std::is_same_v<Elem, uint32_t>) {
    if (atomIsInteger(v)) return uint32_t(uint64_t(atomGetInt(v)));
    return uint32_t(doubleToInt32(atomToNumber(v)));
  } else if constexpr (std::is_same_v<Elem, double>) {
    return atomToNumber(v);
  } else if constexpr (std::is_same_v<Elem, float>) {
    return atomToFloat(v);
  } else {
    // A class without element traits takes atoms unchanged. With Object as the element type, only
    // undefined is altered, to null. Other types go through coerce, so this branch needs the class
    // to be set already.
    Traits* t = vectorClass()->elementTraits();
    if (!t) return v;
    if (t == toplevel()->objectClass()->instanceTraits())
      return atomIsUndefinedWord(v) ? kNullObjectAtom : v;
    return toplevel()->coerce(v, t);
  }
}

template <class F>
Atom TypedVectorObject<F>::box(Elem e) {
  if constexpr (std::is_same_v<Elem, int32_t>)
    return atomFromInt32(e);
  else if constexpr (std::is_same_v<Elem, uint32_t>)
    return atomFromUint32(e);
  else if constexpr (std::is_same_v<Elem, double>)
    return atomFromDouble(Collector::collectorOf(this), e);
  else if constexpr (std::is_same_v<Elem, float>)
    return atomBoxFloat(Collector::collectorOf(this), e);
  else
    return e;
}

template <class F>
void TypedVectorObject<F>::setLength(uint32_t n) {
  checkFixed();
  // The limit is tested before any storage is requested, so an oversized length leaves the list
  // untouched.
  if (n > kMaxListLength) gcAbortTooLarge();
  // Growing past the capacity takes exactly the new length.
  if (n > list_.capacity()) list_.setCapacity(n);
  list_.resize(n);
}

template <class F>
Atom TypedVectorObject<F>::getUintProperty(uint32_t index) {
  if (index >= list_.length()) throwIndexError(index, list_.length());
  return box(list_.get(index));
}

template <class F>
void TypedVectorObject<F>::setUintProperty(uint32_t index, Atom value) {
  // The conversion first: it may run script that changes this vector.
  Elem e = convert(value);
  // The index is judged against the list as it stands after the conversion, not as it was on
  // entry.
  setAtUintIndex(index, e);
}

template <class F>
typename F::Elem TypedVectorObject<F>::getAtIntIndex(int32_t index) {
  uint32_t len = list_.length();
  // The unsigned cast lets one comparison cover negative input, as -1 becomes 4294967295. The
  // message still shows the signed value.
  if (uint32_t(index) >= len) throwIndexError(core()->intToString(index), len);
  return list_.get(uint32_t(index));
}

template <class F>
void TypedVectorObject<F>::setAtIntIndex(int32_t index, Elem v) {
  uint32_t len = list_.length();
  uint32_t i = uint32_t(index);
  // Three outcomes for length 3: index 2 overwrites, index 3 appends unless the vector is fixed,
  // and index 4 raises.
  if (i < len)
    list_.set(i, v);
  else if (i == len && !fixed_)
    list_.add(v);
  else
    throwIndexError(core()->intToString(index), len);
}

template <class F>
typename F::Elem TypedVectorObject<F>::getAtNumberIndex(double x) {
  uint32_t i;
  if (numberIndex(x, list_.length(), &i)) return list_.get(i);
  getAtNumberIndexAtom(x);  // raises
  // Not reached in practice, because the call above raises for an x that failed the same index
  // test. It only gives the function a return value.
  return zero();
}

template <class F>
void TypedVectorObject<F>::setAtNumberIndex(double x, Elem v) {
  uint32_t i;
  if (numberIndex(x, list_.length() + (fixed_ ? 0 : 1), &i)) return setAtUintIndex(i, v);
  setAtNumberIndexAtom(x, kUndefinedAtom);  // raises: x is no index in range
}

template <class F>
void TypedVectorObject<F>::convertAll(const Atom* values, uint32_t count, Elem* out) {
  // Values are converted strictly in order, and any of them may run script. The output must
  // therefore be storage that the collector scans and that script cannot resize, which rules out
  // writing directly into the list.
  for (uint32_t k = 0; k < count; ++k) out[k] = convert(values[k]);
}

template <class F>
void TypedVectorObject<F>::insertElems(uint32_t index, const Elem* elems, uint32_t count,
                                       uint32_t deleteCount) {
  uint32_t len = list_.length();
  // The index has to be clamped before deleteCount, or len - index would wrap around. With length
  // 5, index 3 and deleteCount 9, two elements are removed.
  if (index > len) index = len;
  deleteCount = std::min(deleteCount, len - index);
  // The sum is done in 64 bits so that a huge count cannot wrap past the limit. The fixed flag is
  // not consulted here; push, unshift and insertAt check it just before calling.
  if (uint64_t(len) - deleteCount + count > kMaxListLength) gcAbortTooLarge();
  list_.splice(index, count, deleteCount, elems);
}

// A buffer for converted values: on the machine stack when small, else in
// the collector's scanned temporaries; both are seen by the collector.
template <class Elem>
class ElemBuffer {
 public:
  ElemBuffer(Collector* c, uint32_t count) {
    if (count > kInline) {
      scope_.emplace(c, size_t(count) * sizeof(Elem));
      data_ = static_cast<Elem*>(scope_->data());
    } else {
      data_ = inline_;
    }
  }
  Elem* data() { return data_; }

 private:
  // About 4000 bytes stay inline, which is 1000 ints or 500 doubles. Since data_ may point into
  // the object itself, a copied buffer would still refer to the original's storage.
  static constexpr uint32_t kInline = 4000 / sizeof(Elem);
  std::optional<ScannedTempScope> scope_;
  Elem* data_;
  Elem inline_[kInline];
};

template <class F>
uint32_t TypedVectorObject<F>::push(int32_t count, const Atom* values) {
  // Checked first so that a fixed vector raises before any argument's conversion can run script.
  checkFixed();
  uint32_t n = uint32_t(std::max(count, 0));
  ElemBuffer<Elem> buf(Collector::collectorOf(this), n);
  convertAll(values, n, buf.data());
  // The conversions may have fixed the vector.
  checkFixed();
  // The length is read only now, so the values land at the current end even if a conversion
  // resized the vector.
  insertElems(list_.length(), buf.data(), n, 0);
  return list_.length();
}

template <class F>
uint32_t TypedVectorObject<F>::unshift(int32_t count, const Atom* values) {
  checkFixed();
  uint32_t n = uint32_t(std::max(count, 0));
  ElemBuffer<Elem> buf(Collector::collectorOf(this), n);
  convertAll(values, n, buf.data());
  checkFixed();
  // The whole batch goes in front in argument order: unshifting a and b onto [c] gives [a, b, c].
  insertElems(0, buf.data(), n, 0);
  return list_.length();
}

template <class F>
Atom TypedVectorObject<F>::pop() {
  checkFixed();
  // An empty vector does not raise. Object vectors return undefined, while numeric ones return
  // zero, since their results are always numbers.
  if (list_.length() == 0) return kObjects ? kUndefinedAtom : box(zero());
  return box(list_.removeLast());
}

template <class F>
Atom TypedVectorObject<F>::shift() {
  checkFixed();
  if (list_.length() == 0) return kObjects ? kUndefinedAtom : box(zero());
  return box(list_.removeAt(0));
}

template <class F>
void TypedVectorObject<F>::insertAt(int32_t index, Atom value) {
  // Object vectors coerce before the fixed check; the numeric families
  // check first. Either way the position is computed after the conversion.
  if (!kObjects) checkFixed();
  Elem e = convert(value);
  checkFixed();
  uint32_t len = list_.length();
  // Negative positions count from the end in 64-bit arithmetic and stop at 0. With length 4, -1
  // gives 3 and -9 gives 0; the clamp below turns 10 into 4, which appends.
  int64_t at = index < 0 ? std::max<int64_t>(int64_t(index) + len, 0) : int64_t(index);
  insertElems(uint32_t(std::min<int64_t>(at, len)), &e, 1, 0);
}

template <class F>
Atom TypedVectorObject<F>::removeAt(int32_t index) {
  checkFixed();
  uint32_t len = list_.length();
  int64_t at = index < 0 ? std::max<int64_t>(int64_t(index) + len, 0) : int64_t(index);
  // Unlike insertAt, a position past the end raises instead of being clamped. On an empty vector,
  // -1 is raised to 0, which is still not below the length, so it raises as well.
  if (at >= int64_t(len)) throwIndexError(uint32_t(index), len);
  return box(list_.removeAt(uint32_t(at)));
}

template <class F>
Atom TypedVectorObject<F>::removeAtUnsigned(uint32_t index) {
  checkFixed();
  uint32_t len = list_.length();
  if (index >= len) throwIndexError(index, len);
  return box(list_.removeAt(index));
}

template <class F>
bool TypedVectorObject<F>::sortNumbers(bool descending) {
  // The result tells the caller whether sorting was done. Object elements are not ordered here, so
  // false leaves that work to the caller, while numeric data is sorted in place.
  if constexpr (kObjects) {
    (void)descending;
    return false;
  } else {
    arraySortNumbers(list_.data(), list_.length(), descending);
    return true;
  }
}

template <class F>
bool TypedVectorObject<F>::includes(Atom value) {
  uint32_t len = list_.length();
  if constexpr (kObjects) {
    // Strict equality compares without converting, so the length taken on entry remains valid
    // through the loop.
    for (uint32_t i = 0; i < len; ++i)
      if (atomStrictEquals(list_.get(i), value) == kTrueAtom) return true;
    return false;
  } else if constexpr (std::is_floating_point_v<Elem>) {
    double d = atomToNumber(value);
    len = list_.length();  // valueOf may have changed it
    // Elements are compared as doubles. Searching for NaN finds nothing, because NaN never equals
    // itself.
    for (uint32_t i = 0; i < len; ++i)
      if (double(list_.get(i)) == d) return true;
    return false;
  } else {
    Elem e = convert(value);
    len = list_.length();
    // Integer equality with the value's own number: 1.5 finds no 1.
    double d = atomToNumber(value);
    // Also rejects values that wrapped during conversion: in a uint vector -1 converts to
    // 4294967295, and without this test it would match an element holding that number.
    if (double(e) != d) return false;
    for (uint32_t i = 0; i < len; ++i)
      if (list_.get(i) == e) return true;
    return false;
  }
}

template <class F>
void TypedVectorObject<F>::_spliceHelper(uint32_t insertPoint, uint32_t insertCount,
                                         uint32_t deleteCount, Atom source, int32_t offset) {
  // No script runs while positions are live: the values are read and
  // converted into a temporary first, then the list is changed in one step.
  ScriptObject* src = atomIsObject(source) ? static_cast<ScriptObject*>(atomPointer(source)) : nullptr;
  // With no source object the call is a pure deletion, and insertCount and offset are ignored.
  if (!src) {
    insertElems(insertPoint, nullptr, 0, deleteCount);
    return;
  }
  if (insertCount > kMaxListLength) gcAbortTooLarge();
  ElemBuffer<Elem> buf(Collector::collectorOf(this), insertCount);
  // An identical vtable means the source has the same element type, so raw elements are copied
  // without boxing or conversion. Other sources are read through their own getUintProperty, and
  // each value is converted.
  auto* same = src->vtable() == vtable() ? static_cast<TypedVectorObject*>(src) : nullptr;
  if (same) {
    uint32_t srcLen = same->list_.length();
    for (uint32_t k = 0; k < insertCount; ++k) {
      // The 64-bit sum keeps offset plus k from wrapping back to a valid position. With offset 2,
      // three inserts and a source of length 4, k = 2 reaches 4 and raises before this list has
      // changed.
      uint64_t at = uint64_t(uint32_t(offset)) + k;
      if (at >= srcLen) throwIndexError(uint32_t(at), srcLen);
      buf.data()[k] = same->list_.get(uint32_t(at));
    }
  } else {
    for (uint32_t k = 0; k < insertCount; ++k)
      buf.data()[k] = convert(src->getUintProperty(uint32_t(offset) + k));
  }
  // The values are already in the buffer, so a vector can be spliced from itself without reading
  // elements the splice has moved.
  insertElems(insertPoint, buf.data(), insertCount, deleteCount);
}

template <class F>
VectorInstanceBase* TypedVectorObject<F>::_map(ScriptObject* callback, Atom receiver) {
  // The length is fixed on entry, so elements the callback appends are not visited. The result is
  // created at full length, and without a callback it is returned with its initial contents.
  uint32_t len = list_.length();
  auto* r = static_cast<TypedVectorObject*>(vectorClass()->createVector(len, false));
  if (!callback) return r;
  for (uint32_t i = 0; i < len; ++i) {
    // Read afresh: a callback that shortened the vector makes this raise.
    Atom argv[4] = {receiver, getUintProperty(i), atomFromUint32(i), toAtom()};
    Atom v = callback->call(3, argv);
    // The callback's result is converted to the element type here, so an int vector maps to ints
    // whatever the callback returns.
    r->setUintProperty(i, v);
  }
  return r;
}

template <class F>
VectorInstanceBase* TypedVectorObject<F>::_filter(ScriptObject* callback, Atom receiver) {
  uint32_t len = list_.length();
  auto* r = static_cast<TypedVectorObject*>(vectorClass()->createVector(0, false));
  if (!callback) return r;
  for (uint32_t i = 0; i < len; ++i) {
    // The element is read once, before the call. If the callback overwrites that slot, the earlier
    // value is still the one appended.
    Atom element = getUintProperty(i);
    Atom argv[4] = {receiver, element, atomFromUint32(i), toAtom()};
    // Only the exact value true keeps an element; a merely truthy result such as 1 drops it.
    if (callback->call(3, argv) == kTrueAtom) r->appendValue(element);
  }
  return r;
}

// The member bodies are in this source file, so other translation units can link only against the
// instantiations listed here. A new element family needs its own line.
template class TypedVectorObject<VectorIntFamily>;
template class TypedVectorObject<VectorUIntFamily>;
template class TypedVectorObject<VectorDoubleFamily>;
template class TypedVectorObject<VectorFloatFamily>;
template class TypedVectorObject<VectorObjectFamily>;

}  // namespace tq
