// The shadow family's geometry and colours, shared by the software filters
// (bitmap/filters) and the GPU renderer's filter passes, which build the
// same alpha frame, blur it with the same box passes and place the shadow
// at the same 1/256 pixel: where the shadow falls, how far the frame
// reaches past the region it covers, and the gradient kinds' colour table.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq {

// The shadow's offset at a scale: whole pixels (dx, dy) and the fraction
// (fx, fy, 1/256 pixels) the composite blends the frame's 2 x 2 blocks by.
// NaN angles and distances count as 0; huge ones saturate.
struct ShadowOffset {
  int32_t dx = 0, dy = 0, fx = 0, fy = 0;
};
ShadowOffset shadowOffset(double angle, double distance, double scaleX, double scaleY);

// A margin of the shadow family: half the spread of passes box passes of
// width1 (at least 1) and the pixel around them, rounded.
int32_t shadowMargin(double width1, int32_t passes);

// The alpha frame the shadow is blurred in: the region the composite reads
// (the output rectangle moved back by the offset, or grown by it for two-
// sided kinds) padded by the margins, the vertical passes' reach (so a band
// of the output blurs as the whole does) and a column at least twice the
// vertical width, plus one pixel left and top for the composite's 2 x 2
// blocks. Frame pixel (x, y) is source pixel (x + originX, y + originY).
struct ShadowFrame {
  int64_t padX = 0, padY = 0, width = 0, height = 0, originX = 0, originY = 0;
};
// blurs: whether a pass runs at all; by1: the vertical width (at least 1).
ShadowFrame shadowFrame(const SRECT& region, int32_t marginX, int32_t marginY, bool blurs, int32_t passes,
                        double by1);

// The 256 premultiplied colours of a gradient glow or bevel: stop colours
// (ARGB, straight) interpolated between their ratios per channel; ratios
// that do not ascend give the later stop's colour; no stops: transparent.
void shadowGradientTable(int32_t count, const uint32_t* colors, const uint8_t* ratios, uint32_t table[256]);

}  // namespace tq
