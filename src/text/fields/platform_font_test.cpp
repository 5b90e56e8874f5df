/*
 * Checks how a character format without embedded outlines gets its platform font: which face its
 * name ends at, at what pixel size, and when the held font is dropped or shared. The fixture
 * installs the platform factory before each test body, so a format built in the body carries a
 * PlatformFont, and removes it afterwards because the factory is shared state. Most tests
 * initialise a format, take its font through `fontOf` and resolve it with a `PlatformFontField`
 * made by `field`. The remaining tests call the cache function, the probe and the substring search
 * directly, or read the field settings from a rich edit.
 */
#include "text/fields/platform_font.h"

#include <gtest/gtest.h>

#include <string>

#include "text/fields/test_support.h"

namespace tq::text {
namespace {

class PlatformFontTest : public ::testing::Test {
 protected:
  void SetUp() override { installPlatformFontFactory(); }
  void TearDown() override { setEFontFactory(nullptr); }

  // The cast is unchecked: it holds only for formats constructed while the platform factory is
  // installed.
  static PlatformFont& fontOf(ECharFormat& f) { return *static_cast<PlatformFont*>(f.font); }
  // Settings not given here keep their defaults, above all the scale of 0.05, so a height of -240
  // comes out as 12 pixels.
  static PlatformFontField field(uint32_t version, int32_t language = 1) {
    PlatformFontField p;
    p.version = version;
    p.version8Rules = version >= 8;
    p.fontLanguage = language;
    return p;
  }
};

// An unknown but valid name ends the walk at the system font, whose face is "", while blank or
// undecodable names are passed over and an exhausted list ends at the default. That is why "No
// Such Family Here" expects "" but an empty name expects "serif".
TEST_F(PlatformFontTest, NamesResolveThroughTheListTheGenericNamesAndTheDefaults) {
  const std::string longName(10000, 'x');
  struct Case {
    const char* label;
    std::string name;
    uint32_t version;
    int32_t language;
    uint32_t style;
    std::string face;  // "" is the system font
    bool bold;
  } cases[] = {
      {"a family the platform lacks is the system font", "No Such Family Here", 10, 1, 0, "", false},
      {"an installed family", "DejaVu Sans", 10, 1, 0, "DejaVu Sans", false},
      {"_sans is the sans face", "_sans", 10, 1, 0, "sans-serif", false},
      {"_serif bold is the bold serif face", "_serif", 10, 1, kCharBold, "serif:weight=bold", true},
      {"_typewriter italic", "_typewriter", 10, 1, kCharItalic, "monospace:slant=italic", false},
      // Mapped as a whole string: the list is no generic name, so its
      // first name is asked for as it is and answers the system font.
      {"a list starting with _sans is not mapped", "_sans,Arial", 10, 1, 0, "", false},
      {"empty: Latin default", "", 10, 1, 0, "serif", false},
      {"empty: simplified Chinese default", "", 10, 4, 0, "sans-serif:lang=zh-cn", false},
      {"empty: traditional Chinese default", "", 10, 5, 0, "sans-serif:lang=zh-tw", false},
      {"empty: Korean default", "", 10, 3, 0, "sans-serif:lang=ko", false},
      {"Japanese Mincho: the Shift-JIS try fails, gothic follows", "\xFF Mincho", 10, 2, 0, "sans-serif:lang=ja",
       false},
      {"Japanese other", "", 10, 2, 0, "sans-serif:lang=ja", false},
      {"blank names and invalid UTF-8 are skipped", ",,\xC0\xAF,DejaVu Sans", 10, 1, 0, "DejaVu Sans", false},
      {"an unpaired surrogate's bytes are no name", "\xED\xA0\x80", 10, 1, 0, "serif", false},
      {"version 5 reads the legacy name", "DejaVu Sans", 5, 1, 0, "DejaVu Sans", false},
      {"version 5 empty: Latin default", "", 5, 4, 0, "serif", false},
      {"version 5 double-byte: Japanese gothic", "", 5, 1, kCharDoubleByte, "sans-serif:lang=ja", false},
      {"a name of 10^4 characters is cut and answers the system font", longName, 10, 1, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ECharFormat f;
    f.init(c.name.c_str(), -240, c.style, 0xFF000000u, c.version);
    // With no cache the result depends on this row alone, not on fonts made for earlier rows.
    const UIFontRef& font = fontOf(f).uiFontFor(nullptr, field(c.version, c.language), c.version);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->name, c.face);
    EXPECT_EQ(font->pointSize, 12);
    EXPECT_EQ(font->bold, c.bold);
  }
}

TEST_F(PlatformFontTest, SizeInPixelsFollowsTheHeightScaleVersionAndSupersampling) {
  struct Case {
    const char* label;
    int32_t height;
    uint32_t version;
    bool floatRules;
    double scale;
    bool embeds;
    int32_t factor;
    double size;
  } cases[] = {
      {"12 points, float form", -240, 10, true, 0.05, false, 1, 12},
      {"12 points, 16.16 form", -240, 7, false, 0.05, false, 1, 12},
      {"version 8 player without float rules: 16.16", -240, 9, false, 0.05, false, 1, 12},
      {"float form rounds ties to even (down)", -25, 10, true, 0.5, false, 1, 12},
      {"float form rounds ties to even (up)", -27, 10, true, 0.5, false, 1, 14},
      {"16.16 form truncates", -250, 7, false, 0.05, false, 1, 12},
      {"a positive height is tenths", 2400, 10, true, 0.05, false, 1, 12},
      {"size 0 from version 8 is 1", -240, 8, true, 0.0, false, 1, 1},
      {"size 0 before version 8 stays 0", -240, 7, false, 0.0, false, 1, 0},
      {"embedded fonts from version 13 divide by the factor", -240, 13, true, 1.0, true, 4, 60},
      {"before version 13 no division", -240, 12, true, 1.0, true, 4, 240},
      {"device fonts are not divided", -240, 13, true, 1.0, false, 4, 240},
      {"a negative scale", -240, 10, true, -0.05, false, 1, -12},
      {"the largest height does not overflow 16.16", INT32_MIN + 1, 7, false, 1.0, false, 1, 2147483647.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ECharFormat f;
    f.init("", c.height, 0, 0, c.version);
    PlatformFontField p = field(c.version);
    // Overrides what `field` derived from the version, so a row can pair version 9 with the 16.16
    // form.
    p.version8Rules = c.floatRules;
    p.verticalScale = c.scale;
    p.embedsFonts = c.embeds;
    p.supersampling = c.factor;
    EXPECT_EQ(fontOf(f).fontSizeInPixels(p), c.size);
  }
}

TEST_F(PlatformFontTest, TheHeldFontIsKeptUntilNameStyleOrCopyChanges) {
  ECharFormat f;
  f.init("DejaVu Sans", -240, 0, 0, 10);
  PlatformFont& pf = fontOf(f);
  // Held by value on purpose: `uiFontFor` returns a reference, and a reference to the held font
  // would change with the next resolution and make the comparisons below meaningless.
  const UIFontRef first = pf.uiFontFor(nullptr, field(10), 10);
  EXPECT_EQ(pf.uiFontFor(nullptr, field(10), 10), first) << "resolved once";

  f.ascent = 9;
  // Both bits are set at once, yet the held style checked below is bold alone: the metrics bit is
  // no part of the style a font is resolved for.
  f.styleFlags |= kCharMetricsValid | kCharBold;
  const UIFontRef bold = pf.uiFontFor(nullptr, field(10), 10);
  EXPECT_NE(bold, first) << "a style change resolves again";
  EXPECT_TRUE(bold->bold);
  EXPECT_EQ(f.ascent, -1) << "a new font clears the cached metrics";
  EXPECT_FALSE(f.metricsValid());
  EXPECT_EQ(pf.heldStyle(), uint32_t(kCharBold));
  // Metrics cached after the resolution keep the font and the metrics.
  f.ascent = 9;
  // Only the metrics bit differs from the held style now, so the next call must neither resolve
  // again nor clear the ascent.
  f.styleFlags |= kCharMetricsValid;
  EXPECT_EQ(pf.uiFontFor(nullptr, field(10), 10), bold);
  EXPECT_EQ(f.ascent, 9);
  EXPECT_TRUE(f.metricsValid());

  f.setFontName("_serif", 10);
  EXPECT_FALSE(pf.heldFont()) << "a new name drops the font";
  // The format is still bold from the earlier step, hence the bold serif face.
  EXPECT_EQ(pf.uiFontFor(nullptr, field(10), 10)->name, "serif:weight=bold");

  ECharFormat g;
  g.init("_typewriter", -240, 0, 0, 10);
  fontOf(g).uiFontFor(nullptr, field(10), 10);
  // At this point both formats hold a font; the copy must take over the names but neither keep its
  // own font nor inherit the source's.
  g.copyFrom(f);
  EXPECT_FALSE(fontOf(g).heldFont()) << "a copy drops the font";
  EXPECT_STREQ(g.font->activeName(), "_serif");

  fontOf(f).dropPlatformFont();
  EXPECT_FALSE(pf.heldFont());
  EXPECT_EQ(pf.heldStyle(), 0u);
}

TEST_F(PlatformFontTest, FontsAreMadeOnceThroughThePlayersCache) {
  DeviceFontCache cache;
  const UIFontRef sans = getCachedUIFont(&cache, "sans-serif", 12, 0);
  ASSERT_TRUE(sans);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(getCachedUIFont(&cache, "sans-serif", 12, 0), sans) << "a hit answers the cached font";
  // Styles here are in swapped order, so 2 is bold.
  EXPECT_NE(getCachedUIFont(&cache, "sans-serif", 12, 2), sans) << "another style is another font";
  EXPECT_NE(getCachedUIFont(nullptr, "sans-serif", 12, 0), sans) << "without a player every call makes one";
  EXPECT_FALSE(getCachedUIFont(&cache, "\xC3", 12, 0)) << "invalid UTF-8 makes no font";
  // The two entries are the regular and the bold font; the call without a cache and the failed one
  // added nothing.
  EXPECT_EQ(cache.size(), 2u) << "and no entry";

  // A format resolves through the cache; the size is the pixel size.
  ECharFormat f;
  // Height -240 at the default scale is 12 and the style is 0, the same key as the first request,
  // so the very same object must come back.
  f.init("sans-serif", -240, 0, 0, 10);
  EXPECT_EQ(fontOf(f).uiFontFor(&cache, field(10), 10), sans);
}

TEST_F(PlatformFontTest, TheProbeAndSubstrings) {
  DeviceFontProbe probe;
  EXPECT_TRUE(probe.hasFont("DejaVu Sans"));
  EXPECT_TRUE(probe.hasFont("No Such Family Here")) << "the system font stands in";
  // A three-byte sequence that ends after two bytes.
  EXPECT_FALSE(probe.hasFont("\xE6\x98"));
  EXPECT_FALSE(probe.hasFont("\xF4\x90\x80\x80")) << "past U+10FFFF";
  EXPECT_FALSE(probe.hasFont("\xE0\x80\xAF")) << "overlong";

  // An empty needle counts as not found, unlike with `std::string::find`, which would report a
  // match at 0.
  EXPECT_FALSE(containsSubstring("", "abc"));
  EXPECT_TRUE(containsSubstring("bc", "abc"));
  EXPECT_FALSE(containsSubstring("abcd", "abc"));
  // Bytes above 0x7F are compared as plain bytes; the match starts at offset 5, after four bytes
  // and a space.
  EXPECT_TRUE(containsSubstring("\x96\xBE\x92\xA9", "\x82\x6C\x82\x72 \x96\xBE\x92\xA9"));
}

using PlatformFontFieldTest = testing::RichEditTest;

TEST_F(PlatformFontFieldTest, TheFieldIsReadFromTheRichEdit) {
  host.version = 7;
  host.language = 4;
  edit->flags |= kEditUseOutlines;
  edit->toPixelsY = 0.1;
  edit->floatMatrices = false;
  const PlatformFontField f = PlatformFontField::of(*edit);
  EXPECT_TRUE(f.embedsFonts);
  EXPECT_EQ(f.version, 7u);
  EXPECT_EQ(f.verticalScale, 0.1);
  EXPECT_FALSE(f.version8Rules);
  EXPECT_EQ(f.fontLanguage, 4);
  // The factor keeps its default because `of` does not take it from the edit; a caller that knows
  // it sets it.
  EXPECT_EQ(f.supersampling, 1);
}

// Runs outside the fixture because the first format must be built before the platform factory is
// installed.
TEST(PlatformFontFactoryTest, FormatsGetNamedFontsUntilTheFactoryIsInstalled) {
  ECharFormat before;
  EXPECT_EQ(dynamic_cast<PlatformFont*>(before.font), nullptr);
  installPlatformFontFactory();
  ECharFormat after;
  // The copy gets its font from the factory installed now, not from the kind of font its source
  // has.
  ECharFormat copy(before);
  // Reset before the checks: formats already built keep the fonts they were given.
  setEFontFactory(nullptr);
  EXPECT_NE(dynamic_cast<PlatformFont*>(after.font), nullptr);
  EXPECT_NE(dynamic_cast<PlatformFont*>(copy.font), nullptr);
}

}  // namespace
}  // namespace tq::text
