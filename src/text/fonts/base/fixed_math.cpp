/*
 * Computes rounded, saturating fixed-point products, quotients and roots, plus the matrix and
 * bounds helpers built on them. Signed quotients are worked out on unsigned magnitudes with the
 * sign applied last, while products round with a plain arithmetic shift. Both send ties toward
 * positive infinity, and the functions share no state.
 */
#include "text/fonts/base/fixed_math.h"

namespace tq::fonts {
namespace {

constexpr int32_t kMax32 = 0x7FFFFFFF;
constexpr int32_t kMin32 = INT32_MIN;

uint64_t magnitude(int64_t v) {
  // Negating after the cast to unsigned keeps INT64_MIN defined; it yields 2^63.
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Shared by the product forms: saturate beyond ±limit, else floor((p + half) >> shift).
int32_t roundedProduct(int64_t p, int64_t limit, int shift) {
  if (p > limit) return kMax32;
  if (p < -limit) return kMin32;
  int64_t r = (p + (int64_t{1} << (shift - 1))) >> shift;
  // A product at the limit can still round up to 2^31: for shift 11, (2^42 - 1 + 1024) >> 11 is
  // exactly that.
  if (r > kMax32) return kMax32;
  return static_cast<int32_t>(r);
}

// |a| << shift over |b|, halves toward positive infinity, saturating.
int32_t roundedQuotient(int32_t a, int32_t b, int shift) {
  if (b == 0) return a >= 0 ? kMax32 : kMin32;
  uint64_t ua = magnitude(a);
  uint64_t ub = magnitude(b);
  uint64_t s = ((a < 0) != (b < 0)) ? 1 : 0;
  // Subtracting s makes a negative tie round toward zero, which is upward. With shift 16, 1 /
  // 0x20000 gives (65536 + 65536) / 131072 = 1, but -1 / 0x20000 gives (65536 + 65535) / 131072 =
  // 0.
  uint64_t q = ((ua << shift) + (ub - s) / 2) / ub;
  // A negative q of exactly 2^31 is INT32_MIN itself, so returning it here is exact and keeps the
  // cast below in range.
  if (q >= (uint64_t{1} << 31)) return s ? kMin32 : kMax32;
  return s ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
}

// Bitwise restoring square root of v, rounded to nearest.
uint64_t sqrtRounded(uint64_t v) {
  uint64_t root = 0;
  uint64_t rem = v;
  // The trial bit must stay a power of four, hence the steps of two. For v = 0 it shifts down to
  // zero and the main loop is skipped.
  uint64_t bit = uint64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (rem >= root + bit) {
      rem -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  // v - root² = rem; (root + ½)² = root² + root + ¼.
  if (rem > root) ++root;
  // For v = 3 the loop leaves root 1 and rem 2, so the result is 2; for v = 2 rem is 1 and the
  // root stays 1.
  return root;
}

}  // namespace

int32_t mulFix11(int32_t a, int32_t b) {
  return roundedProduct(int64_t{a} * b, 0x3FFFFFFFFFF, 11);
}

int32_t divFix16(int32_t a, int32_t b) { return roundedQuotient(a, b, 16); }
int32_t divFix11(int32_t a, int32_t b) { return roundedQuotient(a, b, 11); }

int32_t mulDivRound(int32_t a, int32_t b, int32_t c) {
  // The full product is at most 2^62 in magnitude, so nothing is lost before the single rounding
  // in the division.
  int64_t p = int64_t{a} * b;
  if (c == 0) return p >= 0 ? kMax32 : kMin32;
  uint64_t s = ((p < 0) != (c < 0)) ? 1 : 0;
  uint64_t uc = magnitude(c);
  uint64_t n = magnitude(p) + (uc - s) / 2;
  uint64_t q = n / uc;
  if (q >= (uint64_t{1} << 31)) return s ? kMin32 : kMax32;
  return s ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
}

void rotateBoundsQuarterTurns(int32_t rotation, int32_t* e1, int32_t* e2, int32_t* e3, int32_t* e4) {
  // The copies are needed because each case reads values it has already overwritten. If e1 <= e2
  // and e3 >= e4 on entry, that order survives: rotation 1 turns (0, 10, 20, -5) into (-20, 5, 10,
  // 0).
  int32_t a = *e1, b = *e2, c = *e3, d = *e4;
  switch (rotation) {
    case 1: *e1 = -c; *e2 = -d; *e3 = b; *e4 = a; break;
    case 2: *e1 = -b; *e2 = -a; *e3 = -d; *e4 = -c; break;
    case 3: *e1 = d; *e2 = c; *e3 = -a; *e4 = -b; break;
    default: break;
  }
}

double degreesToRadians(double x) { return x * 3.141592653589793 / 180; }

Fract mulFract(int32_t a, int32_t b) {
  int64_t p = int64_t{a} * b;
  if (p >= (int64_t{1} << 61)) return kMax32;
  if (p < -((int64_t{1} << 61) - 1)) return kMin32;
  int64_t r = (p + (int64_t{1} << 29)) >> 30;
  return r > kMax32 ? kMax32 : static_cast<int32_t>(r);
}

Fract divFract(int32_t a, int32_t b) {
  if (b == 0) return a >= 0 ? kMax32 : kMin32;
  uint64_t ua = magnitude(a);
  uint64_t ub = magnitude(b);
  bool differ = (a < 0) != (b < 0);
  uint64_t q = ((ua << 30) + (differ ? ub - 1 : ub) / 2) / ub;
  if (q >= (uint64_t{1} << 31)) return differ ? kMin32 : kMax32;
  return differ ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
}

int32_t divRound64(int64_t n, int32_t d) {
  bool negative = (n < 0) != (d < 0);
  if (d == 0) return n >= 0 ? kMax32 : kMin32;
  uint64_t un = magnitude(n);
  // Even the largest divisor magnitude, 2^31, leaves a quotient of at least 2^31 here, so the
  // result saturates whatever d is. The cap also leaves room for the rounding term.
  if (un >= (uint64_t{1} << 62)) return negative ? kMin32 : kMax32;
  uint64_t ud = magnitude(d);
  uint64_t q = (un + (negative ? ud - 1 : ud) / 2) / ud;
  if (q >= (uint64_t{1} << 31)) return negative ? kMin32 : kMax32;
  return negative ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
}

Fract sqrtFract(Fract a) {
  if (a < 0) return kMin32;
  // The extra 30 bits keep the root in 2.30: 0.25 is 2^28, shifted to 2^58, whose root 2^29 is
  // 0.5.
  return static_cast<Fract>(sqrtRounded(static_cast<uint64_t>(a) << 30));
}

Fixed sqrtWide(int64_t v) {
  if (v < 0) return kMin32;
  // A root halves the fraction bits, so 32.32 becomes 16.16 without a shift. Large inputs can
  // still exceed 31 bits and are clamped below.
  uint64_t r = sqrtRounded(static_cast<uint64_t>(v));
  return r > static_cast<uint64_t>(kMax32) ? kMax32 : static_cast<Fixed>(r);
}

void concatFontMatrix(const Fract fm[6], const Fixed m[6], Fixed out[6]) {
  // Every input used is read before out is written, so out may be the same array as m.
  const int32_t a = fm[0], b = fm[1], c = fm[2], d = fm[3], e = fm[4], f = fm[5];
  const int32_t A = m[0], B = m[1], C = m[2], D = m[3];
  // Sums wrap as 32-bit integers do on the machine word.
  auto sum = [](int32_t x, int32_t y) {
    return static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y));
  };
  out[0] = sum(mulFract(a, A), mulFract(b, C));
  out[1] = sum(mulFract(a, B), mulFract(b, D));
  out[2] = sum(mulFract(c, A), mulFract(d, C));
  out[3] = sum(mulFract(c, B), mulFract(d, D));
  out[4] = sum(mulFract(A, e), mulFract(f, C));
  out[5] = sum(mulFract(B, e), mulFract(f, D));
}

int32_t floorToThree(int32_t v) {
  int64_t r = v % 3;
  // The % operator truncates toward zero, so -1 leaves -1; adding 3 makes it 2, and -1 - 2 = -3.
  if (r < 0) r += 3;
  int64_t out = int64_t{v} - r;
  return out < kMin32 ? kMin32 + 1 : static_cast<int32_t>(out);
}

int32_t ceilToThree(int32_t v) {
  int64_t r = v % 3;
  if (r > 0) r -= 3;
  int64_t out = int64_t{v} - r;
  // INT32_MAX would round up to 2^31 + 1, so it falls back to INT32_MAX - 1, the largest multiple
  // of three that fits.
  return out > kMax32 ? kMax32 - 1 : static_cast<int32_t>(out);
}

}  // namespace tq::fonts
