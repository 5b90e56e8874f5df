// Boolean's and the number classes' methods: the K3 methods on the
// primitive receiver, the prototype functions on any receiver (a type test
// or a conversion first), float's max/min and the constants computed at
// class initialization. The digit generation is vm/builtins/core's.
#include <cmath>
#include <limits>

#include "bodies/Numbers.bodies.h"
#include "builtin/Array.h"
#include "builtin/Boolean.h"
#include "builtin/Number.h"
#include "builtin/float.h"
#include "builtin/int.h"
#include "builtin/uint.h"
#include "vm/builtins/core/number_natives.h"

namespace builtin::impl {

namespace {

// The undefined test of toPrecision: undefined or null (loose equality).
bool looselyUndefined(pc::Value v) { return v.isNullOrUndefined(); }

// Callers ask this before their type test, so a class's own prototype object gets a fixed result
// ("0", "false", 0 or false) and never reaches the 1004 raise. The comparison is strict identity
// with C's prototype: Number.prototype handed to one of int's functions does not match and goes on
// to the type test.
template <class C>
bool isPrototypeOf(pc::Frame& f, pc::Value self) {
  return f.strictEquals(self, f.classOf<C>().prototype());
}

// The radix is converted here with ToInt32, so 16.9 becomes 16 and undefined becomes 0. A caller
// that wants the default radix for an absent argument must therefore not pass undefined through
// this helper. An object radix may run script while it converts, but value is already a plain
// double by then.
String* numberText(pc::Frame& f, double value, pc::Value radix) {
  return tq::numberToStringRadix(f.toplevel(), value, f.toInt32(radix));
}
// Shared by the exponential, precision and fixed forms; mode picks which one. ToInt32 on the digit
// count drops a fraction (2.9 gives 2), wraps (4294967298 gives 2) and turns undefined and NaN
// into 0, so an absent count means zero digits unless the caller tests for it first.
String* numberForm(pc::Frame& f, double value, pc::Value digits, int32_t mode) {
  return tq::numberConvert(f.toplevel(), value, f.toInt32(digits), mode);
}
// float(x): the value narrowed to single precision.
float toFloat(pc::Frame& f, pc::Value v) { return float(f.toNumber(v)); }

}  // namespace

// --- Boolean ------------------------------------------------------------------------

String* Boolean_toString(pc::Frame& f, bool self) { return self ? f.str("true"_s) : f.str("false"_s); }
bool Boolean_valueOf(pc::Frame&, bool self) { return self; }

// The receiver must really be a Boolean: a number such as 1 raises 1004 instead of being read as
// true. The conversion on the last line therefore only unwraps a value already known to be a
// Boolean.
String* Boolean_proto_toString(pc::Frame& f, pc::Value self) {
  if (isPrototypeOf<builtin::Boolean>(f, self)) return f.str("false"_s);
  if (!f.is<builtin::Boolean>(self)) f.raise<builtin::TypeError>(1004, "Boolean.prototype.toString"_s);
  return f.toBoolean(self) ? f.str("true"_s) : f.str("false"_s);
}
pc::Value Boolean_proto_valueOf(pc::Frame& f, pc::Value self) {
  if (isPrototypeOf<builtin::Boolean>(f, self)) return pc::Value::of(false);
  if (!f.is<builtin::Boolean>(self)) f.raise<builtin::TypeError>(1004, "Boolean.prototype.valueOf"_s);
  // The receiver goes back unchanged, since the test above has shown it to be a Boolean already.
  return self;
}

// --- Number ---------------------------------------------------------------------------

void Number_cinit_call(pc::Frame&, NN<builtin::Number::Class> self) { init_MIN_VALUE(self, tq::numberMinValue()); }

String* Number_toString(pc::Frame& f, double self, pc::Value radix) { return numberText(f, self, radix); }
double Number_valueOf(pc::Frame&, double self) { return self; }
String* Number_toExponential(pc::Frame& f, double self, pc::Value p) {
  return numberForm(f, self, p, tq::kNumberModeExponential);
}
// An absent precision cannot be passed to numberText with an undefined radix, because that would
// convert to radix 0. The public toString is called without arguments instead, so the callee
// supplies its own default radix. Null takes this path as well and is not read as precision 0.
String* Number_toPrecision(pc::Frame& f, double self, pc::Value p) {
  if (looselyUndefined(p)) return f.toString(f.call(f.number(self), "toString"_n));
  return numberForm(f, self, p, tq::kNumberModePrecision);
}
String* Number_toFixed(pc::Frame& f, double self, pc::Value p) { return numberForm(f, self, p, tq::kNumberModeFixed); }

String* Number_proto_toString(pc::Frame& f, pc::Value self, pc::Value radix) {
  if (isPrototypeOf<builtin::Number>(f, self)) return f.str("0"_s);
  if (!f.is<builtin::Number>(self)) f.raise<builtin::TypeError>(1004, "Number.prototype.toString"_s);
  return numberText(f, f.toNumber(self), radix);
}
pc::Value Number_proto_valueOf(pc::Frame& f, pc::Value self) {
  // Number's prototype stands for zero, in agreement with the "0" its toString gives; the value is
  // made as an int32 zero, not a double.
  if (isPrototypeOf<builtin::Number>(f, self)) return pc::Value::of(int32_t(0));
  if (!f.is<builtin::Number>(self)) f.raise<builtin::TypeError>(1004, "Number.prototype.valueOf"_s);
  return self;
}
// The formatting functions convert any receiver rather than test it.
String* Number_proto_toExponential(pc::Frame& f, pc::Value self, pc::Value p) {
  // The receiver is converted before the digit count: toNumber finishes before numberForm applies
  // ToInt32 to p. The order shows when both are objects whose conversions run script.
  return numberForm(f, f.toNumber(self), p, tq::kNumberModeExponential);
}
String* Number_proto_toPrecision(pc::Frame& f, pc::Value self, pc::Value p) {
  // Without a precision the receiver's own toString is called and no conversion to Number takes
  // place, so the receiver "abc" gives "abc". With a precision the same receiver is converted
  // first and formatted as NaN.
  if (looselyUndefined(p)) return f.toString(f.call(self, "toString"_n));
  return numberForm(f, f.toNumber(self), p, tq::kNumberModePrecision);
}
String* Number_proto_toFixed(pc::Frame& f, pc::Value self, pc::Value p) {
  return numberForm(f, f.toNumber(self), p, tq::kNumberModeFixed);
}

// --- int and uint: Number's methods on the receiver as a Number ---------------------------

String* int_toString(pc::Frame& f, int32_t self, pc::Value radix) { return Number_toString(f, self, radix); }
int32_t int_valueOf(pc::Frame&, int32_t self) { return self; }
// The implicit widening to double is exact for every 32-bit integer, so sharing Number's code
// loses no digits.
String* int_toExponential(pc::Frame& f, int32_t self, pc::Value p) { return Number_toExponential(f, self, p); }
String* int_toPrecision(pc::Frame& f, int32_t self, pc::Value p) { return Number_toPrecision(f, self, p); }
String* int_toFixed(pc::Frame& f, int32_t self, pc::Value p) { return Number_toFixed(f, self, p); }

// The unsigned value widens straight to double, so 4294967295 stays positive; passing through
// int32_t on the way would turn it into -1.
String* uint_toString(pc::Frame& f, uint32_t self, pc::Value radix) { return Number_toString(f, self, radix); }
uint32_t uint_valueOf(pc::Frame&, uint32_t self) { return self; }
String* uint_toExponential(pc::Frame& f, uint32_t self, pc::Value p) { return Number_toExponential(f, self, p); }
String* uint_toPrecision(pc::Frame& f, uint32_t self, pc::Value p) { return Number_toPrecision(f, self, p); }
String* uint_toFixed(pc::Frame& f, uint32_t self, pc::Value p) { return Number_toFixed(f, self, p); }

namespace {

// int's and uint's prototype toString: the receiver as a Number, whose
// public toString takes the radix.
String* integerText(pc::Frame& f, pc::Value self, pc::Value radix) {
  // The call goes by name on a Number value, with the radix still unconverted, so the toString
  // that the name resolves to handles an absent radix itself. Such a call can return any value,
  // hence the outer conversion to String.
  return f.toString(f.call(f.number(f.toNumber(self)), "toString"_n, radix));
}

}  // namespace

String* int_proto_toString(pc::Frame& f, pc::Value self, pc::Value radix) {
  if (isPrototypeOf<builtin::int_>(f, self)) return f.str("0"_s);
  if (!f.is<builtin::int_>(self)) f.raise<builtin::TypeError>(1004, "int.prototype.toString"_s);
  return integerText(f, self, radix);
}
pc::Value int_proto_valueOf(pc::Frame& f, pc::Value self) {
  if (isPrototypeOf<builtin::int_>(f, self)) return pc::Value::of(int32_t(0));
  if (!f.is<builtin::int_>(self)) f.raise<builtin::TypeError>(1004, "int.prototype.valueOf"_s);
  return self;
}
String* int_proto_toExponential(pc::Frame& f, pc::Value self, pc::Value p) {
  // The receiver is converted to Number, not to int, so nothing is truncated: the receiver "2.5"
  // is formatted as 2.5. The same holds for int's toPrecision and toFixed below.
  return Number_toExponential(f, f.toNumber(self), p);
}
String* int_proto_toPrecision(pc::Frame& f, pc::Value self, pc::Value p) {
  // Conversion comes before the test for an absent precision, so "abc" without a precision gives
  // "NaN" here, where Number's prototype function gives "abc".
  return Number_toPrecision(f, f.toNumber(self), p);
}
String* int_proto_toFixed(pc::Frame& f, pc::Value self, pc::Value p) { return Number_toFixed(f, f.toNumber(self), p); }

// uint's toString tests against Number, not uint: (1.5) passes.
String* uint_proto_toString(pc::Frame& f, pc::Value self, pc::Value radix) {
  if (isPrototypeOf<builtin::uint>(f, self)) return f.str("0"_s);
  if (!f.is<builtin::Number>(self)) f.raise<builtin::TypeError>(1004, "uint.prototype.toString"_s);
  // A fraction let through by the Number test is kept, because integerText uses toNumber and not
  // toUint32: 1.5 is formatted as 1.5.
  return integerText(f, self, radix);
}
pc::Value uint_proto_valueOf(pc::Frame& f, pc::Value self) {
  if (isPrototypeOf<builtin::uint>(f, self)) return pc::Value::of(int32_t(0));
  // This test is for uint itself and so is stricter than the one in toString above, which accepts
  // any Number.
  if (!f.is<builtin::uint>(self)) f.raise<builtin::TypeError>(1004, "uint.prototype.valueOf"_s);
  return self;
}
String* uint_proto_toExponential(pc::Frame& f, pc::Value self, pc::Value p) {
  return Number_toExponential(f, f.toNumber(self), p);
}
String* uint_proto_toPrecision(pc::Frame& f, pc::Value self, pc::Value p) {
  return Number_toPrecision(f, f.toNumber(self), p);
}
String* uint_proto_toFixed(pc::Frame& f, pc::Value self, pc::Value p) { return Number_toFixed(f, f.toNumber(self), p); }

// --- float ------------------------------------------------------------------------------

// A 46.16 block has no float pool: the constants are computed here.
void float_cinit_call(pc::Frame&, NN<builtin::float_::Class> self) {
  // The class constants are plain float values, so each one set here is already in single
  // precision; the literals further down carry the f suffix for the same reason.
  init_NaN(self, std::numeric_limits<float>::quiet_NaN());
  init_NEGATIVE_INFINITY(self, -std::numeric_limits<float>::infinity());
  init_POSITIVE_INFINITY(self, std::numeric_limits<float>::infinity());
  init_MIN_VALUE(self, float(tq::floatMinValue()));
  init_MAX_VALUE(self, std::numeric_limits<float>::max());
  init_E(self, 2.7182818f);
  init_LN10(self, 2.30258509f);
  init_LN2(self, 0.693147181f);
  init_LOG2E(self, 1.44269504f);
  init_PI(self, 3.1415927f);
  init_SQRT1_2(self, 0.70710677f);
  init_SQRT2(self, 1.4142135f);
}

// The formatter works on doubles, so it receives the exact widened value of the float: for 0.1 in
// single precision that is about 0.10000000149011612, not 0.1.
String* float_toString(pc::Frame& f, float self, pc::Value radix) { return numberText(f, self, radix); }
float float_valueOf(pc::Frame&, float self) { return self; }
String* float_toExponential(pc::Frame& f, float self, pc::Value p) {
  return numberForm(f, self, p, tq::kNumberModeExponential);
}
// No undefined test: toPrecision(undefined) is toPrecision(0), a RangeError.
String* float_toPrecision(pc::Frame& f, float self, pc::Value p) {
  return numberForm(f, self, p, tq::kNumberModePrecision);
}
String* float_toFixed(pc::Frame& f, float self, pc::Value p) { return numberForm(f, self, p, tq::kNumberModeFixed); }

String* float_proto_toString(pc::Frame& f, pc::Value self, pc::Value radix) {
  if (isPrototypeOf<builtin::float_>(f, self)) return f.str("0"_s);
  if (!f.is<builtin::float_>(self)) f.raise<builtin::TypeError>(1004, "float.prototype.toString"_s);
  // The receiver is known to be a float here, so converting it to Number and narrowing it again
  // gives back the same value.
  return numberText(f, toFloat(f, self), radix);
}
pc::Value float_proto_valueOf(pc::Frame& f, pc::Value self) {
  if (isPrototypeOf<builtin::float_>(f, self)) return pc::Value::of(int32_t(0));
  if (!f.is<builtin::float_>(self)) f.raise<builtin::TypeError>(1004, "float.prototype.valueOf"_s);
  return self;
}
String* float_proto_toExponential(pc::Frame& f, pc::Value self, pc::Value p) {
  // Any receiver is accepted and rounded to single precision before formatting, which can show in
  // the digits: a Number receiver of 0.1 is about 0.10000000149 by the time it is formatted.
  // toPrecision and toFixed below do the same.
  return numberForm(f, toFloat(f, self), p, tq::kNumberModeExponential);
}
String* float_proto_toPrecision(pc::Frame& f, pc::Value self, pc::Value p) {
  // An absent precision becomes 0 here as well, whereas Number's, int's and uint's functions fall
  // back to toString.
  return numberForm(f, toFloat(f, self), p, tq::kNumberModePrecision);
}
String* float_proto_toFixed(pc::Frame& f, pc::Value self, pc::Value p) {
  return numberForm(f, toFloat(f, self), p, tq::kNumberModeFixed);
}

namespace {

// float.max/min: a NaN ends the fold before later values are converted;
// of two zeros, max keeps +0 and min -0.
float floatFold(pc::Frame& f, NN<builtin::Array> rest, bool takeMax) {
  // The starting value is the one that any other number beats, and it is also the answer for an
  // empty list: max of nothing is negative infinity, min of nothing is positive infinity.
  float result = takeMax ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  uint32_t n = rest.length();
  for (uint32_t i : f.loop(n)) {
    // Each argument is rounded to single precision before it is compared; the widening back to
    // double is exact and changes no ordering.
    double x = double(toFloat(f, f.getIndex(pc::Value(rest), i)));
    if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
    // The strict comparison treats the two zeros as equal, so the second branch settles them by
    // sign. For max(-0, 0) the result is first -0; its sign bit is set, which equals takeMax, so
    // +0 replaces it. For min(0, -0) the sign bit is clear, which equals takeMax being false, so
    // -0 replaces it.
    if (takeMax ? x > result : x < result)
      result = float(x);
    else if (x == 0 && result == 0 && std::signbit(result) == takeMax)
      result = float(x);
  }
  return result;
}

}  // namespace

float float_static_max(pc::Frame& f, NN<builtin::float_::Class>, NN<builtin::Array> rest) {
  return floatFold(f, rest, true);
}
float float_static_min(pc::Frame& f, NN<builtin::float_::Class>, NN<builtin::Array> rest) {
  return floatFold(f, rest, false);
}

}  // namespace builtin::impl
