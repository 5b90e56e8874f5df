/*
 * Integer arithmetic on pixel rectangles: cutting one out of another, mapping a clipped
 * destination back onto its source, and moving or growing one. Sums and products are taken in 64
 * bits and narrowed to 32 after a range check. Rectangles without area are settled first, which
 * also keeps zero extents out of the divisions.
 */
#include "bitmap/filters/filter_rects.h"

#include <algorithm>

#include "render/raster/rect_ops.h"

namespace tq {

int rectDifference(const SRECT& a, const SRECT& b, SRECT out[4]) {
  if (rectHasNoArea(a)) return 0;
  SRECT in;
  rectIntersect(in, a, b);
  if (rectHasNoArea(in)) {
    out[0] = a;
    return 1;
  }
  int n = 0;
  // The bands span the full width of a and the side pieces just the overlap's height, so nothing
  // is counted twice: {0, 10, 0, 10} minus {2, 5, 3, 7} gives areas 30, 30, 8 and 20.
  if (a.ymin < in.ymin) out[n++] = {a.xmin, a.xmax, a.ymin, in.ymin};
  if (in.ymax < a.ymax) out[n++] = {a.xmin, a.xmax, in.ymax, a.ymax};
  if (a.xmin < in.xmin) out[n++] = {a.xmin, in.xmin, in.ymin, in.ymax};
  if (in.xmax < a.xmax) out[n++] = {in.xmax, a.xmax, in.ymin, in.ymax};
  return n;
}

SRECT mapRectProportional(const SRECT& source, const SRECT& dest, const SRECT& clipped) {
  SRECT out;
  if (rectHasNoArea(source) || rectHasNoArea(dest) || rectHasNoArea(clipped)) return out;
  int64_t sw = int64_t(source.xmax) - source.xmin, sh = int64_t(source.ymax) - source.ymin;
  int64_t dw = int64_t(dest.xmax) - dest.xmin, dh = int64_t(dest.ymax) - dest.ymin;
  // Truncating the distances widens the result: 10 source pixels under 20, clipped to 5..15, give
  // 50 / 20 = 2 and 10 - 2 = 8.
  int64_t x0 = source.xmin + (int64_t(clipped.xmin) - dest.xmin) * sw / dw;
  int64_t x1 = source.xmax - (int64_t(dest.xmax) - clipped.xmax) * sw / dw;
  int64_t y0 = source.ymin + (int64_t(clipped.ymin) - dest.ymin) * sh / dh;
  int64_t y1 = source.ymax - (int64_t(dest.ymax) - clipped.ymax) * sh / dh;
  if (x0 >= x1 || y0 >= y1 || x0 < INT32_MIN || x1 > INT32_MAX || y0 < INT32_MIN || y1 > INT32_MAX) return out;
  return {int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1)};
}

namespace {
bool fitsFilterRect(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX && v != SRECT::kEmpty; }
}  // namespace

bool rectOffset(SRECT& r, int64_t dx, int64_t dy) {
  if (r.isEmpty()) return true;
  int64_t e[4] = {r.xmin + dx, r.xmax + dx, r.ymin + dy, r.ymax + dy};
  for (int64_t v : e)
    if (!fitsFilterRect(v)) return false;
  r = {int32_t(e[0]), int32_t(e[1]), int32_t(e[2]), int32_t(e[3])};
  return true;
}

bool rectGrow(SRECT& r, int64_t gx, int64_t gy) {
  if (r.isEmpty()) return true;
  int64_t e[4] = {r.xmin - gx, r.xmax + gx, r.ymin - gy, r.ymax + gy};
  // r is written only once all four edges fit, so a failure leaves it as it was.
  for (int64_t v : e)
    if (!fitsFilterRect(v)) return false;
  r = {int32_t(e[0]), int32_t(e[1]), int32_t(e[2]), int32_t(e[3])};
  return true;
}

}  // namespace tq
