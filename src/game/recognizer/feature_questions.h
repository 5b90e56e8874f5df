#pragma once
// The questions every digit classifier asks about the area it classifies:
// window tests of one record (ad), window counts over a list (bf), the top
// and bottom band ink tests (ae, af) and the two top-profile slope tests
// (bb, bc). Each reads the AreaFeatures only and changes nothing.
//
// `area` is the worker's slot number. For a value other than 1, 2 or 3 the
// box is undefined, as in the worker: relative windows are NaN (every test
// false, every count 0), the band tests report 1010 and the profile tests
// answer false. Reads outside the 32 x 48 grid report 1125 instead of
// reading: the bands and profiles are not clipped.
//
// Numbers are formed as the script forms them: every box value becomes a
// double before arithmetic, and every comparison with NaN is false.
#include "game/recognizer/area_features.h"

namespace tq::recognizer {

// A window: fractions of the box (relative) or of the grid (absolute).
struct Window {
  double minX, maxX, minY, maxY;
};

// Window test of one record. With useOnlyAverage its centroid must lie in
// the window, bounds included; without, its whole extent.
bool ad(const AreaFeatures& f, int area, const Record& trap, bool useOnlyAverage,
        bool absolutePosition, double minX, double maxX, double minY, double maxY);
// The number of records of `traps` that pass the same test.
uint32_t bf(const AreaFeatures& f, int area, const RecordList& traps, bool useOnlyAverage,
            bool absolutePosition, double minX, double maxX, double minY, double maxY);

// The two forms every classifier uses: centroid, relative.
inline bool inWindow(const AreaFeatures& f, int area, const Record& r, const Window& w) {
  return ad(f, area, r, true, false, w.minX, w.maxX, w.minY, w.maxY);
}
inline uint32_t countInWindow(const AreaFeatures& f, int area, const RecordList& l,
                              const Window& w) {
  return bf(f, area, l, true, false, w.minX, w.maxX, w.minY, w.maxY);
}

// Top band: the share of the box's columns holding ink in rows y0 to
// y0 + depth - 1, compared strictly with maxValue; the share is of mV1
// columns when `absolute`, else of the box width x1 - x0 + 1.
ClassifierResult ae(const AreaFeatures& f, int area, int depth, double maxValue,
                    bool absolute = true);
// Bottom band: the same over rows y1 - depth to y1 (depth + 1 rows).
ClassifierResult af(const AreaFeatures& f, int area, int depth, double maxValue,
                    bool absolute = true);

// Top profile over rows y0 to y0 + 11, box wider than 15: true with no rise,
// at most 12 columns without ink in the band and more than five one-row
// falls.
ClassifierResult bb(const AreaFeatures& f, int area);
// The same without the gap limit, also true with exactly one rise that no
// one-row fall follows.
ClassifierResult bc(const AreaFeatures& f, int area);

}  // namespace tq::recognizer
