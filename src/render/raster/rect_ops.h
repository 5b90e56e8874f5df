// Rectangle operations on SRECT (empty when xmin is SRECT::kEmpty), shared
// by the rasterizer, the render surfaces and the pixel copier.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq {

// Empty when either is empty or they do not overlap (touching edges give
// an empty result).
void rectIntersect(SRECT& out, const SRECT& a, const SRECT& b);
// The other one when either is empty.
void rectUnion(SRECT& out, const SRECT& a, const SRECT& b);
// Moves every edge inward by d; empty when it inverts.
void rectInset(SRECT& r, int32_t d);
// n a power of two: mins rounded down, maxes up to multiples of n.
void rectAlignOut(SRECT& r, int32_t n);
bool rectNearlyEqual(const SRECT& a, const SRECT& b, int32_t tolerance);
void rectIncludePoint(SRECT& r, SPOINT p);
// Overlap where touching edges count.
bool rectTouches(const SRECT& a, const SRECT& b);
// Width x height in 64 bits (0 for an empty rectangle).
int64_t rectArea(const SRECT& r);

}  // namespace tq
