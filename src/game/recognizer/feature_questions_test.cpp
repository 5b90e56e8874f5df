#include "game/recognizer/feature_questions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "game/recognizer/recognizer_test_support.h"

namespace tq::recognizer {
namespace {

using testing::boxArea;
using testing::paintColumn;
using testing::paintRow;
using testing::recordAt;

TEST(FeatureWindowTest, CentroidBoundsAreIncludedAndJustBeyondFails) {
  // Box columns 5..25, rows 2..45: (0.5, 0.75, 0.1, 0.9) spans columns
  // 15..20 and rows 6.3..40.7.
  const AreaFeatures f = boxArea(5, 25, 2, 45);
  const Window w{0.5, 0.75, 0.1, 0.9};
  const double top = 2 + 43 * 0.1, bottom = 2 + 43 * 0.9;
  struct Case {
    double cx, cy;
    bool in;
  } cases[] = {
      {15, 20, true},   {20, 20, true},     {14.9, 20, false},    {20.1, 20, false},
      {17, top, true},  {17, bottom, true}, {17, top - 0.1, false}, {17, bottom + 0.1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cx << "," << c.cy);
    // A cell count of 1 keeps the centroid exact where it is an integer;
    // the fractional rows use many cells.
    const Record r = recordAt(c.cx, c.cy, 1000000);
    EXPECT_EQ(inWindow(f, 1, r, w), c.in);
  }
}

TEST(FeatureWindowTest, ExtentTestWantsTheWholeRecordInside) {
  const AreaFeatures f = boxArea(5, 25, 2, 45);
  // (0, 1, 0, 1) with the extent test: the record's box within the ink box.
  EXPECT_TRUE(ad(f, 2, recordAt(15, 20, 10, 5, 25, 2, 45), false, false, 0, 1, 0, 1));
  for (const Record& r : {recordAt(15, 20, 10, 4, 25, 2, 45), recordAt(15, 20, 10, 5, 26, 2, 45),
                          recordAt(15, 20, 10, 5, 25, 1, 45), recordAt(15, 20, 10, 5, 25, 2, 46)})
    EXPECT_FALSE(ad(f, 2, r, false, false, 0, 1, 0, 1));
  // The extent test ignores the centroid, the centroid test the extent.
  const Record wide = recordAt(15, 20, 10, 0, 31, 0, 47);
  EXPECT_FALSE(ad(f, 3, wide, false, false, 0, 1, 0, 1));
  EXPECT_TRUE(ad(f, 3, wide, true, false, 0, 1, 0, 1));
}

TEST(FeatureWindowTest, AbsoluteWindowsUseTheGridForAnySlot) {
  AreaFeatures f = boxArea(100, 0, 100, 0);
  const Record r = recordAt(15.5, 23.5, 2);  // exactly 31 * 0.5, 47 * 0.5
  for (int area : {0, 1, 4}) {
    EXPECT_TRUE(ad(f, area, r, true, true, 0.5, 1, 0.5, 1)) << area;
    EXPECT_FALSE(ad(f, area, r, true, true, 0.51, 1, 0.5, 1)) << area;
  }
  EXPECT_TRUE(ad(f, 4, recordAt(3, 3, 1, 0, 31, 0, 47), false, true, 0, 1, 0, 1));
}

TEST(FeatureWindowTest, UndefinedSlotsAndEmptyRecordsNeverPass) {
  const AreaFeatures f = boxArea(0, 31, 0, 47);
  const Record inside = recordAt(10, 10);
  for (int area : {0, 4, -1}) {
    EXPECT_FALSE(ad(f, area, inside, true, false, 0, 1, 0, 1)) << area;
    EXPECT_FALSE(ad(f, area, inside, false, false, 0, 1, 0, 1)) << area;
    EXPECT_EQ(bf(f, area, {inside, inside}, true, false, 0, 1, 0, 1), 0u) << area;
  }
  // A record without cells: an infinite or NaN centroid is in no window;
  // its extent can still be.
  Record empty = recordAt(10, 10);
  empty[0] = 0;
  EXPECT_FALSE(ad(f, 1, empty, true, false, 0, 1, 0, 1));
  EXPECT_FALSE(ad(f, 1, empty, true, true, -1e300, 1e300, -1e300, 1e300));
  empty[1] = empty[2] = 0;
  EXPECT_FALSE(ad(f, 1, empty, true, false, 0, 1, 0, 1));
  EXPECT_TRUE(ad(f, 1, empty, false, false, 0, 1, 0, 1));
  // Negative sums and NaN fractions.
  EXPECT_FALSE(ad(f, 1, Record{5, -50, -50, 0, 0, 0, 0}, true, false, 0, 1, 0, 1));
  EXPECT_FALSE(ad(f, 1, inside, true, false, std::nan(""), 1, 0, 1));
}

TEST(FeatureWindowTest, CountIsTheRecordsThatPass) {
  const AreaFeatures f = boxArea(0, 20, 0, 40);
  EXPECT_EQ(bf(f, 1, {}, true, false, -1, 2, -1, 2), 0u);
  const RecordList l = {recordAt(5, 5), recordAt(15, 5), recordAt(5, 35), recordAt(10, 10)};
  EXPECT_EQ(bf(f, 1, l, true, false, 0, 0.5, 0, 0.5), 2u);
  EXPECT_EQ(bf(f, 1, l, true, false, 0, 1, 0, 1), 4u);
  EXPECT_EQ(bf(f, 1, l, false, false, 0, 0.5, 0, 1), 3u);
}

TEST(FeatureBandTest, TopBandReadsDepthRowsBottomBandDepthPlusOne) {
  AreaFeatures f = boxArea(4, 23, 10, 40);  // 20 columns
  // One column of ink per probe row, in its own column.
  f.grid[4][10 + 9] = 1;   // last row of a depth-10 top band
  f.grid[5][10 + 10] = 1;  // first row below it
  f.grid[6][40 - 10] = 1;  // first row of a depth-10 bottom band (11 rows)
  f.grid[7][40 - 11] = 1;  // the row above it
  // Top: only column 4 counts; 1 / 20 > 0.049 but not > 0.05.
  EXPECT_TRUE(ae(f, 1, 10, 0.049, false).answer);
  EXPECT_FALSE(ae(f, 1, 10, 0.05, false).answer);
  // Depth 11 reaches column 5's cell too.
  EXPECT_TRUE(ae(f, 1, 11, 0.099, false).answer);
  EXPECT_FALSE(ae(f, 1, 11, 0.1, false).answer);
  // Bottom: column 6 only, then 6 and 7 with depth 11.
  EXPECT_TRUE(af(f, 1, 10, 0.049, false).answer);
  EXPECT_FALSE(af(f, 1, 10, 0.05, false).answer);
  EXPECT_FALSE(af(f, 1, 11, 0.1, false).answer);
  EXPECT_TRUE(af(f, 1, 11, 0.099, false).answer);
}

TEST(FeatureBandTest, FullTopStrokeAndTheTwoDenominators) {
  AreaFeatures f = boxArea(0, 15, 0, 47);  // 16 columns
  paintRow(f.grid, 0, 0, 15);
  // Relative: every column counts, a share of 1.
  EXPECT_TRUE(ae(f, 1, 10, 0.999, false).answer);
  EXPECT_FALSE(ae(f, 1, 10, 1, false).answer);
  // Absolute: 16 / 32 = 0.5, compared strictly.
  EXPECT_FALSE(ae(f, 1, 10, 0.5, true).answer);
  EXPECT_TRUE(ae(f, 1, 10, 0.49, true).answer);
  f.x1 = 16;
  f.grid[16][0] = 1;
  EXPECT_TRUE(ae(f, 1, 10, 0.5, true).answer);
  // Ink that is not 1 is background.
  paintRow(f.grid, 0, 0, 16, 2);
  EXPECT_FALSE(ae(f, 1, 10, 0, true).answer);
}

TEST(FeatureBandTest, ErrorsForUndefinedSlotsAndBandsOutsideTheGrid) {
  AreaFeatures f = boxArea(2, 10, 40, 47);
  EXPECT_EQ(ae(f, 4, 1, 0.5).error, kErrorUndefined);
  EXPECT_EQ(ae(f, 0, 1, 0.5).error, kErrorUndefined);
  EXPECT_EQ(ae(f, 4, 0, 0.5).error, 0);  // no row, nothing read
  EXPECT_EQ(af(f, 4, 0, 0.5).error, kErrorUndefined);
  // Rows 40..49: the band is not clipped, so an inkless column reads row 48.
  EXPECT_EQ(ae(f, 1, 10, 0.5).error, kErrorRange);
  // Ink before the edge stops the column's scan: nothing out of range read.
  for (int c = 2; c <= 10; ++c) f.grid[c][40] = 1;
  EXPECT_EQ(ae(f, 1, 10, 0.1).error, 0);
  // Bottom rows 47 - 50 .. 47 start above the grid.
  EXPECT_EQ(af(f, 1, 50, 0.5).error, kErrorRange);
  // Columns beyond the grid.
  AreaFeatures wide = boxArea(30, 40, 0, 47);
  EXPECT_EQ(ae(wide, 1, 2, 0.5).error, kErrorRange);
  // The reset box reads nothing.
  AreaFeatures reset = boxArea(100, 0, 100, 0);
  EXPECT_EQ(ae(reset, 1, 10, 0.5).error, 0);
  EXPECT_EQ(af(reset, 1, 10, 0.5).error, 0);
  // No column counts: the share is 0 over the box width -99.
  EXPECT_FALSE(ae(reset, 1, 10, 0, false).answer);
  EXPECT_TRUE(ae(reset, 1, 10, -1, false).answer);
}

// A top profile: per column from x0, the row (below y0) of its first ink,
// or -1 for a column without ink in the band.
AreaFeatures profile(const std::vector<int>& tops) {
  AreaFeatures f = boxArea(1, static_cast<uint32_t>(tops.size()), 5, 40);
  for (size_t i = 0; i < tops.size(); ++i) {
    if (tops[i] >= 0) paintColumn(f.grid, static_cast<int>(1 + i), 5 + tops[i], 40);
  }
  return f;
}

std::vector<int> fallingBy(int step, int falls, int flatBefore) {
  std::vector<int> t(flatBefore, 0);
  for (int i = 0; i <= falls; ++i) t.push_back(i * step);
  return t;
}

TEST(FeatureProfileTest, FallingTopCountsOneRowFallsAndGaps) {
  // 6 one-row falls across 17 columns (x1 - x0 = 16).
  std::vector<int> t = fallingBy(1, 6, 10);
  ASSERT_EQ(t.size(), 17u);
  EXPECT_TRUE(bb(profile(t), 1).answer);
  EXPECT_TRUE(bc(profile(t), 1).answer);
  // 5 falls are not enough.
  std::vector<int> five = fallingBy(1, 5, 11);
  EXPECT_FALSE(bb(profile(five), 1).answer);
  // Falls of two rows do not count.
  EXPECT_FALSE(bb(profile(fallingBy(2, 6, 10)), 1).answer);
  // Sixteen columns (x1 - x0 = 15): false whatever the profile.
  t.erase(t.begin());
  EXPECT_FALSE(bb(profile(t), 1).answer);
  EXPECT_FALSE(bc(profile(t), 1).answer);
  // A slot other than 1, 2, 3.
  EXPECT_FALSE(bb(profile(fallingBy(1, 6, 10)), 4).answer);
}

TEST(FeatureProfileTest, TwelveGapColumnsPassThirteenDoNot) {
  for (int gaps : {12, 13}) {
    std::vector<int> t = fallingBy(1, 6, 0);
    t.insert(t.end(), gaps, -1);
    const AreaFeatures f = profile(t);
    EXPECT_EQ(bb(f, 1).answer, gaps == 12) << gaps;
    EXPECT_TRUE(bc(f, 1).answer) << gaps;  // no gap limit
  }
  // Ink below the 12-row band leaves a gap column too.
  std::vector<int> t = fallingBy(1, 6, 10);
  t.push_back(12);
  EXPECT_TRUE(bb(profile(t), 1).answer);
}

TEST(FeatureProfileTest, OneRiseWithAndWithoutAFallAfterIt) {
  std::vector<int> t = fallingBy(1, 6, 9);
  t.push_back(2);  // rise
  ASSERT_GE(t.size(), 17u);
  EXPECT_FALSE(bb(profile(t), 1).answer);
  EXPECT_TRUE(bc(profile(t), 1).answer);
  // Equal rows and larger falls after the rise leave the flag alone.
  std::vector<int> flat = t;
  flat.push_back(2);
  flat.push_back(5);
  EXPECT_TRUE(bc(profile(flat), 1).answer);
  std::vector<int> fall = t;
  fall.push_back(3);  // one-row fall after the rise
  EXPECT_FALSE(bc(profile(fall), 1).answer);
  std::vector<int> twoRises = t;
  twoRises.push_back(4);
  twoRises.push_back(1);
  EXPECT_FALSE(bc(profile(twoRises), 1).answer);
}

TEST(FeatureProfileTest, AGapColumnBreaksTheChain) {
  // After a gap there is no previous top: a higher column starts afresh
  // instead of counting as a rise.
  std::vector<int> t = fallingBy(1, 6, 8);
  t.push_back(-1);
  t.push_back(0);
  t.push_back(1);  // counted fall from the restart
  EXPECT_TRUE(bb(profile(t), 1).answer);
  t.erase(t.end() - 3);  // the same without the gap: a rise
  EXPECT_FALSE(bb(profile(t), 1).answer);
}

TEST(FeatureProfileTest, ProfilesOutsideTheGridReportTheRangeError) {
  AreaFeatures low = boxArea(0, 20, 40, 47);  // band rows 40..51
  EXPECT_EQ(bb(low, 1).error, kErrorRange);
  EXPECT_EQ(bc(low, 1).error, kErrorRange);
  AreaFeatures wide = boxArea(10, 40, 0, 47);
  for (int c = 10; c < 32; ++c) wide.grid[c][0] = 1;
  EXPECT_EQ(bb(wide, 2).error, kErrorRange);
  EXPECT_EQ(bb(boxArea(100, 0, 100, 0), 1).error, 0);
}

}  // namespace
}  // namespace tq::recognizer
