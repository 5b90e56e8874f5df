// The value cores: the value sets both ways, the number checks of formats,
// tab stops and spacings, the lock, and the justifiers' policies.
#include "text/engine/engine_formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "text/engine/engine_fonts.h"
#include "text/engine/engine_values.h"
#include "text/layout/justification.h"

namespace tq::text::engine {
namespace {

// Pins the behaviour scripts can observe in the value cores and in font resolution. The first
// tests run tables of inputs against names, setters and the spacing conversion, and also check
// that refused values leave the stored ones alone. The justifier test changes values after the
// policy exists, to show that it is fixed at first use. The font tests go through the shared
// engine state, so the placeholder they compare with is the one resolution itself falls back to.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Looks a plain C string up in a value table. valueOfName() takes a comparison callback and an
// opaque context, so the name travels as the context and is cast back inside the callback. A name
// the table lacks gives -1.
int32_t valueOf(const ValueName* table, const char* name) {
  return valueOfName(
      table, [](const void* c, const char* n) { return std::strcmp(static_cast<const char*>(c), n) == 0; }, name);
}

TEST(EngineValues, NamesAndStoredValuesBothWays) {
  struct Row {
    const ValueName* table;
    const char* name;
    int32_t value;
  } rows[] = {
      {kLigatureLevelValues, "common", 3},       {kLigatureLevelValues, "exotic", 15},
      {kFormatRotationValues, "rotate90", 3},    {kFormatRotationValues, "rotate270", 1},
      {kFormatRotationValues, "auto", 4},        {kBaselineValues, "useDominantBaseline", 6},
      {kDominantBaselineValues, "descent", 5},   {kTypographicCaseValues, "capsAndSmallCaps", 6},
      {kJustificationStyleValues, "prioritizeLeastAdjustment", 2},
      {kLineJustificationValues, "allButMandatoryBreak", 3}, {kTabAlignmentValues, "decimal", 3},
      {kFontLookupValues, "embeddedCFF", 1},     {kCffHintingValues, "horizontalStem", 1},
  };
  // Each row is read in both directions, so a table entry with the right name but a wrong number
  // fails both checks.
  for (const Row& r : rows) {
    EXPECT_EQ(valueOf(r.table, r.name), r.value) << r.name;
    EXPECT_STREQ(nameOfValue(r.table, r.value), r.name);
  }
  // Only exact spellings; values outside a table have no name.
  const char* refused[] = {"Common", "common ", "", "rotate 90", "ROMAN"};
  for (const char* n : refused) EXPECT_EQ(valueOf(kLigatureLevelValues, n), -1) << n;
  // The same word is 6 in kBaselineValues: a name valid for one property must not be accepted for
  // the other.
  EXPECT_EQ(valueOf(kDominantBaselineValues, "useDominantBaseline"), -1);
  // "auto" is 4 for a format's rotation but is no rotation of an element.
  EXPECT_EQ(valueOf(kElementRotationValues, "auto"), -1);
  // 2 lies between stored values in use, so a missing name is possible inside a table's range and
  // not only past its end.
  EXPECT_EQ(nameOfValue(kLigatureLevelValues, 2), nullptr);
  EXPECT_EQ(nameOfValue(kBaselineValues, 7), nullptr);
}

TEST(EngineFormats, NumberChecksAndLock) {
  ElementFormatCore f;
  struct Row {
    // The infinities go through the clamp like other numbers, while NaN has to come out as 0 and
    // not as the upper bound.
    double given, alpha;
  } alphas[] = {{2, 1}, {-0.5, 0}, {kNaN, 0}, {0.25, 0.25}, {kInf, 1}, {-kInf, 0}};
  for (const Row& r : alphas) {
    EXPECT_EQ(f.setAlpha(r.given), SetResult::kStored);
    EXPECT_EQ(f.alpha, r.alpha) << r.given;
  }
  EXPECT_EQ(f.setFontSize(kNaN), SetResult::kStored);
  EXPECT_EQ(f.fontSize, 0);
  // A valid size is stored first, so the check for 20 further down shows that both refusals left
  // it alone.
  EXPECT_EQ(f.setFontSize(20), SetResult::kStored);
  EXPECT_EQ(f.setFontSize(-1), SetResult::kInvalid);
  EXPECT_EQ(f.setFontSize(-kInf), SetResult::kInvalid);
  EXPECT_EQ(f.fontSize, 20);
  // There is no upper limit on the size at this level.
  EXPECT_EQ(f.setFontSize(1e6 + 0.5), SetResult::kStored);
  EXPECT_EQ(f.setTrackingLeft(kNaN), SetResult::kStored);
  EXPECT_EQ(f.trackingLeft, 0);
  EXPECT_EQ(f.setBaselineShift(kNaN), SetResult::kStored);
  // Tested with isnan because NaN never compares equal to itself.
  EXPECT_TRUE(std::isnan(f.baselineShift));

  // Set directly, as the core has no setter for it. From here on every setter called must answer
  // kLocked.
  f.locked = 1;
  EXPECT_EQ(f.setAlpha(0.5), SetResult::kLocked);
  // The lock comes before the value check.
  EXPECT_EQ(f.setFontSize(-1), SetResult::kLocked);
  EXPECT_EQ(f.setColor(0xFF), SetResult::kLocked);
  // Still the default, so the refused colour was not written.
  EXPECT_EQ(f.color, 0u);
}

TEST(EngineFormats, TabStopAndSpacingOrder) {
  TabStopCore t;
  EXPECT_EQ(t.setPosition(-1), SetResult::kInvalid);
  EXPECT_EQ(t.setPosition(0), SetResult::kStored);
  // NaN < 0 is false, so the check for negative positions lets it through.
  EXPECT_EQ(t.setPosition(kNaN), SetResult::kStored);
  EXPECT_TRUE(std::isnan(t.position));

  JustifierCore j(JustifierCore::kSpace);
  EXPECT_EQ(j.minimumSpacing, 0.5);
  EXPECT_EQ(j.optimumSpacing, 1.0);
  EXPECT_EQ(j.maximumSpacing, 1.5);
  EXPECT_EQ(j.setMinimumSpacing(1.2), SetResult::kInvalid);  // above the optimum
  EXPECT_EQ(j.setMinimumSpacing(-0.1), SetResult::kInvalid);
  EXPECT_EQ(j.setOptimumSpacing(1.6), SetResult::kInvalid);
  EXPECT_EQ(j.setOptimumSpacing(0.4), SetResult::kInvalid);
  EXPECT_EQ(j.setMaximumSpacing(0.9), SetResult::kInvalid);
  // The order matters: an optimum of 2 would be refused while the maximum is still 1.5.
  EXPECT_EQ(j.setMaximumSpacing(3), SetResult::kStored);
  EXPECT_EQ(j.setOptimumSpacing(2), SetResult::kStored);
  EXPECT_EQ(j.setMinimumSpacing(kNaN), SetResult::kStored);  // NaN compares false
  EXPECT_TRUE(std::isnan(j.minimumSpacing));

  // Starts from the defaults 0.5, 1 and 1.5, so the 2 and 3 expected below can only come from the
  // clone.
  JustifierCore copy(JustifierCore::kSpace);
  copy.cloneSpacing(j);
  EXPECT_EQ(copy.optimumSpacing, 2);
  EXPECT_EQ(copy.maximumSpacing, 3);
}

TEST(EngineFormats, SpacingUnitsSaturate) {
  struct Row {
    double x;
    // 0.0001 gives 0.2048 + 0.5 = 0.7048, which truncates to 0; 0.5 gives 1024.5 and so 1024.
    int32_t units;
  } rows[] = {{0.5, 1024}, {1.0, 2048}, {1.5, 3072}, {0.0001, 0}, {kNaN, 0}, {kInf, INT32_MAX}, {1e12, INT32_MAX}};
  for (const Row& r : rows) EXPECT_EQ(spacingUnits(r.x), r.units) << r.x;
}

TEST(EngineJustifiers, PolicyMadeOnceFromTheValuesOfTheFirstUse) {
  fonts::EngineErrorCode error = 0;
  JustifierCore base(JustifierCore::kBase);
  // For the base kind null is a normal answer and sets no error, so a caller cannot take null
  // alone as a failure.
  EXPECT_EQ(base.policy("en", &error), nullptr);
  EXPECT_EQ(error, 0);

  JustifierCore space(JustifierCore::kSpace);
  // Both values must be set before policy() is called, since it reads them once.
  space.lineJustification = 1;
  space.letterSpacing = true;
  JustifierPolicy* p = space.policy("fr-FR", &error);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->eastAsian, 0);
  EXPECT_EQ(p->lineJustification, kJustifyAllButLast);
  EXPECT_FALSE(p->needsNoPairPass());  // letter spacing on
  const SpacingRule* rule = p->spacingRule(kJcSpace);
  ASSERT_NE(rule, nullptr);
  // The default spacings in 2048ths: 0.5 x 2048 = 1024 and 1.5 x 2048 = 3072.
  EXPECT_EQ(rule->minimum, 1024);
  EXPECT_EQ(rule->maximum, 3072);
  // Later changes keep the policy made.
  space.lineJustification = 2;
  // The null locale has no effect here, because an existing policy is returned before the locale
  // is looked at.
  EXPECT_EQ(space.policy(nullptr, &error), p);
  EXPECT_EQ(p->lineJustification, kJustifyAllButLast);

  JustifierCore east(JustifierCore::kEastAsian);
  // The constructor gives this kind 1, where the other kinds start at 0.
  EXPECT_EQ(east.lineJustification, 1);
  east.justificationStyle = 2;
  JustifierPolicy* q = east.policy("ja", &error);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->eastAsian, 1);
  EXPECT_EQ(error, 0);
}

TEST(EngineErrors, MemoryIs1000AndTheRest2161) {
  // The three codes differ only in their last part, the kind, which alone decides the script
  // error.
  EXPECT_EQ(scriptErrorForEngineError(fonts::makeError(3, 0x20, 1)), 1000);
  EXPECT_EQ(scriptErrorForEngineError(fonts::makeError(3, 0x20, 7)), 2161);
  EXPECT_EQ(scriptErrorForEngineError(fonts::makeError(3, 0x20, 3)), 2161);
}

TEST(EngineFonts, NameListsAndThePlaceholder) {
  struct Row {
    const char* names;
    std::vector<std::string> list;
  } rows[] = {{"_sans", {"_sans"}},
              {" Arial ,  Helvetica,_sans", {"Arial", "Helvetica", "_sans"}},
              {"A,,B", {"A"}},
              {"", {}},
              {" , x", {}}};
  for (const Row& r : rows) EXPECT_EQ(fontNameList(r.names), r.list) << r.names;

  // A name no device has falls back to the placeholder, whose metrics read.
  FontDescriptionCore fd;
  // The default description looks up device fonts, so this goes through the catalog before it
  // falls back.
  ResolvedFont f = resolveFontDescription(fd, "NoSuchFontAnywhere", nullptr);
  ASSERT_NE(f.get(), nullptr);
  EXPECT_EQ(f.get(), engineFontServices().placeholder);
  FontMetricsValues m{};
  fonts::EngineErrorCode error = 0;
  ASSERT_TRUE(fontMetrics(f.get(), 12, &m, &error));
  EXPECT_EQ(error, 0);
  EXPECT_GT(m.emBoxHeight, 0);
  // Embedded lookups without a movie find nothing either.
  fd.fontLookup = 1;
  // "_sans" could match as a device font, but an embedded lookup does not turn to the catalog.
  EXPECT_EQ(resolveFontDescription(fd, "_sans", nullptr).get(), engineFontServices().placeholder);
}

// A font whose head says 0 units per em has no measures: an error, no
// division by zero.
TEST(EngineFonts, AFontWithoutUnitsPerEmIsAnError) {
  // Value-initialized, so unitsPerEm is 0. It is passed as a bare pointer and not through an
  // owning ResolvedFont, which would try to destroy a stack object.
  fonts::SfntFont lying{};
  lying.lineGap = 1000;
  FontMetricsValues m{};
  fonts::EngineErrorCode error = 0;
  EXPECT_FALSE(fontMetrics(&lying, 12, &m, &error));
  EXPECT_EQ(fonts::errorKind(error), 7);
  EXPECT_EQ(scriptErrorForEngineError(error), 2161);
  // Cleared so that the check below sees the error of the null font and not the one left from
  // before.
  error = 0;
  EXPECT_FALSE(fontMetrics(nullptr, 12, &m, &error));
  EXPECT_NE(error, 0);
}

TEST(EngineFonts, DeviceMetricsFollowTheFontTables) {
  FontDescriptionCore fd;
  ResolvedFont f = resolveFontDescription(fd, "DejaVu Sans", nullptr);
  // Comes before the comparison with the placeholder: if both were null, the test would skip
  // instead of failing.
  ASSERT_NE(f.get(), nullptr);
  if (f.get() == engineFontServices().placeholder) GTEST_SKIP() << "DejaVu Sans is not installed";
  FontMetricsValues m{};
  fonts::EngineErrorCode error = 0;
  ASSERT_TRUE(fontMetrics(f.get(), 20, &m, &error));
  const double u = f.get()->unitsPerEm;
  // Repeats the sign and scale of fontMetrics() on the font's raw fields, so it holds for
  // whichever version of the font is installed.
  EXPECT_DOUBLE_EQ(m.underlineOffset, 20 * -double(f.get()->underlinePosition) / u);
  EXPECT_DOUBLE_EQ(m.lineGap, 20 * double(f.get()->lineGap) / u);
  EXPECT_GT(m.underlineOffset, 0);  // below the baseline, in y-down pixels
  EXPECT_DOUBLE_EQ(m.subscriptScale, double(f.get()->subscript[1]) / u);
  EXPECT_LT(m.subscriptScale, 1);   // a fraction of the em, not scaled by the size
}

}  // namespace
}  // namespace tq::text::engine
