// The feature questions. Every number is a double formed from the uint box
// values and int record elements, as the script forms them, so NaN bounds
// (an undefined slot) and infinite centroids (a record without cells) fall
// out of the comparisons the way they do in the worker.
#include "game/recognizer/feature_questions.h"

#include <cmath>
#include <limits>

namespace tq::recognizer {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool validArea(int area) { return area >= 1 && area <= 3; }

// IEEE division written out, so a record whose cell count is 0 gives the
// infinity or NaN the script computes without relying on a division by
// zero.
double divide(double num, double den) {
  if (den != 0) return num / den;
  if (num == 0 || std::isnan(num)) return kNaN;
  return (num > 0) == !std::signbit(den) ? std::numeric_limits<double>::infinity()
                                         : -std::numeric_limits<double>::infinity();
}

struct Bounds {
  double left, right, top, bottom;
};

Bounds windowBounds(const AreaFeatures& f, int area, bool absolutePosition, double minX,
                    double maxX, double minY, double maxY) {
  if (absolutePosition) {
    const double xm = f.mV1 - 1;
    const double ym = f.mV2 - 1;
    return {xm * minX, xm * maxX, ym * minY, ym * maxY};
  }
  if (!validArea(area)) return {kNaN, kNaN, kNaN, kNaN};
  const double x0 = f.x0, x1 = f.x1, y0 = f.y0, y1 = f.y1;
  return {x0 + (x1 - x0) * minX, x0 + (x1 - x0) * maxX, y0 + (y1 - y0) * minY,
          y0 + (y1 - y0) * maxY};
}

bool passes(const Bounds& b, const Record& r, bool useOnlyAverage) {
  if (useOnlyAverage) {
    const double cx = divide(r[1], r[0]);
    const double cy = divide(r[2], r[0]);
    return b.left <= cx && cx <= b.right && b.top <= cy && cy <= b.bottom;
  }
  return r[3] >= b.left && r[4] <= b.right && r[5] >= b.top && r[6] <= b.bottom;
}

// A read of grid[column][row]; out-of-grid reads are the script's range
// error. Columns and rows are held as doubles because box values plus a
// depth can leave the int range.
bool inGrid(double column, double row) {
  return column >= 0 && column < kGridColumns && row >= 0 && row < kGridRows;
}

// Columns left..right holding ink in rows first..last, each column scanned
// downwards until its first ink cell.
ClassifierResult bandShare(const AreaFeatures& f, double first, double last, double maxValue,
                           bool absolute) {
  const double left = f.x0, right = f.x1;
  double n = 0;
  if (first <= last && left <= right && first >= 0 && last < kGridRows && right < kGridColumns) {
    // The whole band lies in the grid: the same scan without a check per
    // cell (the common case, and the hot one).
    const int top = static_cast<int>(first), bottom = static_cast<int>(last);
    for (int c = static_cast<int>(left); c <= static_cast<int>(right); ++c) {
      const auto& column = f.grid[c];
      for (int r = top; r <= bottom; ++r)
        if (column[r] == 1) {
          ++n;
          break;
        }
    }
    const double d = absolute ? f.mV1 : right - left + 1;
    return {divide(n, d) > maxValue, 0};
  }
  // A band of no rows reads nothing, however wide the box.
  for (double c = left; first <= last && c <= right; ++c) {
    for (double r = first; r <= last; ++r) {
      if (!inGrid(c, r)) return {false, kErrorRange};
      if (f.grid[static_cast<int>(c)][static_cast<int>(r)] == 1) {
        ++n;
        break;
      }
    }
  }
  const double d = absolute ? f.mV1 : right - left + 1;
  return {divide(n, d) > maxValue, 0};
}

struct Profile {
  int32_t error = 0;
  double gaps = 0, rises = 0, descents = 0;
  bool noDescentSinceRise = true;
};

// The top-profile scan shared by bb and bc: the first ink row of each
// column within the 12 rows from the top; a column without one breaks the
// chain, so the next column with ink starts it again.
Profile scanProfile(const AreaFeatures& f) {
  Profile p;
  const double left = f.x0, right = f.x1, top = f.y0;
  const double limit = top + 11;
  bool havePrev = false;
  double prev = 0;
  for (double c = left; c <= right; ++c) {
    double found = kNaN;
    for (double r = top; r <= limit; ++r) {
      if (!inGrid(c, r)) {
        p.error = kErrorRange;
        return p;
      }
      if (f.grid[static_cast<int>(c)][static_cast<int>(r)] == 1) {
        found = r;
        break;
      }
    }
    if (std::isnan(found)) {
      ++p.gaps;
      havePrev = false;
    } else if (!havePrev) {
      prev = found;
      havePrev = true;
    } else if (found < prev) {
      ++p.rises;
      p.noDescentSinceRise = true;
      prev = found;
    } else {
      if (std::fabs(prev - found) <= 1 && found > prev) {
        ++p.descents;
        p.noDescentSinceRise = false;
      }
      prev = found;
    }
  }
  return p;
}

bool wideEnoughForProfile(const AreaFeatures& f) {
  return static_cast<double>(f.x1) - static_cast<double>(f.x0) >= 16;
}

}  // namespace

bool ad(const AreaFeatures& f, int area, const Record& trap, bool useOnlyAverage,
        bool absolutePosition, double minX, double maxX, double minY, double maxY) {
  return passes(windowBounds(f, area, absolutePosition, minX, maxX, minY, maxY), trap,
                useOnlyAverage);
}

uint32_t bf(const AreaFeatures& f, int area, const RecordList& traps, bool useOnlyAverage,
            bool absolutePosition, double minX, double maxX, double minY, double maxY) {
  if (traps.empty()) return 0;
  const Bounds b = windowBounds(f, area, absolutePosition, minX, maxX, minY, maxY);
  uint32_t n = 0;
  for (const Record& r : traps) n += passes(b, r, useOnlyAverage) ? 1 : 0;
  return n;
}

ClassifierResult ae(const AreaFeatures& f, int area, int depth, double maxValue, bool absolute) {
  if (!validArea(area)) {
    // The slot's grid is undefined; a band of no rows never touches it.
    if (depth >= 1) return {false, kErrorUndefined};
    return {divide(0, absolute ? f.mV1 : kNaN) > maxValue, 0};
  }
  const double top = f.y0;
  return bandShare(f, top, top + depth - 1, maxValue, absolute);
}

ClassifierResult af(const AreaFeatures& f, int area, int depth, double maxValue, bool absolute) {
  if (!validArea(area)) return {false, kErrorUndefined};
  const double bottom = f.y1;
  return bandShare(f, bottom - depth, bottom, maxValue, absolute);
}

ClassifierResult bb(const AreaFeatures& f, int area) {
  if (!validArea(area) || !wideEnoughForProfile(f)) return {false, 0};
  const Profile p = scanProfile(f);
  if (p.error != 0) return {false, p.error};
  return {p.rises <= 0 && p.gaps <= 12 && p.descents > 5, 0};
}

ClassifierResult bc(const AreaFeatures& f, int area) {
  if (!validArea(area) || !wideEnoughForProfile(f)) return {false, 0};
  const Profile p = scanProfile(f);
  if (p.error != 0) return {false, p.error};
  if (p.rises <= 0) return {p.descents > 5, 0};
  return {p.rises < 2 && p.noDescentSinceRise && p.descents > 5, 0};
}

}  // namespace tq::recognizer
