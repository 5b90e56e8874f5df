/*
 * Turns drawing calls in pixels and fractions into commands on a DrawingList, in twips and
 * percentages. The functions keep no state of their own, and those that can refuse a call do so
 * before appending, so a refused call leaves the list as it was. The rounded shapes are worked out
 * in doubles and rounded point by point, so rounding errors do not add up along the outline.
 */
#include "render/drawing/drawing_calls.h"

#include <algorithm>
#include <cmath>

namespace tq {

namespace {

// A fraction (1.0 opaque) as the list's percentage, through a float.
double percentOf(double fraction) {
  if (std::isnan(fraction)) return 0;
  // The float step drops the double's last-digit error: 0.29 * 100 is just under 29 as a double
  // but 29 as a float, so a later truncation keeps 29.
  return double(float(fraction * 100));
}

double orZero(double v) { return std::isnan(v) ? 0 : v; }

int32_t roundTwips(double twips) {
  // NaN has to go first: clamp would pass it on to a cast with no defined result.
  if (std::isnan(twips)) return 0;
  return int32_t(std::clamp(std::nearbyint(twips), -2147483647.0, 2147483647.0));
}

// A 45-degree quadratic of an ellipse corner around (cx, cy), from angle
// `from` (degrees, y down) to from + 45: the control at the middle angle
// at radii / cos 22.5 degrees.
void ellipseArc(DrawingList& d, double cx, double cy, double rx, double ry, int from) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kControl = 1 / 0.923879532511;
  const double mid = (from + 22.5) * kPi / 180, end = (from + 45) * kPi / 180;
  // The pen must already be at angle `from`. With both radii 100 and from 0, the control is (100,
  // 41) and the end (71, 71), relative to the centre.
  d.curveTo(roundTwips(cx + std::cos(mid) * rx * kControl), roundTwips(cy + std::sin(mid) * ry * kControl),
            roundTwips(cx + std::cos(end) * rx), roundTwips(cy + std::sin(end) * ry));
}

}  // namespace

void appendFill(DrawingList& d, uint32_t color, double alpha) {
  d.beginFill(color, color == 0xffffffffu, percentOf(alpha));
}

void appendLineStyle(DrawingList& d, double thickness, uint32_t color, double alpha, uint16_t flags,
                     double miterLimit) {
  const bool noLine = std::isnan(thickness);
  // A thickness of 2.5 becomes 2, and -7 is held at -1.
  const int32_t width =
      noLine ? 0 : int32_t(std::clamp(std::nearbyint(thickness), -1.0, double(DrawingList::kMaxLineWidthPixels)));
  int32_t miter = 768;
  if (flags & kDrawLineMiter) {
    const double m = miterLimit * 256;
    miter = std::isnan(m) ? 0 : int32_t(std::clamp(m, -2147483647.0, 2147483647.0));
  }
  d.lineStyle(width, color, noLine, flags, miter, percentOf(alpha));
}

void appendGradientFill(DrawingList& d, const GradientArguments& a, bool forLines) {
  DrawingGradient g;
  g.linear = a.linear;
  const size_t m = std::min<size_t>(a.count, 16);
  g.record.count = uint8_t(m);
  for (size_t i = 0; i < m; ++i) {
    // Three stops get 0, 127 and 255. For one or two stops the divisor is 1, which avoids dividing
    // by zero and gives 0 and 255.
    int32_t ratio = a.ratios ? a.ratios[i] : int32_t(uint32_t(i) * 255u / uint32_t(m < 3 ? 1 : m - 1));
    if (ratio > 255) return;
    const double percent = a.alphas ? std::clamp(percentOf(a.alphas[i]), 0.0, 100.0) : 100.0;
    // Both steps truncate: an alpha of 0.5 is 50 percent, then 12750 / 100 = 127.
    const uint32_t alpha = uint32_t(uint32_t(percent * 255) / 100);
    g.record.ratios[i] = uint8_t(std::max(ratio, 0));
    g.record.colors[i] = alpha << 24 | (uint32_t(a.colors[i]) & 0xffffff);
  }
  // From the gradient square (±16384 twips, ±819.2 pixels) into twips.
  double k[6] = {0.1220703125, 0, 0, 0.1220703125, 0, 0};
  if (a.matrix)
    for (int i = 0; i < 6; ++i) k[i] = orZero(a.matrix[i]);
  g.matrix = MATRIX{MATRIX::bits(float(k[0])), MATRIX::bits(float(k[1])), MATRIX::bits(float(k[2])),
                    MATRIX::bits(float(k[3])), twipsOf(k[4]), twipsOf(k[5]), 1};
  // The spread sits above the interpolation bit: repeat (2) with linear RGB gives 9.
  g.spreadAndInterpolation = uint8_t((std::clamp(a.spread, 0, 2) << 2) | (a.linearRGB ? 1 : 0));
  if (!a.linear) {
    const double f = std::isnan(a.focalPointRatio) ? 0 : std::clamp(std::nearbyint(a.focalPointRatio * 255), -255.0, 255.0);
    // Nine bits of two's complement: a focal point of -1 is -255, stored as 257.
    g.focalBits = int(f) & 0x1ff;
  }
  d.beginGradientFill(g, forLines);
}

bool appendRect(DrawingList& d, double x, double y, double width, double height) {
  if (std::isnan(width) || std::isnan(height)) return false;
  x = orZero(x);
  y = orZero(y);
  const int32_t left = twipsOf(x), top = twipsOf(y);
  // With x and width both 0.03, the sum is 1.2 twips and rounds to 1; rounding each part first
  // would give 2.
  const int32_t right = roundTwips(width * 20 + x * 20), bottom = roundTwips(height * 20 + y * 20);
  d.moveTo(left, top);
  d.lineTo(right, top);
  d.lineTo(right, bottom);
  d.lineTo(left, bottom);
  // The outline is closed explicitly because the replay closes only fills, not strokes.
  d.lineTo(left, top);
  return true;
}

bool appendRoundRect(DrawingList& d, double x, double y, double width, double height, double ellipseWidth,
                     double ellipseHeight) {
  if (std::isnan(width) || std::isnan(height) || std::isnan(ellipseWidth)) return false;
  if (std::isnan(ellipseHeight)) ellipseHeight = ellipseWidth;
  const double w = width * 20, h = height * 20, ew = ellipseWidth * 20, eh = ellipseHeight * 20;
  const double left = orZero(x) * 20, top = orZero(y) * 20, right = left + w, bottom = top + h;
  // The ellipse sizes are diameters. A 100 by 40 rectangle with a 60 by 60 ellipse gets radii of
  // 600 and 400 twips.
  double rx = std::min(w, ew) / 2, ry = std::min(h, eh) / 2;
  // One zero radius makes all corners square, so the loop need test only rx.
  if (rx == 0 || ry == 0) rx = ry = 0;
  d.moveTo(roundTwips(right), roundTwips(bottom - ry));
  struct Corner {
    double cx, cy, kx, ky;
    int from;
    double nextX, nextY;  // the end of the straight side after the corner
  } corners[] = {{right - rx, bottom - ry, right, bottom, 0, left + rx, bottom},
                 {left + rx, bottom - ry, left, bottom, 90, left, top + ry},
                 {left + rx, top + ry, left, top, 180, right - rx, top},
                 {right - rx, top + ry, right, top, 270, right, bottom - ry}};
  // The corners run clockwise from bottom right, each starting where the previous side ended; the
  // last side returns to the first point.
  for (const Corner& c : corners) {
    if (rx != 0) {
      ellipseArc(d, c.cx, c.cy, rx, ry, c.from);
      ellipseArc(d, c.cx, c.cy, rx, ry, c.from + 45);
    } else {
      d.lineTo(roundTwips(c.kx), roundTwips(c.ky));
    }
    d.lineTo(roundTwips(c.nextX), roundTwips(c.nextY));
  }
  return true;
}

bool appendRoundRectComplex(DrawingList& d, double x, double y, double width, double height, double topLeft,
                            double topRight, double bottomLeft, double bottomRight) {
  for (double v : {width, height, topLeft, topRight, bottomLeft, bottomRight})
    if (std::isnan(v)) return false;
  const double w = width * 20, h = height * 20;
  double tl = topLeft * 20, tr = topRight * 20, bl = bottomLeft * 20, br = bottomRight * 20;
  // Both radii change, not just the larger: 80 and 40 on a width of 100 become 50 each. The left
  // and right tests then use the values left by the top and bottom ones.
  if (tl + tr > w) tl = tr = w / 2;
  if (bl + br > w) bl = br = w / 2;
  if (tl + bl > h) tl = bl = h / 2;
  if (tr + br > h) tr = br = h / 2;
  const double left = orZero(x) * 20, top = orZero(y) * 20, right = left + w, bottom = top + h;
  // These are 2 - √2 and 1 - 1/√2, distances from the corner point per unit of radius. A radius of
  // 200 twips puts the controls 117 from the corner and the arc's middle 59 in along both axes.
  constexpr double kNear = 0.585786437626905, kIn = 0.292893218813453;
  SPOINT pen{roundTwips(right), roundTwips(bottom - br)};
  d.moveTo(pen.x, pen.y);
  auto lineTo = [&](double px, double py) {
    SPOINT p{roundTwips(px), roundTwips(py)};
    if (p.x == pen.x && p.y == pen.y) return;  // a side only where its ends differ
    d.lineTo(p.x, p.y);
    pen = p;
  };
  auto quad = [&](double cx, double cy, double px, double py) {
    // The pen is kept in rounded twips, so lineTo compares the points the list really receives.
    pen = {roundTwips(px), roundTwips(py)};
    d.curveTo(roundTwips(cx), roundTwips(cy), pen.x, pen.y);
  };
  // Each corner: its point K, radius r, and the unit directions of the
  // edges that come in and go out (clockwise with y down).
  struct Corner {
    double kx, ky, r, inX, inY, outX, outY;
  } corners[] = {{right, bottom, br, 0, 1, -1, 0},
                 {left, bottom, bl, -1, 0, 0, -1},
                 {left, top, tl, 0, -1, 1, 0},
                 {right, top, tr, 1, 0, 0, 1}};
  for (const Corner& c : corners) {
    if (c.r == 0) {
      lineTo(c.kx, c.ky);
      continue;
    }
    lineTo(c.kx - c.inX * c.r, c.ky - c.inY * c.r);
    quad(c.kx - c.inX * kNear * c.r, c.ky - c.inY * kNear * c.r, c.kx + (c.outX - c.inX) * kIn * c.r,
         c.ky + (c.outY - c.inY) * kIn * c.r);
    quad(c.kx + c.outX * kNear * c.r, c.ky + c.outY * kNear * c.r, c.kx + c.outX * c.r, c.ky + c.outY * c.r);
  }
  // Closes the right side, unless the last corner already ended at the start.
  lineTo(right, bottom - br);
  return true;
}

bool appendPath(DrawingList& d, const int32_t* commands, size_t commandCount, const double* data, size_t dataCount,
                bool nonZero, int version, bool* outOfMemory) {
  if (outOfMemory) *outOfMemory = false;
  // Emptiness is tested before the odd length, so three numbers with no commands still succeed.
  if (!commandCount || !dataCount) return true;
  if (dataCount % 2) return false;
  // The draw call stands left of && so that it runs even without an outOfMemory pointer. Running
  // out of memory still returns true, since false means invalid arguments.
  if (!d.drawPath(commands, commandCount, data, dataCount, nonZero, version >= 13) && outOfMemory)
    *outOfMemory = true;
  return true;
}

bool trianglesValid(size_t n, size_t indexCount, bool hasIndices, size_t uvtCount, bool hasUvt) {
  // n counts numbers, not vertices: 8 is four vertices, which need indices and take 8 or 12
  // texture values.
  return !(n % 2 || (hasIndices && indexCount % 3) || (!hasIndices && n % 6) ||
           (hasUvt && uvtCount != n && uvtCount != n / 2 * 3));
}

bool appendTriangles(DrawingList& d, const double* vertices, size_t vertexCount, const double* indices,
                     size_t indexCount, bool hasIndices, const double* uvt, size_t uvtCount, bool hasUvt,
                     int culling, bool* outOfMemory) {
  if (outOfMemory) *outOfMemory = false;
  if (!vertexCount) return true;
  if (!trianglesValid(vertexCount, indexCount, hasIndices, uvtCount, hasUvt)) return false;
  // An absent array is passed with a count of 0, whatever count the caller gave.
  if (!d.drawTriangles(vertices, vertexCount, indices, hasIndices ? indexCount : 0, hasIndices, uvt,
                       hasUvt ? uvtCount : 0, culling) &&
      outOfMemory)
    *outOfMemory = true;
  return true;
}

}  // namespace tq
