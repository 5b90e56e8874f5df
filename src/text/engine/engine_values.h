// The value sets of the text engine's formats, tab stops and justifiers:
// each enumerated property is a small integer inside and one exact
// spelling in script. The tables end with an entry whose name is null;
// the script natives look names up in them and answer names from them.
#pragma once

#include <cstdint>

namespace tq::text::engine {

struct ValueName {
  const char* name;
  int32_t value;
};

// Baseline codes, shared with the layout engine's baseline table.
extern const ValueName kBaselineValues[];           // alignmentBaseline: all seven
extern const ValueName kDominantBaselineValues[];   // without "useDominantBaseline"
extern const ValueName kBreakOpportunityValues[];
extern const ValueName kDigitCaseValues[];
extern const ValueName kDigitWidthValues[];
extern const ValueName kLigatureLevelValues[];  // bit masks
extern const ValueName kKerningValues[];
extern const ValueName kFormatRotationValues[];   // quarter turns and "auto"
extern const ValueName kElementRotationValues[];  // quarter turns only
extern const ValueName kTypographicCaseValues[];
extern const ValueName kRenderingModeValues[];
extern const ValueName kFontLookupValues[];
extern const ValueName kFontWeightValues[];
extern const ValueName kFontPostureValues[];
extern const ValueName kCffHintingValues[];
extern const ValueName kTabAlignmentValues[];
extern const ValueName kLineJustificationValues[];
extern const ValueName kJustificationStyleValues[];

// The name of a stored value; null for a value outside the table.
const char* nameOfValue(const ValueName* table, int32_t value);
// The value of the first name `matches` accepts (callers compare exact
// spellings); -1 when none does.
using NameMatcher = bool (*)(const void* context, const char* name);
int32_t valueOfName(const ValueName* table, NameMatcher matches, const void* context);

}  // namespace tq::text::engine
