// Shape tracing: three copies of a slot's grid with the ink grown by one,
// three and four cells, their outside marked, and every enclosed hole that
// is left measured into the loop lists. Thickening closes the small gaps a
// handwritten loop is often left with.
#include "game/recognizer/worker_state.h"

namespace tq::recognizer {

namespace {

constexpr int kTraceXm = kGridColumns - 1, kTraceYm = kGridRows - 1;

// One thickening pass: every empty cell next to ink (eight neighbours,
// clamped at the edges) becomes 2; cells marked in this pass are not ink.
void thicken(const GridView& g) {
  for (int k = 0; k < kGridColumns; ++k) {
    const int left = k - 1 < 0 ? 0 : k - 1, right = k + 1 >= kGridColumns ? kTraceXm : k + 1;
    for (int l = 0; l < kGridRows; ++l) {
      if (g[k][l] != kCellEmpty) continue;
      const int up = l - 1 < 0 ? 0 : l - 1, down = l + 1 >= kGridRows ? kTraceYm : l + 1;
      if (g[left][l] == kCellInk || g[right][l] == kCellInk || g[k][up] == kCellInk ||
          g[k][down] == kCellInk || g[left][up] == kCellInk || g[right][down] == kCellInk ||
          g[right][up] == kCellInk || g[left][down] == kCellInk)
        g[k][l] = kCellOutside;
    }
  }
}

// The marks of the last pass on mV33 become ink in each of `targets`.
void grow(const GridView& marks, std::initializer_list<const GridView*> targets) {
  for (int k = 0; k < kGridColumns; ++k)
    for (int l = 0; l < kGridRows; ++l)
      if (marks[k][l] == kCellOutside)
        for (const GridView* t : targets) (*t)[k][l] = kCellInk;
}

bool strictlyWithin(const Record& loop, const Record& r) {
  return loop[3] > r[3] && loop[4] < r[4] && loop[5] > r[5] && loop[6] < r[6];
}

}  // namespace

void cl(const GridView& g) {
  // The marks along a column from an empty border-reached cell.
  auto markColumn = [&](int k, int j) {
    for (int i = j - 1; i > 0 && g[k][i] != kCellInk; --i) g[k][i] = kCellOutside;
    for (int i = j + 1; i < kGridRows && g[k][i] != kCellInk; ++i) g[k][i] = kCellOutside;
  };
  for (int j = 0; j < kGridRows; ++j) {
    for (int k = 0; k < kGridColumns && g[k][j] != kCellInk; ++k) {
      if (g[k][j] == kCellEmpty) markColumn(k, j);
      g[k][j] = kCellOutside;
    }
    for (int k = kTraceXm; k > 0 && g[k][j] != kCellInk; --k) {
      if (g[k][j] == kCellEmpty) markColumn(k, j);
      g[k][j] = kCellOutside;
    }
  }
  for (int j = 0; j < kGridColumns; ++j) {
    for (int k = 0; k < kGridRows && g[j][k] != kCellInk; ++k) g[j][k] = kCellOutside;
    for (int k = kTraceYm; k > 0 && g[j][k] != kCellInk; --k) g[j][k] = kCellOutside;
  }
  bool changed = true;
  while (changed) {
    changed = false;
    for (int j = 1; j <= kTraceXm - 1; ++j) {
      for (int k = 1; k <= kTraceYm - 1; ++k) {
        if (g[j][k] != kCellEmpty) continue;
        if (g[j - 1][k] == kCellOutside || g[j + 1][k] == kCellOutside || g[j][k - 1] == kCellOutside ||
            g[j][k + 1] == kCellOutside || g[j - 1][k - 1] == kCellOutside ||
            g[j + 1][k + 1] == kCellOutside || g[j + 1][k - 1] == kCellOutside ||
            g[j - 1][k + 1] == kCellOutside) {
          g[j][k] = kCellOutside;
          changed = true;
        }
      }
    }
  }
}

Record& ck(const GridView& grid, int x, int y, Record& counter) {
  // Depth first over an explicit stack in the recursive order (see bg). The
  // outside marking leaves no hole cell on the border, so the neighbours of
  // a hole cell are in the grid; a cell outside it is never visited.
  struct Frame {
    int8_t x, y, next;
  };
  Frame stack[kGridColumns * kGridRows];
  int depth = 0;
  auto in = [](int cx, int cy) { return cx >= 0 && cx < kGridColumns && cy >= 0 && cy < kGridRows; };
  auto visit = [&](int cx, int cy) {
    grid[cx][cy] = kCellFilled;
    counter[0] += 1;
    counter[1] += cx;
    counter[2] += cy;
    if (cx < counter[3]) counter[3] = cx;
    if (cx > counter[4]) counter[4] = cx;
    if (cy < counter[5]) counter[5] = cy;
    if (cy > counter[6]) counter[6] = cy;
    stack[depth++] = {int8_t(cx), int8_t(cy), 0};
  };
  if (!in(x, y)) return counter;
  visit(x, y);
  static constexpr int kDx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  static constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  while (depth > 0) {
    Frame& f = stack[depth - 1];
    bool descended = false;
    while (f.next < 8) {
      const int i = f.next++;
      const int nx = f.x + kDx[i], ny = f.y + kDy[i];
      if (in(nx, ny) && grid[nx][ny] == kCellEmpty) {
        visit(nx, ny);
        descended = true;
        break;
      }
    }
    if (!descended) --depth;
  }
  return counter;
}

bool cj(const WorkerState& s, const Record& loop, int depth) {
  for (const Record& r : s.mV68)
    if (strictlyWithin(loop, r)) return false;
  if (depth < 4) return true;
  for (const Record& r : s.mV66)
    if (strictlyWithin(loop, r)) return false;
  return true;
}

void cm(WorkerState& s, int area) {
  const GridView* source = gridOf(s, area);
  if (source == nullptr || area > 3) return;
  s.mV31.copyFrom(*source);
  s.mV32.copyFrom(*source);
  s.mV33.copyFrom(*source);
  thicken(s.mV33);
  grow(s.mV33, {&s.mV31, &s.mV32, &s.mV33});
  for (int pass = 0; pass < 2; ++pass) {
    thicken(s.mV33);
    grow(s.mV33, {&s.mV32, &s.mV33});
  }
  thicken(s.mV33);
  grow(s.mV33, {&s.mV33});
  cl(s.mV31);
  cl(s.mV32);
  cl(s.mV33);
  for (int t = 1; t <= kGridColumns - 2; ++t) {
    for (int l = 1; l <= kGridRows - 2; ++l) {
      if (s.mV31[t][l] == kCellEmpty) {
        Record r{0, 0, 0, 100, 0, 100, 0};
        ck(s.mV31, t, l, r);
        (r[0] > s.mV62 ? s.mV68 : s.mV67).push_back(r);
      }
      if (s.mV32[t][l] == kCellEmpty) {
        Record r{0, 0, 0, 100, 0, 100, 0};
        ck(s.mV32, t, l, r);
        if (r[0] > s.mV61 && cj(s, r, 3)) s.mV66.push_back(r);
      }
      if (s.mV33[t][l] == kCellEmpty) {
        Record r{0, 0, 0, 100, 0, 100, 0};
        ck(s.mV33, t, l, r);
        if (r[0] > s.mV61 && cj(s, r, 3)) {
          s.mV65.push_back(r);
          if (cj(s, r, 4)) s.mV64.push_back(r);
        }
      }
    }
  }
}

}  // namespace tq::recognizer
