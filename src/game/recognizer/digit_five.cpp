// The digit 5 classifier: ink across the top and the bottom band, no loop
// up high, a left opening low on the right or a left-top opening near the
// bottom, a right opening in the upper left part and a right-bottom opening
// in the upper 70 %. When either right-hand opening is missing it cleans
// the thickened working copy once and searches it again.
#include "game/recognizer/classifiers.h"
#include "game/recognizer/classifier_support.h"
#include "game/recognizer/digit_tables.h"
#include "game/recognizer/digit_windows.h"

namespace tq::recognizer {
namespace {



// Index into the counts in the order L, R, T, B, LT, RB, RT, LB.
enum FiveCount : uint8_t { kL, kR, kT, kB, kLT, kRB, kRT, kLB };

// Three counts that may not all be 2 or more.
constexpr uint8_t kFiveTriples[][3] = {
    {kL, kR, kT},    {kL, kR, kRT},   {kL, kB, kLT},   {kL, kB, kRT},   {kL, kRB, kRT},
    {kR, kT, kB},    {kR, kT, kLT},   {kR, kT, kRB},   {kR, kT, kRT},   {kR, kB, kLT},
    {kR, kB, kRT},   {kR, kLT, kRT},  {kR, kRB, kRT},  {kR, kRT, kLB},  {kT, kB, kLT},
    {kT, kB, kRT},   {kT, kB, kLB},   {kT, kLT, kRB},  {kT, kLT, kLB},  {kT, kRB, kRT},
    {kT, kRB, kLB},  {kB, kLT, kRT},  {kB, kLT, kLB},  {kB, kRT, kLB},  {kLT, kRB, kLB},
    {kLT, kRT, kLB}, {kRB, kRT, kLB},
};

bool fiveCountRulesReject(const support::Counts& c) {
  const uint32_t v[8] = {c.L, c.R, c.T, c.B, c.LT, c.RB, c.RT, c.LB};
  if (c.L == 0 && c.LT == 0) return true;
  if (c.B > 1 && c.RB > 1) return true;
  for (const auto& t : kFiveTriples)
    if (v[t[0]] > 1 && v[t[1]] > 1 && v[t[2]] > 1) return true;
  return false;
}

}  // namespace

ClassifierResult re(AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive,
                    const TrapRescan& rescan) {
  const support::Counts c = support::readCounts(f);
  auto count = [&](const RecordList& l, const Window& w) { return countInWindow(f, area, l, w); };

  if (!skipFalsePositive) {
    if (fiveCountRulesReject(c)) return {};
    if (!support::signatureAccepted(support::signatureOf(c), kDigitFiveSignatures)) return {};
    if (!support::windowsPass(f, area, digit5::kWindowRows)) return {};
  }

  const uint32_t forbidden[] = {
      count(f.mGrL, {0.7, 1.0, 0.0, 0.4}),  count(f.mGrR, {0.85, 1.0, 0.0, 1.0}),
      count(f.mGrRB, {0.85, 1.0, 0.0, 1.0}), count(f.mGrRT, {0.85, 1.0, 0.0, 1.0}),
      count(f.mGrLB, {0.5, 1.0, 0.0, 0.3}),
  };
  for (uint32_t n : forbidden)
    if (n > 0) return {};

  const ClassifierResult top = ae(f, area, 10, 0.4, false);
  if (top.error != 0) return {false, top.error};
  if (!top.answer) return {};
  const ClassifierResult bottom = af(f, area, 7, 0.33, false);
  if (bottom.error != 0) return {false, bottom.error};
  if (!bottom.answer) return {};

  const uint32_t highLoops[] = {count(f.mV68, {0.0, 1.0, 0.0, 0.4}),
                                count(f.mV66, {0.0, 1.0, 0.0, 0.4}),
                                count(f.mV65, {0.0, 1.0, 0.0, 0.4})};
  for (uint32_t n : highLoops)
    if (n > 0) return {};

  const uint32_t nL = count(f.mGrL, {0.4, 1.0, 0.5, 1.0});
  const uint32_t nR = count(f.mGrR, {0.0, 0.7, 0.0, 0.55});
  const uint32_t nLT = count(f.mGrLT, {0.2, 0.8, 0.7, 1.0});
  const uint32_t nRB = count(f.mGrRB, {0.0, 1.0, 0.0, 0.7});
  if (nL == 0 && nLT == 0) return {};

  bool cleaned = false;
  if (nR >= 3) return {};
  if (nR == 0) {
    // The right opening may have closed where strokes touch; search the
    // cleaned thickened copy again.
    f.mV69 = RecordList{};
    if (const int32_t e = support::cleanWorkingCopy(f); e != 0) return {false, e};
    cleaned = true;
    if (const int32_t e = support::rescanInto(f, rescan, TrapFinder::Right); e != 0)
      return {false, e};
    if (count(f.mV69, {0.0, 0.8, 0.0, 0.55}) == 0) return {};
  }

  if (nRB > 0) return {true, 0};
  f.mV69 = RecordList{};
  if (!cleaned) {
    if (const int32_t e = support::cleanWorkingCopy(f); e != 0) return {false, e};
  }
  if (const int32_t e = support::rescanInto(f, rescan, TrapFinder::RightBottom); e != 0)
    return {false, e};
  return {count(f.mV69, {0.0, 1.0, 0.0, 0.7}) > 0, 0};
}

}  // namespace tq::recognizer
