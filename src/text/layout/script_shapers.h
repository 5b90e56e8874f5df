// Script shapers: every run of one script goes through its shaper's two
// operations. analyseRun prepares the characters before font matching
// (control characters, mirroring, decompositions, joining forms, syllable
// categories); shapeSegment shapes a segment of glyphs of one font and
// ends in the common OpenType step with the script's own features.
// Shapers: 0 default, 1 Arabic, 2 Hebrew, 3 Indic, 4 Khmer, 5 Thai and
// Lao, 6 Tibetan (see scriptShaping).
#pragma once

#include <cstdint>

#include "text/layout/layout_buffer.h"
#include "text/unicode/unicode.h"

namespace tq::text {

// Both answer the new end of the range.
int32_t analyseRun(LayoutBuffer* buffer, int32_t first, int32_t end, int32_t scriptCode);
int32_t shapeSegment(LayoutBuffer* buffer, int32_t first, int32_t end, int32_t hintingSize, int32_t scriptCode);

// The shaping category (flags2 bits 20-27): Arabic joining form (0
// isolated, 1 initial, 2 medial, 3 final, 4 transparent), the Thai index,
// or the Indic syllable category.
inline uint32_t shapingCategory(const LayoutEntry& e) { return (e.flags2 & kFlags2ShapingMask) >> kFlags2ShapingShift; }
inline void setShapingCategory(LayoutEntry& e, uint32_t value) {
  e.flags2 = (e.flags2 & ~kFlags2ShapingMask) | ((value & 0xFF) << kFlags2ShapingShift);
}

// Controls and default ignorables (a quick answer below U+115F, where only
// three characters are ignorable).
inline bool isControlOrIgnorable(int32_t c) {
  if (c < 0x20) return true;
  if (c < 0x115F) return c == 0xAD || c == 0x34F || c == 0x61C;
  return isDefaultIgnorable(c);
}

// Shared by the shapers (declared here for the Indic shaper and tests).
// Control handling over [first, end): line-ending atoms become spaces,
// controls and default ignorables vanish into their neighbour (or become
// zero-advance spaces), ZWJ and ZWNJ leave the given ligature masks on the
// join after them, and characters at odd levels are mirrored.
int32_t handleControls(LayoutBuffer* buffer, int32_t first, int32_t end, uint32_t zwjMask, uint32_t zwnjMask);
// Rearranges [first, first + n) so that slot k holds the entry that was at
// first + order[k]. Cluster records stay with their slots except the
// ligature mask of the join before each entry, which travels with it (the
// first slot keeps its own, outer join).
void permuteEntries(LayoutBuffer* buffer, int32_t first, const int32_t* order, int32_t n);

}  // namespace tq::text
