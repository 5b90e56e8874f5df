// Device bounds of shape and morph nodes: the edge bounds transformed and
// grown by the stroke half-width as the stroke scaling flags say, plus the
// anti-aliasing margin of newer movies. All arithmetic is 64-bit and
// saturates to int32: rectangles near +-2^30 never wrap.
//
// Seam: the node-level operation (character type dispatch, text fields,
// selected static text) belongs to the display-render layer; these are the
// shape and morph branches as functions of their inputs.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq {

struct StrokeBoundsContext {
  bool hasScale9 = false;     // the node or (for shapes) its parent has a grid
  int stageFactor = 0;        // the stage surface's supersampling factor, 0 without a stage
  int rasterFactor = 4;       // the rasterizer's supersampling factor
  int governingVersion = 10;  // the player's root movie version
};

// Edge bounds e and full bounds f (strokes included), matrix m, the
// definition's stroke flags (bit 0 scaling, bit 1 non-scaling strokes; 255
// unknown).
SRECT strokeAwareBounds(const SRECT& e, const SRECT& f, const MATRIX& m, int strokeFlags,
                        const StrokeBoundsContext& ctx);
// The rectangle through the matrix, saturated.
SRECT transformRectSaturated(const SRECT& r, const MATRIX& m);

// definingVersion: the file version of the node's movie (0 without one: the
// modern rule).
SRECT shapeDeviceBounds(const SRECT& edgeBounds, const SRECT& fullBounds, int strokeFlags,
                        const MATRIX& m, int definingVersion, const StrokeBoundsContext& ctx);
SRECT morphDeviceBounds(const SRECT& startEdge, const SRECT& endEdge, const SRECT& startFull,
                        const SRECT& endFull, int32_t ratio, int strokeFlags, const MATRIX& m,
                        int definingVersion, const StrokeBoundsContext& ctx);

}  // namespace tq
