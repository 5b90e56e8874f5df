#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/fields/line_breaks.h"
#include "text/fields/set_text.h"
#include "text/fields/test_support.h"
#include "text/fields/text_edit.h"

namespace tq::text {
namespace {

using testing::cellText;
using testing::RichEditTest;

class LayoutTest : public RichEditTest {
 protected:
  void field(int32_t xMin, int32_t xMax, uint32_t version, bool wrap = true) {
    host.version = version;
    edit->setHost(&host);
    edit->bounds[0] = xMin;
    edit->bounds[1] = xMax;
    edit->bounds[2] = 0;
    edit->bounds[3] = 1000;
    edit->flags = wrap ? (kEditWordWrap | kEditMultiline) : kEditMultiline;
  }
  void set(const std::u16string& text) { edit->replaceAllText(text.data(), int32_t(text.size())); }
  std::vector<std::u16string> lines() {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < edit->lineCount(); ++i) out.push_back(cellText(edit, i));
    return out;
  }
};

using Lines = std::vector<std::u16string>;

// A paragraph laid out again into more lines than it had keeps its own
// margins on every line: the old lines at those indexes held the next
// paragraph, whose margin made them narrower before. Narrowed, the field
// wraps as a field set up at that width does.
TEST_F(LayoutTest, ALongerParagraphKeepsItsOwnMarginsOnLinesTheNextOneHeld) {
  const char* html = "<p>aaa bbb ccc ddd</p><textformat leftmargin='30'><p>zz yy</p></textformat>";
  for (uint32_t version : {8u, 12u}) {
    field(0, 100, version);
    edit->flags |= kEditHtml;
    setText(*edit, html, true);
    const int32_t wide = edit->lineCount();
    edit->bounds[1] = 45;
    edit->relayoutFrom(0, 0);
    const Lines narrowed = lines();
    EXPECT_GT(int32_t(narrowed.size()), wide);
    field(0, 45, version);
    edit->flags |= kEditHtml;
    setText(*edit, "", true);
    setText(*edit, html, true);
    EXPECT_EQ(narrowed, lines()) << version;
  }
}

TEST_F(LayoutTest, WrapByVersion) {
  // Characters are 10 wide.
  struct Row {
    uint32_t version;
    int32_t width;
    std::u16string text;
    Lines want;
  } rows[] = {
      {8, 75, u"aaa bbb ccc", {u"aaa bbb ", u"ccc"}},
      {7, 75, u"aaa bbb ccc", {u"aaa bbb ", u"ccc"}},
      {5, 75, u"aaa bbb ccc", {u"aaa bbb ", u"ccc"}},
      // Spaces after the break hang: all of them from 8, one below.
      {8, 45, u"aaa   bbb", {u"aaa   ", u"bbb"}},
      {12, 45, u"aaa   bbb", {u"aaa   ", u"bbb"}},
      {7, 45, u"aaa   bbb", {u"aaa  ", u" bbb"}},
      // A word wider than the line breaks at the last character that fits.
      {8, 45, u"abcdefghij", {u"abcd", u"efgh", u"ij"}},
      {10, 45, u"abcdefghij", {u"abcd", u"efgh", u"ij"}},
      // A hyphen: the older rule may break before it, the rule of 8 not.
      {7, 35, u"abc-de", {u"abc", u"-de"}},
      {8, 35, u"abc-de", {u"abc", u"-de"}},
      {8, 55, u"ab cd-ef", {u"ab ", u"cd-ef"}},  // "cd-" does not fit
      {8, 65, u"ab cd-ef", {u"ab cd-", u"ef"}},
      {5, 75, u"aaa bbbbbbbbb", {u"aaa ", u"bbbbbbb", u"bb"}},
      // Widths that vary per cell (the second unit of a pair is 0 wide; the
      // average estimate is 100 / 14 = 7, so the guess is the 6th cell).
      // Where no allowed gap fits, below 8 the line ends after the guess
      // even when that is too long; from 9 a word is filled.
      {5, 45, u"\U0001F600\U0001F600\U0001F600\U0001F600aaaaaa",
       {u"\U0001F600\U0001F600\U0001F600", u"\U0001F600aaaa", u"aa"}},
      {7, 45, u"\U0001F600\U0001F600\U0001F600\U0001F600aaaaaa",
       {u"\U0001F600\U0001F600\U0001F600\U0001F600", u"aaaaaa"}},
      {8, 45, u"\U0001F600\U0001F600\U0001F600\U0001F600aaaaaa",
       {u"\U0001F600\U0001F600\U0001F600\U0001F600", u"aaaa", u"aa"}},
      {9, 45, u"\U0001F600\U0001F600\U0001F600\U0001F600aaaaaa",
       {u"\U0001F600\U0001F600\U0001F600\U0001F600", u"aaaa", u"aa"}},
      // A line end gives an empty last line; a fitting text stays whole.
      {9, 200, u"ab\rcd\r", {u"ab\r", u"cd\r", u""}},
      {9, 200, u"ab cd", {u"ab cd"}},
  };
  for (const Row& r : rows) {
    field(0, r.width, r.version);
    set(r.text);
    EXPECT_EQ(lines(), r.want) << "v" << r.version << " w" << r.width;
    EXPECT_EQ(edit->length(), int32_t(r.text.size()));
  }
}

// An edit in a movie of version 6 or below runs the extra rewrap pass: a
// line whose end reaches the limit breaks again before the last cell that
// starts below it, so the space that hung moves down. Setting the text
// does not run it.
TEST_F(LayoutTest, EditsBelowVersionSevenRewrapAgain) {
  struct Row {
    uint32_t version;
    int32_t width;
    std::u16string text;
    int64_t at;        // where "d" is typed (the pass starts at its line)
    Lines set, typed;  // the lines after setting the text, after typing
  } rows[] = {
      // The line typed into reaches the limit: broken inside the word.
      {5, 50, u"aaaa bbbbb", 10, {u"aaaa ", u"bbbbb"}, {u"aaaa ", u"bbbb", u"bd"}},
      {6, 50, u"aaaa bbbbb", 10, {u"aaaa ", u"bbbbb"}, {u"aaaa ", u"bbbb", u"bd"}},
      {7, 50, u"aaaa bbbbb", 10, {u"aaaa ", u"bbbbb"}, {u"aaaa ", u"bbbbb", u"d"}},
      {8, 50, u"aaaa bbbbb", 10, {u"aaaa ", u"bbbbb"}, {u"aaaa ", u"bbbbb", u"d"}},
      {12, 50, u"aaaa bbbbb", 10, {u"aaaa ", u"bbbbb"}, {u"aaaa ", u"bbbbb", u"d"}},
      // The hanging space: version 5 breaks only after a space, 6 also
      // before one; the next line is taken in again.
      {5, 85, u"aaa bbb ccc", 0, {u"aaa bbb ", u"ccc"}, {u"daaa ", u"bbb ccc"}},
      {6, 85, u"aaa bbb ccc", 0, {u"aaa bbb ", u"ccc"}, {u"daaa bbb", u" ccc"}},
      {7, 85, u"aaa bbb ccc", 0, {u"aaa bbb ", u"ccc"}, {u"daaa bbb ", u"ccc"}},
      {9, 85, u"aaa bbb ccc", 0, {u"aaa bbb ", u"ccc"}, {u"daaa bbb ", u"ccc"}},
      // Narrower than a cell: below 8 the guess is the line end, so a word
      // stays whole; one cell or less below the limit leaves it as it is.
      {6, 5, u"abc", 3, {u"abc"}, {u"abcd"}},
      // Lines that fit are left alone; a paragraph ends at CR.
      {6, 200, u"ab\rcd", 5, {u"ab\r", u"cd"}, {u"ab\r", u"cdd"}},
  };
  for (const Row& r : rows) {
    field(0, r.width, r.version);
    set(r.text);
    EXPECT_EQ(lines(), r.set) << "v" << r.version << " w" << r.width;
    setSelection(*edit, r.at, r.at, true, false);
    insertText(*edit, u"d", 1, false, true);
    EXPECT_EQ(lines(), r.typed) << "v" << r.version << " w" << r.width;
    EXPECT_EQ(edit->length(), int32_t(r.text.size()) + 1);
  }
}

TEST_F(LayoutTest, NoWrapSplitsOnlyAtLineEnds) {
  field(0, 30, 10, false);
  set(u"aaaa bbbb\ncc");
  EXPECT_EQ(lines(), (Lines{u"aaaa bbbb\n", u"cc"}));
}

TEST_F(LayoutTest, HostileWidthsZeroAndOneGiveOneCharacterPerLine) {
  std::u16string text;
  for (int i = 0; i < 20000; ++i) text += i % 7 == 6 ? u' ' : u'x';
  for (int32_t width : {0, 1}) {
    field(0, width, 12);
    set(text);
    // Every line holds one character, or one and the space that hangs.
    int32_t total = 0;
    for (int32_t i = 0; i < edit->lineCount(); ++i) {
      int32_t n = edit->line(i)->count;
      ASSERT_GE(n, 1);
      ASSERT_LE(n, 2);
      total += n;
    }
    EXPECT_EQ(total, 20000);
    EXPECT_GT(edit->lineCount(), 15000);
    EXPECT_EQ(edit->firstIndexOfLine(edit->lineCount() - 1) + edit->line(edit->lineCount() - 1)->count, 20000);
  }
}

TEST_F(LayoutTest, TypingReflowsOnlyItsParagraph) {
  field(0, 95, 12);
  set(u"one two three four five six\rseven eight nine ten\releven twelve thirteen");
  const int32_t before = edit->lineCount();
  std::vector<ELine*> third;
  int32_t start = edit->lineOfIndex(49).line;  // "eleven" starts the third paragraph
  ASSERT_EQ(cellText(edit, start).substr(0, 6), u"eleven");
  for (int32_t i = start; i < before; ++i) third.push_back(edit->line(i));
  const char16_t typed[] = u"XXXXXXXX ";
  edit->insertUnitsAt(34, typed, 9);  // inside "seven eight ..."
  int32_t moved = edit->lineCount() - before;
  EXPECT_GE(moved, 1);
  for (size_t k = 0; k < third.size(); ++k) EXPECT_EQ(edit->line(start + moved + int32_t(k)), third[k]);
  std::u16string all;
  for (int32_t i = 0; i < edit->lineCount(); ++i) all += cellText(edit, i);
  EXPECT_EQ(all, u"one two three four five six\rseven XXXXXXXX eight nine ten\releven twelve thirteen");
  // A line end typed into a paragraph splits it.
  edit->insertUnitsAt(4, u"\r", 1);
  EXPECT_EQ(cellText(edit, 0), u"one \r");
}

TEST_F(LayoutTest, AlignmentOffsets) {
  struct Row {
    uint32_t version;
    int32_t align;
    int32_t xMax;
    std::u16string text;
    int32_t x0;
  } rows[] = {
      {8, kAlignRight, 100, u"ab", 79},    // ends one unit before the right limit
      {8, kAlignRight, 100, u"ab  ", 79},  // trailing spaces do not push it left
      {7, kAlignRight, 100, u"ab  ", 59},  // below 8 they do
      {8, kAlignCenter, 101, u"ab", 40},   // odd slack rounds down
      {8, kAlignLeft, 100, u"ab", 0},
  };
  for (const Row& r : rows) {
    field(0, r.xMax, r.version, false);
    edit->paraFormat.align = r.align;
    set(r.text);
    EXPECT_EQ(edit->xOfIndexInLine(0, 0, nullptr, false), r.x0) << r.version << " " << r.align;
    EXPECT_EQ(edit->xOfIndexInLine(0, 0, nullptr, true), 0);
  }
}

TEST_F(LayoutTest, JustifySpreadsWrappedLinesButNotTheLast) {
  for (uint32_t version : {7u, 8u}) {
    field(0, 95, version);
    edit->paraFormat.align = kAlignJustify;
    set(u"aa bb cc dd ee ff\rgg hh");
    ASSERT_EQ(cellText(edit, 0), u"aa bb cc ");
    int32_t end = 0;
    edit->xOfIndexInLine(0, 9, &end, false);
    // Two inner spaces share the slack of 95 - 80: the end moves right.
    EXPECT_EQ(end, version >= 8 ? 105 : 90);
    EXPECT_EQ(edit->xOfIndexInLine(0, 3, nullptr, false), version >= 8 ? 37 : 30);
    const int32_t last = edit->lineCount() - 1;
    EXPECT_EQ(edit->xOfIndexInLine(last, 3, nullptr, false), 30);  // the last line stays left
  }
}

TEST_F(LayoutTest, TabsWithoutStopsUseFourNominalSizes) {
  FixedMetricRenderer wide(430 * 64, 8, 2, 100);
  edit->setRenderer(&wide);
  field(0, 5000, 10, false);
  set(u"x\t\tx");
  EXPECT_EQ(edit->xOfIndexInLine(0, 1, nullptr, true), 430);
  EXPECT_EQ(edit->xOfIndexInLine(0, 2, nullptr, true), 800);
  EXPECT_EQ(edit->xOfIndexInLine(0, 3, nullptr, true), 1200);
  // With stops: the first stop beyond the pen, none beyond: the pen stays.
  edit->paraFormat.tabStops.parse("50");
  set(u"x\tx\tx");
  EXPECT_EQ(edit->xOfIndexInLine(0, 2, nullptr, true), 1000);
  EXPECT_EQ(edit->xOfIndexInLine(0, 4, nullptr, true), 1430);
}

TEST_F(LayoutTest, PasswordMeasuresStars) {
  struct StarRenderer final : TextRenderer {
    TextMetrics metrics(const ECharFormat&, uint32_t) override { return {8, 2, 12}; }
    void measure(const ECharFormat&, uint32_t, const char16_t* t, int32_t n, int32_t* adv) override {
      for (int32_t i = 0; i < n; ++i) adv[i] = (t[i] == u'*' ? 7 : 13) * 64;
    }
  } stars;
  edit->setRenderer(&stars);
  field(0, 1000, 10, false);
  set(u"secret");
  EXPECT_EQ(edit->measureLine(0, 6, true), 78);
  edit->flags |= kEditPassword;
  EXPECT_EQ(edit->measureLine(0, 6, true), 42);
}

TEST_F(LayoutTest, NearestIndex) {
  field(0, 1000, 10, false);
  set(u"abcd");
  EXPECT_EQ(edit->indexNearestX(0, -50, true), 0);
  EXPECT_EQ(edit->indexNearestX(0, 500, true), 4);
  EXPECT_EQ(edit->indexNearestX(0, 20, true), 2);
  EXPECT_EQ(edit->indexNearestX(0, 25, true), 3);
  EXPECT_EQ(edit->indexNearestX(7, 25, true), 0);
}

TEST_F(LayoutTest, NegativeIndentStopsAtTheEdgeFromVersionEight) {
  for (uint32_t version : {7u, 8u}) {
    field(0, 1000, version, false);
    edit->flags |= kEditUseOutlines;  // twips are layout units
    edit->paraFormat.indent = -200;
    set(u"ab");
    EXPECT_EQ(edit->xOfIndexInLine(0, 0, nullptr, true), version < 8 ? -200 : 0);
  }
}

TEST_F(LayoutTest, ScrollLimits) {
  FixedMetricRenderer tall(10 * 64, 250, 50, 12);
  edit->setRenderer(&tall);
  std::u16string text;
  for (int i = 0; i < 100; ++i) text += u"a\r";
  struct Row {
    bool readOnly;
    int32_t want;
  } rows[] = {{true, 97}, {false, 98}};  // an input field counts the empty last line
  for (const Row& r : rows) {
    field(0, 400, 10, false);
    if (r.readOnly) edit->flags |= kEditReadOnly;
    set(text);
    ASSERT_EQ(edit->lineCount(), 101);
    EXPECT_EQ(edit->maxScrollV(), r.want);
  }
  field(0, 400, 10, false);
  set(u"a");
  edit->bounds[3] = 100;  // one line taller than the field
  EXPECT_EQ(edit->maxScrollV(), 0);
  EXPECT_EQ(edit->visibleLineCount(), 1);

  edit->setRenderer(&renderer);
  std::u16string wide(50, u'w');  // 500 wide in a field 400 wide
  struct HRow {
    uint32_t flags;
    int32_t want;
  } hrows[] = {{0, 200}, {kEditReadOnly, 100}, {kEditWordWrap, 0}};
  for (const HRow& r : hrows) {
    field(0, 400, 10, false);
    edit->flags |= r.flags;
    set(wide);
    EXPECT_EQ(edit->maxScrollH(), r.want) << r.flags;
  }
}

TEST_F(LayoutTest, TwipsToLayoutIn16Dot16) {
  edit->toPixelsX = 0.05;
  EXPECT_EQ(edit->twipsToLayout(40000, false), 1999);
  EXPECT_EQ(edit->twipsToLayout(-40000, false), -2000);  // rounded in float form
  EXPECT_EQ(edit->twipsToLayout(0, false), 0);
  edit->flags |= kEditUseOutlines;
  EXPECT_EQ(edit->twipsToLayout(40000, false), 40000);
}

TEST_F(LayoutTest, LineMetricsTakeTheMaximaOfTheRuns) {
  struct SizeRenderer final : TextRenderer {
    TextMetrics metrics(const ECharFormat& f, uint32_t) override {
      return f.color == 1 ? TextMetrics{30, 5, 12} : TextMetrics{20, 9, 12};
    }
    void measure(const ECharFormat&, uint32_t, const char16_t*, int32_t n, int32_t* adv) override {
      for (int32_t i = 0; i < n; ++i) adv[i] = 640;
    }
  } sizes;
  edit->setRenderer(&sizes);
  field(0, 1000, 10, false);
  ECharFormat a, b;
  a.color = 1;
  b.color = 2;
  ECharCell cells[] = {{u'x', uint16_t(edit->internCharFormat(a)), 0}, {u'y', uint16_t(edit->internCharFormat(b)), 0}};
  edit->insertCells(0, 0, cells, 2, false);
  const ELine* l = edit->lineMetrics(0);
  EXPECT_EQ(l->ascent, 30);
  EXPECT_EQ(l->descent, 9);

  for (uint32_t version : {7u, 8u}) {
    FixedMetricRenderer small(640, 60, 20, 12);
    edit->setRenderer(&small);
    field(0, 1000, version, false);
    edit->paraFormat.leading = -100;
    set(u"ab");
    EXPECT_EQ(edit->lineMetrics(0)->height, version < 8 ? -20 : 0);
  }
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

using SaturatedLayoutTest = testing::RichEditTest;

TEST_F(SaturatedLayoutTest, SaturatedFormatValuesLayOutWithoutWrapping) {
  // Markup saturates huge sizes to 32 bits; the layout adds them in 64.
  for (int32_t big : {INT32_MAX, INT32_MIN + 1}) {
    edit->bounds[0] = 0;
    edit->bounds[1] = 300;
    edit->bounds[2] = 0;
    edit->bounds[3] = 300;
    edit->flags = kEditWordWrap | kEditMultiline;
    edit->paraFormat.indent = big;
    edit->paraFormat.blockIndent = big;
    edit->paraFormat.leftMargin = big;
    edit->paraFormat.rightMargin = big;
    edit->paraFormat.leading = big;
    edit->paraFormat.bullet = 1;
    edit->format.letterSpacing = big;
    const std::u16string text = u"one two three\rfour five";
    edit->replaceAllText(text.data(), int32_t(text.size()));
    EXPECT_EQ(edit->length(), int32_t(text.size()));
    edit->textHeight();
    edit->textWidth();
    edit->maxScrollV();
    edit->maxScrollH();
    edit->visibleLineCount();
    for (int32_t i = 0; i < edit->lineCount(); ++i) edit->xOfIndexInLine(i, 2, nullptr, false);
  }
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

using ScriptMetricsTest = testing::RichEditTest;

TEST_F(ScriptMetricsTest, LineMetricsInPixelsWithTheLeadingSignByVersion) {
  // Layout units of a twentieth of a pixel (identity matrices).
  FixedMetricRenderer r(200 * 64, 300, 100, 12);
  edit->setRenderer(&r);
  edit->bounds[0] = 0;
  edit->bounds[1] = 10000;
  edit->bounds[2] = 0;
  edit->bounds[3] = 10000;
  edit->paraFormat.leading = -40;
  for (uint32_t version : {9u, 10u}) {
    host.version = version;
    edit->setHost(&host);
    edit->replaceAllText(u"abc", 3);
    RichEdit::ScriptLineMetrics m{};
    ASSERT_TRUE(edit->lineMetricsForScript(0, &m));
    EXPECT_DOUBLE_EQ(m.width, 30.0);
    EXPECT_DOUBLE_EQ(m.ascent, 15.0);
    EXPECT_DOUBLE_EQ(m.descent, 5.0);
    EXPECT_DOUBLE_EQ(m.height, 18.0);
    EXPECT_DOUBLE_EQ(m.leading, version >= 10 ? -2.0 : 2.0);
    EXPECT_FALSE(edit->lineMetricsForScript(5, &m));
  }
}

}  // namespace
}  // namespace tq::text

#if defined(TQ_HAVE_ICU)
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#endif

namespace tq::text {
namespace {

using testing::cellText;

#if defined(TQ_HAVE_ICU)
// ICU's boundaries of one kind over a text: bit i set when one lies before unit i.
std::vector<bool> icuBoundaries(UBreakIteratorType kind, const char* locale, const std::u16string& text) {
  std::vector<bool> at(text.size() + 1, false);
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(kind, locale, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
  if (U_FAILURE(status)) return at;
  for (int32_t p = ubrk_first(it); p != UBRK_DONE; p = ubrk_next(it)) at[size_t(p)] = true;
  ubrk_close(it);
  return at;
}
#endif

class ClusterWrapTest : public LayoutTest {};

// Thai, Devanagari and Arabic with their marks (Thai vowels above and
// tone marks, viramas and conjuncts, Arabic vowel signs) in fields 1 to 60
// units wide, cells 10 wide, in every version that wraps by the pair
// rules. ICU is the peer: our allowed gaps fall on its cluster boundaries,
// and every line break opportunity its line iterator finds is one of ours;
// every line starts at one of its clusters, never with a mark.
TEST_F(ClusterWrapTest, LinesNeverStartInsideAClusterOrWithAMark) {
#if !defined(TQ_HAVE_ICU)
  GTEST_SKIP() << "ICU is not installed";
#else
  const struct {
    const char* locale;
    std::u16string text;
  } texts[] = {
      {"th", u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A \u0E17\u0E35\u0E48\u0E19\u0E35\u0E48"
             u"\u0E21\u0E35\u0E19\u0E49\u0E33\u0E41\u0E25\u0E30\u0E44\u0E1F\u0E1F\u0E49\u0E32"},
      {"hi", u"\u0928\u092E\u0938\u094D\u0924\u0947 \u0939\u093F\u0928\u094D\u0926\u0940 \u0915\u094D\u0937"
             u"\u0924\u094D\u0930\u093F\u092F \u0936\u094D\u0930\u0940\u092E\u0924\u0940"},
      {"ar", u"\u0627\u0644\u0633\u0651\u064E\u0644\u064E\u0627\u0645\u064F \u0639\u064E\u0644\u064E\u064A"
             u"\u0652\u0643\u064F\u0645\u0652 \u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627"},
  };
  for (const auto& t : texts) {
    const std::vector<bool> clusters = icuBoundaries(UBRK_CHARACTER, t.locale, t.text);
    const std::vector<bool> lineBreaks = icuBoundaries(UBRK_LINE, t.locale, t.text);
    for (size_t g = 1; g < t.text.size(); ++g) {
      const bool ours = canBreakBetweenV8(t.text[g - 1], t.text[g], kLanguageLatin);
      if (ours) {
        EXPECT_TRUE(clusters[g]) << t.locale << " gap " << g;
      }
      if (lineBreaks[g]) {
        EXPECT_TRUE(ours) << t.locale << " gap " << g << " (ICU breaks there)";
      }
      if (canBreakBetween(t.text[g - 1], t.text[g], kLanguageLatin)) {
        EXPECT_TRUE(clusters[g]) << t.locale << " " << g;
      }
    }
    for (uint32_t version : {6u, 7u, 8u, 9u, 10u, 12u}) {
      for (int32_t width = 1; width <= 60; ++width) {
        field(0, width, version);
        set(t.text);
        std::u16string all;
        for (int32_t i = 0; i < edit->lineCount(); ++i) {
          const std::u16string line = cellText(edit, i);
          if (i > 0 && !line.empty()) {
            EXPECT_TRUE(clusters[all.size()]) << t.locale << " v" << version << " width " << width << " line " << i;
            const int8_t category = u_charType(line[0]);
            EXPECT_TRUE(category != U_NON_SPACING_MARK && category != U_COMBINING_SPACING_MARK)
                << t.locale << " v" << version << " width " << width << " line " << i << " starts with a mark";
          }
          all += line;
        }
        ASSERT_EQ(all, t.text) << t.locale << " v" << version << " width " << width;
      }
    }
  }
#endif
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

using testing::cellText;

class EditReflowTest : public LayoutTest {
 protected:
  std::vector<std::u16string> snapshot() {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < edit->lineCount(); ++i) out.push_back(cellText(edit, i));
    return out;
  }
};

// Edits through the editing layer (typing, deleting across paragraphs,
// pasting text with line ends, a line end typed into a wrapped line) in
// fields whose paragraphs indent their first lines: the reflow after each
// edit stops at the first untouched paragraph, and the lines it leaves are
// those a full relayout gives; the paragraphs after the edit keep their
// very line records.
TEST_F(EditReflowTest, LinesAfterAnEditAreThoseOfAFullRelayout) {
  std::u16string text;
  for (int p = 0; p < 40; ++p) {
    for (int w = 0; w < 12; ++w) text += std::u16string(size_t(2 + (p * 7 + w * 3) % 6), char16_t(u'a' + (p + w) % 26)) + u" ";
    text += u"\r";
  }
  const struct {
    const char* what;
    int64_t at, remove;
    std::u16string typed;
  } edits[] = {
      {"a key mid-paragraph", 130, 0, u"x"},
      {"a space", 131, 0, u" "},
      {"a word", 40, 0, u"longer words here "},
      {"a line end into a wrapped line", 95, 0, u"\r"},
      {"a paste with line ends", 300, 0, u"one\rtwo three four five six seven\reight"},
      {"a delete inside a word", 500, 1, u""},
      {"a delete across a paragraph end", 560, 80, u""},
      {"a delete of a line end", 0, 0, u""},  // filled in below: the first paragraph's end
      {"a key at the very end", -1, 0, u"z"},
  };
  for (uint32_t version : {8u, 10u, 12u}) {
    field(0, 95, version);
    EParaFormat indented;
    indented.indent = 300;  // 15 units on each paragraph's first line
    edit->paraFormat = indented;
    set(text);
    for (const auto& e : edits) {
      SCOPED_TRACE(std::string(e.what) + " v" + std::to_string(version));
      int64_t at = e.at < 0 ? edit->length() : e.at, remove = e.remove;
      if (std::string(e.what) == "a delete of a line end") {
        at = edit->firstIndexOfLine(edit->lineOfIndex(0).line);
        while (at < edit->length()) {
          ECharCell cell{};
          edit->cellAt(at, &cell);
          if (isParagraphEnd(cell.ch)) break;
          ++at;
        }
        remove = 1;
      }
      // The paragraph two after the edit: its line records must stay (its
      // second line: a reflow keeps a paragraph's first record and makes
      // the others anew).
      const int32_t editLine = edit->lineOfIndex(at + remove).line;
      int32_t later = editLine;
      for (int k = 0; k < 2 && later < edit->lineCount(); ++later)
        if (edit->line(later)->endsParagraph()) ++k;
      if (later + 1 < edit->lineCount() && !edit->line(later)->endsParagraph()) ++later;
      ELine* laterLine = later < edit->lineCount() ? edit->line(later) : nullptr;
      const std::u16string laterText = laterLine ? cellText(edit, later) : u"";
      const int32_t linesAfter = edit->lineCount() - later;
      if (remove) deleteRange(*edit, at, at + remove);
      if (!e.typed.empty()) {
        setSelection(*edit, at, at, true, false, false);
        insertText(*edit, e.typed.data(), int64_t(e.typed.size()), false, true);
      }
      const std::vector<std::u16string> edited = snapshot();
      if (laterLine) {
        const int32_t now = edit->lineCount() - linesAfter;
        ASSERT_GE(now, 0);
        EXPECT_EQ(edit->line(now), laterLine) << "the paragraph after the edit was laid out again";
        EXPECT_EQ(cellText(edit, now), laterText);
      }
      edit->linesChangedFrom(0);
      for (int32_t i = 0; i < edit->lineCount(); ++i) edit->line(i)->invalidateMetrics();
      edit->relayoutFrom(0, 0);
      EXPECT_EQ(edited, snapshot());
    }
  }
}

}  // namespace
}  // namespace tq::text
