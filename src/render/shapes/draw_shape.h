// Drawing a shape or morph character into a node's software render data:
// the stale-fill and geometry-only rules, reuse of cached edges, the
// degenerate-matrix test, then the edge building. The GPU paths come later.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "render/pixels/color_transform.h"
#include "render/shapes/shape_host.h"

namespace tq {

class Scale9Mapping;
struct StrokeCentreLines;

// definition: the whole tag body (id first); tagCode 2, 22, 32, 83 (shape)
// or 46, 84 (morph). Returns true when edges were built by this call. A
// parse error sets the host's abort state; the frame goes on without the
// object. centreLines (the GPU path's, kept with the node's lists): under
// a scale-9 mapping, wide strokes land there as mapped centre lines, not
// in the edge list; lists built with and without it are not reused for
// each other (kStrokeLinesFlag).
bool drawShapeCharacter(ShapeTarget& target, const uint8_t* definition, int32_t length, int tagCode,
                        const MATRIX& matrix, const ColorTransformRecord& colorTransform,
                        Scale9Mapping* scale9, bool geometryOnly, bool maskGeometry,
                        StrokeCentreLines* centreLines = nullptr);

}  // namespace tq

namespace tq {

// A shape's outline as reading graphics data back wants it, into lists of
// the caller's (freed with freeEdgeList and freeFillSourceChain): segments
// under matrix as the records give them (no splitting, no ordering, strokes
// as centre lines carrying their widths), fills described but not prepared
// for a rasterizer (colours through colorTransform), widths of lines that
// do not scale as at the identity. Movies up to version 12 keep the edge
// records' 16-bit range here as when drawing: a segment beyond it is split,
// moved to the border or dropped.
// The target's own render data is not touched. False when the definition
// could not be read (edges before a fault stay).
bool collectShapeOutline(ShapeTarget& target, const uint8_t* definition, int32_t length, int tagCode,
                         const MATRIX& matrix, const ColorTransformRecord& colorTransform, RasterEdge** edges,
                         FillSource** fills);

}  // namespace tq
