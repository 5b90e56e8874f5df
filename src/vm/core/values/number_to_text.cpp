#include "vm/core/values/number_to_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/numeric/double_to_int.h"
#include "vm/core/values/digit_generator.h"
#include "vm/core/values/large_unsigned.h"
#include "vm/core/values/shortest_decimal.h"

namespace tq {

namespace {

// 10^-0 .. 10^-20 as the nearest doubles.
constexpr double kExactPowersOfTenInverse[21] = {
    1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,  1e-10,
    1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20};

// Bounds-checked writer over the text buffer. Slot 0 is kept free for the
// sign, which is known only after rounding has settled the layout.
class TextWriter {
 public:
  explicit TextWriter(NumberTextBuffer& buffer) : chars_(buffer.chars) {}

  void put(char c) {
    if (pos_ >= NumberTextBuffer::kCapacity) numericIntegrityFailure("number text buffer");
    chars_[pos_++] = c;
  }
  void putRepeated(char c, int32_t n) {
    for (int32_t i = 0; i < n; ++i) put(c);
  }
  void putExponent(int32_t exponent) {
    put('e');
    if (exponent > 0) put('+');  // a negative exponent brings its own '-'
    char digits[12];
    int32_t length = sizeof digits;
    const char* text = formatInteger(exponent, digits, length, 10, false);
    for (int32_t i = 0; i < length; ++i) put(text[i]);
  }
  int32_t position() const { return pos_; }
  void dropLast() { --pos_; }
  char* chars() { return chars_; }

 private:
  char* chars_;
  int32_t pos_ = 1;
};

// Digits of the value, '0' once the generator is done (and always for zero).
class DigitSource {
 public:
  explicit DigitSource(DigitGenerator* generator) : generator_(generator) {}
  int next() {
    if (!generator_) return 0;
    int d = generator_->nextDigit();
    return d < 0 ? 0 : d;
  }
  char nextChar() { return static_cast<char>('0' + next()); }
  // The digit that decides rounding at this position, 0 once the digits are
  // complete.
  int roundingDigit() {
    if (!generator_) return 0;
    int d = generator_->roundingDigit();
    return d < 0 ? 0 : d;
  }

 private:
  DigitGenerator* generator_;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Adds one unit in the last place of chars[first, end), skipping the point.
// The caller guarantees a non-'9' digit to the left (the spare position).
void incrementFixed(char* chars, int32_t first, int32_t end) {
  for (int32_t i = end - 1; i >= first; --i) {
    if (chars[i] == '.') continue;
    if (chars[i] == '9') {
      chars[i] = '0';
      continue;
    }
    ++chars[i];
    return;
  }
  numericIntegrityFailure("fixed layout carry without a spare position");
}

// Exponential form with count digits: d[.ddd][e(+|-)n]; the exponent part is
// left out when it is 0. With roundLast, one more digit rounds the last
// (half up); a carry out of the first digit gives 1 followed by zeros and
// raises the exponent.
void writeExponential(TextWriter& out, DigitSource& source, int32_t count, int32_t exponent,
                      bool roundLast) {
  char digits[NumberTextBuffer::kCapacity];
  if (count < 1 || count > NumberTextBuffer::kCapacity) {
    numericIntegrityFailure("exponential digit count");
  }
  for (int32_t i = 0; i < count; ++i) digits[i] = source.nextChar();
  if (roundLast && source.roundingDigit() > 4) {
    int32_t i = count - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';  // the rest are already '0'
      ++exponent;
    }
  }
  out.put(digits[0]);
  if (count > 1) {
    out.put('.');
    for (int32_t i = 1; i < count; ++i) out.put(digits[i]);
  }
  if (exponent != 0) out.putExponent(exponent);
}

// Two-digit groups "00" .. "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kPowersOfTen[20] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       10000000000000000000ull};

// Number of decimal digits of v (v >= 1).
int32_t decimalLength(uint64_t v) {
  const int32_t guess = (std::bit_width(v) * 1233) >> 12;  // floor(log10(2^bits))
  return guess + (v >= kPowersOfTen[guess]);
}

// The eight decimal digits of v < 10^8 (leading zeros included) as eight
// characters in memory order, split in all four 32-bit, 16-bit and 8-bit
// lanes at once: the quotients by 10^4, 100 and 10 come from multiplying
// by a scaled reciprocal, exact for these ranges.
[[gnu::always_inline]] inline uint64_t eightDigits(uint32_t v) {
  static_assert(std::endian::native == std::endian::little);
  const uint32_t high = v / 10000;
  uint64_t x = high | (uint64_t{v - high * 10000} << 32);
  const uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Full;
  x = hundreds | ((x - hundreds * 100) << 16);
  const uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Full;
  x = tens | ((x - tens * 10) << 8);
  return x + 0x3030303030303030ull;
}

// The sixteen decimal digits of v < 10^16 (leading zeros included) as
// characters in memory order. Both eight-digit halves are split at once in
// one SSE2 register: into four groups of four digits (32-bit lanes), eight
// of two (16-bit lanes), then sixteen digits (bytes); each quotient comes
// from a scaled reciprocal that is exact over its range.
struct SixteenChars {
  uint64_t first;  // the first eight characters, in memory order
  uint64_t last;
};
[[gnu::always_inline]] inline SixteenChars sixteenDigits(uint64_t v) {
  const uint64_t high = v / 100000000;
#if defined(__SSE2__)
  const __m128i halves =
      _mm_set_epi64x(static_cast<int64_t>(v - high * 100000000), static_cast<int64_t>(high));
  // x / 10^4 = (x * 0xD1B71759) >> 45 for x < 10^8.
  const __m128i q4 = _mm_srli_epi64(_mm_mul_epu32(halves, _mm_set1_epi32(int32_t(0xD1B71759))), 45);
  const __m128i r4 = _mm_sub_epi32(halves, _mm_mul_epu32(q4, _mm_set1_epi32(10000)));
  const __m128i fours = _mm_or_si128(q4, _mm_slli_epi64(r4, 32));
  // y / 100 = (y * 5243) >> 19 for y < 10^4.
  const __m128i q2 = _mm_srli_epi16(_mm_mulhi_epu16(fours, _mm_set1_epi16(5243)), 3);
  const __m128i r2 = _mm_sub_epi16(fours, _mm_mullo_epi16(q2, _mm_set1_epi16(100)));
  const __m128i twos = _mm_or_si128(q2, _mm_slli_epi32(r2, 16));
  // z / 10 = (z * 6554) >> 16 for z < 100.
  const __m128i q1 = _mm_mulhi_epu16(twos, _mm_set1_epi16(6554));
  const __m128i r1 = _mm_sub_epi16(twos, _mm_mullo_epi16(q1, _mm_set1_epi16(10)));
  const __m128i digits =
      _mm_add_epi8(_mm_or_si128(q1, _mm_slli_epi16(r1, 8)), _mm_set1_epi8('0'));
  return {static_cast<uint64_t>(_mm_cvtsi128_si64(digits)),
          static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(digits, digits)))};
#else
  return {eightDigits(static_cast<uint32_t>(high)),
          eightDigits(static_cast<uint32_t>(v - high * 100000000))};
#endif
}

// The digits of v < 10^17 right-aligned to end (the text starts
// decimalLength(v) characters before it; up to 16 characters before that
// may be written too).
void writeDigits(char* end, uint64_t v) {
  const uint64_t upper = v / 100000000;
  uint64_t chunk = eightDigits(static_cast<uint32_t>(v - upper * 100000000));
  std::memcpy(end - 8, &chunk, 8);
  if (upper != 0) {
    const uint64_t top = upper / 100000000;
    chunk = eightDigits(static_cast<uint32_t>(upper - top * 100000000));
    std::memcpy(end - 16, &chunk, 8);
    end[-17] = static_cast<char>('0' + top);
  }
}

}  // namespace

// The default conversion: the shortest digits (shortest_decimal.h) laid
// out as the script language writes numbers. The digit groups are copied
// in fixed-size blocks past their end (both buffers are far longer than
// any shortest text), which the compiler turns into a few moves.
std::string_view layoutShortestText(NumberTextBuffer& buffer, const ShortestPlan& plan) {
  char* out = buffer.chars;
  const int32_t n = plan.count;
  char scratch[64];
  writeDigits(scratch + 32, plan.digits);
  const char* digits = scratch + 32 - n;  // and 24 readable characters past the last digit
  const int32_t k = plan.k;
  char* p = out;
  if (plan.negative) *p++ = '-';
  char* end;
  if (k > 21 || k <= -6) {
    p[0] = digits[0];
    end = p + 1;
    if (n > 1) {
      p[1] = '.';
      std::memcpy(p + 2, digits + 1, 24);
      end = p + n + 1;
    }
    *end++ = 'e';
    int32_t exponent = k - 1;
    if (exponent < 0) {
      *end++ = '-';
      exponent = -exponent;
    } else {
      *end++ = '+';
    }
    if (exponent >= 100) {
      *end++ = static_cast<char>('0' + exponent / 100);
      exponent %= 100;
      std::memcpy(end, kDigitPairs + 2 * exponent, 2);
      end += 2;
    } else if (exponent >= 10) {
      std::memcpy(end, kDigitPairs + 2 * exponent, 2);
      end += 2;
    } else {
      *end++ = static_cast<char>('0' + exponent);
    }
  } else if (k <= 0) {
    // 0.000ddd
    std::memcpy(p, "0.000000", 8);
    std::memcpy(p + 2 - k, digits, 24);
    end = p + 2 - k + n;
  } else if (n <= k) {
    // An integer: the digits, then zeros.
    std::memcpy(p, digits, 24);
    std::memset(p + n, '0', 24);
    end = p + k;
  } else {
    // The point after k digits.
    std::memcpy(p, digits, 24);
    p[k] = '.';
    std::memcpy(p + k + 1, digits + k, 24);
    end = p + n + 1;
  }
  return std::string_view(out, static_cast<size_t>(end - out));
}

namespace {

std::string_view shortestText(NumberTextBuffer& buffer, double x) {
  ShortestPlan plan;
  if (planShortestText(x, plan)) return layoutShortestText(buffer, plan);
  // An int32 value: integral values need no digits search; -0 prints as "0".
  char* out = buffer.chars;
  const auto i = static_cast<int32_t>(x);
  return std::string_view(
      out, static_cast<size_t>(std::to_chars(out, out + NumberTextBuffer::kCapacity, i).ptr - out));
}

// Whether the last `count` digits of chars[first, end) are all '9' (the
// point skipped).
bool allNines(const char* chars, int32_t first, int32_t end, int32_t count) {
  for (int32_t i = end - 1; i >= first && count > 0; --i) {
    if (chars[i] == '.') continue;
    if (chars[i] != '9') return false;
    --count;
  }
  return count == 0;
}

// The precision form of 10^(k - 1) with `digits` significant digits, k being
// the decimal exponent of 0.1 x 10^k: "1e+2", "1.0e+3", "10", "0.10".
std::string_view writePowerOfTen(NumberTextBuffer& buffer, bool negative, int32_t k,
                                 int32_t digits) {
  TextWriter out(buffer);
  if (negative) out.put('-');
  if (k > digits) {
    out.put('1');
    if (digits > 1) {
      out.put('.');
      out.putRepeated('0', digits - 1);
    }
    out.putExponent(k - 1);
  } else if (k >= 1) {
    out.put('1');
    out.putRepeated('0', k - 1);
    if (digits > k) {
      out.put('.');
      out.putRepeated('0', digits - k);
    }
  } else {
    out.put('0');
    out.put('.');
    out.putRepeated('0', -k);
    out.put('1');
    out.putRepeated('0', digits - 1);
  }
  return std::string_view(out.chars() + 1, static_cast<size_t>(out.position() - 1));
}

// Whether |x| x 10^digits lies exactly halfway between two integers: the
// one case where the standard library's fixed formatting (ties to even)
// and ours (ties away from zero) part. x = M x 2^e with a 53-bit M, so
// x x 10^digits = M x 5^digits x 2^(digits + e), whose fraction is 1/2
// exactly when the low s = -(digits + e) bits of M x 5^digits are 100...0.
bool isFixedTie(double x, int32_t digits) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int32_t biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
  // Finite here; subnormals have no implicit bit and the exponent of 1.
  const int32_t e = (biased ? biased : 1) - 1075;
  auto M = static_cast<unsigned __int128>(biased ? fraction | (uint64_t{1} << 52) : fraction);
  for (int32_t i = 0; i < digits; ++i) M *= 5;  // below 2^53 x 5^20 < 2^100
  const int32_t s = -(digits + e);
  if (s <= 0 || s > 101) return false;  // an integer, or a fraction below 2^-s x 2^101
  const unsigned __int128 one = 1;
  return (M & ((one << s) - 1)) == (one << (s - 1));
}

// The fixed form with at most three places of a value that fastFixed
// accepts, in integer arithmetic: |x| = M x 2^-s with a 53-bit M, and
// M x 10^digits < 2^63, so the shifted product is |x| x 10^digits cut to an
// integer and the bit below it says whether the dropped part is at least
// one half (rounded up then, ties away from zero as the digit path does).
// Empty for a shift past 63, which no accepted value has (they are at least
// 10^-3).
std::optional<std::string_view> smallFixed(NumberTextBuffer& buffer, int32_t digits, double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const auto biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
  const int32_t s = 1075 - biased;  // 0 or more: |x| is below 2^53
  if (biased == 0 || s > 63) return std::nullopt;
  constexpr uint32_t kScales[4] = {1, 10, 100, 1000};
  const uint64_t product = ((bits & 0xFFFFFFFFFFFFFull) | (uint64_t{1} << 52)) * kScales[digits];
  uint64_t n = product;
  if (s > 0) n = (product >> s) + ((product >> (s - 1)) & 1);
  uint64_t integral = n;
  uint32_t fraction = 0;
  switch (digits) {  // constant divisors
    case 1:
      integral = n / 10, fraction = uint32_t(n % 10);
      break;
    case 2:
      integral = n / 100, fraction = uint32_t(n % 100);
      break;
    case 3:
      integral = n / 1000, fraction = uint32_t(n % 1000);
      break;
    default:
      break;
  }
  // The integer digits end at chars + 40; writeDigits may write up to 33
  // characters before that.
  char* end = buffer.chars + 40;
  const int32_t length = integral ? decimalLength(integral) : 1;
  if (integral) {
    writeDigits(end, integral);
  } else {
    end[-1] = '0';
  }
  char* start = end - length;
  if (x < 0) *--start = '-';
  if (digits > 0) {
    *end++ = '.';
    if (digits == 3) {
      *end++ = static_cast<char>('0' + fraction / 100);
      fraction %= 100;
    }
    if (digits >= 2) {
      std::memcpy(end, kDigitPairs + 2 * fraction, 2);
      end += 2;
    } else {
      *end++ = static_cast<char>('0' + fraction);
    }
  }
  return std::string_view(start, static_cast<size_t>(end - start));
}

// The fixed form through the standard library's exact fixed formatting,
// where it gives our text: |x| below 2^53 (no padded digits), no tie, and
// either |x| >= 1 or a significant digit among the places with bit 5 set
// (|x| > 10^-digits; the double nearest 10^-digits may lie below it, so
// only values above that double qualify). Empty when it does not apply.
std::optional<std::string_view> fastFixed(NumberTextBuffer& buffer, int32_t digits, double x,
                                          uint32_t compatibilityFlags) {
  const double magnitude = std::fabs(x);
  if (!(magnitude < 9007199254740992.0) || magnitude == 0) return std::nullopt;
  if (magnitude < 1) {
    if (!(compatibilityFlags & kCompatFixedRoundsOnlyPlacedDigits)) return std::nullopt;
    if (magnitude < kExactPowersOfTenInverse[digits]) {
      // Below 10^-digits (the nearest double to it lies on the far side of
      // every smaller double): no significant digit is placed, so nothing
      // rounds and the text is zeros, "0" without places.
      char* p = buffer.chars;
      if (x < 0) *p++ = '-';
      *p++ = '0';
      if (digits > 0) {
        *p++ = '.';
        std::memset(p, '0', size_t(digits));
        p += digits;
      }
      return std::string_view(buffer.chars, static_cast<size_t>(p - buffer.chars));
    }
    if (!(magnitude > kExactPowersOfTenInverse[digits])) return std::nullopt;
  }
  if (digits <= 3) return smallFixed(buffer, digits, x);
  if (isFixedTie(x, digits)) return std::nullopt;
  const std::to_chars_result r = std::to_chars(
      buffer.chars, buffer.chars + NumberTextBuffer::kCapacity, x, std::chars_format::fixed, digits);
  if (r.ec != std::errc()) return std::nullopt;
  return std::string_view(buffer.chars, static_cast<size_t>(r.ptr - buffer.chars));
}

bool digitsInRange(NumberTextMode mode, int32_t digits) {
  switch (mode) {
    case NumberTextMode::kShortest:
      return true;
    case NumberTextMode::kFixed:
    case NumberTextMode::kExponential:
      return digits >= 0 && digits <= 20;
    case NumberTextMode::kPrecision:
      return digits >= 1 && digits <= 21;
  }
  return false;
}

}  // namespace

bool planShortestText(double x, ShortestPlan& plan) {
  if (!std::isfinite(x)) return false;
  if (x > -2147483648.0 && x <= 2147483647.0 && static_cast<int32_t>(x) == x) return false;
  const ShortestDecimal d = shortestDecimal(std::fabs(x));
  const int32_t n = decimalLength(d.digits);
  const int32_t k = n + d.exponent;  // the value is 0.d1 d2 ... dn x 10^k
  plan.digits = d.digits;
  plan.count = n;
  plan.k = k;
  plan.negative = x < 0;
  plan.direct = n >= 16 && k > -6 && k < n;
  plan.length = int32_t(plan.negative) + (k <= 0 ? 2 - k + n : n + 1);
  return true;
}

void writeShortestText(const ShortestPlan& plan, char* out) {
  // The low sixteen digits as one sixteen-character block in memory order,
  // the seventeenth (if any) on its own.
  const uint64_t top = plan.digits / 10000000000000000;
  const SixteenChars block = sixteenDigits(plan.digits - top * 10000000000000000);
  if (plan.negative) *out++ = '-';
  int32_t k = plan.k;
  if (k <= 0) {
    // "0.", -k zeros, the digits: at least 18 characters.
    std::memcpy(out, "0.000000", 8);
    out += 2 - k;
    if (plan.count == 17) *out++ = static_cast<char>('0' + top);
    std::memcpy(out, &block.first, 8);
    std::memcpy(out + 8, &block.last, 8);
    return;
  }
  if (plan.count == 17) {
    *out++ = static_cast<char>('0' + top);
    --k;
  }
  // The point after k of the block's characters (k <= 15), put in by
  // splitting the word it falls in and moving the rest up by one
  // character: seventeen characters stored.
  const auto withPoint = [](uint64_t word, int32_t at) {
    const uint64_t before = (uint64_t{1} << (8 * at)) - 1;
    return (word & before) | (uint64_t{'.'} << (8 * at)) | ((word & ~before) << 8);
  };
  uint64_t first = block.first, last = block.last;
  if (k < 8) {
    last = (last << 8) | (first >> 56);
    first = withPoint(first, k);
  } else {
    last = withPoint(last, k - 8);
  }
  std::memcpy(out, &first, 8);
  std::memcpy(out + 8, &last, 8);
  out[16] = static_cast<char>(block.last >> 56);
}

std::string_view shortestNumberText(NumberTextBuffer& buffer, double x) {
  if (std::isfinite(x)) return shortestText(buffer, x);
  return numberToText(buffer, NumberTextMode::kShortest, 15, x, 0);
}

std::string_view numberToText(NumberTextBuffer& buffer, NumberTextMode mode, int32_t digits,
                              double x, uint32_t compatibilityFlags) {
  if (mode == NumberTextMode::kShortest && std::isfinite(x)) return shortestText(buffer, x);
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  if (!digitsInRange(mode, digits)) numericIntegrityFailure("number text digit count");
  if (mode == NumberTextMode::kFixed) {
    if (auto text = fastFixed(buffer, digits, x, compatibilityFlags)) return *text;
  }

  bool negative = x < 0;
  double magnitude = std::fabs(x);

  std::optional<DigitGenerator> generator;
  int32_t k;
  if (magnitude > 0) {
    generator.emplace(magnitude, true, digits);
    k = generator->decimalExponent();
  } else {
    // Zero (only the fixed modes get here): no significant digits. The
    // exponential form writes it with exponent 0.
    k = mode == NumberTextMode::kExponential ? 1 : 0;
  }
  DigitSource source(generator ? &*generator : nullptr);

  TextWriter out(buffer);
  const int32_t first = out.position();
  bool fixedLayout = true;  // starts with the spare carry position
  bool roundLast = false;

  switch (mode) {
    case NumberTextMode::kShortest:
      break;  // handled above
    case NumberTextMode::kFixed: {
      out.put('0');  // spare
      if (k >= 1) {
        for (int32_t i = 0; i < k; ++i) out.put(source.nextChar());
        if (digits > 0) {
          out.put('.');
          for (int32_t i = 0; i < digits; ++i) out.put(source.nextChar());
        }
        roundLast = true;
      } else {
        out.put('0');
        out.put('.');
        int32_t zeros = digits < -k ? digits : -k;
        int32_t placed = digits - zeros;
        out.putRepeated('0', zeros);
        for (int32_t i = 0; i < placed; ++i) out.put(source.nextChar());
        if (compatibilityFlags & kCompatFixedRoundsOnlyPlacedDigits) {
          roundLast = placed > 0;
          if (digits == 0) out.dropLast();  // "0." becomes "0"
        } else {
          // With every position taken by zeros, the first significant digit
          // decides the rounding.
          roundLast = true;
        }
      }
      break;
    }
    case NumberTextMode::kPrecision: {
      if (k > digits) {
        fixedLayout = false;
        writeExponential(out, source, digits, k - 1, true);
        break;
      }
      out.put('0');  // spare
      if (k < 1) {
        out.put('0');
        out.put('.');
        out.putRepeated('0', -k);
        for (int32_t i = 0; i < digits; ++i) out.put(source.nextChar());
      } else {
        for (int32_t i = 0; i < k; ++i) out.put(source.nextChar());
        if (digits > k) {
          out.put('.');
          for (int32_t i = k; i < digits; ++i) out.put(source.nextChar());
        }
      }
      roundLast = true;
      break;
    }
    case NumberTextMode::kExponential:
      fixedLayout = false;
      // Cut, not rounded.
      writeExponential(out, source, digits + 1, k - 1, false);
      break;
  }

  char* chars = out.chars();
  int32_t start = first;
  int32_t end = out.position();
  if (roundLast && source.roundingDigit() > 4) {
    if (mode == NumberTextMode::kPrecision && allNines(chars, first, end, digits)) {
      // Rounding carries out of the first significant digit: the value
      // becomes 10^k, which has k + 1 integer digits. Keeping every placed
      // digit would give one significant digit too many ("10.0" for 9.96
      // with two), so the text is written again for 10^k with exactly
      // `digits` digits, in the exponential form when they no longer hold
      // the integer part.
      return writePowerOfTen(buffer, negative, k + 1, digits);
    }
    incrementFixed(chars, first, end);
  }
  if (fixedLayout && chars[start] == '0' && start + 1 < end && isDigit(chars[start + 1])) {
    ++start;  // the spare position took no carry
  }
  if (negative) chars[--start] = '-';
  return std::string_view(chars + start, static_cast<size_t>(end - start));
}

char* formatInteger(int64_t value, char* buffer, int32_t& length, int32_t radix, bool isUnsigned) {
  if (radix < 2 || radix > 36 || length < 2) return nullptr;
  bool negative = !isUnsigned && value < 0;
  // Two's complement negation in unsigned arithmetic is defined for INT64_MIN.
  uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int32_t pos = length - 1;
  buffer[pos] = '\0';
  do {
    if (pos == 0) return nullptr;
    uint32_t digit = static_cast<uint32_t>(magnitude % static_cast<uint32_t>(radix));
    buffer[--pos] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude);
  if (negative) {
    if (pos == 0) return nullptr;
    buffer[--pos] = '-';
  }
  length = length - 1 - pos;
  return buffer + pos;
}

std::string_view intToText(IntegerTextBuffer& buffer, int32_t value, bool isUnsigned) {
  int64_t wide = isUnsigned ? static_cast<int64_t>(static_cast<uint32_t>(value)) : value;
  int32_t length = IntegerTextBuffer::kCapacity;
  const char* text = formatInteger(wide, buffer.chars, length, 10, false);
  return std::string_view(text, static_cast<size_t>(length));
}

std::optional<std::string_view> integerToText(IntegerTextBuffer& buffer, int64_t value,
                                              int32_t radix, bool isUnsigned) {
  int32_t length = IntegerTextBuffer::kCapacity;
  const char* text = formatInteger(value, buffer.chars, length, radix, isUnsigned);
  if (!text) return std::nullopt;
  return std::string_view(text, static_cast<size_t>(length));
}

std::optional<std::string_view> doubleToRadixText(RadixTextBuffer& buffer, int32_t radix,
                                                  double x) {
  if (radix < 2 || radix > 36) return std::nullopt;
  // Repeated division would never end on these.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? std::string_view("Infinity") : std::string_view("-Infinity");
  double magnitude = std::fabs(x);
  if (magnitude < 1) return "0";

  char* chars = buffer.chars;
  int32_t pos = RadixTextBuffer::kCapacity;
  auto put = [&](uint32_t digit) {
    if (pos == 0 || digit >= static_cast<uint32_t>(radix)) {
      numericIntegrityFailure("radix text");
    }
    chars[--pos] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
  };

  double b = std::floor(magnitude);
  if (b < 9007199254740992.0) {
    // Below 2^53 the double quotient and the fused remainder are exact.
    const double r = radix;
    do {
      double q = std::floor(b / r);
      double remainder = std::fma(-q, r, b);
      put(numeric::saturatingDoubleToUint32(remainder));
      b = q;
    } while (b > 0);
  } else {
    // Above it a rounded quotient can be one too large (a negative remainder),
    // so the digits come from exact big-integer division.
    LargeUnsigned value;
    value.setFromDoubleIntegerPart(b);
    do {
      put(value.divideBySmall(static_cast<uint32_t>(radix)));
    } while (!value.isZero());
  }
  if (x < 0) {
    if (pos == 0) numericIntegrityFailure("radix text");
    chars[--pos] = '-';
  }
  return std::string_view(chars + pos, static_cast<size_t>(RadixTextBuffer::kCapacity - pos));
}

}  // namespace tq
