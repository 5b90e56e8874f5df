/*
 * Turns calls that carry pc::Value words into calls on ArrayObject and ArrayClass, and wraps what
 * comes back. Instance functions resolve their receiver through arrayOf and forward to one method.
 * Static ones reach the ArrayClass through classOf, hand over the object worked on as a raw word,
 * unchecked here, and pass a rest list as one Array that argsOf has verified. The length store at
 * the end takes an ArrayObject directly and decides by the value itself whether to store, throw or
 * fall back.
 */
#include "vm/builtins/array/array_natives.h"

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include <cmath>

#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"

namespace tq {

namespace {

// A K3 method's receiver is an Array (the method is a trait of the class).
ArrayObject* arrayOf(ScriptObject* self) {
  ArrayObject* a = self->toArrayObject();
  if (!a) {
    Toplevel* top = self->toplevel();
    // Has to leave by throwing: the callers use the returned pointer without a null test.
    top->throwTypeError(1034, {top->valueText(self->toAtom()), top->text("Array")});
  }
  return a;
}

// The class object serves only to find its toplevel; the methods then run on that toplevel's
// ArrayClass.
ArrayClass* classOf(ScriptObject* cls) { return arrayClassOf(cls->toplevel()); }

// A value that is no object, such as the number 3, ends in the same error as an object that is not
// an Array.
ArrayObject* argsOf(ScriptObject* cls, pc::Value args) {
  ArrayObject* a = args.isObject() ? args.object()->toArrayObject() : nullptr;
  if (!a) {
    Toplevel* top = cls->toplevel();
    top->throwTypeError(1034, {top->valueText(args.word()), top->text("Array")});
  }
  return a;
}

// Raises nothing itself: a callback that is not an object, say the number 5, reaches the
// ArrayClass method as nullptr.
ScriptObject* callbackOf(pc::Value callback) { return callback.isObject() ? callback.object() : nullptr; }

pc::Value result(Atom a) { return pc::Value::fromWord(a); }
pc::Value result(ArrayObject* a) { return pc::Value::ofObject(a); }

}  // namespace

pc::Value arrayStaticPopNative(ScriptObject* cls, pc::Value o) { return result(classOf(cls)->_pop(o.word())); }
pc::Value arrayStaticReverseNative(ScriptObject* cls, pc::Value o) {
  return result(classOf(cls)->_reverse(o.word()));
}
pc::Value arrayStaticShiftNative(ScriptObject* cls, pc::Value o) { return result(classOf(cls)->_shift(o.word())); }
pc::Value arrayStaticConcatNative(ScriptObject* cls, pc::Value o, pc::Value args) {
  return result(classOf(cls)->_concat(o.word(), argsOf(cls, args)));
}
pc::Value arrayStaticSliceNative(ScriptObject* cls, pc::Value o, double start, double end) {
  return result(classOf(cls)->_slice(o.word(), start, end));
}
uint32_t arrayStaticUnshiftNative(ScriptObject* cls, pc::Value o, pc::Value args) {
  return classOf(cls)->_unshift(o.word(), argsOf(cls, args));
}
pc::Value arrayStaticSpliceNative(ScriptObject* cls, pc::Value o, pc::Value args) {
  return result(classOf(cls)->_splice(o.word(), argsOf(cls, args)));
}
pc::Value arrayStaticSortNative(ScriptObject* cls, pc::Value o, pc::Value args) {
  return result(classOf(cls)->_sort(o.word(), argsOf(cls, args)));
}
// Unlike the sort arguments, names and options skip argsOf and go on as raw words of whatever type
// they have.
pc::Value arrayStaticSortOnNative(ScriptObject* cls, pc::Value o, pc::Value names, pc::Value options) {
  return result(classOf(cls)->_sortOn(o.word(), names.word(), options.word()));
}
int32_t arrayStaticIndexOfNative(ScriptObject* cls, pc::Value o, pc::Value value, int32_t from) {
  return int32_t(classOf(cls)->_indexOf(o.word(), value.word(), from));
}
int32_t arrayStaticLastIndexOfNative(ScriptObject* cls, pc::Value o, pc::Value value, int32_t from) {
  return int32_t(classOf(cls)->_lastIndexOf(o.word(), value.word(), from));
}
bool arrayStaticEveryNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject) {
  return classOf(cls)->_every(o.word(), callbackOf(callback), thisObject.word());
}
bool arrayStaticSomeNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject) {
  return classOf(cls)->_some(o.word(), callbackOf(callback), thisObject.word());
}
pc::Value arrayStaticFilterNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject) {
  return result(classOf(cls)->_filter(o.word(), callbackOf(callback), thisObject.word()));
}
pc::Value arrayStaticMapNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject) {
  return result(classOf(cls)->_map(o.word(), callbackOf(callback), thisObject.word()));
}
void arrayStaticForEachNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject) {
  classOf(cls)->_forEach(o.word(), callbackOf(callback), thisObject.word());
}

uint32_t arrayLengthNative(ScriptObject* self) { return arrayOf(self)->get_length(); }
void arraySetLengthNative(ScriptObject* self, uint32_t length) { arrayOf(self)->set_length(length); }
// A count of zero or less stores nothing and returns the current length.
uint32_t arrayPushNative(ScriptObject* self, int32_t count, const uint64_t* values) {
  return arrayOf(self)->push(count, values);
}
uint32_t arrayUnshiftNative(ScriptObject* self, int32_t count, const uint64_t* values) {
  return arrayOf(self)->unshift(count, values);
}
pc::Value arrayPopNative(ScriptObject* self) { return pc::Value::fromWord(arrayOf(self)->pop()); }
void arrayInsertAtNative(ScriptObject* self, int32_t index, pc::Value element) {
  arrayOf(self)->insertAt(index, element.word());
}
// A negative index counts from the end: with length 3, -1 removes position 2. An index at or past
// the length gives undefined.
pc::Value arrayRemoveAtNative(ScriptObject* self, int32_t index) {
  return pc::Value::fromWord(arrayOf(self)->removeAt(index));
}
bool arrayIncludesNative(ScriptObject* self, pc::Value element) {
  return arrayOf(self)->includes(element.word());
}
bool arrayIsEmptyNative(ScriptObject* self) { return arrayOf(self)->isEmpty(); }

void arraySetLengthFromValue(ArrayObject* a, uint64_t value, uint32_t fallback) {
  Atom v = Atom(value);
  // A non-number becomes -1 so that the range test refuses it; the string "3" is not converted.
  double d = atomIsNumber(v) ? atomToNumber(v) : -1;
  // The range test must come before the casts, as converting an out-of-range double to uint32_t is
  // undefined. NaN fails the first comparison, 2.5 differs from its truncated 2, and negative
  // zero, which equals 0, is caught only by its sign bit.
  if (d >= 0 && d <= 4294967295.0 && d == double(uint32_t(d)) && !(d == 0 && std::signbit(d)) )
    return a->setLength(uint32_t(d));
  Toplevel* top = a->toplevel();
  // Throws before any store, so the old length survives the error.
  if (top->bugzilla(661330)) top->throwRangeError(2108, {a->core()->atomToString(v)});
  a->setLength(fallback);
}

}  // namespace tq
