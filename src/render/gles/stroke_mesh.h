// StrokeMesh: the triangles of a stroke's outline built from its centre
// line (raster units, the scale-9 grid already applied), for the stencil:
// every triangle turns the same way, so a non-zero count of them is the
// union the rasterizer fills from the stroke builder's outline edges.
// Each flattened piece of the centre line is a quadrilateral pushed out
// by half the width along the line's normals (per point, so the pieces of
// a curve meet without gaps); corners between segments get their join
// (round: a disc; bevel and none: the triangles between the two normals
// on both sides; miter: the bevel and its tip, cut flat at the miter
// limit times half the width, as the stroke builder cuts it), open ends
// their caps (round: a disc; square: half the width on beyond the end;
// none: nothing). A run whose last point is its first (and whose style
// does not forbid closing) is closed: no caps, a join at the start.
#pragma once

#include <cstdint>
#include <vector>

#include "render/gles/gl_renderer.h"
#include "render/raster/stroke_lines.h"

namespace tq::gles {

struct StrokeMeshCounts {
  int32_t pieces = 0;      // flattened quadrilaterals
  int32_t joins = 0;       // corners given a join (a collinear one needs none)
  int32_t caps = 0;        // round or square caps
  int32_t miterTips = 0;   // whole miter tips
  int32_t cutMiters = 0;   // tips cut at the limit
};

class StrokeMesh {
 public:
  // tolerance: the largest distance (raster units) the flattened outline
  // may lie from the curve.
  static StrokeMesh build(const StrokeCentreLine& line, float tolerance);

  // Triangles as x, y pairs, three a triangle, all of positive signed area.
  std::vector<float> triangles;
  StrokeMeshCounts counts;
  float xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  bool empty() const { return triangles.size() < 6; }

  // The triangles added to a non-zero stencil path (bounds grown).
  void appendTo(StencilPath& path) const;
};

}  // namespace tq::gles
