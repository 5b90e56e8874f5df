/*
 * Computes sines, cosines, arctangents, pseudo-random numbers and noise values in integer
 * arithmetic, next to a few small wrappers for doubles. Sine and cosine fold the angle into 0 to
 * 90 degrees, interpolate in one shared table that is built on first use, and round to the
 * requested fraction bits. The arctangent divides y by x, evaluates a polynomial for ratios up to
 * 1 and restores the quadrant afterwards. The random generator keeps its state in the caller's
 * struct and scrambles its output with the mixing steps of the noise hash.
 */
#include "platform/text/numeric_helpers.h"

#include <cmath>
#include <cstring>

#include "platform/time/clock.h"

namespace tq {

double makeNaN() {
  uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

double makeInfinity() {
  return INFINITY;
}

int infinitySign(double x) {
  return std::isinf(x) ? (x > 0 ? 1 : -1) : 0;
}

bool isNaNValue(double x) {
  return std::isnan(x);
}

bool doublesEqual(double a, double b) {
  return a == b;
}

double remainderOrNaN(double a, double b) {
  return b == 0 ? makeNaN() : std::fmod(a, b);
}

double truncateToInteger(double x) {
  return std::trunc(x);
}

double roundHalfUp(double x) {
  // Ties go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, where std::round would give
  // -3.
  return std::floor(x + 0.5);
}

uint32_t powerOfTwoAtLeast(uint32_t n) {
  uint64_t p = 2;
  while (p < n) p <<= 1;
  return uint32_t(p);
}

const uint32_t* fixedSineTable() {
  static const auto table = [] {
    struct T {
      uint32_t v[512];
    } t{};
    for (int i = 0; i < 512; ++i) {
      long double rad = (i / 4.0L) * 3.14159265358979323846264338327950288L / 180.0L;
      long double v = std::round(std::sin(rad) * 2147483648.0L);
      t.v[i] = v <= 0 ? 0 : uint32_t(v);
    }
    t.v[360] = 0x80000000u;
    return t;
  }();
  return table.v;
}

namespace {

int64_t degrees(int64_t deg, int q) {
  return (deg << 20) >> (20 - q);
}

// Interpolated table value for 0 <= t <= 90 degrees, 31 fraction bits.
uint64_t sineOfQuadrant(int64_t t, int q) {
  const uint32_t* table = fixedSineTable();
  int64_t i, f = 0;
  int shift = q - 2;  // fraction bits of a quarter-degree step
  if (shift >= 0) {
    // With q = 16, 30.1 degrees is t = 1972634: i = 120 and f = 6554, so the result lies 0.4 of
    // the way from entry 120 to entry 121.
    i = t >> shift;
    f = t - (i << shift);
  } else {
    i = t << -shift;
  }
  i &= 511;
  int64_t v = table[i];
  if (f != 0) {
    int64_t diff = int64_t(table[(i + 1) & 511]) - v;
    int64_t prod = diff * f;
    int64_t half = int64_t(1) << shift >> 1;
    v += prod >= 0 ? (prod + half) >> shift : -((-prod + half) >> shift);
  }
  return uint64_t(v);
}

int32_t toResult(uint64_t v, int r, bool negative) {
  // Adds half of the last kept bit before the shift, which needs r to be at most 30. At r = 16,
  // 2^31 becomes exactly 65536.
  uint64_t out = (v + (uint64_t(1) << (30 - r))) >> (31 - r);
  return negative ? -int32_t(out) : int32_t(out);
}

int64_t normalise(int64_t a, int64_t turn) {
  // A negative exact multiple of a turn gives turn rather than 0: -360 becomes 360, while -90
  // becomes 270. The callers' folding copes with both ends.
  if (a < 0) return a + turn * (int64_t(uint64_t(-a) / uint64_t(turn)) + 1);
  if (a >= turn) return a % turn;
  return a;
}

}  // namespace

int32_t fixedSineDegrees(int32_t angle, int q, int r) {
  int64_t turn = degrees(360, q), d90 = degrees(90, q), d180 = degrees(180, q);
  int64_t a = normalise(angle, turn);
  // Folds to the first quadrant: 210 degrees gives h = 30 and a negative sign, 150 gives t = 180 -
  // 150 = 30 and a positive one.
  int64_t h = a >= d180 ? a - d180 : a;
  int64_t t = h > d90 ? d180 - h : h;
  return toResult(sineOfQuadrant(t, q), r, a >= d180);
}

int32_t fixedCosineDegrees(int32_t angle, int q, int r) {
  int64_t turn = degrees(360, q), d90 = degrees(90, q), d180 = degrees(180, q),
          d270 = degrees(270, q);
  int64_t a = normalise(angle, turn);
  if (a >= d270) return toResult(sineOfQuadrant(a - d270, q), r, false);
  if (a < d90) return toResult(sineOfQuadrant(d90 - a, q), r, false);
  // Between 90 and 270 degrees the cosine is minus the sine of a - 90: 240 gives u = 150, t = 30
  // and so -0.5.
  int64_t u = a - d90;
  int64_t t = u > d90 ? d180 - u : u;
  return toResult(sineOfQuadrant(t, q), r, true);
}

FixedSineCosine fixedSineCosineDegrees(int32_t angle, int q, int r) {
  const int64_t turn = degrees(360, q), d90 = degrees(90, q), d180 = degrees(180, q), d270 = degrees(270, q);
  const int64_t a = normalise(angle, turn);
  const int64_t h = a >= d180 ? a - d180 : a;
  const int32_t sine = toResult(sineOfQuadrant(h > d90 ? d180 - h : h, q), r, a >= d180);
  int32_t cosine;
  if (a >= d270) cosine = toResult(sineOfQuadrant(a - d270, q), r, false);
  else if (a < d90) cosine = toResult(sineOfQuadrant(d90 - a, q), r, false);
  else {
    const int64_t u = a - d90;
    cosine = toResult(sineOfQuadrant(u > d90 ? d180 - u : u, q), r, true);
  }
  return {sine, cosine};
}

namespace {

// Newton form of the arctangent polynomial through ten nodes, Q25, degrees.
constexpr int32_t kAtanX[10] = {0,       3355,     16777,    33554,    335544,
                                3355443, 10066329, 16777216, 23488102, 30198988};
constexpr uint32_t kAtanK[11] = {0x00000000, 0x72977063, 0xFFFA2214, 0xD9CD8811,
                                 0x00440D74, 0x16BC31BB, 0xF9C12219, 0xF59CAB63,
                                 0x0A44F19D, 0xFCEB901A, 0xFE34E3A5};

int64_t atanPolynomial(int64_t m, int c, int d) {
  // Brings the ratio to 25 fraction bits, which is why c may not exceed 25.
  int64_t z = m << (25 - c);
  int32_t acc = int32_t(kAtanK[10]);
  for (int k = 9; k >= 0; --k)
    acc = int32_t(uint32_t(int32_t(kAtanK[k])) +
                  uint32_t(int32_t(((z - kAtanX[k]) * acc + (int64_t(1) << 24)) >> 25)));
  if (d <= 24) return (int64_t(acc) + (int64_t(1) << (24 - d))) >> (25 - d);
  return int64_t(acc) << (d - 25);
}

int64_t resultDegrees(int64_t deg, int d) {
  int64_t v = deg << 20;
  if (d < 20) return (v + (int64_t(1) << (19 - d))) >> (20 - d);
  return v << (d - 20);
}

int64_t halveRounded(int64_t v) {
  return v >= 0 ? (v + 1) >> 1 : -((-v + 1) >> 1);
}

}  // namespace

int32_t fixedAtan2Degrees(int32_t y, int32_t x, int c, int d) {
  int64_t d90 = resultDegrees(90, d), d180 = resultDegrees(180, d);
  if (x == 0) return int32_t(y < 0 ? -d90 : d90);
  int64_t rho = 0;
  if (y != 0) {
    // One extra fraction bit is computed and then rounded away: y = 1, x = 2, c = 16 gives 65536,
    // halved to 32768, which is 0.5.
    rho = halveRounded((int64_t(y) << (c + 1)) / x);
    if (rho > INT32_MAX) rho = INT32_MAX;
    if (rho < INT32_MIN) rho = INT32_MIN;
  }
  bool negative = rho < 0;
  int64_t m = rho == INT32_MIN ? INT32_MAX : (negative ? -rho : rho);
  int64_t phi;
  // The polynomial is used for ratios up to 1, so steeper ones go through 90 - atan(1 / m): a
  // ratio of 2 is evaluated as 0.5.
  if (m > (int64_t(1) << c)) {
    int64_t inv = c >= 32 ? 0 : halveRounded((int64_t(1) << (2 * c + 1)) / m);
    phi = d90 - atanPolynomial(inv, c, d);
  } else {
    phi = atanPolynomial(m, c, d);
  }
  if (negative) phi = -phi;
  // The ratio alone cannot tell opposite quadrants apart: y = 1, x = -1 gives -45 up to here, and
  // adding 180 makes it 135.
  if (x < 0) phi += y >= 0 ? d180 : -d180;
  return int32_t(phi);
}

namespace {
// 32-bit wrapping arithmetic with arithmetic right shifts.
int32_t mixStep(int32_t x) {
  return int32_t(uint32_t(x ^ int32_t(uint32_t(x) << 13)) - uint32_t(x >> 21));
}
int32_t mixPoly(int32_t x) {
  uint32_t ux = uint32_t(x);
  uint32_t poly = ux * (ux * ux * 15731u + 789221u) + 1376312589u;
  return int32_t(ux + (poly & 0x7FFFFFFFu));
}
}  // namespace

int32_t integerNoise(int32_t x) {
  return mixStep(mixPoly(mixStep(x)));
}

uint32_t nextRandom(Script2RandomState* s) {
  if (s->seed == 0) {
    s->seed = uint32_t(getTimerMilliseconds());
    // Zero is the sequence's fixed point (every value after it the same):
    // a state first used in the timer's first millisecond starts at 1.
    if (s->seed == 0) s->seed = 1;
    s->tapMask = 0x48000000u;
    s->limit = 0x7FFFFFFFu;
  }
  uint32_t b = s->seed >> 1;
  if (s->seed & 1) b ^= s->tapMask;
  // With the mask set above, a nonzero seed never becomes 0 (1 turns into 0x48000000), so the
  // timer is not read again for this state.
  s->seed = b;
  int32_t x = int32_t(71u * b);
  x = mixStep(x);
  x = mixPoly(x);
  x = mixStep(x);
  return uint32_t(x) & 0x7FFFFFFFu;
}

}  // namespace tq
