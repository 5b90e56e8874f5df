#include "text/layout/line_fitting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "text/layout/analysis.h"
#include "text/layout/justification.h"
#include "text/layout/test_support.h"

namespace tq::text {
namespace {

using testing::BufferHolder;
using testing::kPx;


// A "shaped" paragraph: every character a glyph of 10 px, spaces 5 px,
// '-' and '.' 5 px, tabs 0; font size 10 px.
void shapeSimply(LayoutBuffer* b) {
  for (int32_t i = 0; i < b->count; ++i) {
    LayoutEntry& e = b->entries[i];
    if (!e.isText()) continue;
    int32_t c = e.code;
    e.flags = (e.flags & ~kFlagKindMask) | kEntryGlyph;
    e.xAdvance = (c == ' ' || c == '-' || c == '.') ? 5 * kPx : (c == '\t' || c == '\n') ? 0 : 10 * kPx;
    e.trailingExtent = e.xAdvance;
    e.fontSize = 10 * kPx;
  }
}

struct Paragraph {
  BufferHolder h;
  Paragraph(const std::u16string& text, const JustifierPolicy& policy) : h(text, 0) {
    analyseParagraph(h.buffer, 0, h->count);
    prepareForLines(h.buffer, 0, h->count, &policy);
    shapeSimply(h.buffer);
  }
  LayoutBuffer* operator->() { return h.buffer; }
};

TEST(LineFitting, WordsThatFitAndDoNot) {
  SpaceJustifier policy("en", false);
  struct Row {
    const char16_t* text;
    int32_t width;
    bool emergency;
    int32_t trailingStart, lineEnd, natural;
  } rows[] = {
      {u"aaa bbb", 65 * kPx, false, 7, 7, 65 * kPx},   // just fits
      {u"aaa bbb", 64 * kPx, false, 3, 4, 30 * kPx},   // just does not: the space trails
      {u"aaaaaaaaaa", 35 * kPx, false, 3, 3, 30 * kPx},  // emergency: the atoms that fit
      {u"aaaaaaaaaa", 5 * kPx, false, 0, 0, 0},        // not even one atom: empty
      {u"aaaaaaaaaa", 5 * kPx, true, 1, 1, 10 * kPx},  // emergency flag: one atom
      {u"ab\ncd", kUnlimitedWidth, false, 2, 3, 20 * kPx},  // required break ends the line
      {u"ab cd ef", kUnlimitedWidth, false, 8, 8, 70 * kPx},
  };
  for (const Row& r : rows) {
    Paragraph p(r.text, policy);
    LineFitResult res{};
    int32_t end = fitLine(p.h.buffer, 0, p->count, r.width, r.emergency, 0, &policy, nullptr, nullptr, &res);
    EXPECT_EQ(end, p->count);
    EXPECT_EQ(res.trailingStart, r.trailingStart) << std::string(r.text, r.text + 3);
    EXPECT_EQ(res.lineEnd, r.lineEnd) << r.width;
    EXPECT_EQ(res.naturalWidth, r.natural) << r.width;
    EXPECT_EQ(p->clusters[res.lineEnd].word1 & kJoinLineEnd, kJoinLineEnd);
  }
  // An emergency line is one whose end has no break opportunity.
  Paragraph p(u"aaaaaaaaaa", policy);
  LineFitResult res{};
  fitLine(p.h.buffer, 0, p->count, 35 * kPx, false, 0, &policy, nullptr, nullptr, &res);
  EXPECT_EQ(p->clusters[res.lineEnd].breakValue(), kBreakNone);
  // The line start at the paragraph end: an empty line.
  fitLine(p.h.buffer, p->count, p->count, 35 * kPx, false, 0, &policy, nullptr, nullptr, &res);
  EXPECT_EQ(res.lineEnd, p->count);
  EXPECT_EQ(res.trailingStart, p->count);
  EXPECT_EQ(res.naturalWidth, 0);
}

TEST(LineFitting, JustificationModes) {
  struct Row {
    int32_t mode;
    const char16_t* text;
    int32_t expectedWidth;
  } rows[] = {
      {kJustifyNone, u"aa bb cc dd", 70 * kPx},          // first line "aa bb cc" natural
      {kJustifyAll, u"aa bb cc dd", 80 * kPx},
      {kJustifyAllButLast, u"aa bb cc dd", 80 * kPx},    // not the last line
      {kJustifyAllButLast, u"aa bb", 45 * kPx},          // the last line keeps its width
      {kJustifyAllButMandatory, u"aa bb\ncc", 45 * kPx},  // ends at a required break
      {kJustifyAllButMandatory, u"aa bb cc dd", 80 * kPx},
  };
  for (const Row& r : rows) {
    SpaceJustifier policy("en", false, 1024, 2048, 3072);
    policy.lineJustification = r.mode;
    Paragraph p(r.text, policy);
    LineFitResult res{};
    fitLine(p.h.buffer, 0, p->count, 80 * kPx, false, 0, &policy, nullptr, nullptr, &res);
    EXPECT_EQ(res.justifiedWidth, r.expectedWidth) << r.mode;
    // The spaces share the extra width evenly.
    if (r.expectedWidth == 80 * kPx) {
      EXPECT_EQ(res.lineEnd, 9);
      EXPECT_EQ(p->entries[2].spacingAfter, 5 * kPx);  // 10 px over two spaces
      EXPECT_EQ(p->entries[5].spacingAfter, 5 * kPx);
    }
  }
  {
    // A last line in mode 1 cannot count on shrinking its spaces: it would
    // stay at its natural width and overflow.
    SpaceJustifier policy("en", false, 1024, 2048, 3072);
    policy.lineJustification = kJustifyAllButLast;
    Paragraph p(u"aa bb cc dd", policy);
    LineFitResult res{};
    fitLine(p.h.buffer, 0, p->count, 90 * kPx, false, 0, &policy, nullptr, nullptr, &res);
    EXPECT_EQ(res.lineEnd, 9);
    EXPECT_EQ(res.justifiedWidth, 90 * kPx);
    policy.lineJustification = kJustifyAll;  // justified: it shrinks into the width
    fitLine(p.h.buffer, 0, p->count, 90 * kPx, false, 0, &policy, nullptr, nullptr, &res);
    EXPECT_EQ(res.lineEnd, 11);
    EXPECT_EQ(res.justifiedWidth, 90 * kPx);
  }
}

struct FakeTabs : TabStopQuery {
  int32_t stop;
  int32_t alignment;
  FakeTabs(int32_t s, int32_t a) : stop(s), alignment(a) {}
  bool findStop(int32_t position, int32_t* s, int32_t* a, const uint16_t** token, int32_t* length) override {
    static const uint16_t kDot[] = {'.'};
    if (position >= stop) return false;
    *s = stop;
    *a = alignment;
    *token = kDot;
    *length = 1;
    return true;
  }
  bool startsWithToken(int32_t textIndex, const uint16_t* token, int32_t length) override {
    return text != nullptr && (*text)[static_cast<size_t>(textIndex)] == token[0];
  }
  const std::u16string* text = nullptr;
};

TEST(LineFitting, TabAlignments) {
  SpaceJustifier policy("en", false);
  struct Row {
    int32_t alignment;
    const char16_t* text;
    int32_t tabAdvance;
  } rows[] = {
      {kTabStart, u"\tab", 100 * kPx},
      {kTabEnd, u"\tab", 80 * kPx},
      {kTabCentre, u"\tab", 90 * kPx},
      {kTabDecimal, u"\t12.5", 100 * kPx - 20 * kPx - 5 * kPx / 2},
      {kTabDecimal, u"\t125", 70 * kPx},  // no token: an end tab
  };
  for (const Row& r : rows) {
    std::u16string text(r.text);
    Paragraph p(text, policy);
    FakeTabs tabs(100 * kPx, r.alignment);
    tabs.text = &text;
    LineFitResult res{};
    fitLine(p.h.buffer, 0, p->count, 200 * kPx, false, 0, &policy, &tabs, nullptr, &res);
    EXPECT_EQ(res.hasTabs, 1);
    EXPECT_EQ(p->entries[0].xAdvance, r.tabAdvance) << r.alignment;
  }
  // No stop beyond the position: the tab reaches the line end and allows a
  // break after it.
  std::u16string text(u"ab\tcd");
  Paragraph p(text, policy);
  FakeTabs none(0, kTabStart);
  LineFitResult res{};
  fitLine(p.h.buffer, 0, p->count, 100 * kPx, false, 0, &policy, &none, nullptr, &res);
  EXPECT_EQ(p->entries[2].xAdvance, 80 * kPx);
  EXPECT_EQ(p->clusters[3].breakValue(), kBreakAllowed);
  EXPECT_EQ(res.lineEnd, 3);
}

// Hyphen points of one word, "abcdef": after "ab" and after "abcd".
struct FakeHyphens : HyphenationProvider {
  fonts::testing::CountingAllocator allocator;
  struct Iter {
    int point = -1;
  };
  const int32_t points[2] = {2, 4};
  std::vector<std::unique_ptr<Iter>> iters;
  void* begin(int32_t, int32_t) override {
    iters.push_back(std::make_unique<Iter>());
    return iters.back().get();
  }
  bool next(void* it) override { return ++static_cast<Iter*>(it)->point < 2; }
  LayoutBuffer* build(void* it, int32_t* first, int32_t* end) override {
    int k = points[static_cast<Iter*>(it)->point];
    uint16_t word[7];
    for (int i = 0, j = 0; i < 7; ++i) word[i] = i == k ? uint16_t{'-'} : static_cast<uint16_t>('a' + j++);
    EngineErrorCode err = 0;
    LayoutBuffer* b = createLayoutBuffer(&allocator, &err, 0);
    appendText(b, word, 0, 7, decodeUtf16, 3);
    SpaceJustifier policy("en", false);
    analyseParagraph(b, 0, b->count);
    prepareForLines(b, 0, b->count, &policy);
    for (int32_t i = 0; i < b->count; ++i) {
      uint32_t v = i == k + 1 ? kBreakAllowed : kBreakNone;
      b->clusters[i].word1 = (b->clusters[i].word1 & ~kJoinBreakMask) | (v << kJoinBreakShift);
    }
    shapeSimply(b);
    *first = 0;
    *end = b->count;
    return b;
  }
  void release(LayoutBuffer* b) override { destroyLayoutBuffer(b); }
  void end(void*) override {}
};

TEST(LineFitting, HyphenationTrials) {
  SpaceJustifier policy("en", false);
  // "xx abcdef": 25 px before the word. Width 75 px: "xx abcd-" is 70 px
  // and fits; "xx ab-" fits too, but the point further right wins.
  {
    Paragraph p(u"xx abcdef", policy);
    FakeHyphens hy;
    LineFitResult res{};
    int32_t end = fitLine(p.h.buffer, 0, p->count, 75 * kPx, false, 0, &policy, nullptr, &hy, &res);
    EXPECT_EQ(end, 10);  // one hyphen entry more
    EXPECT_EQ(res.lineEnd, 8);
    EXPECT_EQ(p->entries[7].code, '-');
    EXPECT_EQ(res.naturalWidth, 70 * kPx);
    // The next fit from the same start undoes the trial first.
    end = fitLine(p.h.buffer, 0, end, kUnlimitedWidth, false, 0, &policy, nullptr, nullptr, &res);
    EXPECT_EQ(end, 9);
    EXPECT_EQ(p->entries[5].code, 'c');
  }
  {
    // Width 50 px: only "xx ab-" (45 px) fits.
    Paragraph p(u"xx abcdef", policy);
    FakeHyphens hy;
    LineFitResult res{};
    int32_t end = fitLine(p.h.buffer, 0, p->count, 50 * kPx, false, 0, &policy, nullptr, &hy, &res);
    EXPECT_EQ(end, 10);
    EXPECT_EQ(res.lineEnd, 6);
    EXPECT_EQ(p->entries[5].code, '-');
  }
  {
    // Width 40 px: no hyphenated line fits; the trial is undone.
    Paragraph p(u"xx abcdef", policy);
    FakeHyphens hy;
    LineFitResult res{};
    int32_t end = fitLine(p.h.buffer, 0, p->count, 40 * kPx, false, 0, &policy, nullptr, &hy, &res);
    EXPECT_EQ(end, 9);
    EXPECT_EQ(res.lineEnd, 3);
    EXPECT_EQ(p->entries[3].code, 'a');
  }
}

TEST(LineFitting, GroupsAreFittedWhole) {
  SpaceJustifier policy("en", false);
  BufferHolder h(std::u16string(u"a bc d"), 0);
  wrapGroup(h.buffer, 2, 4);
  analyseParagraph(h.buffer, 0, h->count);
  prepareForLines(h.buffer, 0, h->count, &policy);
  shapeSimply(h.buffer);
  LayoutBuffer* g = groupBuffer(h->entries[2]);
  shapeSimply(g);
  h->entries[2].xAdvance = 20 * kPx;
  LineFitResult res{};
  fitLine(h.buffer, 0, h->count, kUnlimitedWidth, false, 0, &policy, nullptr, nullptr, &res);
  EXPECT_EQ(res.lineEnd, h->count);
  EXPECT_EQ(g->clusters[g->count].word1 & kJoinLineEnd, kJoinLineEnd);
}

TEST(Justification, SpacesStretchEvenlyThenByPriority) {
  SpaceJustifier policy("en", false, 1024, 2048, 3072);
  const SpacingRule* space = policy.spacingRule(kJcSpace);
  ASSERT_NE(space, nullptr);
  // Ten spaces of 5 px and 100 px of letters: 150 px natural.
  WidthAccumulator acc(nullptr);
  fonts::testing::CountingAllocator a;
  WidthAccumulator acc2(&a);
  for (int i = 0; i < 10; ++i) acc2.add(space, 5 * kPx);
  acc2.addPlain(100 * kPx);
  EXPECT_EQ(acc2.width(), 150 * kPx);
  // 10 % short: 15 px more, within the 25 px of stretch: each space by 1.5 px.
  WidthAccumulator::Distribution d;
  EXPECT_EQ(acc2.distribute(165 * kPx, &d), 165 * kPx);
  EXPECT_NEAR(spacingForPiece(d, space, 5 * kPx, false), 5 * kPx + 3 * kPx / 2, 8);  // level rounding
  // 50 px short: the stretch (25 px) is used up and the priority class (the
  // spaces) takes the rest in proportion to their widths.
  EXPECT_EQ(acc2.distribute(200 * kPx, &d), 200 * kPx);
  EXPECT_EQ(d.priorityReached, 0);
  EXPECT_EQ(spacingForPiece(d, space, 5 * kPx, false), 10 * kPx);
  // Shrinking: at most to the minimum.
  EXPECT_TRUE(acc2.fits(126 * kPx));
  EXPECT_FALSE(acc2.fits(124 * kPx));

  // Letter spacing on: spaces stretch first (level 0), letters after (level 2).
  SpaceJustifier letters("en", true, 1024, 2048, 3072);
  WidthAccumulator acc3(&a);
  acc3.add(letters.spacingRule(kJcSpace), 10 * kPx);
  acc3.add(letters.pairRule(kJcOther, kJcOther, 0), 10 * kPx);
  EXPECT_EQ(acc3.width(), 10 * kPx);
  acc3.distribute(14 * kPx, &d);
  EXPECT_EQ(spacingForPiece(d, letters.pairRule(kJcOther, kJcOther, 0), 10 * kPx, false), 0);
  acc3.distribute(20 * kPx, &d);
  EXPECT_EQ(spacingForPiece(d, letters.spacingRule(kJcSpace), 10 * kPx, false), 15 * kPx);
  EXPECT_EQ(spacingForPiece(d, letters.pairRule(kJcOther, kJcOther, 0), 10 * kPx, false), 5 * kPx);
}

}  // namespace
}  // namespace tq::text
