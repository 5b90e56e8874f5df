/*
 * Works on an unfitted and a fitted copy of each coordinate: every measurement reads the first and
 * every move writes the second, so stages never see each other's shifts. Path records become rings
 * of points, then axis-parallel edges, merged chains and paired stems, linked by vector indices.
 * Stems on each axis are placed in whole pixel rows, points between moved ones are interpolated,
 * and the result goes back into the same records. The stages must run in this order, since each
 * relies on links or flags set by the one before.
 */
#include "text/antialias/ideograph_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/numeric/double_to_int.h"

namespace tq::text {

namespace {

// In pixels. Serves both as the slant an edge may have and as the distance within which parallel
// edges merge.
constexpr double kEdgeTolerance = 0.125;
// Pairing and nesting are quadratic; ideographs have a few hundred records.
// Longer paths are drawn unfitted, in bounded time.
constexpr uint32_t kMaxFittedRecords = 2048;

// A curve record yields two points, its control point and its end, both carrying the same record
// index. prev and next are indices into the point vector and form a ring per contour.
struct FitPoint {
  double ux, uy;  // unfitted
  double fx, fy;  // fitted
  bool control = false, fitX = false, fitY = false;
  int32_t contour = 0, prev = 0, next = 0;
  uint32_t record = 0;
};

struct FitContour {
  double x0, y0, x1, y1, area;
  int32_t first, count;
  int32_t parent = -1, root = -1;
  bool closedByRepeat = false;  // its last record repeated the first point
  uint32_t closingRecord = 0;
};

// Once merged, only the chain head's extents, sum and point count describe the whole chain. Its
// coord stays that of its own first point.
struct FitEdge {
  int32_t a, b;
  bool horizontal;
  int32_t dir;
  double coord;
  double ext0, ext1;      // along the edge
  double range0, range1;  // of the coordinate
  int32_t root;
  int32_t head = -1;      // the chain it was merged into (itself when it starts one)
  int32_t chainNext = -1;
  int32_t partner = -1, partnerOf = -1;
  double sum = 0;  // coordinates of the chain's points, for its mean
  int32_t points = 0;
};

// p is the mean coordinate of the first edge. row is the pixel holding p, and altRow is the row
// before it when p lies in the pixel's first half: 3.3 gives 3 and 2, while 3.7 gives 3 and 3.
// canDrop lets the stem take altRow alone; canPush lets it do so together with the stems before
// it.
struct FitStem {
  int32_t first;  // chain head of the first edge
  double width, p;
  double ext0, ext1;
  int32_t row, altRow;
  bool canDrop = false, canPush = false;
  int32_t neighbours[4];
  int32_t neighbourCount = 0;
};

inline double along(const FitPoint& p, bool horizontal) { return horizontal ? p.ux : p.uy; }
inline double across(const FitPoint& p, bool horizontal) { return horizontal ? p.uy : p.ux; }

// Visits stems in ascending position, so a stem's neighbours, which all have lower indices,
// already have a row when it is placed. Later stems may still move them to altRow, once. Points
// are moved only after all rows are settled.
void fitStems(std::vector<FitStem>& stems, std::vector<FitEdge>& edges, std::vector<FitPoint>& points,
              bool horizontal, double blend) {
  // Sorted by position, the first of equal ones first.
  std::stable_sort(stems.begin(), stems.end(), [](const FitStem& a, const FitStem& b) { return a.p < b.p; });
  const int32_t n = int32_t(stems.size());
  auto overlaps = [](const FitStem& a, const FitStem& b) {
    // Extents that merely touch end to end do not count: 0..10 and 9.9..20 fail, because 9.8 is
    // less than 9.9.
    return a.ext1 - 0.2 >= b.ext0 && b.ext1 - 0.2 >= a.ext0;
  };
  for (int32_t s = 1; s < n; ++s) {
    FitStem& S = stems[size_t(s)];
    for (int32_t k = s - 1; k >= 0 && S.neighbourCount < 4; --k) {
      const FitStem& N = stems[size_t(k)];
      // Rows still have their initial values here and rise with the sort, so no earlier stem can
      // be nearer and the search may stop.
      if (int64_t(S.row) - N.row > 3) break;
      if (!overlaps(S, N)) continue;
      bool shadowed = false;
      // A stem hidden behind an already found neighbour is skipped, as its spacing is handled
      // through that neighbour.
      for (int32_t m = 0; m < S.neighbourCount; ++m) shadowed |= overlaps(N, stems[size_t(S.neighbours[m])]);
      if (!shadowed) S.neighbours[S.neighbourCount++] = k;
    }
  }
  for (int32_t s = 0; s < n; ++s) {
    FitStem& S = stems[size_t(s)];
    S.canPush = true;
    if (S.neighbourCount == 0) {
      S.canDrop = S.row > S.altRow;
      continue;
    }
    for (int32_t m = 0; m < S.neighbourCount; ++m) {
      FitStem& N = stems[size_t(S.neighbours[m])];
      // Only directly adjacent rows conflict, since no empty row is left between the stems.
      // Remedies go from cheapest to widest: drop N, push N with its predecessors, or move S up.
      if (int64_t(S.row) - N.row != 1) continue;
      if (N.canDrop) {
        N.row = N.altRow;
        N.canDrop = N.canPush = false;
      } else if (N.canPush) {
        // N and every stem reachable from it that may still be pushed.
        std::vector<int32_t> queue{S.neighbours[m]};
        // Guards against queueing a stem twice when several paths lead to it.
        std::vector<bool> seen(size_t(n), false);
        seen[size_t(S.neighbours[m])] = true;
        for (size_t q = 0; q < queue.size(); ++q) {
          FitStem& P = stems[size_t(queue[q])];
          P.row = P.altRow;
          P.canDrop = P.canPush = false;
          for (int32_t j = 0; j < P.neighbourCount; ++j) {
            const int32_t t = P.neighbours[j];
            if (!seen[size_t(t)] && stems[size_t(t)].canPush) {
              seen[size_t(t)] = true;
              queue.push_back(t);
            }
          }
        }
      } else if (S.row == S.altRow) {
        // Taken only when p lies in the second half of its pixel, so the next row is the nearer
        // alternative.
        S.row += 1;
      }
    }
    for (int32_t m = 0; m < S.neighbourCount; ++m) {
      const FitStem& N = stems[size_t(S.neighbours[m])];
      // Pushing S later would need every neighbour to give way too, and would gain nothing if
      // their alternative rows were also adjacent.
      if (!N.canPush || std::abs(int64_t(N.altRow) - S.altRow) <= 1) S.canPush = false;
    }
    const FitStem* T = nullptr;
    for (int32_t m = 0; m < S.neighbourCount; ++m) {
      const FitStem& N = stems[size_t(S.neighbours[m])];
      if (!T || N.row > T->row) T = &N;
    }
    // The gap could not be opened, so S shares the row of its closest neighbour and is frozen
    // there.
    if (int64_t(S.row) - T->row == 1) {
      S.row = T->row;
      S.canDrop = S.canPush = false;
    } else {
      S.canDrop = S.row > S.altRow && int64_t(S.altRow) - T->row > 1;
    }
  }
  for (const FitStem& S : stems) {
    // Shift that brings the first edge's mean to the centre of its row: p 3.3 on row 2 gives -0.8,
    // landing at 2.5.
    const double e = S.row - S.p + 0.5;
    const double w = S.width;
    const double wide = std::max(w, 0.5);
    // Widths of a pixel or more are kept. Thinner ones start from at least 0.5 and approach 1 with
    // blend: 0.4 at blend 0.5 gives 0.75.
    const double fitted = wide >= 1 ? wide : (1 - blend) * wide + blend;
    auto move = [&](int32_t head, double by) {
      for (int32_t k = head; k >= 0; k = edges[size_t(k)].chainNext) {
        for (int32_t id : {edges[size_t(k)].a, edges[size_t(k)].b}) {
          FitPoint& pt = points[size_t(id)];
          bool& done = horizontal ? pt.fitY : pt.fitX;
          // Consecutive edges of a chain share a point, which must not be shifted twice. A corner
          // has one flag per axis, so it can still move in both.
          if (done) continue;
          (horizontal ? pt.fy : pt.fx) += by;
          done = true;
        }
      }
    };
    move(S.first, e);
    // The whole change of width goes to the second edge, so the first stays centred.
    move(edges[size_t(S.first)].partner, e + fitted - w);
  }
}

// Points between fitted ones follow them, per contour and axis.
void interpolate(std::vector<FitPoint>& points, const FitContour& c, bool xAxis) {
  std::vector<int32_t> fitted;
  int32_t id = c.first;
  for (int32_t k = 0; k < c.count; ++k, id = points[size_t(id)].next) {
    if (xAxis ? points[size_t(id)].fitX : points[size_t(id)].fitY) fitted.push_back(id);
  }
  // With fewer than two anchors there is no span to interpolate over, and the contour's other
  // points keep their place on this axis.
  if (fitted.size() < 2) return;
  auto u = [&](int32_t i) { return xAxis ? points[size_t(i)].ux : points[size_t(i)].uy; };
  auto f = [&](int32_t i) -> double& { return xAxis ? points[size_t(i)].fx : points[size_t(i)].fy; };
  for (size_t k = 0; k < fitted.size(); ++k) {
    // The last anchor pairs with the first, covering the stretch across the contour's start.
    const int32_t a = fitted[k], b = fitted[(k + 1) % fitted.size()];
    const double ua = u(a), ub = u(b), fa = f(a), fb = f(b);
    for (int32_t p = points[size_t(a)].next; p != b; p = points[size_t(p)].next) {
      const double up = u(p);
      // Avoids a division by zero; the points shift along with a.
      if (ua == ub) {
        f(p) = fa + (up - ua);
        continue;
      }
      const double t = (up - ua) / (ub - ua);
      // Points beyond the span move rigidly with the nearer anchor. With anchors 2 to 2.5 and 4 to
      // 5.5, a point at 3 goes to 4 and one at 5 goes to 6.5.
      f(p) = t < 0 ? fa + (up - ua) : t > 1 ? fb + (up - ub) : fa + t * (fb - fa);
    }
  }
}

}  // namespace

bool fitIdeographOutline(PathRecord* path, uint32_t count, float pixelScale) {
  if (count == 0 || path[0].kind != kPathMoveTo) return false;
  // The count test must come first, as path[1] exists only from two records on.
  if (count == 1 || path[1].kind == kPathMoveTo) return false;
  if (count > kMaxFittedRecords) return false;
  const double x = pixelScale;
  const double widest = 0.0999908447265625 * x;
  // 0 up to a scale of 14, 0.5 at 22, and 1 from 30 on.
  const double blend = std::clamp(0.0625 * x - 0.875, 0.0, 1.0);

  // 1. Points and contours.
  std::vector<FitPoint> points;
  std::vector<FitContour> contours;
  // Needs a contour to be open already, which the check for a leading move-to guarantees.
  auto addPoint = [&](double px, double py, bool control, uint32_t record) {
    FitPoint p;
    p.ux = p.fx = px, p.uy = p.fy = py;
    p.control = control;
    p.record = record;
    p.contour = int32_t(contours.size()) - 1;
    points.push_back(p);
    contours.back().count++;
  };
  // Must run before the next contour's first point is added, because it takes points.back() as
  // this contour's last.
  auto closeContour = [&] {
    FitContour& c = contours.back();
    // A contour closes only when its last point repeats its first: a real
    // last point that differs is kept.
    if (c.count > 1) {
      const FitPoint& first = points[size_t(c.first)];
      const FitPoint& last = points.back();
      if (!last.control && last.ux == first.ux && last.uy == first.uy) {
        c.closedByRepeat = true;
        c.closingRecord = last.record;
        points.pop_back();
        c.count--;
      }
    }
    for (int32_t k = 0; k < c.count; ++k) {
      FitPoint& p = points[size_t(c.first + k)];
      p.prev = c.first + (k + c.count - 1) % c.count;
      p.next = c.first + (k + 1) % c.count;
    }
  };
  for (uint32_t k = 0; k < count; ++k) {
    const PathRecord& r = path[k];
    if (r.kind == kPathMoveTo) {
      if (!contours.empty()) closeContour();
      contours.push_back({0, 0, 0, 0, 0, int32_t(points.size()), 0});
      addPoint(r.x, r.y, false, k);
    } else if (r.kind == kPathLineTo) {
      addPoint(r.x, r.y, false, k);
    } else if (r.kind == kPathCurveTo) {
      addPoint(r.cx, r.cy, true, k);
      addPoint(r.x, r.y, false, k);
    }
  }
  closeContour();
  // A trailing contour of one point is dropped, and its record keeps its original coordinates.
  // Being last, it can go without disturbing any index.
  if (contours.size() > 1 && contours.back().count == 1) {
    points.pop_back();
    contours.pop_back();
  }
  // Control points count too, so a box may be larger than the drawn curve.
  for (FitContour& c : contours) {
    c.x0 = c.y0 = INFINITY, c.x1 = c.y1 = -INFINITY;
    for (int32_t k = 0; k < c.count; ++k) {
      const FitPoint& p = points[size_t(c.first + k)];
      c.x0 = std::min(c.x0, p.ux), c.x1 = std::max(c.x1, p.ux);
      c.y0 = std::min(c.y0, p.uy), c.y1 = std::max(c.y1, p.uy);
    }
    c.area = (c.x1 - c.x0) * (c.y1 - c.y0);
  }

  // 2. Orientation, from the topmost point's turn.
  int32_t top = 0;
  for (int32_t k = 1; k < int32_t(points.size()); ++k) {
    if (points[size_t(k)].uy < points[size_t(top)].uy) top = k;
  }
  const FitPoint& v = points[size_t(top)];
  const FitPoint& pv = points[size_t(v.prev)];
  const FitPoint& nx = points[size_t(v.next)];
  const double turn = (pv.ux - v.ux) * (nx.uy - v.uy) - (nx.ux - v.ux) * (pv.uy - v.uy);
  // A clockwise square on screen, starting at its top left corner, has prev below and next to the
  // right: turn is negative and R is 0. For a nearly straight top the x order of the two
  // neighbours decides.
  const int32_t R = (turn > 1.0 / 1024 || (turn >= -1.0 / 1024 && pv.ux >= nx.ux)) ? 1 : 0;

  // 3. Nesting: each contour's parent is the first larger one holding its box.
  std::vector<int32_t> order(contours.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = int32_t(k);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return contours[size_t(a)].area < contours[size_t(b)].area; });
  // A parent always comes later in the order, so parent links cannot form a cycle, even between
  // identical boxes.
  for (size_t k = 0; k < order.size(); ++k) {
    FitContour& c = contours[size_t(order[k])];
    for (size_t j = k + 1; j < order.size(); ++j) {
      const FitContour& o = contours[size_t(order[j])];
      if (o.x0 <= c.x0 && o.y0 <= c.y0 && c.x1 <= o.x1 && c.y1 <= o.y1) {
        c.parent = order[j];
        break;
      }
    }
  }
  for (size_t k = 0; k < contours.size(); ++k) {
    int32_t r = int32_t(k);
    for (size_t guard = 0; contours[size_t(r)].parent >= 0 && guard <= contours.size(); ++guard)
      r = contours[size_t(r)].parent;
    // Edges merge and pair only under one root, which lets an outer contour form stems with its
    // counters but not with a separate shape.
    contours[k].root = r;
  }

  // 4. Edges between consecutive on-curve points, listed under the root.
  std::vector<FitEdge> edges;
  for (const FitContour& c : contours) {
    for (int32_t k = 0; k < c.count; ++k) {
      const int32_t a = c.first + k, b = points[size_t(a)].next;
      if (a == b || points[size_t(a)].control || points[size_t(b)].control) continue;
      const FitPoint& A = points[size_t(a)];
      const FitPoint& B = points[size_t(b)];
      FitEdge e{};
      e.a = a, e.b = b;
      // Tested first, so a segment shorter than the tolerance both ways counts as horizontal.
      if (std::fabs(B.uy - A.uy) < kEdgeTolerance) {
        e.horizontal = true;
      } else if (std::fabs(B.ux - A.ux) < kEdgeTolerance) {
        e.horizontal = false;
      } else {
        continue;
      }
      e.dir = along(B, e.horizontal) > along(A, e.horizontal) ? 1 : 0;
      e.coord = across(A, e.horizontal);
      e.ext0 = std::min(along(A, e.horizontal), along(B, e.horizontal));
      e.ext1 = std::max(along(A, e.horizontal), along(B, e.horizontal));
      e.range0 = std::min(across(A, e.horizontal), across(B, e.horizontal));
      e.range1 = std::max(across(A, e.horizontal), across(B, e.horizontal));
      e.root = c.root;
      e.head = -1, e.chainNext = -1, e.partner = -1, e.partnerOf = -1;
      e.sum = across(A, e.horizontal) + across(B, e.horizontal);
      e.points = 2;
      edges.push_back(e);
    }
  }

  // 5. Merging of nearly collinear edges of one direction.
  const int32_t ne = int32_t(edges.size());
  for (int32_t i = 0; i < ne; ++i) {
    FitEdge& h = edges[size_t(i)];
    if (h.head >= 0) continue;
    h.head = i;
    int32_t tail = i;
    for (int32_t j = i + 1; j < ne; ++j) {
      FitEdge& g = edges[size_t(j)];
      if (g.head >= 0 || g.root != h.root || g.horizontal != h.horizontal || g.dir != h.dir) continue;
      // Compared with the head rather than the previous member, so a chain cannot drift: of 5.0,
      // 5.1 and 5.2 the last starts its own. Gaps along the edge do not matter.
      if (std::fabs(g.coord - h.coord) >= kEdgeTolerance) continue;
      g.head = i;
      edges[size_t(tail)].chainNext = j;
      tail = j;
      h.ext0 = std::min(h.ext0, g.ext0), h.ext1 = std::max(h.ext1, g.ext1);
      h.range0 = std::min(h.range0, g.range0), h.range1 = std::max(h.range1, g.range1);
      h.sum += g.sum, h.points += g.points;
    }
  }

  // 6. Pairing into stems.
  for (int32_t i = 0; i < ne; ++i) {
    FitEdge& F = edges[size_t(i)];
    if (F.head != i) continue;
    // Keeps only edges that can be the top or left side of a stem. With R 0 these run rightward or
    // upward. Partners run the opposite way, so no chain belongs to two stems.
    if (F.horizontal ? F.dir == R : F.dir != R) continue;
    int32_t best = -1;
    double bestD = 0;
    for (int32_t j = 0; j < ne; ++j) {
      const FitEdge& G = edges[size_t(j)];
      if (j == i || G.head != j || G.root != F.root || G.horizontal != F.horizontal || G.dir == F.dir) continue;
      const double d = G.coord - F.coord;
      if (!(d > 0 && d <= widest)) continue;
      const double overlap = std::min(F.ext1, G.ext1) - std::max(F.ext0, G.ext0);
      // The sides must face each other over at least 1/32 of the longer one, 0.3125 px for a
      // length of 10.
      if (overlap < std::max(F.ext1 - F.ext0, G.ext1 - G.ext0) / 32) continue;
      if (best < 0 || d <= bestD) best = j, bestD = d;
    }
    if (best < 0) continue;
    FitEdge& G = edges[size_t(best)];
    // An edge claimed twice goes to the closer first edge, or to the later one on a tie. The loser
    // does not search again and forms no stem.
    if (G.partnerOf >= 0) {
      FitEdge& A = edges[size_t(G.partnerOf)];
      if (F.coord < A.coord) continue;
      A.partner = -1;
    }
    F.partner = best;
    G.partnerOf = i;
  }
  std::vector<FitStem> stems[2];  // horizontal, vertical
  for (int32_t i = 0; i < ne; ++i) {
    const FitEdge& F = edges[size_t(i)];
    if (F.head != i || F.partner < 0) continue;
    const FitEdge& G = edges[size_t(F.partner)];
    FitStem s{};
    s.first = i;
    s.p = F.sum / F.points;
    s.width = G.sum / G.points - s.p;
    s.ext0 = std::min(F.ext0, G.ext0), s.ext1 = std::max(F.ext1, G.ext1);
    const double whole = std::trunc(s.p);
    // The clamp leaves room for the steps of one row up or down and for row differences.
    s.row = std::clamp(numeric::saturatingDoubleToInt32(whole), -1000000000, 1000000000);
    s.altRow = s.p < whole + 0.5 ? s.row - 1 : s.row;
    stems[F.horizontal ? 0 : 1].push_back(s);
  }
  // The axes are independent: horizontal stems change only y and vertical ones only x.
  fitStems(stems[0], edges, points, true, blend);
  fitStems(stems[1], edges, points, false, blend);
  for (const FitContour& c : contours) {
    interpolate(points, c, true);
    interpolate(points, c, false);
  }

  // Write back, the repeated closing point taking its first point's place.
  for (const FitPoint& p : points) {
    PathRecord& r = path[p.record];
    if (p.control) {
      r.cx = float(p.fx), r.cy = float(p.fy);
    } else {
      r.x = float(p.fx), r.y = float(p.fy);
    }
  }
  // These points were removed from the rings, so without this the contour would end at its
  // unfitted start.
  for (const FitContour& c : contours) {
    if (!c.closedByRepeat) continue;
    const FitPoint& first = points[size_t(c.first)];
    path[c.closingRecord].x = float(first.fx);
    path[c.closingRecord].y = float(first.fy);
  }
  // Also the result when no stem was found.
  return true;
}

}  // namespace tq::text
