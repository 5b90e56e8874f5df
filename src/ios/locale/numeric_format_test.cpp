/*
 * Pins what callers of the formatter core see: the text it produces, the property values it reads
 * back and the status it leaves. Each test builds a core for one locale, changes properties
 * through the setters and then formats or parses with the same core, so later expectations in a
 * test depend on the settings made before them. A successful setter writes 0 over an earlier
 * error, while a refused one leaves the previous setting in force. The parse tests check the
 * value, the span and the status together.
 */
#include "ios/locale/numeric_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tq::ios {
namespace {

// The request record is released on return, so the core under test outlives the record it was
// created from. Only a positive status counts as a failure here; zero and negative ones pass.
std::unique_ptr<NumericFormatCore> core(const char* name, int kind) {
  LocaleStatus s = 0;
  LocaleRecordPtr req = createLocaleRecord(name, &s);
  auto c = createNumericFormatCore(req.get(), kind, &s);
  EXPECT_TRUE(c) << name;
  EXPECT_LE(s, 0) << name;
  return c;
}

// Encodes each UTF-16 unit by itself, so U+202F becomes E2 80 AF, but a surrogate pair would come
// out as two three-byte sequences. The texts passed here stay within single units.
std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// No property is set before the reads, so these are the values the locale supplies. In a grouping
// pattern the sizes count from the right and the star repeats the last one: "3;2;*" turns 1234567
// into 12,34,567.
TEST(NumericFormat, LocaleDefaults) {
  struct Row {
    const char* locale;
    const char* formatted;  // 1234567.891 with the defaults
    const char* grouping;
    int64_t negativeFormat;
  } rows[] = {
      {"en-US", "1,234,567.891", "3;*", 1},
      {"de-DE", "1.234.567,891", "3;*", 1},
      {"en-IN", "12,34,567.891", "3;2;*", 1},
      {"fr-FR", "1\u202F234\u202F567,891", "3;*", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.locale);
    auto c = core(r.locale, kNumberFormatKind);
    LocaleStatus s = 0;
    EXPECT_EQ(utf8(formatDouble(c.get(), 1234567.891, &s)), r.formatted);
    EXPECT_EQ(utf8(getTextProperty(c.get(), kTextGroupingPattern, &s)), r.grouping);
    EXPECT_EQ(getNumericProperty(c.get(), kNumNegativeNumberFormat, &s), r.negativeFormat);
    // The digits type is the code point of the set's zero, 48 for the ASCII digits, not a small
    // index.
    EXPECT_EQ(getNumericProperty(c.get(), kNumDigitsType, &s), U'0');
    EXPECT_EQ(getNumericProperty(c.get(), kNumFractionalDigits, &s), 3);
  }
}

TEST(NumericFormat, OwnRulesOverThePlatform) {
  LocaleStatus s = 0;
  // 1632 is U+0660, the Arabic-Indic zero, so each digit of 120 is moved up from there: U+0661,
  // U+0662, U+0660. 3046 is U+0BE6, the Tamil zero, and its nine is U+0BEF. A letter and a lone
  // surrogate are refused.
  auto c = core("en-US", kNumberFormatKind);
  // Digit substitution into another digit set.
  setNumericProperty(c.get(), kNumDigitsType, 1632, &s);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(formatInteger(c.get(), 120, &s), u"\u0661\u0662\u0660");
  setNumericProperty(c.get(), kNumDigitsType, 3046, &s);
  EXPECT_EQ(formatInteger(c.get(), 9, &s), u"\u0BEF");
  setNumericProperty(c.get(), kNumDigitsType, 'A', &s);
  EXPECT_EQ(s, kLocaleInvalidAttrValue);
  setNumericProperty(c.get(), kNumDigitsType, 0xD800, &s);
  EXPECT_EQ(s, kLocaleInvalidAttrValue);
  setNumericProperty(c.get(), kNumDigitsType, '0', &s);
  // Grouping patterns.
  setTextProperty(c.get(), kTextGroupingPattern, u"3;2;*", &s);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(formatInteger(c.get(), 1234567, &s), u"12,34,567");
  // In order: nothing after the separator, a group of size zero, no groups, six sizes, a star
  // without its separator, and a star that is not last.
  for (const char16_t* bad : {u"3;", u"0;3", u"", u"3;2;1;1;1;1", u"3*", u"*;3"}) {
    setTextProperty(c.get(), kTextGroupingPattern, bad, &s);
    EXPECT_EQ(s, kLocaleIllegalArgument) << utf8(bad);
  }
  // The six refused patterns left the accepted one in place.
  EXPECT_EQ(getTextProperty(c.get(), kTextGroupingPattern, &s), u"3;2;*");
  // Negative formats.
  setNumericProperty(c.get(), kNumNegativeNumberFormat, 5, &s);
  EXPECT_EQ(s, kLocaleInvalidAttrValue);
  // The formats run from 0 to 4, which is why 5 was refused above. They place parentheses or a
  // minus, before or after the digits, with or without a space.
  struct Neg {
    int format;
    const char16_t* text;
  } negs[] = {{0, u"(12)"}, {1, u"-12"}, {2, u"- 12"}, {3, u"12-"}, {4, u"12 -"}};
  for (const Neg& n : negs) {
    setNumericProperty(c.get(), kNumNegativeNumberFormat, n.format, &s);
    EXPECT_EQ(formatInteger(c.get(), -12, &s), n.text) << n.format;
  }
  auto india = core("en-IN", kNumberFormatKind);
  // The locale reports 1 as its default, yet setting 1 explicitly is answered with
  // kLocaleUnsupported.
  setNumericProperty(india.get(), kNumNegativeNumberFormat, 1, &s);
  EXPECT_EQ(s, kLocaleUnsupported);
  // Separators and digit counts.
  auto d = core("en-US", kNumberFormatKind);
  setTextProperty(d.get(), kTextDecimalSeparator, u"_", &s);
  setNumericProperty(d.get(), kNumFractionalDigits, 2, &s);
  setNumericProperty(d.get(), kNumTrailingZeros, 1, &s);
  // Two fractional digits with trailing zeros pad 1.5 to 1_50. Once the leading zero is off, 0.5
  // loses its integer part altogether and starts with the separator.
  EXPECT_EQ(formatDouble(d.get(), 1.5, &s), u"1_50");
  setNumericProperty(d.get(), kNumLeadingZero, 0, &s);
  EXPECT_EQ(formatDouble(d.get(), 0.5, &s), u"_50");
  setTextProperty(d.get(), kTextDecimalSeparator, u"abcd", &s);
  EXPECT_EQ(s, kLocaleIllegalArgument);
}

// A huge digit count is kept as set; the platform gets at most its maximum.
TEST(NumericFormat, FractionalDigitsAreCappedForThePlatform) {
  LocaleStatus s = 0;
  auto c = core("en-US", kNumberFormatKind);
  setNumericProperty(c.get(), kNumFractionalDigits, 2147483647, &s);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(getNumericProperty(c.get(), kNumFractionalDigits, &s), 2147483647);
  std::u16string out = formatDouble(c.get(), 0.1, &s);
  EXPECT_EQ(s, 0);
  // The bound shows that the stored 2147483647 never reached the platform as a digit count.
  EXPECT_LT(out.size(), 1200u);
  EXPECT_EQ(out.substr(0, 3), u"0.1");
  setNumericProperty(c.get(), kNumFractionalDigits, -1, &s);
  EXPECT_EQ(s, kLocaleIllegalArgument);
}

// Only the zero of a digit set is a digitsType; each one formats its digits.
TEST(NumericFormat, DigitsTypeOverEveryCodePoint) {
  auto c = core("en-US", kNumberFormatKind);
  LocaleStatus s = 0;
  int accepted = 0;
  // Runs one step past the last code point, 0x10FFFF, so a value outside Unicode is refused too.
  for (int64_t cp = 0; cp <= 0x110000; ++cp) {
    setNumericProperty(c.get(), kNumDigitsType, cp, &s);
    if (s != 0) {
      EXPECT_EQ(s, kLocaleInvalidAttrValue);
      continue;
    }
    ++accepted;
    // The expected nine is the zero's code point plus 9: one unit below 0x10000, such as 1632
    // giving U+0669, and a surrogate pair above it.
    EXPECT_EQ(formatInteger(c.get(), 9, &s), std::u16string(cp < 0x10000 ? 1 : 2, 0).size() == 1
                                                 ? std::u16string(1, static_cast<char16_t>(cp + 9))
                                                 : [&] {
                                                     char16_t p[2];
                                                     encodeSurrogatePair(static_cast<char32_t>(cp + 9), p, nullptr);
                                                     return std::u16string(p, 2);
                                                   }())
        << cp;
  }
  // A lower bound, so digit sets added to Unicode later do not break the test.
  EXPECT_GT(accepted, 50);
  EXPECT_EQ(getNumericProperty(c.get(), kNumDigitsType, &s) != 0, true);
}

TEST(NumericFormat, SpecialValues) {
  // 77 is an arbitrary marker: finding it again after the NaN call proves that the status was not
  // written, not even with 0.
  LocaleStatus s = 77;
  auto c = core("en-US", kNumberFormatKind);
  EXPECT_EQ(formatDouble(c.get(), NAN, &s), u"NaN");
  EXPECT_EQ(s, 77);
  EXPECT_EQ(formatDouble(c.get(), INFINITY, &s), u"\u221E");
  EXPECT_EQ(formatDouble(c.get(), -INFINITY, &s), u"-\u221E");
  EXPECT_EQ(formatDouble(c.get(), -0.0, &s), u"-0");
  // The smallest positive double vanishes at three fractional digits.
  EXPECT_EQ(formatDouble(c.get(), 5e-324, &s), u"0");
  // The largest double prints all its integer digits, grouped.
  EXPECT_EQ(formatDouble(c.get(), 1.7976931348623157e308, &s).size(), 309u + 102u);
  // The magnitude of INT64_MIN does not fit in int64_t, so negating the value before formatting
  // would overflow.
  EXPECT_EQ(formatInteger(c.get(), INT64_MIN, &s), u"-9,223,372,036,854,775,808");
}

TEST(NumericFormat, ParsingIndexesAndSigns) {
  auto c = core("en-US", kNumberFormatKind);
  // The end is one past the last unit read, so " 123 " gives 1 to 4. Grouping separators between
  // digits are skipped whatever the group size, which makes "1,2,3" read as 123, but a trailing
  // one stays outside the span, as in "12,".
  struct Row {
    const char16_t* text;
    double parseNumberValue;  // NaN: parse error
    double value;
    int32_t start, end;  // of parse; start 2147483647: error
  } rows[] = {
      {u" 123 ", 123, 123, 1, 4},
      {u"12a", NAN, 12, 0, 2},
      {u"abc 12.5 def", NAN, 12.5, 4, 8},
      {u"-1,234.5", -1234.5, -1234.5, 0, 8},
      {u"1,2,3", 123, 123, 0, 5},
      {u"12,", NAN, 12, 0, 2},
      {u"\u0661\u0662", 12, 12, 0, 2},
      {u"\uFF11\uFF12", 12, 12, 0, 2},
      {u"abc", NAN, NAN, 2147483647, 2147483647},
      {u"", NAN, NAN, 2147483647, 2147483647},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(utf8(r.text));
    LocaleStatus s = 0;
    double v = parseNumber(c.get(), r.text, &s);
    if (std::isnan(r.parseNumberValue)) {
      EXPECT_TRUE(std::isnan(v));
      EXPECT_EQ(s, kLocaleParseError);
    } else {
      EXPECT_EQ(v, r.parseNumberValue);
      EXPECT_EQ(s, 0);
    }
    NumberScan p = parseNumberResult(c.get(), r.text, &s);
    EXPECT_EQ(p.start, r.start);
    EXPECT_EQ(p.end, r.end);
    // NaN never compares equal to itself, so rows that fail are judged by their span alone.
    if (!std::isnan(r.value)) {
      EXPECT_EQ(p.value, r.value);
    }
  }
  LocaleStatus s = 0;
  // With format 0 the sign needs both parentheses. "(12" therefore fails as a whole text, while
  // the scan moves on to index 1 and reads a positive 12.
  setNumericProperty(c.get(), kNumNegativeNumberFormat, 0, &s);
  EXPECT_EQ(parseNumber(c.get(), u"(12)", &s), -12);
  EXPECT_TRUE(std::isnan(parseNumber(c.get(), u"(12", &s)));
  EXPECT_EQ(s, kLocaleParseError);
  NumberScan p = parseNumberResult(c.get(), u"(12", &s);
  EXPECT_EQ(p.start, 1);
  EXPECT_EQ(p.value, 12);
  p = parseNumberResult(c.get(), u"12)", &s);
  EXPECT_EQ(p.value, 12);
  EXPECT_EQ(p.end, 2);
  // Megabytes of text without digits end in a parse error, in linear time
  // (attempts from inside leading whitespace are not repeated).
  for (char16_t fill : {u'x', u' ', u'(', u'-'}) {
    // 1,048,576 units: rescanning the rest from every start would take about 5.5e11 steps.
    std::u16string big(1 << 20, fill);
    parseNumberResult(c.get(), big, &s);
    EXPECT_EQ(s, kLocaleParseError);
    EXPECT_TRUE(std::isnan(parseNumber(c.get(), big, &s)));
  }
  EXPECT_EQ(parseNumber(c.get(), std::u16string(1 << 20, u' ') + u"7", &s), 7);
}

TEST(CurrencyFormat, FormatModesAndParse) {
  LocaleStatus s = 0;
  auto c = core("en-US", kCurrencyFormatKind);
  EXPECT_EQ(getTextProperty(c.get(), kTextCurrencyIsoCode, &s), u"USD");
  EXPECT_EQ(getTextProperty(c.get(), kTextCurrencySymbol, &s), u"$");
  EXPECT_EQ(formatCurrency(c.get(), 1234.5, true, &s), u"$1,234.50");
  // ICU spaces a letter code from the digits.
  EXPECT_EQ(formatCurrency(c.get(), 1234.5, false, &s), u"USD\u00A01,234.50");
  EXPECT_EQ(formatCurrency(c.get(), -3, true, &s), u"-$3.00");
  // Positive format 0 puts the symbol directly before the digits and 3 puts it after them with a
  // space. Negative format 1 is -$3.00 and 0 is ($3.00).
  EXPECT_EQ(getNumericProperty(c.get(), kNumPositiveCurrencyFormat, &s), 0);
  EXPECT_EQ(getNumericProperty(c.get(), kNumNegativeCurrencyFormat, &s), 1);
  setNumericProperty(c.get(), kNumNegativeCurrencyFormat, 0, &s);
  EXPECT_EQ(formatCurrency(c.get(), -3, true, &s), u"($3.00)");
  setNumericProperty(c.get(), kNumPositiveCurrencyFormat, 3, &s);
  EXPECT_EQ(formatCurrency(c.get(), 3, true, &s), u"3.00 $");
  setNumericProperty(c.get(), kNumPositiveCurrencyFormat, 0, &s);
  // A lower-case code is refused before anything changes, so the symbol is still the dollar.
  setCurrency(c.get(), u"eur", u"\u20AC", &s);
  EXPECT_EQ(s, kLocaleIllegalArgument);
  EXPECT_EQ(getTextProperty(c.get(), kTextCurrencySymbol, &s), u"$");
  setCurrency(c.get(), u"EUR", u"\u20AC", &s);
  EXPECT_EQ(formatCurrency(c.get(), 2, true, &s), u"\u20AC2.00");
  // The answer follows the currency given to setCurrency, so the locale's own USD no longer
  // passes.
  EXPECT_TRUE(formattingWithCurrencySymbolIsSafe(c.get(), u"EUR", &s));
  EXPECT_FALSE(formattingWithCurrencySymbolIsSafe(c.get(), u"USD", &s));
  CurrencyParse p = parseCurrency(c.get(), u" \u20AC12.50 ", &s);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(p.value, 12.5);
  EXPECT_EQ(p.currency, u"\u20AC");
  // The symbol may be absent; the currency then comes back empty and the status does not report an
  // error.
  p = parseCurrency(c.get(), u"12.50", &s);
  EXPECT_EQ(p.value, 12.5);
  EXPECT_EQ(p.currency, u"");
  // Reads as negative because negative format 0 was set earlier in this test.
  p = parseCurrency(c.get(), u"(\u20AC12.50)", &s);
  EXPECT_EQ(p.value, -12.5);
  // The symbol on the wrong side for the positive format.
  p = parseCurrency(c.get(), u"12.50\u20AC", &s);
  EXPECT_EQ(s, kLocaleParseError);
  EXPECT_TRUE(std::isnan(p.value));
}

TEST(CurrencyFormat, AffixPatterns) {
  // A no-break space becomes a plain space, the direction mark U+202A is dropped, and "US$" counts
  // as one currency text and shrinks to "$".
  struct Row {
    const char16_t* affix;
    const char16_t* pattern;
  } rows[] = {{u"-$", u"-$"}, {u"\u00A0\u20AC", u" $"}, {u"(", u"("}, {u") ", u") "},
              {u"\u202A-US$", u"-$"}, {u"", u""}, {u"US$ -", u"$ -"}};
  for (const Row& r : rows) {
    size_t a, b;
    EXPECT_EQ(affixToPattern(r.affix, u"-", &a, &b), r.pattern) << utf8(r.affix);
  }
}

}  // namespace
}  // namespace tq::ios
