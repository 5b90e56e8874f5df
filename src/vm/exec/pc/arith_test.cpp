#include "vm/exec/pc/arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tq::pc {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The cases where C++'s own operator would differ from the script's or be
// undefined (UBSan checks shifts, overflow and float casts in CI).
TEST(PcArith, OperatorsKeepTheScriptMeaning) {
  EXPECT_EQ(toInt32(3.7), 3);
  EXPECT_EQ(toInt32(-3.7), -3);
  EXPECT_EQ(toInt32(4294967296.0 + 5), 5);
  EXPECT_EQ(toInt32(2147483648.0), kMin);
  EXPECT_EQ(toInt32(1e300), 0);
  EXPECT_EQ(toInt32(std::nan("")), 0);
  EXPECT_EQ(toInt32(-INFINITY), 0);
  EXPECT_EQ(toUint32(-1.0), 4294967295u);

  EXPECT_EQ(imul(65536, 65536), 0);           // 2^32 wraps to 0
  EXPECT_EQ(imul(kMax, 2), -2);
  EXPECT_EQ(imul(kMin, -1), kMin);            // 2^31 wraps
  // Past 2^53 the double product has lost its low bits, as in script.
  EXPECT_EQ(imul(0x7fffffff, 0x7fffffff), toInt32(double(0x7fffffff) * double(0x7fffffff)));

  EXPECT_TRUE(std::isnan(mod(5, 0)));
  EXPECT_EQ(mod(7, 3), 1.0);
  EXPECT_EQ(mod(-7, 3), -1.0);
  EXPECT_TRUE(std::signbit(mod(-4, 2)));      // -0
  EXPECT_TRUE(std::signbit(mod(kMin, -1)));   // -0, not an overflow
  EXPECT_EQ(mod(5.5, 2.0), 1.5);

  EXPECT_EQ(shl(1, 33), 2);                   // the count is masked to 5 bits
  EXPECT_EQ(shl(1, 31), kMin);
  EXPECT_EQ(shl(-1, 1), -2);
  EXPECT_EQ(shl(3, -1), kMin);                // -1 & 31 is 31
}

}  // namespace
}  // namespace tq::pc
