// Rectangle helpers of the filters on pixel SRECTs (xmax, ymax exclusive).
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq {

// The parts of a that lie outside b, as at most four disjoint rectangles
// (a band above b, one below, and the left and right pieces beside it).
// Returns the count written to out. An empty b gives a itself.
int rectDifference(const SRECT& a, const SRECT& b, SRECT out[4]);

// The part of source that corresponds to the part clipped of dest: each edge
// of source moves by the distance the matching edge of clipped lies inside
// dest, scaled by source's extent over dest's (64-bit, truncating). Same-size
// rectangles map pixel for pixel. Empty when any input is empty, dest has no
// extent, or the result has none.
SRECT mapRectProportional(const SRECT& source, const SRECT& dest, const SRECT& clipped);

// r moved by (dx, dy); false (r unchanged) when an edge leaves 32 bits.
bool rectOffset(SRECT& r, int64_t dx, int64_t dy);
// r grown by (gx, gy) on each side; false when an edge leaves 32 bits.
bool rectGrow(SRECT& r, int64_t gx, int64_t gy);
// Whether r is empty or has no area.
inline bool rectHasNoArea(const SRECT& r) { return r.isEmpty() || r.xmin >= r.xmax || r.ymin >= r.ymax; }

}  // namespace tq
