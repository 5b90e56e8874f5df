#include "render/gles/stroke_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace tq::gles {
namespace {

constexpr uint16_t kRound = 0, kBevel = 1, kMiter = 2;
constexpr uint16_t kCapRound = 0, kCapNone = 1, kCapSquare = 2;

uint16_t flags(uint16_t join, uint16_t startCap, uint16_t endCap) {
  return uint16_t(join << 4 | startCap << 6 | endCap << 8);
}

StrokeCentreLine polyline(std::vector<std::pair<int, int>> points, int32_t width, uint16_t lineFlags,
                          uint16_t miter = 4 * 256) {
  StrokeCentreLine l;
  l.width = width;
  l.lineFlags = lineFlags;
  l.miterLimit = miter;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const auto [x0, y0] = points[i];
    const auto [x1, y1] = points[i + 1];
    l.segments.push_back({x0, y0, (x0 + x1) / 2, (y0 + y1) / 2, x1, y1, true});
  }
  return l;
}

bool covered(const StrokeMesh& m, double x, double y) {
  const std::vector<float>& t = m.triangles;
  for (size_t i = 0; i + 6 <= t.size(); i += 6) {
    auto side = [&](int a, int b) {
      return (t[i + 2 * b] - t[i + 2 * a]) * (y - t[i + 2 * a + 1]) - (t[i + 2 * b + 1] - t[i + 2 * a + 1]) * (x - t[i + 2 * a]);
    };
    if (side(0, 1) >= 0 && side(1, 2) >= 0 && side(2, 0) >= 0) return true;
  }
  return false;
}

double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
  const double t = len > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len, 0.0, 1.0) : 0;
  return std::hypot(ax + t * dx - px, ay + t * dy - py);
}

// The mesh against an exact description of the stroke's area: every grid
// point farther than `band` from the area's border must be in it or out
// of it as described (signed distance: negative inside).
void expectArea(const char* name, const StrokeMesh& m, const std::function<double(double, double)>& signedDistance,
                double band = 1.0) {
  int wrong = 0, checked = 0;
  for (double y = -80; y <= 280; y += 2.5) {
    for (double x = -80; x <= 330; x += 2.5) {
      const double d = signedDistance(x, y);
      if (std::fabs(d) <= band) continue;
      ++checked;
      if (covered(m, x, y) != (d < 0) && ++wrong <= 3) ADD_FAILURE() << name << ": (" << x << ", " << y << ") d " << d;
    }
  }
  EXPECT_GT(checked, 1000) << name;
  EXPECT_EQ(wrong, 0) << name;
}

// Signed distances of boxes (axis-aligned) and their differences.
double box(double x, double y, double x0, double y0, double x1, double y1) {
  const double dx = std::max(x0 - x, x - x1), dy = std::max(y0 - y, y - y1);
  return dx > 0 && dy > 0 ? std::hypot(dx, dy) : std::max(dx, dy);
}

TEST(StrokeMesh, OutlinesEqualTheStrokedAreaForEachCapAndJoin) {
  const int32_t w = 40;  // half width 20
  const double h = 20;
  {
    const StrokeMesh m = StrokeMesh::build(polyline({{0, 0}, {200, 0}}, w, flags(kRound, kCapNone, kCapNone)), 0.25f);
    expectArea("butt", m, [&](double x, double y) { return box(x, y, 0, -h, 200, h); });
    EXPECT_EQ(m.counts.caps, 0);
  }
  {
    const StrokeMesh m = StrokeMesh::build(polyline({{0, 0}, {200, 0}}, w, flags(kRound, kCapSquare, kCapSquare)), 0.25f);
    expectArea("square caps", m, [&](double x, double y) { return box(x, y, -h, -h, 200 + h, h); });
    EXPECT_EQ(m.counts.caps, 2);
  }
  {
    const StrokeMesh m = StrokeMesh::build(polyline({{0, 0}, {200, 0}}, w, flags(kRound, kCapRound, kCapRound)), 0.25f);
    expectArea("round caps", m, [&](double x, double y) { return segmentDistance(x, y, 0, 0, 200, 0) - h; });
  }
  // A closed square: no caps, a join at each of its four corners.
  const std::vector<std::pair<int, int>> square{{0, 0}, {200, 0}, {200, 200}, {0, 200}, {0, 0}};
  auto ring = [&](double x, double y, double outer) { return std::max(outer, -box(x, y, h, h, 200 - h, 200 - h)); };
  {
    const StrokeMesh m = StrokeMesh::build(polyline(square, w, flags(kMiter, kCapRound, kCapRound)), 0.25f);
    expectArea("miter square", m, [&](double x, double y) { return ring(x, y, box(x, y, -h, -h, 200 + h, 200 + h)); });
    EXPECT_EQ(m.counts.joins, 4);
    EXPECT_EQ(m.counts.miterTips, 4);
    EXPECT_EQ(m.counts.caps, 0);
  }
  {
    const StrokeMesh m = StrokeMesh::build(polyline(square, w, flags(kBevel, kCapRound, kCapRound)), 0.25f);
    expectArea("bevel square", m, [&](double x, double y) {
      // The miter square less each corner beyond the bevel's line.
      double outer = box(x, y, -h, -h, 200 + h, 200 + h);
      const double s = std::sqrt(0.5);
      for (auto [cx, cy, sx, sy] : {std::array<double, 4>{0, 0, -1, -1}, {200, 0, 1, -1}, {200, 200, 1, 1}, {0, 200, -1, 1}})
        outer = std::max(outer, ((x - cx) * sx + (y - cy) * sy) * s - h * s);
      return ring(x, y, outer);
    });
  }
  {
    const StrokeMesh m = StrokeMesh::build(polyline(square, w, flags(kRound, kCapNone, kCapNone)), 0.25f);
    expectArea("round square", m, [&](double x, double y) {
      double d = 1e9;
      for (size_t i = 0; i + 1 < square.size(); ++i)
        d = std::min(d, segmentDistance(x, y, square[i].first, square[i].second, square[i + 1].first, square[i + 1].second));
      return d - h;
    });
  }
  // A path that may not close (the no-close flag) keeps its caps.
  {
    const StrokeMesh m = StrokeMesh::build(polyline(square, w, flags(kMiter, kCapSquare, kCapSquare) | 0x400), 0.25f);
    EXPECT_EQ(m.counts.caps, 2);
    EXPECT_EQ(m.counts.joins, 3);
  }
}

TEST(StrokeMesh, MitersPastTheLimitAreCutAndTurnsBackHaveNoTip) {
  // A sharp corner at (200, 0): its tip would lie far right of it.
  const std::vector<std::pair<int, int>> sharp{{0, 0}, {200, 0}, {0, 40}};
  // How far the mesh reaches from the corner along the tip's direction
  // (outward between the incoming and the reversed outgoing direction).
  const double ox = 1 + 200 / std::hypot(200, 40), oy = -40 / std::hypot(200, 40), ol = std::hypot(ox, oy);
  auto reach = [&](const StrokeMesh& m) {
    double r = 0;
    for (size_t i = 0; i + 2 <= m.triangles.size(); i += 2)
      r = std::max(r, ((m.triangles[i] - 200) * ox + m.triangles[i + 1] * oy) / ol);
    return 200 + r;
  };
  const StrokeMesh whole = StrokeMesh::build(polyline(sharp, 40, flags(kMiter, kCapNone, kCapNone), 65535), 0.25f);
  EXPECT_EQ(whole.counts.miterTips, 1);
  EXPECT_GT(reach(whole), 200 + 20 * 8);
  const StrokeMesh cut = StrokeMesh::build(polyline(sharp, 40, flags(kMiter, kCapNone, kCapNone), 384), 0.25f);
  EXPECT_EQ(cut.counts.cutMiters, 1);
  // Cut at 1.5 x the half width from the corner along the tip direction
  // (the outline's ends lie on whole units, so the tip's direction is
  // within a few hundredths of the exact one).
  EXPECT_LE(reach(cut), 200 + 30 + 0.1);
  EXPECT_GT(reach(cut), 200 + 28);
  // A limit below 1 counts as 1.
  const StrokeMesh low = StrokeMesh::build(polyline(sharp, 40, flags(kMiter, kCapNone, kCapNone), 100), 0.25f);
  EXPECT_LE(reach(low), 200 + 20 + 0.1);

  // Straight back: a round join is a disc there, a miter adds nothing.
  const std::vector<std::pair<int, int>> back{{0, 0}, {200, 0}, {100, 0}};
  const StrokeMesh round = StrokeMesh::build(polyline(back, 40, flags(kRound, kCapNone, kCapNone)), 0.25f);
  EXPECT_TRUE(covered(round, 215, 0));
  const StrokeMesh miter = StrokeMesh::build(polyline(back, 40, flags(kMiter, kCapNone, kCapNone)), 0.25f);
  EXPECT_FALSE(covered(miter, 205, 0));
  EXPECT_EQ(miter.counts.miterTips + miter.counts.cutMiters, 0);
}

TEST(StrokeMesh, CurvesStayWithinTheToleranceOfTheirOffsets) {
  StrokeCentreLine l;
  l.width = 20;
  l.lineFlags = flags(kRound, kCapNone, kCapNone);
  l.segments.push_back({0, 0, 100, 200, 200, 0, false});
  const StrokeMesh m = StrokeMesh::build(l, 0.25f);
  // The distance to the curve and the parameter of its nearest point.
  auto distance = [](double x, double y, double& nearest) {
    double d = 1e9;
    for (int i = 0; i <= 2000; ++i) {
      const double t = i / 2000.0, u = 1 - t;
      const double e = std::hypot(2 * u * t * 100 + t * t * 200 - x, 2 * u * t * 200 - y);
      if (e < d) d = e, nearest = t;
    }
    return d;
  };
  int wrong = 0, inside = 0;
  for (double y = -20; y <= 120; y += 1.5) {
    for (double x = -10; x <= 210; x += 1.5) {
      // Away from the butt ends (nearest to an end point: beyond them; the
      // ends' offsets are rounded to whole units, which turns the butt
      // lines a little).
      double t = 0;
      const double d = distance(x, y, t);
      if (std::fabs(d - 10) < 0.75 || t <= 0.02 || t >= 0.98) continue;
      inside += d < 10;
      if (covered(m, x, y) != (d < 10) && ++wrong <= 5) ADD_FAILURE() << "(" << x << ", " << y << ") d " << d;
    }
  }
  EXPECT_GT(inside, 500);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(m.counts.pieces, 8);
}

TEST(StrokeMesh, EveryTriangleTurnsOneWayAndDegenerateRunsBuildNothing) {
  StrokeCentreLine l = polyline({{0, 0}, {300, 10}, {20, 250}, {0, 0}}, 30, flags(kRound, kCapRound, kCapRound));
  l.segments.push_back({0, 0, 400, 400, -100, 300, false});
  const StrokeMesh m = StrokeMesh::build(l, 0.25f);
  ASSERT_FALSE(m.empty());
  for (size_t i = 0; i + 6 <= m.triangles.size(); i += 6) {
    const float* t = &m.triangles[i];
    ASSERT_GT((t[2] - t[0]) * (t[5] - t[1]) - (t[3] - t[1]) * (t[4] - t[0]), 0) << i / 6;
  }
  StencilPath path;
  m.appendTo(path);
  EXPECT_TRUE(path.nonZero);
  EXPECT_EQ(path.triangles.size(), m.triangles.size());
  EXPECT_EQ(path.xmin, m.xmin);
  EXPECT_EQ(path.ymax, m.ymax);

  EXPECT_TRUE(StrokeMesh::build(StrokeCentreLine{}, 0.25f).empty());
  StrokeCentreLine zero = polyline({{0, 0}, {100, 0}}, 0, 0);
  EXPECT_TRUE(StrokeMesh::build(zero, 0.25f).empty());
  // Coordinates at the ends of the integer range build finite triangles.
  StrokeCentreLine far = polyline({{INT32_MIN + 1, 0}, {INT32_MAX, 0}}, 65535, flags(kRound, kCapSquare, kCapRound));
  far.segments.push_back({INT32_MAX, 0, INT32_MAX, INT32_MAX, 0, INT32_MAX, false});
  const StrokeMesh big = StrokeMesh::build(far, 0.25f);
  for (float v : big.triangles) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace tq::gles
