// Drawing commands rebuilt from a shape's outline edges (the edge builder's
// outline capture: segments as the records gave them, strokes as centre
// lines carrying their widths), for reading a timeline shape back as
// drawing data: one run of closed or open chains per fill or line.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/geometry.h"
#include "render/raster/rasterizer.h"

namespace tq {

class FillSource;

struct RebuiltRun {
  const FillSource* fill = nullptr;
  bool line = false;     // a stroke's centre lines (the edges carry a width)
  bool nonZero = false;  // fill edges of the non-zero rule (kept in their direction)
  int32_t width = 0;     // the largest width word of a line's edges
  // Ranges of RebuiltPaths::commands and points.
  uint32_t commandStart = 0, commandEnd = 0, pointStart = 0, pointEnd = 0;
};

struct RebuiltPaths {
  static constexpr uint8_t kMove = 1, kLine = 2, kCurve = 3;
  std::vector<RebuiltRun> runs;
  std::vector<uint8_t> commands;  // kMove, kLine: one point; kCurve: control, anchor
  std::vector<SPOINT> points;
};

// Runs in fill order (the fills' order keys, then first use); within a run
// chains follow the drawing order of their edges: an edge continues a chain
// that ends where it starts (a fill's edge also where it ends, taken
// reversed, unless the fill is of the non-zero rule); a line's chain first
// goes back to the edge its earliest edge continues. An edge with the fill
// on both sides is walked twice (its two sides cancel under even-odd).
void rebuildPaths(const RasterEdge* edges, RebuiltPaths& out);

}  // namespace tq
