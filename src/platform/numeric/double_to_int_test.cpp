/*
 * Checks the saturating and modular conversions against hand-written expected values, then the
 * modular one against a separately computed remainder. A single table feeds the four 32-bit
 * conversions, so each input shows where clamping and wrapping part. The 64-bit conversion, which
 * has only a saturating form, gets its own cases.
 */
#include "platform/numeric/double_to_int.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tq::numeric {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double k2p31 = 2147483648.0;
constexpr double k2p32 = 4294967296.0;
// From here up doubles are 2 apart, so the table steps by 2: k2p53 + 1 would round back to k2p53.
constexpr double k2p53 = 9007199254740992.0;

// One input with its expected results; the initialisers are positional, so the field order must
// match the table's columns.
struct Row {
  double x;
  int32_t satInt;
  uint32_t satUint;
  int32_t modInt;
  uint32_t modUint;
};

// One table for both families so the difference between them is visible.
const Row kRows[] = {
    {0.0, 0, 0, 0, 0},
    {-0.0, 0, 0, 0, 0},
    {kNaN, 0, 0, 0, 0},
    {kInf, INT32_MAX, UINT32_MAX, 0, 0},
    {-kInf, INT32_MIN, 0, 0, 0},
    {1.9, 1, 1, 1, 1},
    {-1.9, -1, 0, -1, 0xFFFFFFFFu},
    {-0.5, 0, 0, 0, 0},
    {k2p31 - 1, INT32_MAX, 0x7FFFFFFFu, INT32_MAX, 0x7FFFFFFFu},
    {k2p31, INT32_MAX, 0x80000000u, INT32_MIN, 0x80000000u},
    {-k2p31, INT32_MIN, 0, INT32_MIN, 0x80000000u},
    {-k2p31 - 1, INT32_MIN, 0, INT32_MAX, 0x7FFFFFFFu},
    {k2p32 - 1, INT32_MAX, UINT32_MAX, -1, UINT32_MAX},
    {k2p32, INT32_MAX, UINT32_MAX, 0, 0},
    {k2p32 + 0.5, INT32_MAX, UINT32_MAX, 0, 0},
    {k2p32 + 5, INT32_MAX, UINT32_MAX, 5, 5},
    {-k2p32 - 5, INT32_MIN, 0, -5, 0xFFFFFFFBu},
    {k2p53, INT32_MAX, UINT32_MAX, 0, 0},
    {k2p53 + 2, INT32_MAX, UINT32_MAX, 2, 2},
    {-(k2p53 + 2), INT32_MIN, 0, -2, 0xFFFFFFFEu},
    // 1e20 = 2^20 * 95367431640625; the residue mod 2^32 is 1661992960.
    {1e20, INT32_MAX, UINT32_MAX, 1661992960, 1661992960u},
    {1e300, INT32_MAX, UINT32_MAX, 0, 0},  // a multiple of 2^32
    {std::numeric_limits<double>::max(), INT32_MAX, UINT32_MAX, 0, 0},
    {-std::numeric_limits<double>::max(), INT32_MIN, 0, 0, 0},
    {std::numeric_limits<double>::denorm_min(), 0, 0, 0, 0},
};

TEST(DoubleToInt, SaturatingAndModularTable) {
  for (const Row& r : kRows) {
    // Names the input in a failure, since the expectations below show only the results.
    SCOPED_TRACE(::testing::Message() << "x=" << r.x);
    EXPECT_EQ(saturatingDoubleToInt32(r.x), r.satInt);
    EXPECT_EQ(saturatingDoubleToUint32(r.x), r.satUint);
    EXPECT_EQ(modularDoubleToInt32(r.x), r.modInt);
    EXPECT_EQ(modularDoubleToUint32(r.x), r.modUint);
  }
}

TEST(DoubleToInt, Int64SaturatesAtTheEnds) {
  EXPECT_EQ(saturatingDoubleToInt64(kNaN), 0);
  EXPECT_EQ(saturatingDoubleToInt64(9223372036854775808.0), INT64_MAX);
  EXPECT_EQ(saturatingDoubleToInt64(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(saturatingDoubleToInt64(-kInf), INT64_MIN);
  // 2^63 - 1024, the largest double below 2^63: it must convert exactly, not clamp.
  EXPECT_EQ(saturatingDoubleToInt64(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(saturatingDoubleToInt64(-2.5), -2);
}

// The modular rule against a direct reference on integral values in a band
// around the wrap points, where an off-by-one in the reduction would show.
TEST(DoubleToInt, ModularMatchesReferenceAroundWrapPoints) {
  // Every base is at most 2^52 in magnitude, so base + d is an exact integer.
  for (double base : {0.0, k2p31, k2p32, 3 * k2p32, k2p53 / 2, -k2p31, -k2p32, -3 * k2p32}) {
    for (int d = -3; d <= 3; ++d) {
      double x = base + d;
      long double m = std::fmod(static_cast<long double>(x), 4294967296.0L);
      // fmod keeps the dividend's sign: x = -3 leaves -3, which becomes 4294967293.
      if (m < 0) m += 4294967296.0L;
      EXPECT_EQ(modularDoubleToUint32(x), static_cast<uint32_t>(m)) << "x=" << x;
    }
  }
}

}  // namespace
}  // namespace tq::numeric
