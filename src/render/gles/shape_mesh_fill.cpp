// Fill tessellation of shape meshes: a plane sweep in x cuts each fill
// region, by its rule, into trapezoid slabs between consecutive integer x
// positions (crossings found and the sweep line's order kept), chained
// where one slab continues another; after each flattening every chain is
// an x-monotone polygon whose sides are its edges' flattened points, and
// is triangulated.
#include <algorithm>
#include <new>
#include <cmath>
#include <cstdint>
#include <queue>

#include "render/gles/shape_mesh.h"

namespace tq::gles {

namespace {

struct SweepIPoint {
  int64_t x, y;
};

// y of an edge at integer x, and the direction there.
struct SweepEdgeAt {
  int32_t y;
  int64_t dx, dy;
};

SweepEdgeAt edgeAt(const MeshEdge& e, int64_t x) {
  const bool straight = e.flags & MeshEdge::kStraight;
  if (x <= e.x0) return {e.y0, straight ? int64_t(e.x1) - e.x0 : int64_t(e.cx) - e.x0, straight ? int64_t(e.y1) - e.y0 : int64_t(e.cy) - e.y0};
  if (x >= e.x1) return {e.y1, straight ? int64_t(e.x1) - e.x0 : int64_t(e.x1) - e.cx, straight ? int64_t(e.y1) - e.y0 : int64_t(e.y1) - e.cy};
  if (straight) {
    const int64_t dx = int64_t(e.x1) - e.x0, dy = int64_t(e.y1) - e.y0;
    // Spans of 2^32 twips make the product pass 64 bits.
    return {int32_t(e.y0 + int64_t(__int128(dy) * (x - e.x0) / dx)), dx, dy};
  }
  // Halve the curve in integer steps until a midpoint lands on x.
  SweepIPoint p0{e.x0, e.y0}, c{e.cx, e.cy}, p1{e.x1, e.y1};
  for (int i = 0; i < 80; ++i) {
    const SweepIPoint f{p0.x + c.x, p0.y + c.y}, h{c.x + p1.x, c.y + p1.y};
    const SweepIPoint m{(f.x + h.x) / 4, (f.y + h.y) / 4};
    if (m.x == x) return {int32_t(m.y), p1.x - p0.x, p1.y - p0.y};
    if (x < m.x) {
      c = {f.x / 2, f.y / 2};
      p1 = m;
    } else {
      c = {h.x / 2, h.y / 2};
      p0 = m;
    }
    // Integer halving can leave x at an end of the part kept.
    if (x <= p0.x) return {int32_t(p0.y), p1.x - p0.x, p1.y - p0.y};
    if (x >= p1.x) return {int32_t(p1.y), p1.x - p0.x, p1.y - p0.y};
  }
  return {int32_t(p0.y), p1.x - p0.x, p1.y - p0.y};
}

// The same in floats for the trapezoids' corner vertices.
double edgeYAt(const MeshEdge& e, double x) {
  if (x <= e.x0) return e.y0;
  if (x >= e.x1) return e.y1;
  if (e.flags & MeshEdge::kStraight) return (x - e.x0) * (double(e.y1) - e.y0) / (double(e.x1) - e.x0) + e.y0;
  double x0 = e.x0, y0 = e.y0, cx = e.cx, cy = e.cy, x1 = e.x1, y1 = e.y1;
  for (int i = 0; i < 60; ++i) {
    const double mx = (x0 + 2 * cx + x1) * 0.25, my = (y0 + 2 * cy + y1) * 0.25;
    if (std::fabs(mx - x) < 1e-6 || x1 - x0 < 1e-6) return my;
    if (x < mx) {
      cx = (x0 + cx) * 0.5;
      cy = (y0 + cy) * 0.5;
      x1 = mx;
      y1 = my;
    } else {
      cx = (cx + x1) * 0.5;
      cy = (cy + y1) * 0.5;
      x0 = mx;
      y0 = my;
    }
  }
  return (y0 + y1) * 0.5;
}

// y of a stored (x-monotone) edge at x, from the curve's own parameter.
double edgeYExact(const MeshEdge& e, double x) {
  if (x <= e.x0) return e.y0;
  if (x >= e.x1) return e.y1;
  if (e.flags & MeshEdge::kStraight) return e.y0 + (double(e.y1) - e.y0) * (x - e.x0) / (double(e.x1) - e.x0);
  const double a = double(e.x0) - 2.0 * e.cx + e.x1, b = 2.0 * (double(e.cx) - e.x0), c = e.x0 - x;
  double t;
  if (std::fabs(a) < 1e-9 * std::fabs(b)) {
    t = -c / b;
  } else {
    const double r = std::sqrt(std::max(0.0, b * b - 4 * a * c));
    t = (-b + r) / (2 * a);
    if (t < 0 || t > 1) t = (-b - r) / (2 * a);
  }
  t = std::clamp(t, 0.0, 1.0);
  const double u = 1 - t;
  return u * u * e.y0 + 2 * t * u * e.cy + t * t * e.y1;
}

double curvature(const MeshEdge& e) { return e.flags & MeshEdge::kStraight ? 0 : double(e.y0) + e.y1 - 2.0 * e.cy; }

struct SweepEvent {
  enum Kind : int32_t { kEnd = 1, kCrossing = 2, kStart = 3 };
  double x;
  int32_t y;
  int64_t dx, dy;
  int32_t kind;
  int32_t a, b;  // edges (b: crossings only)
};

// Which of two events at the same place and kind comes later: the steeper
// one (downward), then the more curved.
int slopeOrder(int64_t adx, int64_t ady, int64_t bdx, int64_t bdy) {
  auto norm = [](int64_t& dx, int64_t& dy) {
    if (dx < 0) {
      dx = -dx;
      dy = -dy;
    }
    if (dx == 0 && dy == 0) dy = 1;
  };
  norm(adx, ady);
  norm(bdx, bdy);
  // Directions reach 2^33, so their products need more than 64 bits.
  const __int128 pa = __int128(ady) * bdx, pb = __int128(bdy) * adx;
  if (pa != pb) return pa > pb ? 1 : -1;
  if (ady != bdy && (pa == 0)) return ady > bdy ? 1 : -1;
  return 0;
}

class RegionSweep {
 public:
  struct OverBudget {};
  RegionSweep(std::vector<uint16_t>& edgeIndices, std::vector<SweepTrapezoid>& trapezoids, bool evenOdd,
              const std::vector<MeshEdge>& edges, int64_t& work, int64_t budget)
      : edgeIndices_(edgeIndices), traps_(trapezoids), evenOdd_(evenOdd), edges_(edges), work_(work),
        budget_(budget) {}

  // False when the work passed the budget (the trapezoids are then not
  // whole).
  bool run() {
    for (uint16_t i : edgeIndices_) {
      const MeshEdge& e = edges_[i];
      const bool straight = e.flags & MeshEdge::kStraight;
      SweepEvent start{double(e.x0), e.y0, 0, 0, SweepEvent::kStart, i, -1};
      if (straight) {
        start.dx = int64_t(e.x1) - e.x0;
        start.dy = int64_t(e.y1) - e.y0;
      } else {
        // The chord to the curve's point at t = 1/16.
        start.dx = (int64_t(e.x1) - 31 * int64_t(e.x0) + 30 * int64_t(e.cx)) >> 8;
        start.dy = (int64_t(e.y1) - 31 * int64_t(e.y0) + 30 * int64_t(e.cy)) >> 8;
      }
      SweepEvent end{double(e.x1), e.y1, 0, 0, SweepEvent::kEnd, i, -1};
      end.dx = straight ? int64_t(e.x0) - e.x1 : int64_t(e.x1) - e.cx;
      end.dy = straight ? int64_t(e.y0) - e.y1 : int64_t(e.y1) - e.cy;
      heap_.push(start);
      heap_.push(end);
    }
    if (heap_.empty()) return true;
    double previousX = heap_.top().x;
    while (!heap_.empty()) {
      // Every event costs its heap step, every slab its edges (closed,
      // ordered and paired over all of them).
      if (++work_ > budget_) return false;
      const SweepEvent e = heap_.top();
      heap_.pop();
      if (e.kind == SweepEvent::kCrossing) {
        while (!heap_.empty() && sameCrossing(heap_.top(), e)) heap_.pop();
      }
      // The sweep line is at the event before the slab behind it closes:
      // only crossings ahead of it are events.
      sweepX_ = e.x;
      if (std::trunc(e.x) != std::trunc(previousX)) {
        work_ += int64_t(active_.size()) * 3;
        if (work_ > budget_) return false;
        closeSlab(int64_t(std::trunc(previousX)), int64_t(std::trunc(e.x)), (previousX + e.x) * 0.5);
        previousX = e.x;
      }
      handle(e);
    }
    edgeIndices_.clear();
    edgeIndices_.shrink_to_fit();
    return true;
  }

 private:
  struct Active {
    int32_t yLeft, yRight;
    int64_t dx, dy;
    int32_t edge;
    double yAt;  // scratch of orderAt
  };
  struct Later {
    bool operator()(const SweepEvent& a, const SweepEvent& b) const { return compare(a, b) > 0; }
  };

  static int compare(const SweepEvent& a, const SweepEvent& b) {
    if (a.x != b.x) return a.x > b.x ? 1 : -1;
    return compareAt(a.y, a.kind, a.dx, a.dy, a.a, b.y, b.kind, b.dx, b.dy, b.a);
  }
  static int compareAt(int32_t ay, int32_t akind, int64_t adx, int64_t ady, int32_t aedge, int32_t by, int32_t bkind,
                       int64_t bdx, int64_t bdy, int32_t bedge) {
    (void)aedge;
    (void)bedge;
    if (ay != by) return ay > by ? 1 : -1;
    if (akind != bkind) return akind > bkind ? 1 : -1;
    return slopeOrder(adx, ady, bdx, bdy);
  }
  int compareEntry(const SweepEvent& e, const Active& a) const {
    const int c = compareAt(e.y, e.kind, e.dx, e.dy, e.a, a.yRight, SweepEvent::kStart, a.dx, a.dy, a.edge);
    if (c != 0) return c;
    const double ce = curvature(edges_[size_t(e.a)]), ca = curvature(edges_[size_t(a.edge)]);
    return ce == ca ? 0 : (ce > ca ? 1 : -1);
  }
  static bool sameCrossing(const SweepEvent& x, const SweepEvent& e) {
    return x.kind == SweepEvent::kCrossing && x.x == e.x && x.y == e.y &&
           ((x.a == e.a && x.b == e.b) || (x.a == e.b && x.b == e.a));
  }

  int32_t find(int32_t edge) const {
    for (size_t i = 0; i < active_.size(); ++i)
      if (active_[i].edge == edge) return int32_t(i);
    return -1;
  }

  void handle(const SweepEvent& e) {
    if (e.kind == SweepEvent::kStart) {
      size_t lo = 0, hi = active_.size();
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (compareEntry(e, active_[mid]) > 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      active_.insert(active_.begin() + ptrdiff_t(lo), Active{e.y, e.y, e.dx, e.dy, e.a, double(e.y)});
      if (lo > 0) crossingEvent(lo - 1);
      if (lo + 1 < active_.size()) crossingEvent(lo);
    } else if (e.kind == SweepEvent::kEnd) {
      const int32_t i = find(e.a);
      if (i < 0) return;
      active_.erase(active_.begin() + i);
      if (i > 0 && size_t(i) < active_.size()) crossingEvent(size_t(i) - 1);
    } else {
      const int32_t i = find(e.a), j = find(e.b);
      if (i < 0 || j < 0 || i >= j) return;
      std::swap(active_[size_t(i)], active_[size_t(j)]);
      for (int32_t k : {i - 1, i, j - 1, j})
        if (k >= 0 && size_t(k) + 1 < active_.size()) crossingEvent(size_t(k));
    }
  }

  // Pushes the next crossing of the neighbours at i and i + 1 past the
  // sweep line.
  void crossingEvent(size_t i) {
    const int32_t a = active_[i].edge, b = active_[i + 1].edge;
    const Crossings& c = crossings(a, b);
    for (int k = 0; k < c.count; ++k) {
      if (c.x[k] > sweepX_) {
        heap_.push(SweepEvent{c.x[k], int32_t(c.y[k]), 0, -1, SweepEvent::kCrossing, a, b});
        return;
      }
    }
  }

  struct Crossings {
    int32_t a = -1, b = -1;
    int count = 0;
    double x[4], y[4];
  };

  const Crossings& crossings(int32_t a, int32_t b) {
    if (a > b) std::swap(a, b);
    Crossings& slot = cache_[size_t((uint32_t(a) * 31u + uint32_t(b)) * 9u) & 15u];
    if (slot.a == a && slot.b == b) return slot;
    slot = Crossings{};
    slot.a = a;
    slot.b = b;
    compute(edges_[size_t(a)], edges_[size_t(b)], slot);
    return slot;
  }

  // Crossings of two edges (at most four, in x order). Both are monotone
  // in x, so they cross where the difference of their y changes sign over
  // the x range they share: sampled, then bisected. (Walking each curve in
  // a few chords, as a first version did, missed crossings of curves that
  // meet at a narrow angle, and the slab holding one then dropped or
  // doubled the fill between them.) Touching without crossing, and
  // meeting at a shared end, are no crossings.
  static void compute(const MeshEdge& ea, const MeshEdge& eb, Crossings& out) {
    if (std::max(ea.y0, ea.y1) < std::min(eb.y0, eb.y1) || std::max(eb.y0, eb.y1) < std::min(ea.y0, ea.y1)) return;
    const double xs = std::max(ea.x0, eb.x0), xe = std::min(ea.x1, eb.x1);
    if (!(xe > xs)) return;
    if ((ea.flags & MeshEdge::kStraight) && (eb.flags & MeshEdge::kStraight)) {
      const double a[2] = {double(ea.x0), double(ea.y0)}, b[2] = {double(ea.x1), double(ea.y1)};
      const double e[2] = {double(eb.x0), double(eb.y0)}, g[2] = {double(eb.x1), double(eb.y1)};
      double t;
      if (segmentsCross(a, b, e, g, t)) {
        out.x[0] = a[0] + (b[0] - a[0]) * t;
        out.y[0] = a[1] + (b[1] - a[1]) * t;
        out.count = 1;
      }
      return;
    }
    const auto diff = [&](double x) { return edgeYExact(ea, x) - edgeYExact(eb, x); };
    constexpr int kSamples = 64;
    double previousX = xs, previous = diff(xs);
    for (int k = 1; k <= kSamples && out.count < 4; ++k) {
      const double x = xs + (xe - xs) * k / kSamples, v = diff(x);
      if (previous != 0 && v != 0 && (previous < 0) != (v < 0)) {
        double lo = previousX, hi = x, flo = previous;
        for (int i = 0; i < 60 && hi - lo > 1e-9; ++i) {
          const double mid = (lo + hi) * 0.5, fm = diff(mid);
          if (fm == 0) {
            lo = hi = mid;
            break;
          }
          if ((fm < 0) == (flo < 0)) {
            lo = mid;
            flo = fm;
          } else {
            hi = mid;
          }
        }
        const double cx = (lo + hi) * 0.5;
        out.x[out.count] = cx;
        out.y[out.count] = edgeYExact(ea, cx);
        ++out.count;
      }
      if (v != 0) {
        previous = v;
        previousX = x;
      }
    }
  }

  // Segments AB and EG cross properly (not at a shared end point, not
  // parallel); s: the crossing's place along AB.
  static bool segmentsCross(const double* a, const double* b, const double* e, const double* g, double& s) {
    const double abx = b[0] - a[0], aby = b[1] - a[1], egx = g[0] - e[0], egy = g[1] - e[1];
    if ((a[0] == e[0] && a[1] == e[1]) || (b[0] == g[0] && b[1] == g[1])) return false;
    const double d1 = abx * (e[1] - a[1]) - aby * (e[0] - a[0]);
    const double d2 = abx * (g[1] - a[1]) - aby * (g[0] - a[0]);
    if ((d1 < 0 && d2 < 0) || (d1 >= 0 && d2 >= 0)) return false;
    const double d3 = egx * (a[1] - e[1]) - egy * (a[0] - e[0]);
    const double d4 = egx * (b[1] - e[1]) - egy * (b[0] - e[0]);
    if ((d3 < 0 && d4 < 0) || (d3 >= 0 && d4 >= 0)) return false;
    const double den = abx * egy - aby * egx;
    if (den == 0) return false;
    s = ((e[0] - a[0]) * egy - (e[1] - a[1]) * egx) / den;
    return s >= 0 && s <= 1;
  }

  // Closes the slab behind the sweep line. Its trapezoids pair the edges
  // in their order at its middle (where crossings inside it have been
  // resolved); the sweep goes on in their order at the sweep line, which
  // the crossings already passed made: ordering the list at the middle
  // could put back a pair that crossed after it, and its new neighbours'
  // crossings would be missed for the whole next slab.
  void closeSlab(int64_t xLeft, int64_t xRight, double xMid) {
    for (Active& a : active_) {
      a.yLeft = a.yRight;
      const SweepEdgeAt r = edgeAt(edges_[size_t(a.edge)], xRight);
      a.yRight = r.y;
      a.dx = r.dx;
      a.dy = r.dy;
    }
    slab_ = active_;
    orderAt(slab_, xMid);
    emit(slab_, int32_t(xLeft), int32_t(xRight));
    // Only the entries that moved have new neighbours to test.
    before_.resize(active_.size());
    for (size_t i = 0; i < active_.size(); ++i) before_[i] = active_[i].edge;
    if (!orderAt(active_, sweepX_)) return;
    size_t tested = SIZE_MAX;
    for (size_t i = 0; i < active_.size(); ++i) {
      if (active_[i].edge == before_[i]) continue;
      if (i > 0 && tested != i - 1) crossingEvent(i - 1);
      if (i + 1 < active_.size()) crossingEvent(i);
      tested = i;
    }
  }

  // Sorts entries by their edges' y at x (stable: ties keep their order);
  // true when the order changed.
  bool orderAt(std::vector<Active>& list, double x) {
    bool changed = false;
    for (Active& a : list) a.yAt = edgeYAt(edges_[size_t(a.edge)], x);
    for (size_t i = 1; i < list.size(); ++i)
      for (size_t k = i; k > 0 && list[k - 1].yAt > list[k].yAt; --k) {
        // Many edges crossing at once reorder quadratically.
        if (++work_ > budget_) throw OverBudget{};
        std::swap(list[k - 1], list[k]);
        changed = true;
      }
    return changed;
  }

  void emit(const std::vector<Active>& list, int32_t xLeft, int32_t xRight) {
    const size_t slabStart = traps_.size();
    const auto add = [&](const Active& first, const Active& second) {
      SweepTrapezoid t;
      t.xLeft = xLeft;
      t.xRight = xRight;
      t.yFirstLeft = first.yLeft;
      t.yFirstRight = first.yRight;
      t.ySecondLeft = second.yLeft;
      t.ySecondRight = second.yRight;
      t.firstEdge = first.edge;
      t.secondEdge = second.edge;
      traps_.push_back(t);
    };
    if (evenOdd_) {
      for (size_t i = 0; i + 1 < list.size(); i += 2) add(list[i], list[i + 1]);
    } else {
      int64_t winding = 0;
      size_t first = 0;
      for (size_t i = 0; i < list.size(); ++i) {
        if (winding == 0) first = i;
        winding += edges_[size_t(list[i].edge)].flags & MeshEdge::kNegative ? -1 : 1;
        if (winding == 0) add(list[first], list[i]);
      }
    }
    link(slabStart);
    previousSlab_ = slabStart;
  }

  // Chains each new slab's trapezoids to the previous slab's they continue.
  void link(size_t slabStart) {
    auto& traps = traps_;
    const size_t previousEnd = slabStart;
    for (size_t t = slabStart; t < traps.size(); ++t) {
      SweepTrapezoid& n = traps[t];
      if (n.yFirstLeft == n.ySecondLeft) continue;
      for (size_t p = previousSlab_; p < previousEnd; ++p) {
        SweepTrapezoid& o = traps[p];
        if (o.next >= 0 || o.xRight != n.xLeft || o.yFirstRight != n.yFirstLeft || o.ySecondRight != n.ySecondLeft)
          continue;
        if (!continues(o.firstEdge, n.firstEdge) || !continues(o.secondEdge, n.secondEdge)) continue;
        o.next = int32_t(t);
        n.prev = int32_t(p);
        break;
      }
    }
  }
  bool continues(int32_t from, int32_t to) const {
    if (from == to) return true;
    const MeshEdge &a = edges_[size_t(from)], &b = edges_[size_t(to)];
    return b.x0 == a.x1 && b.y0 == a.y1;
  }

  std::vector<uint16_t>& edgeIndices_;
  std::vector<SweepTrapezoid>& traps_;
  bool evenOdd_;
  const std::vector<MeshEdge>& edges_;
  std::priority_queue<SweepEvent, std::vector<SweepEvent>, Later> heap_;
  std::vector<Active> active_, slab_;
  std::vector<int32_t> before_;
  Crossings cache_[16];
  double sweepX_ = 0;
  size_t previousSlab_ = 0;
  int64_t& work_;
  int64_t budget_;
};

}  // namespace

bool FillRegion::sweep(const ShapeMesh& mesh, int64_t& work, int64_t budget) {
  trapezoids_.clear();
  if (edgeIndices_.empty()) return true;
  bool whole = false;
  try {
    whole = RegionSweep(edgeIndices_, trapezoids_, evenOdd_, mesh.edges(), work, budget).run();
  } catch (const std::bad_alloc&) {
    whole = false;
  } catch (const RegionSweep::OverBudget&) {
    whole = false;
  }
  if (!whole) {
    trapezoids_.clear();
    trapezoids_.shrink_to_fit();
  }
  return whole;
}

void ShapeMesh::tessellateRegions() {
  toleranceKey_ = -1;
  // A mesh refused while it was built (past 16-bit edges) is not swept:
  // it will draw nothing.
  if (disabled()) {
    for (auto& r : regions_) r->trapezoids_.clear();
    return;
  }
  for (auto& r : regions_)
    if (!r->sweep(*this, sweepWork_, sweepWorkBound_)) {
      // A region cut in part would draw a half-filled shape, and the
      // regions cut before it a shape without it.
      minTolerance_ = 0;
      for (auto& done : regions_) {
        done->trapezoids_.clear();
        done->trapezoids_.shrink_to_fit();
      }
      return;
    }
}

bool ShapeMesh::appendTrapezoidVertices() {
  // A chain's end pair: the second edge's point, then the first's. Where
  // two edges cross within the end slab the first lies below the second at
  // the end (the slab is ordered at its middle): both then take the
  // crossing of the two edges within the slab, where the region truly
  // ends (at the slab's side the chain's polygon would start twisted,
  // covering a sliver along it twice or a wedge outside it).
  const auto pair = [&](const SweepTrapezoid& t, bool right, const MeshEdge& first, const MeshEdge& second) {
    const double x = right ? t.xRight : t.xLeft;
    const double yFirst = edgeYAt(first, x), ySecond = edgeYAt(second, x);
    if (yFirst <= ySecond) {
      positions_.insert(positions_.end(), {float(x), float(ySecond), float(x), float(yFirst)});
      return;
    }
    // Bisect for the crossing over the slab: from the inverted end towards
    // the other.
    double inverted = x, other = right ? t.xLeft : t.xRight;
    for (int i = 0; i < 60 && std::fabs(other - inverted) > 1e-6; ++i) {
      const double mid = (inverted + other) * 0.5;
      if (edgeYExact(first, mid) > edgeYExact(second, mid))
        inverted = mid;
      else
        other = mid;
    }
    const double cx = (inverted + other) * 0.5;
    const float cy = float((edgeYExact(first, cx) + edgeYExact(second, cx)) * 0.5);
    positions_.insert(positions_.end(), {float(cx), cy, float(cx), cy});
  };
  for (auto& r : regions_) {
    for (SweepTrapezoid& t : r->trapezoids_) {
      const MeshEdge &first = edges_[size_t(t.firstEdge)], &second = edges_[size_t(t.secondEdge)];
      t.firstVertex = -1;
      if (t.prev < 0) {
        t.firstVertex = int32_t(positions_.size() / 2);
        pair(t, false, first, second);
      }
      if (t.next < 0) {
        if (t.firstVertex < 0) t.firstVertex = int32_t(positions_.size() / 2);
        pair(t, true, first, second);
      }
    }
    if (positions_.size() / 2 > size_t(vertexLimit_)) return false;
  }
  return true;
}

// Triangulation.

namespace {

struct ChainVertex {
  float x, y;
};

// (x, then y) order of flattened points against a place.
bool chainAfter(ChainVertex p, float x, float y) { return p.x > x || (p.x == x && p.y > y); }
bool chainAtOrAfter(ChainVertex p, float x, float y) { return p.x > x || (p.x == x && p.y >= y); }

// Triangulates an x-monotone polygon given as its two sides (chain 0
// along the second edges, chain 1 along the first), both in x order,
// sharing no vertex: a stack of pending vertices, fanned from a vertex of
// the other side, cut off while convex from a vertex of the same side.
template <typename At>
void triangulateMonotone(const std::vector<int32_t> (&chains)[2], const At& at, std::vector<MeshIndex>& out) {
  const size_t n0 = chains[0].size(), n1 = chains[1].size();
  if (n0 == 0 || n1 == 0 || n0 + n1 < 3) return;
  struct Item {
    size_t index;
    int chain;
  };
  const auto vertexOf = [&](Item i) { return chains[i.chain][i.index]; };
  const auto adjacent = [&](Item a, Item b) {
    if (a.chain == b.chain) return a.index + 1 == b.index || b.index + 1 == a.index;
    if (a.index == 0 && b.index == 0) return true;
    return a.index + 1 == chains[a.chain].size() && b.index + 1 == chains[b.chain].size();
  };
  const auto cross = [&](Item o, Item a, Item b) {
    const ChainVertex po = at(vertexOf(o)), pa = at(vertexOf(a)), pb = at(vertexOf(b));
    return (double(pa.x) - po.x) * (double(pb.y) - po.y) - (double(pa.y) - po.y) * (double(pb.x) - po.x);
  };
  const auto emit = [&](Item a, Item b, Item c) {
    out.insert(out.end(), {MeshIndex(vertexOf(a)), MeshIndex(vertexOf(b)), MeshIndex(vertexOf(c))});
  };
  std::vector<Item> stack;
  size_t next[2] = {0, 0};
  const auto take = [&]() -> Item {
    int c;
    if (next[0] >= n0) {
      c = 1;
    } else if (next[1] >= n1) {
      c = 0;
    } else {
      const float x0 = at(chains[0][next[0]]).x, x1 = at(chains[1][next[1]]).x;
      if (x0 != x1)
        c = x0 < x1 ? 0 : 1;
      else
        c = stack.size() >= 2 && stack.back().chain == 0 ? 0 : 1;
    }
    return Item{next[c]++, c};
  };
  stack.push_back(take());
  stack.push_back(take());
  while (next[0] < n0 || next[1] < n1) {
    const Item v = take();
    if (stack.size() == 2 && stack[1].index == 0 && stack[0].chain == v.chain &&
        at(vertexOf(stack[0])).x == at(vertexOf(stack[1])).x)
      std::swap(stack[0], stack[1]);
    const bool bottom = adjacent(v, stack.front()), top = adjacent(v, stack.back());
    if (bottom) {
      for (size_t k = 0; k + 1 < stack.size(); ++k) emit(v, stack[k], stack[k + 1]);
      if (top) return;
      const Item oldTop = stack.back();
      stack.assign({oldTop, v});
    } else if (top) {
      while (stack.size() > 1) {
        const Item t = stack.back(), m = stack[stack.size() - 2];
        if (v.chain == 1 ? cross(m, t, v) >= 0 : cross(v, t, m) >= 0) {
          if (v.chain == 1)
            emit(v, m, t);
          else
            emit(m, v, t);
          stack.pop_back();
        } else {
          break;
        }
      }
      stack.push_back(v);
    } else {
      // Not a monotone polygon's next vertex: stop rather than loop.
      return;
    }
  }
}

}  // namespace

bool FillRegion::triangulate(const ShapeMesh& mesh) {
  triangleIndices_.clear();
  // A failed flattening left no vertices for the trapezoids' indices.
  if (mesh.disabled()) return false;
  if (trapezoids_.empty()) return true;
  const auto& pos = mesh.positions();
  const auto& edges = mesh.edges();
  const size_t vertexCount = pos.size() / 2;
  const auto at = [&](int32_t v) { return ChainVertex{pos[2 * size_t(v)], pos[2 * size_t(v) + 1]}; };
  std::vector<int32_t> chains[2];
  // Appends an edge's flattened points after a place.
  const auto appendEdge = [&](std::vector<int32_t>& chain, int32_t edge, float x, float y) {
    const MeshEdge& e = edges[size_t(edge)];
    for (int32_t j = 0; j < e.pointCount; ++j) {
      const int32_t v = e.firstPoint + j;
      if (size_t(v) < vertexCount && chainAfter(at(v), x, y)) chain.push_back(v);
    }
  };
  for (const SweepTrapezoid& start : trapezoids_) {
    if (start.prev >= 0 || start.firstVertex < 0) continue;
    chains[0].assign(1, start.firstVertex);
    chains[1].assign(1, start.firstVertex + 1);
    // A start moved to a crossing inside the slab takes the points past it.
    const ChainVertex s0 = at(start.firstVertex);
    const bool crossedStart = s0.x != float(start.xLeft);
    appendEdge(chains[0], start.secondEdge, crossedStart ? s0.x : float(start.xLeft),
               crossedStart ? s0.y : float(start.ySecondLeft));
    appendEdge(chains[1], start.firstEdge, crossedStart ? s0.x : float(start.xLeft),
               crossedStart ? s0.y : float(start.yFirstLeft));
    const SweepTrapezoid* last = &start;
    for (size_t guard = 0; last->next >= 0 && guard < trapezoids_.size(); ++guard) {
      const SweepTrapezoid& n = trapezoids_[size_t(last->next)];
      if (n.secondEdge != last->secondEdge) appendEdge(chains[0], n.secondEdge, float(n.xLeft), float(n.ySecondLeft));
      if (n.firstEdge != last->firstEdge) appendEdge(chains[1], n.firstEdge, float(n.xLeft), float(n.yFirstLeft));
      last = &n;
    }
    const int32_t right = last == &start ? start.firstVertex + 2 : last->firstVertex;
    const ChainVertex e0 = at(right);
    const bool crossedEnd = e0.x != float(last->xRight);
    while (chains[0].size() > 1 && chainAtOrAfter(at(chains[0].back()), crossedEnd ? e0.x : float(last->xRight),
                                                  crossedEnd ? e0.y : float(last->ySecondRight)))
      chains[0].pop_back();
    while (chains[1].size() > 1 && chainAtOrAfter(at(chains[1].back()), crossedEnd ? e0.x : float(last->xRight),
                                                  crossedEnd ? e0.y : float(last->yFirstRight)))
      chains[1].pop_back();
    chains[0].push_back(right);
    chains[1].push_back(right + 1);
    triangulateMonotone(chains, at, triangleIndices_);
    // End slivers: where an edge's flattened chord crosses the chain's end.
    // (None past a crossing: the two edges meet there.)
    for (int side = 0; side < 2 && !crossedEnd; ++side) {
      const MeshEdge& e = edges[size_t(side == 0 ? last->secondEdge : last->firstEdge)];
      if (e.x1 <= last->xRight) continue;
      int32_t p1 = -1;
      for (int32_t j = 0; j + 1 < e.pointCount; ++j)
        if (at(e.firstPoint + j).x <= float(last->xRight)) p1 = e.firstPoint + j;
      if (p1 < 0) continue;
      const int32_t p2 = p1 + 1, w = chains[side].back();
      const ChainVertex a = at(p1), b = at(p2), c = at(w);
      const double cr = (double(a.x) - c.x) * (double(b.y) - c.y) - (double(a.y) - c.y) * (double(b.x) - c.x);
      if (side == 1 ? cr > 0 : cr <= 0) triangleIndices_.insert(triangleIndices_.end(), {MeshIndex(p1), MeshIndex(w), MeshIndex(p2)});
    }
  }
  return true;
}

}  // namespace tq::gles
