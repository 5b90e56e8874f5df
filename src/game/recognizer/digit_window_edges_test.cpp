// The window screenings of the digit 1, 2, 3 and 5 classifiers: a record
// with its centroid on each bound of a record window passes and one just
// beyond fails; on each bound of an empty window it rejects and just beyond
// it passes. Where the box allows, "just beyond" is the next value the same
// cell count gives, so a bound transcribed one unit off shows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/recognizer/recognizer_test_support.h"
#include "game/recognizer/digit_windows.h"

namespace tq::recognizer {
namespace {

// Builds probe records at the edges of a table's windows for one box. Its own window helpers only
// pick probes that a single window decides; the verdict under test comes from
// support::windowsPass, through passesRow.
struct OwnWindowEdges {
  AreaFeatures box;
  int checked = 0;

  double bound(bool onColumn, double fraction) const {
    return onColumn ? testing::boundX(box, fraction) : testing::boundY(box, fraction);
  }

  // Works on a copy of the box, so no earlier probe is left in the list. The one-row span keeps
  // the table's other rows from affecting the answer.
  bool passesRow(const support::WindowRow& row, const Record& r) const {
    AreaFeatures f = box;
    (f.*row.list).push_back(r);
    return support::windowsPass(f, 1, std::span<const support::WindowRow>(&row, 1));
  }

  bool inAnyEmpty(const support::WindowRow& row, const Record& r) const {
    for (uint8_t k = 0; k < row.emptyCount; ++k)
      if (testing::centroidInside(box, r, row.empty[k])) return true;
    return false;
  }

  // A row without a record window takes any record.
  bool inRecordWindows(const support::WindowRow& row, const Record& r) const {
    if (!row.hasRecordWindow) return true;
    return testing::centroidInside(box, r, row.recordWindow) ||
           (row.hasSecondWindow && testing::centroidInside(box, r, row.secondWindow));
  }

  // Slides the free coordinate across the window in whole steps and returns the first pair, one
  // record on the edge and one just outside, that accept takes. An empty result means no position
  // isolates this edge from the row's other windows.
  template <class Accept>
  std::optional<std::pair<Record, Record>> edgePair(const Window& w, bool onColumn,
                                                    double fraction, int outward,
                                                    Accept accept) const {
    const double edge = bound(onColumn, fraction);
    const double lo = onColumn ? bound(false, w.minY) : bound(true, w.minX);
    const double hi = onColumn ? bound(false, w.maxY) : bound(true, w.maxX);
    // Starts at the first whole number strictly above lo and stops before hi, so the free
    // coordinate stays off its own bounds: 41.7 to 45.4 tries 42, 43, 44 and 45, while lo = 42
    // starts at 43.
    for (double other = std::floor(lo) + 1; other < hi; ++other) {
      const Record on = testing::edgeRecord(onColumn, edge, other, outward, false);
      const Record off = testing::edgeRecord(onColumn, edge, other, outward, true);
      if (accept(on, off)) return std::make_pair(on, off);
    }
    return std::nullopt;
  }

  void checkWindowEdges(const support::WindowRow& row, const Window& w, bool isEmpty,
                        const std::string& name) {
    const struct {
      bool onColumn;
      double fraction;
      int outward;
    } edges[] = {{true, w.minX, -1}, {true, w.maxX, +1}, {false, w.minY, -1}, {false, w.maxY, +1}};
    for (const auto& e : edges) {
      SCOPED_TRACE(name + (e.onColumn ? " column " : " row ") + std::to_string(e.fraction));
      if (!isEmpty) {
        auto pair = edgePair(w, e.onColumn, e.fraction, e.outward,
                             [&](const Record& on, const Record& off) {
                               // The first record must avoid the empty windows, which would reject
                               // it anyway, and the second must miss both record windows, or the
                               // other window could still let it through.
                               return !inAnyEmpty(row, on) && !inRecordWindows(row, off);
                             });
        if (!pair) continue;
        EXPECT_TRUE(passesRow(row, pair->first));
        EXPECT_FALSE(passesRow(row, pair->second));
      } else {
        auto pair = edgePair(w, e.onColumn, e.fraction, e.outward,
                             [&](const Record& on, const Record& off) {
                               // Both records need a record window around them, so that only an
                               // empty window can reject. The outer one must also be clear of
                               // overlapping empty windows.
                               return inRecordWindows(row, on) && inRecordWindows(row, off) &&
                                      !inAnyEmpty(row, off);
                             });
        // Some edges cannot be isolated: in digit 1's mGrT row the record window starts at 0.888
        // of the height, so the row rejects on both sides of the empty window's bound at 0.851.
        if (!pair) continue;
        EXPECT_FALSE(passesRow(row, pair->first));
        EXPECT_TRUE(passesRow(row, pair->second));
      }
      ++checked;
    }
  }

  template <size_t N>
  void checkTable(const std::array<support::WindowRow, N>& rows, const char* digit) {
    for (size_t i = 0; i < N; ++i) {
      const std::string name = std::string(digit) + " row " + std::to_string(i + 1);
      if (rows[i].hasRecordWindow) checkWindowEdges(rows[i], rows[i].recordWindow, false, name);
      if (rows[i].hasSecondWindow)
        checkWindowEdges(rows[i], rows[i].secondWindow, false, name + " second");
      for (uint8_t k = 0; k < rows[i].emptyCount; ++k)
        checkWindowEdges(rows[i], rows[i].empty[k], true,
                         name + " empty " + std::to_string(k + 1));
    }
  }
};

TEST(DigitWindowEdges, RecordAndEmptyWindowsIncludeTheirBoundsAndRejectJustBeyond) {
  for (const AreaFeatures& box : {testing::boxArea(0, 31, 0, 47), testing::boxArea(5, 25, 2, 45),
                                  testing::boxArea(3, 20, 0, 40)}) {
    OwnWindowEdges check{box};
    check.checkTable(digit1::kWindowRows, "digit 1");
    check.checkTable(digit2::kWindowRows, "digit 2");
    check.checkTable(digit3::kWindowRows, "digit 3");
    check.checkTable(digit5::kWindowRows, "digit 5");
    // Skipped edges are not counted and the tally restarts with each box, so each box must yield
    // at least 251 isolated edges on its own.
    EXPECT_GT(check.checked, 250);
  }
}

TEST(DigitWindowEdges, RowCountsAsDesigned) {
  EXPECT_EQ(digit1::kWindowRows.size(), 11u);
  EXPECT_EQ(digit2::kWindowRows.size(), 11u);  // 42 rows over the 11 lists
  EXPECT_EQ(digit3::kWindowRows.size(), 11u);  // 23 rows over the 11 lists
  EXPECT_EQ(digit5::kWindowRows.size(), 11u);
  // Adds the record window to the empty ones but leaves second windows out. Digit 2 has 31 empty
  // and 11 record windows, 42; digit 3 has 13 and 10, 23, as its mV68 row has no record window.
  auto emptyCount = [](const auto& rows) {
    int n = 0;
    for (const auto& r : rows) n += r.emptyCount + (r.hasRecordWindow ? 1 : 0);
    return n;
  };
  EXPECT_EQ(emptyCount(digit2::kWindowRows), 42);
  EXPECT_EQ(emptyCount(digit3::kWindowRows), 23);
}

}  // namespace
}  // namespace tq::recognizer
