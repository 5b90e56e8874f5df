// The shortest decimal that reads back as a given double: the fewest
// significant digits, of those the one nearest the value, an exact tie going
// to the even digit; the ends of the rounding interval count only for an
// even significand, and subnormals keep their true, uniform gap.
//
// The method scales the significand and its two interval ends by one
// 126-bit approximation of a power of ten, rounding each product to odd,
// and then needs to test only four candidates: the two multiples of ten
// around the scaled value (one digit fewer) and the two integers around it.
// Rounding to odd keeps every comparison with a candidate exact, so no big
// integers and no digit loop are needed.
#pragma once

#include <cstdint>

namespace tq {

struct ShortestDecimal {
  uint64_t digits;   // at most 17 decimal digits, no trailing zero
  int32_t exponent;  // the value is digits x 10^exponent
};

// x finite and above zero.
ShortestDecimal shortestDecimal(double x);

// The scale for 10^-k, k in [kShortestScaleMinK, kShortestScaleMaxK]: the
// 126-bit integer g = floor(10^-k x 2^-r) + 1 with r chosen so that
// 2^125 <= g < 2^126, as its high 63 bits and its low 63 bits.
inline constexpr int32_t kShortestScaleMinK = -324;
inline constexpr int32_t kShortestScaleMaxK = 292;
struct ShortestScale {
  uint64_t high;
  uint64_t low;
};
ShortestScale shortestScale(int32_t k);

}  // namespace tq
