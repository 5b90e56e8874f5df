/*
 * Supplies the numeric rules for powers, integer conversion, classification of special values and
 * rounding up to a power of two. power settles NaN, zero and infinite operands first, so the later
 * branches work with finite, nonzero numbers. Whole exponents in the int32 range use repeated
 * squaring, and the rest go to std::pow.
 */
#include "vm/core/values/number_math.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/numeric/double_to_int.h"
#include "vm/core/values/large_unsigned.h"

namespace tq {

// The table ends at 10^22, the last power of ten a double holds exactly: 5^22 fits in 53 bits and
// 5^23 does not.
const double kExactPowersOfTen[kExactPowersOfTenCount] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

namespace {

bool isOddInteger(double y) {
  // Doubles of magnitude 2^53 and above are all even.
  return std::isfinite(y) && std::fabs(y) < 9007199254740992.0 && std::trunc(y) == y &&
         std::fmod(y, 2.0) != 0.0;
}

}  // namespace

double power(double x, double y) {
  if (std::isnan(y)) return kNaN;
  if (y == 0) return 1;  // even for a NaN base
  if (std::isnan(x)) return kNaN;

  if (std::isinf(y)) {
    double ax = std::fabs(x);
    // std::pow would return 1 here, so this case must be caught before reaching it.
    if (ax == 1) return kNaN;
    bool grows = (ax > 1) == (y > 0);
    return grows ? kInf : 0.0;
  }
  if (std::isinf(x)) {
    if (x > 0) return y > 0 ? kInf : 0.0;
    if (y > 0) return isOddInteger(y) ? -kInf : kInf;
    return isOddInteger(y) ? -0.0 : 0.0;
  }
  if (x == 0) {
    bool negativeZero = std::signbit(x);
    if (y > 0) return (negativeZero && isOddInteger(y)) ? -0.0 : 0.0;
    return (negativeZero && isOddInteger(y)) ? -kInf : kInf;
  }
  if (x < 0 && std::trunc(y) != y) return kNaN;

  if (std::trunc(y) == y && y >= -2147483648.0 && y <= 2147483647.0) {
    int64_t n = numeric::saturatingDoubleToInt64(y);  // in range here
    // Negating in 64 bits keeps an exponent of -2^31 representable.
    uint64_t bits = static_cast<uint64_t>(n < 0 ? -n : n);
    double square = x;
    double result = 1;
    if (n > 0) {
      for (; bits; bits >>= 1) {
        // Exponent 10 is binary 1010, so x^2 and x^8 are multiplied in.
        if (bits & 1) result *= square;
        square *= square;
      }
      return result;
    }
    for (; bits; bits >>= 1) {
      if (bits & 1) {
        result /= square;
        // Underflow through division loses what the library keeps (the
        // quotient of intermediate infinities, gradual underflow).
        if (result == 0) return std::pow(x, y);
      }
      square *= square;
    }
    return result;
  }
  return std::pow(x, y);
}

double toInteger(double x) {
  if (std::isnan(x)) return 0;
  if (std::isinf(x) || x == 0) return x;
  return std::trunc(x);
}

int doubleInfinitySign(double x) {
  if (!std::isinf(x)) return 0;
  return x > 0 ? 1 : -1;
}

bool doubleIsNaN(double x) {
  return std::isnan(x);
}

bool isNegativeZero(double x) {
  // Compares bits because -0.0 == 0.0 is true.
  return std::bit_cast<uint64_t>(x) == 0x8000000000000000ull;
}

bool floatIsNaN(float x) {
  return std::isnan(x);
}

int floatInfinitySign(float x) {
  if (!std::isinf(x)) return 0;
  return x > 0 ? 1 : -1;
}

uint32_t nextPowerOfTwo(uint32_t n) {
  if (n > (1u << 30)) numericIntegrityFailure("nextPowerOfTwo beyond 2^30");
  // 0 and 1 also give 2; above that, 5 gives 8 and 8 stays 8.
  if (n <= 2) return 2;
  return std::bit_ceil(n);
}

}  // namespace tq
