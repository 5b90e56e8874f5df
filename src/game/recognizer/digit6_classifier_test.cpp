// The digit 6 classifier through rd: the worked example and its variations,
// the count rules, the loop steps and the opening on the right.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "game/recognizer/recognizer_test_support.h"
#include "game/recognizer/classifiers.h"
#include "game/recognizer/digit6_classifier.h"

namespace tq::recognizer {
namespace {

using testing::at;
using testing::boxArea;
using testing::spanning;

// The worked example: area 1, box columns 5 to 25 and rows 2 to 45, one
// right-top trap above one large loop in the lower half.
AreaFeatures sixExample() {
  AreaFeatures f = boxArea(5, 25, 2, 45);
  f.mGrRT = {spanning(17, 20, 10, 15, 19, 17, 23)};
  f.mV68 = {spanning(15, 33, 50, 10, 20, 25, 40)};
  return f;
}

bool six(const AreaFeatures& f, bool skip, int area = 1) {
  const ClassifierResult r = rd(f, 1, area, skip);
  EXPECT_EQ(r.error, 0);
  return r.answer;
}

struct SixCase {
  const char* name;
  std::function<void(AreaFeatures&)> change;
  bool screened, unscreened;  // skipFalsePositive false, true
};

TEST(DigitSix, WorkedExampleAndItsVariations) {
  const SixCase cases[] = {
      {"worked example", [](AreaFeatures&) {}, true, true},
      {"a second right-top trap", [](AreaFeatures& f) { f.mGrRT.push_back(f.mGrRT[0]); }, false, false},
      {"loop centroid on the middle row",
       [](AreaFeatures& f) { f.mV68[0] = spanning(15, 23.5, 50, 10, 20, 25, 40); }, false, false},
      {"loop reaching up to row 17", [](AreaFeatures& f) { f.mV68[0][5] = 17; }, true, true},
      // The same record as a most-thickened loop: its top row 17 is above
      // 2 + 0.35 x 43 = 17.05.
      {"that loop in mV65 instead",
       [](AreaFeatures& f) {
         f.mV68[0][5] = 17;
         f.mV65 = f.mV68;
         f.mV68.clear();
       },
       false, false},
      {"two large loops", [](AreaFeatures& f) { f.mV68.push_back(f.mV68[0]); }, false, false},
      {"two most-thickened loops and no other",
       [](AreaFeatures& f) {
         f.mV65 = {f.mV68[0], f.mV68[0]};
         f.mV68.clear();
       },
       false, false},
      {"two top traps", [](AreaFeatures& f) { f.mGrT = {at(15, 30), at(16, 31)}; }, false, false},
      {"area 4", [](AreaFeatures&) {}, false, false},
  };
  for (const SixCase& c : cases) {
    SCOPED_TRACE(c.name);
    AreaFeatures f = sixExample();
    c.change(f);
    const int area = std::string(c.name) == "area 4" ? 4 : 1;
    EXPECT_EQ(six(f, false, area), c.screened);
    EXPECT_EQ(six(f, true, area), c.unscreened);
  }
}

TEST(DigitSix, AnAreaWithoutTrapsFailsInBothModes) {
  AreaFeatures f = boxArea(5, 25, 2, 45);
  EXPECT_FALSE(six(f, false));
  EXPECT_FALSE(six(f, true));
  // With the worked example's loop the screening still rejects (R and RT
  // both empty) but the shape decision does not stop at the loop step.
  f.mV68 = sixExample().mV68;
  EXPECT_FALSE(six(f, false));
}

TEST(DigitSix, CountRulesAndSignatures) {
  // Steps 2 and 3 look at the counts only.
  struct Counts {
    const char* name;
    screening::TrapCounts c;  // L R T B LT RB RT LB
    bool passes;
  };
  const Counts rows[] = {
      {"L0 R0 T1 B0 LT1 RB1 RT1 LB1", {0, 0, 1, 0, 1, 1, 1, 1}, true},
      {"the same with R 1", {0, 1, 1, 0, 1, 1, 1, 1}, true},
      {"the same with R 2: R + LT > 2", {0, 2, 1, 0, 1, 1, 1, 1}, false},
      {"L 3: L + LT > 2", {3, 1, 0, 0, 0, 1, 1, 0}, false},
      {"RB 4: T + LT + RB > 3", {0, 1, 0, 0, 0, 4, 1, 0}, false},
      {"R and RT both empty", {1, 0, 0, 0, 0, 1, 0, 0}, false},
      {"only RT", {0, 0, 0, 0, 0, 0, 1, 0}, true},
      {"only RB: no accepted combination", {0, 0, 0, 0, 0, 1, 0, 0}, false},
      {"L1 R0 T1 B0 with LT: not accepted", {1, 0, 1, 0, 1, 0, 1, 0}, false},
  };
  for (const Counts& row : rows) {
    SCOPED_TRACE(row.name);
    const bool passes = !screening::anyRuleFires(digit6::kCountRules, row.c) &&
                        digit6::signatureAccepted(row.c);
    EXPECT_EQ(passes, row.passes);
  }
  // Through rd: the worked example with a third right-top trap on top of a
  // left trap count of 3 is rejected by the screening only.
  AreaFeatures f = sixExample();
  f.mGrL.assign(3, at(6, 24));
  EXPECT_FALSE(six(f, false));
}

TEST(DigitSix, SmallLoopsAtTheTop) {
  // One mV67 loop inside the top window (0.1 to 0.9 of the width, top 0.3
  // of the height) with top row 2: rejected from a height of 9, or from a
  // width of 10 with a height of 7.
  struct Loop {
    int32_t width, height;
    bool result;
  };
  const Loop loops[] = {{2, 9, false}, {2, 8, true}, {10, 7, false}, {10, 6, true}, {9, 8, true}};
  for (const Loop& l : loops) {
    SCOPED_TRACE(std::to_string(l.width) + " x " + std::to_string(l.height));
    AreaFeatures f = sixExample();
    f.mV67 = {spanning(15, 6, 20, 10, 10 + l.width, 2, 2 + l.height)};
    EXPECT_EQ(six(f, false), l.result);
    EXPECT_EQ(six(f, true), l.result);
  }
  // Outside the top window the loop plays no part.
  AreaFeatures f = sixExample();
  f.mV67 = {spanning(15, 20, 20, 10, 30, 2, 40)};
  EXPECT_TRUE(six(f, true));
}

TEST(DigitSix, OpeningOnTheRight) {
  // Rule a: a right trap in the left 0.6 below 0.15 of the height needs a
  // right-top trap below 0.3 or any right-bottom trap.
  AreaFeatures f = sixExample();
  f.mGrRT.clear();
  f.mGrR = {at(12, 20)};
  EXPECT_FALSE(six(f, true));
  f.mGrRB = {at(12, 8)};
  EXPECT_TRUE(six(f, true));

  // Rule b: one top trap and one right-top trap below 0.3 of the height.
  f = sixExample();
  f.mGrT = {at(15, 20)};
  EXPECT_TRUE(six(f, true));
  // With a second right-top trap rule b does not apply and rule c (exactly
  // one right-top trap and nothing else) rejects.
  f.mGrRT.push_back(at(16, 21));
  EXPECT_FALSE(six(f, true));
}

TEST(DigitSix, ForbiddenPlacesAndTopLoops) {
  struct Place {
    const char* name;
    std::function<void(AreaFeatures&)> change;
  };
  const Place places[] = {
      {"left trap right of 0.3", [](AreaFeatures& f) { f.mGrL = {at(12, 24)}; }},
      {"right trap right of 0.65", [](AreaFeatures& f) { f.mGrR = {at(20, 24)}; }},
      {"top trap in the top 0.2", [](AreaFeatures& f) { f.mGrT = {at(15, 8)}; }},
      {"bottom trap in the lower right", [](AreaFeatures& f) { f.mGrB = {at(20, 40)}; }},
      {"two left-top traps", [](AreaFeatures& f) { f.mGrLT = {at(10, 10), at(11, 11)}; }},
      {"right-bottom trap in the lower right", [](AreaFeatures& f) { f.mGrRB = {at(20, 40)}; }},
      {"right-top trap in the top 0.2", [](AreaFeatures& f) { f.mGrRT.push_back(at(17, 5)); }},
      {"left-bottom trap right of half", [](AreaFeatures& f) { f.mGrLB = {at(18, 30)}; }},
      {"two right traps high on the left", [](AreaFeatures& f) { f.mGrR = {at(10, 10), at(11, 12)}; }},
      {"left-top trap at the bottom", [](AreaFeatures& f) { f.mGrLT = {at(10, 44)}; }},
      {"large loop at the top", [](AreaFeatures& f) { f.mV68.push_back(at(15, 10)); }},
      {"thickened loop at the top", [](AreaFeatures& f) { f.mV66 = {at(15, 10)}; }},
      {"most thickened loop at the top", [](AreaFeatures& f) { f.mV65 = {at(15, 10)}; }},
      {"two third-copy loops", [](AreaFeatures& f) { f.mV64 = {at(15, 30), at(15, 31)}; }},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    AreaFeatures f = sixExample();
    p.change(f);
    EXPECT_FALSE(six(f, true));
  }
}

TEST(DigitSix, HostileRecordsEndWithoutError) {
  // A loop of cell count 0 has an infinite centroid row: it fails the
  // screening's record window, but in the shape decision it lies in no top
  // window and below the middle row, so it still counts as the lower loop.
  AreaFeatures f = sixExample();
  f.mV68[0][0] = 0;
  EXPECT_FALSE(six(f, false));
  EXPECT_TRUE(six(f, true));
  f.mV68[0][2] = 0;  // 0 / 0 is NaN: below no row
  EXPECT_FALSE(six(f, true));
  f = sixExample();
  f.x0 = 100, f.x1 = 0, f.y0 = 100, f.y1 = 0;  // the reset box
  EXPECT_FALSE(six(f, false));
  f = sixExample();
  f.mGrRT[0][1] = -170;  // negative sums
  EXPECT_FALSE(six(f, false));
  EXPECT_FALSE(six(f, true, 0));
}

}  // namespace
}  // namespace tq::recognizer
