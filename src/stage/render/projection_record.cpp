/*
 * Builds perspective projections for a movie frame, projects flat rectangles through them into
 * device bounds, and finds or completes the 3D surfaces of a node tree. initFrom and initForRect
 * set a ProjectionRecord's fields and then call compute, which makes its matrices. projectRect
 * needs such a record and a filled toCamera; with keep set it also leaves the clipped polygon and
 * the texture rows behind. The tree functions hold no state of their own and reach the records
 * through callbacks.
 */
#include "stage/render/projection_record.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/numeric/double_to_int.h"
#include "stage/list/display_node.h"
#include "render/raster/render_surface.h"
#include "stage/render/display_geometry.h"

namespace tq {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

float lane(const Float4& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// Sutherland-Hodgman against one coordinate: keeps the points with
// sign x (coordinate - bound) >= 0, adding the crossing of every edge that
// crosses (the other lanes interpolated linearly). Returns the new count.
int clipAgainst(Float4* pts, int n, int axis, float bound, float sign) {
  Float4 out[Transform3DRecord::kMaxPolygon];
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const Float4& a = pts[i];
    const Float4& b = pts[(i + 1) % n];
    float da = sign * (lane(a, axis) - bound), db = sign * (lane(b, axis) - bound);
    if (da >= 0 && m < Transform3DRecord::kMaxPolygon) out[m++] = a;
    if ((da >= 0) != (db >= 0) && m < Transform3DRecord::kMaxPolygon) {
      // The two signs differ here, so da - db is not zero. With a at 10, b at 30, bound 20 and
      // sign 1, t = -10 / -20 = 0.5.
      float t = da / (da - db);
      Float4 c{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z),
               a.w + t * (b.w - a.w)};
      // The clipped lane lies exactly on the plane.
      if (axis == 0) c.x = bound;
      else if (axis == 1) c.y = bound;
      else c.z = bound;
      out[m++] = c;
    }
  }
  std::copy(out, out + m, pts);
  return m;
}

int32_t roundedInt(double v) { return numeric::saturatingDoubleToInt32(std::nearbyint(v)); }

// Twips of a frame from half its size in internal units at factor c.
int32_t frameTwips(int32_t half, int32_t c) {
  if (c == 0) return 0;
  // Undoes compute's halving: half 1000 at factor 4 gives 500 pixels or 10000 twips, and compute
  // turns that back into 4 x 10000 / 40 = 1000.
  int64_t q = (2 * int64_t(half)) / c;
  return numeric::saturatingDoubleToInt32(double(q) * 20.0);
}

}  // namespace

void ProjectionRecord::compute(int32_t widthTwips, int32_t heightTwips, int32_t c,
                               const MATRIX* placement) {
  // Does nothing until computed is cleared, so the init methods clear it before they ask for new
  // sizes.
  if (computed) return;
  // 64-bit products, saturated: a huge stage or factor must not wrap.
  halfWidth = numeric::saturatingDoubleToInt32(double((int64_t(c) * widthTwips) / 40));
  halfHeight = numeric::saturatingDoubleToInt32(double((int64_t(c) * heightTwips) / 40));
  focalLength = Matrix4::perspective(projection, true, halfWidth, halfHeight, fieldOfView);
  factor = float(c);
  // Copied while it is still the bare perspective: projection goes on to take the placement and
  // the centre, perspective only the half sizes.
  perspective = projection;

  MATRIX s;
  s.setScaleFloat(float(halfWidth), float(halfHeight));
  MATRIX p;
  if (placement) p = *placement;
  MATRIX mat;
  MATRIX::concat(s, p, mat);
  Matrix4 m;
  Matrix4::fromMatrix2D(m, mat, 1.0f);
  float fx = scaledCentreX / float(halfWidth), fy = scaledCentreY / float(halfHeight);
  // Moves the origin by the centre along the placed axes. Rows 0 and 1 already carry the half
  // sizes, so the centre is first divided by them: centre 1000 over half 1000 moves it by one
  // whole row.
  for (int i = 0; i < 3; ++i) m.m[12 + i] += fx * m.m[i] + fy * m.m[4 + i];
  Matrix4::multiply(projection, projection, m);
  Matrix4 sm;
  Matrix4::fromMatrix2D(sm, s, 1.0f);
  Matrix4::multiply(perspective, perspective, sm);
  computed = true;
}

void ProjectionRecord::initFrom(const ProjectionRecord* source, const MATRIX* placement) {
  if (!source) {
    fieldOfView = kDefaultFieldOfView;
    factor = 4.0f;
    halfWidth = halfHeight = 1000;
    centreX = centreY = 250.0f;
    scaledCentreX = scaledCentreY = 1000.0f;
    minZ = maxZ = 0.0f;
    computed = false;
    // A frame of 500 by 500 pixels: 10000 / 40 = 250 for the centre, times 4 = 1000. This branch
    // leaves computed set.
    compute(10000, 10000, 4, nullptr);
    return;
  }
  if (source != this) {
    fieldOfView = source->fieldOfView;
    focalLength = source->focalLength;
    factor = source->factor;
    halfWidth = source->halfWidth;
    halfHeight = source->halfHeight;
    centreX = source->centreX;
    centreY = source->centreY;
    scaledCentreX = source->scaledCentreX;
    scaledCentreY = source->scaledCentreY;
    projection = source->projection;
    perspective = source->perspective;
    minZ = source->minZ;
    maxZ = source->maxZ;
  }
  int32_t c = numeric::saturatingDoubleToInt32(double(factor));
  computed = false;
  compute(frameTwips(halfWidth, c), frameTwips(halfHeight, c), c, placement);
  // Left clear so that a later compute can run again on this record.
  computed = false;
}

void ProjectionRecord::initForRect(const MATRIX* placement, int32_t c, const SRECT& rect,
                                   double degrees) {
  fieldOfView = degrees * 0.017453292519943295;
  double w = rect.isEmpty() ? 0.0 : double(rect.xmax) - rect.xmin;
  double h = rect.isEmpty() ? 0.0 : double(rect.ymax) - rect.ymin;
  // Half the frame in pixels, from its size alone; xmin and ymin do not enter. 11000 twips give
  // 275, and 1100 once scaled by factor 4.
  centreX = float(w / 40.0);
  centreY = float(h / 40.0);
  scaledCentreX = centreX * float(c);
  scaledCentreY = centreY * float(c);
  computed = false;
  compute(numeric::saturatingDoubleToInt32(w), numeric::saturatingDoubleToInt32(h), c, placement);
  computed = false;
  minZ = maxZ = 0.0f;
}

// Takes the corners to camera space, cuts away what is too near, projects, cuts to the guard range
// and puts the bounds on the factor's grid. A rectangle cut away wholly answers true with a zero
// out; an empty one, or a result without width or height on the grid, answers false with out
// cleared.
bool Transform3DRecord::projectRect(ProjectionRecord* pr, const SRECT& rect, SRECT& out, bool keep,
                                    int32_t imageWidth, int32_t imageHeight, bool gpuPath) {
  if (!pr || rect.isEmpty() || rect.xmax <= rect.xmin || rect.ymax <= rect.ymin) {
    out.clear();
    return false;
  }
  float corners[4][3];
  for (int i = 0; i < 4; ++i) {
    SPOINT c = rect.cornerPoint(i);
    corners[i][0] = float(c.x);
    corners[i][1] = float(c.y);
    corners[i][2] = 0.0f;
  }
  Float4 pts[kMaxPolygon];
  Matrix4::transformStridedPoints(toCamera, corners, sizeof corners[0], 4, pts);
  if (keep) {
    // Corner 3 is (xmin, ymin), 2 (xmax, ymin), 0 (xmin, ymax).
    const Float4& c0 = pts[3];
    Float4 e1{pts[2].x - c0.x, pts[2].y - c0.y, pts[2].z - c0.z, 0};
    Float4 e2{pts[0].x - c0.x, pts[0].y - c0.y, pts[0].z - c0.z, 0};
    const float* pm = pr->projection.m;
    float sx, sy, ox, oy;
    if (gpuPath) {
      sx = 1.0f / pm[0], sy = 1.0f / pm[5], ox = -pm[8], oy = -pm[9];
    } else {
      sx = pr->factor / pm[0], sy = pr->factor / pm[5];
      ox = -pm[8] / pr->factor, oy = -pm[9] / pr->factor;
    }
    // Taken from the corners before any clipping, which would lose the rectangle's edges.
    computeTextureMapping(c0, e1, e2, imageWidth, imageHeight, sx, ox, sy, oy, gpuPath);
  }
  // Must come before projecting: the perspective divide has no meaning at or behind the eye.
  int n = clipAgainst(pts, 4, 2, pr->focalLength / 20.0f, 1.0f);
  float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  for (int i = 0; i < n; ++i) {
    pts[i] = Matrix4::projectPoint(pr->projection, pts[i]);
    const Float4& p = pts[i];
    if (i == 0) {
      xmin = xmax = p.x, ymin = ymax = p.y;
    } else {
      xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
      ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    }
    pr->minZ = std::min(pr->minZ, p.z);
    pr->maxZ = std::max(pr->maxZ, p.z);
  }
  if (n > 0) {
    // The extremes measured before clipping still serve for the later tests, as a cut on one axis
    // can only narrow the other. n can fall to 0 after any cut.
    if (xmin < -kGuard) n = clipAgainst(pts, n, 0, -kGuard, 1.0f);
    if (n > 0 && xmax > kGuard) n = clipAgainst(pts, n, 0, kGuard, -1.0f);
    if (n > 0 && ymin < -kGuard) n = clipAgainst(pts, n, 1, -kGuard, 1.0f);
    if (n > 0 && ymax > kGuard) n = clipAgainst(pts, n, 1, kGuard, -1.0f);
  }
  if (keep) {
    std::copy(pts, pts + n, polygon);
    count = uint8_t(n);
    // The pointer is kept, not a copy, so pr must outlive its use through this record.
    projection = pr;
  }
  if (n == 0) {
    out.xmin = out.xmax = out.ymin = out.ymax = 0;
    return true;
  }
  xmin = xmax = pts[0].x, ymin = ymax = pts[0].y;
  for (int i = 1; i < n; ++i) {
    xmin = std::min(xmin, pts[i].x), xmax = std::max(xmax, pts[i].x);
    ymin = std::min(ymin, pts[i].y), ymax = std::max(ymax, pts[i].y);
  }
  int32_t r = roundedInt(pr->factor);
  // Masking with -r rounds down to a multiple of r, which needs r to be a power of two. With r =
  // 4, xmin 13 becomes 12 and xmax 13 becomes (4 + 13 - 1) & -4 = 16; 64 bits keep that sum from
  // overflowing.
  out.xmin = roundedInt(xmin) & -r;
  out.ymin = roundedInt(ymin) & -r;
  out.xmax = int32_t((int64_t(r) + roundedInt(xmax) - 1) & -int64_t(r));
  out.ymax = int32_t((int64_t(r) + roundedInt(ymax) - 1) & -int64_t(r));
  if (out.xmax == out.xmin || out.ymax == out.ymin) {
    out.clear();
    return false;
  }
  return true;
}

// Prepares the lookup of the image position under a screen point X, Y. The ray through the point
// meets the plane c0 + u e1 + v e2 where u is uRow . (X, Y, 1) divided by wRow . (X, Y, 1), and v
// likewise with vRow. The rows are linear in X and Y, so only that last division is left for each
// point.
void Transform3DRecord::computeTextureMapping(const Float4& c0, const Float4& e1, const Float4& e2,
                                              int32_t width, int32_t height, float sx, float ox,
                                              float sy, float oy, bool gpuPath) {
  // Columns e1, e2, n; rows of the inverse through the adjugate.
  double a[3] = {e1.x, e1.y, e1.z}, b[3] = {e2.x, e2.y, e2.z};
  double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  // A = [a b n] (columns). inverse row i = (column j x column k) / det.
  auto cross = [](const double* p, const double* q, double* o) {
    o[0] = p[1] * q[2] - p[2] * q[1];
    o[1] = p[2] * q[0] - p[0] * q[2];
    o[2] = p[0] * q[1] - p[1] * q[0];
  };
  double ru[3], rv[3], rw[3];
  cross(b, n, ru);
  cross(n, a, rv);
  cross(a, b, rw);
  // Equal to the squared length of e1 x e2, so it is zero when the edges are parallel or one has
  // no length; the rows then stay undivided.
  double det = a[0] * ru[0] + a[1] * ru[1] + a[2] * ru[2];
  if (det != 0.0) {
    for (int i = 0; i < 3; ++i) ru[i] /= det, rv[i] /= det, rw[i] /= det;
  }
  double c[3] = {c0.x, c0.y, c0.z};
  auto dot = [](const double* p, const double* q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
  double i0 = dot(rw, c), uc = dot(ru, c), vc = dot(rv, c);
  auto sizeTerm = [&](int32_t s) {
    if (gpuPath) return 1.0;
    // Width 256 gives 255 x 65536 = 16711680, the last column in 16.16 fixed point. At the limit
    // of 32767 the product is 2147352576, which still fits a signed 32-bit mask.
    return (s >= 2 && s <= 32767 && det != 0.0) ? double(s - 1) * 65536.0 : 1.0;
  };
  double g = sizeTerm(width), h = sizeTerm(height);
  uMask = int32_t(g) - 1;
  vMask = int32_t(h) - 1;
  // R . d = R.x sx X + R.y sy Y + (R.x sx ox + R.y sy oy + R.z).
  auto rowOf = [&](const double* r, double out[3]) {
    out[0] = r[0] * sx;
    out[1] = r[1] * sy;
    out[2] = r[0] * sx * ox + r[1] * sy * oy + r[2];
  };
  double du[3], dv[3], dw[3];
  rowOf(ru, du);
  rowOf(rv, dv);
  rowOf(rw, dw);
  for (int k = 0; k < 3; ++k) {
    uRow[k] = float(g * (i0 * du[k] - uc * dw[k]));
    vRow[k] = float(h * (i0 * dv[k] - vc * dw[k]));
    wRow[k] = float(dw[k]);
  }
}

void Transform3DRecord::offsetPolygon(float dx, float dy) {
  for (int i = 0; i < count; ++i) {
    polygon[i].x += dx;
    polygon[i].y += dy;
  }
}

void Transform3DRecord::cacheComponents(const Float4& euler, const float s[3]) {
  rotation[0] = euler.x * kDegreesPerRadian;
  rotation[1] = euler.y * kDegreesPerRadian;
  rotation[2] = euler.z * kDegreesPerRadian;
  for (int i = 0; i < 3; ++i) scale[i] = s[i];
  cachedValid = true;
}

// Puts the owner's box on the r grid as filterBounds, then passes it and clip through each filter
// in turn. An empty box gives a zero filterBounds and leaves clip alone. When a filter refuses,
// the changes made by those before it stay.
bool Transform3DRecord::alignFilterBounds(SRECT& clip, int32_t r, double scaleValue) {
  if (!owner) return true;
  SRECT b = owner->objectBounds();
  bool empty = b.isEmpty();
  if (empty) {
    b.xmin = b.xmax = b.ymin = b.ymax = 0;
  } else {
    b.xmin &= -r;
    b.ymin &= -r;
    b.xmax = int32_t((int64_t(b.xmax) + r - 1) & -int64_t(r));
    b.ymax = int32_t((int64_t(b.ymax) + r - 1) & -int64_t(r));
  }
  filterBounds = b;
  if (owner->filterCount() == 0 || empty) return true;
  int32_t s = numeric::saturatingDoubleToInt32(std::nearbyint(scaleValue));
  SRECT source = b;
  for (int i = 0; i < owner->filterCount(); ++i) {
    if (!owner->filter(i).outputRect(filterBounds, source, r, 1.0, 1.0)) return false;
    if (!owner->filter(i).outputRect(clip, source, s, 1.0, 1.0)) return false;
  }
  return true;
}

// The search starts at node itself and ends with the stage, which is still asked before the walk
// gives up.
const ProjectionRecord* nearestProjectionRecord(const CoreDisplayObject* node, ProjectionLookup lookup, void* context,
                                                const CoreDisplayObject* stage) {
  if (!lookup) return nullptr;
  for (const CoreDisplayObject* p = node; p; p = p->parent()) {
    const bool isStage = p == stage || p->kind() == DisplayCharacterDef::kPlayerObject;
    if (const ProjectionRecord* r = lookup(p, isStage, context)) return r;
    if (isStage) return nullptr;
  }
  return nullptr;
}

const CoreDisplayObject* nearest3DAncestor(const CoreDisplayObject* node, Transform3DLookup lookup,
                                           void* context) {
  if (!node || !lookup) return nullptr;
  for (const CoreDisplayObject* p = node->parent(); p; p = p->parent())
    if (lookup(p, context)) return p;
  return nullptr;
}

// Calls make on the flat nodes between a 3D ancestor and a 3D descendant, so the run between them
// has no gap. With 3D P over flat A over 3D B, B settles first and marks A as having 3D below; A
// also has P above, so it goes to make.
void propagate3DSurfaces(CoreDisplayObject* node, const CoreDisplayObject* ancestor3D, Transform3DLookup lookup,
                         Make3DSurface make, void* context) {
  if (!node || !lookup || !make) return;
  auto is3D = [&](const CoreDisplayObject* n) { return lookup(n, context) != nullptr; };
  // Downward, children before their parent decides: each level keeps
  // whether it has a 3D context above it and whether a 3D object was found
  // below it. An explicit stack over the links, not recursion.
  struct Level {
    CoreDisplayObject* node;
    bool context;  // a 3D surface above (ancestor3D or one in the walk)
    bool below;    // a 3D object somewhere below
  };
  std::vector<Level> stack;
  stack.push_back({node, ancestor3D != nullptr, false});
  CoreDisplayObject* next = node->firstChild();
  for (;;) {
    if (next) {
      const Level& top = stack.back();
      stack.push_back({next, top.context || is3D(top.node), false});
      next = next->firstChild();
      continue;
    }
    // The top level's children are done: settle it, hand the answer up,
    // go on with its next sibling.
    Level done = stack.back();
    stack.pop_back();
    bool in3D = is3D(done.node);
    if (!in3D && done.context && done.below) {
      make(done.node, context);
      in3D = true;
    }
    // Leaving before nextSibling keeps node's own siblings out of the walk.
    if (stack.empty()) break;
    if (in3D || done.below) stack.back().below = true;
    next = done.node->nextSibling();
  }
  // Upward: the run from node to its 3D ancestor is closed.
  if (!ancestor3D || !is3D(node)) return;
  for (CoreDisplayObject* p = node->parent(); p && p != ancestor3D; p = p->parent())
    if (!is3D(p)) make(p, context);
}

bool matrix3DToRoot(const CoreDisplayObject* node, Matrix4& out, Transform3DLookup lookup, void* context,
                    int32_t factor) {
  out = Matrix4{};
  if (!node) return false;
  const float z = float(factor) / 20.0f;
  // Up through the run of 3D surfaces to the first 2D object or the root.
  const CoreDisplayObject* n = node;
  while (n->parent() && lookup && lookup(n, context)) n = n->parent();
  Matrix4 base;
  Transform3DRecord* top = lookup ? lookup(n, context) : nullptr;
  if (!n->parent()) {
    // The climb ended at a root that is not 3D, so there is no base to build on and out stays as
    // reset above.
    if (!top) return false;
    base = top->local;
    Matrix4::scaleRows(base, false, z, z, z);
  } else {
    const MATRIX toStage = [&] {
      MATRIX own = n->matrix(), above = matrixToStage(n).matrix, m;
      MATRIX::concat(own, above, m);
      return m;
    }();
    Matrix4::fromMatrix2D(base, toStage, z);
  }
  // Down again: each 3D surface's local matrix acts before what is above it.
  // The run is walked from the node upwards, so the product is built as
  // local(node) x local(parent) x ... x base.
  Matrix4 product;
  // The climb above found a record on every node before n, so the lookup result is used unchecked.
  // For a flat node the loop does not run and out comes from base alone.
  for (const CoreDisplayObject* p = node; p != n; p = p->parent())
    Matrix4::multiply(product, product, lookup(p, context)->local);
  Matrix4::multiply(out, product, base);
  return true;
}

}  // namespace tq
