#pragma once
// The digit 8 classifier's constant tables, in the order it tests them.
// `rb` itself is declared in classifiers.h.
#include "game/recognizer/screening_rules.h"

namespace tq::recognizer::digit8 {

using namespace screening;

inline constexpr Need o = Need::Any;
inline constexpr Need Z = Need::Zero;
inline constexpr Need P = Need::AtLeast1;
inline constexpr Need PP = Need::AtLeast2;

// Rejected counts: rows 1 to 17 are count rules, rows 18 to 26 depend only
// on the count signature. Columns L, R, T, B, LT, RB, RT, LB.
inline constexpr std::array<CountRow, 26> kRejectedCounts = {{
    {{PP, PP, o, o, o, o, o, o}},   // 1
    {{o, o, P, P, o, o, o, o}},     // 2
    {{o, o, PP, o, o, PP, o, o}},   // 3
    {{o, o, o, PP, o, o, PP, o}},   // 4
    {{o, o, o, o, PP, PP, o, o}},   // 5
    {{o, o, o, o, o, o, PP, PP}},   // 6
    {{PP, o, PP, o, o, o, PP, o}},  // 7
    {{PP, o, PP, o, o, o, o, PP}},  // 8
    {{PP, o, o, o, o, PP, PP, o}},  // 9
    {{o, PP, PP, o, PP, o, o, o}},  // 10
    {{o, PP, PP, o, o, o, o, PP}},  // 11
    {{o, PP, o, PP, PP, o, o, o}},  // 12
    {{o, PP, o, PP, o, o, o, PP}},  // 13
    {{o, PP, o, o, PP, o, o, PP}},  // 14
    {{o, o, PP, o, PP, o, PP, o}},  // 15
    {{o, o, PP, o, PP, o, o, PP}},  // 16
    {{o, o, o, PP, PP, o, o, PP}},  // 17
    {{Z, o, P, o, Z, o, o, Z}},     // 18
    {{Z, o, o, P, Z, o, o, Z}},     // 19
    {{o, Z, P, o, o, Z, Z, o}},     // 20
    {{o, Z, o, P, o, Z, Z, o}},     // 21
    {{Z, o, o, P, o, Z, P, Z}},     // 22
    {{Z, Z, P, o, Z, o, Z, o}},     // 23
    {{o, Z, o, P, P, Z, o, Z}},     // 24
    {{Z, Z, o, o, P, P, P, P}},     // 25
    {{Z, Z, o, o, Z, Z, Z, Z}},     // 26
}};

// Every record of these lists must have its centroid in the window.
inline constexpr std::array<support::WindowRow, 11> kRecordWindows = {{
    windowRow(&AreaFeatures::mGrL, {0, 0.969, 0.02, 0.978}, {}),
    windowRow(&AreaFeatures::mGrR, {0.031, 1, 0.02, 0.976}, {}),
    windowRow(&AreaFeatures::mGrT, {0.036, 0.964, 0, 0.98}, {}),
    windowRow(&AreaFeatures::mGrB, {0.036, 0.964, 0.02, 1}, {}),
    windowRow(&AreaFeatures::mGrLT, {0.044, 0.961, 0.033, 0.975}, {}),
    windowRow(&AreaFeatures::mGrRB, {0.038, 0.951, 0.022, 0.967}, {}),
    windowRow(&AreaFeatures::mGrRT, {0.038, 0.949, 0.033, 0.974}, {}),
    windowRow(&AreaFeatures::mGrLB, {0.051, 0.961, 0.024999999999999998, 0.968}, {}),
    windowRow(&AreaFeatures::mV68, {0.116, 0.879, 0.088, 0.906}, {}),
    windowRow(&AreaFeatures::mV66, {0.128, 0.858, 0.084, 0.914}, {}),
    windowRow(&AreaFeatures::mV65, {0.16, 0.834, 0.105, 0.879}, {}),
}};

inline constexpr Window kWholeBox{0, 1, 0, 1};
inline constexpr Window kLeftWaist{0, 0.7, 0.25, 0.75};
inline constexpr Window kRightWaist{0.3, 1, 0.25, 0.75};
inline constexpr Window kUpper{0, 1, 0, 0.45};
inline constexpr Window kLower{0, 1, 0.55, 1};

}  // namespace tq::recognizer::digit8
