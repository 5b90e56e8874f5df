// The screening tables of the digit 6, 8, 7 and 4 classifiers: their row
// counts and the signatures they cover, each count rule firing and its
// neighbour passing, and every record window and empty window with a
// centroid on each of its bounds and just beyond.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/recognizer/recognizer_test_support.h"
#include "game/recognizer/digit4_classifier.h"
#include "game/recognizer/digit6_classifier.h"
#include "game/recognizer/digit7_classifier.h"
#include "game/recognizer/digit8_classifier.h"

namespace tq::recognizer {
namespace {

using screening::countsOfSignature;
using screening::TrapCounts;
using testing::boxArea;

template <size_t N>
int rejectedSignatures(const std::array<screening::CountRow, N>& rows, unsigned mustHave = 0) {
  int n = 0;
  for (unsigned s = 0; s < 256; ++s)
    if ((s & mustHave) == mustHave && screening::anyRowMatches(rows, countsOfSignature(s))) ++n;
  return n;
}

TEST(ScreeningTables, RowCountsAndTheSignaturesTheyCover) {
  // Digit 8: 26 rows; row 2 and the signature rows reject 102 signatures.
  EXPECT_EQ(digit8::kRejectedCounts.size(), 26u);
  EXPECT_EQ(rejectedSignatures(digit8::kRejectedCounts), 102);
  EXPECT_TRUE(screening::anyRowMatches(digit8::kRejectedCounts, countsOfSignature(0)));

  // Digit 7: 26 rejected of the 128 signatures with a left-bottom trap.
  const unsigned lb = 1u << screening::kLB;
  EXPECT_EQ(digit7::kRejectedSignatures.size(), 26u);
  EXPECT_EQ(rejectedSignatures(digit7::kRejectedSignatures, lb), 26);
  EXPECT_EQ(rejectedSignatures(digit7::kRejectedSignatures), 26);
  EXPECT_FALSE(screening::anyRowMatches(digit7::kRejectedSignatures, countsOfSignature(lb)));
  EXPECT_FALSE(screening::anyRowMatches(digit7::kRejectedSignatures, countsOfSignature(255)));
  EXPECT_EQ(digit7::kCountRules.size(), 9u);

  // Digit 6: 35 count rules and 94 accepted signatures in 13 rows.
  EXPECT_EQ(digit6::kCountRules.size(), 35u);
  EXPECT_EQ(digit6::kAcceptedSignatures.size(), 13u);
  int combos = 0, accepted = 0;
  for (const auto& row : digit6::kAcceptedSignatures) combos += row.comboCount;
  for (unsigned s = 0; s < 256; ++s) accepted += digit6::signatureAccepted(countsOfSignature(s));
  EXPECT_EQ(combos, 94);
  EXPECT_EQ(accepted, 94);
  EXPECT_TRUE(digit6::signatureAccepted(countsOfSignature(1u << screening::kRT)));
  EXPECT_FALSE(digit6::signatureAccepted(countsOfSignature(1u << screening::kRB)));
  // The twelve-entry rows take every combination with RB or RT present.
  for (const auto& row : digit6::kAcceptedSignatures) {
    if (row.comboCount != 12) continue;
    for (unsigned combo = 0; combo < 16; ++combo) {
      bool listed = false;
      for (size_t k = 0; k < 12; ++k) listed = listed || row.combos[k] == combo;
      EXPECT_EQ(listed, (combo & 0b0110) != 0) << combo;
    }
  }

  // Digit 4: 18 rows cover exactly 98 signatures.
  EXPECT_EQ(digit4::kRejectedSignatures.size(), 18u);
  EXPECT_EQ(rejectedSignatures(digit4::kRejectedSignatures), 98);
  EXPECT_EQ(digit4::kCountRules.size(), 13u);
  EXPECT_FALSE(screening::anyRowMatches(digit4::kRejectedSignatures, countsOfSignature(255)));
  EXPECT_FALSE(screening::anyRowMatches(
      digit4::kRejectedSignatures,
      countsOfSignature((1u << screening::kRT) | (1u << screening::kLB))));
  EXPECT_TRUE(screening::anyRowMatches(digit4::kRejectedSignatures, countsOfSignature(0)));
}

// Each rule fires at its threshold, and one count less (or one list set
// apart) does not fire it.
template <size_t N>
void checkRulesFireAtThreshold(const std::array<screening::CountRule, N>& rules, const char* name) {
  using screening::CountRuleKind;
  for (size_t i = 0; i < rules.size(); ++i) {
    const screening::CountRule& rule = rules[i];
    SCOPED_TRACE(std::string(name) + " rule " + std::to_string(i + 1));
    TrapCounts fire{}, neighbour{};
    switch (rule.kind) {
      case CountRuleKind::AllAtLeast2:
        for (size_t k = 0; k < rule.size; ++k) fire[rule.lists[k]] = 2;
        neighbour = fire;
        neighbour[rule.lists[rule.size - 1]] = 1;
        break;
      case CountRuleKind::AllZero:
        fire.fill(1);
        for (size_t k = 0; k < rule.size; ++k) fire[rule.lists[k]] = 0;
        neighbour = fire;
        neighbour[rule.lists[0]] = 1;
        break;
      case CountRuleKind::SumAbove2:
      case CountRuleKind::SumAbove3: {
        const uint32_t limit = rule.kind == CountRuleKind::SumAbove2 ? 2 : 3;
        // The limit spread over the lists, then one more on the first.
        for (uint32_t k = 0; k < limit; ++k) ++neighbour[rule.lists[k % rule.size]];
        fire = neighbour;
        ++fire[rule.lists[0]];
        break;
      }
    }
    EXPECT_TRUE(screening::ruleFires(rule, fire));
    EXPECT_FALSE(screening::ruleFires(rule, neighbour));
  }
}

TEST(ScreeningTables, EveryCountRuleFiresAtItsThresholdAndNotBelow) {
  checkRulesFireAtThreshold(digit6::kCountRules, "digit 6");
  checkRulesFireAtThreshold(digit7::kCountRules, "digit 7");
  checkRulesFireAtThreshold(digit4::kCountRules, "digit 4");
}

// --- Window rows: centroids on every bound and just beyond. ---

struct WindowEdgeChecker {
  AreaFeatures box;
  int checked = 0;

  double bound(bool onColumn, double fraction) const {
    return onColumn ? testing::boundX(box, fraction) : testing::boundY(box, fraction);
  }

  // Integer coordinates of the other axis strictly inside [lo, hi].
  std::vector<double> insideRange(double lo, double hi) const {
    std::vector<double> out;
    for (double v = std::floor(lo) + 1; v < hi; ++v) out.push_back(v);
    return out;
  }

  bool runRow(const support::WindowRow& row, const Record& r) const {
    AreaFeatures f = box;
    (f.*row.list).push_back(r);
    const std::array<support::WindowRow, 1> rows{row};
    return screening::windowsPass(f, 1, rows);
  }

  bool inAnyEmpty(const support::WindowRow& row, const Record& r) const {
    for (uint8_t k = 0; k < row.emptyCount; ++k)
      if (testing::centroidInside(box, r, row.empty[k])) return true;
    return false;
  }

  bool inRecordWindows(const support::WindowRow& row, const Record& r) const {
    return testing::centroidInside(box, r, row.recordWindow) ||
           (row.hasSecondWindow && testing::centroidInside(box, r, row.secondWindow));
  }

  // A record on the edge `fraction` of `w` (the column axis when onColumn),
  // the other coordinate chosen so that `accept` holds for the record on the
  // edge and for the one beyond it; empty when none is found.
  template <class Accept>
  std::optional<std::pair<Record, Record>> edgePair(const Window& w, bool onColumn, double fraction,
                                                    int outward, Accept accept) const {
    const double edge = bound(onColumn, fraction);
    const double lo = onColumn ? bound(false, w.minY) : bound(true, w.minX);
    const double hi = onColumn ? bound(false, w.maxY) : bound(true, w.maxX);
    for (double other : insideRange(lo, hi)) {
      const Record on = testing::edgeRecord(onColumn, edge, other, outward, false);
      const Record off = testing::edgeRecord(onColumn, edge, other, outward, true);
      if (accept(on, off)) return std::make_pair(on, off);
    }
    return std::nullopt;
  }

  void checkRow(const support::WindowRow& row, const std::string& name) {
    const Window& w = row.recordWindow;
    const struct {
      bool onColumn;
      double fraction;
      int outward;
    } edges[] = {{true, w.minX, -1}, {true, w.maxX, +1}, {false, w.minY, -1}, {false, w.maxY, +1}};
    for (const auto& e : edges) {
      SCOPED_TRACE(name + (e.onColumn ? " column " : " row ") + std::to_string(e.fraction));
      // On the record window's edge it passes; just beyond it is rejected.
      auto pair = edgePair(w, e.onColumn, e.fraction, e.outward, [&](const Record& on, const Record& off) {
        return !inAnyEmpty(row, on) && !inRecordWindows(row, off);
      });
      if (!pair) continue;  // the whole edge lies in an empty window
      EXPECT_TRUE(runRow(row, pair->first));
      EXPECT_FALSE(runRow(row, pair->second));
      ++checked;
    }
    for (uint8_t k = 0; k < row.emptyCount; ++k) {
      const Window& e = row.empty[k];
      const struct {
        bool onColumn;
        double fraction;
        int outward;
      } emptyEdges[] = {{true, e.minX, -1}, {true, e.maxX, +1}, {false, e.minY, -1}, {false, e.maxY, +1}};
      for (const auto& edge : emptyEdges) {
        SCOPED_TRACE(name + " empty window " + std::to_string(k + 1) +
                     (edge.onColumn ? " column " : " row ") + std::to_string(edge.fraction));
        // On the empty window's edge (inside the record window, clear of the
        // other empty windows just beyond) it rejects; just beyond it passes.
        auto pair = edgePair(e, edge.onColumn, edge.fraction, edge.outward,
                             [&](const Record& on, const Record& off) {
                               return inRecordWindows(row, on) && inRecordWindows(row, off) &&
                                      !inAnyEmpty(row, off);
                             });
        if (!pair) continue;  // that edge lies outside the record window
        EXPECT_FALSE(runRow(row, pair->first));
        EXPECT_TRUE(runRow(row, pair->second));
        ++checked;
      }
    }
  }

  template <size_t N>
  void checkTable(const std::array<support::WindowRow, N>& rows, const char* name) {
    for (size_t i = 0; i < rows.size(); ++i) checkRow(rows[i], std::string(name) + " row " + std::to_string(i + 1));
  }
};

TEST(ScreeningTables, RecordAndEmptyWindowsIncludeTheirBoundsAndRejectJustBeyond) {
  for (const AreaFeatures& box : {boxArea(0, 31, 0, 47), boxArea(5, 25, 2, 45), boxArea(3, 20, 0, 40)}) {
    WindowEdgeChecker check{box};
    check.checkTable(digit6::kWindowRules, "digit 6");
    check.checkTable(digit8::kRecordWindows, "digit 8");
    check.checkTable(digit7::kTrapWindows, "digit 7");
    check.checkTable(digit4::kWindowRules, "digit 4");
    // Most edges can be placed exactly; a handful of empty-window edges lie
    // outside their record window.
    EXPECT_GT(check.checked, 150);
  }
}

// The thresholds one unit below a three-decimal double are used as they
// stand: a box exists in which the centroid on the transcribed bound lies
// below the bound of the rounder constant, and it passes.
TEST(ScreeningTables, ThresholdsJustBelowAThreeDecimalValueKeepTheirLastUnit) {
  struct Case {
    const support::WindowRow* row;
    bool onColumn;  // the constant is a minX (else a minY)
    double fraction, rounder;
  };
  const Case cases[] = {
      {&digit6::kWindowRules[2], true, 0.034999999999999996, 0.035},
      {&digit6::kWindowRules[5], false, 0.024999999999999998, 0.025},
      {&digit6::kWindowRules[8], true, 0.13999999999999999, 0.14},
      {&digit8::kRecordWindows[7], false, 0.024999999999999998, 0.025},
      {&digit7::kTrapWindows[0], false, 0.041999999999999996, 0.042},
      {&digit4::kWindowRules[6], true, 0.041999999999999996, 0.042},
      {&digit4::kWindowRules[7], false, 0.20299999999999999, 0.203},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(std::nextafter(c.fraction, 1.0), c.rounder);
    const Window& w = c.row->recordWindow;
    EXPECT_EQ(c.onColumn ? w.minX : w.minY, c.fraction);
    bool found = false;
    for (uint32_t extent = 1; extent <= (c.onColumn ? 31u : 47u) && !found; ++extent) {
      const AreaFeatures box = c.onColumn ? boxArea(0, extent, 0, 47) : boxArea(0, 31, 0, extent);
      WindowEdgeChecker check{box};
      const double edge = check.bound(c.onColumn, c.fraction);
      if (edge == check.bound(c.onColumn, c.rounder) || !testing::exactFraction(edge)) continue;
      auto pair = check.edgePair(w, c.onColumn, c.fraction, -1, [&](const Record& on, const Record&) {
        return !check.inAnyEmpty(*c.row, on);
      });
      if (!pair) continue;
      found = true;
      const double centroid = c.onColumn ? testing::columnOf(pair->first) : testing::rowOf(pair->first);
      EXPECT_EQ(centroid, edge);
      EXPECT_LT(centroid, check.bound(c.onColumn, c.rounder));
      EXPECT_TRUE(check.runRow(*c.row, pair->first));
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace tq::recognizer
