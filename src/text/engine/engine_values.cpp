// The value sets (engine_values.h).
#include "text/engine/engine_values.h"


namespace tq::text::engine {

const ValueName kBaselineValues[] = {{"ideographicTop", 0}, {"ideographicCenter", 1}, {"ideographicBottom", 2},
                                     {"roman", 3},          {"ascent", 4},            {"descent", 5},
                                     {"useDominantBaseline", 6}, {nullptr, 0}};
const ValueName kDominantBaselineValues[] = {{"ideographicTop", 0}, {"ideographicCenter", 1},
                                             {"ideographicBottom", 2}, {"roman", 3},
                                             {"ascent", 4}, {"descent", 5}, {nullptr, 0}};
const ValueName kBreakOpportunityValues[] = {{"auto", 0}, {"none", 1}, {"any", 2}, {"all", 3}, {nullptr, 0}};
const ValueName kDigitCaseValues[] = {{"default", 0}, {"lining", 1}, {"oldStyle", 2}, {nullptr, 0}};
const ValueName kDigitWidthValues[] = {{"default", 0}, {"proportional", 1}, {"tabular", 2}, {nullptr, 0}};
const ValueName kLigatureLevelValues[] = {{"none", 0},      {"minimum", 1}, {"common", 3},
                                          {"uncommon", 7}, {"exotic", 15}, {nullptr, 0}};
const ValueName kKerningValues[] = {{"off", 0}, {"on", 1}, {"auto", 2}, {nullptr, 0}};
const ValueName kFormatRotationValues[] = {{"rotate0", 0},  {"rotate270", 1}, {"rotate180", 2},
                                           {"rotate90", 3}, {"auto", 4},      {nullptr, 0}};
const ValueName kElementRotationValues[] = {{"rotate0", 0}, {"rotate270", 1}, {"rotate180", 2}, {"rotate90", 3},
                                            {nullptr, 0}};
const ValueName kTypographicCaseValues[] = {{"default", 0},   {"title", 1},     {"caps", 2},
                                            {"smallCaps", 3}, {"uppercase", 4}, {"lowercase", 5},
                                            {"capsAndSmallCaps", 6}, {nullptr, 0}};
const ValueName kRenderingModeValues[] = {{"cff", 0}, {"normal", 1}, {nullptr, 0}};
const ValueName kFontLookupValues[] = {{"device", 0}, {"embeddedCFF", 1}, {nullptr, 0}};
const ValueName kFontWeightValues[] = {{"normal", 0}, {"bold", 1}, {nullptr, 0}};
const ValueName kFontPostureValues[] = {{"normal", 0}, {"italic", 1}, {nullptr, 0}};
const ValueName kCffHintingValues[] = {{"none", 0}, {"horizontalStem", 1}, {nullptr, 0}};
const ValueName kTabAlignmentValues[] = {{"start", 0}, {"center", 1}, {"end", 2}, {"decimal", 3}, {nullptr, 0}};
const ValueName kLineJustificationValues[] = {{"unjustified", 0}, {"allButLast", 1}, {"allIncludingLast", 2},
                                              {"allButMandatoryBreak", 3}, {nullptr, 0}};
const ValueName kJustificationStyleValues[] = {{"pushInKinsoku", 0}, {"pushOutOnly", 1},
                                               {"prioritizeLeastAdjustment", 2}, {nullptr, 0}};

const char* nameOfValue(const ValueName* table, int32_t value) {
  for (const ValueName* e = table; e->name; ++e)
    if (e->value == value) return e->name;
  return nullptr;
}

int32_t valueOfName(const ValueName* table, NameMatcher matches, const void* context) {
  for (const ValueName* e = table; e->name; ++e)
    if (matches(context, e->name)) return e->value;
  return -1;
}

}  // namespace tq::text::engine
