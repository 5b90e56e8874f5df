// The band tests and the cleaning take a faster path when everything they
// read lies in the grid; on random grids they must answer exactly as the
// plain reading (written out here) and as the general path do.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/recognizer/classifier_support.h"
#include "game/recognizer/feature_questions.h"

namespace tq::recognizer {
namespace {

struct FastPathRandom {
  uint64_t state;
  uint32_t below(uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33) % n;
  }
};

// Columns x0..x1 with an ink cell in rows first..last, read cell by cell.
double inkColumns(const AreaFeatures& f, int first, int last) {
  double n = 0;
  for (uint32_t c = f.x0; c <= f.x1; ++c)
    for (int r = first; r <= last; ++r)
      if (f.grid[c][r] == 1) {
        ++n;
        break;
      }
  return n;
}

TEST(QuestionFastPaths, BandsInsideTheGridAnswerAsTheCellByCellReading) {
  FastPathRandom rng{7};
  for (int round = 0; round < 3000; ++round) {
    AreaFeatures f;
    // Sparse or dense ink, with marks in between.
    const uint32_t density = 1 + rng.below(40);
    for (auto& column : f.grid)
      for (int32_t& cell : column) cell = rng.below(density) == 0 ? 1 : static_cast<int32_t>(rng.below(4));
    f.x0 = rng.below(32);
    f.x1 = f.x0 + rng.below(32 - f.x0);
    f.y0 = rng.below(24);
    f.y1 = 24 + rng.below(24);
    const int depth = 1 + static_cast<int>(rng.below(16));
    const bool absolute = rng.below(2) == 0;
    const double maxValue = rng.below(100) / 100.0;
    const double d = absolute ? 32.0 : static_cast<double>(f.x1) - f.x0 + 1;
    SCOPED_TRACE(::testing::Message() << "round " << round);
    if (static_cast<int>(f.y0) + depth - 1 < kGridRows) {
      const ClassifierResult top = ae(f, 1, depth, maxValue, absolute);
      EXPECT_EQ(top.error, 0);
      EXPECT_EQ(top.answer, inkColumns(f, static_cast<int>(f.y0), static_cast<int>(f.y0) + depth - 1) / d > maxValue);
    }
    if (static_cast<int>(f.y1) - depth >= 0) {
      const ClassifierResult bottom = af(f, 1, depth, maxValue, absolute);
      EXPECT_EQ(bottom.error, 0);
      EXPECT_EQ(bottom.answer, inkColumns(f, static_cast<int>(f.y1) - depth, static_cast<int>(f.y1)) / d > maxValue);
    }
  }
}

TEST(QuestionFastPaths, CleaningAtTheGridSizeEqualsTheGeneralWalk) {
  FastPathRandom rng{11};
  for (int round = 0; round < 200; ++round) {
    AreaFeatures fast;
    for (auto& column : fast.mV32)
      for (int32_t& cell : column) cell = static_cast<int32_t>(rng.below(5)) - 1;
    AreaFeatures general = fast;
    general.mV2 = 47.5;  // the same rows 0 to 47, through the general walk
    ASSERT_EQ(support::cleanWorkingCopy(fast), 0);
    ASSERT_EQ(support::cleanWorkingCopy(general), 0);
    EXPECT_EQ(fast.mV32, general.mV32);
    for (const auto& column : fast.mV32)
      for (int32_t cell : column) EXPECT_TRUE(cell == 0 || cell == 1);
  }
}

}  // namespace
}  // namespace tq::recognizer
