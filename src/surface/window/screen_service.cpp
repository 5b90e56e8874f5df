#include "surface/window/screen_service.h"

#include <cmath>
#include <limits>

namespace tq {

namespace {

// Single precision, then truncated toward zero; beyond int32 (or NaN) the
// edge saturates instead of overflowing the conversion.
int32_t pixelEdge(double points, double scale) {
  const float v = float(points * scale);
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(std::trunc(v));
}

}  // namespace

ScreenRect screenRectFromPoints(double x, double y, double width, double height, double scale) {
  return {pixelEdge(x, scale), pixelEdge(x + width, scale), pixelEdge(y, scale), pixelEdge(y + height, scale)};
}

bool screenRectsIntersect(const ScreenRect& a, const ScreenRect& b) {
  if (a.left >= a.right || a.top >= a.bottom || b.left >= b.right || b.top >= b.bottom) return false;
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace tq
