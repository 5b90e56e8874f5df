// The digit 6 classifier: a single closed loop in the lower half of the
// area, none at its top, and an opening on the right above the loop. It
// only reads the features.
#include "game/recognizer/digit6_classifier.h"
#include "game/recognizer/classifiers.h"

namespace tq::recognizer {
namespace digit6 {

bool signatureAccepted(const TrapCounts& c) {
  for (const SignatureRow& row : kAcceptedSignatures) {
    bool lrtbMatch = true;
    for (size_t i = 0; i < 4; ++i) lrtbMatch = lrtbMatch && row.lrtbNonEmpty[i] == (c[i] > 0);
    if (!lrtbMatch) continue;
    const unsigned combo = (c[kLT] > 0 ? 8u : 0u) | (c[kRB] > 0 ? 4u : 0u) |
                           (c[kRT] > 0 ? 2u : 0u) | (c[kLB] > 0 ? 1u : 0u);
    for (size_t k = 0; k < row.comboCount; ++k)
      if (row.combos[k] == combo) return true;
    return false;  // one row per L, R, T, B combination
  }
  return false;
}

namespace {

// A loop list that holds exactly one loop whose centroid lies below the
// grid's middle row and whose whole extent lies in the lower part of the box.
bool sixLowerLoop(const AreaFeatures& f, int area, const RecordList& loops, double minY) {
  if (loops.size() != 1) return false;
  const Record& r = loops[0];
  if (!(centroidRow(r) > f.mV3)) return false;
  return ad(f, area, r, false, false, 0.0, 1.0, minY, 1.0);
}

}  // namespace
}  // namespace digit6

ClassifierResult rd(const AreaFeatures& f, int /*numOfVectors*/, int area, bool skipFalsePositive) {
  using namespace digit6;
  const ClassifierResult no{false, 0};
  if (!skipFalsePositive) {
    const TrapCounts c = trapCounts(f);
    if (anyRuleFires(kCountRules, c)) return no;
    if (!signatureAccepted(c)) return no;
    if (!windowsPass(f, area, kWindowRules)) return no;
  }

  // Forbidden places: all eight counts first, then the limits.
  std::array<uint32_t, 8> placed;
  for (size_t i = 0; i < kForbiddenPlaces.size(); ++i)
    placed[i] = countInWindow(f, area, f.*kForbiddenPlaces[i].list, kForbiddenPlaces[i].window);
  for (size_t i = 0; i < kForbiddenPlaces.size(); ++i)
    if (placed[i] > kForbiddenPlaces[i].limit) return no;

  if (countInWindow(f, area, f.mGrR, {0.0, 0.65, 0.15, 0.5}) >= 2) return no;
  if (countInWindow(f, area, f.mGrLT, {0.0, 1.0, 0.8, 1.0}) > 0) return no;
  if (f.mV68.size() > 1 || f.mV66.size() > 1 || f.mV64.size() > 1) return no;

  // No loop at the top.
  const uint32_t top68 = countInWindow(f, area, f.mV68, {0.0, 1.0, 0.0, 0.329});
  const uint32_t top66 = countInWindow(f, area, f.mV66, {0.0, 1.0, 0.0, 0.329});
  const uint32_t top65 = countInWindow(f, area, f.mV65, {0.0, 1.0, 0.0, 0.349});
  if (top68 > 0 || top66 > 0 || top65 > 0) return no;

  // Small loops at the top may be neither tall nor wide and high.
  for (const Record& r : f.mV67) {
    if (!inWindow(f, area, r, {0.1, 0.9, 0.0, 0.3})) continue;
    const double height = static_cast<double>(r[6]) - static_cast<double>(r[5]);
    const double width = static_cast<double>(r[4]) - static_cast<double>(r[3]);
    if (height >= 9) return no;
    if (width >= 10 && height >= 7) return no;
  }

  const uint32_t nR = countInWindow(f, area, f.mGrR, {0.0, 0.6, 0.15, 1.0});
  const uint32_t nT = countInWindow(f, area, f.mGrT, {0.0, 1.0, 0.3, 1.0});
  const uint32_t nRT = countInWindow(f, area, f.mGrRT, {0.0, 1.0, 0.3, 1.0});

  // A loop in the lower part: every list is examined.
  const bool lower68 = sixLowerLoop(f, area, f.mV68, 0.33);
  const bool lower66 = sixLowerLoop(f, area, f.mV66, 0.33);
  const bool lower65 = sixLowerLoop(f, area, f.mV65, 0.35);
  if (!lower68 && !lower66 && !lower65) return no;

  if (f.mGrT.size() >= 2) return no;

  // The opening on the right above the loop.
  if (nR > 0) return {nRT > 0 || !f.mGrRB.empty(), 0};
  if (nT == 1 && nRT == 1) return {true, 0};
  const TrapCounts c = trapCounts(f);
  for (size_t i = 0; i < 8; ++i)
    if (c[i] != (i == kRT ? 1u : 0u)) return no;
  return {true, 0};
}

}  // namespace tq::recognizer
