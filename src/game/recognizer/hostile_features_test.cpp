// Whatever the worker's slots hold, the classifiers end with an answer or a
// script error the worker can raise, and the read-only ones change nothing.
#include <gtest/gtest.h>

#include <functional>

#include "game/recognizer/classifiers.h"
#include "game/recognizer/recognizer_test_support.h"

namespace tq::recognizer {
namespace {

using testing::boxArea;
using testing::ScriptedRescan;

// Zero means the classifier gave an answer; the other three are the script errors accepted here,
// so any other code fails the expectation that called this.
bool knownError(int32_t e) {
  return e == 0 || e == kErrorNullReference || e == kErrorUndefined || e == kErrorRange;
}

// Replaces the contents of all thirteen record lists with two equal copies of r, so code that
// walks a list or compares its entries meets a duplicate as well as the odd values.
void fillEveryList(AreaFeatures& f, const Record& r) {
  for (RecordList* l : {&f.mGrL, &f.mGrR, &f.mGrT, &f.mGrB, &f.mGrLT, &f.mGrRB, &f.mGrRT,
                        &f.mGrLB, &f.mV68, &f.mV67, &f.mV66, &f.mV65, &f.mV64})
    *l = {r, r};
}

TEST(HostileFeaturesTest, EveryClassifierEndsWithAKnownResult) {
  struct Case {
    const char* name;
    // Runs on a fresh box of columns 5 to 25 and rows 2 to 45. It may change single fields or
    // replace the whole object, as the box cases do.
    std::function<void(AreaFeatures&)> setup;
  } cases[] = {
      {"reset box", [](AreaFeatures& f) { f = boxArea(100, 0, 100, 0); }},
      {"records without cells", [](AreaFeatures& f) { fillEveryList(f, Record{0, 5, 5, 1, 2, 3, 4}); }},
      {"records without cells or sums", [](AreaFeatures& f) { fillEveryList(f, Record{}); }},
      {"negative sums", [](AreaFeatures& f) { fillEveryList(f, Record{5, -500, -900, -3, -1, -7, -2}); }},
      {"extreme elements", [](AreaFeatures& f) {
         // INT32_MIN has no int32_t negative, and INT32_MAX - INT32_MIN needs 33 bits, so negating
         // or subtracting these elements in 32 bits would overflow.
         fillEveryList(f, Record{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN});
       }},
      {"marks everywhere", [](AreaFeatures& f) {
         for (auto& column : f.grid) column.fill(2);
         for (auto& column : f.mV32) column.fill(3);
       }},
      {"box beyond the grid", [](AreaFeatures& f) { f = boxArea(0, UINT32_MAX, 40, UINT32_MAX); }},
      {"box beyond the grid with ink", [](AreaFeatures& f) {
         // The right edge is above INT32_MAX, and columns past 31 lie outside the grid although
         // every cell inside it holds ink.
         f = boxArea(3, 4000000000u, 0, 47);
         for (auto& column : f.grid) column.fill(1);
         f.bend = 3;
       }},
      {"grid sizes beyond the copy", [](AreaFeatures& f) { f.mV1 = 1e300; f.mV2 = 1e300; }},
      {"no rows and endless columns", [](AreaFeatures& f) { f.mV1 = 1e300; f.mV2 = -1; }},
      {"NaN numbers", [](AreaFeatures& f) { f.bend = f.mV1 = f.mV2 = f.mV3 = __builtin_nan(""); }},
  };
  for (const auto& c : cases) {
    // Slots 0 and 4 have no defined box, slot 1 has one, so each setup is tried both ways.
    for (int area : {0, 1, 4}) {
      for (bool skip : {false, true}) {
        // A failed knownError check prints only false, so this trace is what identifies the
        // combination.
        SCOPED_TRACE(::testing::Message() << c.name << " area " << area << " skip " << skip);
        AreaFeatures f = boxArea(5, 25, 2, 45);
        c.setup(f);
        // Taken after setup, so the comparisons below are against the hostile state and not the
        // plain box.
        const AreaFeatures before = f;
        for (int n : {-1, 0, 2}) {
          EXPECT_TRUE(knownError(ri(f, n, area, skip, false).error));
          EXPECT_TRUE(knownError(ri(f, n, area, skip, true).error));
          EXPECT_TRUE(knownError(rh(f, n, area, skip).error));
          EXPECT_TRUE(knownError(rg(f, n, area, skip).error));
          EXPECT_TRUE(knownError(rd(f, n, area, skip).error));
          EXPECT_TRUE(knownError(rb(f, n, area, skip).error));
          EXPECT_TRUE(knownError(rc(f, n, area, skip).error));
        }
        // Compared once after all 21 calls above: a difference shows that one of them wrote to the
        // copy, not which.
        EXPECT_EQ(f.mV32, before.mV32);
        EXPECT_EQ(f.mV69, before.mV69);
        ScriptedRescan s;
        s.answers = {before.mGrR, before.mGrRB};
        EXPECT_TRUE(knownError(re(f, 2, area, skip, s.seam()).error));
        EXPECT_LE(s.calls.size(), 2u);
        EXPECT_EQ(f.mGrR, before.mGrR);
        EXPECT_EQ(f.grid, before.grid);
        // The digit 4 classifier searches again at most once and asks the 9
        // at most once.
        ScriptedRescan again;
        again.answers = {before.mGrLB};
        int nines = 0;
        // The first call answers false and a second would answer true, 1 % 2 being 1 and 2 % 2
        // being 0. The error is 0 both times.
        const DigitNineCheck nine = [&nines](const AreaFeatures&, int, int, bool, bool) {
          ++nines;
          return ClassifierResult{nines % 2 == 0, 0};
        };
        // The same f has been through every call above without a reset.
        EXPECT_TRUE(knownError(rf(f, 2, area, skip, again.seam(), nine).error));
        EXPECT_LE(again.calls.size(), 1u);
        EXPECT_LE(nines, 1);
        EXPECT_EQ(f.mGrLB, before.mGrLB);
        EXPECT_EQ(f.grid, before.grid);
      }
    }
  }
}

}  // namespace
}  // namespace tq::recognizer
