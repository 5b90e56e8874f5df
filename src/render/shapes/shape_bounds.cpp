/*
 * Maps a local rectangle to its device box in two stages: the matrix gives the box of the
 * transformed edges, then the box grows outwards by a stroke half-width, inferred from how far the
 * full bounds reach past the edge bounds. The shape and morph entries choose the path by the
 * defining version: 1 to 7 send the full bounds through the matrix alone, 0 and 8 upwards take
 * both stages. The morph entry first interpolates its rectangles at the ratio. An empty edge
 * rectangle comes back ungrown.
 */
#include "render/shapes/shape_bounds.h"

#include <algorithm>
#include <cmath>

#include "render/shapes/shape_parser.h"

namespace tq {

namespace {

int32_t sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
int32_t satd(double v) {
  // NaN goes to INT32_MIN, as the comparison with 0 is false for it.
  if (!std::isfinite(v)) return v > 0 ? INT32_MAX : INT32_MIN;
  return int32_t(std::llround(std::clamp(v, -2147483648.0, 2147483647.0)));
}

}  // namespace

SRECT transformRectSaturated(const SRECT& r, const MATRIX& m) {
  SRECT out;
  if (r.isEmpty()) return out;
  double a = m.getA(), b = m.getB(), c = m.getC(), d = m.getD();
  double xs[2] = {double(r.xmin), double(r.xmax)}, ys[2] = {double(r.ymin), double(r.ymax)};
  if (b == 0 && c == 0) {
    // No turn or skew (the usual case): x depends on x alone and y on y,
    // so two products a side give the box. The zero terms add nothing, and
    // the folds are the four-corner form's (a NaN corner, from an infinite
    // float element, is passed over the same way).
    const double px0 = a * xs[0] + m.tx, px1 = a * xs[1] + m.tx;
    const double py0 = d * ys[0] + m.ty, py1 = d * ys[1] + m.ty;
    // The running value stays the first argument: std::min and std::max return it when the
    // comparison with a NaN product is false.
    const double none = INFINITY;
    return {satd(std::min(std::min(none, px0), px1)), satd(std::max(std::max(-none, px0), px1)),
            satd(std::min(std::min(none, py0), py1)), satd(std::max(std::max(-none, py0), py1))};
  }
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  for (double x : xs)
    for (double y : ys) {
      double px = a * x + c * y + m.tx, py = b * x + d * y + m.ty;
      x0 = std::min(x0, px);
      x1 = std::max(x1, px);
      y0 = std::min(y0, py);
      y1 = std::max(y1, py);
    }
  return {satd(x0), satd(x1), satd(y0), satd(y1)};
}

SRECT strokeAwareBounds(const SRECT& e, const SRECT& f, const MATRIX& m, int strokeFlags,
                        const StrokeBoundsContext& ctx) {
  SRECT r = transformRectSaturated(e, m);
  if (r.isEmpty()) return r;
  int64_t half = 0;
  // The furthest overhang of the four sides, or 0 when there is none: edges 0 to 1000 in full
  // bounds -20 to 1020 give 20.
  if (!f.isEmpty())
    half = std::max({int64_t(e.xmin) - f.xmin, int64_t(f.xmax) - e.xmax, int64_t(e.ymin) - f.ymin,
                     int64_t(f.ymax) - e.ymax, int64_t(0)});
  if (m.hasRotationOrSkew()) half = half * 142 / 100;
  int code = ctx.hasScale9 ? 2 : strokeFlags & 3;
  double a = m.getA(), b = m.getB(), c = m.getC(), d = m.getD();
  double vx = (a + c) * 2.0 * double(half), vy = (b + d) * 2.0 * double(half);
  auto scaledHalf = [&]() -> int64_t {
    if (half == 0) return 0;
    // At 2x with half 20 the vector is (80, 80), length 113; times 46341 / 65536, about 1 / sqrt
    // 2, it is 80, and half of that rounded up is 40.
    double length = std::sqrt(vx * vx + vy * vy);
    int64_t width = length < 3 ? 1 : (int64_t(std::min(length, 4e18)) * 46341 + 32768) >> 16;
    return (width + 1) / 2;
  };
  int64_t grow;
  if (code == 0 || code == 1) {
    grow = scaledHalf();
  } else {
    int64_t t = half * ctx.stageFactor / 20;
    if (code == 3) t = std::max(t, scaledHalf());
    double larger = std::max(std::fabs(vx), std::fabs(vy));
    // At a scale of 0.1 with half 20, vx is about 4 and h is 2, while t at stage factor 4 is 20 x
    // 4 / 20 = 4, so 4 wins.
    int64_t h = int64_t(std::ceil(std::min(larger, 4e18) / 2));
    grow = std::max(h, t);
  }
  r.xmin = sat(int64_t(r.xmin) - grow);
  r.ymin = sat(int64_t(r.ymin) - grow);
  r.xmax = sat(int64_t(r.xmax) + grow);
  r.ymax = sat(int64_t(r.ymax) + grow);
  if (ctx.governingVersion >= 9) {
    int32_t aa = (ctx.rasterFactor + 1) / 2;
    r.xmax = sat(int64_t(r.xmax) + aa);
    r.ymax = sat(int64_t(r.ymax) + aa);
  }
  return r;
}

SRECT shapeDeviceBounds(const SRECT& edgeBounds, const SRECT& fullBounds, int strokeFlags, const MATRIX& m,
                        int definingVersion, const StrokeBoundsContext& ctx) {
  if (definingVersion > 0 && definingVersion < 8) return transformRectSaturated(fullBounds, m);
  return strokeAwareBounds(edgeBounds, fullBounds, m, strokeFlags, ctx);
}

SRECT morphDeviceBounds(const SRECT& startEdge, const SRECT& endEdge, const SRECT& startFull,
                        const SRECT& endFull, int32_t ratio, int strokeFlags, const MATRIX& m,
                        int definingVersion, const StrokeBoundsContext& ctx) {
  SRECT full, edge;
  lerpRect(startFull, endFull, ratio, full);
  if (definingVersion > 0 && definingVersion < 8) return transformRectSaturated(full, m);
  lerpRect(startEdge, endEdge, ratio, edge);
  return strokeAwareBounds(edge, full, m, strokeFlags, ctx);
}

}  // namespace tq
