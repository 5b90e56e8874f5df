// The digit 7 classifier: a wide bar on top, a nearly empty bottom band, an
// opening at the lower left and no loop; a 1 with a wide bar on top counts
// as a 7 at once. It only reads the features.
#include "game/recognizer/digit7_classifier.h"
#include "game/recognizer/classifiers.h"

namespace tq::recognizer {
namespace digit7 {
namespace {

ClassifierResult sevenAskOne(void*, const AreaFeatures& f, int numOfVectors, int area,
                             bool skipFalsePositive, bool skipTopCheck) {
  return ri(f, numOfVectors, area, skipFalsePositive, skipTopCheck);
}
ClassifierResult sevenAskTop(void*, const AreaFeatures& f, int area, int depth, double maxValue,
                             bool absolute) {
  return ae(f, area, depth, maxValue, absolute);
}
ClassifierResult sevenAskBottom(void*, const AreaFeatures& f, int area, int depth, double maxValue,
                                bool absolute) {
  return af(f, area, depth, maxValue, absolute);
}

}  // namespace

SevenQuestions realQuestions() {
  return {nullptr, sevenAskOne, sevenAskTop, sevenAskBottom};
}

ClassifierResult rcAsking(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive,
                          const SevenQuestions& ask) {
  const ClassifierResult no{false, 0};
  const TrapCounts c = trapCounts(f);
  const double bend = support::bendOf(f, area);

  if (!skipFalsePositive) {
    if (c[kLB] == 0) return no;
    if (anyRuleFires(kCountRules, c)) return no;
    if (anyRowMatches(kRejectedSignatures, c)) return no;
    if (!windowsPass(f, area, kTrapWindows)) return no;
    if (countInWindow(f, area, f.mV68, {0.0, 1.0, 0.0, 1.0}) > 0) return no;
    if (countInWindow(f, area, f.mV66, {0.0, 1.0, 0.0, 1.0}) > 0) return no;
    if (countInWindow(f, area, f.mV65, {0.0, 1.0, 0.0, 1.0}) > 0) return no;
  }

  // Three forbidden places, all counted before any test.
  const uint32_t lowT = countInWindow(f, area, f.mGrT, {0.0, 0.5, 0.25, 1.0});
  const uint32_t lowLT = countInWindow(f, area, f.mGrLT, {0.0, 1.0, 0.8, 1.0});
  const uint32_t topRB = countInWindow(f, area, f.mGrRB, {0.0, 0.8, 0.0, 0.1});
  if (c[kLB] == 0) return no;
  if (lowT > 0 || lowLT > 0 || topRB > 0) return no;
  if (!f.mV68.empty() || !f.mV66.empty() || !f.mV65.empty()) return no;

  // A 1 with a wide bar on top.
  const ClassifierResult one = ask.one(ask.context, f, numOfVectors, area, true, true);
  if (one.error != 0) return one;
  if (one.answer) {
    static constexpr struct {
      int depth;
      double maxValue;
    } kBars[] = {{2, 0.65}, {7, 0.95}, {5, 0.7}};
    for (const auto& bar : kBars) {
      const ClassifierResult wide =
          ask.topBand(ask.context, f, area, bar.depth, bar.maxValue, true);
      if (wide.error != 0 || wide.answer) return wide;
    }
  }

  const ClassifierResult topBar = ask.topBand(ask.context, f, area, 10, 0.55, false);
  if (topBar.error != 0) return topBar;
  if (!topBar.answer) return no;

  const ClassifierResult bottom = ask.bottomBand(ask.context, f, area, 5, 0.2, false);
  if (bottom.error != 0) return {false, bottom.error};
  if (bottom.answer) return no;

  // One right trap left of both of two left traps.
  if (c[kL] == 2 && c[kR] == 1) {
    const double right = centroidColumn(f.mGrR[0]);
    if (right < centroidColumn(f.mGrL[0]) && right < centroidColumn(f.mGrL[1])) return no;
  }

  // The two sparse signatures need ink across the top.
  if ((c[kL] == 1 && c[kR] == 0) || (c[kL] == 0 && c[kR] == 1)) {
    if (c[kT] == 0 && c[kB] == 1 && c[kLT] == 0 && c[kRB] == 0 && c[kRT] == 0 && c[kLB] == 1) {
      const int depth = bend > 2.3 ? 7 : 5;
      const ClassifierResult bar = ask.topBand(ask.context, f, area, depth, 0.7, true);
      if (bar.error != 0) return bar;
      if (!bar.answer) return no;
    }
  }

  // No right trap above and to the left of a left trap.
  if (c[kL] >= 1 && c[kR] >= 1) {
    for (const Record& r : f.mGrR)
      for (const Record& l : f.mGrL)
        if (centroidRow(r) < centroidRow(l) && centroidColumn(r) < centroidColumn(l)) return no;
  }
  return {true, 0};
}

}  // namespace digit7

ClassifierResult rc(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive) {
  return digit7::rcAsking(f, numOfVectors, area, skipFalsePositive, digit7::realQuestions());
}

}  // namespace tq::recognizer
