// What every replay of a line record keeps: the running origin and
// quarter-turn rotation, with the groups it is inside. Glyph and group
// positions of a record are relative to the enclosing group and turned by
// its rotation (codes 0 none, 1 = 270, 2 = 180, 3 = 90 degrees).
#pragma once

#include <cstdint>

#include "text/layout/layout_buffer.h"

namespace tq::text::engine {

// (x, y) moved by (dx, dy) turned by `rotation` quarter turns.
inline void rotateOffset(int32_t* x, int32_t* y, int32_t rotation, int32_t dx, int32_t dy) {
  switch (rotation & 3) {
    case 0: *x += dx, *y += dy; break;
    case 1: *x -= dy, *y += dx; break;
    case 2: *x -= dx, *y -= dy; break;
    default: *x += dy, *y -= dx; break;
  }
}

// Group depth is bounded by the buffer's group limit; deeper records (none
// the engine writes) keep the innermost level.
struct ReplayOrigin {
  int32_t ox = 0, oy = 0, rotation = 0;
  int32_t stackX[kMaxGroupDepth + 1], stackY[kMaxGroupDepth + 1], stackR[kMaxGroupDepth + 1];
  int32_t depth = 0;
  void enter(int32_t x, int32_t y, int32_t r) {
    if (depth > kMaxGroupDepth) return;
    stackX[depth] = ox, stackY[depth] = oy, stackR[depth] = rotation;
    ++depth;
    rotateOffset(&ox, &oy, rotation, x, y);
    rotation = (rotation + r) & 3;
  }
  void leave() {
    if (depth == 0) return;
    --depth;
    ox = stackX[depth], oy = stackY[depth], rotation = stackR[depth];
  }
  // Where a record position lands.
  void place(int32_t x, int32_t y, int32_t* px, int32_t* py) const {
    *px = ox, *py = oy;
    rotateOffset(px, py, rotation, x, y);
  }
};

}  // namespace tq::text::engine
