#include "render/gles/stroke_mesh.h"

#include <algorithm>
#include <cmath>

namespace tq::gles {

namespace {

struct V {
  double x, y;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y}; }
V operator*(V a, double k) { return {a.x * k, a.y * k}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y; }
double cross(V a, V b) { return a.x * b.y - a.y * b.x; }
double length(V a) { return std::sqrt(dot(a, a)); }
V unit(V a) {
  const double l = length(a);
  return l > 0 ? a * (1 / l) : V{0, 0};
}
V perp(V a) { return {-a.y, a.x}; }

constexpr int32_t kMaxPieces = 256;  // a curve's pieces, however large it is

// The directions the stroke builder offsets a segment's ends along: from
// the start towards the control point (the end when they coincide), from
// the control point towards the end.
V startTangent(const StrokeCentreSegment& s) {
  if (s.cx == s.x0 && s.cy == s.y0) return {double(s.x1) - s.x0, double(s.y1) - s.y0};
  return {double(s.cx) - s.x0, double(s.cy) - s.y0};
}
V endTangent(const StrokeCentreSegment& s) {
  if (s.straight) return startTangent(s);
  if (s.cx == s.x1 && s.cy == s.y1) return {double(s.x1) - s.x0, double(s.y1) - s.y0};
  return {double(s.x1) - s.cx, double(s.y1) - s.cy};
}

class Builder {
 public:
  Builder(StrokeMesh& m, double half, double tolerance) : m_(m), h_(half), tol_(tolerance) {}

  void triangle(V a, V b, V c) {
    const double area = cross(b - a, c - a);
    if (!(std::fabs(area) > 1e-9)) return;  // also drops NaN
    if (area < 0) std::swap(b, c);
    for (V p : {a, b, c}) {
      const float x = float(p.x), y = float(p.y);
      if (m_.triangles.empty()) m_.xmin = m_.xmax = x, m_.ymin = m_.ymax = y;
      m_.triangles.push_back(x);
      m_.triangles.push_back(y);
      m_.xmin = std::min(m_.xmin, x), m_.xmax = std::max(m_.xmax, x);
      m_.ymin = std::min(m_.ymin, y), m_.ymax = std::max(m_.ymax, y);
    }
  }

  // Half the width along the normal of direction t, each coordinate
  // rounded to a whole unit (halves away from zero) as the stroke builder
  // places its outline's ends: its outlines are that much wider or
  // narrower than the exact width.
  V endOffset(V t) const {
    const V n = perp(unit(t)) * h_;
    return {std::round(n.x), std::round(n.y)};
  }

  // The piece from a to b, each end pushed out either way by its offset.
  void piece(V a, V na, V b, V nb) {
    const V a0 = a + na, a1 = a - na, b0 = b + nb, b1 = b - nb;
    triangle(a0, b0, b1);
    triangle(a0, b1, a1);
    ++m_.counts.pieces;
  }

  void segment(const StrokeCentreSegment& s) {
    const V p0{double(s.x0), double(s.y0)}, p1{double(s.x1), double(s.y1)};
    const V first = endOffset(startTangent(s)), last = endOffset(endTangent(s));
    if (s.straight) {
      piece(p0, first, p1, first);
      return;
    }
    const V c{double(s.cx), double(s.cy)};
    // A quadratic's chords over n equal steps lie within |p0 - 2c + p1| /
    // (4 n^2) of it; the outline, h further out, bends more, so the steps
    // are also kept to an eighth of a radian of turning where the width shows.
    const V bend = p0 - c * 2 + p1;
    const double curve = length(bend);
    double n = std::ceil(std::sqrt(curve / (4 * tol_)));
    const double turn = std::fabs(std::atan2(cross(c - p0, p1 - c), dot(c - p0, p1 - c)));
    n = std::max(n, std::ceil(turn / 0.125 * std::min(1.0, h_ / (16 * tol_))));
    const int32_t steps = int32_t(std::clamp(n, 1.0, double(kMaxPieces)));
    auto at = [&](double t) {
      const double u = 1 - t;
      return p0 * (u * u) + c * (2 * u * t) + p1 * (t * t);
    };
    auto offsetAt = [&](double t) {
      V d = (c - p0) * (1 - t) + (p1 - c) * t;
      if (dot(d, d) == 0) d = p1 - p0;
      return perp(unit(d)) * h_;
    };
    V a = p0, na = first;
    for (int32_t i = 1; i <= steps; ++i) {
      const double t = double(i) / steps;
      const V b = i == steps ? p1 : at(t), nb = i == steps ? last : offsetAt(t);
      piece(a, na, b, nb);
      a = b, na = nb;
    }
  }

  void disc(V c) {
    // Steps whose chords lie within the tolerance of the circle.
    const double r = h_;
    double steps = 8;
    if (r > tol_) steps = std::max(steps, std::ceil(3.14159265358979 / std::acos(1 - tol_ / r)));
    const int32_t n = int32_t(std::min(steps, 256.0));
    V prev{c.x + r, c.y};
    for (int32_t i = 1; i <= n; ++i) {
      const double a = 2 * 3.14159265358979 * i / n;
      const V next{c.x + r * std::cos(a), c.y + r * std::sin(a)};
      triangle(c, prev, next);
      prev = next;
    }
  }

  // The corner at c from direction tin into direction tout, the outline's
  // ends there offset by oin and oout.
  void join(V c, V tin, V tout, V oin, V oout, int style, double limit) {
    tin = unit(tin), tout = unit(tout);
    const double x = cross(tin, tout), d = dot(tin, tout);
    if (std::fabs(x) < 1e-4 && d > 0) return;  // straight on: the pieces meet
    ++m_.counts.joins;
    if (style == 0) {
      disc(c);
      return;
    }
    triangle(c, c + oin, c + oout);
    triangle(c, c - oin, c - oout);
    if (style != 2 || std::fabs(x) < 1e-4) return;  // a turn back has no tip
    // The outer side (right of a left turn, left of a right one): where
    // its two outline lines meet is the tip.
    const double side = x > 0 ? -1 : 1;
    const V a = c + oin * side, b = c + oout * side;
    const double reachAlong = cross(b - a, tout) / x;
    if (!(reachAlong > 0)) return;
    const V tip = a + tin * reachAlong;
    const double m = length(tip - c);
    if (m <= limit * h_) {
      triangle(a, b, tip);
      ++m_.counts.miterTips;
      return;
    }
    // Cut across the tip's direction at limit x half the width from c, as
    // the stroke builder cuts it: where the two outline lines meet the cut.
    const V u = (tip - c) * (1 / m), cut = c + u * (limit * h_);
    const double ka = dot(tin, u), kb = dot(tout, u);
    if (!(std::fabs(ka) > 1e-9) || !(std::fabs(kb) > 1e-9)) return;
    const V qa = a + tin * (dot(cut - a, u) / ka);
    const V qb = b + tout * (dot(cut - b, u) / kb);
    triangle(a, qa, qb);
    triangle(a, qb, b);
    ++m_.counts.cutMiters;
  }

  // An open end at p whose outline ends are offset by o, outward the
  // direction away from the line.
  void cap(V p, V outward, V o, int style) {
    if (style == 0) {
      disc(p);
    } else if (style == 2) {
      // As far beyond the end as the offset is long (the offset turned).
      V e = perp(o);
      if (dot(e, outward) < 0) e = e * -1.0;
      triangle(p + o, p - o, p - o + e);
      triangle(p + o, p - o + e, p + o + e);
    } else {
      return;
    }
    ++m_.counts.caps;
  }

 private:
  StrokeMesh& m_;
  double h_, tol_;
};

}  // namespace

StrokeMesh StrokeMesh::build(const StrokeCentreLine& line, float tolerance) {
  StrokeMesh mesh;
  const auto& s = line.segments;
  if (s.empty() || !(line.width > 0)) return mesh;
  Builder b(mesh, line.width / 2.0, std::max(double(tolerance), 1e-3));
  const int join = (line.lineFlags >> 4) & 3, startCap = (line.lineFlags >> 6) & 3, endCap = (line.lineFlags >> 8) & 3;
  // The stroke builder's limit: the tip at most limit x half the width from
  // the corner.
  const double limit = std::max<uint16_t>(line.miterLimit, 256) / 256.0;
  for (size_t i = 0; i < s.size(); ++i) {
    b.segment(s[i]);
    if (i + 1 < s.size())
      b.join({double(s[i].x1), double(s[i].y1)}, endTangent(s[i]), startTangent(s[i + 1]), b.endOffset(endTangent(s[i])),
             b.endOffset(startTangent(s[i + 1])), join, limit);
  }
  const StrokeCentreSegment& first = s.front();
  const StrokeCentreSegment& last = s.back();
  constexpr uint16_t kNoClose = 0x400;
  const bool closed = !(line.lineFlags & kNoClose) && first.x0 == last.x1 && first.y0 == last.y1;
  const V startOffset = b.endOffset(startTangent(first)), endOffset = b.endOffset(endTangent(last));
  if (closed) {
    b.join({double(first.x0), double(first.y0)}, endTangent(last), startTangent(first), endOffset, startOffset, join,
           limit);
  } else {
    b.cap({double(first.x0), double(first.y0)}, unit(startTangent(first)) * -1.0, startOffset, startCap);
    b.cap({double(last.x1), double(last.y1)}, unit(endTangent(last)), endOffset, endCap);
  }
  return mesh;
}

void StrokeMesh::appendTo(StencilPath& path) const {
  if (empty()) return;
  if (path.triangles.empty()) {
    path.xmin = xmin, path.ymin = ymin, path.xmax = xmax, path.ymax = ymax;
  } else {
    path.xmin = std::min(path.xmin, xmin), path.ymin = std::min(path.ymin, ymin);
    path.xmax = std::max(path.xmax, xmax), path.ymax = std::max(path.ymax, ymax);
  }
  path.triangles.insert(path.triangles.end(), triangles.begin(), triangles.end());
  path.nonZero = true;
}

}  // namespace tq::gles
