// The digit 8 classifier: two loops one above the other and a waist between
// them where the outline bends in from the left or the right. It only reads
// the features.
#include "game/recognizer/digit8_classifier.h"
#include "game/recognizer/classifiers.h"

namespace tq::recognizer {
namespace digit8 {
namespace {

// The loop rows found so far; a row is meaningful only once its flag is set.
struct EightLoops {
  bool upperFound = false, lowerFound = false;
  double upperRow = 0, lowerRow = 0;
};

void eightTakeLoops(const AreaFeatures& f, int area, const RecordList& loops, EightLoops& found) {
  for (const Record& r : loops) {
    const double row = centroidRow(r);
    if (inWindow(f, area, r, kLower)) {
      if (!found.lowerFound) {
        found.lowerRow = row;
        found.lowerFound = true;
      } else if (row > found.lowerRow) {
        found.lowerRow = row;
      }
    } else if (inWindow(f, area, r, kUpper)) {
      if (!found.upperFound) {
        found.upperRow = row;
        found.upperFound = true;
      } else if (row < found.upperRow) {
        found.upperRow = row;
      }
    }
  }
}

// True when one of the first `n` records of `list` lies strictly between the
// two loop rows.
bool eightWaistBetween(const RecordList& list, uint32_t n, const EightLoops& loops) {
  bool hit = false;
  for (uint32_t i = 0; i < n && i < list.size(); ++i) {
    const double row = centroidRow(list[i]);
    if (row > loops.upperRow && row < loops.lowerRow) hit = true;
  }
  return hit;
}

bool eightWaistIsOneOf(uint32_t a, uint32_t b, uint32_t c) {
  return (a == 1 && b == 0 && c == 0) || (a == 0 && b == 0 && c == 1) ||
         (a == 0 && b == 1 && c == 0);
}

}  // namespace
}  // namespace digit8

ClassifierResult rb(const AreaFeatures& f, int /*numOfVectors*/, int area, bool skipFalsePositive) {
  using namespace digit8;
  const ClassifierResult no{false, 0};
  const TrapCounts c = trapCounts(f);
  const size_t n66 = f.mV66.size(), n65 = f.mV65.size();

  if (!skipFalsePositive) {
    if (anyRowMatches(kRejectedCounts, c)) return no;
    if (!windowsPass(f, area, kRecordWindows)) return no;
  }

  // Inner counts: all eight before any test.
  TrapCounts inner;
  for (size_t i = 0; i < 8; ++i) inner[i] = countInWindow(f, area, f.*kTrapLists[i], kWholeBox);
  if ((inner[kL] >= 2 && inner[kR] >= 2) || (inner[kT] >= 1 && inner[kB] >= 1) ||
      (inner[kLT] >= 2 && inner[kRB] >= 2) || (inner[kRT] >= 2 && inner[kLB] >= 2))
    return no;

  if (n66 > 2 || n65 > 2) return no;

  const uint32_t wL = countInWindow(f, area, f.mGrL, kLeftWaist);
  const uint32_t wR = countInWindow(f, area, f.mGrR, kRightWaist);
  const uint32_t wLT = countInWindow(f, area, f.mGrLT, kLeftWaist);
  const uint32_t wRB = countInWindow(f, area, f.mGrRB, kRightWaist);
  const uint32_t wRT = countInWindow(f, area, f.mGrRT, kRightWaist);
  const uint32_t wLB = countInWindow(f, area, f.mGrLB, kLeftWaist);

  EightLoops loops;
  eightTakeLoops(f, area, f.mV68, loops);
  eightTakeLoops(f, area, f.mV66, loops);
  eightTakeLoops(f, area, f.mV65, loops);

  // A single small loop of at least 30 cells may stand in for a missing one
  // when the waist is plain.
  auto smallLoopStandsIn = [&]() {
    if (f.mV67.size() != 1) return false;
    if (!(f.mV67[0][0] > 29)) return false;
    if (!((wL == 1 && wR <= 1) || (wL <= 1 && wR == 1))) return false;
    const double others = static_cast<double>(c[kT]) + c[kB] + wLT + wLB + wRT + wRB;
    return others <= 1;
  };
  if (!loops.upperFound) {
    if (!smallLoopStandsIn() || !inWindow(f, area, f.mV67[0], kUpper)) return no;
    loops.upperRow = centroidRow(f.mV67[0]);
  }
  if (!loops.lowerFound) {
    if (!smallLoopStandsIn() || !inWindow(f, area, f.mV67[0], kLower)) return no;
    loops.lowerRow = centroidRow(f.mV67[0]);
  }

  // Side checks: a side without any trap needs a plain waist on the other.
  if (c[kL] == 0 && c[kLT] == 0 && c[kLB] == 0) {
    if (!(c[kT] == 0 && c[kB] == 0 && wL == 0 && wLT == 0 && wLB == 0 &&
          eightWaistIsOneOf(wR, wRT, wRB)))
      return no;
  }
  if (c[kR] == 0 && c[kRT] == 0 && c[kRB] == 0) {
    if (!(c[kT] == 0 && c[kB] == 0 && wR == 0 && wRT == 0 && wRB == 0 &&
          eightWaistIsOneOf(wL, wLT, wLB)))
      return no;
  }

  // The waist: the first w records of each side list, whichever they are.
  bool hit = false;
  hit = eightWaistBetween(f.mGrL, wL, loops) || hit;
  hit = eightWaistBetween(f.mGrLT, wLT, loops) || hit;
  hit = eightWaistBetween(f.mGrLB, wLB, loops) || hit;
  hit = eightWaistBetween(f.mGrR, wR, loops) || hit;
  hit = eightWaistBetween(f.mGrRT, wRT, loops) || hit;
  hit = eightWaistBetween(f.mGrRB, wRB, loops) || hit;
  return {hit, 0};
}

}  // namespace tq::recognizer
