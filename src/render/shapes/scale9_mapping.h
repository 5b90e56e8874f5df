// Scale9Mapping: the piecewise-affine map of a scale-9 grid. Every point is
// put through the inner matrix, assigned to one of nine cells of the grid
// and mapped by that cell's matrix, then by the outer matrix. Corner cells
// keep their size, edge cells stretch one way, the centre both.
//
// Seam: choosing the mapping for a node (`scale9For`: own grid, inherited
// by shape and morph children) belongs to the display-render layer; `build`
// takes the node's matrix and local bounds instead of the node.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq {

class Scale9Mapping {
 public:
  SRECT grid;
  MATRIX cells[9];
  MATRIX outer;
  MATRIX inner;

  void init(const MATRIX& outerMatrix, MatrixForm form);
  int cellIndex(SPOINT p) const;
  SPOINT mapPoint(SPOINT p) const;
  FloatPoint mapPointFloat(FloatPoint p) const;
  SRECT mapRect(const SRECT& r) const;
  void mapThreePoints(const SRECT& r, SPOINT out[3]) const;
  // The width through outer x inner, x 1/sqrt 2, rounded; at least 1 for a
  // positive width; saturated at 65535.
  uint16_t scaleWidth(int32_t width) const;
  // Computes the nine cells for a node of matrix nodeMatrix and local
  // bounds; false when the grid cannot be applied (empty or inverted grid,
  // rotated or mirrored matrix, empty bounds, a margin not positive).
  bool build(const MATRIX& nodeMatrix, const SRECT& localBounds, const SRECT& gridRect,
             MatrixForm form);
};

}  // namespace tq
