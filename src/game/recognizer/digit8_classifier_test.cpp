// The digit 8 classifier through rb, on a box of columns 0 to 31 and rows
// 0 to 47: the upper loop window reaches down to row 21.15, the lower one
// starts at row 25.85, the waist windows span rows 11.75 to 35.25.
#include <gtest/gtest.h>

#include <functional>

#include "game/recognizer/recognizer_test_support.h"
#include "game/recognizer/classifiers.h"

namespace tq::recognizer {
namespace {

using testing::at;
using testing::boxArea;

AreaFeatures plainEight() {
  AreaFeatures f = boxArea(0, 31, 0, 47);
  f.mV68 = {at(15, 12), at(15, 36)};
  f.mGrL = {at(5, 24)};
  f.mGrR = {at(26, 24)};
  return f;
}

// Only the upper large loop, a small loop of `cells` cells standing in for
// the lower one, and the plain 8's waist.
AreaFeatures smallLowerLoop(int32_t cells) {
  AreaFeatures f = plainEight();
  f.mV68 = {at(15, 12)};
  f.mV67 = {at(15, 36, cells)};
  return f;
}

struct EightCase {
  const char* name;
  std::function<AreaFeatures()> make;
  bool screened, unscreened;  // skipFalsePositive false, true
};

TEST(DigitEight, EdgeCases) {
  const EightCase cases[] = {
      {"the plain 8", plainEight, true, true},
      {"waist rows equal to the loop rows",
       [] {
         AreaFeatures f = plainEight();
         f.mGrL = {at(5, 12)};
         f.mGrR = {at(26, 36)};
         return f;
       },
       false, false},
      {"two loops and no trap",
       [] {
         AreaFeatures f = plainEight();
         f.mGrL.clear();
         f.mGrR.clear();
         return f;
       },
       false, false},
      {"only the upper loop",
       [] {
         AreaFeatures f = plainEight();
         f.mV68 = {at(15, 12)};
         return f;
       },
       false, false},
      {"a small loop of 30 cells stands in", [] { return smallLowerLoop(30); }, true, true},
      {"a small loop of 29 cells does not", [] { return smallLowerLoop(29); }, false, false},
      {"with two right waist traps",
       [] {
         AreaFeatures f = smallLowerLoop(30);
         f.mGrR.push_back(at(27, 22));
         return f;
       },
       false, false},
      {"with one top trap the waist sum is 1",
       [] {
         AreaFeatures f = smallLowerLoop(30);
         f.mGrT = {at(15, 2)};
         return f;
       },
       true, true},
      {"and a right-top trap in the waist makes it 2",
       [] {
         AreaFeatures f = smallLowerLoop(30);
         f.mGrT = {at(15, 2)};
         f.mGrRT = {at(26, 20)};
         return f;
       },
       false, false},
      {"the upper loop row is the smallest",
       [] {
         AreaFeatures f = boxArea(0, 31, 0, 47);
         f.mV68 = {at(15, 10), at(15, 14), at(15, 36)};
         f.mGrL = {at(5, 12)};
         return f;
       },
       true, true},
      {"a loop in neither window plays no part",
       [] {
         AreaFeatures f = plainEight();
         f.mV68.push_back(at(15, 23.5));
         return f;
       },
       true, true},
      {"three thickened loops",
       [] {
         AreaFeatures f = plainEight();
         f.mV66 = {at(15, 12), at(15, 24), at(15, 36)};
         return f;
       },
       false, false},
      {"top and bottom traps",
       [] {
         AreaFeatures f = plainEight();
         f.mGrT = {at(15, 24)};
         f.mGrB = {at(16, 24)};
         return f;
       },
       false, false},
      {"one left and one top trap",
       [] {
         AreaFeatures f = plainEight();
         f.mGrR.clear();
         f.mGrT = {at(15, 2)};
         return f;
       },
       false, false},
      {"a left trap beyond 0.969 of the width",
       [] {
         AreaFeatures f = plainEight();
         f.mGrL = {at(30.1, 24)};
         return f;
       },
       false, true},
      {"no left trap and one right waist trap",
       [] {
         AreaFeatures f = plainEight();
         f.mGrL.clear();
         return f;
       },
       true, true},
      {"and a right-top waist trap too",
       [] {
         AreaFeatures f = plainEight();
         f.mGrL.clear();
         f.mGrRT = {at(26, 20)};
         return f;
       },
       false, false},
      {"only the first waist record is examined",
       [] {
         AreaFeatures f = plainEight();
         f.mGrR.clear();
         f.mGrL = {at(5, 5), at(5, 24)};
         return f;
       },
       false, false},
      {"with the two records the other way round",
       [] {
         AreaFeatures f = plainEight();
         f.mGrR.clear();
         f.mGrL = {at(5, 24), at(5, 5)};
         return f;
       },
       true, true},
  };
  for (const EightCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AreaFeatures f = c.make();
    const ClassifierResult screened = rb(f, 1, 1, false);
    const ClassifierResult unscreened = rb(f, 1, 1, true);
    EXPECT_EQ(screened.error, 0);
    EXPECT_EQ(unscreened.error, 0);
    EXPECT_EQ(screened.answer, c.screened);
    EXPECT_EQ(unscreened.answer, c.unscreened);
  }
}

TEST(DigitEight, InnerCountsAndLoopLimits) {
  // Two left and two right traps inside the box reject; two and one do not.
  AreaFeatures f = plainEight();
  f.mGrL = {at(5, 24), at(5, 26)};
  f.mGrR = {at(26, 24), at(26, 26)};
  EXPECT_FALSE(rb(f, 1, 1, true).answer);
  f.mGrR = {at(26, 24)};
  EXPECT_TRUE(rb(f, 1, 1, true).answer);
  // Two thickened loops do not reject, three do.
  f = plainEight();
  f.mV65 = {at(15, 12), at(15, 36)};
  EXPECT_TRUE(rb(f, 1, 1, true).answer);
  f.mV65.push_back(at(15, 24));
  EXPECT_FALSE(rb(f, 1, 1, true).answer);
  // The lower loop row is the largest: a waist trap below the first lower
  // loop but above the second counts.
  f = plainEight();
  f.mV68[1] = at(15, 30);
  f.mV66 = {at(15, 44)};
  f.mGrL = {at(5, 34)};
  f.mGrR = {at(26, 34)};
  EXPECT_TRUE(rb(f, 1, 1, true).answer);
}

TEST(DigitEight, LoopWindowBounds) {
  // A loop centroid on the lower window's top edge (25.85) is a lower loop;
  // just above it is neither lower nor upper.
  const double edge = testing::boundY(boxArea(0, 31, 0, 47), 0.55);
  AreaFeatures f = plainEight();
  f.mV68[1] = testing::edgeRecord(false, edge, 15, -1, false);
  EXPECT_TRUE(rb(f, 1, 1, true).answer);
  f.mV68[1] = testing::edgeRecord(false, edge, 15, -1, true);
  EXPECT_FALSE(rb(f, 1, 1, true).answer);
  // The upper window's bottom edge (21.15) likewise.
  const double upper = testing::boundY(boxArea(0, 31, 0, 47), 0.45);
  f = plainEight();
  f.mV68[0] = testing::edgeRecord(false, upper, 15, +1, false);
  EXPECT_TRUE(rb(f, 1, 1, true).answer);
  f.mV68[0] = testing::edgeRecord(false, upper, 15, +1, true);
  EXPECT_FALSE(rb(f, 1, 1, true).answer);
}

TEST(DigitEight, HostileInputEndsWithoutError) {
  AreaFeatures f = plainEight();
  EXPECT_FALSE(rb(f, 1, 4, false).answer);
  EXPECT_FALSE(rb(f, 1, 0, true).answer);
  f.mV67 = {Record{0, 0, 0, 0, 0, 0, 0}};
  f.mV68 = {Record{0, 5, 5, 0, 0, 0, 0}, Record{0, 0, 0, 0, 0, 0, 0}};  // infinite and NaN rows
  EXPECT_FALSE(rb(f, 1, 1, true).answer);
  f = plainEight();
  f.x0 = 100, f.x1 = 0, f.y0 = 100, f.y1 = 0;
  EXPECT_FALSE(rb(f, 1, 1, false).answer);
  EXPECT_FALSE(rb(f, 1, 1, true).answer);
  f = plainEight();
  f.mGrL[0][1] = -500;  // a negative sum puts the waist off the box
  EXPECT_FALSE(rb(f, 1, 1, false).answer);
}

}  // namespace
}  // namespace tq::recognizer
