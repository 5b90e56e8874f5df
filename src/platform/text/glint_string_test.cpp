/*
 * Exercises the owned byte string, the C string helpers and the numeric helpers by comparing
 * results with literal expected values, often from a table of cases walked in a loop. The string
 * tests build a text through one writer at a time and read it back as a std::string, with capacity
 * and buffer address checked where reuse or growth matters. Buffers that a helper hands out are
 * released with nativeFree. One numeric test swaps the process-wide clock source for a local clock
 * and must put the default back before it returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/containers/native_memory.h"
#include "platform/text/cstring_helpers.h"
#include "platform/text/glint_string.h"
#include "platform/text/numeric_helpers.h"
#include "platform/text/test_support.h"
#include "platform/time/clock.h"

namespace tq {
namespace {

// A cleared string and an empty one are distinct values: null text with capacity 0 against the
// shared literal with capacity 1. They compare unequal, and copying a cleared string keeps it
// cleared instead of turning it into the literal.
TEST(GlintString, ClearedAndEmptyLiteralStatesDiffer) {
  GlintString cleared;
  GlintString empty("");
  GlintString fromNull(nullptr);
  EXPECT_EQ(cleared.capacity(), 0);
  EXPECT_EQ(cleared.text(), nullptr);
  EXPECT_EQ(empty.capacity(), 1);
  EXPECT_TRUE(empty.isEmptyLiteral());
  EXPECT_TRUE(fromNull.isEmptyLiteral());
  EXPECT_FALSE(cleared.equals(empty));
  EXPECT_TRUE(cleared.equals(GlintString()));
  GlintString copy = cleared;
  EXPECT_TRUE(copy.isCleared());
  // Growing the literal copies it first; the shared literal stays empty.
  empty.appendChar('x');
  EXPECT_EQ(str(empty), "x");
  EXPECT_EQ(str(fromNull), "");
}

TEST(GlintString, AssignCountsStopAtNulAndReuseTheBuffer) {
  GlintString s;
  // A count beyond the source is harmless because copying ends at the NUL: asking for 5 bytes of
  // "ab" takes 2.
  s.assign("ab", 5);
  EXPECT_EQ(str(s), "ab");
  s.assign("abcdef", 2);
  EXPECT_EQ(str(s), "ab");
  s.assign("abcdefghij", -1);
  const char* buffer = s.text();
  s.assign("xyz", -1);  // fits: same buffer
  EXPECT_EQ(s.text(), buffer);
  // Ten letters and the NUL made capacity 11, and the shorter "xyz" leaves it at 11.
  EXPECT_EQ(s.capacity(), 11);
  // Source and destination overlap here, so the bytes have to be moved down within the buffer
  // without being overwritten before they are read.
  s.assign(s.text() + 1, -1);  // from its own buffer
  EXPECT_EQ(str(s), "yz");
}

TEST(GlintString, GrowthFollowsTheCapacityRule) {
  GlintString s;
  std::vector<std::pair<int32_t, int32_t>> reallocs;  // (length, new capacity)
  for (int i = 0; i < 300; ++i) {
    int32_t before = s.capacity();
    int32_t length = s.length();
    s.appendChar('a');
    if (s.capacity() != before) reallocs.push_back({length, s.capacity()});
  }
  // The first append takes 257 bytes, room for 256 characters and the NUL. The character added at
  // length 256 needs 258 bytes, so the capacity rises by 256 to 513, which lasts for the rest of
  // the 300.
  EXPECT_EQ(reallocs, (std::vector<std::pair<int32_t, int32_t>>{{0, 257}, {256, 513}}));

  GlintString big = GlintString::withCapacity(2048);
  std::string fill(2047, 'b');
  big.assign(fill.c_str(), -1);  // fits the buffer in place
  EXPECT_EQ(big.capacity(), 2048);
  // 2047 characters and the NUL fill the 2048 bytes exactly, so one more character forces growth,
  // this time by 1024 to 3072.
  big.appendChar('c');
  EXPECT_EQ(big.capacity(), 3072);
  big.appendN("0123456789", 4);
  EXPECT_EQ(big.length(), 2052);
  EXPECT_EQ(std::string(big.text() + 2047), "c0123");

  // Appending a string to itself survives the reallocation.
  GlintString self("abc");
  // The source pointer lies in the buffer being grown. Seven bytes are needed where "abc" was
  // stored, so the three source bytes must still be readable once the buffer is replaced.
  self.appendN(self.text(), size_t(self.length()));
  EXPECT_EQ(str(self), "abcabc");
  self.appendChar(0);  // the one writer that may place a NUL inside
  EXPECT_EQ(self.length(), 7);
}

// Radix 10 prints a sign, while radix 16 shows -255 as 2^64 - 255. Radixes 1 and 37 fall outside
// 2..36 and append nothing. INT64_MIN is included because its magnitude does not fit in int64_t,
// so simply negating it would overflow.
TEST(GlintString, NumbersInEveryRadix) {
  struct Case {
    int64_t value;
    int radix;
    const char* want;
  } cases[] = {
      {-255, 16, "ffffffffffffff01"},
      {-255, 10, "-255"},
      {35, 36, "z"},
      {0, 10, "0"},
      {5, 1, ""},
      {5, 37, ""},
      {255, 2, "11111111"},
      {INT64_MIN, 10, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    GlintString s("");
    s.appendNumber(c.value, c.radix);
    EXPECT_EQ(str(s), c.want) << c.value << " r" << c.radix;
  }
}

TEST(GlintString, FormatEngineDirectives) {
  GlintString s;
  // The int -1 is widened to 64 bits, hence sixteen f digits. %2 pads 7 to "07" but does not
  // shorten 123, and %b turns 0 into f and 5 into t. The unknown %q takes no argument, so 'Z'
  // still reaches %c. A null %s prints nothing.
  s.format("%x|%2|%2|%b%b|%q|%%|%c|%s|%s|%d", -1, 7, 123, 0, 5, 'Z', "txt", nullptr, -42);
  EXPECT_EQ(str(s), "ffffffffffffffff|07|123|ft||%|Z|txt||-42");
  // %3 copies a three-character name, and two adjacent %2 directives build the zone offset: 1 and
  // 0 become "0100".
  s.format("%3 %3 %d %2:%2:%2 GMT%c%2%2 %d", "Thu", "Dec", 17, 9, 5, 0, '+', 1, 0, 2026);
  EXPECT_EQ(str(s), "Thu Dec 17 09:05:00 GMT+0100 2026");
  // A percent sign that ends the format has no directive byte after it and is dropped.
  s.format("end%");
  EXPECT_EQ(str(s), "end");
  s.format("A=%b&SA=%b", true, false);
  EXPECT_EQ(str(s), "A=t&SA=f");
  s.format("%2", -5);  // the sign counts toward the width
  EXPECT_EQ(str(s), "-5");
  s.format("%p", reinterpret_cast<const void*>(uintptr_t(0xbeef)));
  EXPECT_EQ(str(s), "0xbeef");
  s.format("%d %s %d");  // missing arguments read as 0 and null
  EXPECT_EQ(str(s), "0  0");
  // Text from outside is appended as data, never interpreted.
  const char* outside = "%s%s%d";
  s.format("[%s]", outside);
  EXPECT_EQ(str(s), "[%s%s%d]");
  // A double read as an integer saturates instead of overflowing.
  EXPECT_EQ(FormatArg(1e300).asInt(), INT64_MAX);
  EXPECT_EQ(FormatArg(-1e300).asInt(), INT64_MIN);
  // Infinities and NaN give 0, unlike large finite values, which go to the nearest limit. A
  // fraction is cut toward zero, so -2.9 gives -2.
  EXPECT_EQ(FormatArg(-INFINITY).asInt(), 0);
  EXPECT_EQ(FormatArg(NAN).asInt(), 0);
  EXPECT_EQ(FormatArg(-2.9).asInt(), -2);
}

// Whole numbers print without an exponent at 1e20 and with one at 1e21; small values switch
// between 0.000001 and 1.5e-7. Fifteen significant digits are kept, as 1/3 shows, which also lets
// 0.1 print without the binary rounding error that 17 digits would expose.
TEST(GlintString, DoublesPrintInTheScriptForms) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {NAN, "NaN"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
      {0.0, "0"},
      {42.0, "42"},
      {-3.0, "-3"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {1.0 / 3.0, "0.333333333333333"},
      {-2.5, "-2.5"},
  };
  for (const Case& c : cases) {
    GlintString s("");
    s.appendDouble(c.v);
    EXPECT_EQ(str(s), c.want) << c.v;
  }
  GlintString f;
  f.format("%f", 2.5);
  EXPECT_EQ(str(f), "2.5");
}

TEST(GlintString, SubstringCharCodeCompareAndCase) {
  GlintString s("hello");
  EXPECT_EQ(str(s.substring(1, -1)), "ello");
  // Both ranges miss the text: 3..2 runs backwards, and 0..5 ends one past the last index, 4. The
  // result is cleared, not the empty literal.
  EXPECT_TRUE(s.substring(3, 2).isCleared());
  EXPECT_TRUE(s.substring(0, 5).isCleared());
  EXPECT_EQ(str(s.substring(1, 2)), "el");

  GlintString e("\xE9");
  // Byte 0xE9 is 233 unsigned, and 233 - 256 = -23 when read as signed. Index 1 is the
  // terminator's position and counts as outside the text.
  EXPECT_EQ(e.charCodeAt(0), -23);
  EXPECT_TRUE(std::isnan(e.charCodeAt(-1)));
  EXPECT_TRUE(std::isnan(e.charCodeAt(1)));

  GlintString cleared, empty(""), zero("0");
  // A cleared string sorts before "0" but is not less than an empty one, even though the two are
  // not equal, so neither test alone settles the other.
  EXPECT_TRUE(cleared.lessThan(zero));
  EXPECT_FALSE(cleared.lessThan(GlintString()));
  EXPECT_FALSE(cleared.lessThan(empty));
  EXPECT_FALSE(zero.lessThan(cleared));
  EXPECT_TRUE(GlintString("ab").lessThan(GlintString("b")));
  EXPECT_TRUE(s.equalsCString("hello"));
  EXPECT_TRUE(s.equalsCString(s.text()));
  EXPECT_FALSE(cleared.equalsCString(""));

  // Bytes 0xC9 and 0xE9 would be a case pair in Windows-1252, yet both stay as they are because
  // only ASCII letters change.
  GlintString mixed("Mixed \xC9t\xE9 Z");
  mixed.toUpperAscii();
  EXPECT_EQ(str(mixed), "MIXED \xC9T\xE9 Z");
  mixed.toLowerAscii();
  EXPECT_EQ(str(mixed), "mixed \xC9t\xE9 z");
  s.truncate(10);
  EXPECT_EQ(s.length(), 5);
  s.truncate(2);
  EXPECT_EQ(str(s), "he");
}

TEST(GlintString, UrlAndPercentEncoding) {
  GlintString u("");
  // At version 5 the convert flag has no effect, so the two UTF-8 bytes are escaped separately as
  // %C3%A9. Flags bit 0 turns the space into '+'.
  u.appendUrlEscaped("a b&\xC3\xA9", 5, 1, true);
  EXPECT_EQ(str(u), "a+b%26%C3%A9");
  GlintString v("");
  // The escaper appends, so the earlier result has to be emptied first. In Windows-1252 the two
  // accented-letter bytes become the single byte E9 and the three euro-sign bytes become 80.
  u.assign("", 0);
  u.appendUrlEscaped("a b\xC3\xA9\xE2\x82\xAC", 6, 0, true);  // to Windows-1252 first
  EXPECT_EQ(str(u), "a%20b%E9%80");

  struct Case {
    const char* text;
    int flag;
    const char* want;
  } cases[] = {
      {"a b", 1, "a%20b"},       {"a b", 0, "a b"},           {"\xC3\xA9", 0, "%C3%A9"},
      {"x-y.z_", 1, "x-y.z%5F"}, {"a\xE2\x82", 0, "a%E2%82"},  // cut off by the NUL
  };
  // Flag 0 keeps single bytes such as the space but still encodes multi-byte sequences. With flag
  // 1 the underscore is encoded while '-' and '.' stay. The last case announces a three-byte
  // sequence but holds two bytes, and reading must not pass the NUL.
  for (const Case& c : cases) {
    char* out = percentEncodeUtf8(GlintString(c.text), c.flag);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.want) << c.text;
    nativeFree(out);
  }
  EXPECT_EQ(percentEncodeUtf8(GlintString(""), 0), nullptr);
}

TEST(CStringHelpers, FoldingSearchAndParsing) {
  EXPECT_TRUE(equalsNoCase("UTF-8", "utf-8"));
  EXPECT_FALSE(equalsNoCase("\xC9", "\xE9"));  // only ASCII folds
  EXPECT_FALSE(equalsNoCase(nullptr, "a"));
  EXPECT_LT(compareNoCase("abc", "ABD"), 0);
  EXPECT_EQ(compareNoCaseN("abcX", "ABCY", 3), 0);
  EXPECT_EQ(compareNoCaseN("a", "b", 0), 0);
  EXPECT_FALSE(equalsWithCaseFlag("A", "a", 1));
  EXPECT_TRUE(equalsWithCaseFlag("A", "a", 0));
  // The prefix helpers return a pointer to the text just after the prefix, or null when it does
  // not match; a text shorter than the prefix, as in "ht", is a mismatch.
  EXPECT_STREQ(stripPrefixNoCase("HTTP://x", "http://"), "x");
  EXPECT_EQ(stripPrefixNoCase("ht", "http"), nullptr);
  EXPECT_STREQ(stripPrefixNoCaseAfterSpace("  \tFile:x", "file:"), "x");
  EXPECT_EQ(stripPrefix("File:", "file:"), nullptr);
  EXPECT_EQ(*stripPrefixNoCaseUtf16(u"ABc!", "abc"), u'!');
  EXPECT_EQ(stripPrefixUtf16(u"ABc", "abc"), nullptr);
  // Two slashes are removed from "///a", so the third survives.
  EXPECT_STREQ(skipLeadingSlashes("///a"), "/a");
  EXPECT_STREQ(skipLeadingSlashes("a"), "a");
  EXPECT_EQ(findChar("abc", 0), nullptr);
  EXPECT_EQ(indexOfChar("abcb", 'b'), 1);
  EXPECT_EQ(indexOfChar("abc", 'z'), -1);
  const char* t = "a/b/c";
  EXPECT_EQ(findLastChar(t, '/'), t + 3);
  EXPECT_EQ(findLastChar("", '/'), nullptr);
  EXPECT_EQ(findSubstring(t, ""), t);
  EXPECT_EQ(findSubstringNoCase("xxABcx", "abc"), std::string_view("ABcx"));
  EXPECT_EQ(parseDecimalInt("-123x"), -123);
  EXPECT_EQ(parseDecimalInt(nullptr), 0);
  // 4294967297 is 2^32 + 1, which leaves 1 after wrapping.
  EXPECT_EQ(parseDecimalInt("4294967297"), 1);  // wraps at 32 bits
  EXPECT_EQ(parseDecimalIntN("-123", 3), -12);
  EXPECT_EQ(parseDecimalIntUtf16(u"77a"), 77);
  EXPECT_EQ(hexDigitValue('g'), -1);
  EXPECT_EQ(hexDigitValue('f'), 15);
  uint8_t out = 0xAA;
  // The return value counts the leading valid digits, and the output byte is written when both are
  // valid. The 0xAA marker shows that a half-valid pair leaves it alone.
  EXPECT_EQ(decodeHexPair('4', 'z', &out), 1);
  EXPECT_EQ(out, 0xAA);
  EXPECT_EQ(decodeHexPair('4', '1', &out), 2);
  EXPECT_EQ(out, 0x41);
  EXPECT_EQ(decodeHexPair('x', '1', &out), 0);
  char* both = concatNew("ab", "cd");
  EXPECT_STREQ(both, "abcd");
  nativeFree(both);
  EXPECT_EQ(concatNew(nullptr, "x"), nullptr);
  char* bytes = duplicateBytesAsCString("abc", 2);
  EXPECT_STREQ(bytes, "ab");
  nativeFree(bytes);
  EXPECT_EQ(stringHashNoCase("Content-Type"), stringHashNoCase("content-TYPE"));
  EXPECT_EQ(stringHashNoCase(""), 0u);
}

TEST(NumericHelpers, DoublesAndNoise) {
  double nan = makeNaN();
  uint64_t bits;
  // NaN compares unequal even to itself, so its exact bit pattern can be checked only by copying
  // the bits out.
  std::memcpy(&bits, &nan, 8);
  EXPECT_EQ(bits, 0x7FFFFFFFFFFFFFFFull);
  EXPECT_FALSE(doublesEqual(nan, nan));
  EXPECT_EQ(infinitySign(-makeInfinity()), -1);
  EXPECT_EQ(infinitySign(5), 0);
  EXPECT_TRUE(std::isnan(remainderOrNaN(5, 0)));
  // The remainder takes the dividend's sign: -7 is -2 * 3 - 1. In the next check, a half rounds
  // toward positive infinity, so -2.5 becomes -2, not -3.
  EXPECT_EQ(remainderOrNaN(-7, 3), -1);
  EXPECT_EQ(roundHalfUp(-2.5), -2);
  EXPECT_EQ(truncateToInteger(-2.7), -2);
  EXPECT_EQ(powerOfTwoAtLeast(0), 2u);
  EXPECT_EQ(powerOfTwoAtLeast(17), 32u);
  // Reference values worked out independently with 32-bit wrapping.
  EXPECT_EQ(integerNoise(0), 1235843709);
  EXPECT_EQ(integerNoise(1), -288242957);
  EXPECT_EQ(integerNoise(-5), 512078037);
}

TEST(NumericHelpers, FixedPointTrigonometryIn16Dot16) {
  // Angles are degrees scaled by 65536, so 90 becomes 5898240. In the results 0x10000 is 1.0,
  // 0x8000 is 0.5, and 56756 / 65536 is about 0.8660, the cosine of 30 degrees.
  auto deg = [](double d) { return int32_t(std::lround(d * 65536)); };
  struct Case {
    double angle;
    int32_t sine, cosine;
  } cases[] = {
      {90, 0x10000, 0}, {30, 0x8000, 56756}, {-90, -0x10000, 0}, {450, 0x10000, 0},
      {0, 0, 0x10000},  {180, 0, -0x10000},  {-360, 0, 0x10000}, {270, -0x10000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixedSineDegrees(deg(c.angle), 16, 16), c.sine) << c.angle;
    EXPECT_EQ(fixedCosineDegrees(deg(c.angle), 16, 16), c.cosine) << c.angle;
  }
  // Between table entries the value is interpolated (sin 45.1 degrees).
  EXPECT_NEAR(fixedSineDegrees(deg(45.1), 16, 16) / 65536.0, std::sin(45.1 * M_PI / 180), 2e-5);
  // The pair taken at once is the two taken apart, bit for bit: every
  // angle bit count, the quadrant edges and either side of them, the
  // extremes and a sweep across the whole 32-bit range.
  std::vector<int32_t> angles = {INT32_MIN, INT32_MIN + 1, INT32_MAX, -1, 0, 1};
  for (int64_t quarter = -8; quarter <= 8; ++quarter)
    for (int64_t near = -2; near <= 2; ++near) angles.push_back(int32_t(quarter * 90 * 65536 + near));
  // The counter is 64-bit because the last step goes past INT32_MAX, where a 32-bit counter would
  // overflow.
  for (int64_t a = INT32_MIN; a <= INT32_MAX; a += 999983) angles.push_back(int32_t(a));
  for (int q : {0, 2, 3, 16, 20})
    for (int32_t a : angles) {
      const FixedSineCosine both = fixedSineCosineDegrees(a, q, 16);
      ASSERT_EQ(both.sine, fixedSineDegrees(a, q, 16)) << a << " q " << q;
      ASSERT_EQ(both.cosine, fixedCosineDegrees(a, q, 16)) << a << " q " << q;
    }

  // With x at 0 the answer is 90 or -90 by the sign of y, and the undefined point (0, 0) is fixed
  // at 90. The negative rows check that the signs of both inputs choose the quadrant.
  struct Atan {
    int32_t y, x;
    double want;
  } atans[] = {{0, 0, 90},     {1, 0, 90}, {-1, 0, -90},    {0, -1, 180},
               {-1, -1, -135}, {1, 1, 45}, {2, 1, 63.4349}, {1, 2, 26.5651}};
  for (const Atan& a : atans)
    EXPECT_NEAR(fixedAtan2Degrees(a.y, a.x, 16, 16) / 65536.0, a.want, 2e-3) << a.y << "," << a.x;
  EXPECT_EQ(fixedAtan2Degrees(1, 1, 16, 16), 45 << 16);
}

TEST(NumericHelpers, RandomSequencesRepeatFromASeed) {
  Script2RandomState a{12345, 0x48000000, 0x7FFFFFFF}, b = a;
  for (int i = 0; i < 100; ++i) {
    uint32_t x = nextRandom(&a);
    ASSERT_EQ(x, nextRandom(&b));
    ASSERT_LE(x, 0x7FFFFFFFu);
  }
  // A default state has not been given a mask or limit by the caller; the first nextRandom fills
  // them in.
  Script2RandomState fresh;
  nextRandom(&fresh);
  EXPECT_EQ(fresh.tapMask, 0x48000000u);
  EXPECT_EQ(fresh.limit, 0x7FFFFFFFu);
}

// A state first used while the timer still reads 0 (the first millisecond
// of a run) is seeded anyway: a zero seed is the generator's fixed point,
// and every value after it would be the same.
TEST(NumericHelpers, AStateSeededAtTimeZeroStillVaries) {
  VirtualClock clock;
  // The clock is a local object, so both ways out of this test restore the default source before
  // it is destroyed.
  setClockSource(&clock);
  initTimerBase();  // the timer counts from here, as a player's does
  // The case needs a reading of exactly 0, which is unobtainable if an earlier test in the same
  // process already fixed the timer's base.
  if (getTimerMilliseconds() != 0) {
    setClockSource(nullptr);
    GTEST_SKIP() << "the timer's base was set earlier in this program";
  }
  Script2RandomState fresh;
  const uint32_t first = nextRandom(&fresh);
  EXPECT_NE(nextRandom(&fresh), first);
  EXPECT_NE(fresh.seed, 0u);
  setClockSource(nullptr);
}

}  // namespace
}  // namespace tq
