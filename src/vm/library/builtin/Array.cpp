// Array's script half: the constructor, the K3 methods and prototype
// functions forwarding to vm/builtins/array's natives (called directly with
// the receiver first), join's generic walk, the generic push and unshift of
// the prototype, toString and toLocaleString.
#include <cmath>

#include "bodies/Array.bodies.h"
#include "builtin/Array.h"
#include "builtin/Function.h"
#include "builtin/RangeError.h"
#include "builtin/TypeError.h"
#include "vm/library/builtin/join_text.h"
#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_natives.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/toplevel.h"

namespace builtin::impl {

namespace {

// The class object is fetched from the frame's toplevel on each call and not kept, so a forward
// uses the natives of the toplevel the frame runs in.
tq::ArrayClass* natives(pc::Frame& f) { return tq::arrayClassOf(f.toplevel()); }
// Natives that make an array give back the bare object pointer; this puts it in the typed handle
// the bodies declare.
builtin::Array handle(tq::ArrayObject* a) { return pc::handleOf<builtin::Array>(a); }
// No null check here: whatever the callback handle holds goes to the native as it is.
tq::ScriptObject* fnOf(builtin::Function callback) { return callback.p; }

// The separated walk of join and toLocaleString: each element that is
// neither null nor undefined is appended through `text`.
template <class Text>
String* joined(pc::Frame& f, pc::Value o, String* separator, Text text) {
  // Must precede the length read. The join functions pass their receiver on without coercing it,
  // so null or undefined can get this far.
  if (o.isNullOrUndefined()) f.nullError(o);
  // Read once, before any element. Text conversion may run script that changes the length, but the
  // number of steps stays n, and elements are still fetched one at a time as the walk reaches
  // them.
  uint32_t n = f.toUint32(f.get(o, "length"_n));
  JoinText out(f.core());
  const tq::Atom sep = pc::Value::of(separator).word();
  for (uint32_t i : f.loop(n)) {
    pc::Value e = f.getIndex(o, i);
    // A null or undefined element adds no text but keeps its separator: 1, null, 3 joined with ","
    // gives "1,,3".
    if (!e.isNullOrUndefined()) out.addValue(text(e).word());
    // Written between elements only: with n = 3, after indices 0 and 1 but not after 2. As i is
    // below n, i + 1 cannot wrap.
    if (i + 1 < n) out.addValue(sep);
  }
  return out.finish();
}

// Takes the native's index as a double and narrows it to the int the index methods declare; -1 and
// 7 come through unchanged.
int32_t indexResult(double d) { return int32_t(d); }

}  // namespace

// --- construction -------------------------------------------------------------------

void Array_ctor(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, NN<builtin::Array> args) {
  // One numeric argument is a length, anything else is the element list. So 3 alone gives length 3
  // with no elements, "3" alone gives one string element, 3 and 4 give two elements, and no
  // arguments give length 0.
  auto* a = static_cast<tq::ArrayObject*>(self.p);
  uint32_t n = args.length();
  if (n == 1) {
    pc::Value v = f.getIndex(args, 0);
    if (tq::atomIsNumber(v.word())) {
      double d = f.toNumber(v);
      uint32_t u = f.toUint32(v);
      // The round trip through uint rejects what is no exact length: 3.5 becomes 3, -1 becomes
      // 4294967295, 4294967296 becomes 0, and NaN equals nothing, itself included. Each differs
      // from d and raises RangeError 1005 with the value's text.
      if (double(u) != d) f.throwError(f.classOf<builtin::RangeError>(), 1005, f.toString(v));
      a->setLength(u);
      // Leaving here keeps the number from also being stored as element 0 by the loop below.
      return;
    }
  }
  a->setLength(n);
  for (uint32_t i = 0; i < n; ++i) a->setUintProperty(i, args.p->getUintProperty(i));
}

// --- set_length -----------------------------------------------------------------------

// The length from a raw value and the same value already converted to uint
// (RangeError 2108 for a value not of type uint under fix 661330). Nothing
// in the library calls it: length writes that carry their raw value come
// from outside the block.
void Array_set_length(pc::FrameOf<builtin::Array>&, NN<builtin::Array> self, pc::Value value, uint32_t fallback) {
  tq::arraySetLengthFromValue(static_cast<tq::ArrayObject*>(self.p), value.word(), fallback);
}

// --- join ---------------------------------------------------------------------------

String* Array_static__join(pc::Frame& f, NN<builtin::Array::Class>, pc::Value o, pc::Value separator) {
  // Only undefined selects the comma. Null is not strictly equal to undefined, so it is converted
  // with toString like any other separator.
  String* sep = f.strictEquals(separator, pc::Value::undefined()) ? f.str(","_s) : f.toString(separator);
  return joined(f, o, sep, [](pc::Value e) { return e; });
}
String* Array_join(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, pc::Value separator) {
  return Array_static__join(f, f.classOf<builtin::Array>(), self, separator);
}
// The receiver is not coerced to Array, unlike in toString and toLocaleString below, so any object
// with a length and indexed properties can be joined.
String* Array_proto_join(pc::Frame& f, pc::Value self, pc::Value separator) {
  return Array_static__join(f, f.classOf<builtin::Array>(), self, separator);
}
String* Array_proto_toString(pc::Frame& f, pc::Value self) {
  pc::Value a = f.coerce<builtin::Array>(self);
  return Array_static__join(f, f.classOf<builtin::Array>(), a, pc::Value::of(f.str(","_s)));
}
String* Array_proto_toLocaleString(pc::Frame& f, pc::Value self) {
  pc::Value a = f.coerce<builtin::Array>(self);
  // The method is looked up on each element, so a class's own version answers. joined has already
  // dropped null and undefined, so the call is not made on either.
  return joined(f, a, f.str(","_s), [&](pc::Value e) { return f.call(e, "toLocaleString"_n); });
}

// --- forwarding ---------------------------------------------------------------------

pc::Value Array_proto_pop(pc::Frame& f, pc::Value self) {
  // The receiver's word is passed on without coercion or a null check; what a receiver that is no
  // Array gives is up to the native. The other forwarding prototype functions do the same.
  return pc::Value::fromWord(natives(f)->_pop(self.word()));
}
builtin::Array Array_reverse(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self) {
  // The native answers with an untyped word, so the method coerces it to its declared Array; the
  // prototype form below returns the word unchanged.
  return f.coerce<builtin::Array>(pc::Value::fromWord(natives(f)->_reverse(pc::Value(self).word())));
}
pc::Value Array_proto_reverse(pc::Frame& f, pc::Value self) {
  return pc::Value::fromWord(natives(f)->_reverse(self.word()));
}
builtin::Array Array_concat(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, NN<builtin::Array> args) {
  return handle(natives(f)->_concat(pc::Value(self).word(), static_cast<tq::ArrayObject*>(args.p)));
}
builtin::Array Array_proto_concat(pc::Frame& f, pc::Value self, NN<builtin::Array> args) {
  return handle(natives(f)->_concat(self.word(), static_cast<tq::ArrayObject*>(args.p)));
}
pc::Value Array_shift(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self) {
  return pc::Value::fromWord(natives(f)->_shift(pc::Value(self).word()));
}
pc::Value Array_proto_shift(pc::Frame& f, pc::Value self) {
  return pc::Value::fromWord(natives(f)->_shift(self.word()));
}
builtin::Array Array_slice(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, pc::Value start, pc::Value end) {
  // The bounds go on as doubles, so fractions, NaN and infinities reach the native without being
  // narrowed here.
  return handle(natives(f)->_slice(pc::Value(self).word(), f.toNumber(start), f.toNumber(end)));
}
builtin::Array Array_proto_slice(pc::Frame& f, pc::Value self, pc::Value start, pc::Value end) {
  return handle(natives(f)->_slice(self.word(), f.toNumber(start), f.toNumber(end)));
}
pc::Value Array_splice(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, NN<builtin::Array> args) {
  // Goes through the prototype function so that the rule for an empty argument list is kept in one
  // place.
  return Array_proto_splice(f, self, args);
}
pc::Value Array_proto_splice(pc::Frame& f, pc::Value self, NN<builtin::Array> args) {
  // With no arguments the native is not called, the receiver stays as it was and the result is
  // undefined rather than an empty Array, which is why the return type is a plain value.
  if (args.length() == 0) return pc::Value::undefined();
  return handle(natives(f)->_splice(self.word(), static_cast<tq::ArrayObject*>(args.p)));
}
pc::Value Array_sort(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, NN<builtin::Array> args) {
  return Array_proto_sort(f, self, args);
}
pc::Value Array_proto_sort(pc::Frame& f, pc::Value self, NN<builtin::Array> args) {
  return pc::Value::fromWord(natives(f)->_sort(self.word(), static_cast<tq::ArrayObject*>(args.p)));
}
pc::Value Array_sortOn(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, pc::Value names, pc::Value options,
                       NN<builtin::Array>) {
  // The trailing rest array is declared but unnamed: extra arguments are accepted and dropped.
  return pc::Value::fromWord(natives(f)->_sortOn(pc::Value(self).word(), names.word(), options.word()));
}
pc::Value Array_proto_sortOn(pc::Frame& f, pc::Value self, pc::Value names, pc::Value options, NN<builtin::Array>) {
  return pc::Value::fromWord(natives(f)->_sortOn(self.word(), names.word(), options.word()));
}
int32_t Array_indexOf(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, pc::Value value, pc::Value from) {
  // The start is narrowed to a 32-bit integer before the native sees it: 2.9 arrives as 2, and NaN
  // as 0.
  return indexResult(natives(f)->_indexOf(pc::Value(self).word(), value.word(), f.toInt32(from)));
}
int32_t Array_proto_indexOf(pc::Frame& f, pc::Value self, pc::Value value, pc::Value from) {
  return indexResult(natives(f)->_indexOf(self.word(), value.word(), f.toInt32(from)));
}
int32_t Array_lastIndexOf(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, pc::Value value, pc::Value from) {
  return indexResult(natives(f)->_lastIndexOf(pc::Value(self).word(), value.word(), f.toInt32(from)));
}
int32_t Array_proto_lastIndexOf(pc::Frame& f, pc::Value self, pc::Value value, pc::Value from) {
  return indexResult(natives(f)->_lastIndexOf(self.word(), value.word(), f.toInt32(from)));
}
bool Array_every(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, builtin::Function callback,
                 pc::Value thisObject) {
  return natives(f)->_every(pc::Value(self).word(), fnOf(callback), thisObject.word());
}
bool Array_proto_every(pc::Frame& f, pc::Value self, builtin::Function callback, pc::Value thisObject) {
  return natives(f)->_every(self.word(), fnOf(callback), thisObject.word());
}
builtin::Array Array_filter(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, builtin::Function callback,
                            pc::Value thisObject) {
  return handle(natives(f)->_filter(pc::Value(self).word(), fnOf(callback), thisObject.word()));
}
builtin::Array Array_proto_filter(pc::Frame& f, pc::Value self, builtin::Function callback, pc::Value thisObject) {
  return handle(natives(f)->_filter(self.word(), fnOf(callback), thisObject.word()));
}
void Array_forEach(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, builtin::Function callback,
                   pc::Value thisObject) {
  natives(f)->_forEach(pc::Value(self).word(), fnOf(callback), thisObject.word());
}
void Array_proto_forEach(pc::Frame& f, pc::Value self, builtin::Function callback, pc::Value thisObject) {
  natives(f)->_forEach(self.word(), fnOf(callback), thisObject.word());
}
builtin::Array Array_map(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, builtin::Function callback,
                         pc::Value thisObject) {
  return handle(natives(f)->_map(pc::Value(self).word(), fnOf(callback), thisObject.word()));
}
builtin::Array Array_proto_map(pc::Frame& f, pc::Value self, builtin::Function callback, pc::Value thisObject) {
  return handle(natives(f)->_map(self.word(), fnOf(callback), thisObject.word()));
}
bool Array_some(pc::FrameOf<builtin::Array>& f, NN<builtin::Array> self, builtin::Function callback,
                pc::Value thisObject) {
  return natives(f)->_some(pc::Value(self).word(), fnOf(callback), thisObject.word());
}
bool Array_proto_some(pc::Frame& f, pc::Value self, builtin::Function callback, pc::Value thisObject) {
  return natives(f)->_some(self.word(), fnOf(callback), thisObject.word());
}

// --- the generic prototype push and unshift -------------------------------------------

uint32_t Array_proto_push(pc::Frame& f, pc::Value self, pc::Rest args) {
  // Elements are stored directly on this object by index, while the generic path reads and writes
  // length by name through self, so a length accessor still runs.
  tq::ScriptObject* o = f.deref(self).p;
  // The values are the call's own argument words (the declaration reads
  // them in place): no Array is made for them.
  const tq::Atom* values = reinterpret_cast<const tq::Atom*>(args.values);
  uint32_t c = args.count;
  // A plain Array (not a subclass, which may override length) appends
  // through its own push: the same length read, growth check, stores and
  // final length the generic steps below give, without the lookups by name.
  tq::ArrayClass* arrays = natives(f);
  if (o->vtable() == arrays->instanceVTable()) {
    auto* a = static_cast<tq::ArrayObject*>(o);
    if (c == 1) return a->push(1, values);
    // The sum is made in 64 bits because 4294967295 + 2 would wrap to 1 in 32. Checking the whole
    // batch before the first store means a refusal leaves the array untouched. With no values the
    // loop does nothing and the current length is returned.
    tq::checkGrownArrayLength(f.toplevel(), uint64_t(a->getLength()) + c);
    for (uint32_t i : f.loop(c)) a->push(1, values + i);
    return a->getLength();
  }
  uint32_t n = f.toUint32(f.get(self, "length"_n));
  tq::checkGrownArrayLength(f.toplevel(), uint64_t(n) + c);
  // With length 3 and two values, the stores go to 3 and 4 and the length becomes 5.
  for (uint32_t i : f.loop(c)) o->setUintProperty(n + i, values[i]);
  // This sum is 32-bit, so it relies on the 64-bit check made above.
  uint32_t total = n + c;
  // Written even when there are no values, so an object without a length ends up with length 0.
  f.set(self, "length"_n, total);
  return total;
}

uint32_t Array_proto_unshift(pc::Frame& f, pc::Value self, NN<builtin::Array> args) {
  // A type test, not the exact vtable match push uses; only receivers that fail it take the
  // generic steps below.
  if (f.is<builtin::Array>(self))
    return natives(f)->_unshift(self.word(), static_cast<tq::ArrayObject*>(args.p));
  tq::ScriptObject* o = f.deref(self).p;
  uint32_t len = f.toUint32(f.get(self, "length"_n));
  uint32_t c = args.length();
  tq::checkGrownArrayLength(f.toplevel(), uint64_t(len) + c);
  // Runs from the top down so that each element is moved before its slot is overwritten. With
  // length 3 and two new values, 2 goes to 4, 1 to 3, then 0 to 2; going upwards, 0 would
  // overwrite 2 before it was read.
  for (uint32_t k = len; k > 0; --k) {
    // len is whatever the receiver claims, up to 4294967295, so this loop can be very long even
    // for an object with few elements.
    f.poll();
    uint32_t from = k - 1, to = k + c - 1;
    // A missing source index deletes the target, so a gap moves up as a gap instead of turning
    // into a stored undefined or leaving an old element behind.
    if (f.hasProperty(self, f.toValue(from)))
      o->setUintProperty(to, o->getUintProperty(from));
    else
      f.deleteProperty(self, f.toValue(to));
  }
  // Slots 0 to c - 1 are free only once the shift is done. The values keep their order, the first
  // argument landing at 0.
  for (uint32_t j = 0; j < c; ++j) o->setUintProperty(j, args.p->getUintProperty(j));
  f.set(self, "length"_n, len + c);
  return len + c;
}

}  // namespace builtin::impl
