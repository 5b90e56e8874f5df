/*
 * Helpers for the digit classifiers: they reduce an area's trap and loop lists to counts and an
 * eight-bit signature, test records against window rows, and clean and re-search the second
 * working copy. Only that last pair writes to the features, in mV32 and mV69, and cleaning has to
 * come first because the search takes mV32 as it finds it.
 */
#include "game/recognizer/classifier_support.h"

#include <cmath>
#include <limits>

namespace tq::recognizer::support {

namespace {
uint32_t countOf(const RecordList& l) { return static_cast<uint32_t>(l.size()); }
}  // namespace

Counts readCounts(const AreaFeatures& f) {
  return {countOf(f.mGrL),  countOf(f.mGrR),  countOf(f.mGrT), countOf(f.mGrB),
          countOf(f.mGrLT), countOf(f.mGrRB), countOf(f.mGrRT), countOf(f.mGrLB),
          countOf(f.mV68),  countOf(f.mV66),  countOf(f.mV65)};
}

// One bit per trap list, L highest and LB lowest, set when the list is non-empty: only L and RB
// filled gives 0x84. Tables must use this order; loop counts play no part.
uint8_t signatureOf(const Counts& c) {
  const uint32_t v[8] = {c.L, c.R, c.T, c.B, c.LT, c.RB, c.RT, c.LB};
  uint8_t s = 0;
  for (uint32_t n : v) s = static_cast<uint8_t>((s << 1) | (n >= 1 ? 1 : 0));
  return s;
}

bool signatureAccepted(uint8_t sig, std::span<const uint8_t> table) {
  for (uint8_t row : table)
    if (row == sig) return true;
  return false;
}

bool validArea(int area) { return area >= 1 && area <= 3; }

double bendOf(const AreaFeatures& f, int area) {
  // NaN makes every ordered comparison with a bend threshold false.
  return validArea(area) ? f.bend : std::numeric_limits<double>::quiet_NaN();
}

double centroidRow(const Record& r) {
  const double num = r[2], den = r[0];
  // A zero cell count follows floating division: row sum 5 gives infinity, -5 minus infinity, 0
  // NaN.
  if (den != 0) return num / den;
  if (num == 0) return kNaN;
  return (num > 0) == (den > 0 || (den == 0 && !std::signbit(den)))
             ? std::numeric_limits<double>::infinity()
             : -std::numeric_limits<double>::infinity();
}

int32_t cleanWorkingCopy(AreaFeatures& f) {
  // The worker's own sizes visit every cell and raise nothing: one pass the
  // compiler can vectorise.
  if (f.mV1 == kGridColumns && f.mV2 == kGridRows) {
    // Marks 2 and 3 become background, leaving only ink.
    for (auto& column : f.mV32)
      for (int32_t& cell : column) cell = cell == 1 ? 1 : 0;
    return 0;
  }
  // With no row to visit nothing is read, however many columns mV1 claims.
  if (!(0 < f.mV2)) return 0;
  for (double x = 0; x < f.mV1; ++x) {
    for (double y = 0; y < f.mV2; ++y) {
      // Cells visited earlier stay cleaned: with mV1 at 33, columns 0 to 31 are done before the
      // error.
      if (x >= kGridColumns || y >= kGridRows) return kErrorRange;
      int32_t& cell = f.mV32[static_cast<int>(x)][static_cast<int>(y)];
      if (cell != 1) cell = 0;
    }
  }
  return 0;
}

int32_t rescanInto(AreaFeatures& f, const TrapRescan& rescan, TrapFinder finder) {
  // Starting empty keeps an earlier search's records out, even when no finder is set.
  f.mV69 = RecordList{};
  if (!rescan) return 0;
  return rescan(finder, f.mV32, f.mV69);
}

bool windowsPass(const AreaFeatures& f, int area, std::span<const WindowRow> rows) {
  for (const WindowRow& row : rows) {
    const RecordList& list = f.*row.list;
    // Each record must fit either window, so an empty list passes this part.
    if (row.hasRecordWindow) {
      for (const Record& r : list) {
        if (inWindow(f, area, r, row.recordWindow)) continue;
        if (row.hasSecondWindow && inWindow(f, area, r, row.secondWindow)) continue;
        return false;
      }
    }
    for (uint8_t i = 0; i < row.emptyCount; ++i)
      if (countInWindow(f, area, list, row.empty[i]) > 0) return false;
  }
  return true;
}

}  // namespace tq::recognizer::support
