// The digit 9 classifier: one enclosed loop in the upper part, bent
// strokes, and traps only where a 9 leaves its background open. The digit 4
// classifier also asks it with its screening and its probable-4 checks
// left out.
#include "game/recognizer/classifier_support.h"
#include "game/recognizer/classifiers.h"

namespace tq::recognizer {
namespace {

// Since L and LB may not both be empty, nor LT and LB, a 9 without any LB needs both an L and an
// LT. The other rules look for lists that hold two or more records together.
bool nineCountRulesReject(const support::Counts& c) {
  auto two = [](uint32_t n) { return n >= 2; };
  if ((two(c.L) && two(c.LB)) || (c.L == 0 && c.LB == 0) || (two(c.R) && two(c.RT)) ||
      (two(c.T) && two(c.B)) || (two(c.T) && two(c.RT)) || (two(c.T) && two(c.LB)) ||
      (two(c.B) && two(c.LT)) || (two(c.B) && two(c.RT)) || (c.LT == 0 && c.LB == 0))
    return true;
  // The order must match the enum below, because the triples index this array.
  const uint32_t v[8] = {c.L, c.R, c.T, c.B, c.LT, c.RB, c.RT, c.LB};
  enum { L, R, T, B, LT, RB, RT, LB };
  // No triple contains a pair that is already rejected above, such as T with B.
  static constexpr uint8_t kTriples[][3] = {
      {L, R, T},   {L, R, B},    {L, R, LT},   {L, R, RB},   {L, T, RB},   {L, B, RB},   {L, LT, RB},
      {L, LT, RT}, {L, RB, RT},  {R, T, RB},   {R, B, RB},   {R, B, LB},   {R, LT, RB},  {R, LT, LB},
      {R, RB, LB}, {T, LT, RB},  {B, RB, LB},  {LT, RB, RT}, {LT, RB, LB}, {LT, RT, LB}, {RB, RT, LB}};
  // A single record never counts towards a triple: L 2, R 2, T 1 passes, T 2 rejects.
  for (const auto& t : kTriples)
    if (two(v[t[0]]) && two(v[t[1]]) && two(v[t[2]])) return true;
  return false;
}

// Presence patterns a 9 never shows beyond those the count rules already
// reject (no L and no LB, or no LT and no LB).
constexpr uint8_t kNineRejectedPatterns[] = {
    support::signature(0b0000, 0b1101), support::signature(0b0010, 0b0101),
    support::signature(0b0010, 0b1011), support::signature(0b0010, 0b1101),
    support::signature(0b0010, 0b1111), support::signature(0b0100, 0b1101),
    support::signature(0b0101, 0b1101), support::signature(0b0101, 0b1111),
    support::signature(0b0110, 0b1011), support::signature(0b0110, 0b1101),
    support::signature(0b1001, 0b1110),
};

using support::WindowRow;
// Windows are box fractions in the order minX, maxX, minY, maxY. The number before the last braces
// is how many windows are listed there, for example 0 for mGrRB and 2 for mGrLB, so change them
// together.
constexpr WindowRow kNinePlacement[] = {
    {&AreaFeatures::mGrL, true, {0.109, 0.969, 0.02, 0.937}, false, {}, 1, {{0, 0.194, 0.17, 0.511}}},
    {&AreaFeatures::mGrR, true, {0.031, 1.0, 0.045, 0.94}, false, {}, 1, {{0.161, 0.452, 0.489, 0.766}}},
    {&AreaFeatures::mGrT, true, {0.076, 0.953, 0, 0.98}, false, {}, 1, {{0.774, 1.0, 0.638, 1.0}}},
    {&AreaFeatures::mGrB, true, {0.068, 0.962, 0.02, 1.0}, false, {}, 1, {{0, 0.323, 0.128, 0.681}}},
    {&AreaFeatures::mGrLT, true, {0.09, 0.953, 0.033, 0.966}, false, {}, 1, {{0, 0.194, 0.064, 0.447}}},
    {&AreaFeatures::mGrRB, true, {0.051, 0.951, 0.024999999999999998, 0.948}, false, {}, 0, {}},
    {&AreaFeatures::mGrRT, true, {0.044, 0.954, 0.063, 0.701}, false, {}, 1, {{0, 1.0, 0.702, 1.0}}},
    {&AreaFeatures::mGrLB, true, {0.075, 0.961, 0.028999999999999998, 0.948}, false, {}, 2,
     {{0, 0.194, 0, 0.511}, {0.452, 1.0, 0.851, 1.0}}},
    {&AreaFeatures::mV68, true, {0.154, 0.866, 0.084, 0.447}, false, {}, 2,
     {{0, 1.0, 0.447, 1.0}, {0.742, 1.0, 0.319, 1.0}}},
    {&AreaFeatures::mV66, true, {0.144, 0.868, 0.088, 0.853}, false, {}, 2,
     {{0.419, 1.0, 0.851, 1.0}, {0.774, 1.0, 0.681, 1.0}}},
    {&AreaFeatures::mV65, true, {0.176, 0.829, 0.105, 0.862}, false, {}, 2,
     {{0.774, 1.0, 0.574, 1.0}, {0.419, 1.0, 0.851, 1.0}}},
};

// The bend below which a 9 could also be a 4 with a closed top.
constexpr double kNineFourBend = 2.5;

// A record holds its cell count first, then its column sum and row sum. Converting to double
// before dividing keeps the fractional part, and the result is in grid cells, not box fractions.
double centreX(const Record& r) { return double(r[1]) / double(r[0]); }
double centreY(const Record& r) { return double(r[2]) / double(r[0]); }

}  // namespace

// Rejects step by step, then demands an upper loop and finally the left-side traps. An empty
// result means no, without an error. The features are not changed.
ClassifierResult ra(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive,
                    bool skipProbably4Check) {
  (void)numOfVectors;
  // Needed even when skipProbably4Check is set, because the rule with the 3.0 limit below applies
  // in both modes.
  const double r = support::bendOf(f, area);
  if (!skipProbably4Check && r < 1.3) return {};
  const support::Counts c = support::readCounts(f);
  auto count = [&](const RecordList& l, const Window& w) { return countInWindow(f, area, l, w); };
  auto in = [&](const Record& rec, const Window& w) { return inWindow(f, area, rec, w); };
  auto boxIn = [&](const Record& rec, const Window& w) {
    return ad(f, area, rec, false, false, w.minX, w.maxX, w.minY, w.maxY);
  };

  if (!skipFalsePositive) {
    if (nineCountRulesReject(c)) return {};
    // The lookup serves as a reject list here: a match means no, the opposite of its use in re.
    if (support::signatureAccepted(support::signatureOf(c), kNineRejectedPatterns)) return {};
    if (!support::windowsPass(f, area, kNinePlacement)) return {};
  }

  // These counts cover only records inside their windows, whereas c holds the full list sizes.
  const uint32_t b1 = count(f.mGrL, {0, 1.0, 0, 1.0});
  const uint32_t b2 = count(f.mGrR, {0.3, 0.6, 0.6, 1.0});
  const uint32_t b3 = count(f.mGrRB, {0.6, 1.0, 0, 1.0});
  const uint32_t b4 = count(f.mGrRT, {0.3, 1.0, 0.6, 1.0});
  const uint32_t b5 = count(f.mGrLB, {0, 1.0, 0, 1.0});
  const uint32_t b6 = count(f.mV68, {0, 1.0, 0.6, 1.0});

  if (b2 > 0) {
    for (const Record& t : f.mGrR) {
      if (!in(t, {0.3, 0.6, 0.6, 1.0})) continue;
      // Widths are last column minus first, so a trap within one column has width 0 and passes the
      // size limits at any height. At width 1 a height of 11 rejects and 12 does not.
      const double width = double(t[4]) - t[3], height = double(t[6]) - t[5];
      if (centreX(t) < 0.51 || centreY(t) < 0.7 || width > 1 || (width == 1 && height < 12)) return {};
    }
  }
  // Overlaps with the count rules, but still applies when the screening is skipped.
  if (b1 > 1 && b5 > 1) return {};
  if (b6 > 0 || c.N66 > 2 || c.N65 > 2) return {};
  if (b4 > 0) return {};
  if (count(f.mGrRT, {0, 0.6, 0.7, 1.0}) > 0) return {};
  if (b3 > 1) return {};
  if (!skipProbably4Check) {
    const ClassifierResult top = ae(f, area, 10, 0.485, false);
    // Passes the error on, so a failure is not mistaken for a plain no.
    if (top.error != 0) return top;
    if (!top.answer) return {};
  }
  if (count(f.mGrR, {0, 1.0, 0, 0.6}) > 1 && count(f.mGrRT, {0, 1.0, 0, 0.6}) > 1) return {};
  {
    uint32_t low66 = 0, low65 = 0;
    for (const Record& l : f.mV66) low66 += boxIn(l, {0, 1.0, 0.65, 1.0});
    for (const Record& l : f.mV65) low65 += boxIn(l, {0, 1.0, 0.65, 1.0});
    // A low loop must show up in both lists; one in a single list is tolerated.
    if (low66 > 0 && low65 > 0) return {};
  }
  if (count(f.mGrRB, {0, 1.0, 0, 0.61}) > 0 && count(f.mGrLB, {0, 1.0, 0, 0.61}) > 1 &&
      count(f.mGrRT, {0, 1.0, 0, 0.6}) > 0 && r < 3.0)
    return {};
  // With a bend of 2.0, two T and one LT in the upper 70 % make 3 and reject; at 2.5 or more they
  // are not counted.
  if (!skipProbably4Check && r < kNineFourBend) {
    const uint32_t upper = count(f.mGrT, {0, 1.0, 0, 0.7}) + count(f.mGrLT, {0, 1.0, 0, 0.7}) +
                           count(f.mGrRT, {0, 1.0, 0, 0.7});
    if (upper > 2) return {};
  }

  bool found = false;
  auto upperLoop = [&](const RecordList& l, double maxY) {
    // The size test comes first, so an empty list never has its first record read. Several loops
    // in one list do not reject; that list just gives no evidence.
    return l.size() == 1 && centreY(l[0]) < f.mV3 && boxIn(l[0], {0, 1.0, 0, maxY});
  };
  if (upperLoop(f.mV68, 0.66)) found = true;
  if (upperLoop(f.mV66, 0.66)) found = true;
  for (const Record& l : f.mV67) {
    if (!in(l, {0.1, 0.9, 0.7, 1.0})) continue;
    const double width = double(l[4]) - l[3], height = double(l[6]) - l[5];
    // Small low loops are tolerated: 9 by 7 stays, while 9 by 8, 10 by 7 or any height of 10
    // rejects, even if an upper loop was already found.
    if (height >= 10 || (width >= 10 && height >= 7) || (width >= 9 && height >= 8)) return {};
  }
  if (upperLoop(f.mV65, 0.64)) found = true;
  if (!found) return {};

  // After the screening, LB cannot be 0 here, so this turns away two or more. The last line
  // matters only when the screening was skipped, since the count rules already require LT or LB.
  if (c.L == 0) return {c.LB == 1, 0};
  return {c.LT > 0 || c.LB > 0, 0};
}

}  // namespace tq::recognizer
