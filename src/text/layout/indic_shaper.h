// The Indic shaper (also Khmer after its vowel split): syllable analysis
// before font matching, then the basic features one pass at a time, the
// reordering of each syllable into drawing order, the presentation
// features and the common OpenType step.
#pragma once

#include <cstdint>

#include "text/layout/layout_buffer.h"

namespace tq::text {

// U+0900..U+0DFF, then U+1780..U+17FF (generated).
extern const uint8_t kIndicCategories[0x580];

// The category byte of a character: bits 0-2 type (1 consonant, 2 virama,
// 3 independent vowel, 4 dependent vowel, 5 nukta-like, 6 modifier), bit 3
// two-part vowel, then form flags (consonants) or position (signs).
uint32_t indicCategory(int32_t code);

int32_t analyseIndic(LayoutBuffer* buffer, int32_t first, int32_t end);
int32_t shapeIndic(LayoutBuffer* buffer, int32_t first, int32_t end, int32_t hintingSize, int32_t scriptCode);

}  // namespace tq::text
