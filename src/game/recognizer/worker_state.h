#pragma once
// The recognizer worker's state as plain data, and the steps that turn a
// request's areas into digits: rasterising the three area slots, the eight
// directional trap scans with their pocket fill, the shape tracing of the
// thickened copies, the shape-complexity rejection and the fixed order of
// the classifiers, and the loop over the slots.
//
// The worker's document class keeps these values in its script fields. The
// six grids are its fixed vectors of fixed int vectors, and the steps read
// and write their cells in place through GridViews; the numbers and the
// small record lists are loaded and stored around a call. Nothing here
// recurses: the fills walk an explicit stack in the order a depth-first
// recursion visits cells, bounded by the grid.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/recognizer/area_features.h"

namespace tq::recognizer {

// One stroke as received: x0, y0, x1, y1, ... in board-local pixels. Only a
// number vector of an even number of finite values is drawn (the request
// reader checks that before anything is drawn).
struct Stroke {
  bool isNumberVector = false;
  std::vector<double> values;
};

// A 32 x 48 grid whose columns may lie apart, each its own block of 48
// cells (as the worker's int vectors keep them). It views the cells: a
// copy of a view is the same grid, so views are bound once and never
// assigned; copyFrom copies cells. It binds to a plain Grid too.
class GridView {
 public:
  using Columns = std::array<int32_t*, kGridColumns>;
  GridView(Grid& g) {  // NOLINT: a plain grid is a grid to every step
    for (int c = 0; c < kGridColumns; ++c) columns_[c] = g[c].data();
  }
  explicit GridView(const Columns& columns) : columns_(columns) {}
  GridView(const GridView&) = default;
  GridView& operator=(const GridView&) = delete;

  int32_t* operator[](int column) const { return columns_[column]; }
  void clear() const {
    for (int32_t* column : columns_) std::fill(column, column + kGridRows, 0);
  }
  void copyFrom(const GridView& from) const {
    for (int c = 0; c < kGridColumns; ++c)
      if (columns_[c] != from.columns_[c]) std::copy(from.columns_[c], from.columns_[c] + kGridRows, columns_[c]);
  }
  operator Grid() const {  // NOLINT: the cells as plain data
    Grid g;
    for (int c = 0; c < kGridColumns; ++c) std::copy(columns_[c], columns_[c] + kGridRows, g[c].begin());
    return g;
  }
  friend bool operator==(const GridView& a, const Grid& b) {
    for (int c = 0; c < kGridColumns; ++c)
      if (!std::equal(b[c].begin(), b[c].end(), a.columns_[c])) return false;
    return true;
  }

 private:
  Columns columns_;
};

// Cell values of the working grids.
inline constexpr int32_t kCellEmpty = 0;
inline constexpr int32_t kCellInk = 1;
inline constexpr int32_t kCellOutside = 2;
inline constexpr int32_t kCellFilled = 3;
inline constexpr int32_t kCellPocket = 4;

// Digit codes of a slot.
inline constexpr int32_t kNoStrokes = 100;
inline constexpr int32_t kNotADigit = 10;

// The margin the stroke recorder puts around an area's box.
inline constexpr double kBoxPadding = 12.0;

// The seven point extents of a slot, in this order.
enum Extent : int { kLeftmost, kRightmost, kTopmost, kBottommost, kUpperRight, kLowerLeft, kLowerRight };

inline constexpr int32_t kStrokesAsLoaded = -1, kStrokesReset = -2;

struct AreaSlot {
  explicit AreaSlot(GridView g) : grid(g) {}
  std::span<const Stroke> strokes;
  // Where the strokes came from, for the worker to store them back: the
  // index of a request's record, kStrokesAsLoaded, or kStrokesReset (a new
  // empty list).
  int32_t source = -1;
  int32_t count = 0;  // stroke count; 0 is an empty slot
  double left = 9999, top = 9999, right = 0, bottom = 0;
  int32_t ink = 0;
  double bend = 0;
  GridView grid;
  std::array<uint32_t, 7> extents{};
  int32_t digit = kNoStrokes;
};

// Which grid a scan works on: 1 to 3 the slot grids, 4 to 6 the thickened
// copies.
inline constexpr int kThickOne = 4, kThickThree = 5, kThickFour = 6;

struct WorkerState {
  // The six grids in the order slot 1, 2, 3, mV31, mV32, mV33.
  using Grids = std::array<GridView, 6>;
  // Six zeroed grids of its own (the plain tests, benches and tools).
  WorkerState();
  // The grids kept elsewhere (the worker's fields), viewed in place.
  explicit WorkerState(const Grids& grids);
  WorkerState(const WorkerState&) = delete;
  WorkerState& operator=(const WorkerState&) = delete;

  std::array<AreaSlot, 3> slots;
  // Copies of the classified slot's grid with the ink grown by one, three
  // and four cells.
  GridView mV31, mV32, mV33;
  RecordList mGrL, mGrR, mGrT, mGrB, mGrLT, mGrRB, mGrRT, mGrLB;
  RecordList mV68, mV67, mV66, mV65, mV64;
  RecordList mV69;
  // Loop and trap size limits.
  int32_t mV61 = 1, mV62 = 40, mV63 = 4;

 private:
  explicit WorkerState(std::unique_ptr<std::array<Grid, 6>> owned);
  std::unique_ptr<std::array<Grid, 6>> owned_;
};

// The grid that an area number selects, or null for a number outside 1..6.
const GridView* gridOf(const WorkerState& s, int area);

// Resets every slot (no strokes, box 9999, 9999, 0, 0, bend 0, digit 100)
// and clears the slot grids.
void mf(WorkerState& s);
void me(WorkerState& s);
// Fresh empty trap and loop lists (mV69 stays).
void md(WorkerState& s);
// How a slot's box maps onto the grid: one scale for both axes, and the
// whole-cell offset that centres the drawing along its shorter axis. A
// zero-sized box gives an infinite scale (NaN coordinates convert to 0).
struct Placement {
  double scale;
  int32_t columnOffset, rowOffset;
};
Placement placementOf(double left, double top, double right, double bottom);
inline Placement placementOf(const AreaSlot& slot) {
  return placementOf(slot.left, slot.top, slot.right, slot.bottom);
}

// Draws every slot's strokes into its grid, scaled to fit, with the point
// extents, ink counts and bend measures. The reader has checked that every
// point's cell lies in the grid.
void mc(WorkerState& s);

// The eight directional scans: pockets of the background opening toward
// the left, right, top, bottom and the four corners, appended to `results`.
// With `cleanUp` the pocket markers go back to 0, otherwise they keep the
// scan's colour. An area number selecting no grid does nothing.
void cd(WorkerState& s, int area, RecordList& results, bool cleanUp);
void cc(WorkerState& s, int area, RecordList& results, bool cleanUp);
void cb(WorkerState& s, int area, RecordList& results, bool cleanUp);
void ca(WorkerState& s, int area, RecordList& results, bool cleanUp);
void ch(WorkerState& s, int area, RecordList& results, bool cleanUp);
void ce(WorkerState& s, int area, RecordList& results, bool cleanUp);
void cf(WorkerState& s, int area, RecordList& results, bool cleanUp);
void cg(WorkerState& s, int area, RecordList& results, bool cleanUp);
// The same scans on a grid of their own (the classifiers' re-search runs
// them on their working copy).
enum class ScanDirection { Left, Right, Top, Bottom, LeftTop, RightBottom, RightTop, LeftBottom };
void scanGrid(const GridView& grid, ScanDirection direction, RecordList& results, bool cleanUp, int32_t minCells);

// Recolours the pocket of 4-cells around (x, y) with `color`, adding its
// cells to `counter`.
Record& bg(const GridView& grid, int x, int y, int32_t color, Record& counter);

// The shape tracing of slot `area` (1 to 3): the thickened copies, their
// outside marked, and the holes listed in the loop lists.
void cm(WorkerState& s, int area);
// Marks every empty cell that empty cells join to the border with 2.
void cl(const GridView& grid);
// Fills the hole of empty cells around (x, y) with 3, counting it.
Record& ck(const GridView& grid, int x, int y, Record& counter);
// True when `loop` does not lie strictly inside a big loop (and, from depth
// 4 on, inside a loop of mV66).
bool cj(const WorkerState& s, const Record& loop, int depth);

// The classifiers' view of slot `area` after its scans and tracing.
AreaFeatures featuresOf(const WorkerState& s, int area);

// The digit of slot `area` (10 for a shape too complex or that no
// classifier takes); empties the trap and loop lists. A classifier's script
// error comes back in `error` (and the digit is then 10).
int32_t ma(WorkerState& s, int numOfVectors, int area, int32_t* error);
// Scans, traces and classifies every slot holding strokes. Returns the first
// script error a classifier raised, or 0; the slots after it keep digit 100.
int32_t mb(WorkerState& s);

}  // namespace tq::recognizer
