// OpenType feature application: the step every script shaper ends with.
// Over a segment of glyphs that share font, size, locale and rotation it
// chooses the features the entries' formats ask for, runs GSUB, measures
// advances (halving full-width punctuation for East-Asian justification),
// applies legacy kerning when GPOS has no kern feature, and runs GPOS.
#pragma once

#include <cstdint>

#include "text/layout/layout_buffer.h"

namespace tq::text {

// Script code -> OpenType script tag and the shaper that handles it
// (0 default, 1 Arabic, 2 Hebrew, 3 Indic, 4 Khmer, 5 Thai and Lao, 6 Tibetan).
struct ScriptShaping {
  uint32_t tag;
  int32_t shaper;
};
ScriptShaping scriptShaping(int32_t scriptCode);

// Selectors: the entry fields that switch features on.
enum FeatureSelector : uint8_t {
  kSelectAlways = 0,
  kSelectTypographicCase = 1,
  kSelectTitleFlag = 2,
  kSelectDigitCase = 3,
  kSelectDigitWidth = 4,
  kSelectSlashedZero = 5,
  kSelectJoinKerning = 6,
  kSelectLigatureBit0 = 7,  // 7 to 10: ligature mask bits 0 to 3 at the joins
  kSelectCjkForm = 11,
  kSelectKanaVariant = 12,
  kSelectWidthVariant = 13,
  kSelectProportionalKana = 14,
  kSelectProportionalAlternates = 15,
  kSelectItalic = 16,
  kSelectorCount = 17,
};

// A glyph sequence test with one parameter: nonzero lets the feature act.
// Its answer for a single entry depends on nothing but that entry's kind,
// rotation and flags2, which lookups do not change (the step remembers
// answers by them).
using FeaturePredicate = int32_t (*)(const LayoutBuffer* buffer, const int32_t* positions, int32_t count,
                                     int32_t parameter);

// A feature the engine may apply. It is kept for a run when one of its
// selectors' values (a bit mask of values) occurs there, and acts on a
// sequence whose every component (for join selectors: every join inside the
// sequence) has one of them and that its predicate accepts.
struct FeatureRecord {
  uint32_t tag;
  FeaturePredicate predicate;
  int32_t parameter;
  uint8_t selector;
  uint32_t values;
  uint8_t orSelector;  // a second selector that also enables it (0: none)
  uint32_t orValues;
};

// The value of a selector at an entry (join selectors: the join before it).
uint32_t selectorValue(const LayoutBuffer* buffer, int32_t index, int selector);

// Predicate: every component has the rotation given as the parameter.
int32_t allRotated(const LayoutBuffer* buffer, const int32_t* positions, int32_t count, int32_t rotation);

// The common step over [first, end): answers the new end. hintingSize (in
// layout units, 0 for none) selects device advances when the font has them.
// Extra features come from the shaper and run after the standard ones.
int32_t applyOpenTypeStep(LayoutBuffer* buffer, int32_t first, int32_t end, int32_t hintingSize, uint32_t scriptTag,
                          const FeatureRecord* extraSubstitutions, int32_t extraSubstitutionCount,
                          const FeatureRecord* extraPositionings, int32_t extraPositioningCount);

}  // namespace tq::text
