/*
 * Checks the number formatters and parsers by comparing their results with fixed tables, with
 * values built from the C library's strtod and snprintf, and with random doubles. The table tests
 * share one pattern: rows are run through the function under test and a failing row prints its
 * input. Where a function must leave its output alone, the variable starts at a sentinel so that a
 * stray store shows. The UTF-16 formatters and parsers are held to the same answers as the char
 * ones. The code page test is the one that changes state shared by the process, and it puts the
 * cache back to asking the system.
 */
#include "script2/numbers/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>

namespace tq::script2 {
namespace {

// Copies the text before freeing it, so the tests compare std::string values and have nothing to
// release themselves.
std::string text(double x) {
  char* t = numberToText(x);
  std::string r(t);
  std::free(t);
  return r;
}

// The layout follows the exponent before rounding. 999999999999999.9 has exponent 14, so it stays
// positional even though rounding carries it to 1000000000000000, while 1e15 itself has exponent
// 15 and prints as "1e+15". In the exponential layout a carry moves the exponent instead:
// 9.999999999999999e20 becomes "1e+21".
TEST(NumberText, ExamplesAndLayouts) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {0.000001, "1e-6"},
      {1.2345678901234568e20, "1.23456789012346e+20"},
      {1.0 / 3, "0.333333333333333"},
      {0.1 + 0.2, "0.3"},
      {2147483648.0, "2147483648"},
      {-2147483648.0, "-2147483648"},
      {1e15, "1e+15"},
      {999999999999999.0, "999999999999999"},
      {9.999999999999999e20, "1e+21"},
      {-0.0, "0"},
      {0.0, "0"},
      {-7.0, "-7"},
      {-1.5, "-1.5"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::nan(""), "NaN"},
      {1e-6, "1e-6"},
      {1.5e-5, "0.000015"},
      {1e194, "1e+194"},
      {5e-324, "4.94065645841247e-324"},
      {1.7976931348623157e308, "1.79769313486232e+308"},
      // Carries into the spare position keep the positional layout.
      {999999999999999.9, "1000000000000000"},
      {0.99999999999999999, "1"},
      {0.0009999999999999999, "0.001"},
      {123456.789, "123456.789"},
      {4294967296.5, "4294967296.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.x), c.text) << c.x;
}

// The range starts at -307 because 1e-308 is already below the smallest normal double, and ends at
// 308, the last power of ten that is finite.
TEST(NumberText, EveryNormalPowerOfTenPrintsExactly) {
  for (int e = -307; e <= 308; ++e) {
    char want[32];
    std::snprintf(want, sizeof want, "1e%+d", e);
    double x = std::strtod(want, nullptr);
    std::string got = text(x);
    if (e >= 0 && e <= 9) {
      EXPECT_EQ(got, std::to_string(int64_t(x))) << e;
    } else if (e > 9 && e <= 14) {
      EXPECT_EQ(got, "1" + std::string(size_t(e), '0')) << e;
    } else if (e >= -5 && e < 0) {
      // There are -e - 1 zeros after the point: for e = -5 that is four, giving "0.00001".
      EXPECT_EQ(got, "0." + std::string(size_t(-e - 1), '0') + "1") << e;
    } else {
      // std::to_string brings the '-' of a negative exponent itself, so just the '+' has to be
      // added.
      std::string expect = "1e" + std::string(e > 0 ? "+" : "") + std::to_string(e);
      EXPECT_EQ(got, expect) << e;
    }
  }
}

// Random doubles: the text reads back as the 15-digit rounding (half up) of
// the exact value, which glibc prints digit for digit with %.40e.
TEST(NumberText, RandomDoublesMatchFifteenDigitRounding) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937_64 rng(1234);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns spread the values over the whole exponent range, which a uniform
    // distribution of values would not do.
    uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // Infinities and NaN have no digits to compare, and integral values in the 32-bit range take
    // the plain-digit path instead of the rounding tested here.
    if (!std::isfinite(x) || (x == std::trunc(x) && std::fabs(x) < 2147483648.0)) continue;
    char exact[64];
    std::snprintf(exact, sizeof exact, "%.40e", std::fabs(x));
    std::string digits;
    // Dropping the point makes the index count significant digits: "1.2345e+03" gives "12345".
    for (char* p = exact; *p != 'e'; ++p)
      if (*p != '.') digits += *p;
    int exponent = std::atoi(std::strchr(exact, 'e') + 1);
    // The leading '0' is room for a carry. Fifteen nines followed by a 5 turn "0999999999999999"
    // into "1000000000000000", and the loop below must stop there at the latest because that
    // character is not a '9'.
    std::string rounded = "0" + digits.substr(0, 15);
    if (digits[15] >= '5') {
      size_t j = rounded.size() - 1;
      while (rounded[j] == '9') rounded[j--] = '0';
      ++rounded[j];
    }
    char want[64];
    // The spare digit stands before the point, so the exponent rises by one: digits 123... with
    // exponent 2 are written 0.123...e3.
    std::snprintf(want, sizeof want, "%c.%se%d", rounded[0], rounded.substr(1).c_str(),
                  exponent + 1);
    std::string got = text(x);
    ASSERT_EQ(got[0] == '-', x < 0) << got;
    // The two texts may use different layouts, so they are compared as the doubles they read back
    // to. Adding (x < 0) steps over the sign, since the expected text was made from the absolute
    // value.
    ASSERT_EQ(std::strtod(got.c_str() + (x < 0), nullptr), std::strtod(want, nullptr))
        << got << " for " << exact;
    ++checked;
  }
  // Few random patterns are skipped, so a low count means that the filter or the generator broke
  // and the loop proved little.
  EXPECT_GT(checked, 100000);
}

// The first value gives "-1.23456789012346e-200", 22 characters and a terminator, which nearly
// fills the 24-unit buffer.
TEST(NumberText, Utf16FormMatches) {
  char16_t buffer[kNumberTextUtf16Units];
  for (double x : {-1.2345678901234568e-200, 0.5, -123.25, 1e21, -0.00001234}) {
    formatNumberUtf16(buffer, 15, x);
    std::string narrow;
    for (char16_t* p = buffer; *p; ++p) narrow += char(*p);
    EXPECT_EQ(narrow, text(x));
  }
  formatNumberUtf16(buffer, 3, 3.14159);
  EXPECT_EQ(buffer[0], u'3');
  EXPECT_EQ(std::u16string(buffer), u"3.14");
}

// INT64_MIN is the hard case: its magnitude 2^63 does not fit in int64_t, so plain negation would
// overflow. In radix 2 it also needs the most room, 64 digits and a sign.
TEST(NumberText, IntegerText) {
  struct Case {
    int64_t v;
    int radix;
    const char* text;
  } cases[] = {
      {-255, 16, "-ff"},
      {0, 2, "0"},
      {35, 36, "z"},
      {INT64_MIN, 10, "-9223372036854775808"},
      {INT64_MIN, 2, "-1000000000000000000000000000000000000000000000000000000000000000"},
      {INT64_MAX, 36, "1y2p0ij32e8e7"},
      {-1, 2, "-1"},
  };
  for (const Case& c : cases) {
    char* t = formatIntWithRadix(c.v, c.radix);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, c.text);
    std::free(t);
  }
  EXPECT_EQ(formatIntWithRadix(5, 1), nullptr);
  EXPECT_EQ(formatIntWithRadix(5, 37), nullptr);

  // The buffer exceeds the required 34 units, which are a sign, 32 binary digits and the
  // terminator. The 'x' put back before the failing call shows that nothing was written.
  char16_t buffer[40] = {u'x'};
  EXPECT_TRUE(formatIntUtf16(INT32_MIN, buffer, 10));
  EXPECT_EQ(std::u16string(buffer), u"-2147483648");
  buffer[0] = u'x';
  EXPECT_FALSE(formatIntUtf16(5, buffer, 40));
  EXPECT_EQ(buffer[0], u'x');
}

// "x" and "+" both fail in lenient mode but differ in what they leave: "x" stops at a foreign
// character and stores 0, while "+" runs out of text and leaves 777. Wrapping is modulo 2^32, so
// 4294967297 reads as 1.
TEST(NumberText, IntegerParser) {
  struct Case {
    const char* text;
    int radix;
    bool strict;
    bool ok;
    int32_t value;  // expected out when stored; sentinel 777 means untouched
  } cases[] = {
      {"  -ff", 16, false, true, -255},
      {"12x", 10, false, true, 12},
      {"12x", 10, true, false, 777},
      {"+", 10, false, false, 777},
      {"", 10, false, false, 777},
      {" \t\r\n", 10, false, false, 777},
      {"x", 10, false, false, 0},
      {"7", 1, false, false, 777},
      {"7", 37, false, false, 777},
      {"2147483647", 10, true, true, INT32_MAX},
      {"2147483648", 10, true, true, INT32_MIN},  // wraps
      {"-2147483648", 10, true, true, INT32_MIN},
      {"4294967297", 10, true, true, 1},
      {"99999999999999999999", 10, true, true, int32_t(uint32_t(1661992959u))},
      {"zz", 36, true, true, 1295},
      {"1 ", 10, true, false, 777},
      {"0x10", 16, false, true, 0},
  };
  for (const Case& c : cases) {
    int32_t out = 777;
    EXPECT_EQ(parseIntWithRadix(c.text, &out, c.radix, c.strict), c.ok) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
    std::u16string wide;
    for (const char* p = c.text; *p; ++p) wide += char16_t(*p);
    int32_t out16 = 777;
    EXPECT_EQ(parseIntWithRadixUtf16(wide.c_str(), uint32_t(wide.size()), &out16, c.radix,
                                     c.strict),
              c.ok)
        << c.text;
    EXPECT_EQ(out16, c.value) << c.text;
    // The same text followed by units beyond its count reads the same.
    std::u16string longer = wide + u"7x";
    int32_t outLonger = 777;
    EXPECT_EQ(parseIntWithRadixUtf16(longer.c_str(), uint32_t(wide.size()), &outLonger, c.radix,
                                     c.strict),
              c.ok)
        << c.text;
    EXPECT_EQ(outLonger, c.value) << c.text;
  }
  // A null text must fail even though the count claims three units.
  int32_t out = 5;
  EXPECT_FALSE(parseIntWithRadixUtf16(nullptr, 3, &out, 10, false));
  // A unit above the ASCII range is no digit, even when its low byte is.
  EXPECT_FALSE(parseIntWithRadixUtf16(u"\u0131", 1, &out, 10, true));
}

// Radix integer text as a double: the value grows past 32 bits (no wrap),
// each digit rounds once, and the prefixes' tests.
TEST(NumberText, RadixIntegerAndPrefixes) {
  const double nan = std::nan("");
  const struct {
    const char* text;
    int radix;
    double value;
  } rows[] = {
      {"ff", 16, 255},          {"-z", 36, -35},           {"9", 8, nan},
      {"12abc", 10, 12},        {" \t\r\n+7", 10, 7},     {"\v7", 10, nan},
      {"", 10, nan},            {"-", 10, nan},            {"7", 1, nan},
      {"7", 37, nan},           {"Zz", 36, 1295},          {"4294967296", 10, 4294967296.0},
      {"11111111111111111111111111111111111", 2, 34359738367.0},
      // 2^53 + 1 is not a double: one rounding per step gives 2^53.
      {"9007199254740993", 10, 9007199254740992.0},
  };
  // The last row rounds at its final step: 900719925474099 * 10 + 3 lies halfway between two
  // doubles and goes to the even one, 9007199254740992. NaN rows need isnan because NaN never
  // compares equal.
  for (const auto& r : rows) {
    const double got = parseRadixInteger(r.text, r.radix);
    if (std::isnan(r.value))
      EXPECT_TRUE(std::isnan(got)) << r.text << " " << r.radix;
    else
      EXPECT_EQ(got, r.value) << r.text << " " << r.radix;
  }
  // A million digits: bounded, and Infinity rather than a wrapped value.
  const std::string huge(1000000, '9');
  EXPECT_EQ(parseRadixInteger(huge.c_str(), 10), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parseRadixInteger(("-" + huge).c_str(), 36), -std::numeric_limits<double>::infinity());

  const struct {
    const char* text;
    bool octal, hex;
  } prefixes[] = {{"0777", true, false}, {"0778", false, false}, {"-012", true, false}, {"+0", true, false},
                  {"0", true, false},    {"", false, false},     {"7", false, false},   {"0x1F", false, true},
                  {"-0X", false, true},  {" 0x1", false, false}, {"012 ", false, false}};
  // Both tests run on every row, which also shows that a text is not taken for octal and
  // hexadecimal at once. A leading blank defeats both, since neither skips whitespace.
  for (const auto& p : prefixes) {
    EXPECT_EQ(isOctalLiteral(p.text), p.octal) << p.text;
    EXPECT_EQ(hasHexPrefix(p.text), p.hex) << p.text;
  }
}

// "1e" passes even in strict mode: an exponent without digits is consumed and adds nothing.
// "0e512" guards the zero mantissa, because 10^512 overflows to Infinity and 0 times Infinity
// would be NaN.
TEST(NumberText, DecimalParser) {
  struct Case {
    const char* text;
    bool strict;
    bool ok;
    double value;
  } cases[] = {
      {".5", true, true, 0.5},         {"5.", true, true, 5},
      {"1e3", true, true, 1000},       {"1e", true, true, 1},
      {".", false, false, 0},          {"12abc", false, true, 12},
      {"12abc", true, false, 0},       {" -2.5E-1", true, true, -0.25},
      {"0e512", true, true, 0},        {"0.000e99999999999999999999", true, true, 0},
      {"1e400", true, true, HUGE_VAL}, {"1e-400", true, true, 0},
      {"+7", true, true, 7},           {"", false, false, 0},
      {"-", false, false, 0},
  };
  for (const Case& c : cases) {
    // The output is compared after a successful parse alone, so these rows set no rule for what a
    // failure leaves in it.
    double out = -99;
    EXPECT_EQ(decimalTextToNumber(c.text, &out, c.strict), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.text;
    }
  }
  // A 513-digit integer of zeros and a one: the zeros add nothing.
  std::string big = "1" + std::string(512, '0');
  double out = 0;
  ASSERT_TRUE(decimalTextToNumber(big.c_str(), &out, true));
  EXPECT_TRUE(std::isinf(out));
  std::string zeros(513, '0');
  ASSERT_TRUE(decimalTextToNumber(zeros.c_str(), &out, true));
  EXPECT_EQ(out, 0.0);
  // An exponent that a long run of digits cancels: the exponent must not
  // saturate below the count of digits it is set against.
  std::string tiny = "0." + std::string(1000001, '0') + "1e1000010";
  ASSERT_TRUE(decimalTextToNumber(tiny.c_str(), &out, true));
  EXPECT_EQ(out, 1e8);
  std::string huge = "1" + std::string(1000000, '0') + "e-1000005";
  ASSERT_TRUE(decimalTextToNumber(huge.c_str(), &out, true));
  EXPECT_EQ(out, 1e-5);
}

TEST(NumberText, ScaleAndCharacters) {
  EXPECT_EQ(scaleByPowerOfTen(3, 2.0), 2000.0);
  EXPECT_EQ(scaleByPowerOfTen(-2, 5.0), 0.05);
  EXPECT_EQ(scaleByPowerOfTen(0, 1.5), 1.5);
  // The magnitude of INT32_MIN does not fit in int32_t, so this row covers a negation that would
  // overflow.
  EXPECT_EQ(scaleByPowerOfTen(INT32_MIN, 1.0), 0.0);
  EXPECT_TRUE(std::isinf(scaleByPowerOfTen(INT32_MAX, 1.0)));
  EXPECT_EQ(digitValue36('Z'), 35);
  EXPECT_EQ(digitValue36('/'), -1);
  EXPECT_EQ(hexDigitValue('g'), -1);
  EXPECT_EQ(hexDigitValue('F'), 15);
  bool negative = false;
  EXPECT_STREQ(readSign("-x", &negative), "x");
  EXPECT_TRUE(negative);
  EXPECT_STREQ(skipWhitespace(" \t\n\r\vx"), "\vx");
}

// The page is cached for the whole process, so each row replaces it before asking.
TEST(NumberText, CodePageLeadBytes) {
  struct Case {
    int page;
    uint8_t byte;
    bool lead;
  } cases[] = {
      {0, 0x81, false}, {1, 0x81, true}, {1, 0xA0, false},  {1, 0xFC, true},  {2, 0xA1, true},
      {2, 0xFA, false}, {3, 0xFE, true}, {25, 0xA0, false}, {25, 0xA1, true},
  };
  for (const Case& c : cases) {
    setSystemCodePageForTesting(c.page);
    EXPECT_EQ(isSystemCodePageLeadByte(c.byte), c.lead) << c.page << " " << int(c.byte);
    EXPECT_EQ(isMultiByteSystemCodePage(), c.page != 0);
  }
  // Threads that ask at once all see the one cached answer.
  setSystemCodePageForTesting(-1);
  // Each thread writes its own element and all are joined before the array is read, so the test
  // adds no data race of its own.
  bool answers[4];
  std::thread threads[4];
  for (int i = 0; i < 4; ++i)
    threads[i] = std::thread([&answers, i] { answers[i] = isMultiByteSystemCodePage(); });
  for (auto& t : threads) t.join();
  for (bool a : answers) EXPECT_EQ(a, answers[0]);
}

}  // namespace
}  // namespace tq::script2
