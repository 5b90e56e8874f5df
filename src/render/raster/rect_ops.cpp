/*
 * Computes on integer rectangles held as min and max edges, handling the empty rectangle before
 * any edge arithmetic. Intersection and union read both inputs before storing the result, so out
 * may be the same object as a or b. Edge sums and differences are widened to 64 bits where 32
 * could overflow.
 */
#include "render/raster/rect_ops.h"

#include <algorithm>
#include <cstdint>

namespace tq {

void rectIntersect(SRECT& out, const SRECT& a, const SRECT& b) {
  if (a.isEmpty() || b.isEmpty()) {
    out.clear();
    return;
  }
  SRECT r{std::max(a.xmin, b.xmin), std::min(a.xmax, b.xmax), std::max(a.ymin, b.ymin),
          std::min(a.ymax, b.ymax)};
  if (r.xmin >= r.xmax || r.ymin >= r.ymax) r.clear();
  out = r;
}

void rectUnion(SRECT& out, const SRECT& a, const SRECT& b) {
  if (a.isEmpty()) {
    out = b;
    return;
  }
  if (b.isEmpty()) {
    out = a;
    return;
  }
  out = {std::min(a.xmin, b.xmin), std::max(a.xmax, b.xmax), std::min(a.ymin, b.ymin),
         std::max(a.ymax, b.ymax)};
}

namespace {
// Rectangles near the ends of the coordinate range stop at them instead of
// wrapping round to the other side.
int32_t saturatedAdd(int32_t v, int64_t d) {
  return int32_t(std::clamp<int64_t>(int64_t(v) + d, INT32_MIN, INT32_MAX));
}
}  // namespace

void rectInset(SRECT& r, int32_t d) {
  if (r.isEmpty()) return;
  r.xmin = saturatedAdd(r.xmin, d);
  // Negated in 64 bits, because -INT32_MIN does not fit an int32_t. A negative d grows the
  // rectangle.
  r.xmax = saturatedAdd(r.xmax, -int64_t(d));
  r.ymin = saturatedAdd(r.ymin, d);
  r.ymax = saturatedAdd(r.ymax, -int64_t(d));
  // Edges that meet are kept: 0..10 inset by 5 leaves 5..5, which is not cleared.
  if (r.xmin > r.xmax || r.ymin > r.ymax) r.clear();
}

void rectAlignOut(SRECT& r, int32_t n) {
  if (r.isEmpty()) return;
  // With n = 8 the mask clears the low three bits: 13 becomes 8 as a min and 16 as a max, and a
  // min of -3 becomes -8.
  int32_t m = n - 1;
  r.xmin &= ~m;
  r.ymin &= ~m;
  r.xmax = saturatedAdd(r.xmax, m) & ~m;
  r.ymax = saturatedAdd(r.ymax, m) & ~m;
}

bool rectNearlyEqual(const SRECT& a, const SRECT& b, int32_t t) {
  if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
  auto near = [t](int32_t p, int32_t q) { return std::abs(int64_t(p) - q) <= t; };
  return near(a.xmin, b.xmin) && near(a.xmax, b.xmax) && near(a.ymin, b.ymin) && near(a.ymax, b.ymax);
}

void rectIncludePoint(SRECT& r, SPOINT p) {
  if (r.isEmpty()) {
    // A first point gives a rectangle of zero width and height, which later points extend.
    r = {p.x, p.x, p.y, p.y};
    return;
  }
  r.xmin = std::min(r.xmin, p.x);
  r.xmax = std::max(r.xmax, p.x);
  r.ymin = std::min(r.ymin, p.y);
  r.ymax = std::max(r.ymax, p.y);
}

bool rectTouches(const SRECT& a, const SRECT& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
}

int64_t rectArea(const SRECT& r) {
  if (r.isEmpty()) return 0;
  return (int64_t(r.xmax) - r.xmin) * (int64_t(r.ymax) - r.ymin);
}

}  // namespace tq
