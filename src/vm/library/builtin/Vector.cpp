// The vector classes' script half: the index rule (clamp), searching,
// slicing, splicing, concatenation, joining, the forwarding of the callback
// methods and the nineteen prototype functions. The five classes run the
// same algorithms: one template over the family's instance type (`Ops<V>`)
// holds them, and a macro writes each class's bodies over it. The element
// storage and every change of it are vm/builtins/vector's natives, called
// directly; no element position computed here outlives a call that may run
// script (a conversion, a callback, an element's toString).
#include <cmath>

#include "bodies/Vector.bodies.h"
#include "builtin/Array.h"
#include "builtin/Function.h"
#include "builtin/RangeError.h"
#include "builtin/TypeError.h"
#include "vm/library/builtin/join_text.h"
#include "builtin/__K3__/vec/Vector$double.h"
#include "builtin/__K3__/vec/Vector$float.h"
#include "builtin/__K3__/vec/Vector$int.h"
#include "builtin/__K3__/vec/Vector$object.h"
#include "builtin/__K3__/vec/Vector$uint.h"
#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/exec/pc/temp_values.h"

namespace builtin::impl {

namespace {

// The index rule of every start, end and count: a negative value counts
// back from the length and stops at 0, a value beyond the length is the
// length, NaN is 0, and the fraction is dropped after the negative
// adjustment (-0.5 at length 5 gives 4).
uint32_t clampIndex(double value, uint32_t length) {
  // The result is between 0 and length inclusive, so it can serve as an end bound or an insertion
  // point but must be compared with the length before it is used to read an element. The addition
  // is done in double and cannot wrap: at length 5, -2 gives 3, while -7 gives -2 and then 0.
  if (value < 0) {
    value += length;
    return value < 0 ? 0 : uint32_t(value);
  }
  // This test takes care of positive infinity and of values too large for uint32_t before the
  // final cast, whose result C++ leaves undefined for them. NaN fails both comparisons and so
  // arrives at the test below, which must also come before the cast.
  if (value > length) return length;
  if (std::isnan(value)) return 0;
  return uint32_t(value);
}

// Used for the optional arguments of the prototype functions, where an explicit null selects the
// default just as a missing argument does.
bool vectorArgAbsent(pc::Value v) { return v.isNullOrUndefined(); }

// What differs between the families: the value searched for, how an
// element is read for joining and (object vectors) compared in a search.
template <class V>
struct Family;

// Int, uint and Number vectors: the typed read with its range check; a
// search compares native values (NaN equals nothing, 0 equals -0).
template <class V, class T>
struct NumberFamily {
  using Arg = T;
  static pc::Value element(pc::Frame&, V* v, uint32_t i) {
    // The typed read gives a native number, which box turns into the value word that joining works
    // with.
    return pc::Value::fromWord(v->box(v->getAtUintIndex(i)));
  }
};
template <>
struct Family<tq::IntVectorObject> : NumberFamily<tq::IntVectorObject, int32_t> {
  // The searched or pushed value is converted as a store would convert it: 2.9 becomes 2 and
  // 4294967297 wraps to 1.
  static Arg convert(pc::Frame& f, pc::Value x) { return f.toInt32(x); }
};
template <>
struct Family<tq::UIntVectorObject> : NumberFamily<tq::UIntVectorObject, uint32_t> {
  // Wraps in the unsigned range, so searching for -1 looks for 4294967295.
  static Arg convert(pc::Frame& f, pc::Value x) { return f.toUint32(x); }
};
template <>
struct Family<tq::DoubleVectorObject> : NumberFamily<tq::DoubleVectorObject, double> {
  static Arg convert(pc::Frame& f, pc::Value x) { return f.toNumber(x); }
};
// Float vectors: the general indexed read; the searched value is a float.
template <>
struct Family<tq::FloatVectorObject> {
  using V = tq::FloatVectorObject;
  using Arg = float;
  // Narrowing the searched value is what lets it match: 0.1 as a double differs from the stored
  // single-precision 0.1, but after rounding the two are equal.
  static Arg convert(pc::Frame& f, pc::Value x) { return float(f.toNumber(x)); }
  static pc::Value element(pc::Frame&, V* v, uint32_t i) { return pc::Value::fromWord(v->getUintProperty(i)); }
};
// Object vectors: the general indexed read and strict equality; a value
// given as an element is coerced to Object (undefined becomes null).
template <>
struct Family<tq::ObjectVectorObject> {
  using V = tq::ObjectVectorObject;
  using Arg = pc::Value;
  // With undefined turned into null, a search for undefined finds a null element.
  static Arg convert(pc::Frame&, pc::Value x) { return x.isUndefined() ? pc::Value::null() : x; }
  // Strict equality means there is no conversion between types: the text "1" does not match the
  // number 1. The element is read again for each comparison, so no pointer into the storage is
  // held.
  static bool same(pc::Frame& f, V* v, uint32_t i, Arg x) {
    return f.strictEquals(pc::Value::fromWord(v->getUintProperty(i)), x);
  }
  static pc::Value element(pc::Frame&, V* v, uint32_t i) { return pc::Value::fromWord(v->getUintProperty(i)); }
};

// The algorithms of one class: V its instance type, H its handle.
template <class V, class H>
struct Ops {
  using Fam = Family<V>;
  using Arg = typename Fam::Arg;

  // An unchecked cast, valid only because the handle type H already fixes the class. A receiver
  // that arrives as an untyped value must go through cast or receiver instead.
  static V* of(NN<H> self) { return static_cast<V*>(self.p); }
  static pc::Value handle(tq::VectorInstanceBase* v) { return pc::Value::ofObject(v); }
  static pc::Value value(tq::ScriptObject* o) { return pc::Value::ofObject(o); }
  // A searched value as the declared parameter gave it: only the object
  // family still turns undefined into null.
  static Arg declared(pc::Frame& f, Arg x) {
    // The number families need no conversion, since their declared parameter has already produced
    // the native type.
    if constexpr (std::is_same_v<V, tq::ObjectVectorObject>) return Fam::convert(f, x);
    return x;
  }
  // A primitive given as the callback's receiver, such as 5 or a text, is replaced by null and
  // raises no error.
  static pc::Value thisOrNull(pc::Value x) { return x.isObject() ? x : pc::Value::null(); }

  // castToThisType: null for null and undefined, the vector for an
  // instance of this class (a Vector.<T> over the object family included),
  // TypeError 1034 otherwise.
  static V* cast(pc::Frame& f, pc::Value x) {
    if (x.isNullOrUndefined()) return nullptr;
    // The dynamic cast tells the families apart by instance type, so an int vector is not accepted
    // where a uint vector is expected, even though both hold 32-bit numbers.
    if (tq::ScriptObject* o = x.object())
      if (auto* v = dynamic_cast<V*>(o)) return v;
    f.coerce<H>(x);  // raises 1034 with the class names
    // Keeps the function from reaching its end without a result: should the coercion above return,
    // a value that is not a V still ends in the 1034 error.
    f.raise<builtin::TypeError>(1034, f.toString(x), "Vector"_s);
  }
  // The receiver of a prototype function: 1034 for another value, 1009 for
  // null or undefined (a method of it is called next).
  static V* receiver(pc::Frame& f, pc::Value self) {
    V* v = cast(f, self);
    // cast has already raised for a value of another type, so a null pointer here can only mean
    // null or undefined. From here on the callers can use the pointer without testing it.
    if (!v) f.nullError(self);
    return v;
  }

  // --- searching ------------------------------------------------------------------
  // The number families compare native values and run no script while
  // searching, so their storage is read directly.
  static constexpr bool kDirect = !std::is_same_v<V, tq::ObjectVectorObject>;
  // Arg must already be in the family's own type. The result is a double because the methods
  // return a Number, with -1 for not found.
  static double indexOf(pc::Frame& f, V* v, Arg x, double from) {
    uint32_t n = v->length();
    // A start equal to or beyond the length gives n, so the loop does not run and the answer is
    // -1. A negative start counts back: -2 at length 5 begins at index 3.
    uint32_t i = clampIndex(from, n);
    if constexpr (kDirect) {
      // The raw pointer stays valid only because nothing in the loop can run script or change the
      // vector. Adding a conversion or a callback here would call for reading through the vector
      // again.
      const auto* p = v->list().data();
      // Both sides are widened to double, which holds every int32, uint32 and float value exactly,
      // so one comparison serves the four number families without rounding.
      for (; i < n; ++i)
        if (double(p[i]) == double(x)) return i;
    } else {
      // The length was taken before the loop, and each element is fetched through the vector by
      // its index.
      for (; i < n; ++i)
        if (Fam::same(f, v, i, x)) return i;
    }
    return -1;
  }
  static double lastIndexOf(pc::Frame& f, V* v, Arg x, double from) {
    uint32_t n = v->length();
    // A signed 64-bit index holds the whole uint32 range and can also drop to -1, which ends the
    // loops below; an unsigned index would wrap past 0 and never end them.
    int64_t i = clampIndex(from, n);
    // A start clamped to the length is one past the last element, so it moves back to the last
    // one: infinity at length 5 gives 5 and then 4. An empty vector gives 0 and then -1, so the
    // loops are skipped. A start of -9 at length 5 clamps to 0, and element 0 is still examined.
    if (i == int64_t(n)) --i;
    if constexpr (kDirect) {
      const auto* p = v->list().data();
      for (; i >= 0; --i)
        if (double(p[i]) == double(x)) return double(i);
    } else {
      for (; i >= 0; --i)
        if (Fam::same(f, v, uint32_t(i), x)) return double(i);
    }
    return -1;
  }

  // --- slicing, splicing, concatenation ---------------------------------------------
  static tq::VectorInstanceBase* slice(V* v, double start, double end) {
    uint32_t n = v->length();
    // The bounds are clamped independently and may cross. The test c > a on the next call turns
    // crossed bounds into an empty result, where the unsigned subtraction would otherwise wrap to
    // a huge count. At length 5, slice(1, -1) gives a = 1 and c = 4 and copies three elements.
    uint32_t a = clampIndex(start, n), c = clampIndex(end, n);
    // The result comes from the vector itself, so it has the same vector type as v, element type
    // included.
    tq::VectorInstanceBase* r = v->newThisType();
    // The arguments are the insertion point, the number of elements to insert, the number to
    // delete, the source and the offset in the source to start from.
    r->_spliceHelper(0, c > a ? c - a : 0, 0, v->toAtom(), int32_t(a));
    return r;
  }
  static tq::VectorInstanceBase* splice(pc::Frame& f, V* v, double start, double deleteCount,
                                        NN<builtin::Array> items) {
    uint32_t n = v->length();
    uint32_t a = clampIndex(start, n);
    // The count follows the same rule, measured against the elements left after the start. At
    // length 5 with start 2 there are three left, so a count of 10 deletes three and a count of -1
    // counts back and deletes two. As d never exceeds n - a, the deletion stays inside the length
    // read above.
    uint32_t d = clampIndex(deleteCount, n - a);
    tq::VectorInstanceBase* r = v->newThisType();
    // The removed elements are copied out before v is changed; after the next splice they would no
    // longer be there to copy.
    r->_spliceHelper(0, d, 0, v->toAtom(), int32_t(a));
    // The native converts every item before it opens the gap; positions are
    // limited to the list as it is then.
    v->_spliceHelper(a, items.length(), d, pc::Value(items).word(), 0);
    return r;
  }
  static tq::VectorInstanceBase* concat(pc::Frame& f, V* v, NN<builtin::Array> items) {
    tq::VectorInstanceBase* r = v->newThisType();
    // The receiver's elements go in first, and v itself is never modified.
    r->_spliceHelper(0, v->length(), 0, v->toAtom(), 0);
    // With fix 504525 off every argument goes right after the receiver's own
    // elements, so the arguments end up in reverse order (older content).
    bool inOrder = f.toplevel()->bugzilla(504525);
    uint32_t k = items.length();
    for (uint32_t i = 0; i < k; ++i) {
      pc::Value item = pc::Value::fromWord(items.p->getUintProperty(i));
      // Each argument must be a vector of the receiver's family and is checked just before it is
      // appended. A wrong type raises 1034 and null or undefined raises the null error; in both
      // cases only the new vector r has been touched.
      V* x = cast(f, item);
      if (!x) f.nullError(item);
      // With a receiver of two elements and arguments A and B, the in-order case inserts A at 2
      // and B at 2 plus A's length. Otherwise both go in at 2, so B pushes A back and ends up in
      // front of it.
      uint32_t at = inOrder ? r->length() : v->length();
      // r is a new vector, so source and destination differ even when an argument is the receiver
      // itself.
      r->_spliceHelper(at, x->length(), 0, x->toAtom(), 0);
    }
    return r;
  }

  // --- joining -------------------------------------------------------------------
  // Each element by the + operator (null and undefined elements of an object
  // vector give their names); the length is read once, so an element whose
  // conversion shortens the vector makes the next read raise.
  static String* join(pc::Frame& f, V* v, String* separator) {
    // A null separator is joined as the text "null" and not as a comma. The prototype's join
    // replaces an absent separator with "," before it gets here, whereas the K3 join passes its
    // parameter straight on.
    pc::Value sep = separator ? pc::Value::of(separator) : pc::Value::of(f.str("null"_s));
    uint32_t n = v->length();
    JoinText out(f.core());
    for (uint32_t i : f.loop(n)) {
      out.addValue(Fam::element(f, v, i).word());
      // The separator goes only between elements, so a vector of one element has none and an empty
      // vector adds nothing at all.
      if (i + 1 < n) out.addValue(sep.word());
    }
    return out.finish();
  }
  static String* toLocaleString(pc::Frame& f, V* v) {
    uint32_t n = v->length();
    // Starting from a text makes each later add a concatenation, even when an element's
    // toLocaleString returns a number.
    pc::Value out = pc::Value::of(f.str(""_s));
    for (uint32_t i : f.loop(n)) {
      pc::Value x = Fam::element(f, v, i);
      // A null or undefined element adds nothing, but its comma is still written: null followed by
      // 1 gives ",1". This differs from join, which writes the element's name.
      if (!x.isNullOrUndefined()) out = f.add(out, f.call(x, "toLocaleString"_n));
      if (i + 1 < n) out = f.add(out, pc::Value::of(f.str(","_s)));
    }
    return f.toString(out);
  }

  // --- callbacks -----------------------------------------------------------------
  static bool every(V* v, tq::ScriptObject* callback, pc::Value thisObject) {
    // The class object runs the loop and takes the vector as a value word; forEach and some follow
    // the same pattern. The receiver for the callback is reduced to an object or null first.
    return v->vectorClass()->_every(v->toAtom(), callback, thisOrNull(thisObject).word());
  }
  static void forEach(V* v, tq::ScriptObject* callback, pc::Value thisObject) {
    v->vectorClass()->_forEach(v->toAtom(), callback, thisOrNull(thisObject).word());
  }
  static bool some(V* v, tq::ScriptObject* callback, pc::Value thisObject) {
    return v->vectorClass()->_some(v->toAtom(), callback, thisOrNull(thisObject).word());
  }
  // map and filter are called on the instance, unlike the three above, and return a vector as
  // their result.
  static tq::VectorInstanceBase* map(V* v, tq::ScriptObject* callback, pc::Value thisObject) {
    return v->_map(callback, thisOrNull(thisObject).word());
  }
  static tq::VectorInstanceBase* filter(V* v, tq::ScriptObject* callback, pc::Value thisObject) {
    return v->_filter(callback, thisOrNull(thisObject).word());
  }
  static pc::Value sort(pc::Frame& f, V* v, pc::Value compare) {
    // _sort takes its arguments as an Array, so compare is wrapped in a list of one. The list has
    // one element even when compare is undefined, which is then passed on as that element.
    tq::Atom one = compare.word();
    tq::ArrayObject* args = tq::arrayClassOf(f.toplevel())->newArrayFromValues(&one, 1);
    // This result is what the prototype's sort returns; the K3 sort ignores it and returns its own
    // receiver.
    return pc::Value::fromWord(v->vectorClass()->_sort(v->toAtom(), args));
  }
  static tq::ScriptObject* callbackOf(pc::Frame& f, pc::Value callback) {
    // Needed where the callback arrives untyped, as in the prototype functions and the K3 some.
    // The other K3 callback methods declare a Function parameter and pass its pointer directly.
    return f.coerce<builtin::Function>(callback).p;
  }

  // --- the prototype's push and unshift --------------------------------------------
  // push stores each argument at the end by the element store (converting
  // it first), then sets the length: a conversion that changes the vector
  // makes a later store raise rather than write through a stale position.
  static uint32_t protoPush(pc::Frame& f, pc::Value self, NN<builtin::Array> rest) {
    V* v = receiver(f, self);
    // Tested before anything is converted or stored, so a fixed vector raises 1126 unchanged, even
    // when there are no arguments to push.
    if (v->isFixed()) f.throwError(f.classOf<builtin::RangeError>(), 1126);
    // Both counts are taken once, so the target positions do not move while arguments are
    // converted: at length 3, two arguments go to indexes 3 and 4.
    uint32_t n = v->length(), c = rest.length();
    for (uint32_t i : f.loop(c)) {
      pc::Value x = pc::Value::fromWord(rest.p->getUintProperty(i));
      // Object and float vectors use the general property store, which receives the argument
      // unconverted. The other families convert it to the native type first and use the typed
      // store.
      if constexpr (std::is_same_v<V, tq::ObjectVectorObject> || std::is_same_v<V, tq::FloatVectorObject>)
        v->setUintProperty(n + i, x.word());
      else
        v->setAtUintIndex(n + i, Fam::convert(f, x));
    }
    // Sets the final length explicitly, so it is n + c even if a conversion lengthened the vector
    // in the meantime.
    v->setLength(n + c);
    return n + c;
  }
  static uint32_t unshift(pc::Frame& f, V* v, NN<builtin::Array> rest) {
    uint32_t c = rest.length();
    // The native expects a count and a pointer to atoms, so the arguments are copied unconverted
    // into one contiguous run. The cast in the call relies on pc::Value having the same size and
    // layout as an atom.
    pc::TempValues args(f, c);
    for (uint32_t i = 0; i < c; ++i) args[i] = pc::Value::fromWord(rest.p->getUintProperty(i));
    return v->unshift(int32_t(c), reinterpret_cast<const tq::Atom*>(args.data()));
  }
};

// Null must be tested before the conversion, because toNumber would make it 0. For slice's end
// that would mean an empty result, where the default of 2147483647 clamps to the length.
double numberOr(pc::Frame& f, pc::Value x, double otherwise) {
  return vectorArgAbsent(x) ? otherwise : f.toNumber(x);
}

}  // namespace

// The bodies every class shares. C: the class's name, V: its instance type.
#define TQ_VECTOR_BODIES(C, V)                                                                          \
  using Ops_##C = Ops<tq::V, builtin::__K3___vec::C>;                                                   \
  using H_##C = builtin::__K3___vec::C;                                                                 \
  String* C##_toString(pc::FrameOf<H_##C>& f, NN<H_##C> self) {                                          \
    return Ops_##C::join(f, Ops_##C::of(self), f.str(","_s));                                           \
  }                                                                                                     \
  String* C##_toLocaleString(pc::FrameOf<H_##C>& f, NN<H_##C> self) {                                    \
    return Ops_##C::toLocaleString(f, Ops_##C::of(self));                                               \
  }                                                                                                     \
  String* C##_join(pc::FrameOf<H_##C>& f, NN<H_##C> self, String* separator) {                           \
    return Ops_##C::join(f, Ops_##C::of(self), separator);                                              \
  }                                                                                                     \
  bool C##_every(pc::FrameOf<H_##C>&, NN<H_##C> self, builtin::Function callback, pc::Value thisObject) { \
    return Ops_##C::every(Ops_##C::of(self), callback.p, thisObject);                                   \
  }                                                                                                     \
  void C##_forEach(pc::FrameOf<H_##C>&, NN<H_##C> self, builtin::Function callback, pc::Value thisObject) { \
    Ops_##C::forEach(Ops_##C::of(self), callback.p, thisObject);                                        \
  }                                                                                                     \
  pc::Value C##_map(pc::FrameOf<H_##C>& f, NN<H_##C> self, builtin::Function callback, pc::Value thisObject) { \
    tq::VectorInstanceBase* r = Ops_##C::map(Ops_##C::of(self), callback.p, thisObject);               \
    return f.toplevel()->bugzilla(574600) ? pc::Value::ofObject(r) : pc::Value::undefined();           \
  }                                                                                                     \
  bool C##_some(pc::FrameOf<H_##C>& f, NN<H_##C> self, pc::Value callback, pc::Value thisObject) {       \
    return Ops_##C::some(Ops_##C::of(self), Ops_##C::callbackOf(f, callback), thisObject);             \
  }                                                                                                     \
  pc::Value C##_concat(pc::FrameOf<H_##C>& f, NN<H_##C> self, NN<builtin::Array> rest) {                     \
    return C##__concat(f, self, rest);                                                                  \
  }                                                                                                     \
  pc::Value C##__concat(pc::FrameOf<H_##C>& f, NN<H_##C> self, builtin::Array items) {                     \
    return Ops_##C::handle(Ops_##C::concat(f, Ops_##C::of(self), f.deref(items)));                     \
  }                                                                                                     \
  pc::Value C##__slice(pc::FrameOf<H_##C>&, NN<H_##C> self, double start, double end) {                    \
    return Ops_##C::handle(Ops_##C::slice(Ops_##C::of(self), start, end));                             \
  }                                                                                                     \
  pc::Value C##__splice(pc::FrameOf<H_##C>& f, NN<H_##C> self, pc::Value start, pc::Value deleteCount,     \
                        builtin::Array items) {                                                         \
    double a = f.toNumber(start), d = f.toNumber(deleteCount);                                          \
    return Ops_##C::handle(Ops_##C::splice(f, Ops_##C::of(self), a, d, f.deref(items)));               \
  }                                                                                                     \
  uint32_t C##_clamp(pc::FrameOf<H_##C>&, NN<H_##C>, double value, uint32_t length) {                       \
    return clampIndex(value, length);                                                                   \
  }                                                                                                     \
  pc::Value C##_static_castToThisType(pc::Frame& f, NN<H_##C::Class>, pc::Value value) {                   \
    tq::V* v = Ops_##C::cast(f, value);                                                                 \
    return v ? pc::Value::ofObject(v) : pc::Value::null();                                              \
  }                                                                                                     \
  pc::Value C##_filter(pc::FrameOf<H_##C>&, NN<H_##C> self, builtin::Function callback, pc::Value thisObject) { \
    return Ops_##C::handle(Ops_##C::filter(Ops_##C::of(self), callback.p, thisObject));                \
  }                                                                                                     \
  pc::Value C##_reverse(pc::FrameOf<H_##C>&, NN<H_##C> self) {                                               \
    Ops_##C::of(self)->_reverse();                                                                      \
    return pc::Value::ofObject(self.p);                                                                 \
  }                                                                                                     \
  pc::Value C##_sort(pc::FrameOf<H_##C>& f, NN<H_##C> self, pc::Value compare) {                             \
    Ops_##C::sort(f, Ops_##C::of(self), compare);                                                       \
    return pc::Value::ofObject(self.p);                                                                 \
  }                                                                                                     \
  pc::Value C##_proto_push(pc::Frame& f, pc::Value self, NN<builtin::Array> rest) {                      \
    return f.toValue(Ops_##C::protoPush(f, self, rest));                                                \
  }                                                                                                     \
  pc::Value C##_proto_toString(pc::Frame& f, pc::Value self) {                                           \
    return pc::Value::of(Ops_##C::join(f, Ops_##C::receiver(f, self), f.str(","_s)));                   \
  }                                                                                                     \
  pc::Value C##_proto_toLocaleString(pc::Frame& f, pc::Value self) {                                     \
    return pc::Value::of(Ops_##C::toLocaleString(f, Ops_##C::receiver(f, self)));                       \
  }                                                                                                     \
  pc::Value C##_proto_join(pc::Frame& f, pc::Value self, pc::Value separator) {                          \
    tq::V* v = Ops_##C::receiver(f, self);                                                              \
    String* sep = vectorArgAbsent(separator) ? f.str(","_s) : f.toString(separator);                   \
    return pc::Value::of(Ops_##C::join(f, v, sep));                                                     \
  }                                                                                                     \
  pc::Value C##_proto_concat(pc::Frame& f, pc::Value self, NN<builtin::Array> rest) {                    \
    return pc::Value::ofObject(Ops_##C::concat(f, Ops_##C::receiver(f, self), rest));                   \
  }                                                                                                     \
  bool C##_proto_every(pc::Frame& f, pc::Value self, pc::Value callback, pc::Value thisObject) {         \
    tq::V* v = Ops_##C::receiver(f, self);                                                              \
    return Ops_##C::every(v, Ops_##C::callbackOf(f, callback), thisObject);                             \
  }                                                                                                     \
  pc::Value C##_proto_filter(pc::Frame& f, pc::Value self, pc::Value callback, pc::Value thisObject) {   \
    tq::V* v = Ops_##C::receiver(f, self);                                                              \
    return pc::Value::ofObject(Ops_##C::filter(v, Ops_##C::callbackOf(f, callback), thisObject));      \
  }                                                                                                     \
  pc::Value C##_proto_forEach(pc::Frame& f, pc::Value self, pc::Value callback, pc::Value thisObject) {  \
    tq::V* v = Ops_##C::receiver(f, self);                                                              \
    Ops_##C::forEach(v, Ops_##C::callbackOf(f, callback), thisObject);                                  \
    return pc::Value::undefined();                                                                      \
  }                                                                                                     \
  pc::Value C##_proto_map(pc::Frame& f, pc::Value self, pc::Value callback, pc::Value thisObject) {      \
    tq::V* v = Ops_##C::receiver(f, self);                                                              \
    return pc::Value::ofObject(Ops_##C::map(v, Ops_##C::callbackOf(f, callback), thisObject));         \
  }                                                                                                     \
  pc::Value C##_proto_pop(pc::Frame& f, pc::Value self) {                                                \
    return pc::Value::fromWord(Ops_##C::receiver(f, self)->pop());                                      \
  }                                                                                                     \
  pc::Value C##_proto_reverse(pc::Frame& f, pc::Value self) {                                            \
    tq::V* v = Ops_##C::receiver(f, self);                                                              \
    v->_reverse();                                                                                      \
    return pc::Value::ofObject(v);                                                                      \
  }                                                                                                     \
  pc::Value C##_proto_shift(pc::Frame& f, pc::Value self) {                                              \
    return pc::Value::fromWord(Ops_##C::receiver(f, self)->shift());                                    \
  }                                                                                                     \
  pc::Value C##_proto_slice(pc::Frame& f, pc::Value self, pc::Value start, pc::Value end) {              \
    tq::V* v = Ops_##C::receiver(f, self);                                                              \
    double a = numberOr(f, start, 0), b = numberOr(f, end, 2147483647);                                 \
    return pc::Value::ofObject(Ops_##C::slice(v, a, b));                                                \
  }                                                                                                     \
  bool C##_proto_some(pc::Frame& f, pc::Value self, pc::Value callback, pc::Value thisObject) {          \
    tq::V* v = Ops_##C::receiver(f, self);                                                              \
    return Ops_##C::some(v, Ops_##C::callbackOf(f, callback), thisObject);                              \
  }                                                                                                     \
  pc::Value C##_proto_sort(pc::Frame& f, pc::Value self, pc::Value compare) {                            \
    return Ops_##C::sort(f, Ops_##C::receiver(f, self), compare);                                       \
  }                                                                                                     \
  pc::Value C##_proto_splice(pc::Frame& f, pc::Value self, pc::Value start, pc::Value deleteCount,       \
                             NN<builtin::Array> rest) {                                                 \
    tq::V* v = Ops_##C::receiver(f, self);                                                              \
    double a = f.toNumber(start), d = f.toNumber(deleteCount);                                          \
    return pc::Value::ofObject(Ops_##C::splice(f, v, a, d, rest));                                      \
  }                                                                                                     \
  pc::Value C##_proto_unshift(pc::Frame& f, pc::Value self, NN<builtin::Array> rest) {                   \
    return f.toValue(Ops_##C::unshift(f, Ops_##C::receiver(f, self), rest));                            \
  }                                                                                                     \
  pc::Value C##_proto_indexOf(pc::Frame& f, pc::Value self, pc::Value value, pc::Value from) {           \
    tq::V* v = Ops_##C::receiver(f, self);                                                              \
    Ops_##C::Arg x = Family<tq::V>::convert(f, value);                                                  \
    double start = f.toNumber(from);                                                                    \
    if constexpr (std::is_same_v<tq::V, tq::FloatVectorObject>) start = f.toInt32(f.number(start));     \
    return f.number(Ops_##C::indexOf(f, v, x, start));                                                  \
  }                                                                                                     \
  pc::Value C##_proto_lastIndexOf(pc::Frame& f, pc::Value self, pc::Value value, pc::Value from) {       \
    tq::V* v = Ops_##C::receiver(f, self);                                                              \
    Ops_##C::Arg x = Family<tq::V>::convert(f, value);                                                  \
    double start;                                                                                       \
    if constexpr (std::is_same_v<tq::V, tq::FloatVectorObject>)                                         \
      start = vectorArgAbsent(from) ? 2147483647 : f.toInt32(from);                                    \
    else                                                                                                \
      start = numberOr(f, from, INFINITY);                                                              \
    return f.number(Ops_##C::lastIndexOf(f, v, x, start));                                              \
  }

// The K3 methods whose parameters are Numbers in four classes (Vector$float
// takes ints and a uint, below).
#define TQ_VECTOR_NUMBER_BODIES(C, T)                                                                   \
  pc::Value C##_slice(pc::FrameOf<H_##C>& f, NN<H_##C> self, double start, double end) {                     \
    return C##__slice(f, self, start, end);                                                             \
  }                                                                                                     \
  pc::Value C##_splice(pc::FrameOf<H_##C>& f, NN<H_##C> self, double start, double deleteCount,              \
                   NN<builtin::Array> rest) {                                                           \
    return C##__splice(f, self, f.number(start), f.number(deleteCount), rest);                          \
  }                                                                                                     \
  double C##_indexOf(pc::FrameOf<H_##C>& f, NN<H_##C> self, T value, double from) {                      \
    return Ops_##C::indexOf(f, Ops_##C::of(self), Ops_##C::declared(f, value), from);               \
  }                                                                                                     \
  double C##_lastIndexOf(pc::FrameOf<H_##C>& f, NN<H_##C> self, T value, double from) {                  \
    return Ops_##C::lastIndexOf(f, Ops_##C::of(self), Ops_##C::declared(f, value), from);           \
  }

// These expansions come first because they declare the Ops_ and H_ aliases used by the later
// expansions and by Vector$float's functions. In the bodies, K3 methods cast their typed receiver
// directly, while prototype functions check it with receiver before converting any argument. The
// two sets differ in places: the K3 map returns undefined unless fix 574600 is on, the prototype's
// always returns the new vector. The prototype's lastIndexOf starts from infinity by default, but
// from 2147483647 for float vectors, whose start goes through ToInt32, where infinity would become
// 0.
TQ_VECTOR_BODIES(Vector$object, ObjectVectorObject)
TQ_VECTOR_BODIES(Vector$int, IntVectorObject)
TQ_VECTOR_BODIES(Vector$uint, UIntVectorObject)
TQ_VECTOR_BODIES(Vector$double, DoubleVectorObject)
TQ_VECTOR_BODIES(Vector$float, FloatVectorObject)
TQ_VECTOR_NUMBER_BODIES(Vector$object, pc::Value)
TQ_VECTOR_NUMBER_BODIES(Vector$int, int32_t)
TQ_VECTOR_NUMBER_BODIES(Vector$uint, uint32_t)
TQ_VECTOR_NUMBER_BODIES(Vector$double, double)

// Vector$float: int bounds and a uint delete count, converted at the call
// (wrapping) before the clamping rule sees them.
pc::Value Vector$float_slice(pc::FrameOf<H_Vector$float>& f, NN<H_Vector$float> self, int32_t start, int32_t end) {
  // Both bounds widen exactly to double. A bound that wrapped on the way in is clamped as the
  // wrapped number: 2147483648 arrives as -2147483648, which stays negative after the length is
  // added and so becomes 0.
  return Vector$float__slice(f, self, start, end);
}
// With an unsigned count, -1 arrives as 4294967295 and clamps to everything after the start. In
// the other four classes -1 stays negative and counts back from the number of elements left.
pc::Value Vector$float_splice(pc::FrameOf<H_Vector$float>& f, NN<H_Vector$float> self, int32_t start,
                                   uint32_t deleteCount, NN<builtin::Array> rest) {
  // The shared splice takes untyped values and converts them back with toNumber, so the integers
  // are wrapped as Numbers here; the round trip is exact for int32 and uint32.
  return Vector$float__splice(f, self, f.number(start), f.number(deleteCount), rest);
}
double Vector$float_indexOf(pc::FrameOf<H_Vector$float>& f, NN<H_Vector$float> self, float value, int32_t from) {
  // value is already a float, so it can be compared with the stored elements without a further
  // conversion; the int start widens to double for the clamping rule.
  return Ops_Vector$float::indexOf(f, Ops_Vector$float::of(self), value, from);
}
double Vector$float_lastIndexOf(pc::FrameOf<H_Vector$float>& f, NN<H_Vector$float> self, float value,
                                int32_t from) {
  // An int cannot hold infinity, so a search from the end is expressed by a start at or above the
  // length, or by -1. At length 5, 2147483647 clamps to 5 and is moved back to 4, and -1 gives 4
  // directly.
  return Ops_Vector$float::lastIndexOf(f, Ops_Vector$float::of(self), value, from);
}

#undef TQ_VECTOR_BODIES
#undef TQ_VECTOR_NUMBER_BODIES

}  // namespace builtin::impl
