#include "vm/core/values/number_to_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vm/core/values/digit_generator.h"
#include "vm/core/values/large_unsigned.h"
#include "vm/core/values/number_math.h"
#include "vm/core/values/number_text_test_support.h"
#include "vm/core/values/shortest_decimal.h"
#include "vm/core/values/text_to_number.h"

namespace tq {
namespace {

std::string print(NumberTextMode mode, int digits, double x, uint32_t flags = kAllFlags) {
  NumberTextBuffer buffer;
  return std::string(numberToText(buffer, mode, digits, x, flags));
}
std::string shortest(double x) {
  return print(NumberTextMode::kShortest, 15, x);
}

TEST(NumberToText, ShortestTable) {
  const struct {
    double x;
    const char* text;
  } rows[] = {
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {-0.0, "0"},
      {0.0, "0"},
      {2147483647.0, "2147483647"},
      {-2147483648.0, "-2147483648"},  // through the generator
      {2147483648.0, "2147483648"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {1.5e-6, "0.0000015"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},  // smallest normal
      {2.225073858507201e-308, "2.225073858507201e-308"},    // largest subnormal
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {9007199254740993.0, "9007199254740992"},
      {1e23, "1e+23"},
      {5e-7, "5e-7"},
      {123.456, "123.456"},
      // Two shortest candidates equally near: the even digit.
      {1580837332167924.25, "1580837332167924.2"},
      {1580837332167924.75, "1580837332167924.8"},
      {std::ldexp(1.0, 100), "1.2676506002282294e+30"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shortest(row.x), row.text) << std::hexfloat << row.x;
    NumberTextBuffer buffer;
    EXPECT_EQ(shortestNumberText(buffer, row.x), row.text) << std::hexfloat << row.x;
  }
}

// Every finite double printed shortest reads back as the same bits, and its
// digits and exponent are exactly those of the exact big-integer generator in
// its shortest mode (the printer takes them from the standard library's
// shortest formatting; this is what makes that shortcut sound). Ties between
// two shortest candidates, power-of-two gaps and subnormals are all in the
// mix.
TEST(NumberToText, ShortestMatchesTheExactGenerator) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = rng();
    if (i % 5 == 1) bits &= 0x000FFFFFFFFFFFFFull;  // subnormals
    if (i % 5 == 2)
      bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1023 + (i % 120) - 60) << 52);
    if (i % 5 == 3) bits &= 0xFFF0000000000000ull | (rng() % 4);  // powers of two and neighbours
    if (i % 5 == 4)
      bits = std::bit_cast<uint64_t>(
          std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 40)) +
          0.5 * (rng() % 4));
    double x = std::bit_cast<double>(bits);
    if (std::isnan(x) || std::isinf(x)) continue;
    std::string text = shortest(x);
    double back = textToNumber(text);
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(x == 0 ? 0.0 : x))
        << text << " from " << std::hexfloat << x;

    if (x == 0 || (std::trunc(x) == x && std::fabs(x) < 2147483648.0)) continue;
    DigitGenerator exact(std::fabs(x), false, 0);
    std::string digits;
    for (int d; (d = exact.nextDigit()) >= 0;) digits += static_cast<char>('0' + d);
    ASSERT_EQ(significand(text),
              significand("0." + digits + "e" + std::to_string(exact.decimalExponent())))
        << text;
  }
}

// The script language's layout of the standard library's shortest
// scientific text: the reference the default conversion is held to.
std::string standardLibraryShortest(double x) {
  char buffer[64];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
  std::string text(buffer, end);
  const bool negative = text[0] == '-';
  const size_t e = text.find('e');
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int k = std::stoi(text.substr(e + 1)) + 1;
  const int n = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  if (k > 21 || k <= -6) {
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    out += (k - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(k - 1));
  } else if (k <= 0) {
    out += "0." + std::string(static_cast<size_t>(-k), '0') + digits;
  } else if (n <= k) {
    out += digits + std::string(static_cast<size_t>(k - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(k)) + "." + digits.substr(static_cast<size_t>(k));
  }
  return out;
}

// The default conversion gives the standard library's shortest text, laid
// out, for every kind of double: random bit patterns, every binade, short
// decimals (the common script values), integers past 2^31 and 2^53, exact
// ties, powers of two and their neighbours (the uneven gap), powers of ten
// and their neighbours, the 1e21 and 1e-7 layout boundaries, and the
// subnormals, the smallest of them one by one.
TEST(NumberToText, ShortestMatchesTheStandardLibrary) {
  std::vector<double> edges = {5e-324, 1e-323, 2.2250738585072014e-308, 2.225073858507201e-308,
                               1.7976931348623157e308, 1e21, 999999999999999900000.0, 1e-7,
                               9.999999999999999e-8, 1e-6, 2147483648.0, 9007199254740992.0,
                               9007199254740994.0, 1e23, 8.41e21, 5e-7};
  for (int e = -330; e <= 310; ++e) {
    const double p = std::pow(10.0, e);
    edges.insert(edges.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, kInf)});
  }
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    edges.insert(edges.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, kInf), 3 * p});
  }
  for (uint64_t bits = 1; bits < 5000; ++bits) edges.push_back(std::bit_cast<double>(bits));
  for (double x : edges) {
    if (!std::isfinite(x) || x == 0) continue;
    ASSERT_EQ(shortest(x), standardLibraryShortest(x)) << std::hexfloat << x;
    ASSERT_EQ(shortest(-x), standardLibraryShortest(-x)) << std::hexfloat << -x;
  }

  std::mt19937_64 rng(20261219);
  for (int i = 0; i < 3000000; ++i) {
    double x;
    switch (i % 6) {
      case 0:
        x = std::bit_cast<double>(rng());
        break;
      case 1:  // subnormals
        x = std::bit_cast<double>(rng() & 0x800FFFFFFFFFFFFFull);
        break;
      case 2:  // random doubles of every size, not just the wide exponents
        x = std::ldexp(static_cast<double>(rng() >> 11) / 9007199254740992.0,
                       static_cast<int>(rng() % 200) - 100);
        break;
      case 3: {  // short decimals: up to 9 digits at a power of ten
        const auto digits = static_cast<double>(rng() % 1000000000);
        x = digits * std::pow(10.0, static_cast<int>(rng() % 40) - 25);
        break;
      }
      case 4:  // integers and halves past 2^31, ties among them
        x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 30)) +
            0.25 * static_cast<double>(rng() % 4);
        break;
      default:  // the benchmark's shape: a unit fraction at 10^-4 .. 10^7
        x = static_cast<double>(static_cast<uint32_t>(rng())) / 4294967296.0 *
            std::pow(10.0, static_cast<int>(rng() % 12) - 4);
        break;
    }
    if (!std::isfinite(x) || x == 0) continue;
    if (i % 16 == 0) {
      ASSERT_EQ(shortest(x), standardLibraryShortest(x)) << std::hexfloat << x;
      continue;
    }
    // The digits and exponent alone, for most: cheaper than the texts.
    char buffer[64];
    const char* end =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific).ptr;
    uint64_t digits = 0;
    const char* c = buffer;
    for (; *c != 'e'; ++c) {
      if (*c != '.') digits = digits * 10 + static_cast<uint64_t>(*c - '0');
    }
    int32_t exponent = 0;
    for (const char* q = c + 2; q < end; ++q) exponent = exponent * 10 + (*q - '0');
    if (c[1] == '-') exponent = -exponent;
    exponent -= static_cast<int32_t>(std::count_if(static_cast<const char*>(buffer), c, [](char ch) { return ch != '.'; })) - 1;
    while (digits % 10 == 0) {
      digits /= 10;
      ++exponent;
    }
    const ShortestDecimal d = shortestDecimal(std::fabs(x));
    ASSERT_EQ(d.digits, digits) << std::hexfloat << x;
    ASSERT_EQ(d.exponent, exponent) << std::hexfloat << x;
  }
}

// Each power-of-ten scale is floor(10^-k x 2^-r) + 1 with 2^125 <= it <
// 2^126, checked exactly with big integers: (g - 1) x 2^r <= 10^-k < g x 2^r.
TEST(NumberToText, ShortestScalesAreExact) {
  auto bitLengthOfPowerOfTen = [](int32_t n) {
    LargeUnsigned p(1);
    p.multiplyByPowerOfTen(n);
    return p.bitLength();
  };
  for (int32_t k = kShortestScaleMinK; k <= kShortestScaleMaxK; ++k) {
    const ShortestScale g = shortestScale(k);
    ASSERT_GE(g.high, uint64_t{1} << 62) << k;
    ASSERT_LT(g.high, uint64_t{1} << 63) << k;
    ASSERT_LT(g.low, uint64_t{1} << 63) << k;
    // floor(log2(10^-k)): 10^n has bit length floor(log2) + 1; 1/10^n is
    // never a power of two.
    const int32_t log2 = k <= 0 ? bitLengthOfPowerOfTen(-k) - 1 : -bitLengthOfPowerOfTen(k);
    const int32_t r = log2 - 125;
    // g x 2^max(r, 0) x 10^max(k, 0) against 2^max(-r, 0) x 10^max(-k, 0).
    auto compareScaled = [&](uint64_t subtract) {
      LargeUnsigned lhs(g.high);
      lhs.shiftLeft(63);
      LargeUnsigned low(g.low - subtract);
      lhs.add(low);
      if (r > 0) lhs.shiftLeft(r);
      if (k > 0) lhs.multiplyByPowerOfTen(k);
      LargeUnsigned rhs(1);
      if (r < 0) rhs.shiftLeft(-r);
      if (k < 0) rhs.multiplyByPowerOfTen(-k);
      return LargeUnsigned::compare(lhs, rhs);
    };
    ASSERT_GT(g.low, 0u) << k;  // so that g - 1 needs no borrow here
    EXPECT_LE(compareScaled(1), 0) << k;
    EXPECT_GT(compareScaled(0), 0) << k;
  }
}

TEST(NumberToText, FixedTable) {
  const struct {
    double x;
    int digits;
    const char* text;
  } rows[] = {
      {1.005, 2, "1.00"},  // the binary value is 1.00499999999999989...
      {2.5, 0, "3"},
      {1.45, 1, "1.4"},  // 1.4499999999999999556
      {1e21, 2, "1000000000000000000000.00"},
      {123.456, 5, "123.45600"},
      {-1.5, 0, "-2"},
      {9.995, 2, "9.99"},  // 9.9949999999999992184
      {9.9951, 2, "10.00"},
      {99.99, 1, "100.0"},
      {0.0, 2, "0.00"},
      {-0.0, 2, "0.00"},
      {0.25, 1, "0.3"},
      {1.1e-5, 6, "0.000011"},
      {123456789.125, 2, "123456789.13"},
      {kNaN, 2, "NaN"},
      {-kInf, 2, "-Infinity"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(print(NumberTextMode::kFixed, row.digits, row.x), row.text)
        << row.x << " digits " << row.digits;
  }
}

// Without narrowed margins (no digits after the point) the integer digits
// past the shortest form are zeros, not the exact binary value's digits.
TEST(NumberToText, FixedWithoutDigitsPadsShortestDigits) {
  EXPECT_EQ(print(NumberTextMode::kFixed, 0, 1.7976931348623157e308),
            "17976931348623157" + std::string(292, '0'));
  EXPECT_EQ(print(NumberTextMode::kFixed, 0, 36893488147419103232.0), "36893488147419103000");
}

// Exact ties round away from zero (the standard library's fixed formatting,
// which the common values go through, rounds them to even).
TEST(NumberToText, FixedTiesRoundAwayFromZero) {
  const struct {
    double x;
    int digits;
    const char* text;
  } rows[] = {
      {2.5, 0, "3"},          {-2.5, 0, "-3"},       {0.125, 2, "0.13"},
      {-0.375, 2, "-0.38"},   {1.0625, 3, "1.063"},  {4503599627370495.5, 0, "4503599627370496"},
      {0.00048828125, 10, "0.0004882813"},           {1.005, 2, "1.00"},  // 1.00499999999999989...
      {1.45, 1, "1.4"},       {8.345, 2, "8.35"},  // 8.3450000000000006395...
  };
  for (const auto& row : rows) {
    EXPECT_EQ(print(NumberTextMode::kFixed, row.digits, row.x, kAllFlags), row.text) << row.x;
  }
}

// Values below 1 in the fixed form: the compatibility flag picks between the
// corrected rounding and the one older content saw.
TEST(NumberToText, FixedBelowOneFollowsCompatibilityFlag) {
  const struct {
    double x;
    int digits;
    const char* withFlag;
    const char* withoutFlag;
  } rows[] = {
      // With the flag, nothing rounds until a significant digit is placed.
      {0.6, 0, "0", "1."},           {0.4, 0, "0", "0."},
      {0.05, 1, "0.0", "0.1"},       {0.0006, 2, "0.00", "0.01"},
      {0.0004, 2, "0.00", "0.00"},   {0.006, 2, "0.00", "0.01"},
      {0.0096, 3, "0.010", "0.010"}, {0.123, 2, "0.12", "0.12"},
      {0.995, 2, "0.99", "0.99"},  // 0.99499999999999999556
      {0.996, 2, "1.00", "1.00"},    {-0.4, 0, "-0", "-0."},
      {0.0, 0, "0", "0."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(print(NumberTextMode::kFixed, row.digits, row.x, kAllFlags), row.withFlag)
        << row.x << " digits " << row.digits;
    EXPECT_EQ(print(NumberTextMode::kFixed, row.digits, row.x,
                    kAllFlags & ~kCompatFixedRoundsOnlyPlacedDigits),
              row.withoutFlag)
        << row.x << " digits " << row.digits;
  }
}

// The fixed form against the value's exact decimal expansion, rounded half
// up by hand (with the flag, a value below 1 with no significant digit in
// its places is cut, not rounded): seeded values of every layout the
// integer, library and digit paths take, and exact ties.
TEST(NumberToText, FixedMatchesTheExactExpansionRoundedHalfUp) {
  auto expected = [](double x, int digits) {
    char exact[400];
    // Exact for these values: |x| >= 2^-14 has at most 66 binary places.
    const auto r = std::to_chars(exact, exact + sizeof exact, std::fabs(x),
                                 std::chars_format::fixed, 80);
    std::string text(exact, r.ptr);
    const size_t point = text.find('.');
    std::string kept = text.substr(0, point + 1 + digits);
    const bool noPlacedDigit = text.compare(0, 2, "0.") == 0 &&
                               kept.find_first_not_of("0.") == std::string::npos;
    if (text[point + 1 + digits] >= '5' && !noPlacedDigit) {
      int i = int(kept.size()) - 1;
      for (; i >= 0; --i) {
        if (kept[i] == '.') continue;
        if (kept[i] != '9') break;
        kept[i] = '0';
      }
      if (i < 0)
        kept.insert(kept.begin(), '1');
      else
        ++kept[i];
    }
    if (digits == 0) kept.pop_back();  // the point
    return (x < 0 ? "-" : "") + kept;
  };
  std::mt19937_64 random(0x5EED);
  for (int i = 0; i < 60000; ++i) {
    const int digits = int(random() % 6);
    double x;
    if (i % 4 == 3) {
      // An exact tie: an odd multiple of 2^-(digits + 1).
      x = std::ldexp(double((random() >> 24) | 1), -(digits + 1));
    } else {
      const double unit = double(random() >> 11) * 0x1p-53;
      x = unit * std::pow(10.0, int(random() % 19) - 4);  // below 2^53
    }
    if (random() & 1) x = -x;
    if (std::fabs(x) < 0x1p-14) continue;
    EXPECT_EQ(print(NumberTextMode::kFixed, digits, x), expected(x, digits))
        << std::hexfloat << x << " digits " << digits;
  }
}

TEST(NumberToText, PrecisionAndExponentialTables) {
  const struct {
    NumberTextMode mode;
    double x;
    int digits;
    const char* text;
  } rows[] = {
      {NumberTextMode::kPrecision, 123.456, 2, "1.2e+2"},
      {NumberTextMode::kPrecision, 0.000123, 2, "0.00012"},
      {NumberTextMode::kPrecision, 100, 3, "100"},
      {NumberTextMode::kPrecision, 96, 1, "1e+2"},
      {NumberTextMode::kPrecision, 996, 2, "1.0e+3"},
      // A carry out of the first digit raises the exponent by one: the last
      // digit goes, and the exponential form takes over once the integer
      // part no longer fits the digits.
      {NumberTextMode::kPrecision, 9.96, 2, "10"},
      {NumberTextMode::kPrecision, 0.0996, 2, "0.10"},
      {NumberTextMode::kPrecision, 0.0953, 1, "0.1"},
      {NumberTextMode::kPrecision, 9.967, 1, "1e+1"},
      {NumberTextMode::kPrecision, -9.96, 3, "-9.96"},
      {NumberTextMode::kPrecision, -99.96, 3, "-100"},
      {NumberTextMode::kPrecision, 999.96, 3, "1.00e+3"},
      {NumberTextMode::kPrecision, 0.0000999, 2, "0.00010"},
      {NumberTextMode::kPrecision, 123.456, 4, "123.5"},
      {NumberTextMode::kPrecision, 123.456, 10, "123.4560000"},
      {NumberTextMode::kPrecision, -1.5, 1, "-2"},
      {NumberTextMode::kPrecision, 1e21, 21, "1.00000000000000000000e+21"},
      {NumberTextMode::kPrecision, 1e20, 21, "100000000000000000000"},
      {NumberTextMode::kPrecision, 1e21, 1, "1e+21"},
      {NumberTextMode::kPrecision, 0.0, 2, "0.00"},
      // Just below a rounding midpoint, within the generator's margins: the
      // exact digit (4 and a run of nines) decides, so these round down.
      {NumberTextMode::kPrecision, 4.5e-11, 1, "0.00000000004"},  // 4.49999999999999997e-11
      {NumberTextMode::kPrecision, 9.5e-13, 1, "0.0000000000009"},
      {NumberTextMode::kPrecision, 6.5e-26, 1, "0.00000000000000000000000006"},
      {NumberTextMode::kExponential, 1.25, 1, "1.2"},  // cut, no exponent suffix for 0
      {NumberTextMode::kExponential, 12345, 2, "1.23e+4"},
      {NumberTextMode::kExponential, 19999, 0, "1e+4"},
      {NumberTextMode::kExponential, 0.00015, 3, "1.499e-4"},  // 1.4999999999999999e-4
      {NumberTextMode::kExponential, -5e-324, 2, "-4.94e-324"},
      {NumberTextMode::kExponential, 1.7976931348623157e308, 20, "1.79769313486231570814e+308"},
      {NumberTextMode::kExponential, 0.0, 2, "0.00"},
      {NumberTextMode::kExponential, kInf, 2, "Infinity"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(print(row.mode, row.digits, row.x), row.text)
        << "mode " << static_cast<int>(row.mode) << " x " << row.x << " digits " << row.digits;
  }
}

// The largest layouts the Number natives can ask for stay inside the buffer.
TEST(NumberToText, WidestLayoutsFit) {
  for (double x : {5e-324, 1.7976931348623157e308, -2.2250738585072014e-308}) {
    for (int digits = 0; digits <= 21; ++digits) {
      if (digits <= 20) print(NumberTextMode::kFixed, digits, x);
      if (digits >= 1) print(NumberTextMode::kPrecision, digits, x);
      if (digits <= 20) print(NumberTextMode::kExponential, digits, x);
    }
  }
  EXPECT_EQ(print(NumberTextMode::kPrecision, 21, 5e-324).size(), 2 + 323 + 21u);
}

TEST(NumberToTextDeathTest, DigitCountOutsideTheModeRangeIsFatal) {
  EXPECT_DEATH(print(NumberTextMode::kFixed, 21, 1.0), "digit count");
  EXPECT_DEATH(print(NumberTextMode::kPrecision, 0, 1.0), "digit count");
}

TEST(IntegerText, FormatIntegerTable) {
  const struct {
    int64_t value;
    int radix;
    bool isUnsigned;
    const char* text;  // null: failure
  } rows[] = {
      {-255, 16, false, "-ff"},
      {255, 36, false, "73"},
      {35, 36, false, "z"},
      {0, 2, false, "0"},
      {5, 37, false, nullptr},
      {5, 1, false, nullptr},
      {-1, 16, true, "ffffffffffffffff"},
      {INT64_MIN, 10, false, "-9223372036854775808"},
      {INT64_MIN, 2, false, "-1000000000000000000000000000000000000000000000000000000000000000"},
      {-1, 2, true, "1111111111111111111111111111111111111111111111111111111111111111"},
  };
  for (const auto& row : rows) {
    IntegerTextBuffer buffer;
    auto text = integerToText(buffer, row.value, row.radix, row.isUnsigned);
    if (!row.text) {
      EXPECT_FALSE(text.has_value()) << row.value << " radix " << row.radix;
    } else {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(*text, row.text);
    }
  }
  // No room for the sign, or for the digits: null, nothing written before
  // the buffer.
  char small[4];
  int32_t length = 4;
  EXPECT_EQ(formatInteger(-4095, small, length, 16, false), nullptr);
  length = 4;
  EXPECT_EQ(formatInteger(4096, small, length, 10, false), nullptr);
  length = 4;
  const char* text = formatInteger(-15, small, length, 16, false);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "-f");
  EXPECT_EQ(length, 2);

  IntegerTextBuffer buffer;
  EXPECT_EQ(intToText(buffer, -1, false), "-1");
  EXPECT_EQ(intToText(buffer, -1, true), "4294967295");
  EXPECT_EQ(intToText(buffer, INT32_MIN, false), "-2147483648");
}

TEST(IntegerText, DoubleToRadixTable) {
  const struct {
    double x;
    int radix;
    const char* text;
  } rows[] = {
      {-5.75, 2, "-101"},
      {0.5, 2, "0"},
      {-0.5, 2, "0"},
      {255.9, 16, "ff"},
      {35, 36, "z"},
      {9007199254740991.0, 10, "9007199254740991"},
      {9007199254740992.0, 3, "1121202011211211122211100012101112"},
      // 2^60 in radix 3: a rounded double quotient would give a digit of 64.
      {std::ldexp(1.0, 60), 3, "21200101122222021102111220121112212101"},
      {std::ldexp(1.0, 60), 16, "1000000000000000"},
      {1e21, 10, "1000000000000000000000"},
      {kNaN, 16, "NaN"},
      {kInf, 2, "Infinity"},
      {-kInf, 2, "-Infinity"},
  };
  for (const auto& row : rows) {
    RadixTextBuffer buffer;
    auto text = doubleToRadixText(buffer, row.radix, row.x);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, row.text) << row.x << " radix " << row.radix;
  }
  RadixTextBuffer buffer;
  EXPECT_FALSE(doubleToRadixText(buffer, 37, 1.0).has_value());
  EXPECT_FALSE(doubleToRadixText(buffer, 1, 1.0).has_value());
  auto widest = doubleToRadixText(buffer, 2, -std::numeric_limits<double>::max());
  ASSERT_TRUE(widest.has_value());
  EXPECT_EQ(widest->size(), 1025u);
  EXPECT_EQ(widest->substr(0, 4), "-111");
}

// Radix text of large values reads back exactly through the integer parser
// (exact for power-of-two radices, and for others below 2^53).
TEST(IntegerText, RadixTextReadsBack) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 3000; ++i) {
    int radix = 2 + static_cast<int>(rng() % 35);
    double x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 80) - 20);
    x = std::floor(x);
    bool exact = x < 9007199254740992.0 || std::has_single_bit(static_cast<unsigned>(radix));
    if (!exact) continue;
    RadixTextBuffer buffer;
    auto text = doubleToRadixText(buffer, radix, x);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(parseInteger(*text, radix, true), x) << *text << " radix " << radix;
  }
}

TEST(NumberMath, PowerTable) {
  const struct {
    double x, y, expected;
  } rows[] = {
      {2, -1075, 0.0},
      {kNaN, 0, 1},
      {kNaN, -0.0, 1},
      {1, kInf, kNaN},
      {-1, -kInf, kNaN},
      {-8, 1.0 / 3, kNaN},
      {2, 10, 1024},
      {2, -2, 0.25},
      {-2, 3, -8},
      {0.5, kInf, 0},
      {2, kInf, kInf},
      {2, -kInf, 0},
      {0.5, -kInf, kInf},
      {-kInf, 3, -kInf},
      {-kInf, 2, kInf},
      {-kInf, -3, -0.0},
      {kInf, -1, 0},
      {-0.0, 3, -0.0},
      {-0.0, -3, -kInf},
      {-0.0, -2, kInf},
      {0.0, -1, kInf},
      {10, 309, kInf},
      {2, 0.5, std::sqrt(2.0)},
      {2, -1074, 5e-324},
  };
  for (const auto& row : rows) {
    double got = power(row.x, row.y);
    if (std::isnan(row.expected)) {
      EXPECT_TRUE(std::isnan(got)) << row.x << "^" << row.y;
    } else {
      EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(row.expected))
          << row.x << "^" << row.y << " = " << got;
    }
  }
}

TEST(NumberMath, SmallHelpers) {
  EXPECT_EQ(std::bit_cast<uint64_t>(toInteger(kNaN)), 0u);
  EXPECT_EQ(toInteger(-kInf), -kInf);
  EXPECT_TRUE(std::signbit(toInteger(-0.0)));
  EXPECT_EQ(toInteger(-2.7), -2);
  EXPECT_EQ(doubleInfinitySign(-kInf), -1);
  EXPECT_EQ(doubleInfinitySign(1e308), 0);
  EXPECT_EQ(floatInfinitySign(std::numeric_limits<float>::infinity()), 1);
  EXPECT_TRUE(isNegativeZero(-0.0));
  EXPECT_FALSE(isNegativeZero(0.0));
  EXPECT_FALSE(isNegativeZero(-5e-324));
  EXPECT_TRUE(doubleIsNaN(kNaN));
  EXPECT_TRUE(floatIsNaN(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(nextPowerOfTwo(0), 2u);
  EXPECT_EQ(nextPowerOfTwo(3), 4u);
  EXPECT_EQ(nextPowerOfTwo(1024), 1024u);
  EXPECT_EQ(nextPowerOfTwo(1u << 30), 1u << 30);
}

TEST(LargeUnsigned, ToDoubleRoundsToNearestEven) {
  // 2^53 + 1 is a tie between 2^53 and 2^53 + 2: even wins.
  LargeUnsigned v(9007199254740993ull);
  EXPECT_EQ(v.toDouble(), 9007199254740992.0);
  v.setUint64(9007199254740995ull);  // tie, rounds up to the even 2^53 + 4
  EXPECT_EQ(v.toDouble(), 9007199254740996.0);
  // A tie at the 64-bit cut that a low bit far below breaks upwards.
  v.setUint64((uint64_t{1} << 53) + 1);
  v.shiftLeft(100);
  LargeUnsigned one(1);
  v.add(one);
  EXPECT_EQ(v.toDouble(), std::ldexp(9007199254740994.0, 100));
  // Past the double range.
  v.setUint64(1);
  v.shiftLeft(1024);
  EXPECT_EQ(v.toDouble(), kInf);
  v.setFromDoubleIntegerPart(-1.7976931348623157e308);
  EXPECT_EQ(v.toDouble(), 1.7976931348623157e308);
}

TEST(LargeUnsigned, DivisionAndDifference) {
  LargeUnsigned a;
  a.setFromDoubleIntegerPart(1e300);
  LargeUnsigned b = a;
  b.multiplyAdd(7, 12345);  // b = 7a + 12345
  EXPECT_EQ(b.quickDivide(a), 7u);
  EXPECT_EQ(b.toDouble(), 12345.0);
  LargeUnsigned c(5);
  c.subtract(a);  // |5 - a| = a - 5
  c.add(LargeUnsigned(5));
  EXPECT_EQ(LargeUnsigned::compare(c, a), 0);
  EXPECT_EQ(LargeUnsigned::compareSum(c, LargeUnsigned(1), a), 1);
  c.shiftRight(997);
  EXPECT_EQ(c.toDouble(), std::floor(1e300 / std::ldexp(1.0, 997)));
  LargeUnsigned part;
  part.copyWordRange(a, a.wordCount() - 2, 4);
  EXPECT_EQ(part.wordCount(), 2);
  EXPECT_EQ(part.word(1), a.word(a.wordCount() - 1));
}

TEST(LargeUnsignedDeathTest, GrowingPastCapacityIsFatal) {
  LargeUnsigned v(1);
  EXPECT_DEATH(v.shiftLeft(LargeUnsigned::kMaxWords * 32), "capacity");
}

}  // namespace
}  // namespace tq
