#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "game/recognizer/classifiers.h"
#include "game/recognizer/digit_tables.h"
#include "game/recognizer/recognizer_test_support.h"

namespace tq::recognizer {
namespace {

using testing::boxArea;
using testing::recordAt;
using testing::recordAtFraction;

AreaFeatures threeBase() {
  AreaFeatures f = boxArea(5, 25, 2, 45);
  f.bend = 2.5;
  return f;
}

// Records by centroid row (grid rows), in the middle of the box's width;
// `right` and `left` are the extent ends the acceptance rules compare.
Record left(double row, int right = 16) { return recordAt(15, row, 10, 14, right, int(row) - 1, int(row) + 1); }
Record rightOpening(double row, int leftEnd = 14) {
  return recordAt(20, row, 10, leftEnd, 22, int(row) - 1, int(row) + 1);
}

// The main form: left openings at rows 10 and 30, the right opening at 20,
// two left-bottom openings.
AreaFeatures threeShape() {
  AreaFeatures f = threeBase();
  f.mGrL = {left(10), left(30)};
  f.mGrR = {rightOpening(20)};
  f.mGrLB = {recordAtFraction(f, 0.5, 0.3), recordAtFraction(f, 0.5, 0.3)};
  return f;
}

bool three(const AreaFeatures& f, bool skipFalsePositive = false, int numOfVectors = 2) {
  const ClassifierResult r = rg(f, numOfVectors, 1, skipFalsePositive);
  EXPECT_EQ(r.error, 0);
  return r.answer;
}

TEST(DigitThreeTest, SignatureTableLeavesOutWhatItSays) {
  EXPECT_EQ(std::size(kDigitThreeSignatures), 38u);
  // L and R present; of T B LT RB RT LB everything except LT and LB both
  // empty and ten more.
  // Bits T B LT RB RT LB.
  const std::set<int> leftOut = {0b011000, 0b011010, 0b011110, 0b100001, 0b100101,
                                 0b100111, 0b110001, 0b110101, 0b111000, 0b111010};
  std::set<uint8_t> expected;
  for (int rest = 0; rest < 64; ++rest) {
    const bool LT = rest & 0b001000, LB = rest & 0b000001;
    if ((!LT && !LB) || leftOut.count(rest)) continue;
    expected.insert(static_cast<uint8_t>(0b11000000 | rest));
  }
  EXPECT_EQ(std::set<uint8_t>(std::begin(kDigitThreeSignatures), std::end(kDigitThreeSignatures)),
            expected);
}

TEST(DigitThreeTest, BendAndScreening) {
  struct Case {
    const char* name;
    std::function<void(AreaFeatures&)> setup;
    bool screened, unscreened;
  } cases[] = {
      {"the main form", [](AreaFeatures&) {}, true, true},
      {"bend 2.41", [](AreaFeatures& f) { f.bend = 2.41; }, true, true},
      {"bend just below 2.41", [](AreaFeatures& f) { f.bend = 2.4099999999999997; }, false, false},
      {"no traps", [](AreaFeatures& f) { f = threeBase(); }, false, false},
      {"L 2 and R 2", [](AreaFeatures& f) { f.mGrR.push_back(rightOpening(20)); }, false, false},
      {"mV68 in the box", [](AreaFeatures& f) { f.mV68.push_back(recordAtFraction(f, 0.5, 0.5)); }, false, true},
      {"T 2 and RB 2", [](AreaFeatures& f) {
         f.mGrT = {recordAtFraction(f, 0.5, 0.5), recordAtFraction(f, 0.5, 0.5)};
         f.mGrRB = {recordAtFraction(f, 0.7, 0.5), recordAtFraction(f, 0.7, 0.5)};
       }, false, true},
      {"mGrL in its empty window", [](AreaFeatures& f) { f.mGrL[1] = recordAt(8, 30, 10, 14, 16, 29, 31); }, false, true},
      {"mGrR low in the box", [](AreaFeatures& f) { f.mGrR.push_back(recordAtFraction(f, 0.5, 0.9)); }, false, false},
      {"mGrRB high in the box", [](AreaFeatures& f) { f.mGrRB.push_back(recordAtFraction(f, 0.5, 0.1)); }, false, false},
      {"mGrRT low in the box", [](AreaFeatures& f) { f.mGrRT.push_back(recordAtFraction(f, 0.5, 0.9)); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AreaFeatures f = threeShape();
    c.setup(f);
    EXPECT_EQ(three(f, false), c.screened);
    EXPECT_EQ(three(f, true), c.unscreened);
  }
}

TEST(DigitThreeTest, CountRulesAndSignatures) {
  struct Case {
    const char* name;
    int L, R, T, B, LT, RB, RT, LB;
    bool screenPasses;
  } cases[] = {
      {"h: L R LT", 1, 1, 0, 0, 1, 0, 0, 0, false},
      {"row 5: L R LT=2", 1, 1, 0, 0, 2, 0, 0, 0, true},
      {"row 38: all eight", 1, 1, 1, 1, 1, 1, 1, 1, true},
      {"rules pass, signature not in the table", 1, 1, 1, 1, 2, 0, 0, 0, false},
      {"a", 2, 2, 0, 0, 1, 0, 0, 1, false},
      {"d", 0, 1, 1, 1, 1, 1, 1, 0, false},
      {"e R>=2", 1, 2, 2, 0, 1, 0, 0, 1, false},
      {"e R=0", 2, 0, 1, 1, 1, 1, 1, 1, false},
      {"f", 1, 1, 2, 0, 1, 2, 0, 1, false},
      {"i", 2, 1, 0, 2, 1, 2, 0, 1, false},
      {"j", 1, 1, 0, 0, 1, 0, 0, 0, false},
      {"k", 1, 1, 0, 0, 0, 0, 0, 1, false},
      {"l", 1, 1, 2, 2, 1, 0, 2, 1, false},
      {"m", 1, 1, 2, 2, 1, 0, 0, 2, false},
      {"n", 1, 1, 2, 0, 1, 0, 2, 2, false},
      {"o", 1, 1, 0, 2, 2, 2, 0, 1, false},
      {"p", 1, 1, 0, 2, 2, 0, 2, 1, false},
      {"q", 1, 1, 0, 2, 1, 2, 2, 1, false},
      {"q neighbour", 1, 1, 0, 2, 1, 2, 1, 1, true},
      // Rules beside the third acceptance rule's layout (L 1, LT 2, R 1).
      {"f on it", 1, 1, 2, 0, 2, 2, 0, 0, false},
      {"f neighbour", 1, 1, 2, 0, 2, 1, 0, 0, true},
      {"l on it", 1, 1, 2, 2, 2, 0, 2, 1, false},
      {"l neighbour", 1, 1, 2, 2, 2, 0, 1, 1, true},
      {"m on it", 1, 1, 2, 2, 2, 0, 0, 2, false},
      {"m neighbour", 1, 1, 2, 2, 2, 0, 0, 1, true},
      {"n on it", 1, 1, 2, 0, 2, 0, 2, 2, false},
      {"n neighbour", 1, 1, 2, 0, 2, 0, 2, 1, true},
      {"o on it", 1, 1, 0, 2, 2, 2, 0, 0, false},
      {"o neighbour", 1, 1, 0, 2, 2, 1, 0, 0, true},
      {"p on it", 1, 1, 0, 2, 2, 0, 2, 1, false},
      {"p neighbour", 1, 1, 0, 2, 2, 0, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Single L at row 10 and L-top openings at rows 30 and 40 around the
    // right opening at 35 make the third rule accept where LT is 2; here
    // the screening alone is judged, so compare with and without it on
    // records that pass every window.
    AreaFeatures f = threeBase();
    auto add = [&](RecordList& l, int n, double fx, double fy) {
      for (int i = 0; i < n; ++i) l.push_back(recordAtFraction(f, fx, fy));
    };
    add(f.mGrL, c.L, 0.5, 0.5);
    add(f.mGrR, c.R, 0.5, 0.5);
    add(f.mGrT, c.T, 0.5, 0.5);
    add(f.mGrB, c.B, 0.3, 0.5);
    add(f.mGrLT, c.LT, 0.5, 0.5);
    add(f.mGrRB, c.RB, 0.7, 0.5);
    add(f.mGrRT, c.RT, 0.5, 0.5);
    add(f.mGrLB, c.LB, 0.5, 0.5);
    // Make the last acceptance rule the judge: it accepts this layout when
    // L = 1, LT = 2 and R = 1.
    const bool acceptsUnscreened = c.L == 1 && c.LT == 2 && c.R == 1;
    if (acceptsUnscreened) {
      f.mGrL[0] = left(10);
      f.mGrLT = {left(30), left(40)};
      f.mGrR[0] = rightOpening(35);
    }
    EXPECT_EQ(three(f, true), acceptsUnscreened);
    if (acceptsUnscreened) {
      EXPECT_EQ(three(f, false), c.screenPasses);
    }
    if (!c.screenPasses) {
      EXPECT_FALSE(three(f, false));
    }
  }
}

TEST(DigitThreeTest, LargeRightBottomTrapWithSeveralStrokes) {
  for (int cells : {20, 21}) {
    for (int strokes : {1, 2}) {
      AreaFeatures f = threeShape();
      f.mGrRB.push_back(recordAtFraction(f, 0.3, 0.22, cells));
      EXPECT_EQ(three(f, false, strokes), cells == 20 || strokes == 1) << cells << " " << strokes;
    }
  }
}

TEST(DigitThreeTest, TwoLeftOpeningsAroundADividingRow) {
  struct Case {
    const char* name;
    double rowA, rowB, rowR;
    int rightA;
    bool expected;
  } cases[] = {
      {"10 and 30 around 20", 10, 30, 20, 16, true},
      {"30 and 10 around 20", 30, 10, 20, 16, true},
      {"right opening on the upper row", 10, 30, 10, 16, false},
      {"5 and 15 around 12: at 13.5", 5, 15, 12, 16, true},
      {"30 and 40 around 32: at 33.5", 30, 40, 32, 16, true},
      {"one record on the dividing row", 23.5, 30, 26, 16, false},
      {"upper right end one short", 10, 30, 20, 13, false},
      {"upper right end on the left end", 10, 30, 20, 14, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AreaFeatures f = threeShape();
    f.mGrL = {left(c.rowA, c.rowA < c.rowB ? c.rightA : 16),
              left(c.rowB, c.rowB < c.rowA ? c.rightA : 16)};
    f.mGrR = {rightOpening(c.rowR)};
    EXPECT_EQ(three(f, true), c.expected);
  }
  // Loops: one of the two loop lists may hold a loop.
  AreaFeatures both = threeShape();
  both.mV66.push_back(recordAtFraction(both, 0.5, 0.5));
  EXPECT_TRUE(three(both, false));
  both.mV65.push_back(recordAtFraction(both, 0.5, 0.5));
  EXPECT_FALSE(three(both, false));
}

TEST(DigitThreeTest, UpperOpeningFromTheLeftBottomList) {
  struct Case {
    const char* name;
    double lRow, lbA, lbB, rRow;
    bool expected;
  } cases[] = {
      {"highest of two above the middle", 35, 15, 10, 20, true},
      {"the right opening above the chosen one", 35, 15, 12, 11, false},
      {"equal rows, first wins", 35, 10, 10, 20, true},
      {"left-bottom on the middle row is never upper", 35, 23.5, 30, 26, false},
      {"left opening on the middle row", 23.5, 10, 15, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AreaFeatures f = threeBase();
    f.mGrL = {left(c.lRow)};
    f.mGrLB = {left(c.lbA), left(c.lbB)};
    f.mGrR = {rightOpening(c.rRow)};
    EXPECT_EQ(three(f, true), c.expected);
  }
  // The first of two equal rows is the one whose right end is compared.
  AreaFeatures f = threeBase();
  f.mGrL = {left(35)};
  f.mGrLB = {left(10, 13), left(10, 16)};
  f.mGrR = {rightOpening(20)};
  EXPECT_FALSE(three(f, true));
  std::swap(f.mGrLB[0], f.mGrLB[1]);
  EXPECT_TRUE(three(f, true));
}

TEST(DigitThreeTest, LowerOpeningFromTheLeftTopList) {
  struct Case {
    const char* name;
    std::vector<double> ltRows;
    double rRow;
    bool expected;
  } cases[] = {
      {"lowest of two below the middle", {30, 40}, 35, true},
      {"right opening on the lower row", {30, 40}, 40, false},
      {"three left-top openings", {30, 40, 41}, 35, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AreaFeatures f = threeBase();
    f.mGrL = {left(10)};
    for (double row : c.ltRows) f.mGrLT.push_back(left(row));
    f.mGrR = {rightOpening(c.rRow)};
    EXPECT_EQ(three(f, true), c.expected);
  }
}

TEST(DigitThreeTest, UndefinedSlotAndEmptyRecords) {
  AreaFeatures f = threeShape();
  EXPECT_FALSE(rg(f, 2, 4, false).answer);  // the first record window
  EXPECT_TRUE(rg(f, 2, 4, true).answer);    // the rules read rows, not the box
  // A record without cells has a NaN or infinite row: never between.
  f.mGrR[0][0] = 0;
  EXPECT_FALSE(three(f, true));
}

}  // namespace
}  // namespace tq::recognizer
