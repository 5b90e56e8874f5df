// The line dump: its numbers, rotations and escaping, the names it gives
// fonts, and a hand-written record with a glyph left of the origin, a
// rotated group and clusters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/engine/line_dump.h"
#include "text/engine/test_support.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/fonts/testing/counting_allocator.h"

namespace tq::text::engine {
namespace {

// Checks the dump from its smallest parts up to a whole line. The first test covers number,
// rotation and escape helpers, the second the name a font gets from its definition or its name
// table, and the third replays a hand-written record through LineDumpWriter and compares the full
// text. The last two need the DejaVu file and skip when it cannot be read. The expected strings
// are exact, so a change in attribute order, spacing or indentation fails them.
TEST(LineDump, NumbersRotationsAndEscapes) {
  const struct {
    int32_t value;
    const char* text;
  } numbers[] = {
      {0, "0.00000000000"},           {2048, "1.00000000000"},        {1, "0.00048828125"},
      {-3072, "-1.50000000000"},      {-2048, "-1.00000000000"},      {2047, "0.99951171875"},
      {INT32_MAX, "1048575.99951171875"}, {INT32_MIN, "-1048576.00000000000"},
  };
  // One unit is 1/2048 = 0.00048828125, which eleven decimals hold exactly, so nothing is rounded.
  // INT32_MIN is here because its magnitude, 2^31, does not fit in an int32_t.
  for (const auto& n : numbers) EXPECT_EQ(dumpNumber(n.value), n.text) << n.value;
  EXPECT_EQ(dumpRotation(0), 0);
  EXPECT_EQ(dumpRotation(1), 270);  // "rotate270"
  EXPECT_EQ(dumpRotation(2), 180);
  EXPECT_EQ(dumpRotation(3), 90);   // "rotate90"
  // A code past the three quarter turns gives 0 and is not wrapped.
  EXPECT_EQ(dumpRotation(4), 0);
  std::string out;
  appendXmlEscaped(out, "a'b\"c<d>e&f");
  EXPECT_EQ(out, "a&apos;b&quot;c&lt;d&gt;e&amp;f");
}

using DejaVu = testing::Font;

TEST(LineDump, FontsByTheirNames) {
  DejaVu f;
  if (!f.font) GTEST_SKIP() << "DejaVu Sans is not installed";
  // No definition behind it: the placeholder's name.
  DumpFontName d = dumpFontName(f.font);
  // A memory source counts as embedded, whether or not a definition has named the font.
  EXPECT_TRUE(d.embedded);
  EXPECT_EQ(d.name, "Builtin-Notdef");
  nameEmbeddedFont(f.font, "Odd 'name' <x>", true, false);
  d = dumpFontName(f.font);
  // The name comes back raw; escaping happens when the attribute is written.
  EXPECT_EQ(d.name, "Odd 'name' <x>");
  EXPECT_TRUE(d.bold);
  EXPECT_FALSE(d.italic);
  // As a platform font: the name table's family.
  f.source->kind = 1;
  d = dumpFontName(f.font);
  EXPECT_FALSE(d.embedded);
  // Kind 1 wins over the name set above, which is still on the font.
  EXPECT_EQ(d.name, "DejaVu Sans");
  f.source->kind = 0;
  EXPECT_FALSE(dumpFontName(nullptr).embedded);
}

using Record = testing::HandRecord;

struct NoChildren final : DumpGraphics {
  // Ordinal 0 maps to 2, so the expected child='2' shows that the lookup's answer is written and
  // not the ordinal.
  int32_t childIndexOf(int32_t ordinal) override { return ordinal == 0 ? 2 : -1; }
};

TEST(LineDump, ALineWithAGroupAndClusters) {
  DejaVu f;
  if (!f.font) GTEST_SKIP() << "DejaVu Sans is not installed";
  nameEmbeddedFont(f.font, "Face \"A\"", false, true);
  const uint64_t caller[4] = {0, 0x80FF0000u, 0, 0};
  Record r;
  r.op(kOpFont, {int64_t(reinterpret_cast<uintptr_t>(f.font))});
  r.op(kOpSize, {12 * 2048});
  r.op(kOpCaller, {int64_t(reinterpret_cast<uintptr_t>(caller))});
  r.op(kOpGlyph, {36, -2048});
  r.op(kOpRotation, {3});
  // The rotation 3 set just before applies to the group as a whole: its inner line reads
  // rotation='90' while the group itself stays at x = 4096 / 2048 = 2.
  r.op(kOpGroupBegin, {4096, 10 * 2048, 3 * 2048, 0});
  r.op(kOpRotation, {0});
  // Under rotation 3 an advance of 1024 lowers y by 1024 and leaves x at the group's 4096. The
  // dump negates y, giving x 2.0 and y 0.5.
  r.op(kOpGlyph, {37, 1024});
  r.op(kOpGraphic, {2048, 0});
  r.op(kOpGroupEnd);
  r.op(kOpAtomLeft, {-2048});
  r.op(kOpAtomTextLeft, {0});
  r.op(kOpAtomTextRight, {1});
  r.op(kOpAtomWordsLevel, {(1 << 16) | (0 << 8) | 0});
  r.op(kOpAtomRight, {2048});
  r.op(kOpAtom);
  LineGeometry g;
  g.baselines[6] = 12 * 2048;
  // The dump negates descents: -3 * 2048 here reads '3.0…', while the group's own 3 * 2048 reads
  // '-3.0…'.
  g.baselines[7] = -3 * 2048;
  NoChildren children;
  LineDumpWriter w(&children);
  w.line(r.get(), g, 1);
  const std::string want =
      "  <line ascent='12.00000000000' descent='3.00000000000' rotation='0'>\n"
      "    <elements>\n"
      "      <glyph isEmbedded='y' fontName='Face &quot;A&quot;' isBold='n' isItalic='y' gid='36' "
      "pointSize='12.00000000000' x='-1.00000000000' y='0.00000000000' rotation='0' color='#80FF0000'/>\n"
      "      <embeddedRun x='2.00000000000' y='0.00000000000'>\n"
      "        <line ascent='10.00000000000' descent='-3.00000000000' rotation='90'>\n"
      "          <elements>\n"
      // Inside the group turned a quarter (rotate90): (x0 + dy, y0 - dx).
      "            <glyph isEmbedded='y' fontName='Face &quot;A&quot;' isBold='n' isItalic='y' gid='37' "
      "pointSize='12.00000000000' x='2.00000000000' y='0.50000000000' rotation='90' color='#80FF0000'/>\n"
      "            <graphic child='2' x='2.00000000000' y='1.00000000000' rotation='90'/>\n"
      "          </elements>\n"
      "        </line>\n"
      "      </embeddedRun>\n"
      "    </elements>\n"
      "    <clusters>\n"
      "      <cluster xLeft='-1.00000000000' xCenter='0.00000000000' xRight='1.00000000000' cursorOnLeft='n' "
      "cursorOnRight='y' wordBoundaryOnLeft='y' wordBoundaryOnRight='n'/>\n"
      "    </clusters>\n"
      "  </line>\n";
  EXPECT_EQ(w.text(), want);
}

}  // namespace
}  // namespace tq::text::engine
