// Character analysis on a LayoutBuffer: atom (grapheme) and word
// boundaries, scripts, automatic kerning permission (analyseParagraph, after
// the bidi levels); punctuation width and justification classes and line
// break opportunities (prepareForLines); rotations (assignOrientation).
// Nested groups get passes of their own and count as one opaque unit in
// their parent. Break decisions are written only where a record is still
// undecided, so element formats that set a break value keep it.
#pragma once

#include <cstdint>

#include "text/layout/layout_buffer.h"

namespace tq::text {

class JustifierPolicy;

void analyseParagraph(LayoutBuffer* buffer, int32_t first, int32_t end);
void prepareForLines(LayoutBuffer* buffer, int32_t first, int32_t end, const JustifierPolicy* policy);
void assignOrientation(LayoutBuffer* buffer, int32_t first, int32_t end, bool verticalLine, int32_t reserved);

// The grapheme cluster (atom) rule, one character at a time: whether a
// cluster boundary lies before the character, given those walked before
// it. The atom pass and the text fields' line breaks both walk this rule.
struct GraphemeWalk {
  int prev = -1;          // grapheme class of the character before, -1 at the start
  int joinerScript = -1;  // the script of a virama-like joiner still in effect
  bool boundaryBefore(int32_t code);
  // With the class given (a non-character entry walks as a control).
  bool boundaryBefore(int graphemeClass, int32_t code);
};
// Whether a cluster boundary lies between two adjacent characters.
bool isGraphemeBoundaryBetween(int32_t before, int32_t after);

// The rule passes over class arrays (exposed for the conformance tests).
// findWordBoundaries: out[i] = 1 when a word boundary lies before item i
// (i = 0 .. n; the ends are boundaries). Classes are word break classes.
void findWordBoundaries(const uint8_t* classes, int32_t n, uint8_t* out);
// findLineBreaks: out[i] = 1 (no break), 2 (allowed) or 3 (required)
// before item i, for i = 1 .. n - 1; out[0] = 1 and out[n] = 3. Classes are
// line break classes already mapped (CJ -> NS; AI, SA, SG, XX -> AL).
// scratch holds 2 * n bytes.
void findLineBreaks(const uint8_t* classes, int32_t n, uint8_t* out, uint8_t* scratch);
// The class mapping of the line break pass for one character.
int lineBreakClassForLayout(int32_t code);

}  // namespace tq::text
