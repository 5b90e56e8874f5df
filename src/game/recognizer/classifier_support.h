#pragma once
// What every classifier shares: the counts read on entry, the count
// signature, and the window screening (record windows that every record of
// a list must pass, empty windows that must hold none).
#include <cstdint>
#include <span>

#include "game/recognizer/area_features.h"
#include "game/recognizer/feature_questions.h"

namespace tq::recognizer::support {

inline constexpr double kNaN = __builtin_nan("");

// The eleven counts as the classifiers read them on entry.
struct Counts {
  uint32_t L, R, T, B, LT, RB, RT, LB, N68, N66, N65;
};
Counts readCounts(const AreaFeatures& f);

// Count signature: bit 7 for mGrL down to bit 0 for mGrLB, set when the list
// holds at least one record.
uint8_t signatureOf(const Counts& c);
// A table entry from the L R T B part and the LT RB RT LB part, each written
// as four binary digits.
constexpr uint8_t signature(unsigned lrtb, unsigned ltRbRtLb) {
  return static_cast<uint8_t>((lrtb << 4) | ltRbRtLb);
}
bool signatureAccepted(uint8_t sig, std::span<const uint8_t> table);

// The bend measure of `area`: NaN for a slot other than 1, 2 or 3.
double bendOf(const AreaFeatures& f, int area);
bool validArea(int area);

// The centroid row of a record: [2] / [0] as a floating division, so a
// record without cells gives an infinity or NaN rather than a fault.
double centroidRow(const Record& r);

// Sets every cell of the working copy mV32 that is not ink to 0, walking
// columns while x < mV1 and rows while y < mV2 as the worker holds them; a
// bound beyond the grid stops at the first missing cell with the range
// error (cells already cleaned stay 0). Returns the error or 0.
int32_t cleanWorkingCopy(AreaFeatures& f);

// Stores a new empty mV69 and runs the re-search `finder` on mV32 into it;
// an empty seam finds nothing. Returns the finder's error or 0.
int32_t rescanInto(AreaFeatures& f, const TrapRescan& rescan, TrapFinder finder);

// One row of a window screening over the list `list` of the features.
struct WindowRow {
  RecordList AreaFeatures::*list;
  bool hasRecordWindow;
  Window recordWindow;
  bool hasSecondWindow;
  Window secondWindow;
  uint8_t emptyCount;
  Window empty[6];
};
// Works through the rows in order; false at the first record that passes
// neither of its row's record windows or the first empty window holding a
// record.
bool windowsPass(const AreaFeatures& f, int area, std::span<const WindowRow> rows);

}  // namespace tq::recognizer::support
