// Helpers the glyph engine's test files share.
#pragma once

#include <cstdint>

#include "text/fonts/glyphs/truetype_engine.h"

namespace tq::fonts {

// Loads one glyph at one pixel per font unit (coordinates in font units),
// hinted or not; 0 on success, -1 when the size cannot be set.
inline int32_t loadAtUnitScale(TrueTypeEngine* e, uint32_t glyph, OutlineSink* sink, bool hinting = false) {
  TtMatrix m;
  m.xx = m.yy = int32_t(e->unitsPerEm << 16);
  int32_t flags = 0;
  if (setTrueTypeSize(e, m, &flags) != 0) return -1;
  TtEmitParams p;
  p.sink = sink;
  TtGlyphResult r;
  return loadTrueTypeGlyph(e, glyph, hinting, p, &r);
}

}  // namespace tq::fonts
