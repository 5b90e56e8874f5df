// The digit 2 classifier: a left opening high up, a right opening low down,
// a left-bottom opening in the upper half and a foot along the bottom.
#include "game/recognizer/classifiers.h"
#include "game/recognizer/classifier_support.h"
#include "game/recognizer/digit_tables.h"

namespace tq::recognizer {
namespace {

using support::WindowRow;

constexpr WindowRow kTwoWindowRows[] = {
    {&AreaFeatures::mGrL, true, {0.174, 0.959, 0.073, 0.693}, false, {}, 3,
     {{0, 1, 0.702, 1}, {0, 0.226, 0.255, 1}, {0.774, 1, 0.553, 1}}},
    {&AreaFeatures::mGrR, true, {0.047, 0.909, 0.415, 0.972}, false, {}, 2,
     {{0, 1, 0, 0.383}, {0.774, 1, 0, 0.574}}},
    {&AreaFeatures::mGrT, true, {0.053, 0.93, 0.423, 0.98}, true, {0.225, 0.485, 0, 0.087}, 1,
     {{0, 1, 0.106, 0.383}}},
    {&AreaFeatures::mGrB, true, {0.096, 0.904, 0.582, 1}, true, {0.096, 0.872, 0.02, 0.144}, 1,
     {{0, 1, 0.149, 0.553}}},
    {&AreaFeatures::mGrLT, true, {0.09, 0.929, 0.121, 0.954}, false, {}, 3,
     {{0, 0.226, 0, 0.426}, {0, 0.677, 0, 0.128}, {0.613, 1, 0.851, 1}}},
    {&AreaFeatures::mGrRB, true, {0.057, 0.904, 0.151, 0.95}, false, {}, 2,
     {{0.226, 1, 0, 0.213}, {0, 1, 0, 0.128}}},
    {&AreaFeatures::mGrRT, true, {0.057, 0.917, 0.499, 0.97}, true, {0.428, 0.659, 0.127, 0.203}, 4,
     {{0, 1, 0.213, 0.468}, {0, 0.387, 0, 0.468}, {0.677, 1, 0, 0.468}, {0.484, 1, 0, 0.128}}},
    {&AreaFeatures::mGrLB, true, {0.163, 0.961, 0.037, 0.489}, true, {0.146, 0.921, 0.719, 0.963}, 3,
     {{0, 1, 0.489, 0.681}, {0, 0.387, 0.34, 0.681}, {0, 0.194, 0.191, 0.681}}},
    {&AreaFeatures::mV68, true, {0.149, 0.48, 0.52, 0.914}, true, {0.141, 0.635, 0.087, 0.304}, 4,
     {{0.484, 1, 0.255, 1}, {0.645, 1, 0, 1}, {0.29, 1, 0.319, 0.723}, {0, 1, 0.319, 0.489}}},
    {&AreaFeatures::mV66, true, {0.128, 0.791, 0.116, 0.895}, false, {}, 4,
     {{0.516, 1, 0.34, 0.702}, {0.774, 1, 0, 0.745}, {0.323, 1, 0.468, 0.681},
      {0.419, 0.677, 0.468, 0.83}}},
    {&AreaFeatures::mV65, true, {0.16, 0.822, 0.138, 0.879}, false, {}, 4,
     {{0, 0.645, 0.83, 1}, {0.71, 1, 0.255, 0.532}, {0.548, 0.742, 0.362, 0.681},
      {0, 0.452, 0, 0.128}}},
};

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
    if (!support::windowsPass(f, area, kTwoWindowRows)) return {};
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
