// Solid shape definitions (tag 83) the stage tests and the scene movies
// share, written by the movie writer (tests only).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "shape_encoder.h"

namespace tq::testing {

// A rectangle from (x0, y0) to (x1, y1) in twips, one fill.
inline std::vector<uint8_t> rectangleBody(uint16_t id, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                          uint32_t rgba) {
  using namespace tq::moviewriter;
  ShapeStyles st;
  ShapeFill f;
  f.rgba = rgba;
  st.fills = {f};
  ShapeRecords r(1, 0);
  r.change(std::make_pair(x0, y0), 1, -1, -1);
  r.line(x1 - x0, 0).line(0, y1 - y0).line(x0 - x1, 0).line(0, y0 - y1).end();
  return shapeDefinition(id, 83, {x0, x1, y0, y1}, st, r, 4);
}

// A triangle w x h twips wide, apex at the top middle, one fill.
inline std::vector<uint8_t> triangleBody(uint16_t id, int32_t w, int32_t h, uint32_t rgba) {
  using namespace tq::moviewriter;
  ShapeStyles st;
  ShapeFill f;
  f.rgba = rgba;
  st.fills = {f};
  ShapeRecords r(1, 0);
  r.change(std::make_pair(0, h), 1, -1, -1);
  r.line(w / 2, -h, 8).line(w / 2, h, 8).line(-w, 0).end();
  return shapeDefinition(id, 83, {0, w, 0, h}, st, r, 4);
}

}  // namespace tq::testing
