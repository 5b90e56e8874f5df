// Outline grid fitting of ideographs (Han and kana): stems (pairs of
// opposite parallel edges) move onto pixel centres, neighbouring stems keep
// a pixel between them where they can, thin stems widen toward a pixel at
// larger sizes, and the other points follow by interpolation. Runs on the
// transformed path (pixels, y down) before it is flattened.
#pragma once

#include <cstdint>

#include "text/antialias/distance_field.h"

namespace tq::text {

// Fits the path in place; false (the path unchanged) when it does not begin
// with a move-to, its first contour is a move-to alone, or it has more than
// 2,048 records. pixelScale is
// pixels per normalized unit; it sets the widest stem and the widening.
bool fitIdeographOutline(PathRecord* path, uint32_t count, float pixelScale);

}  // namespace tq::text
