// The digit 1 classifier: a narrow, nearly straight stroke reaching the top
// or the bottom of the grid, with at most a few small side traps. The digit
// 7 classifier also asks it with both its screening and its top checks left
// out.
#include "game/recognizer/classifiers.h"
#include "game/recognizer/classifier_support.h"
#include "game/recognizer/digit_tables.h"
#include "game/recognizer/digit_windows.h"

namespace tq::recognizer {
namespace {



bool oneCountRulesReject(const support::Counts& c) {
  return c.L > 3 || c.R > 3 || c.T > 1 || c.B > 2 || c.LT > 3 || c.RB > 1 || c.RT > 2 ||
         c.LB > 1 ||                           // (a)
         (c.L >= 2 && c.RT >= 2) ||            // (b)
         (c.R >= 2 && c.B >= 2) ||             // (c)
         (c.R >= 2 && c.LT >= 2) ||            // (d)
         (c.LT >= 2 && c.RT >= 2) ||           // (e)
         (c.RT >= 2 && c.LB >= 1) ||           // (f)
         (double(c.R) + c.RB + c.RT >= 4) ||   // (g)
         (c.RB >= 1 && c.L >= 3) ||            // (h)
         (c.RB >= 1 && c.B >= 2) ||            // (i)
         (c.RB >= 1 && c.LT >= 3) ||           // (j)
         (c.T >= 1 && c.RT >= 2);              // (k)
}

}  // namespace

ClassifierResult ri(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive,
                    bool skipTopCheck) {
  const double s = support::bendOf(f, area);
  const support::Counts c = support::readCounts(f);
  auto count = [&](const RecordList& l, const Window& w) { return countInWindow(f, area, l, w); };
  auto in = [&](const Record& r, const Window& w) { return inWindow(f, area, r, w); };

  if (!skipFalsePositive) {
    if (oneCountRulesReject(c)) return {};
    if (!support::signatureAccepted(support::signatureOf(c), kDigitOneSignatures)) return {};
    if (!support::windowsPass(f, area, digit1::kWindowRows)) return {};
  }

  // A large left-bottom region where the stroke has both side openings.
  if (c.L >= 1 && c.R >= 1 && c.LB >= 1 && (c.LT >= 1 || c.RT >= 1)) {
    for (const Record& r : f.mGrLB)
      if (double(r[4]) - r[3] >= 11 && double(r[6]) - r[5] >= 13) return {};
  }

  // The box must reach the first or last row; a bent stroke must touch one
  // of them exactly.
  double width = support::kNaN;
  if (support::validArea(area)) {
    const double y0 = f.y0, y1 = f.y1;
    if (s > 0.45) {
      if (y0 != 0 && y1 != f.mV2 - 1) return {};
    } else {
      if (y0 > 3 && y1 < f.mV2 - 3) return {};
    }
    width = double(f.x1) - double(f.x0);
  }

  const uint32_t nT8 = count(f.mGrT, {0, 1, 0, 0.8});
  const uint32_t nRT8 = count(f.mGrRT, {0, 1, 0, 0.8});
  if (nT8 > 0 || nRT8 > 0) return {};

  const uint32_t nLTf = count(f.mGrLT, {0, 1, 0.85, 1});
  const uint32_t nRTf = count(f.mGrRT, {0, 1, 0.85, 1});
  if (nLTf > 0 && nRTf == 0 && numOfVectors < 2) return {};

  if (!skipTopCheck) {
    static constexpr struct {
      int depth;
      double maxValue;
    } kTopBands[] = {{2, 0.65}, {7, 0.95}, {5, 0.7}};
    for (const auto& band : kTopBands) {
      const ClassifierResult top = ae(f, area, band.depth, band.maxValue, true);
      if (top.error != 0) return top;
      if (top.answer) return {};
    }
    const bool clean =
        c.L == 0 && c.R == 0 && c.B == 0 && c.RB == 0 && c.LB == 0 && nLTf == 0 && nRTf == 0;
    if (s > 0.3 && !clean) {
      const ClassifierResult slope = bc(f, area);
      if (slope.error != 0) return {false, slope.error};
      if (slope.answer) return {};
    }
  }

  const ClassifierResult bottom = af(f, area, 15, 0.6, true);
  if (bottom.error != 0) return {false, bottom.error};
  if (bottom.answer && nLTf == 0) return {};

  // A wide base: a large right opening whose left edge sits far left in
  // the lower half's span.
  if (s > 1) {
    double m = 100;
    for (const RecordList* list : {&f.mGrR, &f.mGrRT}) {
      for (const Record& r : *list) {
        if (r[0] > 10 && in(r, {0, 1, 0.8, 1}) && r[3] < m) m = r[3];
      }
    }
    if (support::validArea(area)) {
      const double a = f.lowerLeft, b = f.lowerRight;
      if (b - a > 11 && m < a + 0.33 * (b - a)) return {};
    }
  }

  // Two signatures that are a 1 by themselves when their traps sit mid-box.
  const support::Counts again = support::readCounts(f);
  const bool noLoops = again.N68 == 0 && again.N66 == 0 && again.N65 == 0;
  if (again.L == 1 && again.LB == 1 && again.R == 0 && again.T == 0 && again.B == 0 &&
      again.LT == 0 && again.RB == 0 && again.RT == 0 && noLoops) {
    if (in(f.mGrL[0], {0.2, 0.8, 0, 0.5}) && in(f.mGrLB[0], {0.2, 0.8, 0, 0.5})) return {true, 0};
  }
  if (again.R == 1 && again.B == 1 && again.LB == 1 && again.L == 0 && again.T == 0 &&
      again.LT == 0 && again.RB == 0 && again.RT == 0 && noLoops) {
    if (in(f.mGrR[0], {0.3, 1, 0.1, 0.8}) && in(f.mGrB[0], {0.2, 0.8, 0, 0.5}) &&
        in(f.mGrLB[0], {0.2, 0.8, 0, 0.6}))
      return {true, 0};
  }

  const uint32_t nL = count(f.mGrL, {0, 0.85, 0, 0.8});
  const uint32_t nR = count(f.mGrR, {0, 0.7, 0, 0.7});
  const uint32_t nB = count(f.mGrB, {0, 1, 0, 0.85});
  const uint32_t nLT = count(f.mGrLT, {0, 1, 0.5, 0.85});
  const uint32_t nRT = count(f.mGrRT, {0, 1, 0, 0.85});

  // Only one tiny loop of the thickened copy is allowed, beside a left
  // opening and a foot.
  if (c.N68 != 0 || c.N66 != 0 || c.N65 != 0) {
    if (!(c.N68 == 0 && c.N66 == 1 && c.N65 == 0 && f.mV66[0][0] < 3 && c.L == 1 && c.B == 1 &&
          c.LB == 1))
      return {};
  }

  if (nB == 0 && nLT == 0 && c.RB == 0 && c.LB == 0) {
    if (nL == 0 && nR == 0 && width <= f.mV1 / 1.88) return {true, 0};
    if (width > 5) {
      const bool noTraps = c.L == 0 && c.R == 0 && c.T == 0 && c.B == 0 && c.LT == 0 &&
                           c.RB == 0 && c.RT == 0 && c.LB == 0 && c.N68 == 0 && c.N66 == 0 &&
                           c.N65 == 0;
      return {noTraps && width < 28, 0};
    }
    return {true, 0};
  }

  if (!(nR == 0 && c.T == 0 && nLT == 0 && nRT == 0 && nB <= 1 && c.LB <= 1 && c.RB <= 1))
    return {};
  bool accepted = true;
  if (nL > 0 && count(f.mGrL, {0, 0.35, 0, 1}) != 0) accepted = false;
  if (nB == 1 && count(f.mGrB, {0.2, 1, 0, 0.5}) == 0) accepted = false;
  if (c.LB == 1 && !in(f.mGrLB[0], {0.2, 1, 0, 0.5})) accepted = false;
  if (c.RB == 1 && !in(f.mGrRB[0], {0.2, 1, 0, 0.5})) accepted = false;
  return {accepted, 0};
}

}  // namespace tq::recognizer
