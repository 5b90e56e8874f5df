/*
 * Drawing calls become a list of monotone edges here, and each draw turns those edges into float
 * vertices and triangles. The builder holds back one segment until a later call shows whether it
 * ends a subpath. The segment then goes through addEdge and addOriented, which orient and split
 * it, to keepEdge, which stores it and lists its index with its regions and stroke set. end() has
 * the regions swept and the arrays trimmed; later, prepareDraw flattens and triangulates when the
 * tolerance key has moved far enough. Failures share one state: with minTolerance_ at 0,
 * disabled() is true and addEdge, flatten and prepareDraw return false at once.
 */
#include "render/gles/shape_mesh.h"

#include <cmath>
#include <algorithm>
#include <new>
#include <utility>

#include "render/gles/render_target.h"

namespace tq::gles {

namespace {

using MeshWide = __int128;

// True when the control lies between the end points on their chord, the ends included. Being
// collinear is not enough: with ends (0, 0) and (10, 0), a control at (15, 0) gives a zero cross
// product, yet the curve runs out to x = 11.25 and comes back, so the range test has to refuse it.
bool onChordOrEnd(const MeshEdge& e) {
  const bool atStart = e.cx == e.x0 && e.cy == e.y0, atEnd = e.cx == e.x1 && e.cy == e.y1;
  if (atStart || atEnd) return true;
  // Coordinates span 32 bits, so their differences' products need more
  // than 64.
  const MeshWide cross = MeshWide(int64_t(e.x1) - e.x0) * (int64_t(e.cy) - e.y0) - MeshWide(int64_t(e.y1) - e.y0) * (int64_t(e.cx) - e.x0);
  if (cross != 0) return false;
  return e.cx >= std::min(e.x0, e.x1) && e.cx <= std::max(e.x0, e.x1) && e.cy >= std::min(e.y0, e.y1) &&
         e.cy <= std::max(e.y0, e.y1);
}

// The halved sums truncate, so the computed midpoint can miss the chord: ends (0, 0) and (3, 1)
// give (1, 0), whose cross product is -1. The midpoint test accepts such a rounded control, which
// onChordOrEnd alone would reject.
bool isStraightCurve(const MeshEdge& e) {
  const int32_t mx = int32_t((int64_t(e.x0) + e.x1) / 2), my = int32_t((int64_t(e.y0) + e.y1) / 2);
  return (e.cx == mx && e.cy == my) || onChordOrEnd(e);
}

// De Casteljau at t (16.16) of one coordinate: the first half's control,
// the split point and the second half's control.
void splitCoordinate(int32_t p0, int32_t c, int32_t p1, int64_t t, int32_t& c1, int32_t& s, int32_t& c2) {
  // a and b are the first interpolation step in 16.16; s interpolates between them with 32
  // fraction bits, which is why it needs the wide type. The shifts round down. For p0 = 0, c =
  // 100, p1 = 50 and t = 43690, a is 4369000 and b is 4369100, so c1, s and c2 all come out as 66.
  const int64_t a = int64_t(p0) * 65536 + t * (int64_t(c) - p0);
  const int64_t b = int64_t(c) * 65536 + t * (int64_t(p1) - c);
  s = int32_t((MeshWide(a) * 65536 + MeshWide(t) * (b - a)) >> 32);
  c1 = int32_t(a >> 16);
  c2 = int32_t(b >> 16);
}

void splitEdge(const MeshEdge& e, int64_t t, MeshEdge& first, MeshEdge& second) {
  first = second = e;
  int32_t sx, sy;
  splitCoordinate(e.x0, e.cx, e.x1, t, first.cx, sx, second.cx);
  splitCoordinate(e.y0, e.cy, e.y1, t, first.cy, sy, second.cy);
  first.x1 = second.x0 = sx;
  first.y1 = second.y0 = sy;
  first.flags &= uint16_t(~MeshEdge::kStraight);
  second.flags &= uint16_t(~MeshEdge::kStraight);
  // The caps stay at the path's true ends.
  if (e.flags & MeshEdge::kReversed) {
    // In a reversed edge the x0 half comes last in drawing order, so it may keep only the end cap
    // and the other half only the start cap.
    first.flags &= uint16_t(~MeshEdge::kOpenStart);
    second.flags &= uint16_t(~MeshEdge::kOpenEnd);
  } else {
    first.flags &= uint16_t(~MeshEdge::kOpenEnd);
    second.flags &= uint16_t(~MeshEdge::kOpenStart);
  }
}

// t (16.16) of a coordinate's extremum, or -1 when the control point does
// not lie outside the end points' range.
bool controlOutside(int32_t p0, int32_t c, int32_t p1) { return c < std::min(p0, p1) || c > std::max(p0, p1); }
// Called only after controlOutside said yes, so c - p0 and c - p1 have the same sign and e, their
// sum, is not zero. The quotient therefore lies between 0 and 1 before scaling: 0, 100, 50 gives
// 100 * 65536 / 150 = 43690, about two thirds.
int64_t extremumParameter(int32_t p0, int32_t c, int32_t p1) {
  const int64_t e = 2 * int64_t(c) - p0 - p1;
  return e == 0 ? 0 : (int64_t(c) - p0) * 65536 / e;
}

struct FlatPoint {
  double x, y;
};

// Writes flattened points (and their normals when asked) of one edge.
class EdgeFlattener {
 public:
  EdgeFlattener(double tolerance, std::vector<float>& positions, std::vector<float>* normals)
      : tolerance_(tolerance), positions_(positions), normals_(normals) {}

  void edge(const MeshEdge& e) {
    const FlatPoint p0{double(e.x0), double(e.y0)}, p1{double(e.x1), double(e.y1)};
    if (e.flags & MeshEdge::kStraight) {
      // The direction turned a quarter, (dx, dy) to (-dy, dx), and not scaled to unit length: (0,
      // 0) to (10, 0) gives (0, 10). It follows the stored left-to-right order, not the drawing
      // order, so for a reversed edge it points to the opposite side of the path's own direction.
      const FlatPoint n{p0.y - p1.y, p1.x - p0.x};
      emit(p0, n);
      emit(p1, n);
      return;
    }
    const FlatPoint c{double(e.cx), double(e.cy)};
    // A curve's end normals come from the legs to its control point. A control sitting on an end
    // would make one of them zero; isStraightCurve turns such curves into straight edges before
    // they are kept.
    const FlatPoint endNormal{c.y - p1.y, p1.x - c.x};
    emit(p0, {p0.y - c.y, c.x - p0.x});
    const FlatPoint k0 = mid(p0, c), k1 = mid(c, p1), m = mid(k0, k1);
    if (distance2(m, mid(p0, p1)) <= tolerance_) {
      emit(p1, endNormal);
      return;
    }
    sub(p0, k0, m, 6);
    sub(m, k1, p1, 6);
    emit(p1, endNormal);
  }

 private:
  static FlatPoint mid(FlatPoint a, FlatPoint b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }
  static double distance2(FlatPoint a, FlatPoint b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

  // The interior points of a sub-curve; its end points are the caller's.
  void sub(FlatPoint s, FlatPoint k, FlatPoint e, int depth) {
    // Recurses into the first half and loops on the second, so points come out in order along the
    // curve. Depth bounds the output: depth 0 emits one point, and each further level at most
    // doubles that and adds one, so depth 6 gives at most 127.
    for (;;) {
      const FlatPoint k0 = mid(s, k), k1 = mid(k, e), m = mid(k0, k1);
      const FlatPoint n{k0.y - k1.y, k1.x - k0.x};
      if (depth <= 0 || distance2(m, mid(s, e)) <= tolerance_) {
        emit(m, n);
        return;
      }
      sub(s, k0, m, depth - 1);
      emit(m, n);
      s = m;
      k = k1;
      --depth;
    }
  }

  void emit(FlatPoint p, FlatPoint n) {
    positions_.push_back(float(p.x));
    positions_.push_back(float(p.y));
    if (normals_) {
      normals_->push_back(float(n.x));
      normals_->push_back(float(n.y));
    }
  }

  double tolerance_;
  std::vector<float>& positions_;
  std::vector<float>* normals_;
};

}  // namespace

void ShapeMesh::begin(int32_t fillCount, int32_t lineCount) {
  // The builder takes id 0 as no style, so ids up to the count need one slot more than the count.
  if (fillCount > 0) {
    fillStyles_.resize(size_t(fillCount) + 1);
    regions_.reserve(size_t(fillCount) + 1);
  }
  if (lineCount > 0) {
    lineStyles_.resize(size_t(lineCount) + 1);
    strokeSets_.resize(size_t(lineCount) + 1);
  }
}

FillRegion* ShapeMesh::regionFor(int32_t styleIndex, bool evenOdd) {
  // Callers keep the returned raw pointer while more regions are added. It stays valid because the
  // vector holds unique_ptrs: growing it moves the pointers, not the regions.
  for (auto& r : regions_)
    if (r->styleIndex() == styleIndex) return r.get();
  regions_.push_back(std::make_unique<FillRegion>(styleIndex, evenOdd));
  return regions_.back().get();
}

StrokeSet* ShapeMesh::strokeSetFor(int32_t lineIndex) {
  if (lineIndex < 0) return nullptr;
  // An index past the announced count grows the list, and the slots skipped over stay null, so
  // every walk over strokeSets_ has to test for null.
  if (size_t(lineIndex) >= strokeSets_.size()) strokeSets_.resize(size_t(lineIndex) + 1);
  auto& set = strokeSets_[size_t(lineIndex)];
  if (!set) set = std::make_unique<StrokeSet>(lineIndex);
  return set.get();
}

bool ShapeMesh::hasStrokeSets() const {
  return std::any_of(strokeSets_.begin(), strokeSets_.end(), [](const auto& s) { return s != nullptr; });
}

bool ShapeMesh::addEdge(const MeshSegment& segment, FillRegion* region0, FillRegion* region1, StrokeSet* strokes,
                        uint8_t wide) {
  // Differences are 64-bit whatever the shape's extent, so the wide choice
  // changes nothing here.
  (void)wide;
  if (disabled()) return false;
  MeshEdge e;
  e.x0 = segment.start.x;
  e.y0 = segment.start.y;
  e.x1 = segment.end.x;
  e.y1 = segment.end.y;
  e.cx = segment.control.x;
  e.cy = segment.control.y;
  // Only these three flags are taken from the caller. kReversed and kNegative are worked out in
  // addOriented, and kStroked in keepEdge.
  e.flags = segment.flags & (MeshEdge::kStraight | MeshEdge::kOpenStart | MeshEdge::kOpenEnd);
  return addOriented(e, region0, region1, strokes);
}

bool ShapeMesh::addOriented(MeshEdge e, FillRegion* region0, FillRegion* region1, StrokeSet* strokes) {
  // The flags are toggled rather than set because the halves of a split curve come through here
  // again. With x going from 0 to 50 and a control at 100, the split lands at 66; the second half
  // runs from 66 back to 50, so it is swapped and its winding becomes the opposite of the first
  // half's. The control needs no change, since a quadratic read backwards has the same one.
  if (e.x1 < e.x0 || (e.x0 == e.x1 && e.y1 < e.y0)) {
    std::swap(e.x0, e.x1);
    std::swap(e.y0, e.y1);
    e.flags ^= MeshEdge::kReversed | MeshEdge::kNegative;
  }
  if (e.flags & MeshEdge::kStraight) return keepEdge(e, region0, region1, strokes);
  if (isStraightCurve(e)) {
    e.flags |= MeshEdge::kStraight;
    return keepEdge(e, region0, region1, strokes);
  }
  // One axis is split at a time. The recursive calls then find each half's control within range on
  // this axis and can go on to split the other.
  const bool alongX = controlOutside(e.x0, e.cx, e.x1);
  if (!alongX && !controlOutside(e.y0, e.cy, e.y1)) return keepEdge(e, region0, region1, strokes);
  const int64_t t = alongX ? extremumParameter(e.x0, e.cx, e.x1) : extremumParameter(e.y0, e.cy, e.y1);
  if (t < 1 || t > 65535) {
    // The extremum rounds onto an end point: the control moves onto it.
    if (alongX) {
      e.flags |= MeshEdge::kStraight;
      e.cx = t != 0 ? e.x1 : e.x0;
    } else {
      e.cy = t != 0 ? e.y1 : e.y0;
    }
    return addOriented(e, region0, region1, strokes);
  }
  MeshEdge first, second;
  splitEdge(e, t, first, second);
  // The tangent at the extremum is along the other axis, so each half's
  // control point shares the split point's coordinate; a half whose
  // control then coincides with the split point is straight.
  if (alongX) {
    first.cx = second.cx = first.x1;
    if (first.y1 == first.cy) first.flags |= MeshEdge::kStraight;
    if (second.y0 == second.cy) second.flags |= MeshEdge::kStraight;
  } else {
    first.cy = second.cy = first.y1;
    if (first.x1 == first.cx) first.flags |= MeshEdge::kStraight;
    if (second.x0 == second.cx) second.flags |= MeshEdge::kStraight;
  }
  // The halves are added in drawing order, so the index lists follow the path. If the first is
  // refused the mesh is already disabled, and the second is not tried.
  if (e.flags & MeshEdge::kReversed) std::swap(first, second);
  return addOriented(first, region0, region1, strokes) && addOriented(second, region0, region1, strokes);
}

bool ShapeMesh::keepEdge(MeshEdge e, FillRegion* region0, FillRegion* region1, StrokeSet* strokes) {
  // An edge that rounding has shrunk to a point is dropped and still counts as success, so one
  // segment may add no edge at all.
  if (e.x0 == e.x1 && e.y0 == e.y1) return true;
  if (edges_.size() >= size_t(kMaxEdges)) {
    // Its index would not fit the 16-bit lists.
    minTolerance_ = 0;
    return false;
  }
  const auto index = uint16_t(edges_.size());
  // Edges that cancel out for the fill are still stored and may still be stroked; only the region
  // lists leave them out.
  if (region0 != region1) {
    if (region0) region0->edgeIndices_.push_back(index);
    if (region1) region1->edgeIndices_.push_back(index);
  }
  if (strokes) {
    e.flags |= MeshEdge::kStroked;
    strokes->edgeIndices_.push_back(index);
  }
  edges_.push_back(e);
  return true;
}

// Called by the builder after the sweep, when the edge, join and trapezoid lists have stopped
// growing. Vertices and stroke indices are made later, by the draws.
void ShapeMesh::compact() {
  edges_.shrink_to_fit();
  positions_.shrink_to_fit();
  normals_.shrink_to_fit();
  for (auto& r : regions_) {
    r->edgeIndices_.shrink_to_fit();
    r->trapezoids_.shrink_to_fit();
    r->triangleIndices_.shrink_to_fit();
  }
  for (auto& s : strokeSets_)
    if (s) {
      s->edgeIndices_.shrink_to_fit();
      s->joins_.shrink_to_fit();
    }
}

// Counts capacities rather than sizes, as that is the memory actually held.
uint64_t ShapeMesh::memorySize() const {
  uint64_t n = sizeof(ShapeMesh) + edges_.capacity() * sizeof(MeshEdge) +
               (positions_.capacity() + normals_.capacity()) * sizeof(float) +
               regions_.capacity() * sizeof(void*) + strokeSets_.capacity() * sizeof(void*);
  for (const auto& r : regions_)
    n += sizeof(FillRegion) + r->trapezoids_.capacity() * sizeof(SweepTrapezoid) +
         r->edgeIndices_.capacity() * sizeof(uint16_t) + r->triangleIndices_.capacity() * sizeof(MeshIndex);
  for (const auto& st : strokeSets_)
    if (st)
      n += sizeof(StrokeSet) + st->joins_.capacity() * sizeof(MeshJoin) +
           st->edgeIndices_.capacity() * sizeof(uint16_t) +
           (st->hairlineIndices_.capacity() + st->thickIndices_.capacity()) * sizeof(MeshIndex);
  return n;
}

bool ShapeMesh::flatten(float tolerance) {
  if (disabled()) return false;
  if (edges_.empty()) return true;
  positions_.clear();
  normals_.clear();
  // The trapezoid vertices must go in first, as each edge's firstPoint is counted from the array's
  // current end.
  if (!appendTrapezoidVertices()) {
    minTolerance_ = 0;
    positions_.clear();
    return false;
  }
  const bool strokes = hasStrokeSets();
  // The trapezoid corners take no normals, but the arrays run in parallel.
  if (strokes) normals_.resize(positions_.size(), 0.0f);
  EdgeFlattener plain(tolerance, positions_, nullptr), sided(tolerance, positions_, &normals_);
  for (MeshEdge& e : edges_) {
    const size_t first = positions_.size() / 2;
    e.firstPoint = int32_t(first);
    if (!strokes || !(e.flags & MeshEdge::kStroked)) {
      plain.edge(e);
      const size_t n = positions_.size() / 2 - first;
      e.pointCount = uint16_t(n);
      if (strokes) normals_.resize(positions_.size(), 0.0f);
    } else {
      sided.edge(e);
      const size_t n = positions_.size() / 2 - first;
      e.pointCount = uint16_t(n);
      // The other side: the same places, the normals negated.
      for (size_t j = 0; j < n; ++j) {
        positions_.push_back(positions_[2 * (first + j)]);
        positions_.push_back(positions_[2 * (first + j) + 1]);
        normals_.push_back(-normals_[2 * (first + j)]);
        normals_.push_back(-normals_[2 * (first + j) + 1]);
      }
    }
    // Checked after each edge, so an oversized mesh stops early instead of filling the whole array
    // first. Exactly vertexLimit_ vertices still pass.
    if (positions_.size() / 2 > size_t(vertexLimit_)) {
      minTolerance_ = 0;
      positions_.clear();
      normals_.clear();
      return false;
    }
  }
  return true;
}

int32_t ShapeMesh::toleranceKey(float a, float b, float c, float d, int32_t unitsPerPixel) const {
  constexpr double kMaxKey = 16777216.0;
  // The larger squared length of the matrix's two axes, so the axis that is magnified most sets
  // the tolerance.
  const double s = std::max(double(a) * a + double(b) * b, double(c) * c + double(d) * d);
  double key = kMaxKey;
  // A matrix that is all zero, infinite or not a number keeps the coarsest key, which also avoids
  // dividing by zero.
  if (s > 0 && std::isfinite(s)) {
    // A sixteenth of a pixel, so that curves and the lines along them cover
    // the pixels the rasterizer covers (at half a pixel an oval's edge
    // pixels were up to 92/255 off the rasterizer's, a wide line's round
    // one 196/255; at a sixteenth as the stencil path's, 79 and 85).
    const double d = double(std::max(unitsPerPixel, 1)) / 16.0;
    // With 20 units a pixel and scale 1, d is 1.25 and the key is 1.5625 * 256 = 400; at scale 2,
    // s is 4 and the key is 100. The cap keeps the conversion to int32_t in range.
    key = std::min(d * d / s * kToleranceKeyScale, kMaxKey);
  }
  return std::max(int32_t(key), std::max(minTolerance_, 1));
}

FillRegion::FillRegion(int32_t styleIndex, bool evenOdd) : styleIndex_(styleIndex), evenOdd_(evenOdd) {}
// The constructors and destructors are defined here because the header only forward-declares
// GLBuffer, and a unique_ptr needs the complete type to destroy one.
FillRegion::~FillRegion() = default;
StrokeSet::StrokeSet(int32_t lineIndex) : lineIndex_(lineIndex) {}
StrokeSet::~StrokeSet() = default;
ShapeMesh::ShapeMesh() = default;
ShapeMesh::~ShapeMesh() = default;

// Drops every GPU copy and marks the buffers as not current, so none is taken for up to date
// afterwards.
void ShapeMesh::useClientArrays() {
  clientArrays_ = true;
  positionBuffer_.reset();
  normalBuffer_.reset();
  for (auto& r : regions_) r->indexBuffer_.reset();
  for (auto& set : strokeSets_)
    if (set) set->thickBuffer_.reset();
  buffersCurrent_ = false;
}

bool ShapeMesh::prepareDraw(int32_t key, bool& rebuilt) {
  rebuilt = false;
  if (disabled()) return false;
  if (edges_.empty()) return true;
  // Built at key 400, the mesh is reused for keys 100 to 1600. The negative start value means
  // nothing has been built yet, and the 64-bit product keeps four times the old key from
  // overflowing.
  const bool stale = toleranceKey_ < 0 || int64_t(key) > 4 * int64_t(toleranceKey_) || key < (toleranceKey_ >> 2);
  if (!stale) return true;
  try {
    // Flattening has to come first: the triangles are indices into the vertices it has just
    // written.
    if (!flatten(toleranceOfKey(key))) return false;
    for (auto& r : regions_)
      if (!r->trapezoids_.empty() && !triangulate(*r)) {
        minTolerance_ = 0;
        return false;
      }
  } catch (const std::bad_alloc&) {
    minTolerance_ = 0;
    return false;
  }
  // The key is recorded only after everything succeeded. A caller that sees rebuilt must also
  // renew the stroke indices, because the old ones refer to the replaced vertex array.
  toleranceKey_ = key;
  rebuilt = true;
  buffersCurrent_ = false;
  return true;
}

void ShapeMesh::setFillStyle(int32_t index, std::shared_ptr<FillStyle> style) {
  if (index < 0) return;
  if (size_t(index) >= fillStyles_.size()) fillStyles_.resize(size_t(index) + 1);
  fillStyles_[size_t(index)] = std::move(style);
}

void ShapeMesh::setLineStyle(int32_t index, std::shared_ptr<StrokeStyle> style) {
  if (index < 0) return;
  if (size_t(index) >= lineStyles_.size()) lineStyles_.resize(size_t(index) + 1);
  lineStyles_[size_t(index)] = std::move(style);
}

// Null for an index out of range as well as for a slot never filled. The mesh keeps ownership of
// the style.
FillStyle* ShapeMesh::fillStyle(int32_t index) const {
  return index >= 0 && size_t(index) < fillStyles_.size() ? fillStyles_[size_t(index)].get() : nullptr;
}

StrokeStyle* ShapeMesh::lineStyle(int32_t index) const {
  return index >= 0 && size_t(index) < lineStyles_.size() ? lineStyles_[size_t(index)].get() : nullptr;
}

// The builder.

void ShapeMeshBuilder::begin(int32_t fillCount, int32_t lineCount) {
  // Only the drawing state is reset. The single-fill settings, the edge byte and the sweep bound
  // carry over from one mesh to the next.
  fill0_ = fill1_ = line_ = 0;
  region0_ = region1_ = nullptr;
  strokes_ = nullptr;
  noSegment_ = true;
  flags_ = MeshEdge::kOpenStart;
  current_ = subpathStart_ = {};
  mesh_ = std::make_unique<ShapeMesh>();
  mesh_->begin(fillCount, lineCount);
}

std::unique_ptr<ShapeMesh> ShapeMeshBuilder::end() {
  if (!mesh_) return nullptr;
  // The last segment is still pending and must be added before the sweep, which needs all the
  // edges; the bound must also be set by then. Moving the mesh out leaves mesh_ null, which flush
  // and emitPending test for.
  flush();
  mesh_->setSweepWorkBound(sweepWorkBound_);
  mesh_->tessellateRegions();
  mesh_->compact();
  return std::move(mesh_);
}

MeshSegment ShapeMeshBuilder::pending() const {
  MeshSegment s;
  // startOrControl_ is a line's start or a curve's control. In both cases it is the point from
  // which the segment arrives at current_, so a join can use it as the point before the corner
  // without asking which kind it was.
  if (isLine_) {
    s.start = startOrControl_;
    s.end = current_;
    s.control = startOrControl_;
    s.flags = MeshEdge::kStraight;
  } else {
    s.start = curveStart_;
    s.end = current_;
    s.control = startOrControl_;
  }
  return s;
}

void ShapeMeshBuilder::emit(uint16_t flags) {
  MeshSegment s = pending();
  s.flags |= flags;
  // Taken before the edge is added, so it is the index of the first edge the segment makes, even
  // if the segment is split into several.
  if (flags & MeshEdge::kOpenStart) subpathFirstEdge_ = mesh_->edges_.size();
  mesh_->addEdge(s, region0_, region1_, strokes_, edgeByte_);
}

void ShapeMeshBuilder::addJoin(MeshPoint after) {
  // The point before the corner: the segment's start, or a curve's control.
  strokes_->addJoin({startOrControl_, current_, after});
}

void ShapeMeshBuilder::flush() {
  if (noSegment_ || !mesh_) return;
  if (strokes_) {
    if (current_ == subpathStart_) {
      // Closed: no caps; the closing point is a corner like the others.
      if (!(flags_ & MeshEdge::kOpenStart)) {
        const auto& edges = strokes_->edgeIndices_;
        for (auto it = edges.rbegin(); it != edges.rend() && *it >= subpathFirstEdge_; ++it) {
          MeshEdge& e = mesh_->edges_[*it];
          if (e.flags & MeshEdge::kOpenStart) {
            e.flags &= uint16_t(~MeshEdge::kOpenStart);
            break;
          }
        }
      }
      flags_ = 0;
      // For the path (0, 0), (10, 0), (0, 10), (0, 0) this adds the join before (0, 10), corner
      // (0, 0), after (10, 0).
      addJoin(firstSegmentEnd_);
    } else {
      flags_ |= MeshEdge::kOpenEnd;
    }
  }
  emit(flags_);
  flags_ = MeshEdge::kOpenStart;
  noSegment_ = true;
}

// For a segment that another one follows: it gets no end cap, and clearing flags_ means only a
// subpath's first segment carries the start cap.
void ShapeMeshBuilder::emitPending() {
  if (noSegment_ || !mesh_) return;
  emit(flags_);
  flags_ = 0;
}

void ShapeMeshBuilder::setFill(int32_t id, bool evenOdd, int32_t& storedId, FillRegion*& region) {
  if (id != 0 && singleFill_) {
    id = 1;
    if (overrideFlag_) evenOdd = overrideValue_ != 0;
  }
  // The pending segment belongs to the old regions, so it must go out before they change. This
  // also ends the subpath: a stroked contour whose fill changes midway is left open there, with no
  // join at that point.
  flush();
  subpathStart_ = current_;
  storedId = id;
  if (!mesh_ || id == 0) {
    region = nullptr;
  } else if (!region || region->styleIndex() != id) {
    region = mesh_->regionFor(id, evenOdd);
  }
}

void ShapeMeshBuilder::setFill0(int32_t id, bool evenOdd) { setFill(id, evenOdd, fill0_, region0_); }
void ShapeMeshBuilder::setFill1(int32_t id, bool evenOdd) { setFill(id, evenOdd, fill1_, region1_); }

void ShapeMeshBuilder::setLineStyle(int32_t id) {
  // In single-fill mode a real line style is ignored before the flush, so it does not break up the
  // current subpath.
  if (id != 0 && singleFill_) return;
  flush();
  subpathStart_ = current_;
  line_ = id;
  strokes_ = mesh_ && id != 0 ? mesh_->strokeSetFor(id) : nullptr;
}

void ShapeMeshBuilder::moveTo(int32_t x, int32_t y) {
  // Must run before current_ moves, since flush compares it with subpathStart_ to tell a closed
  // path from an open one.
  flush();
  current_ = subpathStart_ = {x, y};
  flags_ = MeshEdge::kOpenStart;
  noSegment_ = true;
}

void ShapeMeshBuilder::lineTo(int32_t x, int32_t y) {
  const MeshPoint p{x, y};
  // A line of no length is dropped; it would give a join two equal points and so no direction.
  if (p == current_) return;
  const bool first = noSegment_;
  emitPending();
  // The first segment has no corner before it, so its far point is kept for the closing join.
  // Otherwise the join has to be added now, while startOrControl_ and current_ still describe the
  // previous segment.
  if (first)
    firstSegmentEnd_ = p;
  else if (strokes_)
    addJoin(p);
  isLine_ = true;
  noSegment_ = false;
  startOrControl_ = current_;
  current_ = p;
}

void ShapeMeshBuilder::curveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay) {
  const MeshPoint c{cx, cy}, a{ax, ay};
  // A control on either end makes the curve a straight line, and lineTo then also drops it if it
  // has no length.
  if (c == current_ || c == a) {
    lineTo(ax, ay);
    return;
  }
  const bool first = noSegment_;
  emitPending();
  // The control stands in for the curve's end here, because the curve leaves the corner towards
  // it.
  if (first)
    firstSegmentEnd_ = c;
  else if (strokes_)
    addJoin(c);
  isLine_ = false;
  noSegment_ = false;
  curveStart_ = current_;
  startOrControl_ = c;
  current_ = a;
}

}  // namespace tq::gles
