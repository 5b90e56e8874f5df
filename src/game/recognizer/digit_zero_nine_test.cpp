// The digit 0 and 9 classifiers rule by rule: a fixture that each accepts,
// and one change per row that a single rule decides.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "game/recognizer/classifiers.h"
#include "game/recognizer/recognizer_test_support.h"

namespace tq::recognizer {
namespace {

using testing::at;
using testing::boxArea;
using testing::paint;
using testing::spanning;

// --- rj ---------------------------------------------------------------------------------

// A 0 in a box of columns 0..20 and rows 0..30: ink along the top and the
// bottom rows, one big loop spanning the middle and centred in it.
AreaFeatures zero() {
  // The trap lists stay empty, so the count and pattern screens have nothing to reject and each
  // case brings in its own traps.
  AreaFeatures f = boxArea(0, 20, 0, 30);
  paint(f.grid, 0, 20, 0, 0);
  paint(f.grid, 0, 20, 30, 30);
  // Leaves room on each side: the loop starts at column 4 and row 4, where 8 and 12 are the
  // limits, and ends at column 16 and row 26, where 12 and 18 are.
  f.mV68 = {spanning(10, 15, 100, 4, 16, 4, 26)};
  f.bend = 5;
  return f;
}

// Each change is judged with and without the screens. A row that expects false and then true is
// decided by a screen alone, such as T = 2 with B = 1; a row that expects false twice fails a rule
// that skipFalsePositive leaves in force.
TEST(DigitZero, EachRuleOnTheAcceptedZero) {
  struct Case {
    const char* name;
    // Changes the fixture in place. A replaced loop or grid drops the old one entirely, which is
    // why the top-band cases paint the bottom row again.
    std::function<void(AreaFeatures&)> change;
    // The centre cases sit around the limit of 36 % of the width, column 7.2 here: 7.0 fails in
    // both runs, and 7.2 passes because only a smaller value is refused. It also clears the mV68
    // window, which starts at 7.18.
    bool screened, unscreened;
  } cases[] = {
      {"as it is", [](AreaFeatures&) {}, true, true},
      {"the loop in mV66 instead", [](AreaFeatures& f) { f.mV66 = f.mV68, f.mV68.clear(); }, true, true},
      {"the loop in mV65 instead", [](AreaFeatures& f) { f.mV65 = f.mV68, f.mV68.clear(); }, true, true},
      {"no loop", [](AreaFeatures& f) { f.mV68.clear(); }, false, false},
      {"three big loops", [](AreaFeatures& f) { f.mV68.assign(3, f.mV68[0]); }, false, false},
      // Two big loops: mV66's is judged, both must lie in mV68's window.
      {"two big loops and one in mV66",
       [](AreaFeatures& f) { f.mV66 = f.mV68, f.mV68.assign(2, f.mV68[0]); }, true, true},
      {"centre at 35 % of the width", [](AreaFeatures& f) { f.mV68 = {spanning(7.0, 15, 100, 4, 16, 4, 26)}; },
       false, false},
      {"centre at 36 % of the width", [](AreaFeatures& f) { f.mV68 = {spanning(7.2, 15, 100, 4, 16, 4, 26)}; },
       true, true},
      {"centre at 35 % of the height, no pairs",
       [](AreaFeatures& f) { f.mV68 = {spanning(10, 10.5, 100, 4, 16, 4, 26)}; }, true, true},
      {"centre at 35 % of the height, a pair of two",
       [](AreaFeatures& f) { f.mV68 = {spanning(10, 10.5, 100, 4, 16, 4, 26)}, f.mGrL = {at(5, 15)}, f.mGrR = {at(15, 15)}; },
       false, false},
      {"centre at 30 % of the height", [](AreaFeatures& f) { f.mV68 = {spanning(10, 9, 100, 4, 16, 4, 26)}; }, false,
       false},
      {"a loop short of the middle band", [](AreaFeatures& f) { f.mV68 = {spanning(10, 15, 100, 9, 16, 4, 26)}; },
       false, false},
      {"one opposite pair of two", [](AreaFeatures& f) { f.mGrT = {at(10, 3)}, f.mGrB = {at(10, 27)}; }, true, true},
      {"two opposite pairs of two",
       [](AreaFeatures& f) { f.mGrT = {at(10, 3)}, f.mGrB = {at(10, 27)}, f.mGrLT = {at(4, 4)}, f.mGrRB = {at(16, 26)}; },
       false, false},
      {"T = 2 and B = 1 (rule 8)", [](AreaFeatures& f) { f.mGrT = {at(8, 3), at(12, 3)}, f.mGrB = {at(10, 27)}; },
       false, true},
      {"the pattern L + B + RT", [](AreaFeatures& f) { f.mGrL = {at(3, 8)}, f.mGrB = {at(10, 27)}, f.mGrRT = {at(17, 5)}; },
       false, true},
      {"an L trap at 99 % of the width", [](AreaFeatures& f) { f.mGrL = {at(19.8, 8)}; }, false, true},
      {"four columns in the top band",
       [](AreaFeatures& f) { f.grid = Grid{}, paint(f.grid, 0, 3, 0, 0), paint(f.grid, 0, 20, 30, 30); }, false, false},
      {"five columns in the top band",
       [](AreaFeatures& f) { f.grid = Grid{}, paint(f.grid, 0, 4, 0, 0), paint(f.grid, 0, 20, 30, 30); }, true, true},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case keeps one change from leaking into the next.
    AreaFeatures f = zero();
    c.change(f);
    EXPECT_EQ(rj(f, 1, 1, false).answer, c.screened) << c.name;
    EXPECT_EQ(rj(f, 1, 1, true).answer, c.unscreened) << c.name << " (screen skipped)";
  }
}

// --- ra ---------------------------------------------------------------------------------

// A 9 in a box of columns 0..20 and rows 0..40: a big loop in the upper
// part, one left-bottom trap, ink across the top, bent strokes.
AreaFeatures nine() {
  // The loop is centred at row 10 of 0..40, and all 21 columns have ink in the top row. The LT
  // trap stays when a case removes the LB trap, so swapping LB for an L leaves one L and one LT,
  // which is accepted.
  AreaFeatures f = boxArea(0, 20, 0, 40);
  paint(f.grid, 0, 20, 0, 0);
  f.mV68 = {spanning(10, 10, 60, 5, 15, 5, 17)};
  f.mGrLB = {at(8, 30)};
  f.mGrLT = {at(6, 28)};
  f.bend = 4;
  return f;
}

// Cases come in neighbours on both sides of a limit. A bend of 1.3 passes and 1.29 fails; an R
// trap two columns wide needs 12 rows and fails with 11, while three columns fail even with 12; 11
// of 21 top columns pass and 10 do not.
TEST(DigitNine, EachRuleOnTheAcceptedNine) {
  struct Case {
    const char* name;
    std::function<void(AreaFeatures&)> change;
    bool result;  // both flags false
    // Only two rows differ from result, the bend of 1.29 and the 10 of 21 top columns, so those
    // are the rules the flags can switch off. The trap and loop cases must come out the same
    // either way.
    bool bothSkipped;
  } cases[] = {
      {"as it is", [](AreaFeatures&) {}, true, true},
      {"no L and no LB (rule 2)", [](AreaFeatures& f) { f.mGrLB.clear(); }, false, false},
      {"two LB traps", [](AreaFeatures& f) { f.mGrLB.push_back(at(12, 32)); }, false, false},
      {"one L and one LT, no LB", [](AreaFeatures& f) { f.mGrLB.clear(), f.mGrL = {at(4, 30)}; }, true, true},
      {"no loop", [](AreaFeatures& f) { f.mV68.clear(); }, false, false},
      {"the loop low", [](AreaFeatures& f) { f.mV68 = {spanning(10, 30, 60, 5, 15, 25, 37)}; }, false, false},
      {"bend exactly 1.3", [](AreaFeatures& f) { f.bend = 1.3; }, true, true},
      {"bend 1.29", [](AreaFeatures& f) { f.bend = 1.29; }, false, true},
      {"an R trap two columns wide and 11 high",
       [](AreaFeatures& f) { f.mGrR = {spanning(10, 30, 20, 10, 11, 24, 35)}; }, false, false},
      {"an R trap two columns wide and 12 high",
       [](AreaFeatures& f) { f.mGrR = {spanning(10, 30, 20, 10, 11, 24, 36)}; }, true, true},
      {"an R trap three columns wide", [](AreaFeatures& f) { f.mGrR = {spanning(10, 30, 20, 9, 11, 24, 36)}; }, false,
       false},
      {"a small low loop 10 high", [](AreaFeatures& f) { f.mV67 = {spanning(10, 34, 20, 8, 10, 29, 39)}; }, false,
       false},
      {"a small low loop 9 high and 9 wide", [](AreaFeatures& f) { f.mV67 = {spanning(10, 34, 20, 5, 14, 30, 39)}; },
       false, false},
      {"a small low loop 6 high", [](AreaFeatures& f) { f.mV67 = {spanning(10, 34, 20, 4, 15, 31, 37)}; }, true, true},
      {"10 of 21 top columns", [](AreaFeatures& f) { f.grid = Grid{}, paint(f.grid, 0, 9, 0, 0); }, false, true},
      {"11 of 21 top columns", [](AreaFeatures& f) { f.grid = Grid{}, paint(f.grid, 0, 10, 0, 0); }, true, true},
  };
  for (const Case& c : cases) {
    AreaFeatures f = nine();
    c.change(f);
    // The second and third arguments are fixed at 1; area 1 is a valid slot, so the relative
    // windows have real bounds.
    EXPECT_EQ(ra(f, 1, 1, false, false).answer, c.result) << c.name;
    EXPECT_EQ(ra(f, 1, 1, true, true).answer, c.bothSkipped) << c.name << " (both skipped)";
  }
}

// Both calls answer no, but for different reasons, so the pair has to be read together.
TEST(DigitNine, AnAreaOutsideTheSlotsMakesTheBendNaN) {
  // Relative windows fail for area 4, so the loop test finds nothing; the
  // bend rules never reject.
  AreaFeatures f = nine();
  f.bend = 0.1;
  // Area 4 lies outside the valid 1..3, which makes the window bounds NaN. Every comparison with
  // NaN is false, so no loop is found and the answer is no whatever the bend.
  EXPECT_FALSE(ra(f, 1, 4, true, false).answer);
  // With a valid area the loop is found, and the bend of 0.1 rejects instead. This also shows that
  // setting the first flag alone does not switch the bend rule off.
  EXPECT_FALSE(ra(f, 1, 1, true, false).answer);
}

}  // namespace
}  // namespace tq::recognizer
