// Pixels a display node keeps of its own text (a device-font field's
// image, a text line's device glyphs) and the picture fill that lays them
// on the node. The image is the node's field image: tracked by the
// player's memory tracker, freed with the render data that names it.
#pragma once

#include <cstdint>

#include "render/drawing/drawing_list.h"
#include "render/raster/coverage_mask.h"
#include "stage/list/display_node.h"

namespace api::natives {

// The node's field image at w x h pixels (made again when its size
// changed), or null.
tq::BitmapImage* fieldImageOf(tq::CoreDisplayObject* n, int64_t w, int64_t h);
// The same, cleared (unless clear is false), with `canvas` over all of it;
// null when it cannot be had.
tq::BitmapImage* clearedFieldImage(tq::CoreDisplayObject* n, int64_t w, int64_t h, tq::CoverageCanvas& canvas,
                                   bool clear = true);
// The picture's fill: the image over the node's rectangle [x0, x1) x [y0,
// y1) twips, image pixels `twipsPerPixel` twips apart from (x0, y0).
void imageRectangle(tq::BitmapImage* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, double twipsPerPixelX,
                    double twipsPerPixelY, tq::DrawingList& out);
// The same with the image's first pixel at (originX, originY) twips and
// the rectangle a part of it.
void imageRectangleAt(tq::BitmapImage* image, int32_t originX, int32_t originY, int32_t x0, int32_t y0, int32_t x1,
                      int32_t y1, double twipsPerPixelX, double twipsPerPixelY, tq::DrawingList& out);

}  // namespace api::natives
