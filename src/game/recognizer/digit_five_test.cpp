/*
 * Runs re on the features of a synthetic 5 and checks its answer, its error and its side effects.
 * fiveBase supplies the box, the ink and a marked working copy, addFiveTraps adds openings by
 * count, and five calls re with a ScriptedRescan standing in for the trap search, so a test
 * decides what a second search finds and sees which searches ran. fiveAnswer wraps this for tests
 * that need just the verdict. Because re writes to mV32 and mV69, tests that inspect either one
 * build fresh features for each run.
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
using testing::paintRow;
using testing::recordAt;
using testing::recordAtFraction;
using testing::ScriptedRescan;

// Box columns 5..25, rows 2..45 (width 20, height 43), ink along the top
// and the bottom row, the working copy holding the loop analysis's marks.
AreaFeatures fiveBase() {
  // Fractions in this file turn into cells through these bounds: 0.5 of the width is column 5 +
  // 0.5 * 20 = 15, and 0.85 is column 22. Changing the box moves the literal columns used in the
  // window cases.
  AreaFeatures f = boxArea(5, 25, 2, 45);
  paintRow(f.grid, 2, 5, 25);
  paintRow(f.grid, 45, 5, 25);
  // Copied after both ink rows are painted, so the copy holds the same ink as value 1. The values
  // 2 and 3 added next are what the cleaning has to clear.
  f.mV32 = f.grid;
  paintRow(f.mV32, 20, 0, 31, 2);
  paintRow(f.mV32, 21, 0, 31, 3);
  // re empties this list before it cleans or searches, so a size still at 1 in a run without
  // searches shows that re returned earlier.
  f.mV69 = {recordAt(1, 1)};  // whatever an earlier search left
  return f;
}

// Records where each list passes its windows and counts where a 5 has it.
void addFiveTraps(AreaFeatures& f, int L, int R, int T, int B, int LT, int RB, int RT, int LB) {
  // Repeats one position n times, so a count of 2 changes how many records there are but not which
  // windows they meet.
  auto add = [&](RecordList& l, int n, double fx, double fy) {
    for (int i = 0; i < n; ++i) l.push_back(recordAtFraction(f, fx, fy));
  };
  // (0.5, 0.7) lies in the window re wants for L, 0.4 to 1.0 by 0.5 to 1.0, and below the
  // forbidden top right one, which ends at 0.4. An R at (0.5, 0.3) is likewise inside its wanted
  // window, so neither needs a second search.
  add(f.mGrL, L, 0.5, 0.7);
  add(f.mGrR, R, 0.5, 0.3);
  add(f.mGrT, T, 0.3, 0.5);
  add(f.mGrB, B, 0.5, 0.5);
  add(f.mGrLT, LT, 0.5, 0.8);
  add(f.mGrRB, RB, 0.4, 0.3);
  add(f.mGrRT, RT, 0.3, 0.5);
  // Column 0.3 keeps LB left of the forbidden window that starts at 0.5.
  add(f.mGrLB, LB, 0.3, 0.5);
}

// A re-search that finds an opening where a 5 has it, for both searches.
ScriptedRescan findingBoth(const AreaFeatures& f) {
  // Answers are handed out in call order, Right before RightBottom. If RightBottom is the only
  // search, it receives the first record, and (0.5, 0.3) also lies in its window of rows 0 to 0.7,
  // so the verdict does not depend on which searches ran.
  ScriptedRescan s;
  s.answers = {{recordAtFraction(f, 0.5, 0.3)}, {recordAtFraction(f, 0.4, 0.3)}};
  return s;
}

struct FiveRun {
  bool answer;
  int32_t error;
  std::vector<TrapFinder> calls;
};

// Takes the features by reference so the caller can look at mV32 and mV69 afterwards.
FiveRun five(AreaFeatures& f, bool skipFalsePositive, ScriptedRescan& rescan, int area = 1) {
  const ClassifierResult r = re(f, 2, area, skipFalsePositive, rescan.seam());
  return {r.answer, r.error, rescan.calls};
}

// Takes a copy, so the same features can be run screened and then unscreened without the first
// run's cleaning reaching the second. The error check keeps a failed run from passing as a plain
// rejection.
bool fiveAnswer(AreaFeatures f, bool skipFalsePositive = false) {
  ScriptedRescan s = findingBoth(f);
  const FiveRun r = five(f, skipFalsePositive, s);
  EXPECT_EQ(r.error, 0);
  return r.answer;
}

TEST(DigitFiveTest, EverySignatureAgreesWithTheTableRows) {
  EXPECT_EQ(std::size(kDigitFiveSignatures), 122u);
  const std::string all =
      "0000 0001 0010 0011 0100 0101 0110 0111 1000 1001 1010 1011 1100 1101 1110 1111";
  // Keys are the presence bits L R T B, values the accepted bits LT RB RT LB. Signature 1001 0001
  // is rejected because row 1001 has no 0001, and a key that is absent, such as 0001, rejects all
  // its 16 signatures.
  const std::map<std::string, std::string> rows = {
      {"1111", "1111 1110 1101 1100 1011 1010 1001 1000 0111 0110 0101 0100 0011 0001"},
      {"1110", "1111 1110 1101 1100 1011 1010 1001 1000 0111 0110 0101 0100 0011 0010"},
      {"1101", "1111 1110 1101 1100 1011 1010 1001 0111 0101 0100 0011 0001"},
      {"1100", all},
      {"1011", "1111 1100 1011 1001 0111 0011 0001"},
      {"1010", "1111 1110 1101 1100 1011 1010 1001 1000 0111 0011 0010 0001"},
      {"1001", "1111 1101 1011 1001 0111 0011"},
      {"1000", all},
      {"0111", "1110 1101 1100 1010 1000"},
      {"0110", "1111 1110 1100 1011 1010 1000"},
      {"0101", "1111 1110 1101 1100"},
      {"0100", "1111 1110 1100 1011 1010 1000"},
      {"0010", "1111 1010"},
      {"0000", "1010 1000"},
  };
  // No count exceeds 1 here, so the rules about counts of 2 or more stay quiet. The one count rule
  // left, L and LT both empty, agrees with the table: the rows without L list only patterns with
  // LT set.
  int accepted = 0;
  for (int sig = 0; sig < 256; ++sig) {
    std::string bits;
    for (int b = 7; b >= 0; --b) bits += ((sig >> b) & 1) ? '1' : '0';
    const auto row = rows.find(bits.substr(0, 4));
    // The entries are separated by spaces, so a search for four digits cannot match across two of
    // them.
    const bool expected =
        row != rows.end() && row->second.find(bits.substr(4)) != std::string::npos;
    AreaFeatures f = fiveBase();
    addFiveTraps(f, bits[0] - '0', bits[1] - '0', bits[2] - '0', bits[3] - '0', bits[4] - '0',
                 bits[5] - '0', bits[6] - '0', bits[7] - '0');
    EXPECT_EQ(fiveAnswer(f), expected) << bits;
    accepted += expected;
  }
  EXPECT_EQ(accepted, 122);
}

TEST(DigitFiveTest, CountRulesFireAndTheirNeighboursPass) {
  // The 27 triples that may not all be 2 or more, as designed.
  const char* triples[] = {
      "L R T",    "L R RT",   "L B LT",   "L B RT",   "L RB RT",  "R T B",   "R T LT",
      "R T RB",   "R T RT",   "R B LT",   "R B RT",   "R LT RT",  "R RB RT", "R RT LB",
      "T B LT",   "T B RT",   "T B LB",   "T LT RB",  "T LT LB",  "T RB RT", "T RB LB",
      "B LT RT",  "B LT LB",  "B RT LB",  "LT RB LB", "LT RT LB", "RB RT LB"};
  const std::map<std::string, int> index = {{"L", 0},  {"R", 1},  {"T", 2},  {"B", 3},
                                            {"LT", 4}, {"RB", 5}, {"RT", 6}, {"LB", 7}};
  for (const char* t : triples) {
    SCOPED_TRACE(t);
    int counts[8] = {1, 0, 0, 0, 1, 0, 0, 0};  // an L and an LT so the pair rule stays quiet
    std::vector<int> members;
    std::string s = t;
    for (size_t pos = 0; pos < s.size();) {
      const size_t end = s.find(' ', pos);
      members.push_back(index.at(s.substr(pos, end == std::string::npos ? end : end - pos)));
      pos = end == std::string::npos ? s.size() : end + 1;
    }
    // All three members at 2 must reject, whatever the table says about the signature.
    for (int m : members) counts[m] = 2;
    auto run = [&](const int* c) {
      AreaFeatures f = fiveBase();
      addFiveTraps(f, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
      return fiveAnswer(f);
    };
    EXPECT_FALSE(run(counts));
    // Lowering the last member from 2 to 1 leaves its presence bit set, so the signature is the
    // same in both runs. Where the table accepts it, the triple rule alone explains the first
    // rejection: L 2, R 2, T 2, LT 1 fails, while T 1 passes.
    counts[members.back()] = 1;
    uint8_t sig = 0;
    // Builds the signature as re's table expects it, with L ending up in the highest bit and LB in
    // the lowest.
    for (int c : counts) sig = static_cast<uint8_t>((sig << 1) | (c > 0));
    const bool inTable = std::set<uint8_t>(std::begin(kDigitFiveSignatures),
                                           std::end(kDigitFiveSignatures))
                             .count(sig) > 0;
    EXPECT_EQ(run(counts), inTable);
  }
  struct Case {
    const char* name;
    int L, R, T, B, LT, RB, RT, LB;
    bool expected;
  } cases[] = {
      {"L and LT both empty", 0, 1, 0, 0, 0, 1, 0, 0, false},
      {"B 2 and RB 2", 1, 1, 0, 2, 0, 2, 0, 0, false},
      {"B 2 and RB 1", 1, 1, 0, 2, 0, 1, 0, 0, true},
      {"L 2, R 2, T 1", 2, 2, 1, 0, 0, 1, 0, 0, true},
      {"L 2, R 2, T 2", 2, 2, 2, 0, 0, 1, 0, 0, false},
      {"L alone", 1, 0, 0, 0, 0, 0, 0, 0, true},
      {"LT alone", 0, 0, 0, 0, 1, 0, 0, 0, true},
      {"LT and B", 0, 0, 0, 1, 1, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AreaFeatures f = fiveBase();
    addFiveTraps(f, c.L, c.R, c.T, c.B, c.LT, c.RB, c.RT, c.LB);
    EXPECT_EQ(fiveAnswer(f), c.expected);
  }
  AreaFeatures f = fiveBase();
  // The same counts as the LT and B case, which the signature table rejects. With screening off,
  // LT alone satisfies the left opening and the scripted searches supply the other two.
  addFiveTraps(f, 0, 0, 0, 1, 1, 0, 0, 0);
  EXPECT_TRUE(fiveAnswer(f, true));
}

TEST(DigitFiveTest, WindowsAndShapeSteps) {
  struct Case {
    const char* name;
    std::function<void(AreaFeatures&)> setup;
    // Cases that differ between the two columns are turned away by the screening alone. Equal
    // false values mean a later shape step rejects as well.
    bool screened, unscreened;
  } cases[] = {
      {"a 5", [](AreaFeatures& f) { addFiveTraps(f, 1, 1, 0, 0, 0, 1, 0, 0); }, true, true},
      {"mGrB in its second window", [](AreaFeatures& f) {
         addFiveTraps(f, 1, 1, 0, 0, 0, 1, 0, 0);
         f.mGrB.push_back(recordAtFraction(f, 0.2, 0.99));
       }, true, true},
      {"mGrB in neither window", [](AreaFeatures& f) {
         addFiveTraps(f, 1, 1, 0, 0, 0, 1, 0, 0);
         f.mGrB.push_back(recordAtFraction(f, 0.5, 0.99));
       }, false, true},
      {"mGrR centroid (15, 20) counts", [](AreaFeatures& f) {
         addFiveTraps(f, 1, 0, 0, 0, 0, 1, 0, 0);
         f.mGrR.push_back(recordAt(15, 20));
       }, true, true},
      {"mGrR centroid column 22.5 is forbidden", [](AreaFeatures& f) {
         addFiveTraps(f, 1, 0, 0, 0, 0, 1, 0, 0);
         // (22.5 - 5) / 20 = 0.875, past the forbidden bound of 0.85.
         f.mGrR.push_back(recordAt(22.5, 20));
       }, false, false},
      {"mGrR centroid column 22 is on the forbidden bound", [](AreaFeatures& f) {
         addFiveTraps(f, 1, 0, 0, 0, 0, 1, 0, 0);
         f.mGrR.push_back(recordAt(22, 20));
       }, false, false},
      {"mGrR centroid column 21.9 is not forbidden", [](AreaFeatures& f) {
         addFiveTraps(f, 1, 0, 0, 0, 0, 1, 0, 0);
         // (21.9 - 5) / 20 = 0.845 escapes the forbidden window but also misses the wanted one,
         // which ends at 0.7. Unscreened, re therefore counts no right opening and accepts through
         // the scripted Right search.
         f.mGrR.push_back(recordAt(21.9, 20));
       }, false, true},
      {"no ink along the top", [](AreaFeatures& f) {
         addFiveTraps(f, 1, 1, 0, 0, 0, 1, 0, 0);
         paintRow(f.grid, 2, 5, 25, 0);
       }, false, false},
      {"no ink along the bottom", [](AreaFeatures& f) {
         addFiveTraps(f, 1, 1, 0, 0, 0, 1, 0, 0);
         paintRow(f.grid, 45, 5, 25, 0);
       }, false, false},
      {"mV66 loop high up", [](AreaFeatures& f) {
         addFiveTraps(f, 1, 1, 0, 0, 0, 1, 0, 0);
         f.mV66.push_back(recordAtFraction(f, 0.5, 0.3));
       }, false, false},
      {"mV66 loop low", [](AreaFeatures& f) {
         addFiveTraps(f, 1, 1, 0, 0, 0, 1, 0, 0);
         f.mV66.push_back(recordAtFraction(f, 0.3, 0.6));
       }, true, true},
      {"neither lower left opening", [](AreaFeatures& f) {
         addFiveTraps(f, 0, 1, 0, 0, 0, 1, 0, 0);
         f.mGrL.push_back(recordAtFraction(f, 0.3, 0.6));  // left of 0.4
       }, false, false},
      {"three right openings up left", [](AreaFeatures& f) { addFiveTraps(f, 1, 3, 0, 0, 0, 1, 0, 0); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AreaFeatures f = fiveBase();
    c.setup(f);
    EXPECT_EQ(fiveAnswer(f, false), c.screened);
    EXPECT_EQ(fiveAnswer(f, true), c.unscreened);
  }
}

TEST(DigitFiveTest, NoTrapsLeavesTheWorkingCopyAlone) {
  // Screened, the count rule for L and LT rejects; unscreened, the later check of both left
  // windows does. Either one must return before the copy is cleaned.
  for (bool skip : {false, true}) {
    AreaFeatures f = fiveBase();
    const Grid before = f.mV32;
    ScriptedRescan s = findingBoth(f);
    const FiveRun r = five(f, skip, s);
    EXPECT_FALSE(r.answer);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(f.mV32, before);
    EXPECT_EQ(f.mV69.size(), 1u);
  }
}

TEST(DigitFiveTest, OpeningsPresentNeedNoSecondSearch) {
  // One or two right openings are accepted, three are not.
  for (int right : {1, 2}) {
    AreaFeatures f = fiveBase();
    addFiveTraps(f, 1, right, 0, 0, 0, 1, 0, 0);
    const Grid before = f.mV32;
    ScriptedRescan s;
    const FiveRun r = five(f, false, s);
    EXPECT_TRUE(r.answer) << right;
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(f.mV32, before);
    EXPECT_EQ(f.mV69.size(), 1u);
  }
}

TEST(DigitFiveTest, BothOpeningsSearchedAgainCleanOnce) {
  struct Case {
    const char* name;
    RecordList rightFinds, rightBottomFinds;
    bool expected;
    size_t calls;
  };
  // Used only to turn fractions into records; its box equals that of the features run below.
  AreaFeatures proto = fiveBase();
  const Case cases[] = {
      {"both found", {recordAtFraction(proto, 0.5, 0.3)}, {recordAtFraction(proto, 0.4, 0.6)}, true, 2},
      {"right-bottom found too low", {recordAtFraction(proto, 0.5, 0.3)}, {recordAtFraction(proto, 0.4, 0.75)}, false, 2},
      {"right found outside its window", {recordAtFraction(proto, 0.9, 0.3)}, {}, false, 1},
      {"right found nothing", {}, {}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AreaFeatures f = fiveBase();
    addFiveTraps(f, 1, 0, 0, 0, 0, 0, 0, 0);
    ScriptedRescan s;
    s.answers = {c.rightFinds, c.rightBottomFinds};
    // The first search leaves a mark in the copy, as a search that filled
    // a region would not; a second cleaning would remove it.
    auto seam = s.seam();
    // The scripted search runs before the mark is set, so the first entry still sees a clean grid
    // and the second sees the 3 unless something cleaned it again.
    int calls = 0;
    TrapRescan marking = [&](TrapFinder which, Grid& g, RecordList& out) {
      const int32_t e = seam(which, g, out);
      if (++calls == 1) g[0][0] = 3;
      return e;
    };
    const ClassifierResult r = re(f, 2, 1, false, marking);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.answer, c.expected);
    ASSERT_EQ(s.calls.size(), c.calls);
    EXPECT_EQ(s.calls[0], TrapFinder::Right);
    EXPECT_TRUE(s.gridCleanOnEntry[0]);
    for (size_t n : s.resultsSizeOnEntry) EXPECT_EQ(n, 0u);  // a new list per search
    if (c.calls == 2) {
      EXPECT_EQ(s.calls[1], TrapFinder::RightBottom);
      EXPECT_FALSE(s.gridCleanOnEntry[1]);  // not cleaned a second time
      EXPECT_EQ(f.mV69, c.rightBottomFinds);
    } else {
      // The list keeps what the Right search found even when re rejects it, as with the record at
      // 0.9, beyond the repeat window's limit of 0.8.
      EXPECT_EQ(f.mV69, c.rightFinds);
    }
    // The cleaning kept the ink and cleared the marks.
    EXPECT_EQ(f.mV32[10][2], 1);
    // Row 20 held the mark 2 in fiveBase.
    EXPECT_EQ(f.mV32[10][20], 0);
  }
  // Only the right-bottom opening missing: one cleaning, one search.
  AreaFeatures f = fiveBase();
  addFiveTraps(f, 1, 1, 0, 0, 0, 0, 0, 0);
  ScriptedRescan s = findingBoth(f);
  // Drops the Right answer, so the only search made, RightBottom, gets the record meant for it.
  s.answers.erase(s.answers.begin());
  const FiveRun r = five(f, false, s);
  EXPECT_TRUE(r.answer);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0], TrapFinder::RightBottom);
  EXPECT_TRUE(s.gridCleanOnEntry[0]);
}

TEST(DigitFiveTest, ErrorsComeBackAsResults) {
  // A search's own error passes through; the new empty list stays.
  AreaFeatures f = fiveBase();
  addFiveTraps(f, 1, 0, 0, 0, 0, 1, 0, 0);
  ScriptedRescan s;
  s.error = kErrorNullReference;
  EXPECT_EQ(five(f, false, s).error, kErrorNullReference);
  // A grid size beyond the copy stops the cleaning at the first missing cell.
  AreaFeatures wide = fiveBase();
  addFiveTraps(wide, 1, 0, 0, 0, 0, 1, 0, 0);
  // The copy's last column is 31, so a size of 33 makes the cleaning ask for column 32. mV69 was
  // already emptied by then, and no search may follow the failure.
  wide.mV1 = 33;
  ScriptedRescan quiet;
  EXPECT_EQ(five(wide, false, quiet).error, kErrorRange);
  EXPECT_TRUE(quiet.calls.empty());
  EXPECT_TRUE(wide.mV69.empty());
  EXPECT_EQ(wide.mV32[31][20], 0);  // cleaned before the range error
  // Slot 4: the window screening rejects; without it the top band raises.
  AreaFeatures four = fiveBase();
  addFiveTraps(four, 1, 1, 0, 0, 0, 1, 0, 0);
  ScriptedRescan none;
  // Reusing the same features is fine here, since these runs end before re writes to them.
  EXPECT_EQ(five(four, false, none, 4).answer, false);
  EXPECT_EQ(five(four, false, none, 4).error, 0);
  EXPECT_EQ(five(four, true, none, 4).error, kErrorUndefined);
}

}  // namespace
}  // namespace tq::recognizer
