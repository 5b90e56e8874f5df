#pragma once
// The digit 6 classifier's constant tables, in the order it tests them.
// `rd` itself is declared in classifiers.h; the tables are here so that
// tests can check their rows.
#include "game/recognizer/screening_rules.h"

namespace tq::recognizer::digit6 {

using namespace screening;

// Count rules: any one that fires rejects (35 rules).
inline constexpr std::array<CountRule, 35> kCountRules = {{
    pairRule(CountRuleKind::AllAtLeast2, kL, kT),
    pairRule(CountRuleKind::AllAtLeast2, kL, kLT),
    pairRule(CountRuleKind::AllAtLeast2, kL, kRT),
    pairRule(CountRuleKind::AllAtLeast2, kL, kLB),
    pairRule(CountRuleKind::AllAtLeast2, kR, kT),
    pairRule(CountRuleKind::AllAtLeast2, kR, kLT),
    pairRule(CountRuleKind::AllAtLeast2, kR, kLB),
    pairRule(CountRuleKind::AllAtLeast2, kT, kB),
    pairRule(CountRuleKind::AllAtLeast2, kT, kLT),
    pairRule(CountRuleKind::AllAtLeast2, kT, kRB),
    pairRule(CountRuleKind::AllAtLeast2, kT, kRT),
    pairRule(CountRuleKind::AllAtLeast2, kT, kLB),
    pairRule(CountRuleKind::AllAtLeast2, kB, kLT),
    pairRule(CountRuleKind::AllAtLeast2, kB, kRT),
    pairRule(CountRuleKind::AllAtLeast2, kLT, kRB),
    pairRule(CountRuleKind::AllAtLeast2, kLT, kRT),
    pairRule(CountRuleKind::AllAtLeast2, kLT, kLB),
    pairRule(CountRuleKind::AllAtLeast2, kRB, kRT),
    pairRule(CountRuleKind::AllAtLeast2, kRB, kLB),
    pairRule(CountRuleKind::AllAtLeast2, kRT, kLB),
    tripleRule(CountRuleKind::AllAtLeast2, kL, kR, kB),
    tripleRule(CountRuleKind::AllAtLeast2, kL, kR, kRB),
    pairRule(CountRuleKind::AllZero, kR, kRT),
    pairRule(CountRuleKind::AllZero, kRB, kRT),
    pairRule(CountRuleKind::SumAbove2, kL, kLT),
    pairRule(CountRuleKind::SumAbove2, kR, kLT),
    pairRule(CountRuleKind::SumAbove2, kT, kLT),
    pairRule(CountRuleKind::SumAbove2, kLT, kRT),
    tripleRule(CountRuleKind::SumAbove3, kL, kT, kLT),
    tripleRule(CountRuleKind::SumAbove3, kL, kLT, kRT),
    tripleRule(CountRuleKind::SumAbove3, kL, kLT, kLB),
    tripleRule(CountRuleKind::SumAbove3, kR, kT, kLT),
    tripleRule(CountRuleKind::SumAbove3, kT, kLT, kRB),
    tripleRule(CountRuleKind::SumAbove3, kT, kLT, kRT),
    tripleRule(CountRuleKind::SumAbove3, kT, kLT, kLB),
}};

// Accepted count signatures: a row fixes L, R, T and B (each empty or not);
// its combinations give LT, RB, RT and LB as four binary digits in that
// order (0b0110: LT empty, RB and RT not, LB empty). 94 combinations.
struct SignatureRow {
  std::array<bool, 4> lrtbNonEmpty;
  uint8_t comboCount;
  std::array<uint8_t, 12> combos;
};

inline constexpr std::array<SignatureRow, 13> kAcceptedSignatures = {{
    {{1, 1, 1, 1}, 7, {0b1101, 0b0111, 0b0110, 0b0101, 0b0100, 0b0011, 0b0010}},
    {{1, 1, 1, 0}, 7, {0b1101, 0b0111, 0b0110, 0b0101, 0b0100, 0b0011, 0b0010}},
    {{1, 1, 0, 1},
     12,
     {0b1111, 0b1110, 0b1101, 0b1100, 0b1011, 0b1010, 0b0111, 0b0110, 0b0101, 0b0100, 0b0011,
      0b0010}},
    {{1, 1, 0, 0},
     12,
     {0b1111, 0b1110, 0b1101, 0b1100, 0b1011, 0b1010, 0b0111, 0b0110, 0b0101, 0b0100, 0b0011,
      0b0010}},
    {{1, 0, 1, 1}, 4, {0b0111, 0b0110, 0b0011, 0b0010}},
    {{1, 0, 1, 0}, 3, {0b0110, 0b0011, 0b0010}},
    {{0, 1, 1, 1}, 6, {0b1101, 0b1010, 0b0111, 0b0110, 0b0011, 0b0010}},
    {{0, 1, 1, 0}, 8, {0b1111, 0b1101, 0b1010, 0b0111, 0b0110, 0b0101, 0b0011, 0b0010}},
    {{0, 1, 0, 1},
     12,
     {0b1111, 0b1110, 0b1101, 0b1100, 0b1011, 0b1010, 0b0111, 0b0110, 0b0101, 0b0100, 0b0011,
      0b0010}},
    {{0, 1, 0, 0},
     12,
     {0b1111, 0b1110, 0b1101, 0b1100, 0b1011, 0b1010, 0b0111, 0b0110, 0b0101, 0b0100, 0b0011,
      0b0010}},
    {{0, 0, 1, 1}, 4, {0b0111, 0b0110, 0b0011, 0b0010}},
    {{0, 0, 1, 0}, 6, {0b1111, 0b1010, 0b0111, 0b0110, 0b0011, 0b0010}},
    {{0, 0, 0, 0}, 1, {0b0010}},
}};

bool signatureAccepted(const TrapCounts& c);

// Record windows and empty windows of the screening; `mGrB` records may lie
// in either of two record windows.
inline constexpr std::array<support::WindowRow, 11> kWindowRules = {{
    windowRow(&AreaFeatures::mGrL, {0.0, 0.3, 0.063, 0.942}, {{0.323, 1.0, 0.0, 1.0}}),
    windowRow(&AreaFeatures::mGrR, {0.031, 0.649, 0.063, 0.966},
              {{0.677, 1.0, 0.0, 1.0}, {0.484, 1.0, 0.574, 0.787}, {0.226, 1.0, 0.0, 0.128}}),
    windowRow(&AreaFeatures::mGrT, {0.034999999999999996, 0.901, 0.206, 0.979},
              {{0.613, 1.0, 0.0, 0.809}, {0.387, 1.0, 0.0, 0.383}, {0.0, 1.0, 0.0, 0.17}}),
    windowRow(&AreaFeatures::mGrB, {0.031, 0.499, 0.303, 1.0},
              {{0.516, 1.0, 0.128, 1.0},
               {0.323, 1.0, 0.128, 0.553},
               {0.0, 1.0, 0.128, 0.277},
               {0.0, 0.323, 0.0, 0.277}},
              {0.354, 0.954, 0.02, 0.121}),
    windowRow(&AreaFeatures::mGrLT, {0.057, 0.911, 0.063, 0.801},
              {{0.0, 1.0, 0.809, 1.0},
               {0.548, 0.742, 0.383, 1.0},
               {0.677, 1.0, 0.255, 0.574},
               {0.484, 1.0, 0.383, 0.574}}),
    windowRow(&AreaFeatures::mGrRB, {0.043, 0.937, 0.024999999999999998, 0.967},
              {{0.516, 1.0, 0.489, 1.0}, {0.677, 1.0, 0.362, 1.0}, {0.774, 1.0, 0.213, 1.0}}),
    windowRow(&AreaFeatures::mGrRT, {0.039, 0.786, 0.229, 0.971},
              {{0.677, 1.0, 0.0, 0.766}, {0.0, 1.0, 0.0, 0.191}}),
    windowRow(&AreaFeatures::mGrLB, {0.051, 0.496, 0.237, 0.954},
              {{0.516, 1.0, 0.0, 1.0}, {0.323, 1.0, 0.0, 0.574}, {0.0, 1.0, 0.0, 0.213}}),
    windowRow(&AreaFeatures::mV68, {0.13999999999999999, 0.839, 0.5, 0.886},
              {{0.0, 1.0, 0.0, 0.468}}),
    windowRow(&AreaFeatures::mV66, {0.128, 0.863, 0.329, 0.907},
              {{0.0, 1.0, 0.0, 0.298}, {0.613, 1.0, 0.0, 0.468}}),
    windowRow(&AreaFeatures::mV65, {0.16, 0.829, 0.349, 0.892},
              {{0.0, 1.0, 0.0, 0.319}, {0.71, 1.0, 0.0, 0.447}, {0.774, 1.0, 0.745, 1.0}}),
}};

// Places where a 6 has no trap: the count of each list over its window may
// not exceed the limit.
struct ForbiddenPlace {
  RecordList AreaFeatures::*list;
  Window window;
  uint32_t limit;
};

inline constexpr std::array<ForbiddenPlace, 8> kForbiddenPlaces = {{
    {&AreaFeatures::mGrL, {0.3, 1.0, 0.0, 1.0}, 0},
    {&AreaFeatures::mGrR, {0.65, 1.0, 0.0, 1.0}, 0},
    {&AreaFeatures::mGrT, {0.0, 1.0, 0.0, 0.2}, 0},
    {&AreaFeatures::mGrB, {0.5, 1.0, 0.5, 1.0}, 0},
    {&AreaFeatures::mGrLT, {0.0, 1.0, 0.0, 1.0}, 1},
    {&AreaFeatures::mGrRB, {0.5, 1.0, 0.7, 1.0}, 0},
    {&AreaFeatures::mGrRT, {0.0, 1.0, 0.0, 0.2}, 0},
    {&AreaFeatures::mGrLB, {0.5, 1.0, 0.0, 1.0}, 0},
}};

}  // namespace tq::recognizer::digit6
