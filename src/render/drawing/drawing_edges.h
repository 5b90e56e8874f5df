// Replaying a drawing list into the rasterizer's edges: fills through the
// shapes layer's EdgeBuilder, line styles through its StrokeBuilder (the
// same builders shape records use, so a drawing and a shape describing the
// same outline give the same edges).
#pragma once

#include "geometry/geometry.h"
#include "render/drawing/drawing_list.h"
#include "render/pixels/color_transform.h"
#include "render/shapes/edge_builder.h"

namespace tq {

class Scale9Mapping;

// matrix maps twips to device units; build's edge and fill lists receive
// what the list draws (fills linked at the head of build.fills, prepared
// for build.rasterizer when one is given). stageFactor: the stage
// rasterizer's supersampling (4 without a stage), for "none" line widths.
// version: the governing movie version (the edge builder's splitting rules).
// scale9: the node's scale-9 grid mapping (null: none): every point goes
// through it, as a shape's records do under the grid.
void buildDrawingEdges(ShapeHost& host, const DrawingList& list, const ShapeBuild& build, const MATRIX& matrix,
                       const ColorTransformRecord& colorTransform, int stageFactor, int version,
                       Scale9Mapping* scale9 = nullptr);

}  // namespace tq
