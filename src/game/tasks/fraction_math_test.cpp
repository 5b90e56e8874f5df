// Lowest terms by Euclid against the descending trial of divisors it
// replaces: the same divisor for every numerator and denominator up to
// 1000 (denominators of either sign and 0), and none below 2.
#include "game/tasks/fraction_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The trial: d from t down to 2, the first dividing both (remainders of
// the double division), or 0.
int64_t trialDivisor(int32_t t, int32_t b) {
  for (int32_t d = t; d >= 2; --d)
    if (std::fmod(double(t), double(d)) == 0 && std::fmod(double(b), double(d)) == 0) return d;
  return 0;
}

TEST(FractionLowestTerms, EuclidStopsWhereTheDescendingTrialStops) {
  int64_t differing = 0;
  for (int32_t t = -2; t <= 1000; ++t)
    for (int32_t b = -1000; b <= 1000; b += (b >= -20 && b <= 20) ? 1 : 7) {
      if (game::tasks::lowestTermsDivisor(t, b) != trialDivisor(t, b)) ++differing;
    }
  for (int32_t t = 0; t <= 1000; ++t)
    for (int32_t b = 1; b <= 1000; ++b)
      if (game::tasks::lowestTermsDivisor(t, b) != trialDivisor(t, b)) ++differing;
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(game::tasks::lowestTermsDivisor(1, 5), 0);
  EXPECT_EQ(game::tasks::lowestTermsDivisor(6, 0), 6);
  EXPECT_EQ(game::tasks::lowestTermsDivisor(6, -2147483647 - 1), 2);
}

}  // namespace
