#include "script2/numbers/number_text.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/numeric/double_to_int.h"
#include "platform/text/code_pages.h"
#include "vm/core/values/digit_generator.h"

namespace tq::script2 {

namespace {

bool isSpace(int c) {
  return c == 9 || c == 10 || c == 13 || c == 32;
}

char* copyText(const char* text, size_t length) {
  char* r = static_cast<char*>(std::malloc(length + 1));
  if (!r) std::abort();
  std::memcpy(r, text, length);
  r[length] = 0;
  return r;
}

// Decimal text of a 32-bit integer; the magnitude is taken in unsigned
// arithmetic so INT32_MIN needs no special case.
int intText(char* out, int64_t value, int radix) {
  char tmp[72];
  int n = 0;
  uint64_t m = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  do {
    int d = int(m % uint64_t(radix));
    tmp[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
    m /= uint64_t(radix);
  } while (m);
  int len = 0;
  if (value < 0) out[len++] = '-';
  while (n) out[len++] = tmp[--n];
  out[len] = 0;
  return len;
}

// Writes the number text into out (at least kNumberTextUtf16Units bytes) and
// answers its length.
int layoutNumber(char* out, int digits, double x) {
  if (std::isnan(x)) return int(std::strlen(std::strcpy(out, "NaN")));
  if (std::isinf(x)) return int(std::strlen(std::strcpy(out, x > 0 ? "Infinity" : "-Infinity")));
  if (x >= -2147483647.0 && x <= 2147483647.0 && x == std::trunc(x))
    return intText(out, int64_t(x), 10);  // -0 lands here and prints "0"
  if (digits < 1) digits = 1;
  if (digits > 15) digits = 15;

  int len = 0;
  if (x < 0) {
    out[len++] = '-';
    x = -x;
  }
  // Exact decimal digits of x: the generator's fixed mode narrows its stop
  // margin by 10^20, which keeps at least 16 digits exact even for
  // subnormals (whose gap is the value itself): x = 0.d1 d2 ... x 10^(k+1).
  DigitGenerator generator(x, true, 20);
  int k = generator.decimalExponent() - 1;
  auto next = [&] {
    int dv = generator.nextDigit();
    return char('0' + (dv < 0 ? 0 : dv));
  };
  // s[0] is a spare position that only a carry fills; s[1..digits] are the
  // significant digits, rounded half up by the next one.
  char s[17];
  s[0] = '0';
  for (int j = 1; j <= digits; ++j) s[j] = next();
  if (next() >= '5') {
    int j = digits;
    while (s[j] == '9') s[j--] = '0';
    ++s[j];
  }

  if (k >= -5 && k <= 14) {
    // Positional, laid out by the exponent of the exact value: s[0] has the
    // weight 10^(k+1), the last digit 10^(k-digits+1).
    int top = k + 1;
    int low = k - digits + 1;
    auto at = [&](int p) { return (p <= top && p >= low) ? s[top - p] : '0'; };
    bool any = false;
    for (int p = top > 0 ? top : 0; p >= 0; --p) {
      char c = at(p);
      if (!any && c == '0' && p > 0) continue;
      any = true;
      out[len++] = c;
    }
    if (low < 0) {
      out[len++] = '.';
      for (int p = -1; p >= low; --p) out[len++] = at(p);
      while (out[len - 1] == '0') --len;
      if (out[len - 1] == '.') --len;
    }
  } else {
    // A carry that ran off the front leaves 1000...: one more in the exponent.
    const char* d = s + 1;
    if (s[0] == '1') {
      d = s;
      ++k;
    }
    out[len++] = d[0];
    out[len++] = '.';
    for (int j = 1; j < digits; ++j) out[len++] = d[j];
    while (out[len - 1] == '0') --len;
    if (out[len - 1] == '.') --len;
    out[len++] = 'e';
    if (k > 0) out[len++] = '+';
    len += intText(out + len, k, 10);
    return len;
  }
  out[len] = 0;
  return len;
}

// Reads [text, end): the text ends at `end` or at a NUL before it, so a
// counted text is never read past its count (the units after a string's
// length may belong to a longer string sharing its block).
template <class Char>
bool parseInt(const Char* text, const Char* end, int32_t* out, int radix, bool strict) {
  if (!text || radix < 2 || radix > 36) return false;
  const Char* p = text;
  auto unit = [&]() -> int { return p < end ? int(*p) : 0; };
  while (isSpace(unit())) ++p;
  bool negative = false;
  if (unit() == '+' || unit() == '-') negative = *p++ == '-';
  if (unit() == 0) return false;
  // Wrapping accumulation is the defined behaviour here: do it unsigned.
  uint32_t value = 0;
  bool anyDigit = false;
  for (;; ++p) {
    int c = unit();
    int dv = (c > 0 && c < 128) ? digitValue36(c) : -1;
    if (dv < 0 || dv >= radix) break;
    value = value * uint32_t(radix) + uint32_t(dv);
    anyDigit = true;
  }
  if (negative) value = uint32_t(0) - value;
  if (unit() == 0) {
    *out = int32_t(value);
    return true;
  }
  if (strict) return false;
  *out = int32_t(value);
  return anyDigit;
}

std::atomic<int> gSystemCodePage{-1};

int systemCodePageValue() {
  int cp = gSystemCodePage.load(std::memory_order_acquire);
  if (cp < 0) {
    // Every thread computes the same value, so a race only repeats the query.
    cp = int(systemLegacyEncoding());
    gSystemCodePage.store(cp, std::memory_order_release);
  }
  return cp;
}

}  // namespace

char* numberToText(double x) {
  char text[kNumberTextUtf16Units];
  int n = layoutNumber(text, 15, x);
  return copyText(text, size_t(n));
}

void formatNumberUtf16(char16_t* buffer, int digits, double x) {
  char text[kNumberTextUtf16Units];
  int n = layoutNumber(text, digits, x);
  for (int i = 0; i <= n; ++i) buffer[i] = char16_t(uint8_t(text[i]));
}

char* formatIntWithRadix(int64_t value, int radix) {
  if (radix < 2 || radix > 36) return nullptr;
  char text[72];
  int n = intText(text, value, radix);
  return copyText(text, size_t(n));
}

bool formatIntUtf16(int32_t value, char16_t* buffer, int radix) {
  if (radix < 2 || radix > 36) return false;
  char text[40];
  int n = intText(text, value, radix);
  for (int i = 0; i <= n; ++i) buffer[i] = char16_t(text[i]);
  return true;
}

bool parseIntWithRadix(const char* text, int32_t* out, int radix, bool strict) {
  if (!text) return false;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  return parseInt(t, t + std::strlen(text), out, radix, strict);
}

bool parseIntWithRadixUtf16(const char16_t* text, uint32_t count, int32_t* out, int radix,
                            bool strict) {
  if (!text) return false;
  return parseInt(text, text + count, out, radix, strict);
}

bool decimalTextToNumber(const char* text, double* out, bool strict) {
  if (!text) return false;
  const char* p = skipWhitespace(text);
  bool negative = false;
  p = readSign(p, &negative);
  const char* intStart = p;
  while (*p >= '0' && *p <= '9') ++p;
  const char* intEnd = p;
  const char* fracStart = p;
  const char* fracEnd = p;
  if (*p == '.') {
    fracStart = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    fracEnd = p;
  }
  if (intEnd == intStart && fracEnd == fracStart) return false;
  // The exponent saturates far beyond any double's range and beyond any
  // count of digits a text can hold (which it may be set against), so a long
  // run of exponent digits cannot overflow.
  int64_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool expNegative = false;
    if (*p == '+' || *p == '-') expNegative = *p++ == '-';
    while (*p >= '0' && *p <= '9') {
      if (exponent < 1000000000000000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (expNegative) exponent = -exponent;
  }
  if (strict && *p != 0) return false;
  int64_t power = int64_t(intEnd - intStart) - 1 + exponent;
  double sum = 0;
  auto add = [&](char c) {
    // A zero digit adds nothing: 0 x 10^p is NaN once 10^p overflows.
    if (c != '0') {
      int64_t q = power < -100000 ? -100000 : (power > 100000 ? 100000 : power);
      sum += scaleByPowerOfTen(int32_t(q), double(c - '0'));
    }
    --power;
  };
  for (const char* q = intStart; q < intEnd; ++q) add(*q);
  for (const char* q = fracStart; q < fracEnd; ++q) add(*q);
  *out = negative ? -sum : sum;
  return true;
}

double scaleByPowerOfTen(int32_t n, double x) {
  // The magnitude in unsigned arithmetic: -INT32_MIN does not fit an int.
  uint32_t m = n < 0 ? uint32_t(0) - uint32_t(n) : uint32_t(n);
  double factor = 10.0;
  bool divide = n < 0;
  while (m) {
    if (m & 1) x = divide ? x / factor : x * factor;
    m >>= 1;
    if (m) factor *= factor;
  }
  return x;
}

double parseRadixInteger(const char* text, int radix) {
  if (radix < 2 || radix > 36) return std::nan("");
  bool negative = false;
  const char* p = readSign(skipWhitespace(text), &negative);
  int d = digitValue36(static_cast<unsigned char>(*p));
  if (d < 0 || d >= radix) return std::nan("");
  double v = 0;
  for (; (d = digitValue36(static_cast<unsigned char>(*p))) >= 0 && d < radix; ++p)
    v = std::fma(v, double(radix), double(d));
  return negative ? -v : v;
}

bool hasHexPrefix(const char* text) {
  bool negative = false;
  const char* p = readSign(text, &negative);
  return p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

bool isOctalLiteral(const char* text) {
  bool negative = false;
  const char* p = readSign(text, &negative);
  if (*p != '0') return false;
  while (*p >= '0' && *p <= '7') ++p;
  return *p == '\0';
}

const char* skipWhitespace(const char* text) {
  while (isSpace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

const char* readSign(const char* text, bool* negative) {
  *negative = false;
  if (*text == '+' || *text == '-') *negative = *text++ == '-';
  return text;
}

int digitValue36(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

int hexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isMultiByteSystemCodePage() {
  int cp = systemCodePageValue();
  return cp == 1 || cp == 2 || cp == 3 || cp == 25;
}

bool isSystemCodePageLeadByte(uint8_t b) {
  switch (systemCodePageValue()) {
    case 1:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 2:
      return b >= 0xA1 && b <= 0xF9;
    case 3:
    case 25:
      return b >= 0xA1 && b <= 0xFE;
    default:
      return false;
  }
}

void setSystemCodePageForTesting(int codePage) {
  gSystemCodePage.store(codePage, std::memory_order_release);
}

}  // namespace tq::script2
