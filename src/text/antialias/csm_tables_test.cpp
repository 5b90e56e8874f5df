/*
 * Checks the path from table lists to a glyph's cutoffs: lists come from the built-in maker or
 * from installed rows, the find and choose functions return pointers into them, and the selector
 * turns a table, a colour type and a pixel size into an inside and an outside cutoff. Expected
 * values are literal numbers, so a change to a built-in row, the lookup order or the shift
 * arithmetic shows up here. The tests share no state; lists and tables live on each test's stack
 * and must outlive the pointers taken from them.
 */
#include "text/antialias/csm_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tq::text {
namespace {

TEST(CsmTables, BracketingAndInterpolation) {
  const CsmTableList builtIn = makeBuiltInCsmTables();
  const CsmFontTable* def = findCsmTable(builtIn, "default", 0);
  const CsmFontTable* arial = findCsmTable(builtIn, "Arial", 0);
  // Stops here on a missing table, because the failure messages below read the name through the
  // pointer.
  ASSERT_TRUE(def && arial);
  struct Case {
    const CsmFontTable* table;
    int32_t colour;
    float x;
    float inside, outside;
  } cases[] = {
      {def, kCsmDark, 32, 0.65f, -0.68f},          // halfway between 21.33 and 42.67 px
      {def, kCsmLight, 32, 0.65f, -0.68f},
      {arial, kCsmDark, 4, 0.436f, -0.44f},        // below the smallest: the smallest row
      {arial, kCsmDark, 100, 0.61f, -0.47f},       // above the largest: the largest row
      {arial, kCsmDark, 12, 0.56f, -0.42f},        // between the 9 and 13 point rows, equal
      {arial, kCsmLight, 16, 0.44f, -0.5f},        // exactly on the 12 point row
  };
  for (const Case& c : cases) {
    // Zero thickness and sharpness add no shift, so the result is the bracketed or interpolated
    // row values alone.
    const CsmCutoffs got = selectCsmCutoffs(c.table, nullptr, true, c.colour, c.x, 0, 0, false);
    EXPECT_NEAR(got.inside, c.inside, 1e-5) << c.table->name << " " << c.x;
    EXPECT_NEAR(got.outside, c.outside, 1e-5) << c.table->name << " " << c.x;
  }
  EXPECT_EQ(builtIn.size(), 23u);  // the entries whose rows are known
}

TEST(CsmTables, ColourFallbackAndDefaults) {
  CsmFontTable lightOnly{"Only Light", 0, {{20, kCsmLight, 0.3f, -0.3f}}};
  // No dark row exists, so the light row serves the dark request, and its 20 px size also serves
  // 12 px.
  CsmCutoffs got = selectCsmCutoffs(&lightOnly, nullptr, true, kCsmDark, 12, 0, 0, false);
  EXPECT_FLOAT_EQ(got.inside, 0.3f);
  EXPECT_FLOAT_EQ(got.outside, -0.3f);
  // With neither table given, the header's default cutoffs come back.
  got = selectCsmCutoffs(nullptr, nullptr, true, kCsmDark, 12, 0, 0, false);
  EXPECT_FLOAT_EQ(got.inside, 0.5f);
  EXPECT_FLOAT_EQ(got.outside, -0.56f);
  // With a set anti-aliasing setting only the built-in table is searched.
  CsmFontTable builtInSame{"Only Light", 0, {{20, kCsmDark, 0.7f, -0.1f}}};
  // The font table has a light row that matches exactly, yet it is passed over; the built-in's
  // dark row then stands in for light.
  got = selectCsmCutoffs(&lightOnly, &builtInSame, false, kCsmLight, 12, 0, 0, false);
  EXPECT_FLOAT_EQ(got.inside, 0.7f);
  got = selectCsmCutoffs(&lightOnly, &builtInSame, true, kCsmLight, 12, 0, 0, false);
  EXPECT_FLOAT_EQ(got.inside, 0.3f);
}

TEST(CsmTables, ThicknessAndSharpness) {
  // One row at 20 px, the size every case asks for, keeps the base at 0.5 and -0.5. Thickness 200
  // moves both cutoffs by 20 x 200 x 0.0001 = 0.4; sharpness 400 moves each by 20 x 400 x 0.00005
  // = 0.4, in opposite directions.
  CsmFontTable t{"T", 0, {{20, kCsmDark, 0.5f, -0.5f}}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float thickness, sharpness;
    bool absolute;
    float inside, outside;
  } cases[] = {
      {200, 0, false, 0.1f, -0.9f},      // both lowered by 0.4 px at 20 px: thicker
      {-200, 0, false, 0.9f, -0.1f},
      {1e6f, 0, false, 0.1f, -0.9f},     // clamped to the range's end
      {0, 400, false, 0.1f, -0.1f},      // sharper: inside falls, outside rises
      {0, -400, false, 0.9f, -0.9f},
      {nan, nan, false, 0.5f, -0.5f},    // NaN settings change nothing
      {200, 0, true, -0.4f, -0.4f},      // absolute: the products alone
  };
  for (const Case& c : cases) {
    const CsmCutoffs got = selectCsmCutoffs(&t, nullptr, true, kCsmDark, 20, c.thickness, c.sharpness, c.absolute);
    EXPECT_NEAR(got.inside, c.inside, 1e-5) << c.thickness << " " << c.sharpness;
    EXPECT_NEAR(got.outside, c.outside, 1e-5) << c.thickness << " " << c.sharpness;
  }
}

TEST(CsmTables, ChoosingAFontsTable) {
  const CsmTableList builtIn = makeBuiltInCsmTables();
  CsmTableList script;
  // Each new name and style appends a table, so the cases can refer to script[0] and script[2].
  // All installs come before those addresses are taken, since growing the vector would invalidate
  // them.
  installCsmRows(script, "Arial", 1, kCsmDark, {{10, 0, 0.1f, -0.1f}});
  installCsmRows(script, "Mine", 0, kCsmDark, {{10, 0, 0.2f, -0.2f}});
  installCsmRows(script, "Mine", 3, kCsmDark, {{10, 0, 0.3f, -0.3f}});
  struct Case {
    const char* name;
    bool bold, italic, cff;
    uint32_t hint;
    const CsmFontTable* want;
  } cases[] = {
      {"Arial", true, false, false, 0, &script[0]},                                // script, same style
      {"Arial", false, false, false, 0, findCsmTable(builtIn, "Arial", 0)},         // built-in
      {"Tahoma", false, true, false, 0, findCsmTable(builtIn, "Tahoma", 0)},        // built-in, style 0
      {"Mine", false, true, false, 0, &script[2]},                                  // style 3 stands in
      {"Unknown", false, false, false, 2, findCsmTable(builtIn, "Arial Black", 0)}, // the hint
      {"Unknown", false, false, false, 7, findCsmTable(builtIn, "default", 0)},
      {"Courier New", false, false, true, 0, findCsmTable(builtIn, "Arial", 0)},    // CFF outlines
  };
  for (const Case& c : cases) {
    // Compares addresses, not contents: the result must be the very table in the list. "Mine" in
    // italic is style 2, and its style 3 table wins over its style 0 one.
    EXPECT_EQ(chooseCsmFontTable(script, builtIn, c.name, c.bold, c.italic, c.cff, c.hint), c.want) << c.name;
  }
}

// Installing one colour type's rows keeps the other's.
TEST(CsmTables, InstallingLightRowsKeepsTheDarkOnes) {
  CsmTableList script;
  installCsmRows(script, "F", 0, kCsmDark, {{10, 0, 0.1f, -0.1f}, {20, 0, 0.2f, -0.2f}});
  installCsmRows(script, "F", 0, kCsmLight, {{10, 0, 0.9f, -0.9f}});
  ASSERT_EQ(script.size(), 1u);
  EXPECT_EQ(script[0].rows.size(), 3u);
  // 15 px is halfway between the dark rows: 0.1 + 0.5 x (0.2 - 0.1) = 0.15. The light row at 10 px
  // takes no part in it.
  EXPECT_NEAR(selectCsmCutoffs(&script[0], nullptr, true, kCsmDark, 15, 0, 0, false).inside, 0.15f, 1e-6);
  EXPECT_FLOAT_EQ(selectCsmCutoffs(&script[0], nullptr, true, kCsmLight, 15, 0, 0, false).inside, 0.9f);
  installCsmRows(script, "F", 0, kCsmDark, {{12, 1, 0.4f, -0.4f}});  // replaces the two dark rows
  // Three rows less the two dark ones, plus the new one, leave 2.
  EXPECT_EQ(script[0].rows.size(), 2u);
  EXPECT_FLOAT_EQ(selectCsmCutoffs(&script[0], nullptr, true, kCsmDark, 15, 0, 0, false).inside, 0.4f);
}

// The limit itself counts as dark: a grey of 200 gives exactly 20,000. Yellow passes it although
// pure red and pure green each stay below.
TEST(CsmTables, ColourTypeByLuma) {
  struct Case {
    uint32_t rgb;
    int32_t type;
  } cases[] = {{0x000000, kCsmDark}, {0xFFFFFF, kCsmLight}, {0x808080, kCsmDark}, {0xCCCCCC, kCsmLight},
               {0xFF0000, kCsmDark}, {0x00FF00, kCsmDark},  {0xFFFF00, kCsmLight}};
  // 0x808080: 128 x 100 = 12,800; 0xCCCCCC: 20,400; 0x00FF00: 15,045.
  for (const Case& c : cases) EXPECT_EQ(csmColorType(c.rgb), c.type) << std::hex << c.rgb;
}

}  // namespace
}  // namespace tq::text
