#include "render/gles/shape_mesh.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(r.mesh->regions().size(), 1u);
  EXPECT_EQ(r.mesh->regions()[0]->edgeIndices().size(), 4u);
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
  EXPECT_EQ(r.mesh->regions()[0]->edgeIndices().size(), 3u);
  EXPECT_FALSE(r.mesh->hasStrokeSets());
  EXPECT_TRUE(b.end() == nullptr);  // the builder keeps none
}

}  // namespace
}  // namespace tq::gles
