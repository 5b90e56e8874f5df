/*
 * Turns the segments of a stroked path into outline edges for the rasterizer. beginStroke fixes
 * the width and clears the run, addSegment snaps a segment and sends it down the thick or the thin
 * path, and endStroke adds the caps or the closing join. Both paths emit a left side running
 * backwards and a right side running forwards, then tie them to the previous piece's ends, which
 * record keeps. In outline mode the segments pass through unwidened.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "platform/text/numeric_helpers.h"
#include "render/shapes/edge_builder.h"

namespace tq {

namespace {

// Length estimate without a square root: the longer axis plus half the shorter, rounded up. (0, 0)
// to (3, 4) gives 7 - 1 = 6 for a true length of 5.
int32_t oct(SPOINT a, SPOINT b) {
  int64_t dx = std::llabs(int64_t(a.x) - b.x), dy = std::llabs(int64_t(a.y) - b.y);
  return int32_t(std::min<int64_t>(dx + dy - std::min(dx, dy) / 2, INT32_MAX));
}

inline int32_t sat(double v) {
  if (!std::isfinite(v)) return 0;
  // Rounds halves away from zero like llround, without the library call
  // (v - trunc(v) is exact for these magnitudes).
  double c = std::clamp(v, -2147483648.0, 2147483647.0);
  // Branch-free: the fraction is as likely above a half as below.
  int64_t r = int64_t(c);
  double f = c - double(r);
  r += int64_t(f >= 0.5) - int64_t(f <= -0.5);
  return int32_t(r);
}

// Exact sums and differences, saturated (as sat of their doubles would be).
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
SPOINT add(SPOINT p, SPOINT n) { return {clamp32(int64_t(p.x) + n.x), clamp32(int64_t(p.y) + n.y)}; }
SPOINT sub(SPOINT p, SPOINT n) { return {clamp32(int64_t(p.x) - n.x), clamp32(int64_t(p.y) - n.y)}; }
// The shift floors: the middle of -3 and 0 is -2, not -1.
SPOINT mid(SPOINT a, SPOINT b) { return {int32_t((int64_t(a.x) + b.x) >> 1), int32_t((int64_t(a.y) + b.y) >> 1)}; }

// The tangent (tx, ty) turned to (ty, -tx) and scaled to length.
SPOINT normal(int64_t tx, int64_t ty, double length) {
  double l = std::sqrt(double(tx) * tx + double(ty) * ty);
  // Coinciding points have no direction; the zero normal puts both sides on the centre line
  // instead of dividing by zero. Otherwise a tangent (10, 0) with length 5 gives (0, -5), the
  // offset to the left side.
  if (l == 0 || !std::isfinite(l)) return {0, 0};
  return {sat(double(ty) * length / l), sat(-double(tx) * length / l)};
}

}  // namespace

StrokeBuilder::StrokeBuilder(ShapeHost& h, bool outlineMode, RasterEdge** list, int minWidth, uint16_t flags,
                             uint16_t miter)
    : EdgeBuilder(h, outlineMode, list), minimumWidth(std::max(minWidth, 1)), lineFlags(flags), miterLimit(miter) {
  // Pieces, joins and caps of one stroke overlap, and the non-zero rule paints the overlaps solid
  // where even-odd could cut holes.
  edgeMode = kRuleNonZero;
}

void StrokeBuilder::line(SPOINT a, SPOINT b) {
  ++linesIn;
  SPOINT m = mid(a, b);
  pushSegment(a.x, a.y, m.x, m.y, b.x, b.y, true);
}

void StrokeBuilder::curve(SPOINT a, SPOINT c, SPOINT b) {
  ++curvesIn;
  pushSegment(a.x, a.y, c.x, c.y, b.x, b.y, false);
}

// Has to precede addSegment, which ignores segments while open_ is false. thick is decided on the
// width after the minimum is applied but before pixel hinting rounds it.
void StrokeBuilder::beginStroke(int32_t w, FillSource* fill) {
  open_ = true;
  fill0 = fill;
  fill1 = nullptr;
  width = std::max(w, minimumWidth);
  if (outline) {
    widthWord = width;
    return;
  }
  started = false;
  thick = width > 3;
  lastPoint_ = {kNoPoint, kNoPoint};
  int f = factor();
  if ((lineFlags & kLinePixelHinting) && (f == 2 || f == 4 || f == 8 || f == 16)) {
    // Rounds down to whole pixels: at factor 4 a width of 50 becomes 48, while 3 would become 0
    // and so stays 3.
    int32_t rounded = width / f * f;
    if (rounded != 0) width = rounded;
  }
}

// Moves a coordinate to the centre of its pixel or to the nearest pixel edge. The double remainder
// stays within 0 to f - 1 for negative values too: at factor 4, -3 goes to centre -2 or edge -4,
// and the tie 6 goes up to edge 8.
int32_t StrokeBuilder::snap(int32_t v, bool centre) const {
  int32_t f = factor();
  int64_t x = v;
  if (centre) return int32_t(std::clamp<int64_t>((x - ((x % f) + f) % f) + f / 2, INT32_MIN, INT32_MAX));
  int64_t y = x + f / 2;
  return int32_t(std::clamp<int64_t>(y - ((y % f) + f) % f, INT32_MIN, INT32_MAX));
}

void StrokeBuilder::addSegment(const ShapeCurve& segment) {
  if (!open_) return;
  if (outline) {
    addCurve(segment);
    return;
  }
  ShapeCurve s = segment;
  if (s.x0 == s.cx && s.x0 == s.x1 && s.y0 == s.cy && s.y0 == s.y1) return;
  int f = factor();
  if (!thick && (!(lineFlags & kLinePixelHinting) || f == 1)) {
    if (s.straight)
      strokeThinLine(s);
    else
      strokeThinCurve(s, 0);
    lastPoint_ = {segment.x1, segment.y1};
    return;
  }
  if ((lineFlags & kLinePixelHinting) && f > 1) {
    // An odd pixel width needs its centre line on a pixel centre for both sides to meet pixel
    // edges: at factor 4 with width 12, x = 5 snaps to 6 and the sides land on 0 and 12.
    bool centre = (width / f) & 1;
    for (int32_t* v : {&s.x0, &s.y0, &s.cx, &s.cy, &s.x1, &s.y1}) *v = snap(*v, centre);
  } else if ((f == 2 || f == 4) && s.straight) {
    // Without hinting, only horizontal or vertical lines one, two or three pixels wide and longer
    // than three pixels are moved, and only across their direction.
    bool centre = width == f || width == 3 * f, edge = width == 2 * f;
    if (centre || edge) {
      if (s.x0 == s.x1 && std::llabs(int64_t(s.y1) - s.y0) > 3 * f) s.x0 = s.x1 = s.cx = snap(s.x0, centre);
      if (s.y0 == s.y1 && std::llabs(int64_t(s.x1) - s.x0) > 3 * f) s.y0 = s.y1 = s.cy = snap(s.y0, centre);
    }
  }
  strokeCurve(s, 0);
  lastPoint_ = {segment.x1, segment.y1};
}

// Keeps the first piece's ends for endStroke and the latest piece's for the next join. The centres
// are taken after snapping, so they can be compared exactly; the curves are kept because a miter
// needs their tangents.
void StrokeBuilder::record(const Offsets& o, const ShapeCurve& s) {
  if (!started) {
    firstLeft_ = o.leftStart;
    firstRight_ = o.rightStart;
    firstCentre_ = {s.x0, s.y0};
    firstLeftCurve_ = o.left;
    firstRightCurve_ = o.right;
    started = true;
  }
  prevLeft_ = o.leftEnd;
  prevRight_ = o.rightEnd;
  prevCentre_ = {s.x1, s.y1};
  prevLeftCurve_ = o.left;
  prevRightCurve_ = o.right;
}

void StrokeBuilder::strokeCurve(const ShapeCurve& s, int splitDepth) {
  SPOINT a{s.x0, s.y0}, c{s.cx, s.cy}, b{s.x1, s.y1};
  if (!s.straight && splitDepth <= 4) {
    int32_t bend = oct(c, mid(a, b));
    // Halves a curve whose control point lies far from the chord compared with the chord's length,
    // at most five levels deep. For (0, 0), (10, 20), (20, 0) bend and chord are both 20, so it
    // splits at (10, 10); each half has a bend of 5 and stays whole.
    if (bend > 6 && oct(a, b) < 2 * int64_t(bend)) {
      SPOINT c1 = mid(a, c), c2 = mid(c, b), m = mid(c1, c2);
      strokeCurve({a.x, a.y, c1.x, c1.y, m.x, m.y, 0}, splitDepth + 1);
      strokeCurve({m.x, m.y, c2.x, c2.y, b.x, b.y, 0}, splitDepth + 1);
      return;
    }
  }
  double halfWidth = width / 2.0;
  // A control point lying on an end gives no direction there, so the chord stands in for the
  // tangent.
  SPOINT t0 = (c == a) ? sub(b, a) : sub(c, a);
  SPOINT n0 = normal(t0.x, t0.y, halfWidth);
  SPOINT n1 = n0;
  if (!s.straight) {
    SPOINT t1 = (c == b) ? sub(b, a) : sub(b, c);
    n1 = normal(t1.x, t1.y, halfWidth);
  }
  Offsets o;
  o.leftStart = add(a, n0);
  o.rightStart = sub(a, n0);
  o.leftEnd = add(b, n1);
  o.rightEnd = sub(b, n1);
  SPOINT lc, rc;
  if (s.straight) {
    lc = mid(o.leftStart, o.leftEnd);
    rc = mid(o.rightStart, o.rightEnd);
  } else {
    double chord = std::hypot(double(b.x) - a.x, double(b.y) - a.y);
    // The offset control follows the longer leg, scaled by the offset chord over the centre chord:
    // 12 against 10 stretches the leg 1.2 times. A closed curve has no chord and keeps the leg as
    // it is.
    bool fromStart = oct(c, a) > oct(c, b);
    SPOINT leg = fromStart ? sub(c, a) : sub(c, b);
    auto offsetControl = [&](SPOINT os, SPOINT oe) {
      double ochord = std::hypot(double(oe.x) - os.x, double(oe.y) - os.y);
      double k = chord > 0 ? ochord / chord : 1;
      SPOINT base = fromStart ? os : oe;
      return SPOINT{sat(base.x + leg.x * k), sat(base.y + leg.y * k)};
    };
    lc = offsetControl(o.leftStart, o.leftEnd);
    rc = offsetControl(o.rightStart, o.rightEnd);
  }
  o.left = {o.leftStart.x, o.leftStart.y, lc.x, lc.y, o.leftEnd.x, o.leftEnd.y, s.straight};
  o.right = {o.rightStart.x, o.rightStart.y, rc.x, rc.y, o.rightEnd.x, o.rightEnd.y, s.straight};
  if (s.straight) {
    // The left side runs from end to start, the right from start to end. For (0, 0) to (10, 0) at
    // width 4 that is (10, -2) to (0, -2) and (0, 2) to (10, 2).
    line(o.leftEnd, o.leftStart);
    line(o.rightStart, o.rightEnd);
  } else {
    curve(o.leftEnd, lc, o.leftStart);
    curve(o.rightStart, rc, o.rightEnd);
  }
  // Joins have to be added before record overwrites the previous ends. Joins 1 and 2 need this
  // piece to start exactly at the previous centre, else the arc branch is taken; join 3 adds
  // nothing here.
  if (started) {
    bool joined = a == prevCentre_;
    int join = lineJoin(lineFlags);
    if (join == 1 && joined) {
      line(o.leftStart, prevLeft_);
      line(prevRight_, o.rightStart);
    } else if (join == 2 && joined) {
      addMiterJoin(prevLeftCurve_, o.left, prevCentre_, true);
      addMiterJoin(prevRightCurve_, o.right, prevCentre_, false);
    } else if (join != 3) {
      addArc(o.leftStart, prevLeft_, prevCentre_);
      addArc(prevRight_, o.rightStart, prevCentre_);
    }
  }
  record(o, s);
}

void StrokeBuilder::strokeThinLine(const ShapeCurve& s) {
  bool horizontal = std::llabs(int64_t(s.x0) - s.x1) >= std::llabs(int64_t(s.y1) - s.y0);
  // m is -1 for a piece running right or up and 1 for left or down, which keeps side a on the left
  // of travel as normal does. Running right, width 3 shifts by -1 and 2, width 2 by -1 and 1,
  // width 1 by 0 and 1.
  int m = horizontal ? (s.x0 > s.x1) - (s.x0 < s.x1) : (s.y1 > s.y0) - (s.y1 < s.y0);
  int shiftA, shiftB;
  if (width >= 3) {
    shiftA = m;
    shiftB = -2 * m;
  } else if (width == 2) {
    shiftA = m;
    shiftB = -m;
  } else {
    shiftA = m == 1 ? 1 : 0;
    shiftB = (m == 0 || m == -1) ? -m : 0;
  }
  auto shifted = [&](int k) {
    SPOINT d = horizontal ? SPOINT{0, k} : SPOINT{k, 0};
    return ShapeCurve{sat(double(s.x0) + d.x), sat(double(s.y0) + d.y), sat(double(s.cx) + d.x),
                      sat(double(s.cy) + d.y), sat(double(s.x1) + d.x), sat(double(s.y1) + d.y), s.straight};
  };
  ShapeCurve a = shifted(shiftA), b = shifted(shiftB);
  addCurve({a.x1, a.y1, a.cx, a.cy, a.x0, a.y0, a.straight});
  addCurve(b);
  if (started) {
    line({a.x0, a.y0}, prevLeft_);
    line(prevRight_, {b.x0, b.y0});
  }
  Offsets o;
  o.leftStart = {a.x0, a.y0};
  o.leftEnd = {a.x1, a.y1};
  o.rightStart = {b.x0, b.y0};
  o.rightEnd = {b.x1, b.y1};
  o.left = a;
  o.right = b;
  record(o, s);
}

void StrokeBuilder::strokeThinCurve(const ShapeCurve& s, int splitDepth) {
  SPOINT a{s.x0, s.y0}, c{s.cx, s.cy}, b{s.x1, s.y1};
  // Halving integers reaches a fixed point within 32 levels; the bound
  // keeps a far curve from recursing forever.
  if (splitDepth < 32 && oct(c, mid(a, b)) > 2) {
    auto dominant = [](SPOINT p, SPOINT q) {
      return std::llabs(int64_t(p.x) - q.x) >= std::llabs(int64_t(q.y) - p.y);
    };
    // strokeThinLine uses one axis and one sign for a whole piece, so a curve is halved until both
    // legs share a main axis and neither x nor y turns back.
    bool turns = dominant(a, c) != dominant(c, b);
    // Monotonic: the two differences do not have opposite signs (compared,
    // not multiplied: each reaches 2^32, their product past 2^63).
    auto sameWay = [](int64_t d1, int64_t d2) { return (d1 >= 0 && d2 >= 0) || (d1 <= 0 && d2 <= 0); };
    bool xMono = sameWay(int64_t(c.x) - a.x, int64_t(b.x) - c.x);
    bool yMono = sameWay(int64_t(c.y) - a.y, int64_t(b.y) - c.y);
    if (turns || !xMono || !yMono) {
      SPOINT c1 = mid(a, c), c2 = mid(c, b), m = mid(c1, c2);
      strokeThinCurve({a.x, a.y, c1.x, c1.y, m.x, m.y, 0}, splitDepth + 1);
      strokeThinCurve({m.x, m.y, c2.x, c2.y, b.x, b.y, 0}, splitDepth + 1);
      return;
    }
  }
  strokeThinLine(s);
}

int32_t StrokeBuilder::angleFrom(SPOINT p, SPOINT centre) {
  int32_t vx = int32_t(uint32_t(p.x) - uint32_t(centre.x)), vy = int32_t(uint32_t(p.y) - uint32_t(centre.y));
  // A join's two sides and a straight segment's two ends meet the same
  // offsets again (negated on the other side): the last few angles are
  // remembered, and the angle of -v is that of v turned by 180 degrees the
  // way the arctangent itself turns it.
  bool negatable = vx != INT32_MIN && vy != INT32_MIN;
  for (const AngleMemo& m : angles_) {
    if (!m.valid) continue;
    if (m.x == vx && m.y == vy) return m.angle;
    if (negatable && m.x == -vx && m.y == -vy) {
      constexpr int32_t d90 = 90 << 16, d180 = 180 << 16;
      if (vx == 0) return vy < 0 ? -d90 : d90;
      // Takes off the half turn a negative x gave the remembered vector, then adds the one this
      // vector needs: (3, 4) remembered at about 53.13 degrees gives -126.87 for (-3, -4).
      int32_t base = m.angle - (m.x < 0 ? (m.y >= 0 ? d180 : -d180) : 0);
      return base + (vx < 0 ? (vy >= 0 ? d180 : -d180) : 0);
    }
  }
  int32_t angle = fixedAtan2Degrees(vy, vx, 16, 16);
  angles_[nextAngle_] = {vx, vy, angle, true};
  nextAngle_ = (nextAngle_ + 1) % int(std::size(angles_));
  return angle;
}

void StrokeBuilder::addArc(SPOINT from, SPOINT to, SPOINT centre) {
  if (oct(from, to) <= 4) {
    line(from, to);
    return;
  }
  int64_t a0 = angleFrom(from, centre), a1 = angleFrom(to, centre);
  const int64_t full = 360ll << 16;
  // The arc runs towards falling angles, with the sweep brought above 0 and up to a full turn.
  // From 90 to -90 degrees it sweeps 180 and passes through 0. The inner side of a bend comes out
  // above 180 and is closed with a line.
  int64_t sweep = (a0 - a1) % full;
  if (sweep <= 0) sweep += full;
  if (sweep <= (1 << 16) || sweep > (180ll << 16)) {
    line(from, to);
    return;
  }
  // One curve per 45 degrees, rounded up from whole degrees: 180 gives 224 / 45 = 4 curves, 46
  // gives 2.
  int64_t n = ((sweep + (44 << 16)) >> 16) / 45;
  if (n < 1) n = 1;
  int64_t step = sweep / n;
  // Control points lie outside the circle, at half the width over the cosine of half a step, so
  // the curves touch it midway between neighbours. Width 20 in steps of 45 degrees gives 10 /
  // 0.924, about 10.8.
  int32_t cosine = fixedCosineDegrees(int32_t(step / 2), 16, 16);
  int32_t radius = int32_t(std::llround(double(width / 2) * 65536.0 / std::max(cosine, 1)));
  SPOINT previous = from;
  SPOINT control = polarOffset(radius, int32_t(a0 - step / 2), centre);
  for (int64_t k = 0; k < n; ++k) {
    SPOINT next = k + 1 < n ? polarOffset(radius, int32_t(a0 - step / 2 - (k + 1) * step), centre) : SPOINT{};
    // The last curve ends on the given point itself, so rounding of the computed ones leaves no
    // gap in the outline.
    SPOINT end = k + 1 < n ? mid(control, next) : to;
    curve(previous, control, end);
    previous = end;
    control = next;
  }
}

void StrokeBuilder::addSquareCap(SPOINT a, SPOINT b) {
  // Halves towards zero for both signs, 3 to 1 and -3 to -1, where a bare shift would give -2.
  auto halfDown = [](int64_t d) { return int32_t((d + (d < 0 ? 1 : 0)) >> 1); };
  SPOINT h{halfDown(int64_t(b.x) - a.x), halfDown(int64_t(b.y) - a.y)};
  // Half the side, turned by a quarter, pushes the cap outwards: from (10, 5) to (10, -5) h is (0,
  // -5), and the corners are (15, 5) and (15, -5).
  SPOINT a2{sat(double(a.x) - h.y), sat(double(a.y) + h.x)};
  SPOINT b2{sat(double(b.x) - h.y), sat(double(b.y) + h.x)};
  line(a, a2);
  line(a2, b2);
  line(b2, b);
}

void StrokeBuilder::addMiterJoin(const ShapeCurve& prev, const ShapeCurve& next, SPOINT centre, bool leftSide) {
  auto emitLine = [&](SPOINT p, SPOINT q) {
    if (leftSide)
      line(q, p);
    else
      line(p, q);
  };
  // Tangent lines: the last sixteenth of the previous curve, the first of the next.
  auto point = [](const ShapeCurve& c, double t) {
    double u = 1 - t;
    return std::pair<double, double>{u * u * c.x0 + 2 * u * t * c.cx + t * t * c.x1,
                                     u * u * c.y0 + 2 * u * t * c.cy + t * t * c.y1};
  };
  auto [p0x, p0y] = prev.straight ? std::pair<double, double>{double(prev.x0), double(prev.y0)}
                                  : point(prev, 61440.0 / 65536.0);
  double p1x = prev.x1, p1y = prev.y1;
  double q0x = next.x0, q0y = next.y0;
  auto [q1x, q1y] = next.straight ? std::pair<double, double>{double(next.x1), double(next.y1)}
                                  : point(next, 4096.0 / 65536.0);
  SPOINT pe{prev.x1, prev.y1}, ns{next.x0, next.y0};
  double dpx = p1x - p0x, dpy = p1y - p0y, dqx = q1x - q0x, dqy = q1y - q0y;
  double den = dpx * dqy - dpy * dqx;
  if (den == 0) {
    emitLine(pe, ns);
    return;
  }
  // prev: p0 + s dp, next: q0 + u dq.
  double sParam = ((q0x - p0x) * dqy - (q0y - p0y) * dqx) / den;
  double uParam = ((q0x - p0x) * dpy - (q0y - p0y) * dpx) / den;
  // The tip has to lie past the end of prev and before the start of next. On the inner side of a
  // bend it does not, and a direct line closes the gap; the negated tests also catch NaN.
  if (!(sParam > 1) || !(uParam < 0)) {
    emitLine(pe, ns);
    return;
  }
  double xx = p0x + sParam * dpx, xy = p0y + sParam * dpy;
  SPOINT tip{sat(xx), sat(xy)};
  double m = std::hypot(xx - centre.x, xy - centre.y);
  // miterLimit counts 1/256 of the width: 768 at width 20 gives 60, so a tip up to 30 from the
  // centre stays whole.
  double limit = double(miterLimit) * width / 256.0;
  if (2 * m <= limit) {
    emitLine(pe, tip);
    emitLine(tip, ns);
    return;
  }
  // Cut: perpendicular to the tip direction at limit / 2 from the centre.
  double ux = (xx - centre.x) / m, uy = (xy - centre.y) / m;
  double cx = centre.x + ux * limit / 2, cy = centre.y + uy * limit / 2;
  auto cut = [&](double ox, double oy, double dx, double dy, SPOINT& out) {
    double d = dx * ux + dy * uy;
    if (d == 0) return false;
    double k = ((cx - ox) * ux + (cy - oy) * uy) / d;
    out = {sat(ox + k * dx), sat(oy + k * dy)};
    return true;
  };
  SPOINT pa, pb;
  if (!cut(p0x, p0y, dpx, dpy, pa) || !cut(q0x, q0y, dqx, dqy, pb)) {
    emitLine(pe, ns);
    return;
  }
  emitLine(pe, pa);
  emitLine(pa, pb);
  emitLine(pb, ns);
}

void StrokeBuilder::drawDot() {
  SPOINT p = lastPoint_;
  int32_t h = width / 2;
  int32_t x = p.x, y0 = sat(double(p.y) - h), y1 = sat(double(y0) + width);
  bool snapped = thick || hinted();
  if (snapped) {
    bool centre = (width / factor()) & 1;
    x = snap(x, centre);
    y0 = snap(y0, centre);
    y1 = snap(y1, centre);
  }
  SPOINT top{x, y0}, bottom{x, y1};
  int startCap = lineStartCap(lineFlags), endCap = lineEndCap(lineFlags);
  if (!thick && !hinted()) {
    if (endCap == 1) return;
    line({sat(double(x) - h), y0}, {sat(double(x) - h), y1});
    line({sat(double(x) - h + width), y1}, {sat(double(x) - h + width), y0});
    return;
  }
  // Left side downwards, right side upwards.
  if (startCap == 0)
    addArc(top, bottom, {x, int32_t((int64_t(y0) + y1) / 2)});
  else
    line({sat(double(x) - h), y0}, {sat(double(x) - h), y1});
  // The start cap shapes the dot's left half and the end cap its right half: falling angles lead
  // from top to bottom through the left and from bottom to top through the right.
  if (endCap == 0)
    addArc(bottom, top, {x, int32_t((int64_t(y0) + y1) / 2)});
  else
    line({sat(double(x) - h + width), y1}, {sat(double(x) - h + width), y0});
}

void StrokeBuilder::endStroke() {
  if (!open_) return;
  open_ = false;
  if (outline) return;
  if (started) {
    // A run counts as closed only if its last centre equals the first exactly and kLineNoClose is
    // unset; it then gets a join instead of two caps.
    bool isOpen = (lineFlags & kLineNoClose) || !(prevCentre_ == firstCentre_);
    bool wide = thick || hinted();
    if (isOpen) {
      if (wide) {
        switch (lineEndCap(lineFlags)) {
          // The end cap goes from right to left and the start cap from left to right, continuing
          // the direction of the two sides.
          case 0: addArc(prevRight_, prevLeft_, prevCentre_); break;
          case 2: addSquareCap(prevRight_, prevLeft_); break;
          default: line(prevRight_, prevLeft_); break;
        }
        switch (lineStartCap(lineFlags)) {
          case 0: addArc(firstLeft_, firstRight_, firstCentre_); break;
          case 1: line(firstLeft_, firstRight_); break;
          case 2: addSquareCap(firstLeft_, firstRight_); break;
          default: line(firstLeft_, firstRight_); break;
        }
      } else {
        line(prevRight_, prevLeft_);
        line(firstLeft_, firstRight_);
      }
    } else if (wide) {
      switch (lineJoin(lineFlags)) {
        case 0:
          addArc(firstLeft_, prevLeft_, prevCentre_);
          addArc(prevRight_, firstRight_, prevCentre_);
          break;
        case 1:
          line(firstLeft_, prevLeft_);
          line(prevRight_, firstRight_);
          break;
        case 2:
          addMiterJoin(prevLeftCurve_, firstLeftCurve_, prevCentre_, true);
          addMiterJoin(prevRightCurve_, firstRightCurve_, prevCentre_, false);
          break;
        default:
          // No join: the two sides still close.
          line(firstLeft_, prevLeft_);
          line(prevRight_, firstRight_);
          break;
      }
    } else {
      line(firstLeft_, prevLeft_);
      line(prevRight_, firstRight_);
    }
  } else if (lastPoint_.x != kNoPoint) {
    drawDot();
  }
  started = false;
  lastPoint_ = {kNoPoint, kNoPoint};
}

}  // namespace tq
