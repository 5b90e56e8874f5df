// Font matching and shaping: turns the analysed character entries of a
// LayoutBuffer into positioned glyphs in layout units. Runs of one script
// and bidi level are mapped cluster by cluster to glyphs of the entries'
// fonts, cut into segments of equal font settings, shaped by the OpenType
// step, joined into cursive chains and scaled; graphics and groups get
// their sizes. Fallback fonts and the script-specific shapers are not built
// yet: a cluster the font cannot map becomes glyph 0 and every script goes
// through the default shaper (the OpenType step with its script tag).
#pragma once

#include <cstdint>

#include "text/layout/layout_buffer.h"

namespace tq::text {

// hintingSize: 0 for outline advances, else a size in layout units whose
// rounded pixel size selects device advances.
int32_t shapeRange(LayoutBuffer* buffer, int32_t first, int32_t end, int32_t hintingSize);

}  // namespace tq::text
