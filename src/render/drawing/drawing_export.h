// A drawing list handed to a GPU path builder: the commands as paths with
// their fill and stroke records (the renderer tessellates them; nothing
// here draws). Synthetic moves are skipped; a new path begins at a fill
// once 512 commands have passed since the last, and at a move after more
// than 512; cubics arrive as quadratics; triangle sets as closed
// triangles of lines, each textured one after its texture matrix.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "render/drawing/drawing_list.h"

namespace tq {

// A fill as the builder sees it: solid (ARGB, alpha 0..255), or the
// gradient or bitmap style of the list by index.
struct DrawingFillRecord {
  DrawingOp kind = DrawingOp::kSolidFill;
  uint32_t argb = 0;
  uint32_t style = DrawingCommand::kNoStyle;
};

// A stroke: width in twips, colour (alpha 0..255) unless a gradient or
// bitmap paints it (paint), joints 0 round, 1 bevel, 2 miter; caps 0
// round, 1 none, 2 square; the scale mode bits (0 normal, 1 vertical, 2
// horizontal, 3 none); the miter limit in 8.8.
struct DrawingStrokeRecord {
  int32_t width = 0;
  uint32_t argb = 0;
  int joint = 0, startCap = 0, endCap = 0, scaleMode = 0;
  uint16_t miter = 0;
  const DrawingFillRecord* paint = nullptr;
};

// A textured triangle's affine map from its corners (twips, as the
// builder gets them) to its texture values: u = u[0] x + u[1] y + u[2],
// likewise v and t. With three values a vertex u and v arrive multiplied
// by t (the values a perspective-correct interpolation carries); with two,
// t is 1.
struct TriangleTextureMatrix {
  double u[3] = {0, 0, 0};
  double v[3] = {0, 0, 0};
  double t[3] = {0, 0, 1};
};

// The map of one triangle: corners and their values (stride 2: u, v; 3:
// u, v, t). A triangle without area has no such map: every point gets the
// first corner's values (false).
bool triangleTextureMatrix(const SPOINT corners[3], const float* values, int stride, TriangleTextureMatrix* out);

class DrawingPathBuilder {
 public:
  virtual void beginPath() = 0;
  // null: no fill (no stroke) from here on.
  virtual void setFill(const DrawingFillRecord* fill) = 0;
  virtual void setStroke(const DrawingStrokeRecord* stroke) = 0;
  // The rule the fill is filled by from here on: even-odd (the builder's
  // rule at its first path, and the drawing calls') or non-zero (a drawn
  // path of that winding, told before its first move and taken back after).
  virtual void setFillRule(bool nonZero) = 0;
  virtual void moveTo(SPOINT p) = 0;
  virtual void lineTo(SPOINT p) = 0;
  virtual void curveTo(SPOINT control, SPOINT anchor) = 0;
  // The texture matrix of the triangle whose move and lines follow; null
  // after a textured set (the fill's own mapping again).
  virtual void setTriangleTexture(const TriangleTextureMatrix* matrix) { (void)matrix; }

 protected:
  ~DrawingPathBuilder() = default;
};

// Each record is built once for its command and stays valid while the
// call runs.
void exportPaths(const DrawingList& list, DrawingPathBuilder& out);

}  // namespace tq
