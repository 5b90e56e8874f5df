// The number and Math natives over the object model's test world: the
// formatting ranges and their errors, exact rounding, the zero rules of
// min and max, the error-template filler and readU30.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vm/builtins/core/error_text.h"
#include "vm/builtins/core/number_natives.h"
#include "vm/core/model/model_world.h"
#include "vm/core/values/number_math.h"
#include "vm/core/values/random_state.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

using testing::ModelWorld;


// Compares by representation, because == holds for +0 and -0 while their bits differ in the sign.
uint64_t bits(double d) {
  return std::bit_cast<uint64_t>(d);
}

// For the tests that need strings, a toplevel or raised errors; the purely arithmetic ones use
// TEST. GoogleTest refuses TEST and TEST_F in one suite, hence the two suite names.
class NumberNativesTest : public ::testing::Test, public ModelWorld {
 protected:
  // GoogleTest's hooks differ from the world's own setUp and tearDown by case alone, so they must
  // be forwarded by hand.
  void SetUp() override { setUp(); }
  void TearDown() override { tearDown(); }
};

TEST(NumberNatives, RoundIsExactHalfUp) {
  // Doubles are 0.5 apart just below 2^52 and 1 apart from there on, so two52 - 0.5 is the largest
  // one with a fraction. Adding 0.5 to two52 + 1 is a tie that goes to the even neighbour two52 +
  // 2, which is why a plain floor of the sum fails there.
  const double two52 = 4503599627370496.0;
  const struct {
    double x, expected;
  } rows[] = {
      {0.49999999999999994, 0},  // floor(x + 0.5) rounded the sum up to 1
      {0.5, 1},
      {2.5, 3},
      {-2.5, -2},
      {-1.5, -1},
      {-0.5000000000000001, -1},
      {1.4999999999999998, 1},
      {two52 + 1, two52 + 1},  // odd integers from 2^52 stay unchanged
      {two52 * 2 - 1, two52 * 2 - 1},
      {-(two52 + 1), -(two52 + 1)},
      {two52 - 0.5, two52},
      {1e300, 1e300},
      {kInf, kInf},
      {-kInf, -kInf},
  };
  // A bit comparison also fixes the sign of the zero in the first row; the integer 0 in the table
  // converts to +0.
  for (const auto& row : rows) {
    EXPECT_EQ(bits(exactRound(row.x)), bits(row.expected)) << row.x;
  }
  // Zero results are +0.
  for (double x : {-0.5, -0.0, -0.25, 0.0, 0.3}) {
    EXPECT_EQ(bits(exactRound(x)), bits(0.0)) << x;
  }
  // NaN has many bit patterns, so the class of the result is tested instead of its bits.
  EXPECT_TRUE(std::isnan(exactRound(kNaN)));

  // The same edges for 24-bit precision. 0.49999997f is the float just below 0.5, and its sum with
  // 0.5f is a tie that rounds up to 1.
  const float two23 = 8388608.0f;
  const struct {
    float x, expected;
  } floats[] = {
      {0.49999997f, 0.0f}, {2.5f, 3.0f}, {-2.5f, -2.0f}, {-0.5f, 0.0f},
      {two23 + 1, two23 + 1}, {two23 * 2 - 1, two23 * 2 - 1}, {two23 - 0.5f, two23},
  };
  for (const auto& row : floats) {
    EXPECT_EQ(std::bit_cast<uint32_t>(exactRoundFloat(row.x)), std::bit_cast<uint32_t>(row.expected))
        << row.x;
  }
}

TEST(NumberNatives, MinAndMaxZeroAndNaNRules) {
  // Two-argument forms: compatibility bit 10 keeps x of two equal zeros.
  EXPECT_EQ(bits(minOfTwo(-0.0, 0.0, false)), bits(0.0));
  // With the flag x = -0 is kept; the same arguments without it give y, the +0.
  EXPECT_EQ(bits(minOfTwo(-0.0, 0.0, true)), bits(-0.0));
  EXPECT_EQ(bits(minOfTwo(0.0, -0.0, false)), bits(-0.0));
  // The flag changes nothing here: x is +0, not the -0 that min would keep, so y is returned
  // either way.
  EXPECT_EQ(bits(minOfTwo(0.0, -0.0, true)), bits(-0.0));
  EXPECT_EQ(bits(maxOfTwo(0.0, -0.0, false)), bits(-0.0));
  // The mirrored case: max keeps x when it is +0, and without the flag the equal y, a -0, is
  // returned.
  EXPECT_EQ(bits(maxOfTwo(0.0, -0.0, true)), bits(0.0));
  EXPECT_EQ(bits(maxOfTwo(-0.0, 0.0, false)), bits(0.0));
  EXPECT_TRUE(std::isnan(minOfTwo(kNaN, 1, false)));
  EXPECT_TRUE(std::isnan(maxOfTwo(1, kNaN, true)));
  EXPECT_EQ(minOfTwo(1, 2, false), 1);
  EXPECT_EQ(maxOfTwo(1, 2, false), 2);

  // The folds: -0 wins for min and +0 for max in either order.
  EXPECT_EQ(bits(foldMin(0.0, -0.0, nullptr, 0)), bits(-0.0));
  EXPECT_EQ(bits(foldMin(-0.0, 0.0, nullptr, 0)), bits(-0.0));
  EXPECT_EQ(bits(foldMax(0.0, -0.0, nullptr, 0)), bits(0.0));
  EXPECT_EQ(bits(foldMax(-0.0, 0.0, nullptr, 0)), bits(0.0));
  // The defaults of Math.max() and Math.min().
  EXPECT_EQ(foldMax(-kInf, -kInf, nullptr, 0), -kInf);
  EXPECT_EQ(foldMin(kInf, kInf, nullptr, 0), kInf);
  // These values need no heap, so the folds run without a test world. A count of 2 leaves the
  // undefined out, giving -7 and 9; a count of 3 reaches it and turns the result into NaN.
  Atom rest[] = {atomFromInt32(-7), atomFromInt32(9), kUndefinedAtom};
  EXPECT_EQ(foldMin(1, 2, rest, 2), -7);
  EXPECT_EQ(foldMax(1, 2, rest, 2), 9);
  EXPECT_TRUE(std::isnan(foldMax(1, 2, rest, 3)));  // undefined is NaN
  EXPECT_TRUE(std::isnan(foldMin(kNaN, 2, rest, 3)));
}

TEST_F(NumberNativesTest, FloatMaxAndMin) {
  const float inf = std::numeric_limits<float>::infinity();
  // An empty list returns the value the fold starts from.
  EXPECT_EQ(floatMax(nullptr, 0), -inf);
  EXPECT_EQ(floatMin(nullptr, 0), inf);
  // An int word cannot hold -0, so that zero has to come from a double. The two lists put the
  // zeros in both orders, since a plain < or > would keep whichever came first.
  Atom zeros[] = {num(-0.0), atomFromInt32(0)};
  EXPECT_FALSE(std::signbit(floatMax(zeros, 2)));
  Atom zerosBack[] = {atomFromInt32(0), num(-0.0)};
  EXPECT_TRUE(std::signbit(floatMin(zerosBack, 2)));
  EXPECT_FALSE(std::signbit(floatMax(zerosBack, 2)));  // +0 stays against -0
  Atom withNaN[] = {atomFromInt32(1), num(kNaN), str("not a number")};
  EXPECT_TRUE(std::isnan(floatMax(withNaN, 3)));
  // 3e38 still fits a float, whose largest value is about 3.4e38, but 1e39 does not. The result
  // equals 1.1f, which differs from the double 1.1, so it shows the narrowing as well.
  Atom narrowed[] = {num(1.1), num(3e38), num(1e39)};
  EXPECT_EQ(floatMin(narrowed, 3), 1.1f);
  EXPECT_EQ(floatMax(narrowed, 3), inf);  // 1e39 narrows to infinity
}

TEST(NumberNatives, RandomDrawsShareOneGenerator) {
  // Equal seeds keep the two generators in step: each pass takes one draw from a and one from b,
  // and both must come from the same 31-bit value.
  RandomState a, b;
  a.seedWith(12345);
  b.seedWith(12345);
  for (int i = 0; i < 1000; ++i) {
    double d = mathRandom(a);
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
    // float.random is the same draw rounded to single precision, so the
    // largest draws give 1.
    ASSERT_EQ(floatRandom(b), static_cast<float>(d));
  }
  // The largest draw is (2^31 - 1) x 2^-31 = 1 - 2^-31. Floats just below 1 are 2^-24 apart, so it
  // rounds to 1; the loop need not meet that draw, hence the separate check.
  EXPECT_EQ(static_cast<float>(1.0 - 0x1p-31), 1.0f);
}

TEST(NumberNatives, MinValues) {
  // These are 2^-1074 and 2^-149, the values expected where subnormals are not flushed to zero.
  EXPECT_EQ(numberMinValue(), 5e-324);
  EXPECT_EQ(floatMinValue(), double(std::numeric_limits<float>::denorm_min()));
}

TEST_F(NumberNativesTest, FormattingRangesAndErrors) {
  // The rows stand on both sides of the bounds: fixed takes 20 but not 21 or -1, precision takes
  // 21 but not 0 or 22. Precision counts the digit before the point too, so 21 digits there give
  // the same text as 20 in fixed mode.
  const struct {
    double value;
    int32_t digits, mode;
    const char* text;  // null: RangeError 1002
  } rows[] = {
      {1.5, 21, kNumberModeFixed, nullptr},
      {1.5, 20, kNumberModeFixed, "1.50000000000000000000"},
      {1.5, 0, kNumberModeFixed, "2"},
      {1.5, -1, kNumberModeFixed, nullptr},
      {1.5, 22, kNumberModePrecision, nullptr},
      {1.5, 0, kNumberModePrecision, nullptr},
      {1.5, 21, kNumberModePrecision, "1.50000000000000000000"},
      {9.96, 2, kNumberModePrecision, "10"},
      {1.5, 21, kNumberModeExponential, nullptr},
      {1.25, 1, kNumberModeExponential, "1.2"},  // cut, no "e+0"
      {123456, 2, kNumberModeExponential, "1.23e+5"},
      {kNaN, 3, kNumberModeFixed, "NaN"},
      {-kInf, 3, kNumberModePrecision, "-Infinity"},
  };
  for (const auto& row : rows) {
    if (row.text) {
      EXPECT_EQ(utf8Text(numberConvert(top(), row.value, row.digits, row.mode)), row.text)
          << row.value << " " << row.digits << " mode " << row.mode;
    } else {
      // The lambda must raise; the pair holds the error's id and the name of its class.
      auto [id, cls] = raised([&] { numberConvert(top(), row.value, row.digits, row.mode); });
      EXPECT_EQ(id, 1002) << row.digits << " mode " << row.mode;
      EXPECT_EQ(cls, "RangeError");
    }
  }
}

TEST_F(NumberNativesTest, RadixTextAndItsRange) {
  // 255 is 7 x 36 + 3, hence "73" in radix 36. 9007199254740991 is 2^53 - 1, up to which a double
  // holds every integer exactly.
  const struct {
    double value;
    int32_t radix;
    const char* text;  // null: RangeError 1003
  } rows[] = {
      {255, 16, "ff"},
      {255, 36, "73"},
      {-255.9, 2, "-11111111"},  // the fraction is dropped
      {0.1, 10, "0.1"},
      {9007199254740991, 36, "2gosa7pa2gv"},
      {255, 1, nullptr},
      {255, 37, nullptr},
      {255, 0, nullptr},  // an explicit undefined radix
      {kNaN, 1, "NaN"},   // a non-finite value is tested before the radix
      {-kInf, 37, "-Infinity"},
  };
  for (const auto& row : rows) {
    if (row.text) {
      EXPECT_EQ(utf8Text(numberToStringRadix(top(), row.value, row.radix)), row.text)
          << row.value << " radix " << row.radix;
    } else {
      auto [id, cls] = raised([&] { numberToStringRadix(top(), row.value, row.radix); });
      EXPECT_EQ(id, 1003) << row.radix;
      EXPECT_EQ(cls, "RangeError");
    }
  }
}

TEST_F(NumberNativesTest, ErrorPlaceholders) {
  Atom five = atomFromInt32(5), three = atomFromInt32(3);
  const Atom x = ~Atom(0);  // stands for the string x
  // A percent sign with a digit is consumed even when it yields nothing: %0, %7, %8 and %9 vanish
  // although nine arguments are given, and so does a placeholder whose argument is absent. A
  // percent sign before a space or at the end stays.
  const struct {
    const char* tmpl;
    RootedAtoms args;
    const char* text;
  } rows[] = {
      {"The index %1 is out of range %2.", {five, three}, "The index 5 is out of range 3."},
      {"The index %1 is out of range %2.", {}, "The index  is out of range ."},
      {"%1 and %1 again", {five}, "5 and 5 again"},
      {"[%0|%7|%8|%9]", {five, five, five, five, five, five, five, five, five}, "[|||]"},
      {"%1 %2", {kNullObjectAtom, kUndefinedAtom}, "null undefined"},
      {"%6", {x, x, x, x, x, three, five}, "3"},  // a seventh argument is never used
      {"100% sure%", {five}, "100% sure%"},
      {"no placeholders", {five}, "no placeholders"},
      {"%2%1", {five, three}, "35"},
  };
  for (const auto& row : rows) {
    String* tmpl = core()->newStringFromCString(row.tmpl);
    // The rows are const, so the marker is replaced in a copy; it is not a real value and must be
    // gone before the filler reads the arguments.
    RootedAtoms args = row.args;
    for (Atom& a : args) {
      if (a == x) a = str("x");
    }
    String* out = fillErrorPlaceholders(core(), tmpl, args.data(), int32_t(args.size()));
    EXPECT_EQ(utf8Text(out), row.text) << row.tmpl;
  }
}

TEST_F(NumberNativesTest, ReadU30) {
  // Each byte gives seven bits, lowest first, and its top bit says that another follows: 0x80 0x01
  // is 0 + (1 << 7) = 128. The fifth byte starts at bit 28, so 0x03 there completes 2^30 - 1 while
  // 0x04 adds 2^30 and is refused.
  const struct {
    std::vector<uint8_t> bytes;
    int64_t value;  // -1: VerifyError 1107
    size_t used;
  } rows[] = {
      {{0x00}, 0, 1},
      {{0x7F, 0xFF}, 127, 1},
      {{0x80, 0x01}, 128, 2},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x03}, (1 << 30) - 1, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x04}, -1, 0},  // 2^30
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, -1, 0},
      {{0x80}, -1, 0},  // truncated
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1, 0},
      {{}, -1, 0},
  };
  for (const auto& row : rows) {
    // A copy on the heap of exactly the given size, so ASan sees a read past it.
    std::unique_ptr<uint8_t[]> data(new uint8_t[row.bytes.size() + (row.bytes.empty() ? 1 : 0)]);
    std::copy(row.bytes.begin(), row.bytes.end(), data.get());
    const uint8_t* p = data.get();
    const uint8_t* end = p + row.bytes.size();
    if (row.value >= 0) {
      EXPECT_EQ(top()->readU30(p, end), uint32_t(row.value));
      // readU30 moves p past the bytes it used, so the 0xFF after 0x7F must stay unread.
      EXPECT_EQ(size_t(p - data.get()), row.used);
    } else {
      auto [id, cls] = raised([&] { top()->readU30(p, end); });
      EXPECT_EQ(id, 1107) << row.bytes.size();
      EXPECT_EQ(cls, "VerifyError");
    }
  }
}

}  // namespace
}  // namespace tq
