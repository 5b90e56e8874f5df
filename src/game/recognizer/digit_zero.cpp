// The digit 0 classifier: ink along the top and the bottom of the box,
// exactly one usable loop spanning the middle of the box and centred in
// it, and at most one pair of opposite directions with two or more traps
// inside the box.
#include "game/recognizer/classifier_support.h"
#include "game/recognizer/classifiers.h"

namespace tq::recognizer {
namespace {

// These values index the v and m arrays and choose the signature bit in bitOf, so their order must
// match both initialisers and support::signatureOf.
enum ZeroList { zL, zR, zT, zB, zLT, zRB, zRT, zLB };

// Any one rule is enough to reject, so the order of the steps does not change the answer. Each of
// the eight lists appears in some sum limited to 3, which means four traps in a single list reject
// on their own.
bool zeroCountRulesReject(const support::Counts& c) {
  const uint32_t v[8] = {c.L, c.R, c.T, c.B, c.LT, c.RB, c.RT, c.LB};
  auto two = [&](int a, int b) { return v[a] >= 2 && v[b] >= 2; };
  static constexpr uint8_t kPairsBefore[][2] = {{zL, zR}, {zL, zT}, {zL, zB}, {zL, zRB},
                                                {zL, zRT}, {zR, zLT}, {zR, zLB}};
  for (const auto& p : kPairsBefore)
    if (two(p[0], p[1])) return true;
  // Adding as double keeps large unsigned counts from wrapping to a small sum. T = 1 with B = 1
  // passes and T = 2 with B = 1 rejects, which also covers two of each, a pair that neither pair
  // table lists.
  if (double(c.T) + c.B > 2) return true;
  static constexpr uint8_t kPairsAfter[][2] = {{zT, zLT},  {zT, zRB},  {zT, zLB},  {zB, zLT},
                                               {zB, zRT},  {zLT, zRB}, {zLT, zRT}, {zLT, zLB},
                                               {zRB, zRT}, {zRB, zLB}, {zRT, zLB}};
  for (const auto& p : kPairsAfter)
    if (two(p[0], p[1])) return true;
  if (double(c.L) + c.RB + c.RT > 3) return true;
  // All three lists must reach two: R = 2, T = 2 and RT = 1 is not rejected here.
  if (v[zR] >= 2 && v[zT] >= 2 && v[zRT] >= 2) return true;
  if (v[zR] >= 2 && v[zB] >= 2 && v[zRB] >= 2) return true;
  static constexpr uint8_t kSums[][3] = {{zR, zLT, zLB},  {zT, zB, zLT},   {zT, zLT, zRB},
                                         {zB, zLT, zRT},  {zLT, zRB, zRT}, {zLT, zRB, zLB},
                                         {zLT, zRT, zLB}, {zRB, zRT, zLB}};
  for (const auto& t : kSums)
    if (double(v[t[0]]) + v[t[1]] + v[t[2]] > 3) return true;
  return false;
}

// A presence pattern as the bits of its non-empty lists (bit 7 L down to
// bit 0 LB).
constexpr uint8_t bitOf(ZeroList l) { return uint8_t(0x80 >> l); }
// Sets one bit per list, whatever the order given: lists({zL, zB, zRT}) is 0x80 | 0x10 | 0x02 =
// 0x92.
constexpr uint8_t lists(std::initializer_list<ZeroList> ls) {
  uint8_t s = 0;
  for (ZeroList l : ls) s = uint8_t(s | bitOf(l));
  return s;
}

// Names the 10 refused patterns out of the 56 with three lists; a pattern not listed here is
// accepted.
constexpr uint8_t kZeroRefusedThree[] = {
    lists({zLT, zRT, zLB}), lists({zLT, zRB, zRT}), lists({zB, zLT, zRT}), lists({zT, zRB, zLB}),
    lists({zR, zLT, zLB}),  lists({zR, zB, zLT}),   lists({zR, zT, zLB}),  lists({zL, zRB, zRT}),
    lists({zL, zB, zRT}),   lists({zL, zT, zRB}),
};
constexpr uint8_t kZeroRefusedFour[] = {
    lists({zLT, zRB, zRT, zLB}), lists({zB, zRB, zRT, zLB}), lists({zB, zLT, zRT, zLB}),
    lists({zB, zLT, zRB, zLB}),  lists({zB, zLT, zRB, zRT}), lists({zT, zRB, zRT, zLB}),
    lists({zT, zLT, zRT, zLB}),  lists({zT, zLT, zRB, zLB}), lists({zT, zB, zLT, zRT}),
    lists({zR, zLT, zRT, zLB}),  lists({zR, zLT, zRB, zLB}), lists({zR, zB, zLT, zLB}),
    lists({zR, zT, zLT, zLB}),   lists({zR, zT, zB, zLB}),   lists({zR, zT, zB, zLT}),
    lists({zL, zRB, zRT, zLB}),  lists({zL, zLT, zRB, zRT}), lists({zL, zB, zRB, zRT}),
    lists({zL, zB, zLT, zRT}),   lists({zL, zT, zRB, zRT}),  lists({zL, zT, zB, zRT}),
    lists({zL, zT, zB, zRB}),    lists({zL, zR, zT, zB}),
};
// Works the other way round from the two tables above: only these 20 of the 56 five-list patterns
// are accepted, so leaving one out refuses it.
constexpr uint8_t kZeroAcceptedFive[] = {
    lists({zR, zT, zRB, zRT, zLB}), lists({zR, zT, zLT, zRB, zRT}), lists({zR, zT, zB, zRT, zLB}),
    lists({zR, zT, zB, zRB, zRT}),  lists({zR, zT, zB, zLT, zRB}),  lists({zL, zB, zLT, zRT, zLB}),
    lists({zL, zB, zLT, zRB, zLB}), lists({zL, zT, zLT, zRB, zLB}), lists({zL, zT, zB, zRT, zLB}),
    lists({zL, zT, zB, zLT, zRB}),  lists({zL, zR, zB, zRB, zLB}),  lists({zL, zR, zB, zRB, zRT}),
    lists({zL, zR, zB, zLT, zLB}),  lists({zL, zR, zB, zLT, zRT}),  lists({zL, zR, zT, zRT, zLB}),
    lists({zL, zR, zT, zRB, zLB}),  lists({zL, zR, zT, zRB, zRT}),  lists({zL, zR, zT, zLT, zLB}),
    lists({zL, zR, zT, zLT, zRT}),  lists({zL, zR, zT, zLT, zRB}),
};

// The number of non-empty lists picks the table and its sense. Up to two lists pass without a
// lookup, and six or more are refused.
bool zeroPatternAccepted(uint8_t sig) {
  switch (__builtin_popcount(sig)) {
    case 0: case 1: case 2: return true;
    case 3: return !support::signatureAccepted(sig, kZeroRefusedThree);
    case 4: return !support::signatureAccepted(sig, kZeroRefusedFour);
    case 5: return support::signatureAccepted(sig, kZeroAcceptedFive);
    default: return false;
  }
}

using support::WindowRow;
// Every loop in mV68 must pass its row, even when rj later judges a loop from another list. In a
// box of columns 0..20 that row admits centres from column 7.18 to 12.82.
constexpr WindowRow kZeroPlacement[] = {
    {&AreaFeatures::mGrL, true, {0, 0.969, 0.02, 0.979}, false, {}, 1, {{0.355, 0.71, 0.362, 0.596}}},
    {&AreaFeatures::mGrR, true, {0.031, 1.0, 0.02, 0.979}, false, {}, 1, {{0.258, 0.613, 0.362, 0.574}}},
    {&AreaFeatures::mGrT, true, {0.031, 0.969, 0, 0.98}, false, {}, 1, {{0.355, 0.581, 0.362, 0.702}}},
    {&AreaFeatures::mGrB, true, {0.031, 0.968, 0.02, 1.0}, false, {}, 1, {{0.355, 0.581, 0.277, 0.596}}},
    {&AreaFeatures::mGrLT, true, {0.041999999999999996, 0.961, 0.033, 0.976}, false, {}, 0, {}},
    {&AreaFeatures::mGrRB, true, {0.037, 0.954, 0.024, 0.967}, false, {}, 0, {}},
    {&AreaFeatures::mGrRT, true, {0.038, 0.957, 0.033, 0.975}, false, {}, 0, {}},
    {&AreaFeatures::mGrLB, true, {0.051, 0.968, 0.024999999999999998, 0.971}, false, {}, 0, {}},
    {&AreaFeatures::mV68, true, {0.359, 0.641, 0.333, 0.658}, false, {}, 0, {}},
    {&AreaFeatures::mV66, true, {0.128, 0.868, 0.084, 0.914}, false, {}, 0, {}},
    {&AreaFeatures::mV65, true, {0.16, 0.834, 0.105, 0.887}, false, {}, 0, {}},
};

}  // namespace

// Runs the optional screens first, then the ink bands, the choice of one loop, and its extent and
// centre. skipFalsePositive drops only the three screens; the later rules apply either way.
ClassifierResult rj(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive) {
  (void)numOfVectors;
  const support::Counts c = support::readCounts(f);
  auto count = [&](const RecordList& l, const Window& w) { return countInWindow(f, area, l, w); };

  if (!skipFalsePositive) {
    if (zeroCountRulesReject(c)) return {};
    if (!zeroPatternAccepted(support::signatureOf(c))) return {};
    if (!support::windowsPass(f, area, kZeroPlacement)) return {};
  }

  // The error is tested before the answer, so a failed read reaches the caller with its code
  // instead of as a plain no. af reports an area outside 1..3 as an error, so the code below runs
  // only with a valid one.
  const ClassifierResult bottom = af(f, area, 10, 0.15, true);
  if (bottom.error != 0) return bottom;
  if (!bottom.answer) return {};
  const ClassifierResult top = ae(f, area, 10, 0.15, true);
  if (top.error != 0) return top;
  if (!top.answer) return {};

  const Window middle{0.05, 0.95, 0.05, 0.95};
  // The order must follow ZeroList, because the pair sums index m with it.
  const uint32_t m[8] = {count(f.mGrL, middle),  count(f.mGrR, middle),  count(f.mGrT, middle),
                         count(f.mGrB, middle),  count(f.mGrLT, middle), count(f.mGrRB, middle),
                         count(f.mGrRT, middle), count(f.mGrLB, middle)};
  // Each sum joins two opposite directions, so two traps in L and none in R also make 2.
  const uint32_t pairs[4] = {m[zL] + m[zR], m[zT] + m[zB], m[zLT] + m[zRB], m[zRT] + m[zLB]};

  const Record* chosen = nullptr;
  // A count of 0 or 2 falls through to the next list, while 3 or more rejects at once. With N68 =
  // 2 and N66 = 1 the mV66 loop is judged; mV65, the last resort, must hold exactly one.
  if (c.N68 == 1) {
    chosen = &f.mV68[0];
  } else if (c.N68 >= 3) {
    return {};
  } else if (c.N66 == 1) {
    chosen = &f.mV66[0];
  } else if (c.N66 >= 3) {
    return {};
  } else if (c.N65 == 1) {
    chosen = &f.mV65[0];
  } else {
    return {};
  }
  const Record& r = *chosen;

  const double left = f.x0, right = f.x1, top0 = f.y0, bottom0 = f.y1;
  const double width = right - left, height = bottom0 - top0;
  // The loop must begin within the first 40 % of the box and end within the last 40 %, both ways.
  // For columns 0..20 its left edge may be at most 8 and its right edge at least 12.
  if (r[3] > left + width / 2.5 || r[4] < right - width / 2.5 || r[5] > top0 + height / 2.5 ||
      r[6] < bottom0 - height / 2.5)
    return {};

  // The elements are a cell count and coordinate sums; the casts keep the fraction that integer
  // division would drop.
  const double cx = double(r[1]) / double(r[0]), cy = double(r[2]) / double(r[0]);
  if (cx < left + (1.8 * width) / 5 || cx > left + (3.2 * width) / 5) return {};
  // A centre between 40 % and 60 % of the height passes freely. Outside that it may reach one
  // third or two thirds, but only with at most one trap in the middle window: for rows 0..30, row
  // 10.5 passes with one trap and fails with two.
  if (cy < top0 + (2 * height) / 5 || cy > top0 + (3 * height) / 5) {
    if (double(pairs[0]) + pairs[1] + pairs[2] + pairs[3] > 1) return {};
    if (cy < top0 + height / 3 || cy > top0 + (2 * height) / 3) return {};
  }

  int wide = 0;
  for (uint32_t p : pairs) wide += p >= 2;
  return {wide <= 1, 0};
}

}  // namespace tq::recognizer
