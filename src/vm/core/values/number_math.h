// Small numeric helpers shared by the number conversions and the Math natives.
#pragma once

#include <cstdint>
#include <limits>

namespace tq {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 10^0 .. 10^22: every one of them is exactly representable as a double.
inline constexpr int kExactPowersOfTenCount = 23;
extern const double kExactPowersOfTen[kExactPowersOfTenCount];

// The script's exponentiation (Math.pow and the Number/float pow natives).
// Special values follow the script language's rules; integral exponents that
// fit an int32 use binary exponentiation, everything else the C library.
double power(double x, double y);

// NaN gives +0; infinities and zeros are returned unchanged; other values are
// truncated toward zero.
double toInteger(double x);

// -1, +1 or 0.
int doubleInfinitySign(double x);
bool doubleIsNaN(double x);
// True only for the bit pattern of -0 (the sign bit alone).
bool isNegativeZero(double x);
bool floatIsNaN(float x);
int floatInfinitySign(float x);

// The least power of two that is at least n, and at least 2. Table
// capacities only: n must not exceed 2^30.
uint32_t nextPowerOfTwo(uint32_t n);

}  // namespace tq
