#pragma once
// The digit 7 classifier's constant tables, and the form of `rc` that takes
// the three questions it asks beyond the window tests (the digit 1
// classifier and the two band tests) as plain function pointers, so that
// tests can record what it asks and in which order. `rc` in classifiers.h is
// this form with the real questions.
#include "game/recognizer/screening_rules.h"

namespace tq::recognizer::digit7 {

using namespace screening;

// Count rules: any one that fires rejects. The rule that `mGrLB` may not be
// empty comes first and is not in the table.
inline constexpr std::array<CountRule, 9> kCountRules = {{
    pairRule(CountRuleKind::AllAtLeast2, kT, kRT),
    tripleRule(CountRuleKind::AllAtLeast2, kL, kT, kLT),
    tripleRule(CountRuleKind::AllAtLeast2, kR, kT, kLT),
    tripleRule(CountRuleKind::AllAtLeast2, kR, kT, kRB),
    tripleRule(CountRuleKind::AllAtLeast2, kR, kLT, kRT),
    tripleRule(CountRuleKind::AllAtLeast2, kR, kRB, kRT),
    tripleRule(CountRuleKind::AllAtLeast2, kT, kLT, kRB),
    tripleRule(CountRuleKind::AllAtLeast2, kB, kLT, kRT),
    tripleRule(CountRuleKind::AllAtLeast2, kLT, kRB, kRT),
}};

inline constexpr Need Z = Need::Zero;
inline constexpr Need P = Need::AtLeast1;

// Rejected count signatures (`mGrLB` non-empty in every row). Columns L, R,
// T, B, LT, RB, RT, LB.
inline constexpr std::array<CountRow, 26> kRejectedSignatures = {{
    {{P, Z, P, P, P, P, Z, P}},  // 1
    {{Z, P, P, Z, P, P, P, P}},  // 2
    {{Z, P, P, Z, P, P, Z, P}},  // 3
    {{Z, P, P, Z, P, Z, P, P}},  // 4
    {{Z, P, P, Z, P, Z, Z, P}},  // 5
    {{Z, P, P, Z, Z, P, P, P}},  // 6
    {{Z, P, P, Z, Z, P, Z, P}},  // 7
    {{Z, P, P, Z, Z, Z, P, P}},  // 8
    {{Z, P, Z, P, P, P, Z, P}},  // 9
    {{Z, P, Z, Z, P, P, P, P}},  // 10
    {{Z, P, Z, Z, P, P, Z, P}},  // 11
    {{Z, P, Z, Z, P, Z, P, P}},  // 12
    {{Z, P, Z, Z, P, Z, Z, P}},  // 13
    {{Z, P, Z, Z, Z, P, P, P}},  // 14
    {{Z, P, Z, Z, Z, Z, P, P}},  // 15
    {{Z, Z, P, P, P, P, P, P}},  // 16
    {{Z, Z, P, P, P, P, Z, P}},  // 17
    {{Z, Z, P, Z, P, P, P, P}},  // 18
    {{Z, Z, P, Z, P, P, Z, P}},  // 19
    {{Z, Z, P, Z, P, Z, P, P}},  // 20
    {{Z, Z, P, Z, Z, Z, P, P}},  // 21
    {{Z, Z, Z, P, P, P, P, P}},  // 22
    {{Z, Z, Z, P, P, Z, P, P}},  // 23
    {{Z, Z, Z, Z, P, P, P, P}},  // 24
    {{Z, Z, Z, Z, P, P, Z, P}},  // 25
    {{Z, Z, Z, Z, P, Z, P, P}},  // 26
}};

inline constexpr std::array<support::WindowRow, 8> kTrapWindows = {{
    windowRow(&AreaFeatures::mGrL, {0.0, 0.969, 0.041999999999999996, 0.937},
              {{0.097, 0.419, 0.17, 0.362}}),
    windowRow(&AreaFeatures::mGrR, {0.032, 1.0, 0.063, 0.965},
              {{0.0, 0.29, 0.0, 0.851}, {0.0, 0.484, 0.0, 0.383}}),
    windowRow(&AreaFeatures::mGrT, {0.053, 0.937, 0.0, 0.703},
              {{0.0, 0.452, 0.255, 1.0}, {0.0, 1.0, 0.723, 1.0}}),
    windowRow(&AreaFeatures::mGrB, {0.057, 0.948, 0.02, 0.869},
              {{0.0, 0.226, 0.66, 1.0}, {0.484, 1.0, 0.851, 1.0}}),
    windowRow(&AreaFeatures::mGrLT, {0.056, 0.937, 0.047, 0.801},
              {{0.0, 1.0, 0.809, 1.0}, {0.71, 1.0, 0.681, 1.0}}),
    windowRow(&AreaFeatures::mGrRB, {0.051, 0.93, 0.046, 0.937}, {}),
    windowRow(&AreaFeatures::mGrRT, {0.046, 0.949, 0.033, 0.971},
              {{0.0, 0.258, 0.298, 0.915}, {0.0, 0.484, 0.298, 0.468}}),
    windowRow(&AreaFeatures::mGrLB, {0.083, 0.957, 0.043, 0.905}, {{0.0, 0.387, 0.851, 1.0}}),
}};

// What `rc` asks besides window tests. `context` is passed back unchanged.
struct SevenQuestions {
  void* context;
  // The digit 1 classifier (`rc` passes skipFalsePositive and skipTopCheck
  // true).
  ClassifierResult (*one)(void* context, const AreaFeatures& f, int numOfVectors, int area,
                          bool skipFalsePositive, bool skipTopCheck);
  // Top and bottom band tests.
  ClassifierResult (*topBand)(void* context, const AreaFeatures& f, int area, int depth,
                              double maxValue, bool absolute);
  ClassifierResult (*bottomBand)(void* context, const AreaFeatures& f, int area, int depth,
                                 double maxValue, bool absolute);
};

// The real questions.
SevenQuestions realQuestions();

ClassifierResult rcAsking(const AreaFeatures& f, int numOfVectors, int area, bool skipFalsePositive,
                          const SevenQuestions& ask);

}  // namespace tq::recognizer::digit7
