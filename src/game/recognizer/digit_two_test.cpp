/*
 * Builds synthetic areas that look like a 2 and checks that rh accepts them, then moves one count,
 * size, position or bend at a time across a limit and expects the answer to flip. Most tests start
 * from twoBase, place traps through addTwoTraps and ask through two, which runs rh on area 1.
 * Running a layout with and without screening shows whether the count, signature and window screen
 * rejects it or the rules behind that screen do. The narrow foot test paints its own box, because
 * a full-width foot would bypass the branch it is after.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "game/recognizer/classifiers.h"
#include "game/recognizer/digit_tables.h"
#include "game/recognizer/recognizer_test_support.h"

namespace tq::recognizer {
namespace {

using testing::boxArea;
using testing::paintRow;
using testing::recordAt;
using testing::recordAtFraction;

// Box columns 5..25 and rows 2..45 with a wide foot painted in the bottom
// band; traps go where a 2 has them.
AreaFeatures twoBase() {
  AreaFeatures f = boxArea(5, 25, 2, 45);
  // A full-width foot answers the wide band test, so rh skips the narrow branch, which demands
  // exactly one left and one right opening and compares their ends.
  paintRow(f.grid, 44, 5, 25);
  return f;
}

// Takes raw counts in the order of the signature bits. The positions are chosen so that one trap
// of each kind passes the later rules, which leaves the counts as the variable. Records are
// appended, so a test can add its own before or after.
void addTwoTraps(AreaFeatures& f, int L, int R, int T, int B, int LT, int RB, int RT, int LB) {
  auto add = [&](RecordList& l, int n, double fx, double fy) {
    for (int i = 0; i < n; ++i) l.push_back(recordAtFraction(f, fx, fy));
  };
  add(f.mGrL, L, 0.5, 0.3);
  // Outside the upper left quarter, where a single right opening rejects, yet low enough for the
  // final rule, which wants one from 0.3 of the height down.
  add(f.mGrR, R, 0.6, 0.6);
  add(f.mGrT, T, 0.5, 0.7);
  add(f.mGrB, B, 0.5, 0.9);
  // Above 0.85 of the height, so the rule on large left-top traps at the bottom stays out of play.
  add(f.mGrLT, LT, 0.5, 0.6);
  // Above 0.6, so these do not count as the low right-bottom trap of the bend rule.
  add(f.mGrRB, RB, 0.5, 0.5);
  add(f.mGrRT, RT, 0.5, 0.8);
  // In the upper half, as the final rule requires. Two of them already reach the limit above the
  // split row.
  add(f.mGrLB, LB, 0.5, 0.3);
}

AreaFeatures twoShape() {
  AreaFeatures f = twoBase();
  // The smallest screened layout used here: L + R, L + LB and R + LB are each 2, L + R + LB is 3,
  // and RT makes up for the empty B and LT.
  addTwoTraps(f, 1, 1, 0, 0, 0, 0, 1, 1);
  return f;
}

bool two(const AreaFeatures& f, bool skipFalsePositive = false, int numOfVectors = 2) {
  const ClassifierResult r = rh(f, numOfVectors, 1, skipFalsePositive);
  // A rejection and an error both carry a false answer, so the error is checked here to keep them
  // apart.
  EXPECT_EQ(r.error, 0);
  return r.answer;
}

TEST(DigitTwoTest, SignatureTableIsTheTwentyRowsItDescribes) {
  // With L, R and LB fixed, RT present leaves four free bits, 16 rows; RT absent with B and LT
  // present leaves T and RB free, 4 more. The size is checked apart from the set below, which
  // would swallow duplicates.
  EXPECT_EQ(std::size(kDigitTwoSignatures), 20u);
  // Exactly the signatures with L, R and LB present and RT present, or B
  // and LT present.
  std::set<uint8_t> expected;
  for (int s = 0; s < 256; ++s) {
    const bool L = s & 0x80, R = s & 0x40, B = s & 0x10, LT = s & 0x08, RT = s & 0x02,
               LB = s & 0x01;
    if (L && R && LB && (RT || (B && LT))) expected.insert(static_cast<uint8_t>(s));
  }
  EXPECT_EQ(std::set<uint8_t>(std::begin(kDigitTwoSignatures), std::end(kDigitTwoSignatures)),
            expected);
}

TEST(DigitTwoTest, CountRulesFire) {
  struct Case {
    const char* rule;
    int L, R, T, B, LT, RB, RT, LB;
  } cases[] = {
      {"a", 2, 2, 1, 1, 1, 1, 1, 1}, {"b", 0, 0, 1, 1, 1, 1, 1, 1}, {"c", 1, 0, 1, 1, 1, 1, 1, 1},
      {"d L>=2", 2, 1, 2, 1, 1, 1, 1, 1}, {"d L=0", 0, 1, 1, 1, 1, 1, 1, 1},
      {"e", 1, 1, 1, 1, 1, 1, 1, 0}, {"f", 1, 0, 0, 1, 1, 1, 1, 1},
      {"g R>=2", 1, 2, 1, 1, 1, 1, 2, 1}, {"h", 1, 1, 1, 1, 1, 1, 1, 0},
      {"i", 1, 1, 2, 1, 1, 2, 1, 1}, {"j", 1, 1, 0, 1, 1, 1, 1, 0},
      {"k", 1, 1, 1, 2, 2, 1, 1, 1}, {"l", 1, 1, 1, 2, 1, 2, 1, 1},
      {"m", 1, 1, 0, 0, 1, 1, 0, 1}, {"n", 1, 1, 1, 0, 1, 1, 1, 0},
      {"o", 1, 1, 1, 1, 0, 1, 0, 1}, {"p", 1, 1, 1, 1, 0, 1, 1, 0},
      {"q", 1, 1, 1, 1, 1, 0, 1, 0}, {"r", 1, 1, 1, 1, 1, 1, 0, 0},
      {"t", 1, 2, 2, 2, 1, 1, 1, 1}, {"u", 1, 1, 2, 2, 1, 1, 1, 2},
      {"v", 1, 1, 2, 1, 2, 1, 2, 1}, {"w", 1, 1, 2, 1, 2, 1, 1, 2},
      {"x", 1, 1, 2, 1, 1, 1, 2, 2}, {"y", 1, 1, 1, 1, 2, 2, 2, 1},
      {"z", 1, 1, 1, 1, 2, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    AreaFeatures f = twoBase();
    addTwoTraps(f, c.L, c.R, c.T, c.B, c.LT, c.RB, c.RT, c.LB);
    // Only the final answer is visible, so a row shows that its layout is rejected, not which rule
    // did it.
    EXPECT_FALSE(two(f));
  }
  // Each rule's neighbour passes: one count of the pair or triple below
  // its threshold (all others at 1, which the zero and sum rules accept).
  const Case neighbours[] = {
      {"all eight at 1", 1, 1, 1, 1, 1, 1, 1, 1}, {"a", 1, 2, 1, 1, 1, 1, 1, 1},
      {"d", 1, 1, 2, 1, 1, 1, 1, 1},              {"g", 1, 1, 1, 1, 1, 1, 2, 1},
      {"i", 1, 1, 2, 1, 1, 1, 1, 1},              {"k", 1, 1, 1, 2, 1, 1, 1, 1},
      {"l", 1, 1, 1, 1, 1, 2, 1, 1},              {"t", 1, 2, 2, 1, 1, 1, 1, 1},
      {"u", 1, 1, 2, 2, 1, 1, 1, 1},              {"v", 1, 1, 2, 1, 2, 1, 1, 1},
      {"w", 1, 1, 2, 1, 2, 1, 1, 1},              {"x", 1, 1, 2, 1, 1, 1, 2, 1},
      {"y", 1, 1, 1, 1, 2, 2, 1, 1},              {"z", 1, 1, 1, 1, 2, 2, 1, 1},
  };
  for (const Case& c : neighbours) {
    SCOPED_TRACE(std::string("neighbour of ") + c.rule);
    AreaFeatures f = twoBase();
    addTwoTraps(f, c.L, c.R, c.T, c.B, c.LT, c.RB, c.RT, c.LB);
    // Acceptance needs the later rules to agree too, so these rows keep LT at 2 or less and LB at
    // 1.
    EXPECT_TRUE(two(f));
  }
}

TEST(DigitTwoTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(AreaFeatures&)> setup;
    // False then true means only the screening rejects; false twice means a later rule does so as
    // well. True then false cannot occur, since screening only adds rejections.
    bool screened;
    bool unscreened;
  } cases[] = {
      {"a 2", [](AreaFeatures& f) { addTwoTraps(f, 1, 1, 0, 0, 0, 0, 1, 1); }, true, true},
      {"no traps", [](AreaFeatures&) {}, false, false},
      {"no traps, narrow foot", [](AreaFeatures& f) { f.grid = Grid{}; }, false, false},
      {"L 2 and R 2, one L outside the box", [](AreaFeatures& f) {
         addTwoTraps(f, 1, 2, 0, 0, 0, 0, 1, 1);
         // The raw count of L is 2 and trips rule (a), but the window count ignores the record
         // outside the box and stays at 1.
         f.mGrL.push_back(recordAtFraction(f, 1.2, 0.3));
       }, false, true},
      {"L R LB without RT", [](AreaFeatures& f) { addTwoTraps(f, 1, 1, 0, 0, 0, 0, 0, 1); }, false, false},
      {"all eight", [](AreaFeatures& f) { addTwoTraps(f, 1, 1, 1, 1, 1, 1, 1, 1); }, true, true},
      {"row 7: B and LT instead of RT", [](AreaFeatures& f) { addTwoTraps(f, 1, 1, 0, 1, 1, 0, 0, 1); }, true, true},
      {"row 7 with the foot trap high: neither RT nor B counts", [](AreaFeatures& f) {
         addTwoTraps(f, 1, 1, 0, 0, 1, 0, 0, 1);
         // At 0.6 the trap still sets the B bit, so the signature is accepted, but the final rule
         // counts B only from 0.83 down.
         f.mGrB.push_back(recordAtFraction(f, 0.5, 0.6));
       }, false, false},
      {"mGrT in its second window", [](AreaFeatures& f) {
         addTwoTraps(f, 1, 1, 0, 1, 1, 1, 1, 1);
         f.mGrT.push_back(recordAtFraction(f, 0.3, 0.05));
       }, true, true},
      {"mGrT in neither window", [](AreaFeatures& f) {
         addTwoTraps(f, 1, 1, 0, 1, 1, 1, 1, 1);
         f.mGrT.push_back(recordAtFraction(f, 0.6, 0.05));
       }, false, true},
      {"gL 2", [](AreaFeatures& f) { addTwoTraps(f, 2, 1, 0, 0, 0, 0, 1, 1); }, false, false},
      {"gLT 2", [](AreaFeatures& f) { addTwoTraps(f, 1, 1, 1, 1, 2, 1, 1, 1); }, true, true},
      {"gLT 3", [](AreaFeatures& f) { addTwoTraps(f, 1, 1, 1, 1, 3, 1, 1, 1); }, false, false},
      {"gR in the upper left quarter", [](AreaFeatures& f) {
         addTwoTraps(f, 1, 0, 0, 0, 0, 0, 1, 1);
         // Row 0.45 would satisfy the final rule's right-opening window, so without screening it
         // is the upper left quarter that rejects.
         f.mGrR.push_back(recordAtFraction(f, 0.3, 0.45));
       }, false, false},
      {"mV68 of 150 cells low", [](AreaFeatures& f) {
         addTwoTraps(f, 1, 1, 0, 0, 0, 0, 1, 1);
         f.mV68.push_back(recordAtFraction(f, 0.2, 0.8, 150));
       }, true, true},
      {"mV68 of 151 cells low", [](AreaFeatures& f) {
         addTwoTraps(f, 1, 1, 0, 0, 0, 0, 1, 1);
         f.mV68.push_back(recordAtFraction(f, 0.2, 0.8, 151));
       }, false, false},
      {"mV66 of 90 cells low", [](AreaFeatures& f) {
         addTwoTraps(f, 1, 1, 0, 0, 0, 0, 1, 1);
         f.mV66.push_back(recordAtFraction(f, 0.2, 0.8, 90));
       }, true, true},
      {"mV66 of 91 cells low", [](AreaFeatures& f) {
         addTwoTraps(f, 1, 1, 0, 0, 0, 0, 1, 1);
         f.mV66.push_back(recordAtFraction(f, 0.2, 0.8, 91));
       }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AreaFeatures f = twoBase();
    c.setup(f);
    EXPECT_EQ(two(f, false), c.screened);
    EXPECT_EQ(two(f, true), c.unscreened);
  }
}

TEST(DigitTwoTest, SplitRowFollowsTheBend) {
  // A second left-bottom trap at 0.75 of the height: below the split 0.72,
  // above the split 0.8.
  for (double bend : {3.8, 3.7999999999999994}) {
    AreaFeatures f = twoShape();
    f.bend = bend;
    f.mGrLB.push_back(recordAtFraction(f, 0.5, 0.75));
    // At 3.8 the split is 0.72 and the traps at 0.3 and 0.75 fall on different sides. Just below
    // 3.8 it is 0.8, both lie above it, and two on one side reject.
    EXPECT_EQ(two(f), bend == 3.8) << bend;
  }
}

TEST(DigitTwoTest, NarrowFootIsCheckedByTheOpeningEnds) {
  struct Case {
    uint32_t x1;
    uint32_t lowerLeft, upperRight;
    bool expected;
  } cases[] = {
      {19, 8, 13, false},  // 14 columns apart
      {20, 8, 13, true},   {20, 7, 13, false}, {20, 8, 14, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x1 << " " << c.lowerLeft << " " << c.upperRight);
    AreaFeatures f = boxArea(5, c.x1, 2, 45);
    paintRow(f.grid, 44, 5, 19);  // 15 columns: over 0.45, not over 0.58
    addTwoTraps(f, 1, 1, 0, 0, 0, 0, 1, 1);
    f.mGrL[0][4] = 12;  // right end of the left opening
    // With these ends the limits are lowerLeft >= 10 - 2 = 8 and upperRight <= 12 + 1 = 13, so 7
    // and 14 each miss by one column.
    f.mGrR[0][3] = 10;  // left end of the right opening
    f.lowerLeft = c.lowerLeft;
    f.upperRight = c.upperRight;
    EXPECT_EQ(two(f), c.expected);
  }
  // Without a wide foot a second left opening rejects at once.
  AreaFeatures f = boxArea(5, 20, 2, 45);
  addTwoTraps(f, 1, 1, 0, 0, 0, 0, 1, 1);
  // Outside the box, so the window count of left openings stays at 1 and the raw count of 2 is
  // what fails the narrow branch.
  f.mGrL.push_back(recordAtFraction(f, 1.5, 0.3));
  f.lowerLeft = 8;
  f.upperRight = 13;
  EXPECT_FALSE(two(f, true));
  // Too narrow a foot fails the second band test.
  AreaFeatures thin = boxArea(5, 20, 2, 45);
  paintRow(thin.grid, 44, 5, 18);  // 14 columns
  addTwoTraps(thin, 1, 1, 0, 0, 0, 0, 1, 1);
  // Same ends as the accepted row above, so only the foot's width can cause the rejection.
  thin.mGrL[0][4] = 12;
  thin.mGrR[0][3] = 10;
  thin.lowerLeft = 8;
  thin.upperRight = 13;
  EXPECT_FALSE(two(thin));
}

TEST(DigitTwoTest, LargeLeftTopTrapAtTheBottomByBend) {
  struct Case {
    int cells;
    double bend;
    bool expected;
  } cases[] = {{11, 4.49, false}, {11, 4.5, true}, {10, 4.49, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cells << " " << c.bend);
    AreaFeatures f = twoShape();
    f.bend = c.bend;
    // Row 42 lies past 0.85 of the height. Rejection needs more than 10 cells and a bend under 4.5
    // together, so changing either one restores the 2.
    f.mGrLT.push_back(recordAt(11, 42, c.cells, 10, 12, 40, 44));
    EXPECT_EQ(two(f), c.expected);
  }
}

TEST(DigitTwoTest, ThreeLowTrapsNeedABend) {
  for (double bend : {1.99, 2.0}) {
    AreaFeatures f = twoShape();
    f.bend = bend;
    f.mGrRB.push_back(recordAtFraction(f, 0.5, 0.65));
    // Completes the low trio with RB at 0.65 and the RT at 0.8 from twoShape. It lies below the
    // split row, so the one-per-side limit on left-bottom traps still holds.
    f.mGrLB.push_back(recordAtFraction(f, 0.5, 0.85));
    EXPECT_EQ(two(f), bend == 2.0) << bend;
  }
}

TEST(DigitTwoTest, StrokeCountAndUndefinedSlot) {
  const AreaFeatures f = twoShape();
  for (int n : {0, 1, 7}) EXPECT_TRUE(two(f, false, n)) << n;
  // Area 4 fails the record windows, a plain rejection before the band test runs. Without
  // screening the band test is reached, and its error is passed on. These calls bypass two, which
  // expects no error.
  EXPECT_FALSE(rh(f, 2, 4, false).answer);
  EXPECT_EQ(rh(f, 2, 4, false).error, 0);
  EXPECT_EQ(rh(f, 2, 4, true).error, kErrorUndefined);
}

}  // namespace
}  // namespace tq::recognizer
