// Conversions of a double to a 32-bit integer that are defined for every input.
//
// A C++ cast of a double outside the target type's range (or of NaN) is
// undefined behaviour, so every double-to-integer conversion in the code base
// goes through one of these. Two families, named for what they do:
//
//  - saturating: truncate toward zero, clamp to the type's range, NaN gives 0.
//    Used where an out-of-range value must stick to the nearest end (boxing
//    round trips, integer increments, array lengths).
//  - modular: the script language's ToInt32 / ToUint32. Infinities and NaN
//    give 0; otherwise the value is truncated toward zero and reduced modulo
//    2^32, then read as signed (ToInt32) or unsigned (ToUint32).
//
// This header is in every precompiled body file, so it uses the compiler's
// math builtins rather than <cmath> (tens of thousands of lines in C++20);
// double_to_int.h is the same with <cmath>.
#pragma once

#include <cstdint>

namespace tq::numeric {

// Truncates toward zero and clamps to [INT32_MIN, INT32_MAX]; NaN gives 0.
constexpr int32_t saturatingDoubleToInt32(double x) noexcept {
  if (!(x == x)) return 0;  // NaN
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);  // in range: truncation is defined
}

// Truncates toward zero and clamps to [0, UINT32_MAX]; NaN gives 0.
constexpr uint32_t saturatingDoubleToUint32(double x) noexcept {
  if (!(x == x)) return 0;
  if (x >= 4294967295.0) return UINT32_MAX;
  if (x <= 0.0) return 0;  // also (-1, 0), which truncates to 0
  return static_cast<uint32_t>(x);
}

// Truncates toward zero and clamps to [INT64_MIN, INT64_MAX]; NaN gives 0.
constexpr int64_t saturatingDoubleToInt64(double x) noexcept {
  if (!(x == x)) return 0;
  // 2^63 is exactly representable; every double below it converts.
  if (x >= 9223372036854775808.0) return INT64_MAX;
  if (x <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// ToUint32: truncation toward zero reduced modulo 2^32; NaN and the
// infinities give 0.
inline uint32_t modularDoubleToUint32(double x) noexcept {
  if (!__builtin_isfinite(x)) return 0;
  // Fast path: the common case of a value already in range.
  if (x >= 0.0 && x < 4294967296.0) return static_cast<uint32_t>(x);
  if (x < 0.0 && x > -2147483649.0) {
    return static_cast<uint32_t>(static_cast<int64_t>(x));  // wraps by the modular rule
  }
  // fmod of an integral double is exact, so the reduction loses nothing.
  double m = __builtin_fmod(__builtin_trunc(x), 4294967296.0);
  if (m < 0.0) m += 4294967296.0;  // exact: |m| < 2^32
  return static_cast<uint32_t>(m);
}

// ToInt32: the ToUint32 residue read as a two's complement signed value.
inline int32_t modularDoubleToInt32(double x) noexcept {
  return static_cast<int32_t>(modularDoubleToUint32(x));
}

}  // namespace tq::numeric
