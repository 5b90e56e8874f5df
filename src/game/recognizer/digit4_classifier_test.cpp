// The digit 4 classifier through rf, with a counting fake for the digit 9
// classifier and a scripted fake for the second left-bottom search that
// records every call and the working copy it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "game/recognizer/recognizer_test_support.h"
#include "game/recognizer/classifiers.h"

namespace tq::recognizer {
namespace {

using testing::at;
using testing::boxArea;

// A 4 on a box of columns 0 to 31 and rows 0 to 47: the opening between
// the two upper strokes (a top trap in the middle band) and one left-bottom
// trap in the lower right part.
AreaFeatures plainFour() {
  AreaFeatures f = boxArea(0, 31, 0, 47);
  f.mGrT = {at(12, 20)};
  f.mGrLB = {at(20, 35)};
  return f;
}

struct NineFake {
  bool answer = false;
  int32_t error = 0;
  int calls = 0;
  int lastArea = 0, lastCount = 0;
  bool lastSkips = false;
  DigitNineCheck check() {
    return [this](const AreaFeatures&, int n, int area, bool skipFp, bool skipProbably4) {
      ++calls;
      lastArea = area;
      lastCount = n;
      lastSkips = skipFp && skipProbably4;
      return ClassifierResult{answer, error};
    };
  }
};

struct RescanFake {
  RecordList found;  // appended on each call
  int32_t error = 0;
  int calls = 0;
  bool cleanWhenCalled = true, emptyWhenCalled = true, leftBottom = true;
  TrapRescan rescan() {
    return [this](TrapFinder finder, Grid& copy, RecordList& results) {
      ++calls;
      leftBottom = leftBottom && finder == TrapFinder::LeftBottom;
      emptyWhenCalled = emptyWhenCalled && results.empty();
      for (const auto& column : copy)
        for (int32_t cell : column) cleanWhenCalled = cleanWhenCalled && (cell == 0 || cell == 1);
      results.insert(results.end(), found.begin(), found.end());
      return error;
    };
  }
};

// A working copy with ink and the loop analysis's marks.
void markWorkingCopy(AreaFeatures& f) {
  testing::paint(f.mV32, 10, 12, 0, 47);
  for (auto& column : f.mV32)
    for (size_t row = 0; row < column.size(); ++row)
      if (column[row] != 1) column[row] = row % 2 ? 2 : 3;
}

struct FourRun {
  ClassifierResult result;
  int nineCalls, rescanCalls;
};

FourRun four(AreaFeatures& f, bool skip, NineFake& nine, RescanFake& rescan, int area = 1) {
  const ClassifierResult r = rf(f, 2, area, skip, rescan.rescan(), nine.check());
  return {r, nine.calls, rescan.calls};
}

TEST(DigitFour, EdgeCases) {
  struct Row {
    const char* name;
    std::function<void(AreaFeatures&)> change;
    bool screened, unscreened;
  };
  const Row rows[] = {
      {"the plain 4", [](AreaFeatures&) {}, true, true},
      {"no trap at all",
       [](AreaFeatures& f) {
         f.mGrT.clear();
         f.mGrLB.clear();
       },
       false, false},
      {"only the left-bottom trap: rule a does not fire", [](AreaFeatures& f) { f.mGrT.clear(); }, false, false},
      {"a top trap low in the box", [](AreaFeatures& f) { f.mGrT = {at(12, 40)}; }, false, false},
      {"a bottom trap near the bottom", [](AreaFeatures& f) { f.mGrB = {at(12, 42)}; }, false, false},
      {"a bottom trap near the top", [](AreaFeatures& f) { f.mGrB = {at(12, 10)}; }, false, false},
      {"a left-top trap low", [](AreaFeatures& f) { f.mGrLT = {at(12, 40)}; }, false, false},
      {"a right-top trap low", [](AreaFeatures& f) { f.mGrRT = {at(12, 40)}; }, false, false},
      {"a left-bottom trap at the bottom", [](AreaFeatures& f) { f.mGrLB.push_back(at(20, 44)); }, false, false},
      {"a left-bottom trap at the top", [](AreaFeatures& f) { f.mGrLB.push_back(at(20, 8)); }, false, false},
      {"a large loop in the lower half", [](AreaFeatures& f) { f.mV68 = {at(12, 30)}; }, false, false},
      {"a thickened loop in the lower half", [](AreaFeatures& f) { f.mV66 = {at(12, 30)}; }, false, false},
      {"a most thickened loop in the lower half", [](AreaFeatures& f) { f.mV65 = {at(12, 30)}; }, false, false},
      {"beside a right-top trap on the left",
       [](AreaFeatures& f) {
         f.mV65 = {at(12, 30)};
         f.mGrRT = {at(6, 20)};
       },
       false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (bool skip : {false, true}) {
      AreaFeatures f = plainFour();
      row.change(f);
      NineFake nine;
      RescanFake rescan;
      const FourRun run = four(f, skip, nine, rescan);
      EXPECT_EQ(run.result.error, 0);
      EXPECT_EQ(run.result.answer, skip ? row.unscreened : row.screened) << (skip ? "skipped" : "screened");
    }
  }
}

TEST(DigitFour, TwoLeftAndTwoLeftBottomTraps) {
  // The screening rejects them; without it the bend branch rejects them
  // below 2.5 and lets them pass at 2.5 (the second search then finds the
  // one lower-right trap).
  auto make = [](double bend) {
    AreaFeatures f = plainFour();
    f.mGrL = {at(3, 20), at(3, 22)};
    f.mGrLB = {at(20, 35), at(22, 36)};
    f.bend = bend;
    return f;
  };
  for (double bend : {0.0, 2.5}) {
    SCOPED_TRACE(bend);
    AreaFeatures f = make(bend);
    NineFake nine;
    RescanFake rescan;
    rescan.found = {at(20, 35)};
    EXPECT_FALSE(four(f, false, nine, rescan).result.answer);
    AreaFeatures g = make(bend);
    NineFake nine2;
    RescanFake rescan2;
    rescan2.found = {at(20, 35)};
    const FourRun run = four(g, true, nine2, rescan2);
    EXPECT_EQ(run.result.answer, bend == 2.5);
    EXPECT_EQ(run.rescanCalls, bend == 2.5 ? 1 : 0);
  }
}

TEST(DigitFour, AsksTheNineClassifierOnlyBelowTheBendThreshold) {
  const double justBelow = std::nextafter(2.5, 0.0);
  struct Row {
    double bend;
    int calls;
  };
  for (const Row& row : {Row{0.0, 1}, Row{justBelow, 1}, Row{2.5, 0}, Row{7.0, 0}, Row{std::nan(""), 0}}) {
    SCOPED_TRACE(row.bend);
    AreaFeatures f = plainFour();
    f.bend = row.bend;
    NineFake nine;
    RescanFake rescan;
    const FourRun run = four(f, false, nine, rescan);
    EXPECT_TRUE(run.result.answer);
    EXPECT_EQ(run.nineCalls, row.calls);
    if (row.calls) {
      EXPECT_EQ(nine.lastArea, 1);
      EXPECT_EQ(nine.lastCount, 2);
      EXPECT_TRUE(nine.lastSkips);
    }
  }
  // Area 4: the bend is NaN whatever the features hold, so the 9 is not
  // asked, and the band test reports 1010.
  AreaFeatures f = plainFour();
  NineFake nine;
  RescanFake rescan;
  const FourRun run = four(f, true, nine, rescan, 4);
  EXPECT_EQ(run.result.error, kErrorUndefined);
  EXPECT_EQ(run.nineCalls, 0);
}

TEST(DigitFour, ANineAnswerStandsInForTheTopBandAndTheMiddleBand) {
  // Ink across the top rows: the top band test rejects unless the 9 answer
  // is true (then it is not asked).
  AreaFeatures f = plainFour();
  testing::paint(f.grid, 0, 20, 0, 1);
  NineFake no, yes;
  yes.answer = true;
  RescanFake rescan;
  EXPECT_FALSE(four(f, true, no, rescan).result.answer);
  AreaFeatures g = f;
  EXPECT_TRUE(four(g, true, yes, rescan).result.answer);
  // At a bend of 2.5 the deeper top band rejects and the 9 is not asked.
  g = f;
  g.bend = 2.5;
  NineFake yes2;
  yes2.answer = true;
  EXPECT_FALSE(four(g, true, yes2, rescan).result.answer);
  EXPECT_EQ(yes2.calls, 0);

  // No trap in the middle band: only a 9 answer lets it pass.
  f = plainFour();
  f.mGrT = {at(12, 10)};
  NineFake no2, yes3;
  yes3.answer = true;
  EXPECT_FALSE(four(f, true, no2, rescan).result.answer);
  AreaFeatures h = f;
  EXPECT_TRUE(four(h, true, yes3, rescan).result.answer);
  // A right-top trap in the middle band does as well as a top trap.
  h = f;
  h.mGrRT = {at(20, 20)};
  NineFake no3;
  EXPECT_TRUE(four(h, true, no3, rescan).result.answer);
}

TEST(DigitFour, SecondSearchOnTheCleanedWorkingCopy) {
  struct Row {
    const char* name;
    RecordList leftBottom;  // the area's own
    RecordList found;       // what the second search finds
    bool result;
    int searches;
  };
  const Row rows[] = {
      {"one lower-right trap: no search", {at(20, 35)}, {}, true, 0},
      {"none, and one found", {}, {at(20, 35)}, true, 1},
      {"none, and none found", {}, {}, false, 1},
      {"none, and two found", {}, {at(20, 35), at(22, 36)}, false, 1},
      {"none, and one found outside the window", {}, {at(5, 35)}, false, 1},
      {"two, and one found", {at(20, 35), at(22, 36)}, {at(20, 35)}, true, 1},
      {"two, and two found", {at(20, 35), at(22, 36)}, {at(20, 35), at(22, 36)}, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AreaFeatures f = plainFour();
    f.mGrLB = row.leftBottom;
    markWorkingCopy(f);
    f.mV69 = {at(1, 1), at(2, 2)};  // left over from an earlier classifier
    const AreaFeatures before = f;
    NineFake nine;
    nine.answer = true;  // the area's own left-bottom count may be 0
    RescanFake rescan;
    rescan.found = row.found;
    const FourRun run = four(f, true, nine, rescan);
    EXPECT_EQ(run.result.answer, row.result);
    EXPECT_EQ(run.rescanCalls, row.searches);
    if (row.searches == 0) {
      EXPECT_EQ(f.mV32, before.mV32);
      EXPECT_EQ(f.mV69, before.mV69);
      continue;
    }
    EXPECT_TRUE(rescan.leftBottom);
    EXPECT_TRUE(rescan.cleanWhenCalled);
    EXPECT_TRUE(rescan.emptyWhenCalled);
    EXPECT_EQ(f.mV69, row.found);
    // Ink stays, every mark is 0.
    for (size_t c = 0; c < f.mV32.size(); ++c)
      for (size_t r = 0; r < f.mV32[c].size(); ++r)
        EXPECT_EQ(f.mV32[c][r], before.mV32[c][r] == 1 ? 1 : 0);
  }
}

TEST(DigitFour, CallsThatStopEarlyChangeNothing) {
  AreaFeatures f = plainFour();
  f.mGrLB.clear();
  f.mGrB = {at(12, 42)};  // rejected at the lower windows
  markWorkingCopy(f);
  f.mV69 = {at(1, 1)};
  const AreaFeatures before = f;
  NineFake nine;
  RescanFake rescan;
  EXPECT_FALSE(four(f, true, nine, rescan).result.answer);
  EXPECT_EQ(rescan.calls, 0);
  EXPECT_EQ(f.mV32, before.mV32);
  EXPECT_EQ(f.mV69, before.mV69);
}

TEST(DigitFour, AFallingTopEdgeRejects) {
  // Top profile falling by one row per column for eleven columns.
  AreaFeatures f = plainFour();
  for (int c = 0; c <= 31; ++c) testing::paint(f.grid, c, c, std::min(c, 11), std::min(c, 11));
  NineFake nine;
  RescanFake rescan;
  EXPECT_TRUE(bb(f, 1).answer);
  EXPECT_FALSE(four(f, false, nine, rescan).result.answer);
  EXPECT_FALSE(four(f, true, nine, rescan).result.answer);
}

TEST(DigitFour, ErrorsComeBackAsResultsAndLeaveWhatWasDone) {
  // The 9 classifier's error.
  AreaFeatures f = plainFour();
  NineFake nine;
  nine.error = kErrorNullReference;
  RescanFake rescan;
  EXPECT_EQ(four(f, true, nine, rescan).result.error, kErrorNullReference);
  // The search's error: mV69 holds what it appended before failing.
  f = plainFour();
  f.mGrLB.clear();
  NineFake yes;
  yes.answer = true;
  RescanFake failing;
  failing.error = kErrorRange;
  EXPECT_EQ(four(f, true, yes, failing).result.error, kErrorRange);
  // A working copy the grid sizes claim to be larger than it is: the
  // cleaning stops with the range error at the first missing column, the
  // cells before it cleaned and mV69 already replaced.
  f = plainFour();
  f.mGrLB.clear();
  markWorkingCopy(f);
  f.mV69 = {at(1, 1)};
  f.mV1 = 40;
  RescanFake rescan2;
  NineFake yes2;
  yes2.answer = true;
  EXPECT_EQ(four(f, true, yes2, rescan2).result.error, kErrorRange);
  EXPECT_EQ(rescan2.calls, 0);
  EXPECT_TRUE(f.mV69.empty());
  EXPECT_EQ(f.mV32[31][47], 0);
}

}  // namespace
}  // namespace tq::recognizer
