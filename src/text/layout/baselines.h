// Baselines and vertical placement: a line's six baselines from its
// baseline font (relative to the dominant one), and the offset of every
// entry's origin from the line's dominant baseline. Groups are centred on
// the line's ideographic centre; their content is placed against the
// group's own baselines.
#pragma once

#include <cstdint>

#include "text/layout/layout_buffer.h"

namespace tq::fonts {
struct SfntFont;
}

namespace tq::text {

// Indices: 0 ideographic top, 1 ideographic centre, 2 ideographic bottom,
// 3 roman, 4 ascent, 5 descent. Layout units, up positive.
struct BaselineTable {
  int32_t values[6];
};

void computeBaselines(EngineErrorCode* error, fonts::SfntFont* font, int32_t fontSize, int32_t dominant,
                      bool vertical, BaselineTable* out);
// table: six values (a BaselineTable or a group record's first six).
void placeBaselines(LayoutBuffer* buffer, int32_t first, int32_t end, const int32_t* table);

}  // namespace tq::text
