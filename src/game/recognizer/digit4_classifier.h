#pragma once
// The digit 4 classifier's constant tables, in the order it tests them.
// `rf` itself is declared in classifiers.h.
#include "game/recognizer/screening_rules.h"

namespace tq::recognizer::digit4 {

using namespace screening;

// Count rules after the first (T, RT and LB all empty), which comes first
// and is not in the table.
inline constexpr std::array<CountRule, 13> kCountRules = {{
    pairRule(CountRuleKind::AllAtLeast2, kL, kLB),
    pairRule(CountRuleKind::AllAtLeast2, kLT, kLB),
    pairRule(CountRuleKind::AllAtLeast2, kRB, kLB),
    tripleRule(CountRuleKind::AllAtLeast2, kL, kB, kLT),
    tripleRule(CountRuleKind::AllAtLeast2, kL, kB, kRB),
    tripleRule(CountRuleKind::AllAtLeast2, kR, kT, kLB),
    tripleRule(CountRuleKind::AllAtLeast2, kR, kB, kLB),
    tripleRule(CountRuleKind::AllAtLeast2, kR, kRT, kLB),
    tripleRule(CountRuleKind::AllAtLeast2, kT, kB, kLT),
    tripleRule(CountRuleKind::AllAtLeast2, kT, kB, kRB),
    tripleRule(CountRuleKind::AllAtLeast2, kT, kB, kLB),
    tripleRule(CountRuleKind::AllAtLeast2, kB, kLT, kRB),
    tripleRule(CountRuleKind::AllAtLeast2, kB, kRT, kLB),
}};

inline constexpr Need o = Need::Any;
inline constexpr Need Z = Need::Zero;
inline constexpr Need P = Need::AtLeast1;

// Rejected count signatures; together they cover 98 of the 256. Columns L,
// R, T, B, LT, RB, RT, LB.
inline constexpr std::array<CountRow, 18> kRejectedSignatures = {{
    {{P, P, P, P, Z, o, o, Z}},  // 1
    {{P, P, o, o, o, P, Z, Z}},  // 2
    {{P, o, Z, o, o, P, o, Z}},  // 3
    {{P, o, o, o, P, Z, P, Z}},  // 4
    {{Z, P, P, Z, Z, o, Z, P}},  // 5
    {{Z, P, Z, P, P, P, Z, o}},  // 6
    {{Z, P, o, P, o, P, o, Z}},  // 7
    {{Z, Z, o, Z, Z, P, Z, P}},  // 8
    {{Z, Z, o, o, P, P, o, Z}},  // 9
    {{Z, o, P, o, Z, P, Z, P}},  // 10
    {{o, P, P, o, P, Z, o, Z}},  // 11
    {{o, Z, P, P, P, o, P, Z}},  // 12
    {{o, Z, P, o, Z, P, Z, P}},  // 13
    {{o, Z, Z, Z, P, P, Z, o}},  // 14
    {{o, o, P, Z, P, P, o, Z}},  // 15
    {{o, o, Z, o, o, o, Z, Z}},  // 16
    {{o, o, o, P, Z, o, Z, Z}},  // 17
    {{o, o, o, P, o, Z, Z, Z}},  // 18
}};

inline constexpr std::array<support::WindowRow, 11> kWindowRules = {{
    windowRow(&AreaFeatures::mGrL, {0.0, 0.969, 0.059, 0.937}, {}),
    windowRow(&AreaFeatures::mGrR, {0.031, 1.0, 0.054, 0.961}, {}),
    windowRow(&AreaFeatures::mGrT, {0.044, 0.943, 0.124, 0.811},
              {{0.0, 1.0, 0.83, 1.0}, {0.0, 0.452, 0.0, 0.255}}),
    windowRow(&AreaFeatures::mGrB, {0.096, 0.937, 0.301, 0.851},
              {{0.0, 1.0, 0.0, 0.277}, {0.0, 1.0, 0.851, 1.0}}),
    windowRow(&AreaFeatures::mGrLT, {0.044, 0.943, 0.063, 0.799},
              {{0.0, 1.0, 0.809, 1.0}, {0.774, 1.0, 0.681, 1.0}}),
    windowRow(&AreaFeatures::mGrRB, {0.057, 0.949, 0.037, 0.937}, {}),
    windowRow(&AreaFeatures::mGrRT, {0.041999999999999996, 0.949, 0.102, 0.811},
              {{0.0, 1.0, 0.83, 1.0}}),
    windowRow(&AreaFeatures::mGrLB, {0.076, 0.922, 0.20299999999999999, 0.898},
              {{0.0, 1.0, 0.0, 0.17}, {0.0, 0.226, 0.489, 1.0}, {0.161, 0.355, 0.0, 0.298}}),
    windowRow(&AreaFeatures::mV68, {0.141, 0.694, 0.223, 0.501},
              {{0.0, 1.0, 0.511, 1.0}, {0.71, 1.0, 0.0, 1.0}, {0.0, 1.0, 0.0, 0.191}}),
    windowRow(&AreaFeatures::mV66, {0.128, 0.794, 0.095, 0.498},
              {{0.0, 1.0, 0.511, 1.0}, {0.677, 1.0, 0.362, 1.0}, {0.774, 1.0, 0.17, 1.0}}),
    windowRow(&AreaFeatures::mV65, {0.16, 0.811, 0.116, 0.621},
              {{0.0, 1.0, 0.638, 1.0},
               {0.548, 1.0, 0.511, 1.0},
               {0.71, 1.0, 0.34, 1.0},
               {0.774, 1.0, 0.213, 1.0}}),
}};

// The bend at and above which the area is not asked whether it reads as a 9.
inline constexpr double kBendThreshold = 2.5;

}  // namespace tq::recognizer::digit4
