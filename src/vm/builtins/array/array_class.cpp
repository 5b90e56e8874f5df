/*
 * Creates the Array class object and its instances, and implements the array methods as statics
 * that take the receiver as an Atom, so they also work on objects that are not arrays. A method
 * first unwraps the receiver with objectOf and gives a neutral answer when it is no object.
 * Methods that restructure an array try a fast path on its dense storage (dense_, denseStart_,
 * denseUsed_, length_) and otherwise go through the length and index properties, which subclasses
 * may override. Those four fields must change together. Methods that build a result start from
 * newArray and push into it; the sorts only fill an ArraySortSpec and hand it to arraySort.
 */
#include "vm/builtins/array/array_class.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "vm/builtins/array/array_sort.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/model/builtin_seams.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/printer/text_printer.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"

namespace tq {

namespace {

constexpr uint8_t kBuiltinArrayType = 1;

// Turns every atom that is not an object into nullptr, which is why callers test the result before
// using it.
ScriptObject* objectOf(Atom a) {
  return atomIsObject(a) ? static_cast<ScriptObject*>(atomPointer(a)) : nullptr;
}

// A start or end made relative to a length: negative counts from the end
// (clamped at 0), beyond the length is the length, NaN is 0.
uint32_t relativeIndex(double d, uint32_t len) {
  // NaN must leave here, because converting it to uint32_t below would be undefined. Infinities
  // need no case of their own: they end at the clamps, as len or 0.
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  // With len 5, -2.7 truncates to -2 and gives 3, while -9 gives 0. The sum is made in double, so
  // it can go below zero before the clamp.
  if (d < 0) return uint32_t(std::max(double(len) + d, 0.0));
  return d > double(len) ? len : uint32_t(d);
}

// ToInteger of a value word.
double toInteger(Atom a) {
  double d = atomToNumber(a);
  return std::isnan(d) ? 0 : std::trunc(d);
}

// The start of indexOf and lastIndexOf.
uint32_t searchStart(int32_t from, uint32_t len) {
  // The 64-bit sum keeps a large len from wrapping. With len 10, -3 gives 7, -20 gives 0 and 15
  // gives 10. A result equal to len means no element lies at the start: _indexOf then skips its
  // loop, and _lastIndexOf steps back by one.
  if (from < 0) return uint32_t(std::max<int64_t>(int64_t(len) + from, 0));
  return std::min<uint32_t>(uint32_t(from), len);
}

}  // namespace

// Slots begin right where the C++ object ends, so the offsets follow from sizeof when a field is
// added. Each size has to fit in 16 bits.
const NativeClassRecord kArrayNativeClassRecord{
    .classNumber = int32_t(ArrayClass::kClassNumber),
    .creator = &ArrayClass::createClass,
    .classSize = uint16_t(sizeof(ArrayClass)),
    .instanceSize = uint16_t(sizeof(ArrayObject)),
    .instanceSlotsOffset = uint16_t(sizeof(ArrayObject)),
    .classSlotsOffset = uint16_t(sizeof(ArrayClass)),
};

// --- the class object -------------------------------------------------------------

namespace {

// An Array's diagnostic text form: "[]@" and its address; other objects go
// to the writer this one replaced.
std::atomic<bool (*)(TextPrinter&, const ScriptObject*)> otherDiagnosticText{nullptr};
bool writeArrayDiagnosticText(TextPrinter& out, const ScriptObject* o) {
  if (const_cast<ScriptObject*>(o)->toArrayObject()) {
    out.write("[]@");
    out.writeHex(reinterpret_cast<uintptr_t>(o));
    return true;
  }
  // When no other writer was stored, an object that is not an array gets false.
  auto other = otherDiagnosticText.load(std::memory_order_acquire);
  return other && other(out, o);
}

}  // namespace

ClassClosure* ArrayClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  // The exchange may run only once per process, however many toplevels create the class. A second
  // one would get writeArrayDiagnosticText back as the "other" writer, which would then call
  // itself without end for objects that are not arrays.
  static std::once_flag once;
  std::call_once(once, [] {
    otherDiagnosticText.store(builtinSeams().writeDiagnosticText.exchange(&writeArrayDiagnosticText));
  });
  // Calling the class constructs, as `new Array(...)` does.
  classTable->traits()->setFlags(tflags::kCallConstructs);
  // createInstance serves plain construction and createWithValues construction from given values.
  // arrayClassOf later recognises the class by the first of these pointers, so changing it here
  // means changing that test too.
  if (DispatchTable* itable = classTable->instanceTable()) {
    itable->setCreator(&createInstance);
    itable->setValuesCreator(&createWithValues);
  }
  void* mem = ScriptObject::allocate(classTable, sizeof(ArrayClass));
  return ::new (mem) ArrayClass(classTable, delegate);
}

ArrayClass::ArrayClass(DispatchTable* classTable, ScriptObject* delegate)
    : ClassClosure(classTable, delegate) {
  // The prototype is itself an array made from the instance table. Its delegate is Object's
  // prototype, or null if there is no Object class at this point.
  ClassClosure* object = toplevel()->objectClass();
  setPrototype(ArrayObject::create(instanceVTable(), object ? object->prototype() : nullptr));
}

ScriptObject* ArrayClass::createInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  Traits* t = itable->traits();
  ScriptObject* proto = cls->prototype();
  // The builtin Array and dynamic subclasses get an ordinary array. What remains is a subclass
  // that is not dynamic: with the compatibility bit set it gets an ArrayObject with its indexes
  // disabled, otherwise a SealedArrayObject.
  if (t->builtinTypeNumber() == kBuiltinArrayType || t->isDynamic())
    return ArrayObject::create(itable, proto);
  if (cls->core()->currentCompatibilityBits() & kArrayCompatLevel4)
    return ArrayObject::create(itable, proto, 0, ArrayObject::kIndexesDisabled);
  return SealedArrayObject::create(itable, proto);
}

ScriptObject* ArrayClass::createWithValues(ClassClosure* cls, const Atom* values, int32_t count) {
  // Only the builtin Array's own table carries this creator: its instances
  // are plain dense arrays, which the values fill from index 0.
  return static_cast<ArrayClass*>(cls)->newArrayFromValues(values, uint32_t(count));
}

Atom ArrayClass::construct(int32_t argc, Atom* argv) {
  // The frame lives until the function returns, so the whole construction runs under the "Array"
  // pseudo frame.
  CallStackEntry frame(core(), samplerPseudoFrameName(core(), "Array"));
  return ClassClosure::construct(argc, argv);
}

ArrayClass* arrayClassOf(Toplevel* toplevel) {
  ClassClosure* cls = toplevel->builtinClass(ArrayClass::kClassNumber);
  // The static_cast below rests on this test: createClass is what installs this creator and what
  // builds an ArrayClass.
  if (!cls || cls->instanceCreator() != &ArrayClass::createInstance) {
    // The builtin library lacks Array's native record: a build fault.
    std::fprintf(stderr, "internal error: the builtin Array class has no native record\n");
    std::abort();
  }
  return static_cast<ArrayClass*>(cls);
}

ArrayObject* newArrayOf(Toplevel* toplevel, uint32_t capacity) {
  return arrayClassOf(toplevel)->newArray(capacity);
}

ArrayObject* ArrayClass::newArray(uint32_t capacity) {
  return ArrayObject::create(instanceVTable(), prototype(), capacity);
}

ArrayObject* ArrayClass::newArrayFromValues(const Atom* values, uint32_t count) {
  // The limit is tested before newArray reserves room for count elements.
  if (count > kMaxListLength) gcAbortTooLarge();
  ArrayObject* a = newArray(count);
  a->push(int32_t(count), values);
  return a;
}

// --- generic statics -------------------------------------------------------------

Atom ArrayClass::_pop(Atom o) {
  ScriptObject* obj = objectOf(o);
  if (!obj) return kUndefinedAtom;
  if (ArrayObject* a = obj->toArrayObject()) return a->pop();
  uint32_t len = obj->getLengthProperty();
  // An empty object still has its length written, so one without a length property is given 0.
  if (len == 0) {
    obj->setLengthProperty(0);
    return kUndefinedAtom;
  }
  // The value is read before its index is deleted. For length 3 this takes index 2, deletes it and
  // leaves length 2.
  Atom v = obj->getUintProperty(len - 1);
  obj->delUintProperty(len - 1);
  obj->setLengthProperty(len - 1);
  return v;
}

Atom ArrayClass::_reverse(Atom o) {
  ScriptObject* obj = objectOf(o);
  if (!obj) return o;
  ArrayObject* a = obj->toArrayObject();
  // A subclass's length accessor may change the array's form: the form is
  // looked at only after the length has been read.
  uint32_t len = obj->getLengthProperty();
  // The block reversal is right only when the dense part ends at the length:
  // elements missing after it would otherwise end up in front.
  if (a && a->denseReachesLength() && len == a->length_) {
    // Missing elements at the front become missing elements at the end. With denseStart_ 2, dense
    // part [a, b] and length 4, the result is [b, a] from index 0, still with length 4.
    a->dense_.reverse();
    a->denseStart_ = 0;
    return o;
  }
  // The len > 0 test keeps len - 1 from wrapping for an empty object. Length 5 swaps 0 with 4 and
  // 1 with 3 and leaves the middle alone.
  for (uint32_t i = 0; len > 0 && i < len - 1 - i; ++i) {
    uint32_t j = len - 1 - i;
    Atom x = obj->getUintProperty(i);
    Atom y = obj->getUintProperty(j);
    obj->setUintProperty(i, y);
    obj->setUintProperty(j, x);
  }
  return o;
}

Atom ArrayClass::_shift(Atom o) {
  ScriptObject* obj = objectOf(o);
  if (!obj) return kUndefinedAtom;
  ArrayObject* a = obj->toArrayObject();
  // Read first: a subclass's length accessor may change the array's form.
  uint32_t len = obj->getLengthProperty();
  // The dense path needs a dense form (denseStart_ not negative) and a length accessor that agrees
  // with length_. Otherwise the generic code below does the work through the properties.
  if (a && a->denseStart_ >= 0 && a->length_ != 0 && a->length_ == len) {
    Atom v = kUndefinedAtom;
    // Index 0 is missing when the dense part starts later, so moving the start down shifts
    // everything: denseStart_ 3 and length 5 become 2 and 4, and the answer is undefined.
    if (a->denseStart_ > 0) {
      --a->denseStart_;
    } else if (!a->dense_.isEmpty()) {
      Atom first = a->dense_.get(0);
      // denseUsed_ counts the real elements in dense_ and not the holes, so removing a hole leaves
      // it as it is and answers undefined.
      if (first != kNoValueAtom) {
        v = first;
        --a->denseUsed_;
      }
      a->dense_.removeAt(0);
      if (a->dense_.isEmpty()) {
        a->denseStart_ = 0;
        a->denseUsed_ = 0;
      }
    }
    --a->length_;
    return v;
  }
  if (len == 0) {
    obj->setLengthProperty(0);
    return kUndefinedAtom;
  }
  Atom v = obj->getUintProperty(0);
  // Moving upward through the indexes reads each element before it is overwritten. Afterwards the
  // last index still holds its old value, hence the delete.
  for (uint32_t i = 1; i < len; ++i) obj->setUintProperty(i - 1, obj->getUintProperty(i));
  obj->delUintProperty(len - 1);
  obj->setLengthProperty(len - 1);
  return v;
}

uint32_t ArrayClass::_unshift(Atom o, ArrayObject* args) {
  ScriptObject* obj = objectOf(o);
  if (!obj) return 0;
  ArrayObject* a = obj->toArrayObject();
  uint32_t argc = args ? args->getLength() : 0;
  if (!a) {
    // Not an array: the generic form, through the index operations.
    uint32_t len = obj->getLengthProperty();
    if (argc == 0) return len;
    // The sum is made in 64 bits so that it cannot wrap, and it is checked before any element
    // moves.
    checkGrownArrayLength(toplevel(), uint64_t(len) + argc);
    // Runs from the top down because targets lie above their sources. With len 3 and argc 2, 2
    // goes to 4, 1 to 3 and 0 to 2, which leaves 0 and 1 for the arguments. A missing source
    // deletes its target, so holes stay holes.
    for (uint32_t i = len; i-- > 0;) {
      uint32_t to = i + argc;
      if (obj->hasUintProperty(i))
        obj->setUintProperty(to, obj->getUintProperty(i));
      else
        obj->delUintProperty(to);
    }
    for (uint32_t k = 0; k < argc; ++k) obj->setUintProperty(k, args->getUintProperty(k));
    obj->setLengthProperty(len + argc);
    return len + argc;
  }
  // Read first: a subclass's length accessor may change the array's form.
  uint32_t len = a->getLengthProperty();
  if (argc == 0) return len;
  checkGrownArrayLength(toplevel(), uint64_t(len) + argc);
  // Both arrays must be dense, and their length accessors must agree with the stored lengths. They
  // must also be distinct, since the insert into a's storage would otherwise shift the elements
  // being copied.
  if (a->denseStart_ >= 0 && args->denseStart_ >= 0 && a->length_ == len && args->length_ == argc &&
      a != args) {
    // d is the index at which a's dense part will begin, and argsEnd is where that of args ends;
    // the gap between them has to be stored as holes. If that makes a long, thinly used span, a
    // turns sparse and the loop at the end inserts the arguments.
    uint64_t d = uint64_t(uint32_t(a->denseStart_)) + args->length_;
    uint64_t argsEnd = uint64_t(uint32_t(args->denseStart_)) + args->dense_.length();
    bool dense = true;
    if (d != argsEnd) {
      uint64_t measure = uint64_t(a->dense_.length()) + d - argsEnd;
      if (measure > ArrayObject::kAlwaysDenseSpan &&
          (measure >= ArrayObject::kDenseIndexLimit ||
           (uint64_t(a->denseUsed_) + args->denseUsed_) * 4 + 4 < measure)) {
        a->convertToSparse();
        dense = false;
      }
    }
    if (dense) {
      // Makes room for the dense part of args plus the gap, then overwrites the front. If a has
      // denseStart_ 2 and args holds two elements from index 0, then d is 4 and four holes go in:
      // two take the arguments, and two stand for a's missing elements.
      uint32_t holes = uint32_t(d - uint32_t(args->denseStart_));
      a->dense_.insert(0, kNoValueAtom, holes);
      for (uint32_t k = 0; k < args->dense_.length(); ++k) a->dense_.set(k, args->dense_.get(k));
      a->denseStart_ = args->denseStart_;
      a->denseUsed_ += args->denseUsed_;
      a->length_ = ArrayObject::grownLength(uint64_t(a->length_) + args->length_);
      if (a->dense_.isEmpty()) a->denseStart_ = 0;
      return a->length_;
    }
  }
  // Inserting one at a time at the front reverses the order, so the loop starts from the last
  // argument: for (x, y), y goes in first and x then lands before it.
  for (uint32_t k = argc; k-- > 0;) {
    Atom v = args->getUintProperty(k);
    a->unshift(1, &v);
  }
  return a->getLength();
}

void ArrayClass::appendArray(ArrayObject* r, ArrayObject* b) {
  // Both lengths are read up front; the slow loop at the end walks bLen elements even if b's
  // length changes meanwhile.
  uint32_t rLen = r->length_, bLen = b->getLengthProperty();
  uint64_t sum = uint64_t(rLen) + bLen;
  if (r->denseStart_ >= 0 && b->denseStart_ >= 0 && rLen == r->getLengthProperty() &&
      bLen == b->length_ && sum <= 0xFFFFFFFFu && r != b) {
    // A span up to kAlwaysDenseSpan stays dense however empty it is. Beyond that the sum must be
    // below kDenseIndexLimit and about a quarter used: 999 used elements carry a sum of 4000, 998
    // do not.
    if (sum <= ArrayObject::kAlwaysDenseSpan ||
        (sum < ArrayObject::kDenseIndexLimit &&
         (uint64_t(r->denseUsed_) + b->denseUsed_) * 4 + 4 >= sum)) {
      uint32_t rEnd = uint32_t(r->denseStart_) + r->dense_.length();
      if (r->dense_.isEmpty()) {
        // The result starts its dense part at 0 so that b's part lands at
        // its own offset.
        r->denseStart_ = 0;
        rEnd = 0;
      }
      // Fills r's missing tail and b's missing head. If r has length 5 with its dense part ending
      // at 3, and b's starts at 2, four holes put b's first stored element at index 7, which is 5
      // + 2.
      r->appendHoles(uint32_t(b->denseStart_) + (rLen - rEnd));
      for (uint32_t k = 0; k < b->dense_.length(); ++k) r->dense_.add(b->dense_.get(k));
      r->denseUsed_ += b->denseUsed_;
      r->length_ = uint32_t(sum);
      // A result that holds only holes describes missing elements alone.
      if (r->denseUsed_ == 0) {
        r->dense_.clear();
        r->denseStart_ = 0;
      }
      return;
    }
    r->convertToSparse();
  }
  for (uint32_t i = 0; i < bLen; ++i) {
    Atom v = b->getUintProperty(i);
    r->push(1, &v);
  }
}

ArrayObject* ArrayClass::_concat(Atom o, ArrayObject* args) {
  ScriptObject* obj = objectOf(o);
  ArrayObject* self = obj ? obj->toArrayObject() : nullptr;
  uint32_t argc = args ? args->getLength() : 0;
  // capacity only sizes the allocation and also counts the length of a receiver that is not an
  // array. total is the length the result will have: such a receiver adds nothing to it, an array
  // argument adds its length and any other argument adds one.
  uint64_t capacity = obj ? obj->getLengthProperty() : 0;
  uint64_t total = self ? capacity : 0;
  for (uint32_t k = 0; k < argc; ++k) {
    ScriptObject* arg = objectOf(args->getUintProperty(k));
    ArrayObject* b = arg ? arg->toArrayObject() : nullptr;
    uint64_t n = b ? b->getLengthProperty() : 1;
    capacity += n;
    total += n;
  }
  // Raised before the copy: past the largest length it would walk billions
  // of missing elements first.
  checkGrownArrayLength(toplevel(), total);
  ArrayObject* r = newArray(uint32_t(std::min<uint64_t>(capacity, 0xFFFFFFFFu)));
  if (self) appendArray(r, self);
  for (uint32_t k = 0; k < argc; ++k) {
    Atom v = args->getUintProperty(k);
    ScriptObject* arg = objectOf(v);
    if (ArrayObject* b = arg ? arg->toArrayObject() : nullptr)
      appendArray(r, b);
    else
      r->push(1, &v);
  }
  return r;
}

ArrayObject* ArrayClass::_slice(Atom o, double start, double end) {
  ScriptObject* obj = objectOf(o);
  if (!obj) return nullptr;
  uint32_t len = obj->getLengthProperty();
  uint32_t s = relativeIndex(start, len), e = relativeIndex(end, len);
  // An end at or before the start gives an empty array. With length 5, (-3, -1) becomes 2 to 4 and
  // copies two elements.
  uint32_t count = e > s ? e - s : 0;
  ArrayObject* r = newArray(count);
  for (uint32_t i = 0; i < count; ++i) {
    Atom v = obj->getUintProperty(s + i);
    r->push(1, &v);
  }
  return r;
}

ArrayObject* ArrayClass::_splice(Atom o, ArrayObject* args) {
  ScriptObject* obj = objectOf(o);
  if (!obj) return nullptr;
  uint32_t argc = args ? args->getLength() : 0;
  if (argc == 0) return nullptr;
  uint32_t len = obj->getLengthProperty();
  uint32_t start = relativeIndex(toInteger(args->getUintProperty(0)), len);
  // With a start argument alone, everything from start on is removed.
  uint32_t deleteCount = len - start;
  if (argc > 1) {
    double d = toInteger(args->getUintProperty(1));
    // A negative count removes nothing, and a large one is cut to what follows start: with length
    // 5, (-2, 10) starts at 3 and removes 2.
    uint32_t dc = d < 0 ? 0 : uint32_t(numeric::modularDoubleToInt32(d));
    deleteCount = std::min(dc, len - start);
  }
  uint32_t insertCount = argc > 2 ? argc - 2 : 0;
  // Runs before anything is changed, so an excessive length leaves the receiver untouched.
  checkGrownArrayLength(toplevel(), uint64_t(len) - deleteCount + insertCount);
  if (ArrayObject* a = obj->toArrayObject()) {
    // A null answer sends the work to the generic code below. The final 2 is the index in args of
    // the first value to insert, as in the k + 2 further down.
    if (ArrayObject* r = a->trySplice(start, insertCount, deleteCount, args, 2)) return r;
  }
  ArrayObject* r = newArray(deleteCount);
  for (uint32_t i = 0; i < deleteCount; ++i) {
    Atom v = obj->getUintProperty(start + i);
    r->push(1, &v);
  }
  int64_t diff = int64_t(insertCount) - int64_t(deleteCount);
  uint32_t tail = start + deleteCount;
  // The direction keeps a source from being overwritten before it is read: a growing object moves
  // its tail from the top down, a shrinking one from the bottom up. With length 5, start 1, one
  // removed and three inserted, diff is 2: 4 goes to 6, 3 to 5 and 2 to 4, and the new values fill
  // 1 to 3.
  if (diff > 0) {
    for (uint32_t i = len; i-- > tail;) obj->setUintProperty(uint32_t(i + diff), obj->getUintProperty(i));
  } else if (diff < 0) {
    for (uint32_t i = tail; i < len; ++i) obj->setUintProperty(uint32_t(i + diff), obj->getUintProperty(i));
    // After a shrink the old top indexes still hold moved elements; with length 5 and diff -2
    // these are 3 and 4.
    for (uint32_t i = uint32_t(int64_t(len) + diff); i < len; ++i) obj->delUintProperty(i);
  }
  for (uint32_t k = 0; k < insertCount; ++k) obj->setUintProperty(start + k, args->getUintProperty(k + 2));
  obj->setLengthProperty(uint32_t(int64_t(len) + diff));
  return r;
}

double ArrayClass::_indexOf(Atom o, Atom element, int32_t fromIndex) {
  ScriptObject* obj = objectOf(o);
  if (!obj) return -1;
  uint32_t len = obj->getLengthProperty();
  // The comparison answers with an atom and not a bool, so it has to be compared with kTrueAtom.
  // The index is returned as a double because it can exceed the int32_t range.
  for (uint32_t i = searchStart(fromIndex, len); i < len; ++i)
    if (atomStrictEquals(obj->getUintProperty(i), element) == kTrueAtom) return double(i);
  return -1;
}

double ArrayClass::_lastIndexOf(Atom o, Atom element, int32_t fromIndex) {
  ScriptObject* obj = objectOf(o);
  if (!obj) return -1;
  uint32_t len = obj->getLengthProperty();
  uint32_t start = searchStart(fromIndex, len);
  if (start == len) {
    if (len == 0) return -1;
    --start;
  }
  // Counting down from start + 1 lets the unsigned loop visit index 0 and still end. The sum
  // cannot wrap, as start is below len here.
  for (uint32_t i = start + 1; i-- > 0;)
    if (atomStrictEquals(obj->getUintProperty(i), element) == kTrueAtom) return double(i);
  return -1;
}

// --- iteration ----------------------------------------------------------------------

void ArrayClass::checkCallback(ScriptObject* callback, Atom thisObject) {
  // A method closure is bound to its own receiver: a this argument would be
  // silently ignored, so it is refused (undefined counts as given here).
  if (callback->asMethodClosure() && !atomIsNull(thisObject)) toplevel()->throwTypeError(1510);
}

namespace {

// Calls callback(o[i], i, o) for i below the length read once, until `step`
// answers false.
template <class Step>
void forEachElement(ScriptObject* obj, ScriptObject* callback, Atom thisObject, Step step) {
  uint32_t len = obj->getLengthProperty();
  for (uint32_t i = 0; i < len; ++i) {
    // Elements are read as the walk reaches them, so a callback's change to a later element is
    // seen, while elements added past the initial length are not visited.
    Atom element = obj->getUintProperty(i);
    // The first entry is the this value, which the argument count of 3 passed to call leaves out.
    Atom argv[4] = {thisObject, element, atomFromUint32(i), obj->toAtom()};
    Atom r = callback->call(3, argv);
    if (!step(element, r)) return;
  }
}

}  // namespace

bool ArrayClass::_every(Atom o, ScriptObject* callback, Atom thisObject) {
  ScriptObject* obj = objectOf(o);
  if (!obj || !callback) return true;
  checkCallback(callback, thisObject);
  bool all = true;
  // The assignment's value is also the answer to the walk, which therefore stops at the first
  // result that is not exactly true; a callback returning 1 counts as a failure.
  forEachElement(obj, callback, thisObject, [&](Atom, Atom r) { return all = (r == kTrueAtom); });
  return all;
}

bool ArrayClass::_some(Atom o, ScriptObject* callback, Atom thisObject) {
  ScriptObject* obj = objectOf(o);
  if (!obj || !callback) return false;
  checkCallback(callback, thisObject);
  bool any = false;
  // Negated, so that the walk stops as soon as one callback returns true.
  forEachElement(obj, callback, thisObject, [&](Atom, Atom r) { return !(any = (r == kTrueAtom)); });
  return any;
}

void ArrayClass::_forEach(Atom o, ScriptObject* callback, Atom thisObject) {
  ScriptObject* obj = objectOf(o);
  if (!obj || !callback) return;
  checkCallback(callback, thisObject);
  forEachElement(obj, callback, thisObject, [](Atom, Atom) { return true; });
}

ArrayObject* ArrayClass::_filter(Atom o, ScriptObject* callback, Atom thisObject) {
  // Created before the checks, so a receiver that is no object or a null callback yields an empty
  // array and not null.
  ArrayObject* r = newArray();
  ScriptObject* obj = objectOf(o);
  if (!obj || !callback) return r;
  checkCallback(callback, thisObject);
  forEachElement(obj, callback, thisObject, [&](Atom element, Atom result) {
    // Keeps the element as it was read before the callback ran, so a callback that replaces it in
    // the object does not alter the result.
    if (result == kTrueAtom) r->push(1, &element);
    return true;
  });
  return r;
}

ArrayObject* ArrayClass::_map(Atom o, ScriptObject* callback, Atom thisObject) {
  ArrayObject* r = newArray();
  ScriptObject* obj = objectOf(o);
  if (!obj || !callback) return r;
  checkCallback(callback, thisObject);
  forEachElement(obj, callback, thisObject, [&](Atom, Atom result) {
    // One push per visited index keeps each result at the index of its element.
    r->push(1, &result);
    return true;
  });
  return r;
}

// --- sorting ----------------------------------------------------------------------------

Atom ArrayClass::_sort(Atom o, ArrayObject* args) {
  ScriptObject* obj = objectOf(o);
  if (!obj) return kUndefinedAtom;
  Toplevel* top = toplevel();
  ArraySortSpec spec;
  uint32_t argc = args ? args->getLength() : 0;
  if (argc > 0) {
    Atom first = args->getUintProperty(0);
    Traits* functionType = top->functionClass()->instanceTraits();
    // The first argument is either a compare function, optionally followed by numeric options, or
    // the options themselves. Anything else raises TypeError 1034 before sorting starts.
    if (atomIsObject(first)) {
      if (!atomIsType(first, functionType))
        top->throwTypeError(1034, {top->valueText(first), top->className(functionType)});
      spec.kind = ArraySortSpec::Kind::kFunction;
      spec.function = objectOf(first);
      if (argc > 1) {
        Atom options = args->getUintProperty(1);
        if (!atomIsNumber(options))
          top->throwTypeError(1034, {top->valueText(options), top->text("Number")});
        spec.options = atomToInt32(options);
      }
    } else {
      if (!atomIsNumber(first))
        top->throwTypeError(1034, {top->valueText(first), top->className(functionType)});
      spec.options = atomToInt32(first);
    }
  }
  if (spec.kind != ArraySortSpec::Kind::kFunction) {
    // When both bits are set, numeric wins over case-insensitive; with neither, elements are
    // compared as strings.
    spec.kind = (spec.options & array_sort::kNumeric)           ? ArraySortSpec::Kind::kNumeric
                : (spec.options & array_sort::kCaseInsensitive) ? ArraySortSpec::Kind::kCaseInsensitive
                                                                : ArraySortSpec::Kind::kString;
  }
  return arraySort(top, obj, spec);
}

Atom ArrayClass::_sortOn(Atom o, Atom names, Atom options) {
  ScriptObject* obj = objectOf(o);
  if (!obj) return kUndefinedAtom;
  ScriptCore* c = core();
  AtomList fieldNames(Collector::collectorOf(this), 4);
  std::vector<int32_t> flags;
  ArraySortSpec spec;
  spec.kind = ArraySortSpec::Kind::kFields;
  spec.fieldSort = true;
  ScriptObject* namesObject = objectOf(names);
  ArrayObject* namesArray = namesObject ? namesObject->toArrayObject() : nullptr;
  if (atomIsString(names)) {
    fieldNames.add(c->internAtomString(names)->toAtom());
    spec.options = atomToInt32(options);
    flags.push_back(spec.options);
  } else if (namesArray) {
    uint32_t n = namesArray->getLengthProperty();
    if (n > 0x0FFFFFFF) gcAbortTooLarge();
    for (uint32_t j = 0; j < n; ++j)
      fieldNames.add(c->internString(c->atomToString(namesArray->getUintProperty(j)))->toAtom());
    ScriptObject* optionsObject = objectOf(options);
    ArrayObject* optionsArray = optionsObject ? optionsObject->toArrayObject() : nullptr;
    flags.assign(n, 0);
    if (optionsArray) {
      // An options array counts only if it has one entry per name. Otherwise all flags stay 0: two
      // names with one option sort both fields with 0. Options that are no array apply to every
      // field.
      if (optionsArray->getLengthProperty() == n && n > 0) {
        for (uint32_t j = 0; j < n; ++j) flags[j] = atomToInt32(optionsArray->getUintProperty(j));
        spec.options = flags[0];
      }
    } else {
      spec.options = atomToInt32(options);
      std::fill(flags.begin(), flags.end(), spec.options);
    }
  }
  // spec only points into fieldNames and flags, so both must outlive the arraySort call, and flags
  // must not grow after data() is taken. If names is neither a string nor an array, the field
  // count is 0.
  spec.fieldNames = &fieldNames;
  spec.fieldFlags = flags.data();
  spec.fieldCount = uint32_t(flags.size());
  return arraySort(toplevel(), obj, spec);
}

}  // namespace tq
