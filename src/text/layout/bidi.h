// Bidirectional levels: the Unicode bidirectional algorithm with isolates
// and paired brackets, depth 125, over one paragraph. The whole range is one
// paragraph (a paragraph separator inside it does not start another).
#pragma once

#include <cstdint>

#include "text/layout/layout_buffer.h"

namespace tq::text {

constexpr int kMaxBidiDepth = 125;
constexpr int kMaxBracketOpeners = 63;

// The core over n items: classes (bidi class numbers), bracket ids (0 none,
// even opening, odd closing; equal above bit 0 for a pair), the paragraph
// level (0, 1, or -1 to take it from the first strong character outside
// isolates). Writes the resolved level of every item (levels of removed
// items - explicit formatting characters and BN - are those of their
// neighbours) and answers the paragraph level, or -1 when the allocator
// refused its working arrays.
int resolveBidi(const uint8_t* classes, const int32_t* brackets, int32_t n, int32_t paragraphLevel,
                uint8_t* levels, EngineAllocator* allocator);

// Whether a range needs the algorithm: a right-to-left paragraph, or a
// character of the right-to-left blocks or a directional control.
bool needsBidi(const LayoutBuffer* buffer, int32_t first, int32_t end);

// The buffer pass: levels into flags bits 4-10 and the paragraph direction
// into bit 3 of every entry of [first, end), nested groups included (a group
// entry takes the paragraph level). Pure left-to-right text is left at 0.
void resolveBidiLevels(LayoutBuffer* buffer, int32_t first, int32_t end);

}  // namespace tq::text
