/*
 * Supplies the per-digit limits that support::windowsPass applies to the record lists of an
 * AreaFeatures. Each row reaches its list through a pointer to member and judges a record by its
 * centroid, which must lie in the record window or the second one and in no empty window. Windows
 * are fractions of the box in the order minX, maxX, minY, maxY, with the bounds included. The four
 * tables keep one list order: the eight mGr lists from mGrL to mGrLB, then mV68, mV66 and mV65.
 */
#pragma once
// The window screenings of the digit 1, 2, 3 and 5 classifiers as constant
// data, in the order each classifier works through them: per list a record
// window every record must pass (a second one where the row has it) and
// empty windows that must hold no record. Exposed so tests can walk them.
#include <array>

#include "game/recognizer/classifier_support.h"

namespace tq::recognizer {

namespace digit1 {
// In a box of columns 0..31 and rows 0..47, the mGrT row admits centroids in columns 21.359 to
// 27.683 and rows 41.736 to 45.402. The mV68 and mV65 rows have no record window and one empty
// window over the whole box, so a record centred anywhere in the box rejects. The number before
// each list of empty windows is written by hand and must match it. A literal such as
// 0.028999999999999998 is a different double from 0.029, so rounding it moves the bound.
inline constexpr std::array<support::WindowRow, 11> kWindowRows = {{
    {&AreaFeatures::mGrL, true, {0, 0.969, 0.045, 0.954}, false, {}, 1, {{0.032, 0.258, 0, 0.277}}},
    {&AreaFeatures::mGrR, true, {0.031, 1, 0.063, 0.966}, false, {}, 0, {}},
    {&AreaFeatures::mGrT, true, {0.689, 0.893, 0.888, 0.966}, false, {}, 2,
     {{0, 1, 0, 0.851}, {0, 0.645, 0, 1}}},
    {&AreaFeatures::mGrB, true, {0.199, 0.951, 0.02, 0.471}, true, {0.096, 0.856, 0.914, 1}, 1,
     {{0, 1, 0.489, 0.894}}},
    {&AreaFeatures::mGrLT, true, {0.096, 0.888, 0.054, 0.49}, true, {0.071, 0.828, 0.849, 0.972}, 3,
     {{0, 1, 0.511, 0.809}, {0.581, 1, 0.298, 0.851}, {0.742, 1, 0.17, 0.894}}},
    {&AreaFeatures::mGrRB, true, {0.199, 0.941, 0.027, 0.501}, false, {}, 2,
     {{0, 1, 0.511, 1}, {0, 0.194, 0.383, 1}}},
    {&AreaFeatures::mGrRT, true, {0.049, 0.94, 0.835, 0.971}, false, {}, 1, {{0, 1, 0, 0.809}}},
    {&AreaFeatures::mGrLB, true, {0.199, 0.94, 0.028999999999999998, 0.596}, false, {}, 2,
     {{0, 1, 0.596, 1}, {0, 0.194, 0.468, 1}}},
    {&AreaFeatures::mV68, false, {}, false, {}, 1, {{0, 1, 0, 1}}},
    {&AreaFeatures::mV66, true, {0.221, 0.723, 0.222, 0.735}, false, {}, 6,
     {{0.742, 1, 0, 1}, {0.419, 1, 0.553, 1}, {0, 1, 0.745, 1}, {0, 1, 0, 0.191},
      {0, 0.419, 0, 0.404}, {0, 0.226, 0, 0.638}}},
    {&AreaFeatures::mV65, false, {}, false, {}, 1, {{0, 1, 0, 1}}},
}};
}  // namespace digit1

namespace digit2 {
// Empty windows may overlap a record window and then cut a piece out of it. In the mV68 row a
// centroid at (0.2, 0.6) passes, while (0.45, 0.6) is inside the same record window but rejects,
// because the empty window {0.29, 1, 0.319, 0.723} holds it too. Adding or removing an empty
// window changes the total of 42 that the row-count test expects.
inline constexpr std::array<support::WindowRow, 11> kWindowRows = {{
    {&AreaFeatures::mGrL, true, {0.174, 0.959, 0.073, 0.693}, false, {}, 3,
     {{0, 1, 0.702, 1}, {0, 0.226, 0.255, 1}, {0.774, 1, 0.553, 1}}},
    {&AreaFeatures::mGrR, true, {0.047, 0.909, 0.415, 0.972}, false, {}, 2,
     {{0, 1, 0, 0.383}, {0.774, 1, 0, 0.574}}},
    {&AreaFeatures::mGrT, true, {0.053, 0.93, 0.423, 0.98}, true, {0.225, 0.485, 0, 0.087}, 1,
     {{0, 1, 0.106, 0.383}}},
    {&AreaFeatures::mGrB, true, {0.096, 0.904, 0.582, 1}, true, {0.096, 0.872, 0.02, 0.144}, 1,
     {{0, 1, 0.149, 0.553}}},
    {&AreaFeatures::mGrLT, true, {0.09, 0.929, 0.121, 0.954}, false, {}, 3,
     {{0, 0.226, 0, 0.426}, {0, 0.677, 0, 0.128}, {0.613, 1, 0.851, 1}}},
    {&AreaFeatures::mGrRB, true, {0.057, 0.904, 0.151, 0.95}, false, {}, 2,
     {{0.226, 1, 0, 0.213}, {0, 1, 0, 0.128}}},
    {&AreaFeatures::mGrRT, true, {0.057, 0.917, 0.499, 0.97}, true, {0.428, 0.659, 0.127, 0.203}, 4,
     {{0, 1, 0.213, 0.468}, {0, 0.387, 0, 0.468}, {0.677, 1, 0, 0.468}, {0.484, 1, 0, 0.128}}},
    {&AreaFeatures::mGrLB, true, {0.163, 0.961, 0.037, 0.489}, true, {0.146, 0.921, 0.719, 0.963}, 3,
     {{0, 1, 0.489, 0.681}, {0, 0.387, 0.34, 0.681}, {0, 0.194, 0.191, 0.681}}},
    {&AreaFeatures::mV68, true, {0.149, 0.48, 0.52, 0.914}, true, {0.141, 0.635, 0.087, 0.304}, 4,
     {{0.484, 1, 0.255, 1}, {0.645, 1, 0, 1}, {0.29, 1, 0.319, 0.723}, {0, 1, 0.319, 0.489}}},
    {&AreaFeatures::mV66, true, {0.128, 0.791, 0.116, 0.895}, false, {}, 4,
     {{0.516, 1, 0.34, 0.702}, {0.774, 1, 0, 0.745}, {0.323, 1, 0.468, 0.681},
      {0.419, 0.677, 0.468, 0.83}}},
    {&AreaFeatures::mV65, true, {0.16, 0.822, 0.138, 0.879}, false, {}, 4,
     {{0, 0.645, 0.83, 1}, {0.71, 1, 0.255, 0.532}, {0.548, 0.742, 0.362, 0.681},
      {0, 0.452, 0, 0.128}}},
}};
}  // namespace digit2

namespace digit3 {
// The mGrLT and mGrLB rows have no empty windows, so the record window alone decides. The three
// empty windows of the mV65 row leave gaps along the right side: a centroid at (0.8, 0.3) passes
// between two of them, while (0.8, 0.5) rejects.
inline constexpr std::array<support::WindowRow, 11> kWindowRows = {{
    {&AreaFeatures::mGrL, true, {0.146, 0.969, 0.034, 0.966}, false, {}, 1,
     {{0, 0.355, 0.319, 0.681}}},
    {&AreaFeatures::mGrR, true, {0.088, 0.954, 0.13, 0.801}, false, {}, 2,
     {{0, 1, 0.809, 1}, {0, 0.323, 0, 0.191}}},
    {&AreaFeatures::mGrT, true, {0.063, 0.947, 0, 0.98}, false, {}, 1, {{0, 0.226, 0.596, 0.851}}},
    {&AreaFeatures::mGrB, true, {0.073, 0.941, 0.02, 1}, false, {}, 2,
     {{0.452, 1, 0.766, 0.894}, {0, 0.194, 0.106, 0.426}}},
    {&AreaFeatures::mGrLT, true, {0.108, 0.954, 0.069, 0.97}, false, {}, 0, {}},
    {&AreaFeatures::mGrRB, true, {0.057, 0.914, 0.179, 0.966}, false, {}, 1, {{0, 1, 0, 0.149}}},
    {&AreaFeatures::mGrRT, true, {0.069, 0.921, 0.037, 0.75}, false, {}, 1, {{0, 1, 0.766, 1}}},
    {&AreaFeatures::mGrLB, true, {0.128, 0.961, 0.034999999999999996, 0.956}, false, {}, 0, {}},
    {&AreaFeatures::mV68, false, {}, false, {}, 1, {{0, 1, 0, 1}}},
    {&AreaFeatures::mV66, true, {0.128, 0.82, 0.091, 0.898}, false, {}, 1, {{0.742, 1, 0.319, 0.66}}},
    {&AreaFeatures::mV65, true, {0.16, 0.834, 0.105, 0.881}, false, {}, 3,
     {{0.774, 1, 0.34, 0.617}, {0.774, 1, 0.723, 1}, {0.774, 1, 0, 0.255}}},
}};
}  // namespace digit3

namespace digit5 {
// A centroid outside the empty windows still needs a record window. In the mGrB row (0.2, 0.98)
// passes through the second window and (0.2, 0.9) falls into the empty band, but (0.5, 0.98)
// rejects simply because neither record window reaches it.
inline constexpr std::array<support::WindowRow, 11> kWindowRows = {{
    {&AreaFeatures::mGrL, true, {0.0, 0.968, 0.034, 0.952}, false, {}, 1,
     {{0.548, 1.0, 0.106, 0.383}}},
    {&AreaFeatures::mGrR, true, {0.031, 0.762, 0.039, 0.815}, false, {}, 4,
     {{0.71, 1.0, 0.106, 1.0}, {0.0, 1.0, 0.83, 1.0}, {0.516, 1.0, 0.66, 1.0},
      {0.0, 0.387, 0.681, 1.0}}},
    {&AreaFeatures::mGrT, true, {0.04, 0.904, 0.0, 0.98}, false, {}, 1, {{0.645, 1.0, 0.34, 0.851}}},
    {&AreaFeatures::mGrB, true, {0.051, 0.945, 0.02, 0.738}, true, {0.128, 0.291, 0.974, 1.0}, 1,
     {{0.0, 1.0, 0.745, 0.936}}},
    {&AreaFeatures::mGrLT, true, {0.069, 0.947, 0.037, 0.971}, false, {}, 2,
     {{0.516, 1.0, 0.234, 0.532}, {0.323, 1.0, 0.383, 0.532}}},
    {&AreaFeatures::mGrRB, true, {0.038, 0.843, 0.031, 0.947}, false, {}, 4,
     {{0.742, 1.0, 0.213, 1.0}, {0.516, 1.0, 0.362, 0.574}, {0.548, 1.0, 0.745, 0.915},
      {0.0, 0.323, 0.702, 0.915}}},
    {&AreaFeatures::mGrRT, true, {0.044, 0.85, 0.033, 0.933}, false, {}, 2,
     {{0.742, 1.0, 0.511, 1.0}, {0.484, 1.0, 0.766, 1.0}}},
    {&AreaFeatures::mGrLB, true, {0.051, 0.954, 0.028999999999999998, 0.887}, false, {}, 2,
     {{0.516, 1.0, 0.0, 0.277}, {0.0, 0.29, 0.766, 1.0}}},
    {&AreaFeatures::mV68, true, {0.215, 0.676, 0.587, 0.808}, false, {}, 5,
     {{0.0, 1.0, 0.0, 0.553}, {0.419, 1.0, 0.0, 0.681}, {0.677, 1.0, 0.0, 1.0},
      {0.0, 1.0, 0.809, 1.0}, {0.0, 0.194, 0.681, 1.0}}},
    {&AreaFeatures::mV66, true, {0.136, 0.775, 0.403, 0.914}, false, {}, 3,
     {{0.0, 1.0, 0.0, 0.383}, {0.516, 1.0, 0.0, 0.617}, {0.742, 1.0, 0.0, 0.787}}},
    {&AreaFeatures::mV65, true, {0.16, 0.759, 0.403, 0.873}, false, {}, 3,
     {{0.0, 1.0, 0.0, 0.383}, {0.419, 1.0, 0.0, 0.574}, {0.774, 1.0, 0.0, 1.0}}},
}};
}  // namespace digit5

}  // namespace tq::recognizer
