// The eight directional scans: from every cell of a border line (two for a
// corner) a walk runs straight into the grid through empty cells, slides
// sideways along what it meets, sinking deeper wherever it can, and marks
// the deeper end of its two sideways walks when neither escapes to the
// border. A collecting pass then turns every touching group of more than
// mV63 markers into a trap record. The pocket fill bg is shared with them.
#include "game/recognizer/worker_state.h"

namespace tq::recognizer {

namespace {

constexpr int kScanXm = kGridColumns - 1, kScanYm = kGridRows - 1;

struct Cell {
  int x, y;
};
struct Dir {
  int dx, dy;
};

struct ScanRule {
  Dir d;      // inward step
  Dir s;      // first side
  bool corner;
  int32_t colour;
  // reach of a cell: how deep along d it lies
  int (*reach)(Cell);
};

bool inside(int x, int y) { return x >= 0 && x <= kScanXm && y >= 0 && y <= kScanYm; }

bool allowed(const GridView& g, Cell c, Dir e) {
  const int tx = c.x + e.dx, ty = c.y + e.dy;
  if (!inside(tx, ty) || g[tx][ty] != kCellEmpty) return false;
  if (e.dx != 0 && e.dy != 0) return g[tx][c.y] == kCellEmpty || g[c.x][ty] == kCellEmpty;
  return true;
}

Cell inwardRun(const GridView& g, Cell c, Dir d) {
  while (allowed(g, c, d)) c = {c.x + d.dx, c.y + d.dy};
  return c;
}

Cell sideWalk(const GridView& g, Cell c, Dir e, Dir d) {
  while (allowed(g, c, e)) c = inwardRun(g, {c.x + e.dx, c.y + e.dy}, d);
  return c;
}

// The border line (or one of the two) toward which `e` points holds `c`.
bool onBorderToward(Cell c, Dir e) {
  return (e.dx < 0 && c.x == 0) || (e.dx > 0 && c.x == kScanXm) || (e.dy < 0 && c.y == 0) ||
         (e.dy > 0 && c.y == kScanYm);
}

bool strictlyInside(Cell c) { return c.x > 0 && c.x < kScanXm && c.y > 0 && c.y < kScanYm; }

bool turnsBack(const ScanRule& rule, Cell end, Dir walked) {
  if (rule.corner) return strictlyInside(end);
  return !onBorderToward(end, walked) && !onBorderToward(end, rule.d);
}

void markFrom(const GridView& g, const ScanRule& rule, Cell start) {
  if (g[start.x][start.y] != kCellEmpty) return;
  const Cell p = inwardRun(g, start, rule.d);
  if (onBorderToward(p, rule.d)) return;
  const Dir s = rule.s, back{-rule.s.dx, -rule.s.dy};
  const Cell a = sideWalk(g, p, s, rule.d);
  const Cell e1 = turnsBack(rule, a, s) ? sideWalk(g, a, back, rule.d) : a;
  const Cell b = sideWalk(g, p, back, rule.d);
  const Cell e2 = turnsBack(rule, b, back) ? sideWalk(g, b, s, rule.d) : b;
  if (!strictlyInside(e1) || !strictlyInside(e2)) return;
  const Cell m = rule.reach(e2) > rule.reach(e1) ? e2 : e1;
  g[m.x][m.y] = kCellPocket;
}

const ScanRule& ruleOf(ScanDirection direction) {
  static const ScanRule kRules[] = {
      {{+1, 0}, {0, -1}, false, 2, [](Cell c) { return c.x; }},                      // left
      {{-1, 0}, {0, -1}, false, 3, [](Cell c) { return kScanXm - c.x; }},                // right
      {{0, +1}, {-1, 0}, false, 2, [](Cell c) { return c.y; }},                      // top
      {{0, -1}, {-1, 0}, false, 3, [](Cell c) { return kScanYm - c.y; }},                // bottom
      {{+1, +1}, {+1, -1}, true, 2, [](Cell c) { return c.x + c.y; }},               // left-top
      {{-1, -1}, {-1, +1}, true, 3, [](Cell c) { return (kScanXm - c.x) + (kScanYm - c.y); }},  // right-bottom
      {{-1, +1}, {-1, -1}, true, 2, [](Cell c) { return (kScanXm - c.x) + c.y; }},       // right-top
      {{+1, -1}, {-1, -1}, true, 3, [](Cell c) { return c.x + (kScanYm - c.y); }},       // left-bottom
  };
  return kRules[static_cast<int>(direction)];
}

void markingPass(const GridView& g, ScanDirection direction) {
  const ScanRule& rule = ruleOf(direction);
  auto columnsOfRow = [&](int row) {
    for (int x = 1; x <= kScanXm - 1; ++x) markFrom(g, rule, {x, row});
  };
  auto rowsOfColumn = [&](int column) {
    for (int y = 1; y <= kScanYm - 1; ++y) markFrom(g, rule, {column, y});
  };
  switch (direction) {
    case ScanDirection::Left: rowsOfColumn(0); break;
    case ScanDirection::Right: rowsOfColumn(kScanXm); break;
    case ScanDirection::Top: columnsOfRow(0); break;
    case ScanDirection::Bottom: columnsOfRow(kScanYm); break;
    case ScanDirection::LeftTop: columnsOfRow(0); rowsOfColumn(0); break;
    case ScanDirection::RightBottom: columnsOfRow(kScanYm); rowsOfColumn(kScanXm); break;
    case ScanDirection::RightTop: columnsOfRow(0); rowsOfColumn(kScanXm); break;
    case ScanDirection::LeftBottom: columnsOfRow(kScanYm); rowsOfColumn(0); break;
  }
}

}  // namespace

Record& bg(const GridView& grid, int x, int y, int32_t color, Record& counter) {
  // A depth-first fill over an explicit stack: each frame remembers which of
  // its eight neighbours comes next, so cells are visited in the order the
  // recursive form visits them. A cell is pushed once (it is recoloured
  // first), so the stack never holds more frames than the grid has cells.
  struct Frame {
    int8_t x, y, next;
  };
  Frame stack[kGridColumns * kGridRows];
  int depth = 0;
  auto visit = [&](int cx, int cy) {
    grid[cx][cy] = color;
    counter[0] += 1;
    counter[1] += cx;
    counter[2] += cy;
    if (cx < counter[3]) counter[3] = cx;
    if (cx > counter[4]) counter[4] = cx;
    if (cy < counter[5]) counter[5] = cy;
    if (cy > counter[6]) counter[6] = cy;
    stack[depth++] = {int8_t(cx), int8_t(cy), 0};
  };
  // Recolouring with the marker itself would meet its own cells again
  // without end; no scan asks for it.
  if (!inside(x, y) || color == kCellPocket) return counter;
  visit(x, y);
  while (depth > 0) {
    Frame& f = stack[depth - 1];
    const int fx = f.x, fy = f.y;
    const int right = fx + 1 >= kGridColumns ? kScanXm : fx + 1;
    const int lower = fy + 1 >= kGridRows ? kScanYm : fy + 1;
    const int left = fx - 1 < 0 ? 0 : fx - 1;
    const int upper = fy - 1 < 0 ? 0 : fy - 1;
    const Cell around[8] = {{left, fy},  {left, upper}, {fx, upper},   {right, upper},
                            {right, fy}, {right, lower}, {fx, lower}, {left, lower}};
    bool descended = false;
    while (f.next < 8) {
      const Cell n = around[f.next++];
      if (grid[n.x][n.y] == kCellPocket) {
        visit(n.x, n.y);
        descended = true;
        break;
      }
    }
    if (!descended) --depth;
  }
  return counter;
}

void scanGrid(const GridView& grid, ScanDirection direction, RecordList& results, bool cleanUp, int32_t minCells) {
  markingPass(grid, direction);
  const int32_t colour = cleanUp ? kCellEmpty : ruleOf(direction).colour;
  for (int x = 0; x < kGridColumns; ++x) {
    for (int y = 0; y < kGridRows; ++y) {
      if (grid[x][y] != kCellPocket) continue;
      Record r{0, 0, 0, 100, 0, 100, 0};
      bg(grid, x, y, colour, r);
      if (r[0] > minCells) results.push_back(r);
    }
  }
}

namespace {
void scanArea(WorkerState& s, int area, ScanDirection direction, RecordList& results, bool cleanUp) {
  const GridView* g = gridOf(s, area);
  if (g == nullptr) return;
  scanGrid(*g, direction, results, cleanUp, s.mV63);
}
}  // namespace

void cd(WorkerState& s, int area, RecordList& r, bool c) { scanArea(s, area, ScanDirection::Left, r, c); }
void cc(WorkerState& s, int area, RecordList& r, bool c) { scanArea(s, area, ScanDirection::Right, r, c); }
void cb(WorkerState& s, int area, RecordList& r, bool c) { scanArea(s, area, ScanDirection::Top, r, c); }
void ca(WorkerState& s, int area, RecordList& r, bool c) { scanArea(s, area, ScanDirection::Bottom, r, c); }
void ch(WorkerState& s, int area, RecordList& r, bool c) { scanArea(s, area, ScanDirection::LeftTop, r, c); }
void ce(WorkerState& s, int area, RecordList& r, bool c) { scanArea(s, area, ScanDirection::RightBottom, r, c); }
void cf(WorkerState& s, int area, RecordList& r, bool c) { scanArea(s, area, ScanDirection::RightTop, r, c); }
void cg(WorkerState& s, int area, RecordList& r, bool c) { scanArea(s, area, ScanDirection::LeftBottom, r, c); }

}  // namespace tq::recognizer
