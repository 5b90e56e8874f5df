/*
 * Sends points through three steps: the inner matrix, one of nine cell matrices chosen by where
 * the inner result lies on the grid, and the outer matrix. init clears the grid and makes inner
 * and the cells identities; build then sets the grid and the cells but leaves inner and outer
 * alone. Rectangles go through as mapped corners, while stroke widths skip the cells.
 */
#include "render/shapes/scale9_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tq {

namespace {

int32_t sat32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

void Scale9Mapping::init(const MATRIX& outerMatrix, MatrixForm form) {
  grid.clear();
  for (MATRIX& m : cells) m.setIdentity(form);
  inner.setIdentity(form);
  outer = outerMatrix;
}

// Cells are numbered row by row, as build fills them. A point on a grid line belongs to the outer
// cell: with xmin 100 and xmax 300, x 100 is column 0 and x 300 column 2.
int Scale9Mapping::cellIndex(SPOINT p) const {
  int column = p.x <= grid.xmin ? 0 : p.x >= grid.xmax ? 2 : 1;
  int row = p.y <= grid.ymin ? 0 : p.y >= grid.ymax ? 2 : 1;
  return 3 * row + column;
}

SPOINT Scale9Mapping::mapPoint(SPOINT p) const {
  SPOINT q = inner.transformPoint(p);
  q = cells[cellIndex(q)].transformPoint(q);
  return outer.transformPoint(q);
}

// The cell is chosen from rounded coordinates, and the matrices are copied because toFloatForm
// converts in place.
FloatPoint Scale9Mapping::mapPointFloat(FloatPoint p) const {
  MATRIX in = inner;
  in.toFloatForm();
  FloatPoint q = in.transformFloatPoint(p);
  MATRIX cell = cells[cellIndex({int32_t(std::lrint(q.x)), int32_t(std::lrint(q.y))})];
  cell.toFloatForm();
  q = cell.transformFloatPoint(q);
  MATRIX out = outer;
  out.toFloatForm();
  return out.transformFloatPoint(q);
}

SRECT Scale9Mapping::mapRect(const SRECT& r) const {
  SRECT out;
  if (r.isEmpty()) return out;
  SPOINT corners[4] = {{r.xmin, r.ymin}, {r.xmax, r.ymin}, {r.xmin, r.ymax}, {r.xmax, r.ymax}};
  for (int i = 0; i < 4; ++i) {
    SPOINT p = mapPoint(corners[i]);
    if (i == 0) {
      out = {p.x, p.x, p.y, p.y};
    } else {
      out.xmin = std::min(out.xmin, p.x);
      out.xmax = std::max(out.xmax, p.x);
      out.ymin = std::min(out.ymin, p.y);
      out.ymax = std::max(out.ymax, p.y);
    }
  }
  return out;
}

void Scale9Mapping::mapThreePoints(const SRECT& r, SPOINT out[3]) const {
  out[0] = mapPoint({r.xmin, r.ymin});
  out[1] = mapPoint({r.xmax, r.ymin});
  out[2] = mapPoint({r.xmin, r.ymax});
}

// Measures the image of the diagonal (width, width) and divides by the square root of 2 (46341 /
// 65536). Under identities, 100 gives a length of 141 and a result of 100.
uint16_t Scale9Mapping::scaleWidth(int32_t width) const {
  if (width == 0) return 0;
  double a = outer.getA(), b = outer.getB(), c = outer.getC(), d = outer.getD();
  double ia = inner.getA(), ib = inner.getB(), ic = inner.getC(), id = inner.getD();
  // inner, then outer.
  double ca = ia * a + ib * c, cb = ia * b + ib * d, cc = ic * a + id * c, cd = ic * b + id * d;
  double x = (ca + cc) * width, y = (cb + cd) * width;
  double length = std::sqrt(x * x + y * y);
  if (width > 0 && length < 3) return 1;
  int64_t l = int64_t(std::min(length, 2147483647.0));
  return uint16_t(std::clamp<int64_t>((l * 46341 + 32768) >> 16, 0, 65535));
}

// On false the grid is already replaced but the cells are not, so callers must heed the result.
// The grid has to lie strictly inside b on all four sides.
bool Scale9Mapping::build(const MATRIX& nodeMatrix, const SRECT& b, const SRECT& g, MatrixForm form) {
  grid = g;
  if (g.isEmpty() || g.xmin >= g.xmax || g.ymin >= g.ymax) return false;
  if (!nodeMatrix.isPositiveScaleOnly()) return false;
  if (b.isEmpty()) return false;
  MATRIX dm = nodeMatrix;
  dm.tx = dm.ty = 0;
  int64_t left = int64_t(g.xmin) - b.xmin, right = int64_t(b.xmax) - g.xmax;
  int64_t top = int64_t(g.ymin) - b.ymin, bottom = int64_t(b.ymax) - g.ymax;
  if (left <= 0 || right <= 0 || top <= 0 || bottom <= 0) return false;
  SPOINT p0 = dm.transformPoint({b.xmin, b.ymin}), p3 = dm.transformPoint({b.xmax, b.ymax});
  // The inner grid lines keep the margins unscaled; where they would cross,
  // both margins shrink by t = extent / (left + right + 1). All in 64 bits.
  auto lines = [](int64_t v0, int64_t v3, int64_t lo, int64_t hi, int64_t& v1, int64_t& v2) {
    v1 = v0 + lo;
    v2 = v3 - hi;
    if (v1 >= v2) {
      // The added 1 lets the lines meet but not cross. For an extent of 100 with margins 80 and
      // 60, t is 46479 and both lines land on 57.
      int64_t t = ((v3 - v0) << 16) / (lo + hi + 1);
      v1 = v0 + ((lo * t + 0x8000) >> 16);
      v2 = v3 - ((hi * t + 0x8000) >> 16);
    }
  };
  int64_t x1, x2, y1, y2;
  lines(p0.x, p3.x, left, right, x1, x2);
  lines(p0.y, p3.y, top, bottom, y1, y2);
  // Neighbouring cells share these lines, so the mapped pieces join without gaps.
  int32_t sx[4] = {b.xmin, g.xmin, g.xmax, b.xmax}, sy[4] = {b.ymin, g.ymin, g.ymax, b.ymax};
  int32_t dx[4] = {p0.x, sat32(x1), sat32(x2), p3.x}, dy[4] = {p0.y, sat32(y1), sat32(y2), p3.y};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      SRECT from{sx[col], sx[col + 1], sy[row], sy[row + 1]};
      SRECT to{dx[col], dx[col + 1], dy[row], dy[row + 1]};
      MATRIX::rectToRect(from, to, cells[3 * row + col], form);
    }
  return true;
}

}  // namespace tq
