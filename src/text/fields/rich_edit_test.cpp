#include <gtest/gtest.h>

#include <random>

#include "text/fields/test_support.h"

namespace tq::text {

struct RichEditAccess {
  // Lines whose cached starts the next query recomputes.
  static int32_t staleStarts(const RichEdit& e) { return e.staleTo_ - e.staleFrom_; }
};

namespace {

using testing::appendCells;
using testing::cellText;
using testing::putParagraphs;
using testing::RichEditTest;

TEST_F(RichEditTest, NewEditHasOneEmptyLine) {
  EXPECT_EQ(edit->lineCount(), 1);
  EXPECT_EQ(edit->length(), 0);
  EXPECT_EQ(edit->lineOfIndex(0), (LinePosition{0, 0}));
  EXPECT_EQ(edit->indexOfLine(0, 5), 0);
  EXPECT_FALSE(edit->cellAt(0, nullptr));
  EXPECT_EQ(edit->lineLength(3), -1);
  EXPECT_EQ(edit->firstIndexOfLine(1), -1);
}

TEST_F(RichEditTest, IndexAndPositionMapping) {
  putParagraphs(edit, u"ab\rcd");
  ASSERT_EQ(edit->lineCount(), 2);
  struct Row {
    int64_t index;
    LinePosition pos;
  } rows[] = {{3, {1, 0}}, {2, {0, 2}}, {5, {1, 2}}, {0, {0, 0}}, {-4, {0, 0}}, {99, {1, 2}}};
  for (const Row& r : rows) EXPECT_EQ(edit->lineOfIndex(r.index), r.pos) << r.index;
  EXPECT_EQ(edit->indexOfLine(0, 9), 2);  // clamped before the CR
  EXPECT_EQ(edit->indexOfLine(1, 1), 4);
  EXPECT_EQ(edit->indexOfLine(-1, 3), 0);
  EXPECT_EQ(edit->firstIndexOfLine(1), 3);
  ECharCell cell{};
  ASSERT_TRUE(edit->cellAt(3, &cell));
  EXPECT_EQ(cell.ch, u'c');
  EXPECT_FALSE(edit->cellAt(5, &cell));

  putParagraphs(edit, u"ab\r");
  ASSERT_EQ(edit->lineCount(), 1);
  EXPECT_EQ(edit->lineOfIndex(3), (LinePosition{1, 0}));  // a line not made yet
}

TEST_F(RichEditTest, LineStartsFollowEditsAnywhere) {
  // The cached starts must be refreshed from the first changed line only,
  // and always agree with a walk.
  std::u16string text;
  for (int i = 0; i < 200; ++i) text += u"abc\r";
  putParagraphs(edit, text);
  EXPECT_EQ(edit->firstIndexOfLine(150), 600);
  appendCells(edit, 10, u"xy");  // line 10 grows: starts after it move
  EXPECT_EQ(edit->firstIndexOfLine(10), 40);
  EXPECT_EQ(edit->firstIndexOfLine(11), 46);
  EXPECT_EQ(edit->lineOfIndex(46), (LinePosition{11, 0}));
  edit->removeLines(0, 4);
  EXPECT_EQ(edit->firstIndexOfLine(6), 26);
  edit->insertLine(3);
  EXPECT_EQ(edit->lineOfIndex(12), (LinePosition{4, 0}));  // the empty line 3 holds no index
  int32_t sum = 0;
  for (int32_t i = 0; i < edit->lineCount(); ++i) {
    ASSERT_EQ(edit->firstIndexOfLine(i), sum);
    sum += edit->line(i)->count;
  }
  EXPECT_EQ(sum, edit->length());
}

// Random edits of every kind (cells in and out, lines in and out, wrapped
// paragraphs laid out again, whole ranges said changed), with queries only
// now and then so that stale starts pile up between them, at places that
// jump about and places that stay: every start and every index's line
// agree with a walk over the counts.
TEST_F(RichEditTest, LineStartsAgreeWithAWalkOverRandomEdits) {
  edit->flags = kEditWordWrap | kEditMultiline;
  edit->bounds[0] = 0;
  edit->bounds[1] = 200;  // 20 cells a line
  std::u16string text;
  for (int p = 0; p < 60; ++p)
    text += std::u16string(size_t(5 + p * 7 % 53), u'a' + char16_t(p % 26)) + u" b c\r";
  putParagraphs(edit, text);
  edit->relayoutFrom(0, 0);
  std::mt19937 rng(11);
  auto pick = [&](int32_t n) { return n > 0 ? int32_t(rng() % uint32_t(n)) : 0; };
  auto verify = [&](int step) {
    int32_t sum = 0;
    for (int32_t i = 0; i < edit->lineCount(); ++i) {
      ASSERT_EQ(edit->firstIndexOfLine(i), sum) << "line " << i << " step " << step;
      for (int32_t k = 0; k < edit->line(i)->count; ++k)
        ASSERT_EQ(edit->lineOfIndex(sum + k), (LinePosition{i, k}))
            << "index " << sum + k << " step " << step;
      sum += edit->line(i)->count;
    }
    ASSERT_EQ(sum, edit->length()) << "step " << step;
  };
  int32_t near = 0;  // edits cluster here, and jump now and then
  const ECharCell cells[] = {{u'x', 0, 0}, {u' ', 0, 0}, {u'y', 0, 0}, {u'\r', 0, 0}, {u'z', 0, 0}};
  for (int step = 0; step < 3000; ++step) {
    if (rng() % 16 == 0) near = pick(edit->lineCount());
    const int32_t line = std::clamp(near + pick(5) - 2, 0, edit->lineCount() - 1);
    const int32_t count = edit->line(line)->count;
    switch (rng() % 8) {
      case 0:
      case 1: {
        const int32_t from = pick(5);
        edit->insertCells(line, pick(count + 1), cells + from, 1 + pick(5 - from), false);
        break;
      }
      case 2:
        edit->removeCells(line, pick(count), 1 + pick(6));
        break;
      case 3:
        edit->insertLine(line + pick(2));
        break;
      case 4:
        if (edit->lineCount() > 20) edit->removeLines(line, line + pick(3));
        break;
      case 5:
        edit->relayoutEdited(line);
        break;
      case 6:
        edit->relayoutParagraphAt(line);
        break;
      case 7:
        if (rng() % 8 == 0) edit->linesChangedFrom(line);
        break;
    }
    const uint32_t query = rng() % 8;
    if (query == 0) {
      ASSERT_NO_FATAL_FAILURE(verify(step));
    } else if (query < 3) {
      const int32_t i = pick(edit->lineCount());
      int32_t sum = 0;
      for (int32_t k = 0; k < i; ++k) sum += edit->line(k)->count;
      ASSERT_EQ(edit->firstIndexOfLine(i), sum) << "line " << i << " step " << step;
    }
  }
  verify(3000);
}

// What an edit leaves to recompute is its own lines, wherever the last
// edit was: a key in a long text does not cost the lines after it.
TEST_F(RichEditTest, AnEditLeavesStaleOnlyTheStartsOfItsLines) {
  std::u16string text;
  for (int i = 0; i < 3000; ++i) text += u"abc\r";
  putParagraphs(edit, text);
  const struct {
    const char* what;
    int32_t line;
    int kind;  // 0 cells in, 1 cells out, 2 a line in, 3 lines out, 4 the paragraph laid out
  } edits[] = {
      {"a key far on", 2500, 0},     {"a key far back", 10, 0},
      {"a delete mid-way", 1500, 1}, {"a new line", 2900, 2},
      {"lines removed", 200, 3},     {"a paragraph laid out", 1200, 4},
      {"a key at the end", 2997, 0}, {"a key at the start", 0, 0},
  };
  const ECharCell x{u'x', 0, 0};
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    edit->firstIndexOfLine(0);  // a query: nothing stale
    ASSERT_EQ(RichEditAccess::staleStarts(*edit), 0);
    switch (e.kind) {
      case 0:
        edit->insertCells(e.line, 1, &x, 1, false);
        break;
      case 1:
        edit->removeCells(e.line, 0, 1);
        break;
      case 2:
        edit->insertLine(e.line);
        break;
      case 3:
        edit->removeLines(e.line, e.line + 2);
        break;
      case 4:
        edit->relayoutParagraphAt(e.line);
        break;
    }
    EXPECT_LE(RichEditAccess::staleStarts(*edit), 2);
  }
}

TEST_F(RichEditTest, OverwriteCountsCharacters) {
  struct Row {
    std::u16string old;
    int32_t at;
    std::u16string put;
    std::u16string want;
  } rows[] = {
      {u"abcd", 1, u"XY", u"aXYd"},
      {u"ab", 1, u"XYZ", u"aXYZ"},
      {u"a\r", 1, u"X", u"aX\r"},                      // at a CR: inserts
      {u"abc", 1, u"\xD83D\xDE00", u"a" u"\xD83D\xDE00" u"c"},  // a pair replaces one character
      {u"a" u"\xD83D\xDE00" u"z", 1, u"Q", u"aQz"},             // one character replaces a pair
      {u"abc", 3, u"Z", u"abcZ"},                       // at the end: appends
  };
  for (const Row& r : rows) {
    edit->clearText();
    appendCells(edit, 0, r.old);
    std::vector<ECharCell> cells;
    for (char16_t ch : r.put) cells.push_back({ch, 0, 0});
    edit->insertCells(0, r.at, cells.data(), int32_t(cells.size()), true);
    EXPECT_EQ(cellText(edit, 0), r.want);
    EXPECT_EQ(edit->length(), int32_t(r.want.size()));
  }
}

TEST_F(RichEditTest, CellArraysGrowAndShrinkByTheRules) {
  ELine line;
  std::vector<ECharCell> cells(400, ECharCell{u'x', 0, 0});
  line.insertCells(0, cells.data(), 100, false);
  EXPECT_EQ(line.capacity, 164);
  line.removeCells(0, 60);  // 40 + 64 is not below 50: kept
  EXPECT_EQ(line.capacity, 164);
  line.release();
  line.insertCells(0, cells.data(), 400, false);
  line.removeCells(10, 300);
  EXPECT_EQ(line.count, 100);
  EXPECT_EQ(line.capacity, 164);
  EXPECT_EQ(line.removeCells(100, 1), 0);
  EXPECT_EQ(line.removeCells(-1, 1), 0);
  line.release();
}

TEST_F(RichEditTest, LineArrayGrowsEightThenDoublingThenBy256) {
  EXPECT_EQ(edit->lineCapacity(), 8);
  int32_t seen[] = {8, 16, 32, 64, 128, 256, 512, 768};
  int k = 0;
  while (edit->lineCount() < 700) {
    edit->insertLine(edit->lineCount());
    if (edit->lineCapacity() != seen[k]) {
      EXPECT_EQ(edit->lineCapacity(), seen[++k]);
    }
  }
  EXPECT_EQ(edit->lineCapacity(), 768);
}

TEST_F(RichEditTest, InterningSharesEqualFormatsAndGrowsByDoubling) {
  EXPECT_EQ(edit->charFormatCapacity(), 1);
  ECharFormat a;
  a.color = 0xFF112233;
  int32_t ia = edit->internCharFormat(a);
  EXPECT_EQ(edit->charFormatCapacity(), 2);
  EXPECT_EQ(edit->internCharFormat(a), ia);
  ECharFormat b = a;
  b.invalidateMetrics();
  b.styleFlags |= kCharMetricsValid;  // cached metrics take no part
  b.setTarget("_BLANK");
  a.setTarget("_blank");  // case-blind
  EXPECT_EQ(edit->internCharFormat(a), edit->internCharFormat(b));
  ECharFormat c;
  c.setFontName("Arial", 5);  // legacy name: differs from the same name at 6
  ECharFormat d;
  d.setFontName("Arial", 6);
  EXPECT_NE(edit->internCharFormat(c), edit->internCharFormat(d));
  EXPECT_EQ(edit->charFormatCapacity(), 8);
}

TEST_F(RichEditTest, ParaFormatsShareTabStopsAndFloatsUntilWritten) {
  EParaFormat p;
  int32_t stops[] = {10, 20};
  p.tabStops.assign(stops, 2);
  EParaFormat q = p;
  EXPECT_TRUE(q.tabStops.sharesWith(p.tabStops));
  EXPECT_TRUE(q.sharesFloatsWith(p));
  q.setFloatIndents(3, 40, 0);
  EXPECT_FALSE(q.sharesFloatsWith(p));
  EXPECT_EQ(p.leftFloatIndent(3), 0);
  EXPECT_EQ(q.leftFloatIndent(3), 40);
  EXPECT_EQ(q.floatIndentCount(), 11u);  // grown by 10
  EXPECT_NE(p, q);
  q.resizeFloatIndents(1);
  EXPECT_EQ(p, q);
  EXPECT_TRUE(EParaFormat().isDefault());
  EXPECT_FALSE(p.isDefault());
  EXPECT_EQ(edit->internParaFormat(p), edit->internParaFormat(q));
  q.growFloatIndents(30);  // far: by the gap plus 10
  EXPECT_EQ(q.floatIndentCount(), 40u);
}

TEST_F(RichEditTest, TabStopText) {
  struct Row {
    const char* text;
    std::vector<int32_t> want;
  } rows[] = {
      {"", {}},
      {"a,b", {0, 0}},
      {"10, 20", {10, 20}},
      {"-5", {5}},
      {",,", {0, 0, 0}},
      {"99999999999999", {INT32_MAX}},  // digits saturate instead of wrapping
  };
  for (const Row& r : rows) {
    TabStopList t;
    t.parse(r.text);
    ASSERT_EQ(t.count(), int32_t(r.want.size())) << r.text;
    for (int32_t i = 0; i < t.count(); ++i) EXPECT_EQ(t.at(i), r.want[size_t(i)]) << r.text;
  }
  TabStopList t;
  t.parse("10, 20,x3");
  GlintString s;
  t.appendText(&s);
  EXPECT_STREQ(s.text(), "10,20,3");
}

TEST_F(RichEditTest, CharFormatRecord) {
  ECharFormat f;
  EXPECT_EQ(f.height, -1);
  EXPECT_EQ(f.color, 0xFF000000u);
  f.setTarget("0123456789012345678901234567890123456789");
  EXPECT_EQ(std::strlen(f.target), 31u);
  std::string longUrl(300, 'u');
  f.setUrl(longUrl.c_str(), false);
  EXPECT_EQ(f.url.length(), 128);
  f.setUrl(longUrl.c_str(), true);
  EXPECT_EQ(f.url.length(), 300);
  f.letterSpacing = 7;
  f.init("Times New Roman", -240, kCharBold, 0xFF00FF00, 9);
  EXPECT_EQ(f.letterSpacing, 7);  // init leaves it
  EXPECT_EQ(f.points(), 12);
  EXPECT_EQ(f.url.length(), 0);
  ECharFormat g(f);
  EXPECT_TRUE(g == f);
  g.imageTag.assignCString("<img>");
  EXPECT_FALSE(g == f);
  EXPECT_TRUE(g.sameStyle(f));
}

TEST_F(RichEditTest, TracesItsCollectedReferences) {
  struct Leaf final : GCTraceableObject {
    explicit Leaf(int* d) : deaths(d) {}
    ~Leaf() override { ++*deaths; }
    bool gcTrace(Collector*, size_t) override { return false; }
    int* deaths;
  };
  int deaths = 0;
  tq::testing::inFreshFrame([&] {
    edit->owner = new (c()) Leaf(&deaths);
    edit->styleSheet = new (c()) Leaf(&deaths);
  });
  tq::testing::wipeStack();
  c()->collect();
  EXPECT_EQ(deaths, 0);
  EXPECT_TRUE(edit->isReadOnly());  // a style sheet makes a field read-only
  edit->owner = nullptr;
  edit->styleSheet = nullptr;
  tq::testing::wipeStack();
  c()->collect();
  EXPECT_EQ(deaths, 2);
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

using ColourFloodTest = testing::RichEditTest;

TEST_F(ColourFloodTest, SeventyThousandColoursStayWithinSixteenBits) {
  // Every cell in a colour of its own: the table fills, one compaction finds
  // nothing to drop, then new formats take the caret format's entry.
  for (int32_t i = 0; i < 70000; ++i) {
    ECharFormat f;
    f.color = 0xFF000000u | uint32_t(i);
    int32_t idx = edit->internCharFormat(f);
    ASSERT_LT(idx, kMaxFormatEntries);
    ECharCell c{u'x', uint16_t(idx), 0};
    edit->insertCells(0, edit->line(0)->count, &c, 1, false);
  }
  EXPECT_EQ(edit->charFormatCount(), kMaxFormatEntries);
  EXPECT_EQ(edit->length(), 70000);
  ECharCell last{};
  ASSERT_TRUE(edit->cellAt(69999, &last));
  EXPECT_EQ(edit->charFormatAt(last.charFormat)->color, edit->format.color);  // the caret format's entry

  // Once cells go, unused entries are dropped and the cells renumbered.
  edit->removeCells(0, 0, 60000);
  ECharFormat fresh;
  fresh.color = 0x12345678;
  int32_t idx = edit->internCharFormat(fresh);
  EXPECT_LT(edit->charFormatCount(), 20000);
  EXPECT_EQ(edit->charFormatAt(idx)->color, 0x12345678u);
  for (int32_t i = 0; i < edit->length(); ++i) {
    ECharCell c{};
    ASSERT_TRUE(edit->cellAt(i, &c));
    ASSERT_LT(c.charFormat, edit->charFormatCount());
  }
  ECharCell first{};
  ASSERT_TRUE(edit->cellAt(0, &first));
  EXPECT_EQ(edit->charFormatAt(first.charFormat)->color, 0xFF000000u | 60000u);  // kept its colour
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

using ParaFloodTest = testing::RichEditTest;

TEST_F(ParaFloodTest, ParagraphFormatsFollowTheSameSixteenBitRule) {
  for (int32_t i = 0; i < 70000; ++i) {
    EParaFormat p;
    p.leftMargin = i + 1;
    int32_t idx = edit->internParaFormat(p);
    ASSERT_LT(idx, kMaxFormatEntries);
    ECharCell c{u'x', 0, uint16_t(idx)};
    edit->insertCells(0, edit->line(0)->count, &c, 1, false);
  }
  EXPECT_EQ(edit->paraFormatCount(), kMaxFormatEntries);
  edit->removeCells(0, 10, 69000);
  EParaFormat fresh;
  fresh.leftMargin = -5;
  int32_t idx = edit->internParaFormat(fresh);
  EXPECT_LT(edit->paraFormatCount(), 2000);
  EXPECT_EQ(edit->paraFormatAt(idx)->leftMargin, -5);
  // The cells kept their formats through the renumbering: the first ten
  // their own margins, the rest the caret format's entry they were given.
  ECharCell kept{}, tail{};
  ASSERT_TRUE(edit->cellAt(9, &kept));
  EXPECT_EQ(edit->paraFormatAt(kept.paraFormat)->leftMargin, 10);
  ASSERT_TRUE(edit->cellAt(10, &tail));
  EXPECT_EQ(edit->paraFormatAt(tail.paraFormat)->leftMargin, 0);
}

TEST_F(ParaFloodTest, AFieldWithoutADefinitionHasLanguageOne) {
  RichEditHost plain;
  edit->setHost(&plain);
  EXPECT_EQ(edit->fontLanguageCode(), 1);
  edit->setHost(nullptr);
  EXPECT_EQ(edit->fontLanguageCode(), 1);
}

}  // namespace
}  // namespace tq::text
