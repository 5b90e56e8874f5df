// The digit 3 classifier: a bent stroke with two left openings, one above
// and one below the right opening, which lies between them. Two variants
// take the upper opening from the left-bottom list or the lower one from
// the left-top list.
#include "game/recognizer/classifiers.h"
#include "game/recognizer/classifier_support.h"
#include "game/recognizer/digit_tables.h"
#include "game/recognizer/digit_windows.h"

namespace tq::recognizer {
namespace {



// The least bend a 3 has: its two bows are never straight.
constexpr double kThreeMinimumBend = 2.41;

bool threeCountRulesReject(const support::Counts& c) {
  const double L = c.L, R = c.R, LT = c.LT, LB = c.LB;
  if ((c.L >= 2 && c.R >= 2) || (c.L == 0 && c.R == 0) || L + R < 2) return true;  // (a)-(c)
  for (uint32_t x : {c.T, c.B, c.LT, c.RB, c.RT, c.LB})                            // (d)
    if (c.L == 0 && x == 0) return true;
  for (uint32_t x : {c.T, c.B, c.LT, c.RB, c.RT, c.LB}) {                          // (e)
    if (c.R >= 2 && x >= 2) return true;
    if (c.R == 0 && x == 0) return true;
  }
  return (c.T >= 2 && c.RB >= 2) || (c.LT == 0 && c.LB == 0) || LT + LB < 2 ||     // (f)-(h)
         (c.L >= 2 && c.B >= 2 && c.RB >= 2) ||                                    // (i)
         L + LT + LB < 3 || R + LT + LB < 3 ||                                     // (j) (k)
         (c.T >= 2 && c.B >= 2 && c.RT >= 2) || (c.T >= 2 && c.B >= 2 && c.LB >= 2) ||   // (l) (m)
         (c.T >= 2 && c.RT >= 2 && c.LB >= 2) || (c.B >= 2 && c.LT >= 2 && c.RB >= 2) || // (n) (o)
         (c.B >= 2 && c.LT >= 2 && c.RT >= 2) || (c.B >= 2 && c.RB >= 2 && c.RT >= 2);   // (p) (q)
}

// The right opening lies strictly between the two left ones, and both left
// openings reach at least as far right as its left edge.
bool threeBetween(const Record& upper, const Record& lower, const Record& right) {
  const double rowRight = support::centroidRow(right);
  return rowRight > support::centroidRow(upper) && rowRight < support::centroidRow(lower) &&
         upper[4] >= right[3] && lower[4] >= right[3];
}

}  // namespace

ClassifierResult rg(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive) {
  const double bend = support::bendOf(f, area);
  if (bend < kThreeMinimumBend) return {};
  const support::Counts c = support::readCounts(f);
  auto count = [&](const RecordList& l, const Window& w) { return countInWindow(f, area, l, w); };
  auto in = [&](const Record& r, const Window& w) { return inWindow(f, area, r, w); };

  if (!skipFalsePositive) {
    if (threeCountRulesReject(c)) return {};
    if (!support::signatureAccepted(support::signatureOf(c), kDigitThreeSignatures)) return {};
    if (!support::windowsPass(f, area, digit3::kWindowRows)) return {};
  }

  const uint32_t lowR = count(f.mGrR, {0, 1, 0.8, 1});
  const uint32_t highRB = count(f.mGrRB, {0, 1, 0, 0.18});
  const uint32_t lowRT = count(f.mGrRT, {0, 1, 0.75, 1});
  if (lowR != 0 || highRB != 0 || lowRT != 0) return {};

  if (numOfVectors > 1) {
    for (const Record& r : f.mGrRB)
      if (in(r, {0, 0.5, 0, 0.26}) && r[0] > 20) return {};
  }

  const bool loopsAllowed = c.N66 == 0 || c.N65 == 0;

  // Two left openings around a dividing row, tried at the middle row and
  // ten rows above and below it.
  if (c.L == 2 && c.R == 1 && double(c.LT) + c.LB >= 2 && loopsAllowed) {
    const Record& right = f.mGrR[0];
    for (double h : {f.mV3, f.mV3 - 10, f.mV3 + 10}) {
      const Record* upper = nullptr;
      const Record* lower = nullptr;
      for (const Record& r : f.mGrL) {
        const double row = support::centroidRow(r);
        if (row < h) upper = &r;
        if (row > h) lower = &r;
      }
      if (upper && lower && threeBetween(*upper, *lower, right)) return {true, 0};
    }
  }

  // One left opening below the middle; the upper one is the highest
  // left-bottom opening above the middle.
  if (c.L == 1 && c.LB == 2 && c.R == 1 && loopsAllowed &&
      support::centroidRow(f.mGrL[0]) > f.mV3) {
    double best = f.mV2;
    const Record* upper = nullptr;
    for (const Record& r : f.mGrLB) {
      const double row = support::centroidRow(r);
      if (row < f.mV3 && row < best) {
        upper = &r;
        best = row;
      }
    }
    if (upper && threeBetween(*upper, f.mGrL[0], f.mGrR[0])) return {true, 0};
  }

  // One left opening above the middle; the lower one is the lowest left-top
  // opening below the middle.
  if (c.L == 1 && c.LT == 2 && c.R == 1 && loopsAllowed &&
      support::centroidRow(f.mGrL[0]) < f.mV3) {
    double best = 0;
    const Record* lower = nullptr;
    for (const Record& r : f.mGrLT) {
      const double row = support::centroidRow(r);
      if (row > f.mV3 && row > best) {
        lower = &r;
        best = row;
      }
    }
    return {lower != nullptr && threeBetween(f.mGrL[0], *lower, f.mGrR[0]), 0};
  }
  return {};
}

}  // namespace tq::recognizer
