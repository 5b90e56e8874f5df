#include "render/gles/shape_mesh.h"

#include <gtest/gtest.h>

#include "render/gles/gl_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tq::gles {
namespace {

MeshSegment curve(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1, uint16_t flags = 0) {
  return {{x0, y0}, {x1, y1}, {cx, cy}, flags};
}
MeshSegment line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t flags = 0) {
  return {{x0, y0}, {x1, y1}, {x0, y0}, uint16_t(flags | MeshEdge::kStraight)};
}

// What every stored edge must be: left end first, distinct ends, a curve's
// control inside both ranges of its ends.
void expectStoredForm(const MeshEdge& e) {
  EXPECT_TRUE(e.x0 < e.x1 || (e.x0 == e.x1 && e.y0 <= e.y1));
  EXPECT_FALSE(e.x0 == e.x1 && e.y0 == e.y1);
  if (!(e.flags & MeshEdge::kStraight)) {
    EXPECT_GE(e.cx, std::min(e.x0, e.x1));
    EXPECT_LE(e.cx, std::max(e.x0, e.x1));
    EXPECT_GE(e.cy, std::min(e.y0, e.y1));
    EXPECT_LE(e.cy, std::max(e.y0, e.y1));
  }
}

// An edge's ends in drawing order.
MeshPoint drawStart(const MeshEdge& e) { return e.flags & MeshEdge::kReversed ? MeshPoint{e.x1, e.y1} : MeshPoint{e.x0, e.y0}; }
MeshPoint drawEnd(const MeshEdge& e) { return e.flags & MeshEdge::kReversed ? MeshPoint{e.x0, e.y0} : MeshPoint{e.x1, e.y1}; }

TEST(ShapeMesh, CurvesOnTheirChordAreStoredStraight) {
  struct Case {
    const char* what;
    MeshSegment s;
  } cases[] = {
      {"control at the midpoint", curve(0, 0, 50, 25, 100, 50)},
      {"control at the truncated midpoint", curve(0, 0, 50, 12, 101, 25)},
      {"control on the chord", curve(0, 0, 30, 15, 100, 50)},
      {"control at the end", curve(0, 0, 100, 50, 100, 50)},
      {"control at the start", curve(10, 10, 10, 10, 200, 40)},
      {"vertical, control on the chord", curve(5, 0, 5, 70, 5, 100)},
  };
  for (const Case& c : cases) {
    ShapeMesh m;
    m.begin(1, 0);
    ASSERT_TRUE(m.addEdge(c.s, m.regionFor(1, false), nullptr, nullptr)) << c.what;
    ASSERT_EQ(m.edges().size(), 1u) << c.what;
    EXPECT_TRUE(m.edges()[0].flags & MeshEdge::kStraight) << c.what;
    ASSERT_TRUE(m.flatten(0.01f));
    EXPECT_EQ(m.edges()[0].pointCount, 2) << c.what;
  }
  // Off the chord by one twip: a curve.
  ShapeMesh m;
  ASSERT_TRUE(m.addEdge(curve(0, 0, 30, 16, 100, 50), nullptr, nullptr, nullptr));
  EXPECT_FALSE(m.edges()[0].flags & MeshEdge::kStraight);
}

TEST(ShapeMesh, CurvesLeavingTheirRangeSplitAtTheExtremumAndKeepTheirCaps) {
  struct Case {
    const char* what;
    MeshSegment s;
    size_t pieces;
  } cases[] = {
      {"x extremum", curve(0, 0, 200, 50, 0, 100, MeshEdge::kOpenStart | MeshEdge::kOpenEnd), 2},
      {"x extremum, control to the left", curve(100, 0, -100, 50, 100, 100, MeshEdge::kOpenStart | MeshEdge::kOpenEnd), 2},
      {"y extremum", curve(0, 0, 50, 200, 100, 0, MeshEdge::kOpenStart | MeshEdge::kOpenEnd), 2},
      {"y extremum, drawn leftward", curve(100, 0, 50, -200, 0, 0, MeshEdge::kOpenStart | MeshEdge::kOpenEnd), 2},
      {"both extrema", curve(0, 0, 300, 300, 100, 50, MeshEdge::kOpenStart | MeshEdge::kOpenEnd), 3},
  };
  for (const Case& c : cases) {
    ShapeMesh m;
    m.begin(1, 1);
    ASSERT_TRUE(m.addEdge(c.s, m.regionFor(1, false), nullptr, m.strokeSetFor(1))) << c.what;
    const auto& edges = m.edges();
    ASSERT_EQ(edges.size(), c.pieces) << c.what;
    for (const MeshEdge& e : edges) expectStoredForm(e);
    // In drawing order the pieces run from the segment's start to its end,
    // meeting exactly; only the first has the start cap, only the last
    // the end cap.
    EXPECT_EQ(drawStart(edges.front()), c.s.start) << c.what;
    EXPECT_EQ(drawEnd(edges.back()), c.s.end) << c.what;
    for (size_t i = 0; i + 1 < edges.size(); ++i) EXPECT_EQ(drawEnd(edges[i]), drawStart(edges[i + 1])) << c.what;
    for (size_t i = 0; i < edges.size(); ++i) {
      EXPECT_EQ(bool(edges[i].flags & MeshEdge::kOpenStart), i == 0) << c.what << " piece " << i;
      EXPECT_EQ(bool(edges[i].flags & MeshEdge::kOpenEnd), i + 1 == edges.size()) << c.what << " piece " << i;
      EXPECT_TRUE(edges[i].flags & MeshEdge::kStroked);
    }
    EXPECT_EQ(m.regions()[0]->edgeIndices().size(), c.pieces);
  }
  // The split point of (0,0) (200,50) (0,100): t = 1/2, at (100, 50); both
  // halves' controls share its x.
  ShapeMesh m;
  ASSERT_TRUE(m.addEdge(curve(0, 0, 200, 50, 0, 100), nullptr, nullptr, nullptr));
  ASSERT_EQ(m.edges().size(), 2u);
  EXPECT_EQ(m.edges()[0].x1, 100);
  EXPECT_EQ(m.edges()[0].y1, 50);
  EXPECT_EQ(m.edges()[0].cx, 100);
  EXPECT_EQ(m.edges()[1].cx, 100);
}

TEST(ShapeMesh, EdgesAreOrientedListedByRegionAndDroppedWhenEmpty) {
  ShapeMesh m;
  m.begin(2, 1);
  FillRegion* a = m.regionFor(1, false);
  FillRegion* b = m.regionFor(2, true);
  EXPECT_EQ(m.regionFor(1, true), a);  // the first request chose the rule
  EXPECT_FALSE(a->evenOdd());
  StrokeSet* s = m.strokeSetFor(1);
  ASSERT_TRUE(m.addEdge(line(100, 0, 0, 0), a, b, nullptr));   // leftward
  ASSERT_TRUE(m.addEdge(line(0, 10, 0, 0), a, nullptr, s));    // upward
  ASSERT_TRUE(m.addEdge(line(0, 0, 50, 50), a, a, s));         // same region both sides
  ASSERT_TRUE(m.addEdge(line(7, 7, 7, 7), a, b, s));           // zero length
  ASSERT_TRUE(m.addEdge(curve(9, 9, 9, 9, 9, 9), a, b, s));    // zero length curve
  ASSERT_EQ(m.edges().size(), 3u);
  const MeshEdge& left = m.edges()[0];
  EXPECT_EQ(left.x0, 0);
  EXPECT_EQ(left.x1, 100);
  EXPECT_EQ(left.flags & (MeshEdge::kReversed | MeshEdge::kNegative), MeshEdge::kReversed | MeshEdge::kNegative);
  const MeshEdge& up = m.edges()[1];
  EXPECT_EQ(up.y0, 0);
  EXPECT_TRUE(up.flags & MeshEdge::kReversed);
  EXPECT_EQ(m.edges()[2].flags & MeshEdge::kReversed, 0);
  EXPECT_EQ(a->edgeIndices(), (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(b->edgeIndices(), (std::vector<uint16_t>{0}));
  EXPECT_EQ(s->edgeIndices(), (std::vector<uint16_t>{1, 2}));
  EXPECT_FALSE(m.edges()[0].flags & MeshEdge::kStroked);
  EXPECT_TRUE(m.edges()[2].flags & MeshEdge::kStroked);
}

// Random curves, some spanning the whole 32-bit range: every stored piece
// has the stored form and the pieces chain from the segment's start to its
// end (the split arithmetic neither overflows nor loses a point).
TEST(ShapeMesh, AnyCurveIsStoredAsMonotonePiecesThatChain) {
  std::mt19937 rng(7);
  const int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  for (int round = 0; round < 4000; ++round) {
    std::uniform_int_distribution<int32_t> d = round % 2 ? std::uniform_int_distribution<int32_t>(kMin, kMax)
                                                          : std::uniform_int_distribution<int32_t>(-300, 300);
    MeshSegment s = curve(d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), MeshEdge::kOpenStart);
    ShapeMesh m;
    ASSERT_TRUE(m.addEdge(s, nullptr, nullptr, nullptr));
    const auto& edges = m.edges();
    if (s.start == s.end && edges.empty()) continue;
    ASSERT_FALSE(edges.empty()) << round;
    ASSERT_LE(edges.size(), 3u);
    for (const MeshEdge& e : edges) expectStoredForm(e);
    EXPECT_EQ(drawStart(edges.front()), s.start) << round;
    EXPECT_EQ(drawEnd(edges.back()), s.end) << round;
    for (size_t i = 0; i + 1 < edges.size(); ++i) EXPECT_EQ(drawEnd(edges[i]), drawStart(edges[i + 1])) << round;
  }
}

TEST(ShapeMesh, PastSixteenBitEdgeIndicesTheMeshIsRefused) {
  ShapeMesh m;
  m.begin(1, 0);
  FillRegion* r = m.regionFor(1, false);
  for (int32_t i = 0; i < ShapeMesh::kMaxEdges; ++i) ASSERT_TRUE(m.addEdge(line(i, 0, i + 1, 1), r, nullptr, nullptr));
  EXPECT_FALSE(m.disabled());
  EXPECT_FALSE(m.addEdge(line(0, 5, 1, 6), r, nullptr, nullptr));
  EXPECT_TRUE(m.disabled());
  EXPECT_EQ(m.edges().size(), size_t(ShapeMesh::kMaxEdges));
  EXPECT_FALSE(m.flatten(100.0f));
}

// y of a stored curve at x (x-monotone, so one t).
double curveYAt(const MeshEdge& e, double x) {
  const double a = e.x0 - 2.0 * e.cx + e.x1, b = 2.0 * (e.cx - e.x0), c = e.x0 - x;
  double t;
  if (std::fabs(a) < 1e-12) {
    t = -c / b;
  } else {
    const double r = std::sqrt(std::max(0.0, b * b - 4 * a * c));
    t = (-b + r) / (2 * a);
    if (t < -1e-9 || t > 1 + 1e-9) t = (-b - r) / (2 * a);
  }
  return (1 - t) * (1 - t) * e.y0 + 2 * t * (1 - t) * e.cy + t * t * e.y1;
}

TEST(ShapeMesh, FlatteningPutsEveryPointOnTheCurveWithinItsPieceBudget) {
  ShapeMesh m;
  m.begin(1, 0);
  ASSERT_TRUE(m.addEdge(curve(0, 0, 4000, 6000, 8000, 8000), m.regionFor(1, false), nullptr, nullptr));
  const MeshEdge& e = m.edges()[0];
  int32_t previous = 0;
  for (float tolerance : {1e8f, 100.0f, 1.0f, 0.01f, 0.0f}) {
    ASSERT_TRUE(m.flatten(tolerance));
    const auto& p = m.positions();
    EXPECT_EQ(p.size(), size_t(e.pointCount) * 2);
    EXPECT_TRUE(m.normals().empty());
    EXPECT_GE(e.pointCount, previous) << tolerance;
    EXPECT_LE(e.pointCount, 256) << tolerance;
    previous = e.pointCount;
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[p.size() - 2], 8000.0f);
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
      if (i) {
        EXPECT_GT(p[i], p[i - 2]) << "points in order";
      }
      EXPECT_NEAR(p[i + 1], curveYAt(e, p[i]), 0.01) << tolerance;
    }
  }
  m.flatten(1e8f);
  EXPECT_EQ(e.pointCount, 2);
  m.flatten(0.0f);
  EXPECT_EQ(e.pointCount, 256);
}

TEST(ShapeMesh, StrokedEdgesFlattenToTwoSidesWithOpposedNormals) {
  ShapeMesh m;
  m.begin(1, 1);
  FillRegion* r = m.regionFor(1, false);
  StrokeSet* s = m.strokeSetFor(1);
  ASSERT_TRUE(m.addEdge(line(0, 0, 100, 0), r, nullptr, nullptr));  // fill only
  ASSERT_TRUE(m.addEdge(line(0, 0, 0, 100), nullptr, nullptr, s));
  ASSERT_TRUE(m.addEdge(curve(0, 0, 500, 1000, 1000, 1000), nullptr, nullptr, s));
  ASSERT_TRUE(m.flatten(4.0f));
  const auto& p = m.positions();
  const auto& n = m.normals();
  ASSERT_EQ(p.size(), n.size());
  const MeshEdge& fill = m.edges()[0];
  for (int j = 0; j < fill.pointCount; ++j) {
    EXPECT_EQ(n[2 * size_t(fill.firstPoint + j)], 0.0f);
    EXPECT_EQ(n[2 * size_t(fill.firstPoint + j) + 1], 0.0f);
  }
  for (size_t k : {size_t(1), size_t(2)}) {
    const MeshEdge& e = m.edges()[k];
    const size_t g = size_t(e.firstPoint), c = e.pointCount;
    EXPECT_EQ(g + 2 * c, k == 1 ? m.edges()[2].firstPoint : p.size() / 2);
    for (size_t j = 0; j < c; ++j) {
      EXPECT_EQ(p[2 * (g + j)], p[2 * (g + c + j)]);
      EXPECT_EQ(p[2 * (g + j) + 1], p[2 * (g + c + j) + 1]);
      EXPECT_EQ(n[2 * (g + j)], -n[2 * (g + c + j)]);
      EXPECT_EQ(n[2 * (g + j) + 1], -n[2 * (g + c + j) + 1]);
      // Each normal is across the line: against the chord to the next
      // point (or from the previous one) it is perpendicular enough.
      const size_t a = j + 1 < c ? j : j - 1;
      const double dx = p[2 * (g + a + 1)] - p[2 * (g + a)], dy = p[2 * (g + a + 1) + 1] - p[2 * (g + a) + 1];
      const double nx = n[2 * (g + j)], ny = n[2 * (g + j) + 1];
      const double cosine = (dx * nx + dy * ny) / std::hypot(dx, dy) / std::hypot(nx, ny);
      EXPECT_LT(std::fabs(cosine), k == 1 ? 1e-9 : 0.5) << k << " " << j;
      EXPECT_GT(dx * ny - dy * nx, 0.0) << "the first side's normals point the same way";
    }
  }
  // The straight edge's normal is (y0 - y1, x1 - x0).
  EXPECT_EQ(n[2 * size_t(m.edges()[1].firstPoint)], -100.0f);
  EXPECT_EQ(n[2 * size_t(m.edges()[1].firstPoint) + 1], 0.0f);
}

TEST(ShapeMesh, AFlatteningPastSixteenBitVertexIndicesDisablesTheMesh) {
  ShapeMesh m;
  m.begin(1, 1);
  StrokeSet* s = m.strokeSetFor(1);
  // 300 curves of 256 points a side at tolerance 0: 153,600 vertices.
  for (int32_t i = 0; i < 300; ++i)
    ASSERT_TRUE(m.addEdge(curve(i * 1000, 0, i * 1000 + 500, 800, i * 1000 + 1000, 800), nullptr, nullptr, s));
  ASSERT_TRUE(m.flatten(1e9f));
  EXPECT_EQ(m.positions().size(), 300u * 4 * 2);
  EXPECT_FALSE(m.flatten(0.0f));
  EXPECT_TRUE(m.disabled());
  EXPECT_TRUE(m.positions().empty());
  EXPECT_FALSE(m.flatten(1e9f));
}

// A filled mesh whose flattening failed has no vertices for its
// trapezoids: triangulating it answers false and indexes nothing.
TEST(ShapeMesh, AFailedFlatteningLeavesNothingToTriangulate) {
  ShapeMeshBuilder b;
  b.begin(1, 0);
  b.setFill1(1, false);
  b.moveTo(0, 0);
  for (int32_t i = 0; i < 300; ++i) b.curveTo(i * 1000 + 500, 800, i * 1000 + 1000, 0);
  b.lineTo(300000, 5000);
  b.lineTo(0, 5000);
  b.lineTo(0, 0);
  auto m = b.end();
  ASSERT_TRUE(m->flatten(1e9f));
  ASSERT_TRUE(m->triangulate(*m->regions()[0]));
  EXPECT_FALSE(m->regions()[0]->triangleIndices().empty());
  EXPECT_FALSE(m->flatten(0.0f));  // 300 curves of 256 points, and the trapezoids' corners
  EXPECT_FALSE(m->triangulate(*m->regions()[0]));
  EXPECT_TRUE(m->regions()[0]->triangleIndices().empty());
}

// The builder.

struct Built {
  std::unique_ptr<ShapeMesh> mesh;
  const StrokeSet* strokes(int32_t i) const { return mesh->strokeSets().at(size_t(i)).get(); }
};

TEST(ShapeMeshBuilder, AClosedStrokedSquareHasNoCapsAndAJoinAtEveryCorner) {
  ShapeMeshBuilder b;
  b.begin(1, 1);
  b.setFill1(1, false);
  b.setLineStyle(1);
  b.moveTo(0, 0);
  b.lineTo(100, 0);
  b.lineTo(100, 100);
  b.lineTo(0, 100);
  b.lineTo(0, 0);
  Built r{b.end()};
  ASSERT_TRUE(r.mesh);
  ASSERT_EQ(r.mesh->edges().size(), 4u);
  for (const MeshEdge& e : r.mesh->edges()) {
    EXPECT_TRUE(e.flags & MeshEdge::kStraight);
    EXPECT_TRUE(e.flags & MeshEdge::kStroked);
    EXPECT_EQ(e.flags & (MeshEdge::kOpenStart | MeshEdge::kOpenEnd), 0);
  }
  const auto& joins = r.strokes(1)->joins();
  ASSERT_EQ(joins.size(), 4u);
  const MeshPoint corners[] = {{100, 0}, {100, 100}, {0, 100}, {0, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(joins[i].corner, corners[i]);
    EXPECT_EQ(joins[i].before, corners[(i + 3) % 4]);
    EXPECT_EQ(joins[i].after, corners[(i + 1) % 4]);
  }
  ASSERT_EQ(r.mesh->regions().size(), 1u);
  EXPECT_FALSE(r.mesh->regions()[0]->trapezoids().empty());
}

TEST(ShapeMeshBuilder, OpenPathsCapTheirEndsAndJoinTheirInsideCorners) {
  ShapeMeshBuilder b;
  b.begin(0, 1);
  b.setLineStyle(1);
  b.moveTo(0, 0);
  b.lineTo(100, 0);
  b.lineTo(100, 0);  // to the current point: nothing
  b.curveTo(150, 0, 150, 50);  // a curve
  b.curveTo(150, 80, 150, 80);  // control at the anchor: a line
  b.lineTo(0, 80);
  b.moveTo(500, 500);
  b.lineTo(500, 500);  // a zero-length stroke adds nothing
  b.moveTo(300, 300);
  b.curveTo(300, 300, 400, 300);  // control at the current point: a line
  Built r{b.end()};
  const auto& e = r.mesh->edges();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].flags & (MeshEdge::kOpenStart | MeshEdge::kOpenEnd), MeshEdge::kOpenStart);
  EXPECT_EQ(e[1].flags & (MeshEdge::kOpenStart | MeshEdge::kOpenEnd | MeshEdge::kStraight), 0);
  EXPECT_EQ(e[2].flags & (MeshEdge::kOpenStart | MeshEdge::kOpenEnd | MeshEdge::kStraight), MeshEdge::kStraight);
  EXPECT_EQ(e[3].flags & (MeshEdge::kOpenStart | MeshEdge::kOpenEnd), MeshEdge::kOpenEnd);
  EXPECT_EQ(e[4].flags & (MeshEdge::kOpenStart | MeshEdge::kOpenEnd | MeshEdge::kStraight),
            MeshEdge::kOpenStart | MeshEdge::kOpenEnd | MeshEdge::kStraight);
  const auto& joins = r.strokes(1)->joins();
  ASSERT_EQ(joins.size(), 3u);
  EXPECT_EQ(joins[0].corner, (MeshPoint{100, 0}));
  EXPECT_EQ(joins[0].after, (MeshPoint{150, 0}));  // towards the curve's control
  EXPECT_EQ(joins[1].before, (MeshPoint{150, 0}));  // from it
  EXPECT_EQ(joins[1].corner, (MeshPoint{150, 50}));
  EXPECT_EQ(joins[2].corner, (MeshPoint{150, 80}));
}

TEST(ShapeMeshBuilder, ClosingAPathTakesTheStartCapOffItsOwnFirstSegmentOnly) {
  ShapeMeshBuilder b;
  b.begin(0, 1);
  b.setLineStyle(1);
  b.moveTo(0, 0);
  b.lineTo(100, 0);  // an open path before
  // A closed path whose first segment is split at its extremum.
  b.moveTo(1000, 0);
  b.curveTo(1200, 100, 1000, 200);
  b.lineTo(1000, 0);
  // A loop of one curve back to its start.
  b.moveTo(2000, 0);
  b.curveTo(2100, 300, 2000, 0);
  Built r{b.end()};
  const auto& e = r.mesh->edges();
  // One line; two halves and a line; a spike out and back, straight.
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].flags & (MeshEdge::kOpenStart | MeshEdge::kOpenEnd), MeshEdge::kOpenStart | MeshEdge::kOpenEnd);
  for (size_t i = 1; i < e.size(); ++i) EXPECT_EQ(e[i].flags & (MeshEdge::kOpenStart | MeshEdge::kOpenEnd), 0) << i;
  const auto& joins = r.strokes(1)->joins();
  ASSERT_EQ(joins.size(), 3u);
  EXPECT_EQ(joins[1].corner, (MeshPoint{1000, 0}));
  EXPECT_EQ(joins[1].before, (MeshPoint{1000, 200}));
  EXPECT_EQ(joins[1].after, (MeshPoint{1200, 100}));
  EXPECT_EQ(joins[2].corner, (MeshPoint{2000, 0}));
}

TEST(ShapeMeshBuilder, SingleFillMakesEveryFillStyleOneAndDropsLines) {
  ShapeMeshBuilder b;
  b.setSingleFill(1);
  b.setSingleFillFlag(1, 1);
  b.begin(7, 2);
  b.setFill0(3, false);
  b.setLineStyle(2);
  b.moveTo(0, 0);
  b.lineTo(100, 0);
  b.lineTo(0, 100);
  b.setFill0(7, false);
  b.lineTo(0, 0);
  Built r{b.end()};
  ASSERT_EQ(r.mesh->regions().size(), 1u);
  EXPECT_EQ(r.mesh->regions()[0]->styleIndex(), 1);
  EXPECT_TRUE(r.mesh->regions()[0]->evenOdd());  // the override's rule
  EXPECT_FALSE(r.mesh->regions()[0]->trapezoids().empty());
  EXPECT_FALSE(r.mesh->hasStrokeSets());
  EXPECT_TRUE(b.end() == nullptr);  // the builder keeps none
}

// Stroke geometry.

namespace strokes {

struct Path {
  std::vector<MeshPoint> points;
  bool close = false;
};

std::unique_ptr<ShapeMesh> strokedMesh(const std::vector<Path>& paths, float tolerance = 1.0f) {
  ShapeMeshBuilder b;
  b.begin(0, 1);
  b.setLineStyle(1);
  for (const Path& p : paths) {
    b.moveTo(p.points[0].x, p.points[0].y);
    for (size_t i = 1; i < p.points.size(); ++i) b.lineTo(p.points[i].x, p.points[i].y);
    if (p.close) b.lineTo(p.points[0].x, p.points[0].y);
  }
  auto m = b.end();
  m->flatten(tolerance);
  return m;
}

std::unique_ptr<StrokeStyle> style(uint32_t width, int32_t join, int32_t cap, uint32_t miter88 = 1024) {
  auto s = std::make_unique<StrokeStyle>();
  s->setWidth(width);
  s->join = join;
  s->startCap = s->endCap = cap;
  s->setMiterLimit(miter88);
  return s;
}

enum { kRound = 0, kBevel = 1, kMiter = 2, kNoCap = 1, kSquare = 2 };

size_t added(const ShapeMesh& m, size_t before) { return m.positions().size() / 2 - before; }

TEST(ShapeMeshStrokes, PiecesAreTwoTrianglesOrOneLineAndListsBuildOncePerFlattening) {
  auto m = strokedMesh({{{{0, 0}, {1000, 0}, {1000, 500}}}});
  StrokeSet& set = *m->strokeSets()[1];
  const auto sp = style(100, kBevel, kNoCap);
  const StrokeStyle& s = *sp;
  const size_t flat = m->positions().size() / 2;
  ASSERT_EQ(flat, 8u);  // two straight edges, two points a side
  ASSERT_TRUE(m->buildStrokeIndices(set, s, false, true, 1.0f));
  EXPECT_EQ(set.hairlineIndices(), (std::vector<MeshIndex>{0, 1, 4, 5}));
  ASSERT_TRUE(m->buildStrokeIndices(set, s, false, false, 1.0f));
  // Each piece's quadrilateral between its sides (g, g + 1, g + n) and
  // (g + 1, g + n + 1, g + n); the join's wedge after them.
  EXPECT_EQ(std::vector<MeshIndex>(set.thickIndices().begin(), set.thickIndices().begin() + 12),
            (std::vector<MeshIndex>{0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6}));
  EXPECT_EQ(set.thickIndices().size(), 15u);
  EXPECT_EQ(added(*m, flat), 3u);
  // Built already: nothing is added again until the vertex array is new.
  ASSERT_TRUE(m->buildStrokeIndices(set, s, false, false, 1.0f));
  EXPECT_EQ(set.thickIndices().size(), 15u);
  EXPECT_EQ(added(*m, flat), 3u);
  ASSERT_TRUE(m->flatten(1.0f));
  ASSERT_TRUE(m->buildStrokeIndices(set, s, true, false, 1.0f));
  EXPECT_EQ(set.thickIndices().size(), 15u);
  EXPECT_TRUE(set.hairlineIndices().empty());
  EXPECT_EQ(added(*m, flat), 3u);
}

// The wedges' normals lie on the outer side of each turn, whichever way it
// turns; a closed path's closing corner has one too, and no caps.
TEST(ShapeMeshStrokes, JoinWedgesSitOnTheOuterSideOfTheirTurn) {
  auto m = strokedMesh({{{{0, 0}, {1000, 0}, {1000, 1000}, {2000, 1200}, {500, -800}}, true}});
  StrokeSet& set = *m->strokeSets()[1];
  const size_t flat = m->positions().size() / 2;
  ASSERT_TRUE(m->buildStrokeIndices(set, *style(200, kBevel, kRound), false, false, 1.0f));
  ASSERT_EQ(set.joins().size(), 5u);
  EXPECT_EQ(added(*m, flat), 15u);  // three vertices a wedge, no caps
  const auto& n = m->normals();
  for (size_t k = 0; k < 5; ++k) {
    const MeshJoin& j = set.joins()[k];
    const size_t v = flat + 3 * k;
    EXPECT_EQ(n[2 * v], 0.0f);
    EXPECT_EQ(n[2 * v + 1], 0.0f);
    // Away from the inside of the angle: against the sum of the two arms.
    const double ax = (j.before.x - j.corner.x) + (j.after.x - j.corner.x);
    const double ay = (j.before.y - j.corner.y) + (j.after.y - j.corner.y);
    for (size_t s : {v + 1, v + 2}) EXPECT_LT(n[2 * s] * ax + n[2 * s + 1] * ay, 0.0) << "join " << k;
  }
}

// Round caps and joins are fans rounded only as deep as the tolerance asks
// for the half width: depth k, the least with (h / 4^k)^2 <= tolerance
// (caps from 1), 2^k - 1 vertices a quarter of a cap; a stroke within the
// tolerance of its width gets plain triangles. Either way the fan's outline
// stays within the tolerance of the cap's half disc (its vertices carry
// averages of normals, so the steps are not even).
TEST(ShapeMeshStrokes, RoundCapsAndJoinsRoundAsDeepAsTheWidthNeeds) {
  struct Case {
    uint32_t width;
    float tolerance;
    size_t capVertices;
  } cases[] = {
      {40, 1000.0f, 3},         // h^2 = 400 within the tolerance: one triangle
      {40, 100.0f, 3 + 2 * 1},  // k = 1
      {2000, 1.0f, 3 + 2 * 31},  // h = 1000: k = 5
      {65535, 1.0f, 3 + 2 * 255},  // the widest line: k = 8
  };
  for (const Case& c : cases) {
    auto m = strokedMesh({{{{0, 0}, {5000, 0}}}});
    StrokeSet& set = *m->strokeSets()[1];
    const size_t flat = m->positions().size() / 2;
    ASSERT_TRUE(m->buildStrokeIndices(set, *style(c.width, kRound, kRound), false, false, c.tolerance));
    EXPECT_EQ(added(*m, flat), 2 * c.capVertices) << c.width << " " << c.tolerance;
    // Every cap normal points out of the line's end or across it, from one
    // side to the other.
    const auto& n = m->normals();
    std::vector<double> angles;
    for (size_t v = flat; v < flat + c.capVertices; ++v) {
      EXPECT_LE(n[2 * v], 1e-6 * std::fabs(n[2 * v + 1]) + 1e-9) << "the start cap faces -x";
      angles.push_back(std::atan2(n[2 * v + 1], n[2 * v]));
    }
    for (double& a : angles) a = a < 0 ? a + 2 * M_PI : a;
    std::sort(angles.begin(), angles.end());
    EXPECT_NEAR(angles.front(), M_PI / 2, 1e-6);
    EXPECT_NEAR(angles.back(), 3 * M_PI / 2, 1e-6);
    const double h = c.width / 2.0;
    for (size_t i = 1; i < angles.size(); ++i)
      EXPECT_LE(h * (1 - std::cos((angles[i] - angles[i - 1]) / 2)), std::sqrt(c.tolerance)) << c.width;
  }
}

TEST(ShapeMeshStrokes, APathTurningBackGetsARoundCapAtTheTurnNotAWedge) {
  auto m = strokedMesh({{{{0, 0}, {1000, 0}, {500, 0}}}});
  StrokeSet& set = *m->strokeSets()[1];
  const size_t flat = m->positions().size() / 2;
  ASSERT_EQ(set.joins().size(), 1u);
  ASSERT_TRUE(m->buildStrokeIndices(set, *style(100, kRound, kNoCap), false, false, 1e6f));
  // One cap of three vertices, none with the zero normal of a wedge.
  ASSERT_EQ(added(*m, flat), 3u);
  for (size_t v = flat; v < flat + 3; ++v) EXPECT_NE(std::hypot(m->normals()[2 * v], m->normals()[2 * v + 1]), 0.0f);
  EXPECT_EQ(m->positions()[2 * flat], 1000.0f);
}

// A wide round stroke along a zigzag of tight corners: fans past the 16-bit
// vertex range refuse the mesh instead of wrapping indices.
TEST(ShapeMeshStrokes, FansPastSixteenBitIndicesRefuseTheMesh) {
  Path zigzag;
  for (int32_t i = 0; i < 4000; ++i) zigzag.points.push_back({i * 10, (i % 2) * 2000});
  auto m = strokedMesh({zigzag});
  StrokeSet& set = *m->strokeSets()[1];
  EXPECT_FALSE(m->buildStrokeIndices(set, *style(65535, kRound, kRound), false, false, 1.0f));
  EXPECT_TRUE(m->disabled());
  EXPECT_TRUE(set.thickIndices().empty());
  EXPECT_FALSE(m->flatten(1.0f));
}

StrokePaint paint(uint32_t width, float a, float b, float c, float d, uint32_t flags = 0) {
  StrokePaint p;
  p.width = float(width);
  p.a = a;
  p.b = b;
  p.c = c;
  p.d = d;
  p.scaleFlags = flags;
  return p;
}

TEST(ShapeMeshStrokes, HairlinesAreLinesAtMostTwoPixelsWide) {
  struct Case {
    uint32_t width;
    float scale;
    uint32_t flags;
    bool hairline;
  } cases[] = {
      {40, 1.0f, 0, true}, {40, 1.1f, 0, false}, {40, 0.5f, 0, true},
      {40, 10.0f, 6, true},  // not scaled: the matrix does not count
      {41, 0.1f, 6, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShapeMesh::isHairline(paint(c.width, c.scale, 0, 0, c.scale, c.flags), 20), c.hairline)
        << c.width << " " << c.scale << " " << c.flags;
}

struct D2 {
  double x, y;
};
D2 sub(D2 a, D2 b) { return {a.x - b.x, a.y - b.y}; }
double dotp(D2 a, D2 b) { return a.x * b.x + a.y * b.y; }
double len(D2 a) { return std::hypot(a.x, a.y); }
D2 at(const StrokeDeviceParts& p, size_t v) { return {p.positions[2 * v], p.positions[2 * v + 1]}; }

struct Matrix {
  const char* what;
  float a, b, c, d;
  D2 map(D2 v) const { return {a * v.x + c * v.y, b * v.x + d * v.y}; }
  // The transpose of the inverse, for normals.
  D2 normal(D2 v) const {
    const double det = double(a) * d - double(b) * c;
    return {(d * v.x - b * v.y) / det, (-c * v.x + a * v.y) / det};
  }
};
const Matrix kMatrices[] = {
    {"identity", 1, 0, 0, 1},
    {"stretched", 2, 0, 0, 0.5f},
    {"turned", 0.866f, 0.5f, -0.5f, 0.866f},
    {"skewed", 1.5f, 0.4f, 0.9f, 1.1f},
};

TEST(ShapeMeshStrokes, SquareCapsReachHalfTheDeviceWidthBeyondTheEnds) {
  auto m = strokedMesh({{{{0, 0}, {1000, 300}}}});
  const StrokeSet& set = *m->strokeSets()[1];
  for (const Matrix& mx : kMatrices) {
    const StrokePaint p = paint(200, mx.a, mx.b, mx.c, mx.d);
    const double x = GLRenderer::halfStrokeWidth(p, 20);
    const StrokeDeviceParts parts = m->buildDeviceStrokeParts(set, *style(200, kBevel, kSquare), p, 20);
    ASSERT_EQ(parts.positions.size(), 16u) << mx.what;
    ASSERT_EQ(parts.indices.size(), 12u) << mx.what;
    for (size_t cap = 0; cap < 2; ++cap) {
      const D2 end = at(parts, 4 * cap), beyond = at(parts, 4 * cap + 2);
      const D2 out = cap == 0 ? D2{-1000, -300} : D2{1000, 300};
      const D2 reach = mx.map(sub(beyond, end)), along = mx.map(out);
      EXPECT_NEAR(len(reach), x, 1e-3 * x) << mx.what;
      EXPECT_NEAR(dotp(reach, along) / (len(reach) * len(along)), 1.0, 1e-6) << mx.what;
      EXPECT_EQ(at(parts, 4 * cap + 1).x, end.x);
      EXPECT_EQ(at(parts, 4 * cap + 3).x, beyond.x);
    }
  }
  // Round and butt caps have no device parts.
  EXPECT_TRUE(m->buildDeviceStrokeParts(set, *style(200, kBevel, kRound), paint(200, 1, 0, 0, 1), 20).empty());
  EXPECT_TRUE(m->buildDeviceStrokeParts(set, *style(200, kBevel, kNoCap), paint(200, 1, 0, 0, 1), 20).empty());
  EXPECT_TRUE(m->buildDeviceStrokeParts(set, *style(200, kBevel, kSquare), paint(200, 1, 2, 1, 2), 20).empty())
      << "a singular matrix draws nothing";
}

// A miter's tip is where its two outer sides meet, in device space for any
// matrix; past the limit it is cut flat across the tip's direction at the
// limit times half the width, the cut's ends on the two sides.
TEST(ShapeMeshStrokes, MiterTipsMeetTheOuterSidesOrAreCutAtTheLimit) {
  struct Corner {
    MeshPoint before, corner, after;
  } corners[] = {
      {{0, 0}, {1000, 0}, {1000, 1000}},   // a right angle
      {{0, 0}, {1000, 0}, {0, 300}},       // sharp
      {{0, 0}, {1000, 0}, {2000, -200}},   // shallow, the other way
  };
  for (const Corner& k : corners) {
    auto m = strokedMesh({{{k.before, k.corner, k.after}}});
    const StrokeSet& set = *m->strokeSets()[1];
    for (const Matrix& mx : kMatrices) {
      for (uint32_t limit88 : {256u, 1024u, 25600u}) {
        const StrokePaint p = paint(200, mx.a, mx.b, mx.c, mx.d);
        const double x = GLRenderer::halfStrokeWidth(p, 20);
        const StrokeDeviceParts parts = m->buildDeviceStrokeParts(set, *style(200, kMiter, kNoCap, limit88), p, 20);
        ASSERT_GE(parts.positions.size(), 6u);
        // The outer sides in device space: through the corner pushed out
        // by each normal (scaled to x), across it.
        const D2 c{double(k.corner.x), double(k.corner.y)};
        D2 sides[2];
        for (int s = 0; s < 2; ++s) {
          const D2 n = mx.normal({parts.normals[2 * size_t(s)], parts.normals[2 * size_t(s) + 1]});
          sides[s] = {n.x / len(n) * x, n.y / len(n) * x};
        }
        const auto offSide = [&](D2 q, int s) {
          return (dotp(mx.map(sub(q, c)), sides[s]) - x * x) / x;  // device distance from the side line
        };
        const D2 f{(sides[0].x + sides[1].x) / len({sides[0].x + sides[1].x, sides[0].y + sides[1].y}),
                   (sides[0].y + sides[1].y) / len({sides[0].x + sides[1].x, sides[0].y + sides[1].y})};
        const double ratio = x / std::fabs(dotp(f, sides[1]));
        const double limit = limit88 / 256.0;
        if (ratio <= limit) {
          ASSERT_EQ(parts.positions.size(), 6u);
          ASSERT_EQ(parts.indices.size(), 3u);
          for (int s = 0; s < 2; ++s) EXPECT_NEAR(offSide(at(parts, 2), s), 0.0, 0.01) << mx.what << " " << limit;
        } else {
          ASSERT_EQ(parts.positions.size(), 8u);
          ASSERT_EQ(parts.indices.size(), 6u);
          const D2 c1 = at(parts, 2), c2 = at(parts, 3);
          for (D2 q : {c1, c2}) EXPECT_NEAR(dotp(mx.map(sub(q, c)), f), limit * x, 0.01) << mx.what << " " << limit;
          const bool straight = std::fabs(offSide(c1, 0)) < 0.01 && std::fabs(offSide(c2, 1)) < 0.01;
          const bool crossed = std::fabs(offSide(c1, 1)) < 0.01 && std::fabs(offSide(c2, 0)) < 0.01;
          EXPECT_TRUE(straight || crossed) << mx.what << " " << limit;
        }
        // The triangles cover the region beyond the bevel once, where the
        // shader pushes the side vertices out: their areas add up to the
        // area of that convex region.
        const auto device = [&](size_t v) {
          const D2 q = mx.map(sub(at(parts, v), c));
          const D2 n{parts.normals[2 * v], parts.normals[2 * v + 1]};
          if (n.x == 0 && n.y == 0) return q;
          const D2 w = mx.normal(n);
          return D2{q.x + w.x / len(w) * x, q.y + w.y / len(w) * x};
        };
        const auto area = [](D2 p0, D2 p1, D2 p2) {
          return std::fabs((p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y)) / 2;
        };
        double covered = 0;
        for (size_t i = 0; i < parts.indices.size(); i += 3)
          covered += area(device(parts.indices[i]), device(parts.indices[i + 1]), device(parts.indices[i + 2]));
        double region = area(device(0), device(1), device(2));
        if (parts.positions.size() == 8u) {
          // The cut end nearer the first side's corner comes first.
          const D2 a0 = device(0), b0 = device(1), c1 = device(2), c2 = device(3);
          const bool firstNear = len(sub(c1, a0)) < len(sub(c2, a0));
          region = firstNear ? area(a0, c1, c2) + area(a0, c2, b0) : area(a0, c2, c1) + area(a0, c1, b0);
        }
        EXPECT_NEAR(covered, region, 1e-3 * x * x) << mx.what << " " << limit;
        EXPECT_GT(covered, 0.0);
      }
    }
  }
  // A straight-on corner has no miter.
  auto m = strokedMesh({{{{0, 0}, {1000, 0}, {2000, 0}}}});
  EXPECT_TRUE(m->buildDeviceStrokeParts(*m->strokeSets()[1], *style(200, kMiter, kNoCap), paint(200, 1, 0, 0, 1), 20).empty());
}

}  // namespace strokes

// Fill tessellation.

namespace fills {

struct Pt {
  double x, y;
};
using Contour = std::vector<Pt>;

// A region filled by closed straight contours, swept and triangulated.
std::unique_ptr<ShapeMesh> filled(const std::vector<Contour>& contours, bool evenOdd, float tolerance = 1.0f) {
  ShapeMeshBuilder b;
  b.begin(1, 0);
  b.setFill1(1, evenOdd);
  for (const Contour& c : contours) {
    b.moveTo(int32_t(c[0].x), int32_t(c[0].y));
    for (size_t i = 1; i < c.size(); ++i) b.lineTo(int32_t(c[i].x), int32_t(c[i].y));
    b.lineTo(int32_t(c[0].x), int32_t(c[0].y));
  }
  auto m = b.end();
  EXPECT_TRUE(m->flatten(tolerance));
  for (auto& r : m->regions()) EXPECT_TRUE(m->triangulate(*r));
  return m;
}

// How many of the region's triangles hold the point (strictly).
int coverage(const ShapeMesh& m, double x, double y) {
  const auto& p = m.positions();
  int n = 0;
  for (auto& r : m.regions()) {
    const auto& t = r->triangleIndices();
    for (size_t i = 0; i + 2 < t.size(); i += 3) {
      double cr[3];
      for (int k = 0; k < 3; ++k) {
        const size_t a = t[i + size_t(k)], b = t[i + size_t((k + 1) % 3)];
        cr[k] = (p[2 * b] - p[2 * a]) * (y - p[2 * a + 1]) - (p[2 * b + 1] - p[2 * a + 1]) * (x - p[2 * a]);
      }
      if ((cr[0] > 0 && cr[1] > 0 && cr[2] > 0) || (cr[0] < 0 && cr[1] < 0 && cr[2] < 0)) ++n;
    }
  }
  return n;
}

// The winding of closed contours at a point (edges crossed above it), and
// its distance to them.
int winding(const std::vector<Contour>& cs, double x, double y) {
  int w = 0;
  for (const Contour& c : cs)
    for (size_t i = 0; i < c.size(); ++i) {
      const Pt a = c[i], b = c[(i + 1) % c.size()];
      if ((a.x <= x) == (b.x <= x)) continue;
      const double yy = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
      if (yy < y) w += b.x > a.x ? 1 : -1;
    }
  return w;
}
double distance(const std::vector<Contour>& cs, double x, double y) {
  double best = 1e30;
  for (const Contour& c : cs)
    for (size_t i = 0; i < c.size(); ++i) {
      const Pt a = c[i], b = c[(i + 1) % c.size()];
      const double dx = b.x - a.x, dy = b.y - a.y, l = dx * dx + dy * dy;
      const double t = l > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / l, 0.0, 1.0) : 0;
      best = std::min(best, std::hypot(a.x + t * dx - x, a.y + t * dy - y));
    }
  return best;
}

// Every sample away from the outlines is covered once where the rule fills
// and not at all elsewhere.
void expectFilledByRule(const std::vector<Contour>& cs, bool evenOdd, const char* what) {
  auto m = filled(cs, evenOdd);
  double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
  for (const Contour& c : cs)
    for (Pt p : c) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
  int wrong = 0, inside = 0;
  for (int i = 0; i <= 60; ++i)
    for (int j = 0; j <= 60; ++j) {
      const double x = x0 - 20 + (x1 - x0 + 40) * (i + 0.37) / 61, y = y0 - 20 + (y1 - y0 + 40) * (j + 0.61) / 61;
      if (distance(cs, x, y) < 2.0) continue;
      const int w = winding(cs, x, y);
      const bool in = evenOdd ? (w % 2) != 0 : w != 0;
      inside += in;
      const int c = coverage(*m, x, y);
      if (c != (in ? 1 : 0)) {
        if (++wrong <= 5) ADD_FAILURE() << what << ": (" << x << ", " << y << ") covered " << c << " times, inside " << in;
      }
    }
  EXPECT_GT(inside, 0) << what;
}

TEST(ShapeMeshFills, RegionsFillByTheirRuleOverCrossingsAndOverlaps) {
  const Contour square{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
  const Contour shifted{{500, 300}, {1500, 300}, {1500, 1300}, {500, 1300}};
  const Contour shiftedBack{{500, 300}, {500, 1300}, {1500, 1300}, {1500, 300}};
  struct Case {
    const char* what;
    std::vector<Contour> contours;
  } cases[] = {
      {"a figure eight", {{{0, 0}, {1000, 1000}, {1000, 0}, {0, 1000}}}},
      {"squares overlapping, same turn", {square, shifted}},
      {"squares overlapping, opposite turns", {square, shiftedBack}},
      {"a vertical left side", {{{0, 0}, {800, 200}, {900, 700}, {0, 1000}}}},
      {"a square with a hole", {square, {{300, 300}, {300, 700}, {700, 700}, {700, 300}}}},
      {"a five-pointed star", {{{500, 0}, {794, 905}, {24, 345}, {976, 345}, {206, 905}}}},
      {"a comb", {{{0, 0}, {100, 900}, {200, 0}, {300, 900}, {400, 0}, {500, 900}, {600, 0}, {600, 1000}, {0, 1000}}}},
  };
  for (const Case& c : cases)
    for (bool evenOdd : {false, true}) expectFilledByRule(c.contours, evenOdd, c.what);
}

TEST(ShapeMeshFills, RandomSelfCrossingPolygonsFillByTheirRule) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> d(0, 2000);
  for (int round = 0; round < 400; ++round) {
    Contour c;
    const int n = 3 + round % 17;
    for (int i = 0; i < n; ++i) c.push_back({double(d(rng)), double(d(rng))});
    const std::string what = "random polygon " + std::to_string(round);
    expectFilledByRule({c}, round % 2 == 0, what.c_str());
  }
}

// Under the even-odd rule a slab with an odd number of edges leaves the
// last one unpaired: a lone edge below a square adds nothing.
TEST(ShapeMeshFills, AnUnpairedEdgeUnderTheEvenOddRuleAddsNothing) {
  ShapeMeshBuilder b;
  b.begin(1, 0);
  b.setFill1(1, true);
  b.moveTo(0, 0);
  b.lineTo(1000, 0);
  b.lineTo(1000, 1000);
  b.lineTo(0, 1000);
  b.lineTo(0, 0);
  b.moveTo(0, 1500);
  b.lineTo(1000, 1500);
  auto m = b.end();
  ASSERT_TRUE(m->flatten(1.0f));
  ASSERT_TRUE(m->triangulate(*m->regions()[0]));
  EXPECT_EQ(coverage(*m, 500.3, 500.7), 1);
  EXPECT_EQ(coverage(*m, 500.3, 1200.7), 0);
  EXPECT_EQ(coverage(*m, 500.3, 1700.7), 0);
}

// A disc of eight curves: covered once inside, within the flattening's
// tolerance of the circle, and the triangles follow a new flattening.
TEST(ShapeMeshFills, CurvedOutlinesFillWithinTheirTolerance) {
  const double r = 1000, k = std::tan(M_PI / 8);
  ShapeMeshBuilder b;
  b.begin(1, 0);
  b.setFill1(1, false);
  b.moveTo(int32_t(r), 0);
  for (int i = 0; i < 8; ++i) {
    const double a0 = i * M_PI / 4, a1 = (i + 1) * M_PI / 4, am = (a0 + a1) / 2;
    const double cr = r / std::cos(M_PI / 8);
    (void)k;
    b.curveTo(int32_t(std::lround(cr * std::cos(am))), int32_t(std::lround(cr * std::sin(am))),
              int32_t(std::lround(r * std::cos(a1))), int32_t(std::lround(r * std::sin(a1))));
  }
  auto m = b.end();
  for (float tolerance : {400.0f, 4.0f}) {
    ASSERT_TRUE(m->flatten(tolerance));
    ASSERT_TRUE(m->triangulate(*m->regions()[0]));
    const double band = std::sqrt(tolerance) * 2 + 30;  // the curves lie within ~2% of the circle
    int wrong = 0;
    for (int i = 0; i < 50; ++i)
      for (int j = 0; j < 50; ++j) {
        const double x = -1100 + 2200 * (i + 0.37) / 50, y = -1100 + 2200 * (j + 0.61) / 50;
        const double d = std::hypot(x, y) - r;
        if (std::fabs(d) < band) continue;
        wrong += coverage(*m, x, y) != (d < 0 ? 1 : 0);
      }
    EXPECT_EQ(wrong, 0) << tolerance;
  }
}




// Random contours of quadratic curves (split at their extrema, crossing one
// another): covered once where the rule fills and not at all elsewhere,
// away from a band of the flattening's tolerance around the curves.
TEST(ShapeMeshFills, RandomCurvedContoursFillByTheirRule) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(0, 2000);
  for (int round = 0; round < 120; ++round) {
    const bool evenOdd = round % 2 != 0;
    const int n = 2 + round % 6;
    ShapeMeshBuilder b;
    b.begin(1, 0);
    b.setFill1(1, evenOdd);
    // The exact contour, finely cut, for the expected winding.
    Contour fine;
    Pt p0{double(d(rng)), double(d(rng))}, start = p0;
    b.moveTo(int32_t(p0.x), int32_t(p0.y));
    for (int i = 0; i < n; ++i) {
      const Pt c{double(d(rng)), double(d(rng))};
      const Pt p1 = i + 1 == n ? start : Pt{double(d(rng)), double(d(rng))};
      b.curveTo(int32_t(c.x), int32_t(c.y), int32_t(p1.x), int32_t(p1.y));
      for (int k = 0; k < 64; ++k) {
        const double t = k / 64.0, u = 1 - t;
        fine.push_back({u * u * p0.x + 2 * t * u * c.x + t * t * p1.x, u * u * p0.y + 2 * t * u * c.y + t * t * p1.y});
      }
      p0 = p1;
    }
    auto m = b.end();
    ASSERT_TRUE(m->flatten(1.0f));
    ASSERT_TRUE(m->triangulate(*m->regions()[0]));
    int wrong = 0;
    for (int i = 0; i < 50; ++i)
      for (int j = 0; j < 50; ++j) {
        const double x = 2000 * (i + 0.37) / 50, y = 2000 * (j + 0.61) / 50;
        if (distance({fine}, x, y) < 6.0) continue;
        const int w = winding({fine}, x, y);
        const bool in = evenOdd ? (w % 2) != 0 : w != 0;
        const int c = coverage(*m, x, y);
        if (c != (in ? 1 : 0) && ++wrong <= 3)
          ADD_FAILURE() << "round " << round << ": (" << x << ", " << y << ") covered " << c << ", inside " << in;
      }
  }
}


// Coordinates across the whole 32-bit range tessellate without overflow:
// the interior is covered once, the outside not at all.
TEST(ShapeMeshFills, ShapesSpanningTheWholeCoordinateRangeTessellate) {
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  ShapeMeshBuilder b;
  b.begin(1, 0);
  b.setFill1(1, false);
  b.moveTo(lo, lo);
  b.lineTo(hi, lo + 1000);
  b.curveTo(hi, hi, 0, hi);
  b.lineTo(lo, hi);
  b.lineTo(lo, lo);
  auto m = b.end();
  ASSERT_TRUE(m->flatten(1e12f));
  ASSERT_TRUE(m->triangulate(*m->regions()[0]));
  EXPECT_EQ(coverage(*m, 0.37e9, 0.61e9), 1);
  EXPECT_EQ(coverage(*m, -1.5e9, 1.2e9), 1);
  EXPECT_EQ(coverage(*m, 2.0e9, 2.1e9), 0);
}


// Many crossings and many edges: a star of 61 points joined 30 apart
// (about 1,800 crossings) and a comb of 2,000 teeth pointing up.
TEST(ShapeMeshFills, DenseCrossingsAndManyEdgesFillByTheirRule) {
  Contour star;
  for (int i = 0; i < 61; ++i) {
    const double a = 2 * M_PI * (i * 30 % 61) / 61.0;
    star.push_back({std::round(1000 + 1000 * std::cos(a)), std::round(1000 + 1000 * std::sin(a))});
  }
  for (bool evenOdd : {false, true}) expectFilledByRule({star}, evenOdd, "a star of 61 points");
  Contour comb;
  for (int i = 0; i < 2000; ++i) {
    comb.push_back({i * 20.0, 0});
    comb.push_back({i * 20.0 + 10, 3000});
  }
  comb.push_back({40000, 0});
  comb.push_back({40000, 4000});
  comb.push_back({0, 4000});
  auto m = filled({comb}, false);
  for (int i = 0; i < 2000; i += 97) {
    EXPECT_EQ(coverage(*m, i * 20.0 + 3.3, 2900.7), 1) << i;  // inside a tooth near its root
    EXPECT_EQ(coverage(*m, i * 20.0 + 10.3, 100.7), 0) << i;  // between two tips
  }
  EXPECT_EQ(coverage(*m, 20000.3, 3500.7), 1);
}

}  // namespace fills
}  // namespace
}  // namespace tq::gles

namespace tq::gles {
namespace {

// Many long edges crossing one another (a star of n points joined k
// apart): every slab of the sweep holds nearly all of them.
// square: a plain square region comes first (fill 1, the star fill 2).
std::unique_ptr<ShapeMesh> crossingStar(int32_t points, int64_t bound, bool square = false) {
  ShapeMeshBuilder b;
  b.setSweepWorkBound(bound);
  b.begin(2, 0);
  if (square) {
    b.setFill1(1, true);
    b.moveTo(30000, 0);
    for (auto [x, y] : {std::pair{31000, 0}, {31000, 1000}, {30000, 1000}, {30000, 0}}) b.lineTo(x, y);
  }
  b.setFill1(2, true);
  const double kPi = 3.14159265358979;
  const int32_t step = points / 2 - 1;
  for (int32_t i = 0; i <= points; ++i) {
    const double a = 2 * kPi * double((i * step) % points) / double(points);
    const int32_t x = int32_t(std::lround(20000 * std::cos(a))), y = int32_t(std::lround(20000 * std::sin(a)));
    if (i == 0) b.moveTo(x, y);
    else b.lineTo(x, y);
  }
  return b.end();
}

// The sweep's cost grows with slabs times the edges crossing them: past the
// mesh's bound the mesh is refused whole (no region keeps trapezoids made
// before the bound was reached), so the shape is drawn by another path.
TEST(ShapeMeshFaults, ASweepPastItsWorkBoundRefusesTheWholeMesh) {
  auto whole = crossingStar(201, ShapeMesh::kDefaultSweepWorkBound);
  ASSERT_FALSE(whole->disabled());
  const int64_t work = whole->sweepWork();
  EXPECT_GT(work, 1000);
  EXPECT_FALSE(whole->regions()[0]->trapezoids().empty());
  auto cut = crossingStar(201, work / 2);
  EXPECT_TRUE(cut->disabled());
  EXPECT_TRUE(cut->regions()[0]->trapezoids().empty());
  // A region cut whole before the one past the bound keeps nothing either.
  auto both = crossingStar(201, work / 2, true);
  ASSERT_EQ(both->regions().size(), 2u);
  EXPECT_TRUE(both->disabled());
  EXPECT_TRUE(both->regions()[0]->trapezoids().empty());
  EXPECT_TRUE(both->regions()[1]->trapezoids().empty());
  bool rebuilt = true;
  EXPECT_FALSE(cut->prepareDraw(100, rebuilt));
  EXPECT_FALSE(rebuilt);
  // A hostile shape (1,001 edges all crossing each other) stops at its
  // bound, a slab's count past it at most.
  auto hostile = crossingStar(1001, 200000);
  EXPECT_TRUE(hostile->disabled());
  EXPECT_LE(hostile->sweepWork(), 200000 + 3 * int64_t(hostile->edges().size()) + 1);
}

// The vertex array follows the scale in steps of a factor of two: a key
// within four of the one it was built with keeps it.
TEST(ShapeMeshDraws, TheVertexArrayIsRebuiltPastAFactorOfTwoOfScale) {
  ShapeMeshBuilder b;
  b.begin(1, 0);
  b.setFill1(1, true);
  b.moveTo(0, 0);
  b.curveTo(2000, -1000, 4000, 0);
  b.lineTo(4000, 3000);
  b.lineTo(0, 3000);
  b.lineTo(0, 0);
  auto m = b.end();
  struct Step {
    float scale;
    bool rebuilt;
  };
  // Scales relative to 1 (a quarter raster unit a twip, 4 units a pixel).
  const float base = 0.25f;
  int32_t firstKey = 0;
  for (const Step& s : {Step{1, true}, Step{1.9f, false}, Step{0.6f, false}, Step{2.1f, true}, Step{2.1f, false},
                        Step{1, true}}) {
    const int32_t key = m->toleranceKey(base * s.scale, 0, 0, base * s.scale, 4);
    if (!firstKey) firstKey = key;
    bool rebuilt = false;
    ASSERT_TRUE(m->prepareDraw(key, rebuilt)) << s.scale;
    EXPECT_EQ(rebuilt, s.rebuilt) << s.scale;
    EXPECT_FALSE(m->regions()[0]->triangleIndices().empty());
  }
  EXPECT_EQ(m->builtToleranceKey(), firstKey);
  // A sixteenth of a pixel is a quarter raster unit, 1 twip: a squared 1,
  // key 256; a singular or endless matrix takes the largest key, a huge
  // one the smallest.
  EXPECT_EQ(firstKey, 256);
  EXPECT_EQ(m->toleranceKey(0, 0, 0, 0, 4), 16777216);
  EXPECT_EQ(m->toleranceKey(1e9f, 0, 0, 1e9f, 4), 1);
  EXPECT_EQ(m->toleranceKey(std::numeric_limits<float>::infinity(), 0, 0, 1, 4), 16777216);
}

}  // namespace
}  // namespace tq::gles
