// Font matching and shaping: turns the analysed character entries of a
// LayoutBuffer into positioned glyphs in layout units. Runs of one script
// and bidi level are mapped cluster by cluster to glyphs of the entries'
// fonts, cut into segments of equal font settings, shaped by the OpenType
// step, joined into cursive chains and scaled; graphics and groups get
// their sizes. A cluster its own font cannot map goes to the entry's font
// resolver, then to the fallback source; the first candidate font that maps
// it wins (the entries get the fallback flag and that font). When none
// does, each character maps with its own font, missing ones to glyph 0.
#pragma once

#include <cstdint>

#include "text/fonts/base/font_candidates.h"
#include "text/layout/layout_buffer.h"

namespace tq::text {

// fallback may be null. hintingSize: 0 for outline advances, else a size in
// layout units whose rounded pixel size selects device advances. An
// entry's fontResolver, when set, is a fonts::FontCandidateSource.
int32_t shapeRange(LayoutBuffer* buffer, int32_t first, int32_t end, fonts::FontCandidateSource* fallback,
                   int32_t hintingSize);

// Characters in fonts with a symbol character map take the code the font
// maps: the code itself, else the code in the U+F000, U+F100 or U+F200 page.
void remapSymbolCodes(LayoutBuffer* buffer, int32_t first, int32_t end);

// Case transforms of character entries (Turkic rules where the entry's
// locale asks for them); a character that maps to several becomes several
// entries. Kind 1: upper case, typographic case 2 on the results; kind 2:
// lower case; kind 3: small capitals (characters whose upper case differs
// become it with typographic case 3, the others get case 0). Answers the
// new end.
enum CaseTransform : int32_t { kCaseToUpper = 1, kCaseToLower = 2, kCaseToSmallCaps = 3 };
int32_t applyCaseTransform(LayoutBuffer* buffer, int32_t first, int32_t end, int32_t kind);

}  // namespace tq::text
