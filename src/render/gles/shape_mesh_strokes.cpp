// The stroke geometry of shape meshes: index lists over the two-sided
// vertices, round caps and joins as fans of normals, and the device-space
// square caps and miter tips of one draw.
#include <cmath>

#include "render/gles/gl_renderer.h"
#include "render/gles/shape_mesh.h"

namespace tq::gles {

namespace {

struct StrokeVec {
  double x, y;
};
StrokeVec operator+(StrokeVec a, StrokeVec b) { return {a.x + b.x, a.y + b.y}; }
StrokeVec operator-(StrokeVec a, StrokeVec b) { return {a.x - b.x, a.y - b.y}; }
StrokeVec operator-(StrokeVec a) { return {-a.x, -a.y}; }
StrokeVec operator*(StrokeVec a, double s) { return {a.x * s, a.y * s}; }
double cross(StrokeVec a, StrokeVec b) { return a.x * b.y - a.y * b.x; }
double dot(StrokeVec a, StrokeVec b) { return a.x * b.x + a.y * b.y; }
StrokeVec perpendicular(StrokeVec d) { return {-d.y, d.x}; }
StrokeVec unit(StrokeVec v) {
  const double l = std::hypot(v.x, v.y);
  return l > 0 ? StrokeVec{v.x / l, v.y / l} : v;
}
StrokeVec point(MeshPoint p) { return {double(p.x), double(p.y)}; }

MeshPoint drawStart(const MeshEdge& e) { return e.flags & MeshEdge::kReversed ? MeshPoint{e.x1, e.y1} : MeshPoint{e.x0, e.y0}; }
MeshPoint drawEnd(const MeshEdge& e) { return e.flags & MeshEdge::kReversed ? MeshPoint{e.x0, e.y0} : MeshPoint{e.x1, e.y1}; }

// The normal of a cap: across the direction from the cap's point into the
// edge (towards a curve's control point, or a straight edge's other end).
StrokeVec capNormal(const MeshEdge& e, bool atStart) {
  const MeshPoint p = atStart ? drawStart(e) : drawEnd(e);
  const MeshPoint toward = e.flags & MeshEdge::kStraight ? (atStart ? drawEnd(e) : drawStart(e)) : MeshPoint{e.cx, e.cy};
  return perpendicular(point(toward) - point(p));
}

// The two normals of a join on the outer side of its turn (nA, nB), and
// whether the path turns back on itself there.
struct JoinNormals {
  StrokeVec in, out, a, b;
  bool collinear, turnsBack;
};
JoinNormals joinNormals(const MeshJoin& j) {
  JoinNormals n;
  n.in = perpendicular(point(j.corner) - point(j.before));
  n.out = perpendicular(point(j.after) - point(j.corner));
  const double c = cross(n.in, n.out);
  if (c <= 0) {
    n.a = n.in;
    n.b = n.out;
  } else {
    n.a = -n.out;
    n.b = -n.in;
  }
  n.collinear = std::fabs(c) < 0.0001;
  n.turnsBack = n.collinear && dot(n.in, n.out) < 0;
  return n;
}

// The least k >= first with (reach / 4^k)^2 <= tolerance; the tolerance is
// at least a square twip, so the depth stays small for any width.
int32_t fanDepth(double reach, double tolerance, int32_t first) {
  int32_t k = first;
  double r = reach / std::pow(4.0, first);
  while (r * r > tolerance && k < 16) {
    r /= 4;
    ++k;
  }
  return k;
}

}  // namespace

// Appends vertices to the mesh's arrays and triangles to a list, within
// the mesh's vertex limit.
class ShapeMesh::FanBuilder {
 public:
  FanBuilder(ShapeMesh& mesh, std::vector<MeshIndex>& triangles) : mesh_(mesh), triangles_(triangles) {}
  bool ok() const { return ok_; }

  MeshIndex vertex(StrokeVec p, StrokeVec n) {
    const size_t i = mesh_.positions_.size() / 2;
    if (i >= size_t(mesh_.vertexLimit_)) {
      ok_ = false;
      return 0;
    }
    mesh_.positions_.push_back(float(p.x));
    mesh_.positions_.push_back(float(p.y));
    mesh_.normals_.push_back(float(n.x));
    mesh_.normals_.push_back(float(n.y));
    return MeshIndex(i);
  }
  void triangle(MeshIndex a, MeshIndex b, MeshIndex c) {
    if (!ok_) return;
    triangles_.insert(triangles_.end(), {a, b, c});
  }

  // The wedge between two vertices at p halved k times: each step a
  // vertex on the bisecting normal and the triangle it closes.
  void round(StrokeVec p, MeshIndex a, StrokeVec na, MeshIndex b, StrokeVec nb, int32_t k) {
    if (k <= 0 || !ok_) return;
    const StrokeVec ne = (na + nb) * 0.5;
    const MeshIndex e = vertex(p, ne);
    triangle(a, b, e);
    round(p, a, na, e, ne, k - 1);
    round(p, b, nb, e, ne, k - 1);
  }

  void roundCap(StrokeVec p, StrokeVec n, double half, double tolerance) {
    if (n.x == 0 && n.y == 0) return;
    const StrokeVec outward{-n.y, n.x};
    const MeshIndex a = vertex(p, n), b = vertex(p, -n), c = vertex(p, outward);
    triangle(a, b, c);
    if (tolerance < half * half) {
      const int32_t k = fanDepth(half, tolerance, 1);
      const StrokeVec u = unit(n), w = unit(outward);
      round(p, a, u, c, w, k);
      round(p, b, -u, c, w, k);
    }
  }

 private:
  ShapeMesh& mesh_;
  std::vector<MeshIndex>& triangles_;
  bool ok_ = true;
};

bool ShapeMesh::buildStrokeIndices(StrokeSet& set, const StrokeStyle& style, bool rebuilt, bool hairline,
                                   float tolerance) {
  if (disabled()) return false;
  if (rebuilt) {
    set.hairlineIndices_.clear();
    set.thickIndices_.clear();
  }
  std::vector<MeshIndex>& list = hairline ? set.hairlineIndices_ : set.thickIndices_;
  if (set.edgeIndices_.empty() || !list.empty()) return true;
  const size_t vertices = positions_.size() / 2;
  for (uint16_t index : set.edgeIndices_) {
    const MeshEdge& e = edges_[index];
    const size_t n = e.pointCount, g = size_t(e.firstPoint);
    // Not flattened (or flattened without its second side): nothing to index.
    if (n < 2 || g + 2 * n > vertices) return false;
    for (size_t j = 0; j + 1 < n; ++j) {
      if (hairline) {
        list.insert(list.end(), {MeshIndex(g + j), MeshIndex(g + j + 1)});
      } else {
        list.insert(list.end(), {MeshIndex(g + j), MeshIndex(g + j + 1), MeshIndex(g + j + n)});
        list.insert(list.end(), {MeshIndex(g + j + 1), MeshIndex(g + j + n + 1), MeshIndex(g + j + n)});
      }
    }
  }
  if (hairline) return true;

  // A tolerance under a square twip rounds no finer (the draws' keys start
  // at 1).
  const double t = std::fmax(double(tolerance), 1.0);
  const double half = double(style.width()) * 0.5;
  FanBuilder fans(*this, list);
  for (uint16_t index : set.edgeIndices_) {
    const MeshEdge& e = edges_[index];
    if ((e.flags & MeshEdge::kOpenStart) && style.startCap == 0) fans.roundCap(point(drawStart(e)), capNormal(e, true), half, t);
    if ((e.flags & MeshEdge::kOpenEnd) && style.endCap == 0) fans.roundCap(point(drawEnd(e)), capNormal(e, false), half, t);
  }
  for (const MeshJoin& j : set.joins_) {
    const JoinNormals n = joinNormals(j);
    const StrokeVec c = point(j.corner);
    if ((n.in.x == 0 && n.in.y == 0) || (n.out.x == 0 && n.out.y == 0)) continue;
    if (n.turnsBack && style.join == 0) {
      fans.roundCap(c, n.out, half, t);
      continue;
    }
    // Every join gets the wedge between its two sides' outer corners; a
    // miter's tip is built beyond it per draw.
    const MeshIndex c0 = fans.vertex(c, {0, 0}), a = fans.vertex(c, n.a), b = fans.vertex(c, n.b);
    fans.triangle(c0, a, b);
    if (style.join != 0 || t > half * half) continue;
    const StrokeVec ua = unit(n.a), ub = unit(n.b);
    const double d = dot(ua, ub);
    if (d < -0.01) {
      const StrokeVec nm{(ua.y - ub.y) / 2, (ub.x - ua.x) / 2};
      const MeshIndex m = fans.vertex(c, nm);
      fans.triangle(a, b, m);
      const int32_t k = fanDepth(half, t, 0);
      fans.round(c, a, ua, m, nm, k);
      fans.round(c, b, ub, m, nm, k);
    } else {
      fans.round(c, a, ua, b, ub, fanDepth((1 - d) * half, t, 0));
    }
  }
  if (!fans.ok()) {
    minTolerance_ = 0;
    set.thickIndices_.clear();
    return false;
  }
  return true;
}

bool ShapeMesh::isHairline(const StrokePaint& paint, int32_t unitsPerPixel) {
  return GLRenderer::strokeWidthScale(paint, unitsPerPixel) * paint.width <= 2.0f * float(unitsPerPixel);
}

StrokeDeviceParts ShapeMesh::buildDeviceStrokeParts(const StrokeSet& set, const StrokeStyle& style,
                                                    const StrokePaint& paint, int32_t unitsPerPixel) const {
  StrokeDeviceParts parts;
  const double a = paint.a, b = paint.b, c = paint.c, d = paint.d;
  const double det = a * d - b * c;
  if (det == 0 || !std::isfinite(det)) return parts;
  // x' = a x + c y, y' = b x + d y, and its inverse.
  const auto map = [&](StrokeVec v) { return StrokeVec{a * v.x + c * v.y, b * v.x + d * v.y}; };
  const auto unmap = [&](StrokeVec v) { return StrokeVec{(d * v.x - c * v.y) / det, (-b * v.x + a * v.y) / det}; };
  // Normals go through the inverse's transpose.
  const auto mapNormal = [&](StrokeVec v) { return StrokeVec{(d * v.x - b * v.y) / det, (-c * v.x + a * v.y) / det}; };
  const double x = GLRenderer::halfStrokeWidth(paint, unitsPerPixel);
  const auto scaled = [](StrokeVec v, double length) { return unit(v) * length; };

  const auto vertex = [&](StrokeVec p, StrokeVec n) -> int32_t {
    const size_t i = parts.positions.size() / 2;
    if (i >= size_t(vertexLimit_)) return -1;
    parts.positions.insert(parts.positions.end(), {float(p.x), float(p.y)});
    parts.normals.insert(parts.normals.end(), {float(n.x), float(n.y)});
    return int32_t(i);
  };
  const auto triangle = [&](int32_t i, int32_t j, int32_t k) {
    if (i >= 0 && j >= 0 && k >= 0) parts.indices.insert(parts.indices.end(), {MeshIndex(i), MeshIndex(j), MeshIndex(k)});
  };
  // Parts past the vertex limit are not built (the vertex answers -1).
  const auto squareCap = [&](StrokeVec p, StrokeVec n) {
    if (n.x == 0 && n.y == 0) return;
    const StrokeVec e = unmap(scaled(map({-n.y, n.x}), x));
    const int32_t v0 = vertex(p, n), v1 = vertex(p, -n), v2 = vertex(p + e, n), v3 = vertex(p + e, -n);
    triangle(v0, v1, v2);
    triangle(v1, v2, v3);
  };

  for (uint16_t index : set.edgeIndices_) {
    const MeshEdge& e = edges_[index];
    if ((e.flags & MeshEdge::kOpenStart) && style.startCap == 2) squareCap(point(drawStart(e)), capNormal(e, true));
    if ((e.flags & MeshEdge::kOpenEnd) && style.endCap == 2) squareCap(point(drawEnd(e)), capNormal(e, false));
  }
  if (style.join != 2) return parts;
  const double limit = style.miterLimit();
  for (const MeshJoin& j : set.joins_) {
    const JoinNormals n = joinNormals(j);
    if (n.collinear) continue;
    const StrokeVec corner = point(j.corner);
    const StrokeVec na = scaled(mapNormal(n.a), x), nb = scaled(mapNormal(n.b), x);
    const StrokeVec f = unit(na + nb);
    const double inner = std::fabs(dot(f, nb));
    if (inner <= 0) continue;
    const int32_t va = vertex(corner, n.a), vb = vertex(corner, n.b);
    const double ratio = x / inner;
    if (ratio <= limit) {
      triangle(va, vb, vertex(corner + unmap(f * (ratio * x)), {0, 0}));
      continue;
    }
    // Cut flat across the tip's direction at the limit times half the
    // width: the cut's half length is where the outer sides cross it.
    const StrokeVec l = f * (x * limit);
    const double side = std::fabs(cross(f, nb));
    const double w = side > 0 ? inner / side * (ratio - limit) * x : 0;
    const StrokeVec p = StrokeVec{-f.y, f.x} * w;
    const int32_t c1 = vertex(corner + unmap(l + p), {0, 0}), c2 = vertex(corner + unmap(l - p), {0, 0});
    triangle(va, vb, c1);
    if (cross(unmap(l), unmap(l - p)) >= 0)
      triangle(va, c1, c2);
    else
      triangle(vb, c1, c2);
  }
  return parts;
}

}  // namespace tq::gles
