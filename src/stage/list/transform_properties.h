// The decomposed transform behind the scale, rotation, width and height
// properties of display objects: the node keeps its rotation, scales and
// the angles of its two axes (display_node.h), and the setters rebuild the
// matrix from them (both scales, a negative y scale surviving, the
// rotation, and the difference of the axis angles as the skew).
//
// `floatRules` is the player's version-8 matrix rules (float form); the
// caller knows the governing movie. Not built yet: width and height of
// text fields (their bounds are set directly; the text layer), and
// releasing a 3D transform when a 2D matrix is set (the 3D surface
// chains).
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq {

class CoreDisplayObject;

// Measures a node's bounds in its parent's coordinates (twips).
using BoundsInParent = SRECT (*)(CoreDisplayObject& node, void* context);

// Refreshes the node's cache from its matrix (converting the matrix to the
// rules' form in place) and returns the rotation in degrees.
double decomposeTransform(CoreDisplayObject& node, bool floatRules);
// True while the cache still gives the node's matrix (up to the rounding of
// a rebuild); false once something else (the timeline, a matrix setter)
// changed the scale, rotation or skew part.
bool transformCacheDescribes(const CoreDisplayObject& node);

enum TransformProperty : int { kPropXScale = 2, kPropYScale = 3, kPropWidth = 8, kPropHeight = 9, kPropRotation = 10 };

// Stores one property and rebuilds the matrix (the translation kept). Width
// and height (pixels) are reached through the scales: the bounds are
// measured with the scales set to 1 (measure, with context). NaN counts as
// 0. Width and height invalidate the node when the extent they measure
// afterwards differs from the one asked; for the others the caller does.
void setTransformProperty(CoreDisplayObject& node, int property, double value, bool floatRules,
                          BoundsInParent measure = nullptr, void* context = nullptr);

// Sets the node's matrix; from movie version 9 (movieVersion 0: no movie)
// also the cache: the angles reset, scales from the columns (negative y
// scale for a mirrored matrix), the rotation from (a, b).
void setNodeMatrix(CoreDisplayObject& node, const MATRIX& m, int movieVersion);

}  // namespace tq
