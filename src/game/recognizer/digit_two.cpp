// The digit 2 classifier: a left opening high up, a right opening low down,
// a left-bottom opening in the upper half and a foot along the bottom.
#include "game/recognizer/classifiers.h"
#include "game/recognizer/classifier_support.h"
#include "game/recognizer/digit_tables.h"
#include "game/recognizer/digit_windows.h"

namespace tq::recognizer {
namespace {



// The bend limit the worker's constructor sets for the straight-stroke rule.
constexpr double kTwoBendLimit = 2.0;

bool twoCountRulesReject(const support::Counts& c) {
  const double L = c.L, R = c.R, LB = c.LB;
  if ((c.L >= 2 && c.R >= 2) || (c.L == 0 && c.R == 0) || L + R < 2) return true;  // (a)-(c)
  for (uint32_t x : {c.T, c.B, c.LT, c.RB, c.RT, c.LB})                            // (d)
    if ((c.L >= 2 && x >= 2) || (c.L == 0 && x == 0)) return true;
  if (L + LB < 2) return true;                                                     // (e)
  if ((c.R == 0 && c.T == 0) || (c.R == 0 && c.B == 0)) return true;               // (f)
  for (uint32_t x : {c.LT, c.RB, c.RT, c.LB})                                      // (g)
    if ((c.R >= 2 && x >= 2) || (c.R == 0 && x == 0)) return true;
  if (R + LB < 2) return true;                                                     // (h)
  return (c.T >= 2 && c.RB >= 2) || (c.T == 0 && c.LB == 0) ||                     // (i) (j)
         (c.B >= 2 && c.LT >= 2) || (c.B >= 2 && c.RB >= 2) ||                     // (k) (l)
         (c.B == 0 && c.RT == 0) || (c.B == 0 && c.LB == 0) ||                     // (m) (n)
         (c.LT == 0 && c.RT == 0) || (c.LT == 0 && c.LB == 0) ||                   // (o) (p)
         (c.RB == 0 && c.LB == 0) || (c.RT == 0 && c.LB == 0) ||                   // (q) (r)
         L + R + LB < 3 ||                                                         // (s)
         (c.R >= 2 && c.T >= 2 && c.B >= 2) || (c.T >= 2 && c.B >= 2 && c.LB >= 2) ||    // (t) (u)
         (c.T >= 2 && c.LT >= 2 && c.RT >= 2) || (c.T >= 2 && c.LT >= 2 && c.LB >= 2) || // (v) (w)
         (c.T >= 2 && c.RT >= 2 && c.LB >= 2) ||                                          // (x)
         (c.LT >= 2 && c.RB >= 2 && c.RT >= 2) || (c.LT >= 2 && c.RB >= 2 && c.LB >= 2); // (y) (z)
}

}  // namespace

ClassifierResult rh(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive) {
  const double bend = support::bendOf(f, area);
  const support::Counts c = support::readCounts(f);
  auto count = [&](const RecordList& l, const Window& w) { return countInWindow(f, area, l, w); };
  auto in = [&](const Record& r, const Window& w) { return inWindow(f, area, r, w); };

  if (!skipFalsePositive) {
    if (twoCountRulesReject(c)) return {};
    if (!support::signatureAccepted(support::signatureOf(c), kDigitTwoSignatures)) return {};
    if (!support::windowsPass(f, area, digit2::kWindowRows)) return {};
  }

  const uint32_t gL = count(f.mGrL, {0, 1, 0, 1});
  const uint32_t gR = count(f.mGrR, {0, 0.5, 0, 0.5});
  const uint32_t gLT = count(f.mGrLT, {0, 1, 0, 1});
  if (gL >= 2 || gR >= 1 || gLT >= 3) return {};

  // At most one left-bottom opening on each side of the split row; a
  // strongly bent 2 splits higher.
  const double split = bend < 3.8 ? 0.8 : 0.72;
  if (count(f.mGrLB, {0, 1, 0, split}) >= 2) return {};
  if (count(f.mGrLB, {0, 1, split, 1}) >= 2) return {};

  for (const Record& r : f.mV68)
    if (in(r, {0, 1, 0.5, 1}) && r[0] > 150) return {};
  for (const Record& r : f.mV66)
    if (in(r, {0, 1, 0.5, 1}) && r[0] > 90) return {};

  // A bottom band that is not wide: one opening each side, the lower half
  // starting under the right opening and the upper half ending near the
  // left opening.
  const ClassifierResult wide = af(f, area, 15, 0.58, true);
  if (wide.error != 0) return {false, wide.error};
  if (!wide.answer) {
    if (!(c.L == 1 && c.R == 1)) return {};
    const double rightL = f.mGrL[0][4];
    const double leftR = f.mGrR[0][3];
    if (support::validArea(area)) {
      if (double(f.x1) - double(f.x0) < 15) return {};
      if (double(f.lowerLeft) < leftR - 2) return {};
      if (double(f.upperRight) > rightL + 1) return {};
    }
    const ClassifierResult narrower = af(f, area, 15, 0.45, true);
    if (narrower.error != 0) return {false, narrower.error};
    if (!narrower.answer) return {};
  }

  for (const Record& r : f.mGrLT)
    if (ad(f, area, r, false, false, 0, 1, 0.85, 1) && r[0] > 10 && bend < 4.5) return {};

  const uint32_t lowRB = count(f.mGrRB, {0, 1, 0.6, 1});
  const uint32_t lowLB = count(f.mGrLB, {0, 1, 0.6, 1});
  const uint32_t lowRT = count(f.mGrRT, {0, 1, 0.6, 1});
  if (lowRB >= 1 && lowLB >= 1 && lowRT >= 1 && bend < kTwoBendLimit) return {};

  const uint32_t cL = count(f.mGrL, {0, 1, 0, 0.8});
  const uint32_t cR = count(f.mGrR, {0, 1, 0.3, 1});
  const uint32_t cB = count(f.mGrB, {0.2, 0.8, 0.83, 1});
  const uint32_t cRT = count(f.mGrRT, {0, 1, 0.5, 1});
  const uint32_t cLB = count(f.mGrLB, {0, 1, 0, 0.5});
  return {cL >= 1 && cLB >= 1 && cR >= 1 && (cRT >= 1 || cB >= 1), 0};
}

}  // namespace tq::recognizer
