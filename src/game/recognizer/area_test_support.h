#pragma once
// Test helpers for the classifiers: an area with a given box, records placed
// by centroid and extent, ink painted into a 32 x 48 grid, and records whose
// centroid lands exactly on a window bound (or just beyond it), so that a
// test row reads as the rule it checks.
#include <cmath>
#include <cstdint>
#include <optional>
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

// Ink (1) in every cell of columns c0..c1 and rows r0..r1.
inline void paint(Grid& g, int c0, int c1, int r0, int r1) {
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
    // The semiconvergents between two convergents come closer step by step.
    for (int64_t k = 1; k < a; ++k) {
      const int64_t q = k * q1 + q0;
      if (q > kMaxQ) break;
      if (hits(k * p1 + p0, q)) return ExactFraction{k * p1 + p0, q};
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

}  // namespace tq::recognizer::testing
