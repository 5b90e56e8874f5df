/*
 * Checks the digit 1 classifier ri by building small feature sets by hand and comparing its
 * answers with tables of expected results. The cases mostly start from one accepted base stroke,
 * change its box, bend, grid or trap lists, and go through a wrapper that also expects no error.
 * The first tests cover the signature table, the count rules and the record windows; later ones
 * can switch the screening or the top checks off to reach the shape rules behind them. Many cases
 * come in pairs one step apart around a limit, so a moved threshold or a changed comparison shows
 * up in one of them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "game/recognizer/classifiers.h"
#include "game/recognizer/digit_tables.h"
#include "game/recognizer/recognizer_test_support.h"

namespace tq::recognizer {
namespace {

using testing::boxArea;
using testing::paintColumn;
using testing::paintRow;
using testing::recordAt;
using testing::recordAtFraction;

// The usual case: area 1, two strokes, a bend of 0, a box from row 0 to
// row 47 and ten columns wide, a thin vertical stroke, no trap, no loop.
AreaFeatures oneBase(uint32_t width = 10) {
  // The width is x1 - x0, as ri computes it, so width 10 runs from column 10 to column 20 with the
  // stroke in column 15. With y0 at 0 the box meets the reach rule for any bend.
  AreaFeatures f = boxArea(10, 10 + width, 0, 47);
  paintColumn(f.grid, 10 + width / 2, 0, 47);
  return f;
}

// Records of each list where they pass their screening windows and count
// in none of the shape windows (right-top sits at the foot).
void addTraps(AreaFeatures& f, int L, int R, int T, int B, int LT, int RB, int RT, int LB) {
  // Records are placed relative to f, so a case that resizes the box must do so before it adds
  // traps.
  auto add = [&](RecordList& l, int n, double fx, double fy) {
    for (int i = 0; i < n; ++i) l.push_back(recordAtFraction(f, fx, fy));
  };
  // 0.9 lies right of the counting windows for L (up to 0.85) and R (up to 0.7), so nL and nR stay
  // 0 while the list counts still grow.
  add(f.mGrL, L, 0.9, 0.5);
  add(f.mGrR, R, 0.9, 0.5);
  add(f.mGrT, T, 0.8, 0.9);
  add(f.mGrB, B, 0.5, 0.95);
  add(f.mGrLT, LT, 0.5, 0.3);
  // A single right-bottom or left-bottom record must lie in {0.2, 1, 0, 0.5} at the end of ri,
  // hence the 0.3.
  add(f.mGrRB, RB, 0.5, 0.3);
  // 0.9 clears the 0.8 and 0.85 limits of the upper right-top windows, but it does count in the
  // foot window, where it offsets a left-top record there.
  add(f.mGrRT, RT, 0.5, 0.9);
  add(f.mGrLB, LB, 0.5, 0.3);
}

// The parameter order differs from that of ri, and bool and int convert silently, so a swapped
// argument would still compile. The error check does not stop the test; the answer is returned
// either way.
bool one(const AreaFeatures& f, bool skipFalsePositive = false, int numOfVectors = 2,
         bool skipTopCheck = false, int area = 1) {
  const ClassifierResult r = ri(f, numOfVectors, area, skipFalsePositive, skipTopCheck);
  EXPECT_EQ(r.error, 0);
  return r.answer;
}

TEST(DigitOneTest, SignatureTableHasItsRowCount) {
  EXPECT_EQ(std::size(kDigitOneSignatures), 66u);
  // A set drops duplicates, so 66 here means that no signature is entered twice.
  std::set<uint8_t> distinct(std::begin(kDigitOneSignatures), std::end(kDigitOneSignatures));
  EXPECT_EQ(distinct.size(), 66u);
}

TEST(DigitOneTest, EverySignatureAgreesWithTheTableRows) {
  // The table as designed: L R T B, then the accepted LT RB RT LB.
  const std::map<std::string, std::string> rows = {
      {"0000", "0000 0001 0010 0011 0100 1000 1001 1010 1011 1100"},
      {"0001", "0001 0011 0100 0101 0111 1001 1011"},
      {"0010", "0010"},
      {"0100", "0000 0001 0010 0100 1000 1001 1010 1011"},
      {"0101", "0001 0011 0101 0111 1001 1011 1101"},
      {"1000", "0000 0001 0010 0011 0101 1001 1011 1101 1111"},
      {"1001", "0001 0011 0101 0111 1001 1011 1101"},
      {"1100", "0000 0001 0011 0101 0111 1001 1011 1101 1111"},
      {"1101", "0001 0011 0101 0111 1001 1011 1101 1111"},
  };
  // With at most one record per list none of the count rules can fire: R + RB + RT reaches 3 at
  // most, and rule (g) needs 4. The signature is therefore what separates accepted from rejected.
  int accepted = 0;
  for (int sig = 0; sig < 256; ++sig) {
    std::string bits;
    // The highest bit comes first, so bits[0] is L and bits[7] is LB, the same order as the row
    // strings and the addTraps arguments.
    for (int b = 7; b >= 0; --b) bits += ((sig >> b) & 1) ? '1' : '0';
    const auto row = rows.find(bits.substr(0, 4));
    const bool expected =
        row != rows.end() && row->second.find(bits.substr(4)) != std::string::npos;
    AreaFeatures f = oneBase();
    addTraps(f, bits[0] - '0', bits[1] - '0', bits[2] - '0', bits[3] - '0', bits[4] - '0',
             bits[5] - '0', bits[6] - '0', bits[7] - '0');
    EXPECT_EQ(one(f), expected) << bits;
    accepted += expected;
  }
  // The rows hold 10 + 7 + 1 + 8 + 7 + 9 + 7 + 9 + 8 = 66 entries, which ties this hand-written
  // table to the size of the constant one.
  EXPECT_EQ(accepted, 66);
}

// Each case has a signature from the table, so a screened rejection comes from the counts. That is
// why some rows carry a companion: T needs an RT beside it, and B an LB or RB. Two RB or two LB
// fail even unscreened, because the last shape rule allows one of each.
TEST(DigitOneTest, CountRulesFireAndTheirNeighboursPass) {
  struct Case {
    const char* rule;
    int L, R, T, B, LT, RB, RT, LB;
    bool screened;    // the answer with the screening
    bool unscreened;  // the answer without it
  } cases[] = {
      {"a L>3", 4, 0, 0, 0, 0, 0, 0, 0, false, true},
      {"a L=3", 3, 0, 0, 0, 0, 0, 0, 0, true, true},
      {"a R>3", 0, 4, 0, 0, 0, 0, 0, 0, false, true},
      {"a T>1", 0, 0, 2, 0, 0, 0, 1, 0, false, true},
      {"a B>2", 0, 0, 0, 3, 0, 0, 0, 1, false, true},
      {"a B=2", 0, 0, 0, 2, 0, 0, 0, 1, true, true},
      {"a LT>3", 0, 0, 0, 0, 4, 0, 0, 0, false, true},
      {"a RB>1", 0, 0, 0, 0, 0, 2, 0, 0, false, false},
      {"a RT>2", 0, 0, 0, 0, 0, 0, 3, 0, false, true},
      {"a LB>1", 0, 0, 0, 0, 0, 0, 0, 2, false, false},
      {"b", 2, 0, 0, 0, 0, 0, 2, 0, false, true},
      {"b neighbour", 2, 0, 0, 0, 0, 0, 1, 0, true, true},
      {"c", 0, 2, 0, 2, 0, 0, 0, 1, false, true},
      {"c neighbour", 0, 2, 0, 1, 0, 0, 0, 1, true, true},
      {"d", 0, 2, 0, 0, 2, 0, 0, 0, false, true},
      {"d neighbour", 0, 1, 0, 0, 2, 0, 0, 0, true, true},
      {"e", 0, 0, 0, 0, 2, 0, 2, 0, false, true},
      {"e neighbour", 0, 0, 0, 0, 2, 0, 1, 0, true, true},
      {"f", 0, 0, 0, 0, 0, 0, 2, 1, false, true},
      {"f neighbour", 0, 0, 0, 0, 0, 0, 1, 1, true, true},
      {"g", 0, 2, 0, 0, 0, 0, 2, 0, false, true},
      {"g neighbour", 0, 1, 0, 0, 0, 0, 2, 0, true, true},
      {"h", 3, 0, 0, 0, 0, 1, 0, 1, false, true},
      {"h neighbour", 2, 0, 0, 0, 0, 1, 0, 1, true, true},
      {"i", 0, 0, 0, 2, 0, 1, 0, 1, false, true},
      {"i neighbour", 0, 0, 0, 1, 0, 1, 0, 1, true, true},
      {"j", 0, 0, 0, 0, 3, 1, 0, 0, false, true},
      {"j neighbour", 0, 0, 0, 0, 2, 1, 0, 0, true, true},
      {"k", 0, 0, 1, 0, 0, 0, 2, 0, false, true},
      {"k neighbour", 0, 0, 1, 0, 0, 0, 1, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    AreaFeatures f = oneBase();
    addTraps(f, c.L, c.R, c.T, c.B, c.LT, c.RB, c.RT, c.LB);
    // The same features are asked twice. A rule that fires must turn the answer to false here,
    // while the second call shows whether the shape rules alone would accept.
    EXPECT_EQ(one(f, false), c.screened);
    EXPECT_EQ(one(f, true), c.unscreened);
  }
}

TEST(DigitOneTest, RecordWindowsAndEmptyWindows) {
  struct Case {
    const char* name;
    std::function<void(AreaFeatures&)> setup;
    bool expected;
  } cases[] = {
      {"mGrB in its second window", [](AreaFeatures& f) {
         f.mGrB.push_back(recordAtFraction(f, 0.5, 0.95));
         f.mGrLB.push_back(recordAtFraction(f, 0.5, 0.3));
       }, true},
      {"mGrB in neither window", [](AreaFeatures& f) {
         // At 0.9 the record is below the shape window, which ends at 0.85, so nB is 0 and only
         // the screening can reject this.
         f.mGrB.push_back(recordAtFraction(f, 0.5, 0.9));
         f.mGrLB.push_back(recordAtFraction(f, 0.5, 0.3));
       }, false},
      {"mGrL in its empty window", [](AreaFeatures& f) {
         f.mGrL.push_back(recordAtFraction(f, 0.1, 0.2));
       }, false},
      {"mV68 loop in the box", [](AreaFeatures& f) {
         f.mV68.push_back(recordAtFraction(f, 0.5, 0.5));
       }, false},
      {"mV65 loop in the box", [](AreaFeatures& f) {
         f.mV65.push_back(recordAtFraction(f, 0.5, 0.5));
       }, false},
      {"mV66 loop outside its record window", [](AreaFeatures& f) {
         // The same traps with this loop at row 23.5 are accepted in ShapeEdgeCases, so the loop's
         // row alone decides; the limit is about row 10.4.
         f.mV66.push_back(recordAt(15, 8, 2));  // row 8 < 0.222 * 47
         f.mGrL.push_back(recordAtFraction(f, 0.9, 0.5));
         f.mGrB.push_back(recordAtFraction(f, 0.5, 0.3));
         f.mGrLB.push_back(recordAtFraction(f, 0.5, 0.3));
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AreaFeatures f = oneBase();
    c.setup(f);
    EXPECT_EQ(one(f), c.expected);
  }
  // A large loop is turned away by the loop rule when the screening is off.
  AreaFeatures f = oneBase();
  f.mV68.push_back(recordAtFraction(f, 0.5, 0.5));
  EXPECT_FALSE(one(f, true));
}

TEST(DigitOneTest, LeftBottomThresholdSitsOneUnitBelowThreeDecimals) {
  // The minY of the left-bottom record window is 0.028999999999999998: a
  // centroid between it and 0.029 of the box height passes.
  AreaFeatures f = oneBase();
  // A box height (from row 0) at which the two bounds are different doubles
  // and a record can sit on the lower one.
  uint32_t height = 47;
  Record between{}, below{};
  // Some heights round both products to the same double, and for others no record can be found,
  // which a cell count of 0 signals. Running down to 30 means that none fitted, and the assertion
  // after the loop catches that.
  for (; height > 30; --height) {
    const double bound = height * 0.028999999999999998;
    if (bound == height * 0.029) continue;
    between = testing::recordWithRow(2, bound);
    if (between[0] != 0) break;
  }
  ASSERT_GT(height, 30u);
  // The top row stays 0, so the bound is simply height times the fraction, with no offset to round
  // again. Column 2 is then 0.2 of the box, the left edge of the window a single left-bottom
  // record must meet.
  f.x0 = 0;
  f.x1 = 10;
  f.y1 = height;
  const double lo = height * 0.028999999999999998;
  ASSERT_LT(lo, height * 0.029);
  // The centroid row is element 2 over element 0. Exact equality is intended: the record has to
  // sit on the bound itself, not near it.
  ASSERT_EQ(double(between[2]) / between[0], lo);
  f.mGrLB.push_back(between);
  EXPECT_TRUE(one(f));
  // Just above the bound's row (one millionth of a row) fails.
  below = recordAt(2, lo - 1e-6, 1000000);
  ASSERT_LT(double(below[2]) / below[0], lo);
  f.mGrLB[0] = below;
  EXPECT_FALSE(one(f));
}

// Without traps a width below 28 is enough, so 20 passes and 28 fails. With an uncounted L the
// limit is mV1 / 1.88, which lies between 17 and 18.
TEST(DigitOneTest, ShapeEdgeCases) {
  struct Case {
    const char* name;
    std::function<void(AreaFeatures&)> setup;
    bool expected;
    // The defaults keep the screening and top checks on with two strokes, so values after the
    // expected answer mean, in order: screening off, stroke count, top checks off.
    bool skipFalsePositive = false;
    int numOfVectors = 2;
    bool skipTopCheck = false;
  } cases[] = {
      {"nothing, width 10", [](AreaFeatures&) {}, true},
      {"nothing, width 20", [](AreaFeatures& f) { f.x1 = 30; }, true},
      {"nothing, width 28", [](AreaFeatures& f) { f.x0 = 2; f.x1 = 30; }, false},
      {"L, width 17", [](AreaFeatures& f) { f.x1 = 27; addTraps(f, 1, 0, 0, 0, 0, 0, 0, 0); }, true},
      {"L, width 18", [](AreaFeatures& f) { f.x1 = 28; addTraps(f, 1, 0, 0, 0, 0, 0, 0, 0); }, false},
      {"nL 1, width 5", [](AreaFeatures& f) {
         // A counted left opening rules out the width shortcut, and above width 5 a box with any
         // trap is rejected. Width 5 skips that check and is accepted.
         f.x1 = 15;
         f.mGrL.push_back(recordAtFraction(f, 0.5, 0.5));
       }, true},
      {"nL 1, width 6", [](AreaFeatures& f) {
         f.x1 = 16;
         f.mGrL.push_back(recordAtFraction(f, 0.5, 0.5));
       }, false},
      {"signature 1100/1010 screened", [](AreaFeatures& f) { addTraps(f, 1, 1, 0, 0, 1, 0, 1, 0); }, false},
      {"signature 1100/1010 unscreened", [](AreaFeatures& f) { addTraps(f, 1, 1, 0, 0, 1, 0, 1, 0); }, true, true},
      {"bend 0.46, rows 1..46", [](AreaFeatures& f) { f.bend = 0.46; f.y0 = 1; f.y1 = 46; }, false},
      {"bend 0.45, rows 1..46", [](AreaFeatures& f) { f.bend = 0.45; f.y0 = 1; f.y1 = 46; }, true},
      {"bend 0.46, rows 0..46", [](AreaFeatures& f) { f.bend = 0.46; f.y1 = 46; }, true},
      {"rows 4..44", [](AreaFeatures& f) { f.y0 = 4; f.y1 = 44; }, false},
      {"rows 4..45", [](AreaFeatures& f) { f.y0 = 4; f.y1 = 45; }, true},
      {"rows 3..44", [](AreaFeatures& f) { f.y0 = 3; f.y1 = 44; }, true},
      {"one stroke, left-top at the foot", [](AreaFeatures& f) {
         // A left-top record at the foot with no right-top one there is rejected for fewer than
         // two strokes.
         f.mGrLT.push_back(recordAtFraction(f, 0.5, 0.9));
       }, false, false, 1},
      {"two strokes, left-top at the foot", [](AreaFeatures& f) {
         f.mGrLT.push_back(recordAtFraction(f, 0.5, 0.9));
       }, true},
      {"one stroke, left-top and right-top at the foot", [](AreaFeatures& f) {
         f.mGrLT.push_back(recordAtFraction(f, 0.5, 0.9));
         f.mGrRT.push_back(recordAtFraction(f, 0.5, 0.9));
       }, true, false, 1},
      {"top band full", [](AreaFeatures& f) {
         f.x0 = 5; f.x1 = 27;
         for (int r = 0; r < 8; ++r) paintRow(f.grid, r, 0, 31);
       }, false},
      {"top band full, top checks skipped", [](AreaFeatures& f) {
         f.x0 = 5; f.x1 = 27;
         for (int r = 0; r < 8; ++r) paintRow(f.grid, r, 0, 31);
       }, true, false, 2, true},
      {"top band of 21 columns in 2 rows", [](AreaFeatures& f) {
         f.x0 = 0; f.x1 = 20;
         // Row 1 is inside the two-row band with the limit 0.65; one painted column fewer, in the
         // next case, passes.
         paintRow(f.grid, 1, 0, 20);
       }, false, true},
      {"top band of 20 columns in 2 rows", [](AreaFeatures& f) {
         f.x0 = 0; f.x1 = 20;
         paintRow(f.grid, 1, 0, 19);
       }, true, true},
      {"mGrT in the upper four fifths", [](AreaFeatures& f) {
         f.mGrT.push_back(recordAtFraction(f, 0.5, 0.5));
       }, false, true},
      {"mGrRT in the upper four fifths", [](AreaFeatures& f) {
         f.mGrRT.push_back(recordAtFraction(f, 0.5, 0.5));
       }, false, true},
      {"T and LB unscreened", [](AreaFeatures& f) { addTraps(f, 0, 0, 1, 0, 0, 0, 0, 1); }, false, true},
      {"large mGrLB region", [](AreaFeatures& f) {
         // The region rule needs L, R, LB and one of LT or RT. Columns 5 to 16 give 11 and rows 20
         // to 33 give 13, both exactly at the limits; the next two cases fall one short in each
         // direction.
         addTraps(f, 1, 1, 0, 0, 1, 0, 0, 0);
         f.mGrLB.push_back(recordAt(15, 14.1, 1000, 5, 16, 20, 33));
       }, false},
      {"mGrLB region to column 15", [](AreaFeatures& f) {
         addTraps(f, 1, 1, 0, 0, 1, 0, 0, 0);
         f.mGrLB.push_back(recordAt(15, 14.1, 1000, 5, 15, 20, 33));
       }, true},
      {"mGrLB region to row 32", [](AreaFeatures& f) {
         addTraps(f, 1, 1, 0, 0, 1, 0, 0, 0);
         f.mGrLB.push_back(recordAt(15, 14.1, 1000, 5, 16, 20, 32));
       }, true},
      {"L and LB mid-box accepted at once", [](AreaFeatures& f) {
         // Only the early mid-box acceptance saves this one: at 0.3 the left opening lies in {0,
         // 0.35, 0, 1}, which the final rules reject.
         f.mGrL.push_back(recordAtFraction(f, 0.3, 0.3));
         f.mGrLB.push_back(recordAtFraction(f, 0.5, 0.3));
       }, true},
      {"L mid-box, LB too low", [](AreaFeatures& f) {
         f.mGrL.push_back(recordAtFraction(f, 0.3, 0.3));
         f.mGrLB.push_back(recordAtFraction(f, 0.5, 0.55));
       }, false},
      {"R, B, LB and a small loop", [](AreaFeatures& f) {
         // Without the loop, R, B and LB would be accepted early. The loop blocks that, and the
         // small-loop exception requires an L.
         addTraps(f, 0, 1, 0, 0, 0, 0, 0, 1);
         f.mGrB.push_back(recordAtFraction(f, 0.5, 0.3));
         f.mV66.push_back(recordAt(15, 23.5, 2));
       }, false},
      {"L, B, LB and a 2-cell loop", [](AreaFeatures& f) {
         addTraps(f, 1, 0, 0, 0, 0, 0, 0, 1);
         f.mGrB.push_back(recordAtFraction(f, 0.5, 0.3));
         f.mV66.push_back(recordAt(15, 23.5, 2));
       }, true},
      {"L, B, LB and a 3-cell loop", [](AreaFeatures& f) {
         addTraps(f, 1, 0, 0, 0, 0, 0, 0, 1);
         f.mGrB.push_back(recordAtFraction(f, 0.5, 0.3));
         f.mV66.push_back(recordAt(15, 23.5, 3));
       }, false},
      {"LB inside the side window", [](AreaFeatures& f) { addTraps(f, 0, 0, 0, 0, 0, 0, 0, 1); }, true},
      {"LB outside the side window", [](AreaFeatures& f) {
         f.mGrLB.push_back(recordAtFraction(f, 0.5, 0.55));
       }, false},
      {"LB twice unscreened", [](AreaFeatures& f) { addTraps(f, 0, 0, 0, 0, 0, 0, 0, 2); }, false, true},
      {"B twice, the upper one left of the side window", [](AreaFeatures& f) {
         addTraps(f, 0, 0, 0, 1, 0, 0, 0, 1);
         // (11.995 - 10) / 10 = 0.1995, just left of 0.2. The record counts in nB but not in the
         // side window, so it is rejected; the other B at 0.95 is not counted.
         f.mGrB.push_back(recordAt(11.995, 14.1, 1000));
       }, false},
      {"B twice, the upper one in the side window", [](AreaFeatures& f) {
         addTraps(f, 0, 0, 0, 1, 0, 0, 0, 1);
         f.mGrB.push_back(recordAtFraction(f, 0.5, 0.3));
       }, true},
      {"B twice, both counted", [](AreaFeatures& f) {
         addTraps(f, 0, 0, 0, 0, 0, 0, 0, 1);
         f.mGrB.push_back(recordAtFraction(f, 0.5, 0.3));
         f.mGrB.push_back(recordAtFraction(f, 0.5, 0.3));
       }, false},
      {"B twice alone", [](AreaFeatures& f) { addTraps(f, 0, 0, 0, 2, 0, 0, 0, 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AreaFeatures f = oneBase();
    c.setup(f);
    EXPECT_EQ(one(f, c.skipFalsePositive, c.numOfVectors, c.skipTopCheck), c.expected);
  }
}

TEST(DigitOneTest, UndefinedSlotReachesTheTopBandError) {
  // Slot 4 has no box: every window is empty, and the first band test
  // raises the undefined-value error; with the top checks skipped the
  // bottom band raises it.
  const AreaFeatures f = oneBase();
  // ri is called directly because the wrapper expects error 0.
  EXPECT_EQ(ri(f, 2, 4, false, false).error, kErrorUndefined);
  EXPECT_EQ(ri(f, 2, 0, true, true).error, kErrorUndefined);
}

TEST(DigitOneTest, ProfileTestOnlyForBentUncleanAreas) {
  // A top edge falling six single rows across 17 columns answers true.
  auto bentArea = [](double bend, bool withRight) {
    AreaFeatures f = boxArea(5, 21, 0, 47);
    for (int c = 5; c <= 21; ++c) paintColumn(f.grid, c, c < 15 ? 0 : c - 14, 47);
    f.bend = bend;
    if (withRight) f.mGrR.push_back(recordAtFraction(f, 0.9, 0.5));
    return f;
  };
  // The slope check is asked only when the bend exceeds 0.3, some trap makes the area unclean and
  // the top checks are on. Each of the three accepted calls removes one of these conditions.
  EXPECT_FALSE(one(bentArea(0.31, true)));
  EXPECT_TRUE(one(bentArea(0.3, true)));
  EXPECT_TRUE(one(bentArea(0.31, false)));
  EXPECT_TRUE(one(bentArea(0.31, true), false, 2, true));
}

TEST(DigitOneTest, BottomBandNeedsAFootTrap) {
  auto wideFoot = [](bool withFoot) {
    AreaFeatures f = boxArea(5, 25, 0, 47);
    paintColumn(f.grid, 15, 0, 47);
    paintRow(f.grid, 46, 5, 25);  // 21 columns in the bottom band
    // This record leads past the width shortcut to the final rules. Without it the foot trap would
    // make a box of width 20 fail there.
    f.mGrLB.push_back(recordAtFraction(f, 0.5, 0.3));
    // A left-top record at the foot makes nLTf 1, which overrides the bottom band's answer; with
    // two strokes it causes no rejection of its own.
    if (withFoot) f.mGrLT.push_back(recordAtFraction(f, 0.5, 0.9));
    return f;
  };
  EXPECT_FALSE(one(wideFoot(false)));
  EXPECT_TRUE(one(wideFoot(true)));
}

TEST(DigitOneTest, WideBaseByTheLowerHalfSpan) {
  struct Case {
    double bend;
    int cells, left;
    uint32_t spanRight;
    bool expected;
  } cases[] = {
      {1.5, 11, 9, 20, false}, {1.5, 11, 10, 20, true}, {1.5, 10, 9, 20, true},
      {1.0, 11, 9, 20, true},  {1.5, 11, 9, 16, true},
  };
  // The limit for the span 5 to 20 is 5 + 0.33 * 15 = 9.95, so a left edge of 9 is rejected and 10
  // passes. The others fail one condition each: 10 cells is not above 10, a bend of 1.0 is not
  // above 1, and a span of 11 is not above 11.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bend << " " << c.cells << " " << c.left << " " << c.spanRight);
    AreaFeatures f = oneBase();
    f.bend = c.bend;
    f.lowerLeft = 5;
    f.lowerRight = c.spanRight;
    // Row 42.3 is 0.9 of the height, inside the lower fifth that the wide-base rule looks at and
    // outside the window of nR, so no other opening rule interferes.
    f.mGrR.push_back(recordAt(19, 42.3, c.cells, c.left, 20, 40, 44));
    EXPECT_EQ(one(f), c.expected);
  }
}

}  // namespace
}  // namespace tq::recognizer
