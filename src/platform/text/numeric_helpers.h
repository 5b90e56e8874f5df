// Number helpers shared by the script-2 runtime and the renderers: doubles,
// fixed-point trigonometry in degrees, a shift-register random generator and
// an integer noise hash.
#pragma once

#include <cstdint>

namespace tq {

double makeNaN();  // the double with bits 0x7FFFFFFFFFFFFFFF
double makeInfinity();
int infinitySign(double x);  // +1, -1, or 0 when x is not infinite
bool isNaNValue(double x);
bool doublesEqual(double a, double b);
double remainderOrNaN(double a, double b);  // NaN when b is 0, else fmod
double truncateToInteger(double x);
double roundHalfUp(double x);            // floor(x + 0.5)
uint32_t powerOfTwoAtLeast(uint32_t n);  // at least 2

// sin(i / 4 degree) * 2^31, rounded, i = 0..511.
const uint32_t* fixedSineTable();

// Sine and cosine of an angle in degrees with angleBits fraction bits (0 to
// 20), in fixed point with resultBits fraction bits; exact at multiples of
// 90 degrees.
int32_t fixedSineDegrees(int32_t angle, int angleBits, int resultBits);
int32_t fixedCosineDegrees(int32_t angle, int angleBits, int resultBits);
// Both at once (the angle reduced once), the same values as the two above.
struct FixedSineCosine {
  int32_t sine, cosine;
};
FixedSineCosine fixedSineCosineDegrees(int32_t angle, int angleBits, int resultBits);
// The angle of (x, y) in degrees, -180 to 180, in fixed point with
// resultBits; ratioBits (at most 25) is the precision of y / x.
int32_t fixedAtan2Degrees(int32_t y, int32_t x, int ratioBits, int resultBits);

int32_t integerNoise(int32_t x);

struct Script2RandomState {
  uint32_t seed = 0;  // 0: not seeded yet
  uint32_t tapMask = 0;
  uint32_t limit = 0;
};
// Seeds a zeroed state from the millisecond timer; 0 to 2^31 - 1.
uint32_t nextRandom(Script2RandomState* state);

}  // namespace tq
