#include "vm/core/values/text_to_number.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "vm/core/values/large_unsigned.h"
#include "vm/core/values/number_math.h"
#include "vm/core/values/number_text_test_support.h"

namespace tq {
namespace {

uint64_t bitsOf(double d) {
  return std::bit_cast<uint64_t>(d);
}

// Compares as bits so that -0 and +0 differ; any NaN matches any NaN.
void expectSameNumber(double got, double expected, const std::string& text) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got)) << '"' << text << "\" gave " << got;
  } else {
    EXPECT_EQ(bitsOf(got), bitsOf(expected)) << '"' << text << "\" gave " << got;
  }
}

TEST(TextToNumber, ScriptConversionTable) {
  const struct {
    const char* text;
    double expected;
  } rows[] = {
      {"", 0},
      {"   ", 0},
      {" \t\n\v\f\r12 ", 12},
      {"12abc", kNaN},
      {"0x1A", 26},
      {"0X1a", 26},
      {"-0x1A", -26},
      {"+0x10", 16},
      {"0x", kNaN},
      {"0x1G", kNaN},
      {"1e", 1},
      {"1e+", 1},
      {"1E5", 1e5},
      {"1e-", kNaN},
      {"1e-x", kNaN},
      {"1ex", kNaN},
      {"1e5e", kNaN},  // a second mark after a complete exponent is a stray unit
      {"1e+5E", kNaN},
      {"1e5e+", kNaN},
      {"-5e", -5},
      {"1.5E+", 1.5},
      {"-Infinity", -kInf},
      {"- Infinity", -kInf},
      {"+Infinity", kInf},
      {"Infinity  trailing", kInf},  // anything after white space is accepted
      {"Infinityx", kNaN},
      {"infinity", kNaN},
      {".", kNaN},
      {"-", kNaN},
      {".5", 0.5},
      {"5.", 5},
      {"-.5e1", -5},
      {"-0", -0.0},
      {"-0.0e10", -0.0},
      {"00012", 12},
      {"1.5 x", kNaN},
      {"- 5", kNaN},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"1e99999999999999999999", kInf},
      {"0e99999999999999999999", 0},
      {"1e-99999999999999999999", 0},
      {"12345678901234567890e400", kInf},
      {"2.4703282292062328e-324", 5e-324},  // just above half the smallest subnormal
      {"2.4703282292062327e-324", 0},       // just below it
      {"1.7976931348623158e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", kInf},
      {"9007199254740993", 9007199254740992.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0.1", 0.1},
      {"1e23", 1e23},
      {"8.41e21", 8.41e21},
      {"4.9e-324", 5e-324},
  };
  for (const auto& row : rows) {
    expectSameNumber(textToNumber(std::string_view(row.text)), row.expected, row.text);
    std::string_view narrow(row.text);
    expectSameNumber(textToNumber(std::u16string(narrow.begin(), narrow.end())), row.expected,
                     row.text);
  }
}

// A NUL ends the text for the decimal parser, but the integer parser (the
// fallback for hexadecimal) sees it as a stray unit.
TEST(TextToNumber, EmbeddedNulEndsTheNumber) {
  using namespace std::string_view_literals;
  expectSameNumber(textToNumber("12\0abc"sv), 12, "12<NUL>abc");
  expectSameNumber(textToNumber("1.5\0"sv), 1.5, "1.5<NUL>");
  expectSameNumber(textToNumber("0x10\0"sv), kNaN, "0x10<NUL>");
}

TEST(TextToNumber, WhitespaceSetIsExact) {
  for (char16_t unit : {u'\u2000', u'\u200B', u'\u2028', u'\u2029', u'\u205F', u'\u3000'}) {
    std::u16string text = std::u16string(1, unit) + u"7" + std::u16string(1, unit);
    EXPECT_EQ(textToNumber(text), 7) << std::hex << static_cast<int>(unit);
  }
  for (char16_t unit : {u'\u00A0', u'\uFEFF', u'\u200C', u'\u1680'}) {
    std::u16string text = std::u16string(1, unit) + u"7";
    EXPECT_TRUE(std::isnan(textToNumber(text))) << std::hex << static_cast<int>(unit);
  }
  EXPECT_EQ(skipWhitespace(std::u16string_view(u" \u3000x"), 0), 2);
  EXPECT_EQ(skipWhitespace(std::string_view("  "), 1), 2);
  // Latin-1 0xA0 is not white space either.
  EXPECT_TRUE(
      std::isnan(textToNumber(std::string_view("\xA0"
                                               "7"))));
}

TEST(TextToNumber, LenientDecimalFollowsCompatibilityFlag) {
  const uint32_t old = kAllFlags & ~kCompatParseStopsAtNumberEnd;
  const struct {
    const char* text;
    bool ok;
    double withFlag;
    double withoutFlag;
  } rows[] = {
      {"3.14abc", true, 3.14, 3.14}, {"1.5.3", true, 1.5, 15.3},
      {"1.5.3.2", true, 1.5, 153.2}, {"1.5.3e5", true, 1.5, 15.3},
      {"3.14e2abc", true, 314, 314}, {"12 34", true, 12, 12},
      {"-1.e1x", true, -10, -10},    {"1e-", false, 0, 0},
      {"1e-x", true, 1, 1},          {"2e", true, 2, 2},
      {"abc", false, 0, 0},          {"   ", false, 0, 0},
      {"Infinity!", false, 0, 0},
  };
  for (const auto& row : rows) {
    double a = -1, b = -1;
    EXPECT_EQ(parseDecimal(std::string_view(row.text), a, false, kAllFlags), row.ok) << row.text;
    EXPECT_EQ(parseDecimal(std::string_view(row.text), b, false, old), row.ok) << row.text;
    if (row.ok) {
      expectSameNumber(a, row.withFlag, row.text);
      expectSameNumber(b, row.withoutFlag, row.text);
    }
  }
  double v = 0;
  EXPECT_TRUE(parseDecimal(std::u16string_view(u"\u3000 -2.5e-1z"), v, false, kAllFlags));
  EXPECT_EQ(v, -0.25);
}

TEST(TextToNumber, IntegerParserTable) {
  const struct {
    const char* text;
    int radix;
    bool strict;
    double expected;
  } rows[] = {
      {"12abc", 10, false, 12},
      {"12abc", 10, true, kNaN},
      {"0x", 0, false, kNaN},
      {"0x", 16, false, kNaN},
      {"0x1f", 0, false, 31},
      {"0x1f", 10, false, 0},  // no prefix in radix 10: the digits stop at 'x'
      {"z", 36, false, 35},
      {"Z", 36, false, 35},
      {"1", 37, false, kNaN},
      {"1", 1, false, kNaN},
      {"", 10, false, kNaN},
      {"  -101  ", 2, true, -5},
      {"-0", 10, false, -0.0},
      {"+", 10, false, kNaN},
      {"9", 8, false, kNaN},
      // 2^53 + 1 and 2^53 + 3 in hexadecimal: ties go to even.
      {"20000000000001", 16, false, 9007199254740992.0},
      {"0x20000000000003", 0, false, 9007199254740996.0},
      {"0x0000020000000000003", 0, false, 9007199254740996.0},
      // Just above the tie: rounds up.
      {"200000000000010000000001", 16, false, std::ldexp(9007199254740994.0, 40)},
      {"11111111111111111111111111111111111111111111111111111", 2, false, 9007199254740991.0},
  };
  for (const auto& row : rows) {
    expectSameNumber(parseInteger(std::string_view(row.text), row.radix, row.strict), row.expected,
                     row.text);
  }
  // Past the double range in a power-of-two radix.
  std::string huge = "0x1" + std::string(300, '0');
  EXPECT_EQ(parseInteger(std::string_view(huge), 0, true), kInf);
}

// The decimal text of the exact midpoint between x and its successor.
std::string midpointText(double x) {
  uint64_t bits = bitsOf(x);
  int biased = static_cast<int>(bits >> 52);
  uint64_t f = bits & ((uint64_t{1} << 52) - 1);
  int e = -1074;
  if (biased) {
    f |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  // (2f + 1) * 2^(e - 1) = (2f + 1) * 5^(1 - e) * 10^(e - 1) for e < 1.
  LargeUnsigned m(2 * f + 1);
  m.multiplyByPowerOfFive(1 - e);
  std::string digits;
  while (!m.isZero()) digits.insert(digits.begin(), static_cast<char>('0' + m.divideBySmall(10)));
  return digits + "e" + std::to_string(e - 1);
}

// Exact midpoints round to even, and the smallest excess far past the
// kept digits still rounds up.
TEST(TextToNumber, MidpointsAndLongTails) {
  for (double x : {1.0, 0.1, 5e-324, 2.2250738585072009e-308, 123.456, 1e-300}) {
    std::string mid = midpointText(x);
    double up = std::nextafter(x, kInf);
    double even = (bitsOf(x) & 1) ? up : x;
    expectSameNumber(textToNumber(mid), even, mid);
    // Insert many zeros and a 1 before the exponent: just above the midpoint.
    size_t e = mid.find('e');
    std::string above = mid.substr(0, e) + std::string(2000, '0') + "1" + "e" +
                        std::to_string(std::stoi(mid.substr(e + 1)) - 2001);
    expectSameNumber(textToNumber(above), up, "just above the midpoint of " + std::to_string(x));
  }
  std::string digits400(400, '7');
  double v = textToNumber(digits400);
  EXPECT_EQ(v, kInf);
  std::string digits300 = "1" + std::string(299, '0');
  EXPECT_EQ(textToNumber(digits300), 1e299);
  std::string tiny = "0." + std::string(400, '0') + "1";
  EXPECT_EQ(textToNumber(tiny), 0);
  // Leading zeros of a long fraction and a large written exponent cancel.
  EXPECT_EQ(textToNumber("0." + std::string(400, '0') + "5e401"), 5);
  EXPECT_EQ(textToNumber(std::string(400, '0') + "25" + std::string(500, '0') + "e-500"), 25);
  std::string longFraction = "0." + std::string(5000, '3');
  EXPECT_EQ(textToNumber(longFraction), 1.0 / 3);
}

// The standard library's reader (the common path) against the exact
// big-integer conversion, which lenient parsing of older content always
// takes, on texts of every shape: short and long digit strings, exponents
// far out, values near the ends of the range and midpoints between doubles.
TEST(TextToNumber, CommonPathMatchesTheExactConversion) {
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 60000; ++i) {
    std::string text;
    if (i % 7 == 0) {
      text = midpointText(std::bit_cast<double>(rng() & 0x7FEFFFFFFFFFFFFFull));
    } else {
      int digitCount = 1 + static_cast<int>(rng() % (i % 10 == 0 ? 800 : 25));
      for (int d = 0; d < digitCount; ++d) text += static_cast<char>('0' + rng() % 10);
      if (rng() % 2) text.insert(rng() % (text.size() + 1), ".");
      text += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
    }
    double exact = 0;
    ASSERT_TRUE(parseDecimal(text, exact, false, 0)) << text;
    ASSERT_EQ(bitsOf(textToNumber(text)), bitsOf(exact)) << text;
    std::u16string wide(text.begin(), text.end());
    ASSERT_EQ(bitsOf(textToNumber(wide)), bitsOf(exact)) << text;
  }
}

// The same, for the shape of the text: 8-bit text takes the standard
// reader's path, while 16-bit text whose run of number units is longer than
// the reader's scratch buffer takes the general one, so the two must agree
// on every mixture of digits, points, marks, signs and stray units.
TEST(TextToNumber, CommonPathMatchesTheGeneralPathOnAnyShape) {
  std::mt19937_64 rng(99);
  static constexpr char kUnits[] = "0123456789..eeEE++--  x\tI";
  for (int i = 0; i < 100000; ++i) {
    std::string text = i % 2 ? "-" : "";
    text += std::string(100, '0');
    int length = static_cast<int>(rng() % 12);
    for (int j = 0; j < length; ++j) text += kUnits[rng() % (sizeof kUnits - 1)];
    if (rng() % 8 == 0) text += '\0';
    std::u16string wide(text.begin(), text.end());
    ASSERT_EQ(bitsOf(textToNumber(text)), bitsOf(textToNumber(wide))) << text;
    double a = 0, b = 0;
    bool okA = parseDecimal(text, a, false, kCompatParseStopsAtNumberEnd);
    bool okB = parseDecimal(wide, b, false, kCompatParseStopsAtNumberEnd);
    ASSERT_EQ(okA, okB) << text;
    if (okA) {
      ASSERT_EQ(bitsOf(a), bitsOf(b)) << text;
    }
  }
}

}  // namespace
}  // namespace tq
