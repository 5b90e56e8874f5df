// What the projected-fill test and benchmark share: a 3 x 3 mapping's
// adjugate (its inverse up to scale), the outline a w x h image lands on
// through a mapping, and that outline's edges.
#pragma once

#include <cmath>

#include "render/raster/rasterizer.h"

namespace tq::testing {

inline void adjugate3(const double m[3][3], double out[3][3]) {
  out[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  out[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
  out[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
  out[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  out[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
  out[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
  out[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  out[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
  out[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
}

// The image's corners (0,0), (w,0), (w,h), (0,h) through forward (image
// to target, homogeneous).
inline void projectedCorners(const double forward[3][3], double w, double h, double corners[4][2]) {
  const double xs[4] = {0, w, w, 0}, ys[4] = {0, 0, h, h};
  for (int i = 0; i < 4; ++i) {
    const double X = forward[0][0] * xs[i] + forward[0][1] * ys[i] + forward[0][2];
    const double Y = forward[1][0] * xs[i] + forward[1][1] * ys[i] + forward[1][2];
    const double W = forward[2][0] * xs[i] + forward[2][1] * ys[i] + forward[2][2];
    corners[i][0] = X / W;
    corners[i][1] = Y / W;
  }
}

// The four edges of an outline (target pixels, scaled to raster units by
// factor), filled with fill.
inline void outlineEdges(const double corners[4][2], int factor, FillSource* fill, RasterEdge (&e)[4]) {
  for (int i = 0; i < 4; ++i) {
    const double* p = corners[i];
    const double* q = corners[(i + 1) % 4];
    e[i] = RasterEdge{};
    e[i].setLine(int32_t(std::lround(p[0] * factor)), int32_t(std::lround(p[1] * factor)),
                 int32_t(std::lround(q[0] * factor)), int32_t(std::lround(q[1] * factor)));
    e[i].next = i < 3 ? &e[i + 1] : nullptr;
    e[i].rule = kRuleNonZero;
    e[i].fill0 = fill;
  }
}

}  // namespace tq::testing
