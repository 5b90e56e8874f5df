// Integer operators whose script meaning differs from C++'s, for bodies of
// precompiled code (which compile with -fwrapv, so + and - already wrap as
// the script's int arithmetic does). Nothing here includes a VM header.
#pragma once

#include <cstdint>

#include "platform/numeric/double_to_int_core.h"

namespace tq::pc {

// ECMAScript ToInt32 and ToUint32 of a double: modular, NaN and the
// infinities give 0; defined for every value (no out-of-range cast).
inline int32_t toInt32(double x) { return numeric::modularDoubleToInt32(x); }
inline uint32_t toUint32(double x) { return numeric::modularDoubleToUint32(x); }

// `int(a * b)`: the script multiplies as doubles, then converts, so a
// product past 2^53 loses its low bits before the conversion, as in script.
inline int32_t imul(int32_t a, int32_t b) { return toInt32(double(a) * double(b)); }

// `a % b` of two ints is a Number: NaN for a zero divisor, the sign of the
// dividend otherwise (so -4 % 2 is -0), and INT32_MIN % -1 is -0 rather
// than C++'s overflow.
inline double mod(int32_t a, int32_t b) {
  if (b == 0) return __builtin_nan("");
  int32_t r = b == -1 ? 0 : a % b;
  if (r == 0 && a < 0) return -0.0;
  return double(r);
}
// `a % b` of Numbers.
inline double mod(double a, double b) { return __builtin_fmod(a, b); }

// `a << n`: the count is masked to 5 bits and the shift is done on the
// unsigned bits, so no shift is undefined.
inline int32_t shl(int32_t a, int32_t n) { return int32_t(uint32_t(a) << (uint32_t(n) & 31)); }

}  // namespace tq::pc
