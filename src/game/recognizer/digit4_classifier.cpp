// The digit 4 classifier: no trap or loop along the bottom of the box, little
// ink in the top and bottom bands, a trap in the middle band (or a yes from
// the digit 9 classifier), exactly one left-bottom trap in the lower right
// part of the box and no falling top edge. When the area's own left-bottom
// traps do not decide, it cleans the thickened working copy and searches it
// again; that is the only change it makes to the features.

#include "game/recognizer/digit4_classifier.h"
#include "game/recognizer/classifiers.h"

namespace tq::recognizer {

ClassifierResult rf(AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive,
                    const TrapRescan& rescan, const DigitNineCheck& digitNine) {
  using namespace digit4;
  const ClassifierResult no{false, 0};
  const TrapCounts c = trapCounts(f);
  const double bend = support::bendOf(f, area);

  if (!skipFalsePositive) {
    if (c[kT] == 0 && c[kRT] == 0 && c[kLB] == 0) return no;
    if (anyRuleFires(kCountRules, c)) return no;
    if (anyRowMatches(kRejectedSignatures, c)) return no;
    if (!windowsPass(f, area, kWindowRules)) return no;
  }

  // Lower windows: all eight counts before any test.
  const uint32_t lowT = countInWindow(f, area, f.mGrT, {0.0, 1.0, 0.81, 1.0});
  const uint32_t lowB = countInWindow(f, area, f.mGrB, {0.0, 1.0, 0.85, 1.0});
  const uint32_t lowLT = countInWindow(f, area, f.mGrLT, {0.0, 1.0, 0.8, 1.0});
  const uint32_t lowRT = countInWindow(f, area, f.mGrRT, {0.0, 1.0, 0.81, 1.0});
  const uint32_t lowLB = countInWindow(f, area, f.mGrLB, {0.0, 1.0, 0.9, 1.0});
  const uint32_t low68 = countInWindow(f, area, f.mV68, {0.0, 1.0, 0.5, 1.0});
  const uint32_t low66 = countInWindow(f, area, f.mV66, {0.0, 1.0, 0.5, 1.0});
  const uint32_t low65 = countInWindow(f, area, f.mV65, {0.0, 1.0, 0.5, 1.0});
  if (lowT > 0 || lowB > 0) return no;
  if (countInWindow(f, area, f.mGrB, {0.0, 1.0, 0.0, 0.3}) > 0) return no;
  if (lowLT > 0 || lowRT > 0 || lowLB > 0) return no;
  if (countInWindow(f, area, f.mGrLB, {0.0, 1.0, 0.0, 0.2}) > 0) return no;
  if (low68 > 0 || low66 > 0) return no;
  // A lower loop of the most thickened copy is allowed only beside a
  // right-top trap on the left.
  if (low65 > 0 && countInWindow(f, area, f.mGrRT, {0.0, 0.3, 0.3, 0.8}) == 0) return no;

  bool nine = false;
  if (bend < kBendThreshold) {
    const ClassifierResult asked = digitNine(f, numOfVectors, area, true, true);
    if (asked.error != 0) return {false, asked.error};
    nine = asked.answer;
    if (!nine) {
      const ClassifierResult top = ae(f, area, 8, 0.485, false);
      if (top.error != 0) return {false, top.error};
      if (top.answer) return no;
    }
    if (f.mGrL.size() > 1 && f.mGrLB.size() > 1) return no;
  } else {
    const ClassifierResult top = ae(f, area, 10, 0.485, false);
    if (top.error != 0) return {false, top.error};
    if (top.answer) return no;
  }

  const ClassifierResult bottom = af(f, area, 5, 0.2, false);
  if (bottom.error != 0) return {false, bottom.error};
  if (bottom.answer) return no;

  const Window middle{0.0, 1.0, 0.285, 0.81};
  const Window lowerRight{0.3, 1.0, 0.3, 0.9};
  const uint32_t midT = countInWindow(f, area, f.mGrT, middle);
  const uint32_t midRT = countInWindow(f, area, f.mGrRT, middle);
  const uint32_t cornerLB = countInWindow(f, area, f.mGrLB, lowerRight);

  if (cornerLB != 1) {
    // Search the left-bottom traps again on the cleaned, thickened copy.
    f.mV69 = RecordList{};
    if (const int32_t e = support::cleanWorkingCopy(f); e != 0) return {false, e};
    if (const int32_t e = support::rescanInto(f, rescan, TrapFinder::LeftBottom); e != 0)
      return {false, e};
    if (countInWindow(f, area, f.mV69, lowerRight) != 1) return no;
  }

  if (midT == 0 && midRT == 0 && !nine) return no;

  const ClassifierResult falling = bb(f, area);
  if (falling.error != 0) return {false, falling.error};
  return {!falling.answer, 0};
}

}  // namespace tq::recognizer
