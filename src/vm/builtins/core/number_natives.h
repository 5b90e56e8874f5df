// The native halves of Number, int, uint, float and Math that the builtin
// library's script classes bind to: the formatting natives with their range
// errors, the mathematical statics with their own rounding and zero rules,
// and the random numbers drawn from the Math class object's generator.
//
// Rounding. `round` is exact half-up: the nearest integer, halves going
// towards +Infinity. Computing it as floor(x + 0.5) rounds the sum first,
// so 0.49999999999999994 gave 1 and odd integers in [2^52, 2^53) came back
// one larger ([2^23, 2^24) for float). From 2^52 (2^23 for float) on every
// value is integral and comes back unchanged; a zero result is +0, also for
// -0.5 < x <= -0 (floor of a sum in (0, 0.5] was +0 as well).
#pragma once

#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class String;
class Toplevel;
struct RandomState;

// Math's constants as its class initializer stores them, in that order.
struct MathConstant {
  const char* name;
  double value;
};
inline constexpr MathConstant kMathConstants[] = {
    {"E", 2.718281828459045},     {"LN10", 2.302585092994046},  {"LN2", 0.6931471805599453},
    {"LOG10E", 0.4342944819032518}, {"LOG2E", 1.4426950408889634}, {"PI", 3.141592653589793},
    {"SQRT1_2", 0.7071067811865476}, {"SQRT2", 1.4142135623730951},
};

// The Number class's formatting modes (DTOSTR_FIXED and so on).
inline constexpr int32_t kNumberModeFixed = 1;
inline constexpr int32_t kNumberModePrecision = 2;
inline constexpr int32_t kNumberModeExponential = 3;

// Compatibility bit 10: `_min`/`_max` keep x of two equal zeros.
inline constexpr uint32_t kCompatMinMaxKeepsFirstZero = 1u << 10;

// Number$/_convert and float$/_convert: the text of value in the mode with
// `digits` places. The precision mode takes 1-21 digits, the others 0-20
// (a negative count is out of range); anything else raises RangeError 1002
// with the digits, the lower and the upper bound. The fixed form reads the
// running code's compatibility bits.
String* numberConvert(Toplevel* toplevel, double value, int32_t digits, int32_t mode);

// Number$/_numberToString and float$/_floatToString: radix 10, NaN and the
// infinities give the default text (the radix is not checked); radix 2-36
// the integer part in that radix; any other radix raises RangeError 1003.
String* numberToStringRadix(Toplevel* toplevel, double value, int32_t radix);

// Number$/_minValue and float$/_minValue: the smallest positive subnormal,
// or the smallest normal value where subnormals flush to zero.
double numberMinValue();
double floatMinValue();

// Math.round, Number.round and float.round (see the rounding note above).
double exactRound(double x);
float exactRoundFloat(float x);

// Math$/_min and Math$/_max (x, y): NaN in x gives x, else NaN in y gives y.
// Of two equal zeros `_min` gives y, or x when x is -0 and `keepFirstZero`
// (compatibility bit 10) is set; `_max` mirrors it for +0.
double minOfTwo(double x, double y, bool keepFirstZero);
double maxOfTwo(double x, double y, bool keepFirstZero);

// Math.min/max and Number.min/max (x, y, ...rest): a NaN ends the fold at
// once, so later rest values are never converted (their valueOf is not
// called); -0 wins over +0 for min, +0 over -0 for max.
double foldMin(double x, double y, const Atom* rest, int32_t restCount);
double foldMax(double x, double y, const Atom* rest, int32_t restCount);

// float.max and float.min (...values): from float's -Infinity (max) or
// +Infinity (min), each value narrowed to float; a NaN is the result at
// once (later values are not converted); +0 replaces -0 for max and -0
// replaces +0 for min.
float floatMax(const Atom* values, int32_t count);
float floatMin(const Atom* values, int32_t count);

// Math.random and Number.random: the generator's next 31-bit value x 2^-31,
// in [0, 1). float.random rounds the same draw to single precision, so a
// draw just below 1 gives 1.
double mathRandom(RandomState& state);
float floatRandom(RandomState& state);

}  // namespace tq
