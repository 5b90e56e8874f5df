// Continuous stroke modulation: per font name and style, records of inside
// and outside cutoffs by pixel size and text colour type, the built-in
// tables, the choice of a font's table and the cutoffs for one glyph.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq::text {

constexpr int32_t kCsmDark = 0, kCsmLight = 1;
constexpr float kCsmDefaultSize = 16, kCsmDefaultInside = 0.5f, kCsmDefaultOutside = -0.56f;

struct CsmSettings {
  float fontSize = kCsmDefaultSize;  // pixels
  int32_t colorType = kCsmDark;
  float insideCutoff = kCsmDefaultInside;
  float outsideCutoff = kCsmDefaultOutside;
};

struct CsmFontTable {
  std::string name;
  int32_t style = 0;  // 0 regular, 1 bold, 2 italic, 3 bold italic
  std::vector<CsmSettings> rows;
};
using CsmTableList = std::vector<CsmFontTable>;

// The built-in tables whose rows are known (see the README for the names
// left out), sizes converted from points to pixels.
CsmTableList makeBuiltInCsmTables();

// The first table of that name and style; without one, for a style other
// than 0, the last table of that name with style 3; else null.
const CsmFontTable* findCsmTable(const CsmTableList& list, const std::string& name, int32_t style);

// The table a font uses: CFF-outline fonts the built-in "Arial"; else by
// name and style through the script list, the built-in list, then both
// with style 0; else the font's hint (0 "Courier New", 1 "Arial",
// 2 "Arial Black", 3 "default"). Null only when the built-ins lack those.
const CsmFontTable* chooseCsmFontTable(const CsmTableList& script, const CsmTableList& builtIn,
                                       const std::string& name, bool bold, bool italic, bool cffOutlines,
                                       uint32_t hint);

// Light text: luma x100 above 20,000.
int32_t csmColorType(uint32_t rgb);

struct CsmCutoffs {
  float inside, outside;
};
// The final cutoffs at pixel size x. `fontTable` is searched first when the
// player's anti-aliasing setting is the default, then `builtInSame` (the
// built-in table of the same name and style); either may be null.
// Thickness (-200..200) and sharpness (-400..400) shift the cutoffs by
// multiples of x; NaN settings count as 0. `absolute` leaves the base
// cutoffs out.
CsmCutoffs selectCsmCutoffs(const CsmFontTable* fontTable, const CsmFontTable* builtInSame, bool defaultSetting,
                            int32_t colorType, float x, float thickness, float sharpness, bool absolute);

// Replaces the rows of one colour type in the (name, style) table of a
// script list, keeping the other colour type's rows (a table is made when
// there is none).
void installCsmRows(CsmTableList& list, const std::string& name, int32_t style, int32_t colorType,
                    const std::vector<CsmSettings>& rows);

}  // namespace tq::text
