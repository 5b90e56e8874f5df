// Bitmap objects copied into the target instead of rasterized: a script
// Bitmap that lands 1:1 on whole target pixels (no mask, blend group or
// colour transform) is a pixel copy. The rasterizer's pending work is
// painted first, or dropped when an opaque bitmap covers the whole paint.
#pragma once

#include "geometry/geometry.h"

namespace tq {

class CoreDisplayObject;
class Rasterizer;

// What blitBitmap did: the caller draws the object the normal way
// (kRasterize), or the object is done (copied, or nothing to draw).
enum class BlitResult { kRasterize, kDone };

// m: the object's matrix to the target (raster units: factor per pixel,
// 20 twips per bitmap pixel). clipped: the object is drawn under a mask.
BlitResult blitBitmap(CoreDisplayObject* node, Rasterizer& r, const MATRIX& m, bool clipped);

// Whether a matrix draws a bitmap 1:1 at the factor: a positive scale
// within 1/6553.6 of factor / 20 on both axes.
bool drawsOneToOne(const MATRIX& m, int factor);

}  // namespace tq
