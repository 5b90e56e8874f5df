/*
 * Checks the neighbour scan, the vector limits, chroma rounding and the mode-to-reference table
 * against values worked out by hand. The limit cases come in pairs, the last accepted vector and
 * the first refused one.
 */
#include "media/codecs/vp6_macroblock_map.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(Vp6MacroblockMap, CandidatesScanNeighboursOfTheSameReference) {
  Vp6MacroblockMap map;
  map.reset(4, 5);
  EXPECT_EQ(map.rows(), 10);
  EXPECT_EQ(map.columns(), 11);
  // Far enough inside the border that scan offsets of two stay within the 10 by 11 map.
  const int r = 5, c = 5;
  // Nothing but intra around: no candidates, context 1.
  Vp6Candidates none = map.candidates(r, c, 1);
  // After reset every entry has mode 1, whose reference is 0, so a search for reference 1 matches
  // nothing.
  EXPECT_EQ(none.nearestIndex, -1);
  EXPECT_EQ(none.context(), 1);

  map.set(r - 1, c, 0, {});         // index 0: previous, zero vector: skipped
  map.set(r, c - 1, 5, {4, 4});     // index 1: golden
  map.set(r - 1, c - 1, 2, {8, -4});  // index 2: previous
  map.set(r - 1, c + 1, 3, {8, -4});  // index 3: same as nearest: skipped
  map.set(r - 2, c, 7, {-12, 0});   // index 4: previous, differs
  const Vp6Candidates prev = map.candidates(r, c, 1);
  EXPECT_EQ(prev.nearestIndex, 2);
  EXPECT_EQ(prev.nearest, (Vp6Vector{8, -4}));
  EXPECT_TRUE(prev.foundNear);
  EXPECT_EQ(prev.near, (Vp6Vector{-12, 0}));
  EXPECT_EQ(prev.context(), 0);
  EXPECT_EQ(prev.predictor(), Vp6Vector{});  // index 2: no predictor
  // The same neighbours searched for reference 2: only the mode 5 entry matches, and at scan index
  // 1 it is close enough to serve as predictor.
  const Vp6Candidates golden = map.candidates(r, c, 2);
  EXPECT_EQ(golden.nearestIndex, 1);
  EXPECT_EQ(golden.predictor(), (Vp6Vector{4, 4}));
  EXPECT_FALSE(golden.foundNear);
  EXPECT_EQ(golden.context(), 2);
  // A key frame resets every entry.
  map.reset(4, 5);
  EXPECT_EQ(map.mode(r - 1, c - 1), 1);
  EXPECT_EQ(map.candidates(r, c, 1).nearestIndex, -1);
}

TEST(Vp6MacroblockMap, VectorLimitsAtThePictureEdges) {
  Vp6MacroblockMap map;
  // With the border the map has 9 rows and 10 columns, so the lower limit is 9 * 64 - 8 = 568. In
  // the last row a macroblock starts at 5 * 64 = 320: dy 183 ends at 567 and passes, 184 reaches
  // 568 and fails.
  map.reset(3, 4);  // picture macroblocks at map rows 3-5, columns 3-6
  const int first = Vp6MacroblockMap::kBorder, lastRow = 5, lastColumn = 6;
  struct Case {
    // All but row and column are in quarter samples; ox and oy place a luma block inside its
    // macroblock.
    int row, column, dx, dy, size, ox, oy;
    bool accepted;
  } cases[] = {
      {first, first, -376, 0, 64, 0, 0, true},  {first, first, -377, 0, 64, 0, 0, false},
      {first, lastColumn, 375, 0, 64, 0, 0, true}, {first, lastColumn, 376, 0, 64, 0, 0, false},
      {first, first, 0, -184, 64, 0, 0, true},  {first, first, 0, -185, 64, 0, 0, false},
      {lastRow, first, 0, 183, 64, 0, 0, true}, {lastRow, first, 0, 184, 64, 0, 0, false},
      // Four-vector blocks: the bottom-right block of the last macroblock.
      {lastRow, lastColumn, 375, 183, 32, 32, 32, true},
      {lastRow, lastColumn, 376, 0, 32, 32, 32, false},
      {lastRow, lastColumn, 0, 184, 32, 32, 32, false},
      {first, first, -376, -184, 32, 0, 0, true},
  };
  for (const Case& k : cases)
    EXPECT_EQ(map.vectorAccepted(k.row, k.column, {int16_t(k.dx), int16_t(k.dy)}, k.size, k.ox, k.oy), k.accepted)
        << k.row << "," << k.column << " " << k.dx << "," << k.dy << " size " << k.size;
}

TEST(Vp6MacroblockMap, ChromaComponentRoundsHalvesAwayFromZero) {
  // The sum is 2, and (2 + 2) / 4 = 1; a sum of 1 gives 3 / 4 = 0.
  EXPECT_EQ(vp6ChromaComponent(1, 1, 0, 0), 1);    // 0.5
  EXPECT_EQ(vp6ChromaComponent(-1, -1, 0, 0), -1);
  EXPECT_EQ(vp6ChromaComponent(1, 0, 0, 0), 0);    // 0.25
  EXPECT_EQ(vp6ChromaComponent(-3, 0, 0, 0), -1);  // -0.75
  EXPECT_EQ(vp6ChromaComponent(6, 0, 0, 0), 2);    // 1.5
  EXPECT_EQ(vp6ChromaComponent(-6, 0, 0, 0), -2);
  EXPECT_EQ(vp6ChromaComponent(8, 8, 8, 8), 8);
}

TEST(Vp6MacroblockMap, ModeReferences) {
  // Indexed by mode: 0 stands for no reference, 1 for the previous frame and 2 for the golden
  // frame.
  const int want[10] = {1, 0, 1, 1, 1, 2, 2, 1, 2, 2};
  for (int m = 0; m < 10; ++m) EXPECT_EQ(vp6ModeReference(m), want[m]) << m;
}

}  // namespace
}  // namespace tq
