/*
 * Turns a font, a text colour and a pixel size into the inside and outside cutoffs of stroke
 * modulation. Constant rows are expanded into a table list, one table is chosen by name and style,
 * and the cutoffs are interpolated between its rows nearest the size before thickness and
 * sharpness shift them. The lookups return pointers into the caller's lists, so a list must stay
 * alive and unchanged while such a pointer is in use.
 */
#include "text/antialias/csm_tables.h"

#include <algorithm>
#include <cmath>

namespace tq::text {

namespace {

// Sizes are in points here and outside comes before inside; makeBuiltInCsmTables converts the size
// and swaps the pair.
struct Row {
  float points;
  int32_t colorType;
  float outside, inside;
};

// The repeated rows are identical, so the tie rules in bracket cannot change the result.
constexpr Row kDefault[] = {{16, 1, -0.56f, 0.5f}, {32, 1, -0.8f, 0.8f}, {16, 1, -0.56f, 0.5f},
                            {32, 1, -0.8f, 0.8f},  {16, 0, -0.56f, 0.5f}, {32, 0, -0.8f, 0.8f},
                            {16, 0, -0.56f, 0.5f}, {32, 0, -0.8f, 0.8f}};
constexpr Row kArial[] = {{6, 0, -0.44f, 0.436f},  {8, 0, -0.43f, 0.494f}, {9, 0, -0.42f, 0.56f},
                          {13, 0, -0.42f, 0.56f},  {20, 0, -0.47f, 0.61f}, {6, 1, -0.675f, 0.075f},
                          {9, 1, -0.545f, 0.305f}, {12, 1, -0.5f, 0.44f},  {20, 1, -0.55f, 0.65f}};
constexpr Row kArialBlack[] = {{6, 0, -0.42f, 0.56f},   {12, 0, -0.42f, 0.56f}, {20, 0, -0.47f, 0.61f},
                               {6, 1, -0.575f, 0.175f}, {9, 1, -0.395f, 0.455f}, {12, 1, -0.42f, 0.52f},
                               {20, 1, -0.55f, 0.65f}};
constexpr Row kCourier[] = {{6, 0, -0.53f, 0.25f},   {9, 0, -0.44f, 0.2f},    {10, 0, -0.438f, 0.238f},
                            {20, 0, -0.6f, 0.4f},    {6, 1, -0.825f, 0.075f}, {9, 1, -0.825f, 0.025f},
                            {12, 1, -0.82f, 0.12f},  {20, 1, -0.86f, 0.34f}};

struct Entry {
  const char* name;
  int32_t style;
  const Row* rows;
  size_t count;
};
// Must be given the array itself: sizeof on a pointer would yield a wrong row count.
#define TQ_CSM_ROWS(table) table, sizeof(table) / sizeof(table[0])
// In the list's order; entries sharing a table share its rows.
constexpr Entry kEntries[] = {
    {"default", 0, TQ_CSM_ROWS(kDefault)},
    {"Arial", 0, TQ_CSM_ROWS(kArial)},
    {"Arial Italic", 0, TQ_CSM_ROWS(kArial)},
    {"Arial Black", 0, TQ_CSM_ROWS(kArialBlack)},
    {"Bookman OS", 0, TQ_CSM_ROWS(kArial)},
    {"Castellar", 0, TQ_CSM_ROWS(kCourier)},
    {"Century Schoolbook", 0, TQ_CSM_ROWS(kArial)},
    {"Courier New", 0, TQ_CSM_ROWS(kCourier)},
    {"Forte", 0, TQ_CSM_ROWS(kArialBlack)},
    {"Gill Sans MT", 0, TQ_CSM_ROWS(kArial)},
    {"Lucida Console", 0, TQ_CSM_ROWS(kArial)},
    {"Lucida Sans Regular", 0, TQ_CSM_ROWS(kArial)},
    {"Matura MT Script Capitals", 0, TQ_CSM_ROWS(kArialBlack)},
    {"OCR A Extended", 0, TQ_CSM_ROWS(kArial)},
    {"Old English Text MT", 0, TQ_CSM_ROWS(kArial)},
    {"Onyx", 0, TQ_CSM_ROWS(kArial)},
    {"Perpetua Titling MT Light", 0, TQ_CSM_ROWS(kCourier)},
    {"Rockwell", 0, TQ_CSM_ROWS(kArial)},
    {"Script MT Bold", 0, TQ_CSM_ROWS(kArialBlack)},
    {"Tahoma", 0, TQ_CSM_ROWS(kArial)},
    {"Tw Cen MT", 0, TQ_CSM_ROWS(kArial)},
    {"Webdings", 0, TQ_CSM_ROWS(kArialBlack)},
    {"Windgdings", 0, TQ_CSM_ROWS(kArialBlack)},
};
#undef TQ_CSM_ROWS

struct Bracket {
  const CsmSettings* below = nullptr;
  const CsmSettings* above = nullptr;
};

// Finds the nearest rows of one colour type around x in a single pass, so rows need no sorting.
// With rows at 12 and 17.33, x = 16 gets both; x = 10 gets only `above`. A row exactly at x counts
// as `below`, so the interpolation never divides by zero.
Bracket bracket(const CsmFontTable* t, int32_t colorType, float x) {
  Bracket b;
  if (!t) return b;
  for (const CsmSettings& r : t->rows) {
    if (r.colorType != colorType) continue;
    if (r.fontSize <= x) {
      if (!b.below || r.fontSize >= b.below->fontSize) b.below = &r;  // ties: the later
    } else if (!b.above || r.fontSize < b.above->fontSize) {
      b.above = &r;  // ties: the earlier
    }
  }
  return b;
}

// The font's own table counts only under the default setting; if it is null or has no row of this
// colour type, the built-in one answers.
Bracket bracketFrom(const CsmFontTable* fontTable, const CsmFontTable* builtInSame, bool defaultSetting,
                    int32_t colorType, float x) {
  if (defaultSetting) {
    Bracket b = bracket(fontTable, colorType, x);
    if (b.below || b.above) return b;
  }
  return bracket(builtInSame, colorType, x);
}

// std::clamp lets NaN through, which would then spoil both cutoffs. Infinity also becomes 0, not
// the limit.
inline float finiteOr0(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

CsmTableList makeBuiltInCsmTables() {
  CsmTableList list;
  list.reserve(sizeof(kEntries) / sizeof(kEntries[0]));
  for (const Entry& e : kEntries) {
    CsmFontTable t;
    t.name = e.name;
    t.style = e.style;
    for (size_t k = 0; k < e.count; ++k) {
      const Row& r = e.rows[k];
      // Points become pixels at 4/3, so a 12 point row applies at 16 pixels.
      t.rows.push_back({r.points * 4 / 3, r.colorType, r.inside, r.outside});
    }
    list.push_back(std::move(t));
  }
  return list;
}

const CsmFontTable* findCsmTable(const CsmTableList& list, const std::string& name, int32_t style) {
  const CsmFontTable* boldItalic = nullptr;
  for (const CsmFontTable& t : list) {
    if (t.name != name) continue;
    if (t.style == style) return &t;
    // Only remembered, since an exact style match may still follow in the list. It serves any
    // styled request, but never a plain one.
    if (t.style == 3) boldItalic = &t;
  }
  return style != 0 ? boldItalic : nullptr;
}

// Style outranks source: a styled built-in table is preferred to the script's plain one. CFF
// outlines skip the script tables altogether.
const CsmFontTable* chooseCsmFontTable(const CsmTableList& script, const CsmTableList& builtIn,
                                       const std::string& name, bool bold, bool italic, bool cffOutlines,
                                       uint32_t hint) {
  if (cffOutlines) return findCsmTable(builtIn, "Arial", 0);
  const int32_t style = bold && italic ? 3 : italic ? 2 : bold ? 1 : 0;
  if (const CsmFontTable* t = findCsmTable(script, name, style)) return t;
  if (const CsmFontTable* t = findCsmTable(builtIn, name, style)) return t;
  if (const CsmFontTable* t = findCsmTable(script, name, 0)) return t;
  if (const CsmFontTable* t = findCsmTable(builtIn, name, 0)) return t;
  static const char* const kHinted[4] = {"Courier New", "Arial", "Arial Black", "default"};
  // The mask keeps any hint inside the array: 5 selects entry 1, "Arial".
  return findCsmTable(builtIn, kHinted[hint & 3], 0);
}

int32_t csmColorType(uint32_t rgb) {
  const uint32_t r = rgb >> 16 & 255, g = rgb >> 8 & 255, b = rgb & 255;
  // The weights sum to 100, so the threshold equals grey 200: 200 gives exactly 20000 and is dark,
  // 201 is light.
  return r * 30 + g * 59 + b * 11 > 20000 ? kCsmLight : kCsmDark;
}

CsmCutoffs selectCsmCutoffs(const CsmFontTable* fontTable, const CsmFontTable* builtInSame, bool defaultSetting,
                            int32_t colorType, float x, float thickness, float sharpness, bool absolute) {
  Bracket b = bracketFrom(fontTable, builtInSame, defaultSetting, colorType, x);
  // The other colour type is tried only after both tables lack this one; `1 -` relies on the types
  // being 0 and 1.
  if (!b.below && !b.above) b = bracketFrom(fontTable, builtInSame, defaultSetting, 1 - colorType, x);
  float inside = kCsmDefaultInside, outside = kCsmDefaultOutside;
  if (b.below && b.above) {
    // For dark Arial at x = 22, between 17.33 and 26.67, t is 0.5, giving inside 0.585 and outside
    // -0.445.
    const float t = (x - b.below->fontSize) / (b.above->fontSize - b.below->fontSize);
    inside = b.below->insideCutoff + t * (b.above->insideCutoff - b.below->insideCutoff);
    outside = b.below->outsideCutoff + t * (b.above->outsideCutoff - b.below->outsideCutoff);
  } else if (const CsmSettings* one = b.below ? b.below : b.above) {
    inside = one->insideCutoff;
    outside = one->outsideCutoff;
  }
  // Thickness moves both cutoffs down together: 200 at 16 pixels lowers each by 0.32. Sharpness
  // moves them towards each other, 400 at 16 pixels by 0.32 each.
  const float d = -std::clamp(finiteOr0(thickness) / 10000, -0.02f, 0.02f);
  const float c = std::clamp(finiteOr0(sharpness) / 10000, -0.04f, 0.04f);
  // Drops the table's cutoffs, leaving just the thickness and sharpness shifts.
  if (absolute) inside = outside = 0;
  return {inside + (d - c / 2) * x, outside + (d + c / 2) * x};
}

// Replaces one colour type's rows and keeps the other's; empty `rows` simply clears that type.
void installCsmRows(CsmTableList& list, const std::string& name, int32_t style, int32_t colorType,
                    const std::vector<CsmSettings>& rows) {
  CsmFontTable* table = nullptr;
  for (CsmFontTable& t : list) {
    if (t.name == name && t.style == style) {
      table = &t;
      break;
    }
  }
  if (!table) {
    list.push_back({name, style, {}});
    // Taken after the push, which may move the list's elements.
    table = &list.back();
  }
  std::erase_if(table->rows, [&](const CsmSettings& r) { return r.colorType == colorType; });
  // Copies each row so the colour type can be forced without altering the caller's.
  for (CsmSettings r : rows) {
    r.colorType = colorType;
    table->rows.push_back(r);
  }
}

}  // namespace tq::text
