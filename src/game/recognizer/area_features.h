#pragma once
// The prepared state of one written area as the digit classifiers see it,
// and the two seams through which a classifier reaches the rest of the
// recognizer worker.
//
// Everything here is plain data: the recognizer worker's document class
// keeps these values in its slots (trap lists, loop lists, box, grids) and
// copies them in before a classifier runs and copies the working copy and
// the scratch list back afterwards. Nothing in this folder knows the
// collector or the VM; a script error that a classifier would raise is
// returned as a number in ClassifierResult, never thrown.
//
// Not here yet (the recognizer core work fills it): building AreaFeatures
// from the worker's slots, raising 1009 for a null list before a classifier
// is asked (in the order the classifier reads its counts on entry), the real
// trap finders behind TrapRescan and the digit 9 classifier behind
// DigitNineCheck.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace tq::recognizer {

// A trap or loop record: [0] cell count, [1] sum of the cells' columns,
// [2] sum of their rows, [3] leftmost column, [4] rightmost column, [5] top
// row, [6] bottom row. Rows grow downwards. The values are whatever the
// worker holds: a cell count of 0 or negative sums are possible on hostile
// input and every reader copes.
using Record = std::array<int32_t, 7>;
using RecordList = std::vector<Record>;

inline constexpr int kGridColumns = 32;
inline constexpr int kGridRows = 48;
// grid[column][row]; an ink cell holds exactly 1. Working copies also hold
// the marks 2 and 3 that the loop analysis left in background cells.
using Grid = std::array<std::array<int32_t, kGridRows>, kGridColumns>;

// Script error numbers a classifier or question can report.
inline constexpr int32_t kErrorNullReference = 1009;
inline constexpr int32_t kErrorUndefined = 1010;
inline constexpr int32_t kErrorRange = 1125;

struct AreaFeatures {
  // The eight trap lists, one per side or corner from which the background
  // search started: left, right, top, bottom, left-top, right-bottom,
  // right-top, left-bottom.
  RecordList mGrL, mGrR, mGrT, mGrB, mGrLT, mGrRB, mGrRT, mGrLB;
  // The five loop lists: large and small loops of the first working copy,
  // loops of the second and of the third copy not inside a large loop, and
  // the third copy's loops not inside one of the second's.
  RecordList mV68, mV67, mV66, mV65, mV64;

  // Bounding box of the ink in grid cells (leftmost and rightmost column,
  // top and bottom row); (100, 0, 100, 0) when the area drew no ink.
  uint32_t x0 = 100, x1 = 0, y0 = 100, y1 = 0;
  // Leftmost and rightmost ink column below the middle row (100 and 0 when
  // the lower half is empty), and the rightmost ink column at or above it.
  uint32_t lowerLeft = 100, lowerRight = 0;
  uint32_t upperRight = 0;
  // The bend measure of the area's strokes: about 0 for straight strokes.
  double bend = 0;

  // The area grid, read only through the band and profile questions.
  Grid grid{};
  // The second (thickened) working copy: the digit 5 and 4 classifiers
  // clean it and search it again.
  Grid mV32{};
  // Scratch results of such a second search; replaced by a new empty list
  // before each search.
  RecordList mV69;

  // Grid columns, grid rows and the middle row, as the worker holds them.
  double mV1 = 32, mV2 = 48, mV3 = 23.5;
};

// The answer of a classifier or a question, and the script error it would
// raise (0 for none). With an error the answer means nothing; the caller
// raises the error.
struct ClassifierResult {
  bool answer = false;
  int32_t error = 0;
};

// The three trap searches a classifier may run again on the cleaned working
// copy: the right, right-bottom and left-bottom searches.
enum class TrapFinder { Right, RightBottom, LeftBottom };

// Runs `finder` on `workingCopy` (the worker's grid selector 5), leaving the
// cells it fills at 0, and appends one record per region of more than four
// cells to `results`. Returns the script error it raised, or 0.
using TrapRescan = std::function<int32_t(TrapFinder finder, Grid& workingCopy, RecordList& results)>;

// The digit 9 classifier, asked by the digit 4 classifier with both of its
// checks skipped; only the answer (or its error) is used.
using DigitNineCheck = std::function<ClassifierResult(const AreaFeatures& features, int numOfVectors,
                                                      int area, bool skipFalsePositive,
                                                      bool skipProbably4Check)>;

}  // namespace tq::recognizer
