/*
 * Fixed-point multiply, divide, matrix and bit helpers that share no state. The wide paths split
 * off the sign and work on unsigned 64-bit magnitudes, so INT32_MIN negates without overflow.
 * Out-of-range results saturate in mulDivRoundAway and div26_6 but wrap in mul26_6.
 */
#include "text/fonts/glyphs/truetype_math.h"

#include "text/fonts/base/fixed_math.h"

namespace tq::fonts {

int32_t mulDivRoundAway(int32_t a, int32_t b, int32_t c) {
  int64_t p = mulWide(a, b);
  bool negative = (p < 0) != (c < 0) && p != 0;
  uint64_t ap = p < 0 ? uint64_t(0) - uint64_t(p) : uint64_t(p);
  uint64_t ac = c < 0 ? uint64_t(0) - uint64_t(int64_t{c}) : uint64_t(c);
  uint64_t n = ap + ac / 2;
  // Tested before dividing: n / ac would reach 2^31. A zero c also ends here, before the division.
  if (ac == 0 || n >= (ac << 31)) return negative ? INT32_MIN : INT32_MAX;
  uint64_t q = n / ac;
  return negative ? int32_t(0u - uint32_t(q)) : int32_t(q);
}

int32_t mul26_6(int32_t a, int32_t b) {
  // 46340² + 32 still fits int32. The shift floors, so negative halves go up: -1·32 gives 0,
  // whereas the path below rounds magnitudes: -46341·32 gives -23171.
  if (a >= -46340 && a <= 46340 && b >= -46340 && b <= 46340) return (a * b + 32) >> 6;
  uint64_t aa = a < 0 ? uint64_t(0) - uint64_t(int64_t{a}) : uint64_t(a);
  uint64_t bb = b < 0 ? uint64_t(0) - uint64_t(int64_t{b}) : uint64_t(b);
  uint32_t r = uint32_t((aa * bb + 32) >> 6);
  return (a < 0) != (b < 0) ? int32_t(0u - r) : int32_t(r);
}

int32_t div26_6(int32_t a, int32_t b) {
  bool negative = (a < 0) != (b < 0);
  if (a > -(1 << 25) && a < (1 << 25)) {
    int64_t q = int64_t{a * 64} / b;  // |a·64| < 2^31
    if (q > INT32_MAX) return INT32_MAX;
    if (q < INT32_MIN) return INT32_MIN;
    return int32_t(q);
  }
  uint64_t aa = a < 0 ? uint64_t(0) - uint64_t(int64_t{a}) : uint64_t(a);
  uint64_t bb = b < 0 ? uint64_t(0) - uint64_t(int64_t{b}) : uint64_t(b);
  uint64_t q = (aa * 64) / bb;
  if (q > 0x7FFFFFFFu) return negative ? INT32_MIN : INT32_MAX;
  return negative ? int32_t(0u - uint32_t(q)) : int32_t(q);
}

int16_t ratio2_14(int32_t a, int32_t b) {
  int32_t n = int32_t(uint32_t(a) * 16384u);
  // INT32_MIN / -1 overflows; 0 is the low 16 bits of 2^31.
  if (b == -1 && n == INT32_MIN) return 0;
  return int16_t(n / b);
}

void concatTransform(const TtMatrix& c, TtMatrix* acc) {
  // Built aside because later rows still read the old acc.
  TtMatrix r;
  r.xx = ttAdd(mulFix16(c.xx, acc->xx), mulFix16(c.xy, acc->yx));
  r.xy = ttAdd(mulFix16(c.xx, acc->xy), mulFix16(c.xy, acc->yy));
  r.yx = ttAdd(mulFix16(c.yx, acc->xx), mulFix16(c.yy, acc->yx));
  r.yy = ttAdd(mulFix16(c.yx, acc->xy), mulFix16(c.yy, acc->yy));
  *acc = r;
}

// Unsigned, so INT32_MIN yields 2^31.
uint32_t maxMagnitude(int32_t a, int32_t b) {
  uint32_t ua = a < 0 ? 0u - uint32_t(a) : uint32_t(a);
  uint32_t ub = b < 0 ? 0u - uint32_t(b) : uint32_t(b);
  return ua > ub ? ua : ub;
}

int32_t log2Exact(uint32_t v) {
  // v & (v - 1) clears the lowest set bit, leaving zero only for powers of two.
  if (v == 0 || (v & (v - 1)) != 0) return -1;
  return trailingZeros(v);
}

int32_t trailingZeros(uint32_t v) {
  // __builtin_ctz is undefined for 0.
  if (v == 0) return 32;
  return __builtin_ctz(v);
}

}  // namespace tq::fonts
