#include "vm/core/values/text_to_number.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>

#include "vm/core/values/large_unsigned.h"
#include "vm/core/values/number_math.h"

namespace tq {

namespace {

// The rounding of a decimal to a double depends on at most 767 significant
// digits (the longest exact midpoint between two doubles); past that only
// whether any further digit is non-zero matters.
constexpr int32_t kMaxSignificantDigits = 780;
// Written exponents are clamped here: beyond anything a text shorter than
// 2^31 units can bring back into the double range with its digit count, and
// small enough that the exponent arithmetic cannot overflow.
constexpr int64_t kExponentClamp = 10000000000;

template <typename Unit>
struct Text {
  const Unit* units;
  int32_t length;
  uint32_t at(int32_t i) const { return static_cast<uint32_t>(units[i]); }
};

// Script strings are shorter than 2^31 code units; positions are int32.
int32_t checkedLength(size_t size) {
  if (size > 0x7FFFFFFF) numericIntegrityFailure("number text longer than a string can be");
  return static_cast<int32_t>(size);
}

Text<unsigned char> textOf(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), checkedLength(s.size())};
}
Text<char16_t> textOf(std::u16string_view s) {
  return {s.data(), checkedLength(s.size())};
}

bool isDecimalDigit(uint32_t u) {
  return u >= '0' && u <= '9';
}

template <typename Unit>
int32_t skipSpace(const Text<Unit>& t, int32_t pos) {
  if (pos < 0) pos = 0;
  while (pos < t.length && isNumberWhitespace(t.at(pos))) ++pos;
  return pos;
}

// The significant digits of a decimal and their scale: value = digits x 10^exponent.
class DecimalDigits {
 public:
  void add(uint32_t digit) {
    if (count_ == 0 && digit == 0) return;  // leading zeros carry no value
    if (count_ < kMaxSignificantDigits) {
      digits_[count_++] = static_cast<uint8_t>(digit);
    } else {
      ++droppedDigits_;
      if (digit) sticky_ = true;
    }
  }
  // Converts digits x 10^exponent to the nearest double.
  double convert(int64_t exponent);

 private:
  double exact(int64_t exponent);

  uint8_t digits_[kMaxSignificantDigits + 1];
  int32_t count_ = 0;
  int64_t droppedDigits_ = 0;
  bool sticky_ = false;
};

struct Decomposed {
  uint64_t f;
  int32_t e;  // value = f * 2^e
  bool powerOfTwoAboveMinNormal;
};

Decomposed decompose(double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d);
  int32_t biased = static_cast<int32_t>(bits >> 52);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) return {fraction, -1074, false};
  return {fraction | (uint64_t{1} << 52), biased - 1075, fraction == 0 && biased > 1};
}

// Compares m x 10^exponent with c x 2^h, where scaledM is m x 5^exponent for
// exponent >= 0 and fivePower is 5^-exponent otherwise.
int compareWithBinary(const LargeUnsigned& scaledM, const LargeUnsigned& fivePower,
                      int64_t exponent, uint64_t c, int32_t h) {
  LargeUnsigned a = scaledM;
  LargeUnsigned b(c);
  if (exponent < 0) b.multiply(b, fivePower);
  int64_t t = exponent - h;
  if (t >= 0) {
    a.shiftLeft(static_cast<int32_t>(t));
  } else {
    b.shiftLeft(static_cast<int32_t>(-t));
  }
  return LargeUnsigned::compare(a, b);
}

double DecimalDigits::convert(int64_t exponent) {
  exponent += droppedDigits_;
  if (sticky_) {
    // One more non-zero digit past the kept ones stands for all dropped ones.
    digits_[count_++] = 1;
    --exponent;
  }
  while (count_ > 0 && digits_[count_ - 1] == 0) {
    --count_;
    ++exponent;
  }
  if (count_ == 0) return 0;
  // The value lies in [10^(count + exponent - 1), 10^(count + exponent)).
  if (count_ + exponent > 310) return kInf;
  if (count_ + exponent <= -324) return 0;

  if (count_ <= 15 && exponent >= -22 && exponent <= 22) {
    // Digits and power of ten are both exact doubles: one rounding.
    double m = 0;
    for (int32_t i = 0; i < count_; ++i) m = std::fma(m, 10.0, digits_[i]);
    int32_t n = static_cast<int32_t>(exponent < 0 ? -exponent : exponent);
    return exponent < 0 ? m / kExactPowersOfTen[n] : m * kExactPowersOfTen[n];
  }
  return exact(exponent);
}

double DecimalDigits::exact(int64_t exponent) {
  // First guess from the leading 19 digits, scaled in two halves so that no
  // intermediate over- or underflows: within a few ulps, and the big-integer
  // comparisons below settle it.
  uint64_t leading = 0;
  int32_t used = count_ < 19 ? count_ : 19;
  for (int32_t i = 0; i < used; ++i) leading = leading * 10 + digits_[i];
  // count_ + exponent lies in (-324, 310], so the scale is in [-343, 310].
  int32_t scale = static_cast<int32_t>(exponent + (count_ - used));
  int32_t half = scale / 2;
  double d = static_cast<double>(leading) * std::pow(10.0, half) * std::pow(10.0, scale - half);
  if (std::isinf(d)) d = std::numeric_limits<double>::max();

  LargeUnsigned m;
  for (int32_t i = 0; i < count_; ++i) m.multiplyAdd(10, digits_[i]);
  LargeUnsigned fivePower(1);
  if (exponent >= 0) {
    m.multiplyByPowerOfFive(static_cast<int32_t>(exponent));
  } else {
    fivePower.multiplyByPowerOfFive(static_cast<int32_t>(-exponent));
  }

  for (;;) {
    Decomposed p = decompose(d);
    // Upper midpoint (2f + 1) x 2^(e - 1); at a tie the even neighbour wins.
    int up = compareWithBinary(m, fivePower, exponent, 2 * p.f + 1, p.e - 1);
    if (up > 0 || (up == 0 && (p.f & 1))) {
      d = std::nextafter(d, kInf);
      if (std::isinf(d)) return d;
      continue;
    }
    if (d == 0) return d;
    int down = p.powerOfTwoAboveMinNormal
                   ? compareWithBinary(m, fivePower, exponent, 4 * p.f - 1, p.e - 2)
                   : compareWithBinary(m, fivePower, exponent, 2 * p.f - 1, p.e - 1);
    if (down < 0 || (down == 0 && (p.f & 1))) {
      d = std::nextafter(d, 0.0);
      continue;
    }
    return d;
  }
}

bool matchesInfinity(const auto& t, int32_t pos) {
  static constexpr char kWord[] = "Infinity";
  if (t.length - pos < 8) return false;
  for (int32_t i = 0; i < 8; ++i) {
    if (t.at(pos + i) != static_cast<uint32_t>(kWord[i])) return false;
  }
  return true;
}

// The number's characters as a char range for the standard reader: 8-bit
// text is read in place; 16-bit text is narrowed into scratch up to the
// first unit that cannot belong to a number (false when that run is too
// long for scratch, and the exact path reads it instead).
constexpr int32_t kScratchUnits = 96;

bool numberChars(const Text<unsigned char>& t, int32_t pos, char (&)[kScratchUnits],
                 const char*& begin, const char*& end) {
  begin = reinterpret_cast<const char*>(t.units) + pos;
  end = reinterpret_cast<const char*>(t.units) + t.length;
  return true;
}

bool numberChars(const Text<char16_t>& t, int32_t pos, char (&scratch)[kScratchUnits],
                 const char*& begin, const char*& end) {
  int32_t n = 0;
  for (; pos < t.length; ++pos) {
    uint32_t u = t.at(pos);
    if (!isDecimalDigit(u) && u != '.' && u != 'e' && u != 'E' && u != '+' && u != '-') break;
    if (n == kScratchUnits) return false;
    scratch[n++] = static_cast<char>(u);
  }
  begin = scratch;
  end = scratch + n;
  return true;
}

// Text with nothing but white space from pos on (a NUL ends the text).
template <typename Unit>
bool onlySpaceFrom(const Text<Unit>& t, int32_t pos) {
  if (pos == t.length) return true;
  int32_t rest = skipSpace(t, pos);
  return rest == t.length || t.at(rest) == 0;
}

// Whether the number the reader took, [begin, stop), ends in an exponent:
// its last digits follow an exponent mark and an optional sign.
bool hasExponent(const char* begin, const char* stop) {
  const char* p = stop;
  while (p > begin && isDecimalDigit(static_cast<unsigned char>(p[-1]))) --p;
  if (p > begin && (p[-1] == '+' || p[-1] == '-')) --p;
  return p > begin && (p[-1] == 'e' || p[-1] == 'E');
}

// The common case: a '-' or nothing, digits, an optional fraction and an
// optional exponent, read by the standard library's reader. It accepts
// exactly those forms when the first unit after the '-' is a digit or a point
// (anything else, its words for infinity and NaN included, is left to the
// general path) and rounds to the nearest double, ties to even, as the exact
// path below does. Returns false to leave the text to that path: no digit
// before or right after the point, a result beyond the double range, or a
// 16-bit run too long for the scratch buffer.
template <typename Unit>
bool readCommonDecimal(const Text<Unit>& t, int32_t pos, bool strict, double& value, bool& ok) {
  const int32_t first = pos < t.length && t.at(pos) == '-' ? pos + 1 : pos;
  if (first == t.length || !(isDecimalDigit(t.at(first)) || t.at(first) == '.')) return false;
  char scratch[kScratchUnits];
  const char* begin;
  const char* end;
  if (!numberChars(t, pos, scratch, begin, end)) return false;
  auto [stop, error] = std::from_chars(begin, end, value);  // "-0" gives -0
  if (error != std::errc()) return false;
  pos += static_cast<int32_t>(stop - begin);
  if (pos < t.length && (t.at(pos) == 'e' || t.at(pos) == 'E') && !hasExponent(begin, stop)) {
    // The reader stops before an exponent mark without digits: "1e" and
    // "1e+" at the end are the number with exponent 0, "1e-" at the end
    // fails, and before anything else ("1ex") the number ends at the mark.
    // A mark after a complete exponent ("1e5e") is just a stray unit.
    int32_t p = pos + 1;
    bool minus = p < t.length && t.at(p) == '-';
    if (p < t.length && (t.at(p) == '+' || minus)) ++p;
    if (p == t.length || t.at(p) == 0) {
      if (minus) {
        ok = false;
        return true;
      }
      pos = p;
    }
  }
  ok = !strict || onlySpaceFrom(t, pos);
  return true;
}

template <typename Unit>
bool parseDecimalText(const Text<Unit>& t, double& value, bool strict, uint32_t compat) {
  int32_t pos = skipSpace(t, 0);
  if (pos == t.length) {
    // Nothing but white space: zero for the script conversion, a failure
    // for parseFloat.
    value = 0;
    return strict;
  }
  if (strict || (compat & kCompatParseStopsAtNumberEnd)) {
    // A '-' goes to the reader with the number; a '+' must be followed by
    // the number itself.
    bool ok;
    const bool plus = t.at(pos) == '+';
    if (!(plus && pos + 1 < t.length && t.at(pos + 1) == '-') &&
        readCommonDecimal(t, plus ? pos + 1 : pos, strict, value, ok)) {
      return ok;
    }
  }
  bool negative = false;
  if (t.at(pos) == '-') {
    negative = true;
    ++pos;
  } else if (t.at(pos) == '+') {
    ++pos;
  }

  const int32_t digitsStart = pos;
  while (pos < t.length && isDecimalDigit(t.at(pos))) ++pos;  // a NUL ends the digits too
  int32_t digitCount = pos - digitsStart;
  int32_t fractionDigits = 0;
  if (pos < t.length && t.at(pos) == '.') {
    ++pos;
    int32_t fractionStart = pos;
    while (pos < t.length && isDecimalDigit(t.at(pos))) ++pos;
    fractionDigits = pos - fractionStart;
    digitCount += fractionDigits;
  }

  if (digitCount == 0) {
    int32_t word = skipSpace(t, digitsStart);
    if (!matchesInfinity(t, word)) return false;
    int32_t after = word + 8;
    // Directly after the word only white space (or the end) is allowed;
    // whatever follows that white space is not looked at.
    if (after < t.length && t.at(after) != 0 && !isNumberWhitespace(t.at(after))) return false;
    value = negative ? -kInf : kInf;
    return true;
  }

  int64_t writtenExponent = 0;
  if (pos < t.length && (t.at(pos) == 'e' || t.at(pos) == 'E')) {
    int32_t p = pos + 1;
    bool exponentNegative = false;
    if (p < t.length && t.at(p) == '+') {
      ++p;
    } else if (p < t.length && t.at(p) == '-') {
      exponentNegative = true;
      ++p;
    }
    if (p < t.length && isDecimalDigit(t.at(p))) {
      for (; p < t.length && isDecimalDigit(t.at(p)); ++p) {
        writtenExponent = writtenExponent * 10 + (t.at(p) - '0');
        if (writtenExponent > kExponentClamp) writtenExponent = kExponentClamp;
      }
      if (exponentNegative) writtenExponent = -writtenExponent;
      pos = p;
    } else if (p == t.length || t.at(p) == 0) {
      // A dangling "e" or "e+" at the end is taken as exponent 0 ("1e" is
      // 1); a dangling "e-" fails the whole parse.
      if (exponentNegative) return false;
      pos = p;
    }
    // Otherwise ("1ex") the number ends before the 'e'.
  }

  if (strict && !onlySpaceFrom(t, pos)) return false;

  DecimalDigits digits;
  int64_t exponent;
  if (!strict && !(compat & kCompatParseStopsAtNumberEnd)) {
    // Older content: digits and points up to the first other unit, each
    // point starting a new fraction.
    int32_t afterLastPoint = 0;
    bool sawPoint = false;
    for (int32_t p = digitsStart; p < t.length; ++p) {
      uint32_t u = t.at(p);
      if (isDecimalDigit(u)) {
        digits.add(u - '0');
        if (sawPoint) ++afterLastPoint;
      } else if (u == '.') {
        sawPoint = true;
        afterLastPoint = 0;
      } else {
        break;
      }
    }
    exponent = writtenExponent - afterLastPoint;
  } else {
    for (int32_t p = digitsStart; p < digitsStart + digitCount + (fractionDigits ? 1 : 0); ++p) {
      uint32_t u = t.at(p);
      if (isDecimalDigit(u)) digits.add(u - '0');
    }
    exponent = writtenExponent - fractionDigits;
  }
  double magnitude = digits.convert(exponent);
  value = negative ? -magnitude : magnitude;  // "-0" gives -0
  return true;
}

int32_t digitValue(uint32_t u) {
  if (u >= '0' && u <= '9') return static_cast<int32_t>(u - '0');
  if (u >= 'a' && u <= 'z') return static_cast<int32_t>(u - 'a' + 10);
  if (u >= 'A' && u <= 'Z') return static_cast<int32_t>(u - 'A' + 10);
  return 99;
}

// The exact value of digits in a power-of-two radix, rounded to nearest,
// ties to even.
template <typename Unit>
double exactPowerOfTwoRadix(const Text<Unit>& t, int32_t start, int32_t end, int32_t radix) {
  const int bitsPerDigit = std::countr_zero(static_cast<uint32_t>(radix));
  while (start < end && t.at(start) == '0') ++start;
  if (start == end) return 0;
  uint64_t top = 0;  // the first 54 significant bits
  int32_t topBits = 0;
  int64_t droppedBits = 0;
  bool sticky = false;
  for (int32_t i = start; i < end; ++i) {
    uint32_t digit = static_cast<uint32_t>(digitValue(t.at(i)));
    for (int b = bitsPerDigit - 1; b >= 0; --b) {
      uint32_t bit = (digit >> b) & 1;
      if (topBits == 0 && bit == 0) continue;
      if (topBits < 54) {
        top = (top << 1) | bit;
        ++topBits;
      } else {
        ++droppedBits;
        if (bit) sticky = true;
      }
    }
  }
  if (topBits < 54) return std::ldexp(static_cast<double>(top), 0);  // exact
  uint64_t mantissa = top >> 1;
  if ((top & 1) && (sticky || (mantissa & 1))) ++mantissa;
  int64_t scale = droppedBits + 1;
  if (scale > 2000) return kInf;
  return std::ldexp(static_cast<double>(mantissa), static_cast<int>(scale));
}

template <typename Unit>
double parseIntegerText(const Text<Unit>& t, int32_t radix, bool strict) {
  int32_t pos = skipSpace(t, 0);
  bool negative = false;
  if (pos < t.length && t.at(pos) == '-') {
    negative = true;
    ++pos;
  } else if (pos < t.length && t.at(pos) == '+') {
    ++pos;
  }
  if (t.length - pos >= 2 && t.at(pos) == '0' && (t.at(pos + 1) == 'x' || t.at(pos + 1) == 'X') &&
      (radix == 0 || radix == 16)) {
    pos += 2;
    radix = 16;
  }
  if (radix == 0) radix = 10;
  if (radix < 2 || radix > 36 || pos == t.length) return kNaN;

  const int32_t start = pos;
  double value = 0;
  for (; pos < t.length; ++pos) {
    int32_t d = digitValue(t.at(pos));
    if (d >= radix) break;
    value = std::fma(value, radix, d);
  }
  if (pos == start) return kNaN;
  const int32_t end = pos;
  if (strict && skipSpace(t, pos) < t.length) return kNaN;

  if (value >= 9007199254740992.0 && std::has_single_bit(static_cast<uint32_t>(radix))) {
    // The running sum rounded at every step; these radices have an exact answer.
    value = exactPowerOfTwoRadix(t, start, end, radix);
  }
  return negative ? -value : value;
}

template <typename Unit>
double textToNumberImpl(const Text<Unit>& t) {
  if (t.length == 0) return 0;
  double value;
  bool ok;
  // Most texts start with the number itself.
  if (readCommonDecimal(t, 0, true, value, ok) && ok) return value;
  if (parseDecimalText(t, value, true, 0)) return value;
  return parseIntegerText(t, 0, true);
}

}  // namespace

bool isNumberWhitespace(uint32_t u) {
  if (u <= 0x20) return u == 0x20 || (u >= 0x09 && u <= 0x0D);
  if (u < 0x2000) return false;
  return u <= 0x200B || u == 0x2028 || u == 0x2029 || u == 0x205F || u == 0x3000;
}

int32_t skipWhitespace(std::string_view latin1, int32_t position) {
  return skipSpace(textOf(latin1), position);
}
int32_t skipWhitespace(std::u16string_view utf16, int32_t position) {
  return skipSpace(textOf(utf16), position);
}

bool parseDecimal(std::string_view latin1, double& value, bool strict,
                  uint32_t compatibilityFlags) {
  return parseDecimalText(textOf(latin1), value, strict, compatibilityFlags);
}
bool parseDecimal(std::u16string_view utf16, double& value, bool strict,
                  uint32_t compatibilityFlags) {
  return parseDecimalText(textOf(utf16), value, strict, compatibilityFlags);
}

double parseInteger(std::string_view latin1, int32_t radix, bool strict) {
  return parseIntegerText(textOf(latin1), radix, strict);
}
double parseInteger(std::u16string_view utf16, int32_t radix, bool strict) {
  return parseIntegerText(textOf(utf16), radix, strict);
}

double textToNumber(std::string_view latin1) {
  return textToNumberImpl(textOf(latin1));
}
double textToNumber(std::u16string_view utf16) {
  return textToNumberImpl(textOf(utf16));
}

}  // namespace tq
