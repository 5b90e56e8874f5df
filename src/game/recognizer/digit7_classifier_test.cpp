// The digit 7 classifier: its edge cases through rcAsking with a recording
// fake for the digit 1 classifier and the band tests (so the order of what
// it asks shows), and through rc with the real questions on painted grids.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "game/recognizer/recognizer_test_support.h"
#include "game/recognizer/classifiers.h"
#include "game/recognizer/digit7_classifier.h"

namespace tq::recognizer {
namespace {

using testing::at;
using testing::boxArea;

// A 7: one left-bottom trap under the bar, one right trap right of the
// diagonal, no loop.
AreaFeatures plainSeven() {
  // The box spans columns 0 to 31 and rows 0 to 47, so window fractions scale by 31 and 47: the
  // left-bottom trap at column 8, row 20 lies at about 0.26 and 0.43.
  AreaFeatures f = boxArea(0, 31, 0, 47);
  f.mGrLB = {at(8, 20)};
  f.mGrR = {at(24, 35)};
  return f;
}

// Answers and records every question rcAsking puts.
struct SevenFake {
  bool one = false;
  // A question without an entry is answered false. Doubles are compared exactly, so a key must use
  // the same literal as rcAsking, such as 0.65 or 0.7.
  std::map<std::tuple<int, double, bool>, bool> top;  // (depth, maxValue, absolute)
  bool bottom = false;
  int32_t topError = 0;
  std::vector<std::string> calls;

  // The context is the fake's own address, put there by questions(), so the fake must stay alive
  // and in place while rcAsking runs.
  static SevenFake& self(void* c) { return *static_cast<SevenFake*>(c); }
  static ClassifierResult askOne(void* c, const AreaFeatures&, int n, int area, bool skipFp, bool skipTop) {
    self(c).calls.push_back("one " + std::to_string(n) + " " + std::to_string(area) + (skipFp ? " skip" : "") +
                            (skipTop ? " top" : ""));
    return {self(c).one, 0};
  }
  static std::string band(const char* name, int depth, double maxValue, bool absolute) {
    char text[64];
    // %g drops trailing zeros, so 0.70 is recorded as "0.7"; the expected strings in the tests
    // depend on this form.
    std::snprintf(text, sizeof text, "%s %d %g %s", name, depth, maxValue, absolute ? "abs" : "box");
    return text;
  }
  static ClassifierResult askTop(void* c, const AreaFeatures&, int, int depth, double maxValue, bool absolute) {
    SevenFake& fake = self(c);
    fake.calls.push_back(band("top", depth, maxValue, absolute));
    // The question is recorded before the error returns, and the error wins over any answer set in
    // the map.
    if (fake.topError != 0) return {false, fake.topError};
    const auto it = fake.top.find({depth, maxValue, absolute});
    return {it != fake.top.end() && it->second, 0};
  }
  static ClassifierResult askBottom(void* c, const AreaFeatures&, int, int depth, double maxValue,
                                    bool absolute) {
    self(c).calls.push_back(band("bottom", depth, maxValue, absolute));
    return {self(c).bottom, 0};
  }
  digit7::SevenQuestions questions() { return {this, askOne, askTop, askBottom}; }

  // A fake whose top bar (depth 10, share of the box) holds.
  static SevenFake withTopBar() {
    // The digit 1 and bottom band answers stay false, so no question stops the features and their
    // trap counts and places decide the result.
    SevenFake fake;
    fake.top[{10, 0.55, false}] = true;
    return fake;
  }
};

// The area is fixed at 1; n has no effect on the decision here and only shows up in the recorded
// digit 1 question.
ClassifierResult seven(const AreaFeatures& f, bool skip, SevenFake& fake, int n = 1) {
  return digit7::rcAsking(f, n, 1, skip, fake.questions());
}

TEST(DigitSeven, AsksTheOneClassifierThenTheBarTestsInOrder) {
  struct Row {
    const char* name;
    bool one;
    std::vector<std::tuple<int, double, bool>> topTrue;
    bool bottom;
    bool result;
    std::vector<std::string> calls;
  };
  // In the first two rows the shortcut returns at the first bar that holds. The second row sets
  // the bottom band to true to prove it is never asked: that answer would otherwise reject. In the
  // third row all three bars fail and the normal path follows.
  const Row rows[] = {
      {"a 1 with a bar two rows deep", true, {{2, 0.65, true}}, false, true, {"one 3 1 skip top", "top 2 0.65 abs"}},
      {"a 1 with a bar five rows deep",
       true,
       {{5, 0.7, true}},
       true,
       true,
       {"one 3 1 skip top", "top 2 0.65 abs", "top 7 0.95 abs", "top 5 0.7 abs"}},
      {"a 1 without a bar goes on to the top bar",
       true,
       {{10, 0.55, false}},
       false,
       true,
       {"one 3 1 skip top", "top 2 0.65 abs", "top 7 0.95 abs", "top 5 0.7 abs", "top 10 0.55 box",
        "bottom 5 0.2 box"}},
      {"not a 1", false, {{10, 0.55, false}}, false, true, {"one 3 1 skip top", "top 10 0.55 box", "bottom 5 0.2 box"}},
      {"no top bar", false, {}, false, false, {"one 3 1 skip top", "top 10 0.55 box"}},
      {"ink in the bottom band",
       false,
       {{10, 0.55, false}},
       true,
       false,
       {"one 3 1 skip top", "top 10 0.55 box", "bottom 5 0.2 box"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The plain 7 passes the screening, and the screening asks nothing, so both modes must give
    // the same result and the same calls. Each mode gets a new fake, because calls only grows.
    for (bool skip : {false, true}) {
      SevenFake fake;
      fake.one = row.one;
      for (const auto& key : row.topTrue) fake.top[key] = true;
      fake.bottom = row.bottom;
      const ClassifierResult r = seven(plainSeven(), skip, fake, 3);
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(r.answer, row.result);
      EXPECT_EQ(fake.calls, row.calls);
    }
  }
}

TEST(DigitSeven, TheShortcutSkipsTheLaterSteps) {
  // Two left traps right of the one right trap would reject in step 12, but
  // a 1 with a bar is accepted before.
  AreaFeatures f = plainSeven();
  // Right column 3 is less than left columns 6 and 7, which is the rejected layout. The right
  // trap's row 36 is below rows 30 and 32, so the later above-and-left test cannot be what
  // rejects.
  f.mGrL = {at(6, 30), at(7, 32)};
  f.mGrR = {at(3, 36)};
  SevenFake fake;
  fake.one = true;
  fake.top[{2, 0.65, true}] = true;
  EXPECT_TRUE(seven(f, true, fake).answer);
  // The same features now take the normal path: the top bar holds, the bottom band is empty, and
  // the two-left-traps test is reached.
  fake.one = false;
  fake.top[{10, 0.55, false}] = true;
  EXPECT_FALSE(seven(f, true, fake).answer);
}

TEST(DigitSeven, CountRulesAndSignatures) {
  struct Row {
    const char* name;
    std::function<void(AreaFeatures&)> change;
    bool screened, unscreened;
  };
  // Rows that are false in both columns break a rule that the shape decision repeats without
  // screening. The loop at column 40, row 60 is outside the box, yet it rejects because the
  // decision only asks whether the loop lists are empty. The top trap at column 10, row 30 lies at
  // about 0.32 and 0.64, inside the forbidden 0 to 0.5 by 0.25 to 1.
  const Row rows[] = {
      {"the plain 7", [](AreaFeatures&) {}, true, true},
      {"no left-bottom trap", [](AreaFeatures& f) { f.mGrLB.clear(); }, false, false},
      {"no trap at all",
       [](AreaFeatures& f) {
         f.mGrLB.clear();
         f.mGrR.clear();
       },
       false, false},
      // Signature row 2: L and B empty, the six others not.
      {"signature row 2",
       [](AreaFeatures& f) {
         // Column 20 is about 0.65 of the width, right of the forbidden half for low top traps, so
         // without screening the shape is accepted and only the signature table rejects it.
         f.mGrT = {at(20, 4)};
         f.mGrLT = {at(20, 20)};
         f.mGrRB = {at(20, 20)};
         f.mGrRT = {at(20, 20)};
       },
       false, true},
      {"two top and two right-top traps",
       [](AreaFeatures& f) {
         f.mGrT = {at(20, 4), at(21, 4)};
         f.mGrRT = {at(20, 20), at(21, 20)};
         // The left trap keeps this row on the pair rule: with L empty, the counts would match
         // rejected signature row 8 and the test would pass for another reason.
         f.mGrL = {at(4, 30)};
       },
       false, true},
      {"two top traps and one right-top trap",
       [](AreaFeatures& f) {
         f.mGrT = {at(20, 4), at(21, 4)};
         // One record is below the two that the pair rule needs in each list, so it does not fire.
         f.mGrRT = {at(20, 20)};
         f.mGrL = {at(4, 30)};
       },
       true, true},
      // The triple (B, LT, RT) with two records each.
      {"a triple of lists with two records each",
       [](AreaFeatures& f) {
         f.mGrL = {at(4, 30)};
         f.mGrB = {at(20, 30), at(21, 30)};
         f.mGrLT = {at(20, 20), at(21, 20)};
         f.mGrRT = {at(20, 20), at(21, 20)};
       },
       false, true},
      {"the same triple with one list at one record",
       [](AreaFeatures& f) {
         f.mGrL = {at(4, 30)};
         f.mGrB = {at(20, 30), at(21, 30)};
         f.mGrLT = {at(20, 20), at(21, 20)};
         // Dropping this list to one record is the sole change from the row before, which shows
         // that every list of a triple must hold two.
         f.mGrRT = {at(20, 20)};
       },
       true, true},
      {"a loop inside the box", [](AreaFeatures& f) { f.mV66 = {at(15, 24)}; }, false, false},
      {"a loop outside the box", [](AreaFeatures& f) { f.mV65 = {at(40, 60)}; }, false, false},
      {"a top trap low on the left", [](AreaFeatures& f) { f.mGrT = {at(10, 30)}; }, false, false},
      {"a left-top trap at the bottom", [](AreaFeatures& f) { f.mGrLT = {at(20, 44)}; }, false, false},
      {"a right-bottom trap at the top", [](AreaFeatures& f) { f.mGrRB = {at(10, 2)}; }, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AreaFeatures f = plainSeven();
    row.change(f);
    SevenFake screened = SevenFake::withTopBar(), unscreened = SevenFake::withTopBar();
    EXPECT_EQ(seven(f, false, screened).answer, row.screened);
    EXPECT_EQ(seven(f, true, unscreened).answer, row.unscreened);
  }
}

TEST(DigitSeven, RightTrapsLeftOfAndAboveLeftTraps) {
  struct Row {
    const char* name;
    RecordList left, right;
    bool result;
  };
  // The first three rows keep the right trap at row 36, below every left trap, so only the
  // two-left-traps test can reject. The last three have one left trap, so only the pairwise
  // above-and-left test can. Both compare strictly: at equal columns 10 and 10, or equal rows 30
  // and 30, the shape passes.
  const Row rows[] = {
      {"one right trap left of both left traps", {at(10, 30), at(12, 32)}, {at(8, 36)}, false},
      {"a tie with the first left trap", {at(10, 30), at(12, 32)}, {at(10, 36)}, true},
      {"left of the first only", {at(10, 30), at(6, 32)}, {at(8, 36)}, true},
      {"strictly above and left", {at(10, 30)}, {at(8, 28)}, false},
      {"same row", {at(10, 30)}, {at(8, 30)}, true},
      {"same column", {at(10, 30)}, {at(10, 28)}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AreaFeatures f = plainSeven();
    f.mGrL = row.left;
    f.mGrR = row.right;
    SevenFake fake = SevenFake::withTopBar();
    EXPECT_EQ(seven(f, true, fake).answer, row.result);
  }
}

TEST(DigitSeven, SparseSignaturesChooseTheBarDepthByTheBend) {
  // L 1, B 1, LB 1 (or R 1 instead of L) and nothing else.
  struct Row {
    double bend;
    bool rightInsteadOfLeft;
    const char* asked;
  };
  // The next double above 2.3 pins the comparison as strictly greater: 2.3 itself still gives
  // depth 5. NaN compares false and gives depth 5 too.
  const double justAbove = std::nextafter(2.3, 3.0);
  const Row rows[] = {{2.3, false, "top 5 0.7 abs"},
                      {justAbove, false, "top 7 0.7 abs"},
                      {std::nan(""), true, "top 5 0.7 abs"},
                      {justAbove, true, "top 7 0.7 abs"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.asked);
    AreaFeatures f = plainSeven();
    f.bend = row.bend;
    // The plain 7's right trap has to go first, since the sparse step needs exactly one of L and R
    // to hold a single trap and the other to be empty.
    f.mGrR.clear();
    (row.rightInsteadOfLeft ? f.mGrR : f.mGrL) = {at(row.rightInsteadOfLeft ? 24 : 4, 36)};
    f.mGrB = {at(12, 36)};
    SevenFake fake = SevenFake::withTopBar();
    // Only the depth 10 bar is set, so the sparse step's own bar question is answered false and
    // rejects. The digit 1 answer is false, so the shortcut cannot have put the identical depth 5
    // question.
    EXPECT_FALSE(seven(f, true, fake).answer);
    EXPECT_EQ(fake.calls.back(), row.asked);
    fake.calls.clear();
    // Character 4 of the expected text, just after "top ", is the depth digit. Setting that answer
    // to true must turn the rejection into acceptance.
    fake.top[{row.asked[4] == '5' ? 5 : 7, 0.7, true}] = true;
    EXPECT_TRUE(seven(f, true, fake).answer);
  }
  // Two bottom traps: the step does not apply.
  AreaFeatures f = plainSeven();
  f.mGrR.clear();
  f.mGrL = {at(4, 36)};
  // The sparse step needs exactly one bottom trap; with two, the bottom band stays the last
  // question.
  f.mGrB = {at(12, 36), at(13, 36)};
  SevenFake fake = SevenFake::withTopBar();
  EXPECT_TRUE(seven(f, true, fake).answer);
  EXPECT_EQ(fake.calls.back(), "bottom 5 0.2 box");
}

TEST(DigitSeven, BandErrorsComeBackAsResults) {
  SevenFake fake;
  // With no digit 1 answer, the first band question is the depth 10 top bar. Its error must be
  // handed back unchanged, not turned into a plain no with error 0.
  fake.topError = kErrorUndefined;
  EXPECT_EQ(seven(plainSeven(), true, fake).error, kErrorUndefined);
}

// With the real questions: a full-width bar on top and a stroke down to the
// lower left.
AreaFeatures paintedSeven() {
  // The trap lists stay as set by hand; painting changes the grid alone, which the real band
  // questions depend on.
  AreaFeatures f = plainSeven();
  testing::paint(f.grid, 0, 31, 0, 2);
  for (int row = 3; row <= 47; ++row) {
    // Integer division moves the stroke from column 30 at row 3 to column 7 at row 47 (47 x 24 /
    // 47 = 24, and 31 - 24 = 7), two cells wide in each row.
    const int column = 31 - (row * 24) / 47;
    testing::paint(f.grid, column - 1, column, row, row);
  }
  return f;
}

TEST(DigitSeven, RealQuestionsOnAPaintedGrid) {
  AreaFeatures f = paintedSeven();
  EXPECT_TRUE(rc(f, 1, 1, false).answer);
  EXPECT_TRUE(rc(f, 1, 1, true).answer);
  // A wide bottom bar fails the bottom band.
  testing::paint(f.grid, 0, 31, 46, 47);
  EXPECT_FALSE(rc(f, 1, 1, false).answer);
  // No bar on top.
  f = paintedSeven();
  // The grid is indexed by column first. Rows 0 to 9 match the depth 10 of the top bar question,
  // so the upper part of the stroke is cleared along with the bar.
  for (auto& column : f.grid)
    for (int row = 0; row <= 9; ++row) column[row] = 0;
  EXPECT_FALSE(rc(f, 1, 1, true).answer);
  // Area 4: the band tests report 1010.
  EXPECT_EQ(rc(paintedSeven(), 1, 4, true).error, kErrorUndefined);
  EXPECT_EQ(rc(paintedSeven(), 1, 4, false).error, 0);  // the screening rejects first
}

}  // namespace
}  // namespace tq::recognizer
