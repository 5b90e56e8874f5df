// The display natives' conversions that need no player.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "display_natives.h"

namespace {

using api::natives::DragPixelBounds;
using api::natives::dragBoundsOf;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;

// Each corner is truncated toward zero, then the corners are ordered; huge
// and non-finite values saturate (NaN 0) instead of reaching an integer
// unchecked.
TEST(DisplayNativesTest, DragBoundsTruncateEachCornerAndSaturate) {
  struct Case {
    double x, y, width, height;
    DragPixelBounds want;
  } cases[] = {
      {10.7, 5, -3.2, 4, {7, 5, 10, 9}},
      {0, 0, 40, 20, {0, 0, 40, 20}},
      {-2.5, -1.5, 1, 1, {-2, -1, -1, 0}},
      {0, 0, 1e12, -1e12, {0, kMin, kMax, 0}},
      {kNaN, 3, kNaN, 2, {0, 3, 0, 5}},
      {-kInf, 0, 0, kInf, {kMin, 0, kMin, kMax}},
  };
  for (const Case& c : cases) {
    const DragPixelBounds got = dragBoundsOf(c.x, c.y, c.width, c.height);
    EXPECT_EQ(got.left, c.want.left) << c.x << " " << c.width;
    EXPECT_EQ(got.top, c.want.top) << c.y << " " << c.height;
    EXPECT_EQ(got.right, c.want.right) << c.x << " " << c.width;
    EXPECT_EQ(got.bottom, c.want.bottom) << c.y << " " << c.height;
  }
}

}  // namespace
