#pragma once
// Test helpers for the classifiers and their questions: an area with a
// given box, records placed by centroid and extent (also exactly on a window
// bound or just beyond it), ink painted into the 32 x 48 grid, and a scripted
// trap re-search that records its calls, so a test row reads as the rule it
// checks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game/recognizer/area_features.h"
#include "game/recognizer/feature_questions.h"

namespace tq::recognizer::testing {

// An area whose ink box is columns x0..x1 and rows y0..y1; every list empty.
inline AreaFeatures boxArea(uint32_t x0 = 0, uint32_t x1 = 31, uint32_t y0 = 0, uint32_t y1 = 47) {
  AreaFeatures f;
  f.x0 = x0;
  f.x1 = x1;
  f.y0 = y0;
  f.y1 = y1;
  return f;
}

// A record of `cells` cells with its centroid at (column, row) (sums
// rounded) and the given extent.
inline Record spanning(double column, double row, int32_t cells, int32_t left, int32_t right,
                       int32_t top, int32_t bottom) {
  return {cells,
          static_cast<int32_t>(std::llround(column * cells)),
          static_cast<int32_t>(std::llround(row * cells)),
          left,
          right,
          top,
          bottom};
}

// A record with its centroid at (column, row) and a small extent around it.
inline Record at(double column, double row, int32_t cells = 100) {
  const auto c = static_cast<int32_t>(std::floor(column));
  const auto r = static_cast<int32_t>(std::floor(row));
  return spanning(column, row, cells, c - 1, c + 1, r - 1, r + 1);
}

// Ink (1) in every cell of columns c0..c1 and rows r0..r1 (of a Grid or a
// worker's GridView).
template <class G>
void paint(G& g, int c0, int c1, int r0, int r1) {
  for (int c = c0; c <= c1; ++c)
    for (int r = r0; r <= r1; ++r) g[c][r] = 1;
}

// A window edge as the questions compute it.
inline double boundX(const AreaFeatures& f, double fraction) {
  const double x0 = f.x0, x1 = f.x1;
  return x0 + (x1 - x0) * fraction;
}
inline double boundY(const AreaFeatures& f, double fraction) {
  const double y0 = f.y0, y1 = f.y1;
  return y0 + (y1 - y0) * fraction;
}

// A fraction p / q (q > 0) whose floating division gives exactly `value`,
// from the convergents of its continued fraction, with q small enough that
// q times any grid coordinate fits an int32.
struct ExactFraction {
  int64_t p, q;
};
inline std::optional<ExactFraction> exactFraction(double value) {
  constexpr int64_t kMaxQ = 44'000'000;
  if (!(value >= 0) || value > 64) return std::nullopt;
  auto hits = [value](int64_t p, int64_t q) {
    return static_cast<double>(p) / static_cast<double>(q) == value;
  };
  int64_t p0 = 1, q0 = 0, p1 = static_cast<int64_t>(std::floor(value)), q1 = 1;
  long double rest = static_cast<long double>(value) - std::floor(value);
  for (int step = 0; step < 64; ++step) {
    if (hits(p1, q1)) return ExactFraction{p1, q1};
    if (rest == 0) break;
    const long double inv = 1.0L / rest;
    const auto a = static_cast<int64_t>(std::floor(inv));
    rest = inv - static_cast<long double>(a);
    // The semiconvergents (k p1 + p0) / (k q1 + q0), 0 < k < a, come closer
    // to the value step by step from one side, so the ones whose division
    // gives it exactly are those past some k: the first is found by halving
    // (a partial quotient can be in the millions).
    const int64_t last = std::min(a - 1, q1 > 0 ? (kMaxQ - q0) / q1 : int64_t{0});
    if (last >= 1 && hits(last * p1 + p0, last * q1 + q0)) {
      int64_t lo = 1, hi = last;  // the first hit lies in [lo, hi]
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (hits(mid * p1 + p0, mid * q1 + q0))
          hi = mid;
        else
          lo = mid + 1;
      }
      return ExactFraction{lo * p1 + p0, lo * q1 + q0};
    }
    const int64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
    if (q2 > kMaxQ) break;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
  }
  return std::nullopt;
}

// A record with its centroid on a window edge: the centroid column (when
// `onColumn`) or row is exactly `edge` where a fraction gives it, else the
// value nearest to it on the inside. With `beyond` the centroid is the next
// value the same cell count can give on the outside (`outward` -1 for a
// lower bound, +1 for an upper one). `other` is the other coordinate, an
// integer.
inline Record edgeRecord(bool onColumn, double edge, double other, int outward, bool beyond) {
  int64_t p, q;
  if (const auto exact = exactFraction(edge)) {
    p = exact->p;
    q = exact->q;
  } else {
    q = 40'000'000;
    auto value = [&](int64_t n) { return static_cast<double>(n) / static_cast<double>(q); };
    p = static_cast<int64_t>(std::llround(edge * static_cast<double>(q)));
    if (outward < 0) {  // inside means at or above the edge
      while (value(p) < edge) ++p;
      while (value(p - 1) >= edge) --p;
    } else {
      while (value(p) > edge) --p;
      while (value(p + 1) <= edge) ++p;
    }
  }
  if (beyond) p += outward;
  const auto otherSum = static_cast<int64_t>(other) * q;
  const auto c = static_cast<int32_t>(onColumn ? edge : other);
  const auto r = static_cast<int32_t>(onColumn ? other : edge);
  return Record{static_cast<int32_t>(q), static_cast<int32_t>(onColumn ? p : otherSum),
                static_cast<int32_t>(onColumn ? otherSum : p), c, c, r, r};
}

// The centroid of a record as the questions form it.
inline double columnOf(const Record& r) { return static_cast<double>(r[1]) / r[0]; }
inline double rowOf(const Record& r) { return static_cast<double>(r[2]) / r[0]; }

inline bool centroidInside(const AreaFeatures& f, const Record& r, const Window& w) {
  const double cx = columnOf(r), cy = rowOf(r);
  return boundX(f, w.minX) <= cx && cx <= boundX(f, w.maxX) && boundY(f, w.minY) <= cy &&
         cy <= boundY(f, w.maxY);
}



// A record of `cells` cells whose centroid is (cx, cy) to within
// 1 / cells, and whose extent is the given box (or one cell around the
// centroid when none is given).
inline Record recordAt(double cx, double cy, int32_t cells = 10, int left = -1, int right = -1,
                       int top = -1, int bottom = -1) {
  Record r{};
  r[0] = cells;
  r[1] = static_cast<int32_t>(std::llround(cx * cells));
  r[2] = static_cast<int32_t>(std::llround(cy * cells));
  r[3] = left >= 0 ? left : static_cast<int32_t>(std::floor(cx));
  r[4] = right >= 0 ? right : static_cast<int32_t>(std::ceil(cx));
  r[5] = top >= 0 ? top : static_cast<int32_t>(std::floor(cy));
  r[6] = bottom >= 0 ? bottom : static_cast<int32_t>(std::ceil(cy));
  return r;
}

// A record whose centroid sits at the fractions (fx, fy) of the area's box.
inline Record recordAtFraction(const AreaFeatures& f, double fx, double fy, int32_t cells = 1000) {
  const double cx = f.x0 + (double(f.x1) - f.x0) * fx;
  const double cy = f.y0 + (double(f.y1) - f.y0) * fy;
  return recordAt(cx, cy, cells);
}

// The simplest fraction p / q in the closed rational interval
// [xn / xd, yn / yd] (0 <= x < y), by continued fractions.
inline void simplestBetween(__int128 xn, __int128 xd, __int128 yn, __int128 yd, __int128& p,
                            __int128& q) {
  const __int128 fl = xn / xd;
  if (fl * xd == xn) {
    p = fl;
    q = 1;
    return;
  }
  if (fl < yn / yd) {
    p = fl + 1;
    q = 1;
    return;
  }
  __int128 p2, q2;
  simplestBetween(yd, yn - fl * yd, xd, xn - fl * xd, p2, q2);
  p = fl * p2 + q2;
  q = p2;
}

// A record whose centroid row, computed as the classifiers compute it, is
// exactly the double `row` (positive), with the centroid column near `cx`:
// the simplest fraction within 3/8 of a unit in the last place of `row`
// rounds back to it. Cell counts get large; that is the point. A record of
// 0 cells when no such fraction fits the int range.
inline Record recordWithRow(double cx, double row) {
  int exp = 0;
  const double mant = std::frexp(row, &exp);  // row = mant * 2^exp
  const __int128 m = static_cast<__int128>(std::ldexp(mant, 53));
  const int shift = 53 - exp;  // row = m / 2^shift
  const __int128 den = static_cast<__int128>(1) << (shift + 3);
  __int128 p = 0, q = 1;
  simplestBetween(m * 8 - 3, den, m * 8 + 3, den, p, q);
  Record r{};
  const __int128 limit = 2147483647;
  if (q > limit || p > limit || cx * static_cast<double>(q) > 2147483647.0) return r;
  r[0] = static_cast<int32_t>(q);
  r[1] = static_cast<int32_t>(std::llround(cx * static_cast<double>(q)));
  r[2] = static_cast<int32_t>(p);
  r[3] = r[4] = static_cast<int32_t>(cx);
  r[5] = r[6] = static_cast<int32_t>(row);
  return r;
}

template <class G>
void paintRow(G& g, int row, int fromColumn, int toColumn, int32_t value = 1) {
  for (int c = fromColumn; c <= toColumn; ++c) g[c][row] = value;
}
template <class G>
void paintColumn(G& g, int column, int fromRow, int toRow, int32_t value = 1) {
  for (int r = fromRow; r <= toRow; ++r) g[column][r] = value;
}

// A trap re-search that answers each call with the next scripted list and
// records what it saw.
struct ScriptedRescan {
  std::vector<RecordList> answers;
  std::vector<TrapFinder> calls;
  std::vector<size_t> resultsSizeOnEntry;
  std::vector<bool> gridCleanOnEntry;  // no cell other than 0 and 1
  int32_t error = 0;

  TrapRescan seam() {
    return [this](TrapFinder finder, Grid& grid, RecordList& results) -> int32_t {
      calls.push_back(finder);
      resultsSizeOnEntry.push_back(results.size());
      bool clean = true;
      for (const auto& column : grid)
        for (int32_t cell : column) clean = clean && (cell == 0 || cell == 1);
      gridCleanOnEntry.push_back(clean);
      if (error != 0) return error;
      const size_t i = calls.size() - 1;
      if (i < answers.size())
        results.insert(results.end(), answers[i].begin(), answers[i].end());
      return 0;
    };
  }
};

}  // namespace tq::recognizer::testing
