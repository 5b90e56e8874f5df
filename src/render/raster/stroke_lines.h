// StrokeCentreLines: a node's strokes kept as centre lines (device units,
// after any scale-9 mapping) instead of fill edges, for a renderer that
// builds the stroke's outline itself (the GPU stroke meshes). Each run is
// one stroke as the stroke builder sees it between its begin and end: the
// segments join one another, and the run is closed when its last point is
// its first. The paint is a fill of the node's own list; the lines are
// freed with that list.
#pragma once

#include <cstdint>
#include <vector>

#include "render/raster/fill_source.h"

namespace tq {

struct StrokeCentreSegment {
  int32_t x0, y0, cx, cy, x1, y1;
  bool straight;
};

struct StrokeCentreLine {
  FillSource* fill = nullptr;
  int32_t width = 0;          // the whole width, device units
  uint16_t lineFlags = 0;     // joins and caps as the line style record holds them
  uint16_t miterLimit = 768;  // 8.8
  std::vector<StrokeCentreSegment> segments;
};

struct StrokeCentreLines {
  std::vector<StrokeCentreLine> runs;
  void clear() { runs.clear(); }
  bool empty() const { return runs.empty(); }
};

}  // namespace tq
