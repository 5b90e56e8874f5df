#pragma once
// Test helpers: an area with a given box, records placed by centroid and
// extent, ink painted into the 32 x 48 grid, and a scripted trap re-search
// that records its calls, so a test row reads as the rule it checks.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/recognizer/area_features.h"

namespace tq::recognizer::testing {

// An area whose ink box is columns x0..x1 and rows y0..y1.
inline AreaFeatures areaWithBox(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
  AreaFeatures f;
  f.x0 = x0;
  f.x1 = x1;
  f.y0 = y0;
  f.y1 = y1;
  return f;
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

inline void paintRow(Grid& g, int row, int fromColumn, int toColumn, int32_t value = 1) {
  for (int c = fromColumn; c <= toColumn; ++c) g[c][row] = value;
}
inline void paintColumn(Grid& g, int column, int fromRow, int toRow, int32_t value = 1) {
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
