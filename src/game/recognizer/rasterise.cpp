// Drawing a slot's strokes into its 32 x 48 grid: scaled to fit along the
// limiting axis and centred along the other, each segment filled one cell
// per grid unit of its longer axis, with the extents of the recorded points
// and the bend measure of the strokes on the way.
#include <cmath>

#include "game/recognizer/script_numbers.h"
#include "game/recognizer/worker_state.h"

namespace tq::recognizer {

WorkerState::WorkerState() : WorkerState(std::make_unique<std::array<Grid, 6>>()) {}

// The views point into the heap array, which stays where it is when the pointer moves into owned_,
// so they remain valid for as long as this state owns it. They have to be taken before the move,
// which leaves `owned` null.
WorkerState::WorkerState(std::unique_ptr<std::array<Grid, 6>> owned)
    : slots{AreaSlot((*owned)[0]), AreaSlot((*owned)[1]), AreaSlot((*owned)[2])},
      mV31((*owned)[3]),
      mV32((*owned)[4]),
      mV33((*owned)[5]),
      owned_(std::move(owned)) {}

// The grids here belong to the caller, whose storage has to outlive this state.
WorkerState::WorkerState(const Grids& g)
    : slots{AreaSlot(g[0]), AreaSlot(g[1]), AreaSlot(g[2])}, mV31(g[3]), mV32(g[4]), mV33(g[5]) {}

const GridView* gridOf(const WorkerState& s, int area) {
  switch (area) {
    case 1: return &s.slots[0].grid;
    case 2: return &s.slots[1].grid;
    case 3: return &s.slots[2].grid;
    case kThickOne: return &s.mV31;
    case kThickThree: return &s.mV32;
    case kThickFour: return &s.mV33;
    default: return nullptr;
  }
}

void me(WorkerState& s) {
  for (AreaSlot& slot : s.slots) slot.grid.clear();
}

// Dropping the stroke spans matters because they only borrow a request's vectors. A slot that is
// not loaded afterwards keeps count 0, which mc skips.
void mf(WorkerState& s) {
  for (AreaSlot& slot : s.slots) {
    slot.strokes = {};
    slot.source = kStrokesReset;
    slot.count = 0;
    slot.left = 9999;
    slot.top = 9999;
    slot.right = 0;
    slot.bottom = 0;
    slot.bend = 0;
    slot.digit = kNoStrokes;
  }
  me(s);
}

void md(WorkerState& s) {
  for (RecordList* l : {&s.mGrL, &s.mGrR, &s.mGrT, &s.mGrB, &s.mGrLT, &s.mGrRB, &s.mGrRT, &s.mGrLB,
                        &s.mV68, &s.mV67, &s.mV66, &s.mV65, &s.mV64})
    *l = RecordList{};
}

namespace {

constexpr double kColumns = kGridColumns, kRows = kGridRows;
// With 48 rows this is 23.5, so no row falls on it: rows 0 to 23 are the upper half, 24 to 47 the
// lower.
constexpr double kMiddleRow = (kRows - 1) * 0.5;

struct Drawing {
  AreaSlot& slot;
  Placement at;

  // Leaves the extents alone, so a long line crossing the lower half does not count there unless
  // one of its recorded points lies in it.
  void setCell(double px, double py) {
    slot.grid[toInt32(px) + at.columnOffset][toInt32(py) + at.rowOffset] = kCellInk;
  }
  // The cell must be in the grid already: a negative column or row would wrap to a huge unsigned
  // index.
  void mark(double x, double y) {
    const uint32_t c = uint32_t(toInt32(x) + at.columnOffset);
    const uint32_t r = uint32_t(toInt32(y) + at.rowOffset);
    slot.grid[c][r] = kCellInk;
    auto& e = slot.extents;
    if (c < e[kLeftmost]) e[kLeftmost] = c;
    if (c > e[kRightmost]) e[kRightmost] = c;
    if (r < e[kTopmost]) e[kTopmost] = r;
    if (r > e[kBottommost]) e[kBottommost] = r;
    if (r <= kMiddleRow && c > e[kUpperRight]) e[kUpperRight] = c;
    if (r > kMiddleRow) {
      if (c < e[kLowerLeft]) e[kLowerLeft] = c;
      if (c > e[kLowerRight]) e[kLowerRight] = c;
    }
  }
  // Sets only the cells strictly between the two ends, which mark draws. From (0, 0) to (5, 2) the
  // step is 0.4 and px runs 1 to 4, stopping once 5 - px is no longer above 1. Equal axes take the
  // row branch, and a segment of at most one unit on both axes sets nothing.
  void fill(double x, double y, double nx, double ny, double dx, double dy) {
    const double adx = std::fabs(dx), ady = std::fabs(dy);
    if (adx > ady && adx > 1) {
      const double step = dy / adx;
      double px = x, py = y;
      while (std::fabs(nx - px) > 1) {
        px = dx < 0 ? px - 1 : px + 1;
        py = py + step;
        setCell(px, py);
      }
    } else if (ady > 1) {
      const double step = dx / ady;
      double px = x, py = y;
      while (std::fabs(ny - py) > 1) {
        py = dy < 0 ? py - 1 : py + 1;
        px = px + step;
        setCell(px, py);
      }
    }
  }
};

}  // namespace

Placement placementOf(double left, double top, double right, double bottom) {
  const double w = right - left, h = bottom - top;
  // A 100 x 100 box gives 0.31 and 0.47, so 0.31 is used and the rows shift by (47 - 31) / 2 = 8.
  // A box of zero width but some height makes sx infinite, so the height decides and the column
  // offset is 15.
  const double sx = (kColumns - 1) / w, sy = (kRows - 1) / h;
  if (sx < sy) return {sx, 0, toInt32((kRows - 1 - sx * h) / 2)};
  return {sy, toInt32((kColumns - 1 - sy * w) / 2), 0};
}

// Run mf and loadArea first: cells and bend are added to what the slot holds, not reset here.
void mc(WorkerState& s) {
  for (AreaSlot& slot : s.slots) {
    // Minima start at 100, beyond any column or row, so the first point replaces them. Without a
    // point in the lower half, its extents keep these starting values.
    slot.ink = 0;
    slot.extents = {100, 0, 100, 0, 0, 100, 0};
  }
  for (AreaSlot& slot : s.slots) {
    if (slot.count <= 0) continue;
    Drawing d{slot, placementOf(slot)};
    const double scale = d.at.scale;
    for (const Stroke& drawn : slot.strokes) {
      const std::vector<double>& stroke = drawn.values;
      const size_t n = stroke.size();
      if (n < 2) continue;  // the reader refuses such a stroke
      double x = (stroke[0] - slot.left) * scale, y = (stroke[1] - slot.top) * scale;
      d.mark(x, y);
      double previousLength = 0, previousDx = 0, previousDy = 0;
      double devX[3] = {0, 0, 0}, devY[3] = {0, 0, 0};
      for (size_t j = 2; j + 1 < n; j += 2) {
        const double nx = (stroke[j] - slot.left) * scale, ny = (stroke[j + 1] - slot.top) * scale;
        const double dx = nx - x, dy = ny - y;
        d.fill(x, y, nx, ny, dx, dy);
        d.mark(nx, ny);
        const double length = std::sqrt(dx * dx + dy * dy);
        // A first segment, or one after a repeated point, has no previous direction, so the ratio
        // is 0.
        const double ratio = previousLength == 0 ? 0 : length / previousLength;
        // The gap between where the previous direction, carried on for this length, would end and
        // the real end. After (3, 0), a move of (0, 3) gives (3, -3).
        const double dX = x + previousDx * ratio - nx;
        const double dY = y + previousDy * ratio - ny;
        // The first use is at the sixth point. Earlier, the mean would include the first segment,
        // whose deviation is its own length rather than a turn. Averaging the vectors before
        // taking the length lets opposite jitters cancel.
        if (j > 8) {
          const double mx = (devX[0] + devX[1] + devX[2] + dX) / 4;
          const double my = (devY[0] + devY[1] + devY[2] + dY) / 4;
          const double b = std::sqrt(mx * mx + my * my);
          if (b > 0.01) slot.bend += b;
        }
        devX[0] = devX[1];
        devX[1] = devX[2];
        devX[2] = dX;
        devY[0] = devY[1];
        devY[1] = devY[2];
        devY[2] = dY;
        previousLength = length;
        previousDx = dx;
        previousDy = dy;
        x = nx;
        y = ny;
      }
    }
  }
  for (AreaSlot& slot : s.slots) {
    // Counted from the finished grid, so a cell crossed by several strokes counts once.
    int32_t ink = 0;
    for (int c = 0; c < kGridColumns; ++c)
      for (int r = 0; r < kGridRows; ++r) ink += slot.grid[c][r] == kCellInk;
    slot.ink = ink;
  }
}

}  // namespace tq::recognizer
