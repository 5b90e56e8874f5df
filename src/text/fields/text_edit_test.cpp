#include "text/fields/text_edit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "text/fields/edit_test_support.h"

namespace tq::text {
namespace {

using testing::EditTest;

void insertBytes(RichEdit* e, const char* bytes) { insertCText(*e, bytes, int64_t(std::strlen(bytes)), false); }

// One bad byte used to cost the whole text: a failed conversion inserted
// nothing.
TEST_F(EditTest, ByteTextKeepsEverythingWellFormed) {
  const struct {
    const char* bytes;
    std::u16string cells;
  } rows[] = {
      {"hello \xE2\x82", u"hello \uFFFD"},
      {"a\xFF" "b\xC3\xA9", u"a\uFFFDb\u00E9"},
      {"\xED\xA0\x80x", std::u16string(1, char16_t(0xD800)) + u"x"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& row : rows) {
    edit->clearText();
    setSelection(*edit, 0, 0, true, false);
    insertBytes(edit, row.bytes);
    EXPECT_EQ(lines(), row.cells) << row.bytes;
  }
}

TEST_F(EditTest, InsertionSplitsLinesAtLineEndsAndMovesTheCaret) {
  insertBytes(edit, "ab\ncd");
  EXPECT_EQ(lines(), u"ab\n|cd");
  EXPECT_EQ(edit->selectionStart, 5);
  setSelection(*edit, 1, 1, true, false);
  insertBytes(edit, "X\rY");
  EXPECT_EQ(lines(), u"aX\r|Yb\n|cd");
  EXPECT_EQ(edit->length(), 8);
  EXPECT_EQ(edit->selectionEnd, 4);
  // After a final line end the caret's line is made.
  setSelection(*edit, 8, 8, true, false);
  insertBytes(edit, "\n");
  insertBytes(edit, "z");
  EXPECT_EQ(lines(), u"aX\r|Yb\n|cd\n|z");
}

TEST_F(EditTest, ReadingTextBack) {
  insertBytes(edit, "ab\rc\nd\xF0\x9F\x98\x80");
  EXPECT_EQ(plainText(*edit, 0, edit->length(), nullptr), "abc\rd\xF0\x9F\x98\x80");
  EXPECT_EQ(plainText(*edit, 0, edit->length(), "\r\n"), "abc\r\nd\xF0\x9F\x98\x80");
  // A range that starts on the low surrogate gives the replacement character.
  EXPECT_EQ(plainText(*edit, edit->length() - 1, edit->length(), nullptr), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16Text(*edit, 0, 6, u'\r'), u"abc\rd");
  EXPECT_EQ(utf16Text(*edit, 0, 6, 0), u"abc\nd");
  std::vector<std::pair<int64_t, int64_t>> runs;
  EXPECT_EQ(formatRuns(*edit, 0, edit->length(), &runs), 1);
  EXPECT_EQ(runs[0], (std::pair<int64_t, int64_t>{0, edit->length()}));
  EXPECT_EQ(formatRuns(*edit, 3, 3, &runs), 0);
}

TEST_F(EditTest, FormatRunsFollowTheCaretFormat) {
  insertBytes(edit, "ab");
  edit->format.styleFlags |= kCharBold;
  insertBytes(edit, "cd");
  std::vector<std::pair<int64_t, int64_t>> runs;
  ASSERT_EQ(formatRuns(*edit, 1, 4, &runs), 2);
  EXPECT_EQ(runs[0], (std::pair<int64_t, int64_t>{1, 2}));
  EXPECT_EQ(runs[1], (std::pair<int64_t, int64_t>{2, 4}));
}

TEST_F(EditTest, DeletingRangesJoinsLines) {
  const struct {
    int64_t first, end;
    std::u16string left;
  } rows[] = {
      {0, 0, u"ab\n|cd\n|ef"}, {1, 1, u"ab\n|cd\n|ef"}, {1, 4, u"ad\n|ef"},
      {2, 3, u"abcd\n|ef"},    {0, 8, u""},             {1, 7, u"af"},
      {5, 99, u"ab\n|cd"},
  };
  for (const auto& row : rows) {
    edit->clearText();
    setSelection(*edit, 0, 0, true, false);
    insertBytes(edit, "ab\ncd\nef");
    deleteRange(*edit, row.first, row.end);
    EXPECT_EQ(lines(), row.left) << row.first << ".." << row.end;
  }
  setSelection(*edit, 1, 0, true, false);
  deleteSelection(*edit);
  EXPECT_EQ(lines(), u"b\n|cd");
  EXPECT_EQ(edit->selectionStart, 0);
}

TEST_F(EditTest, InsertionRulesByVersion) {
  const struct {
    uint32_t version;
    int64_t count;  // of "xy"
    std::u16string cells;
  } rows[] = {
      {7, 0, u""}, {8, 0, u""}, {5, -1, u"xy"}, {6, -1, u""}, {12, -1, u""}, {9, 2, u"xy"},
  };
  for (const auto& row : rows) {
    makeEdit(row.version);
    insertCText(*edit, "xy", row.count, false);
    EXPECT_EQ(lines(), row.cells) << row.version;
  }
  // Below version 6 bytes are the system code page's, not UTF-8.
  makeEdit(5);
  insertBytes(edit, "\xC3\xA9");
  EXPECT_EQ(lines(), u"\u00C3\u00A9");
}

TEST_F(EditTest, TypingThroughRestrictMaximumLengthAndTheTextInputEvent) {
  edit->restrict.assignCString("A-Z");
  edit->hasRestrict = 1;
  for (char16_t c : std::u16string(u"a1B\r")) typeChar(*edit, c);
  EXPECT_EQ(lines(), u"AB\r");
  EXPECT_EQ(host.events, u"a1B\r");

  EXPECT_TRUE(textPassesRestrict(*edit, u"AB\r", 3, true));
  EXPECT_FALSE(textPassesRestrict(*edit, u"A1", 2, true));
  EXPECT_TRUE(textPassesRestrict(*edit, u"A1", 2, false));
  // An empty pattern set from version 9: nothing but line ends passes.
  edit->restrict.assignCString("");
  EXPECT_FALSE(textPassesRestrict(*edit, u"a", 1, true));
  EXPECT_TRUE(textPassesRestrict(*edit, u"\n", 1, true));

  makeEdit(12);
  edit->flags |= kEditHasMaxLength;
  edit->maxChars = 5;
  for (char16_t c : std::u16string(u"abcdefg")) typeChar(*edit, c);
  EXPECT_EQ(lines(), u"abcde");
  insertBytes(edit, "XY");  // script text is not limited
  EXPECT_EQ(edit->length(), 7);

  makeEdit(12);
  host.preventTextInput = true;
  EXPECT_FALSE(typeChar(*edit, u'q'));
  EXPECT_EQ(edit->length(), 0);

  // Below version 6 no event is sent.
  makeEdit(5);
  host.events.clear();
  EXPECT_TRUE(typeChar(*edit, u'q'));
  EXPECT_EQ(lines(), u"q");
  EXPECT_EQ(host.events, u"");
}

TEST_F(EditTest, OverwriteModeReplacesTypedCells) {
  insertBytes(edit, "abc");
  setSelection(*edit, 1, 1, true, false);
  host.overwrite = true;
  typeChar(*edit, u'X');
  EXPECT_EQ(lines(), u"aXc");
}

TEST_F(EditTest, SelectionIsClampedAndRemembered) {
  insertBytes(edit, "abc\ndef");
  setSelection(*edit, -4, 99, true, false);
  EXPECT_EQ(edit->selectionStart, 0);
  EXPECT_EQ(edit->selectionEnd, 7);
  EXPECT_EQ(edit->lastSelectionEnd, 7);
  setSelection(*edit, 0, 0, true, false);
  EXPECT_EQ(edit->lastSelectionEnd, 7);  // the collapsed one at 0 is not kept
  setSelection(*edit, 0, 0, true, true);  // unchanged: nothing happens
  EXPECT_EQ(edit->lastSelectionEnd, 7);
  setSelection(*edit, 0, 0, true, true, false, true);
  EXPECT_EQ(edit->lastSelectionEnd, 0);
}

TEST_F(EditTest, TheCaretFormatByVersion) {
  const struct {
    uint32_t version;
    bool boldAfter;
  } rows[] = {{7, false}, {8, false}, {9, true}, {12, true}};
  for (const auto& row : rows) {
    makeEdit(row.version);
    edit->format.styleFlags |= kCharBold;
    for (char16_t c : std::u16string(u"ab")) typeChar(*edit, c);
    edit->format.styleFlags = 0;
    setSelection(*edit, 0, 0, true, false);
    setSelection(*edit, 2, 2, true, false, true);
    // Version 9 takes the character before the caret; before 9 the one at
    // it, and there is none at the end of the text.
    EXPECT_EQ((edit->format.styleFlags & kCharBold) != 0, row.boldAfter) << row.version;
  }
  // The same selection again runs nothing.
  edit->format.styleFlags = 0;
  setSelection(*edit, 2, 2, true, false, true);
  EXPECT_EQ(edit->format.styleFlags & kCharBold, 0u);
}

TEST_F(EditTest, ScrollingToTheCaret) {
  edit->flags = kEditMultiline;
  edit->bounds[0] = 0;
  edit->bounds[1] = 400;
  edit->bounds[2] = 0;
  edit->bounds[3] = 50;  // five lines of 10
  std::string text;
  for (int i = 0; i < 20; ++i) text += "line\n";
  insertBytes(edit, text.c_str());
  edit->relayoutFrom(0, 0);
  ASSERT_EQ(edit->visibleLineCount(), 5);
  setSelection(*edit, 0, 0, true, false);
  edit->scrollV = 0;
  setSelection(*edit, 12 * 5 + 1, 12 * 5 + 1, false, false);
  EXPECT_EQ(edit->scrollV, 8);
  setSelection(*edit, 2, 2, false, false);
  EXPECT_EQ(edit->scrollV, 0);
  setScrollV(*edit, 99);
  EXPECT_EQ(edit->scrollV, edit->maxScrollV());
  scrollBy(*edit, -100);
  EXPECT_EQ(edit->scrollV, 0);

  // A field 400 wide that does not wrap: a caret at x = 450 scrolls right
  // by the first multiple of 100 at or above 54.
  makeEdit(12);
  edit->flags = kEditMultiline;
  edit->bounds[0] = 0;
  edit->bounds[1] = 400;
  edit->bounds[2] = 0;
  edit->bounds[3] = 50;
  insertBytes(edit, std::string(80, 'w').c_str());
  edit->relayoutFrom(0, 0);
  setSelection(*edit, 0, 0, true, false);
  edit->scrollH = 0;
  setSelection(*edit, 45, 45, false, false);
  EXPECT_EQ(edit->scrollH, 100);
  setSelection(*edit, 0, 0, false, false);
  EXPECT_EQ(edit->scrollH, 0);
}

TEST_F(EditTest, NewBoundsLayOutAgainWhenTheSizeChanges) {
  const struct {
    uint32_t version;
    int32_t bounds[4];
    bool full;
    int32_t lines;
  } rows[] = {
      {9, {0, 200, 0, 100}, false, 1},   // unchanged
      {9, {0, 55, 0, 100}, true, 3},     // narrower: "aaa ", "bbb ", "ccc"
      {9, {10, 210, 5, 105}, false, 1},  // moved only
      {7, {10, 210, 5, 105}, true, 1},   // moved only, older rules
  };
  for (const auto& row : rows) {
    makeEdit(row.version);
    edit->flags = kEditMultiline | kEditWordWrap;
    const int32_t start[4] = {0, 200, 0, 100};
    setBounds(*edit, start);
    insertBytes(edit, "aaa bbb ccc");
    edit->relayoutFrom(0, 0);
    EXPECT_EQ(setBounds(*edit, row.bounds), row.full) << row.version << " " << row.bounds[1];
    EXPECT_EQ(edit->lineCount(), row.lines) << row.version << " " << row.bounds[1];
  }
}

// Double click: the word around an index, by the version's break rule.
TEST_F(EditTest, SelectingByWords) {
  const struct {
    uint32_t version;
    std::u16string text;
    int64_t at, start, end;
  } rows[] = {
      {12, u"ab cd", 0, 0, 2},        // the space after the word stays out
      {12, u"ab cd", 4, 3, 5},        // the last word ends at the text end
      {12, u"ab  cd", 2, 0, 2},       // on a space: the word before it
      {12, u"ab  cd", 3, 3, 3},       // between two spaces: nothing
      {12, u"a-b", 0, 0, 1},          // a hyphen ends a word and stays out
      {12, u"a-b", 2, 2, 3},
      {12, u"ab\ncd", 1, 0, 3},       // a line end is taken with the word
      {12, u"ab\ncd", 3, 3, 5},
      {5, u"\u4E2D\u6587\u3002", 1, 0, 3},   // old rule: only spaces and hyphens
      {7, u"\u4E2D\u6587\u3002", 1, 1, 3},   // ideographs break, not before the stop
      {9, u"\u4E2D\u6587\u3002", 1, 1, 3},
      {12, u"\u4E2D\u6587\u3002", 1, 1, 2},  // from 10 the next cell is not looked at
  };
  for (const auto& row : rows) {
    makeEdit(row.version);
    insertText(*edit, row.text.data(), int64_t(row.text.size()), false, true);
    selectByUnit(*edit, 1, row.at, row.at);
    EXPECT_EQ(edit->selectionStart, row.start) << row.version << " " << row.at;
    EXPECT_EQ(edit->selectionEnd, row.end) << row.version << " " << row.at;
  }
  // A surrogate pair is never split: an end inside it moves past it.
  makeEdit(12);
  const std::u16string pair = u"\u4E2D\U0001F600";
  insertText(*edit, pair.data(), int64_t(pair.size()), false, true);
  for (int64_t i = 0; i <= edit->length(); ++i) {
    int64_t s = wordStartAt(*edit, i), e = wordEndAt(*edit, i);
    EXPECT_NE(s, 2) << i;
    EXPECT_NE(e, 2) << i;
  }
}

// Triple click: from the paragraph's first cell to its line end, over soft
// wrapped lines.
TEST_F(EditTest, SelectingByParagraphs) {
  edit->flags = kEditMultiline | kEditWordWrap;
  const int32_t narrow[4] = {0, 55, 0, 100};
  setBounds(*edit, narrow);
  insertBytes(edit, "aaa bbb ccc\nxy\n\nend");
  edit->relayoutFrom(0, 0);
  ASSERT_EQ(lines(), u"aaa |bbb |ccc\n|xy\n|\n|end");
  const struct {
    int64_t first, last, start, end;
  } rows[] = {
      {5, 5, 0, 11},    // a soft line belongs to the paragraph above it
      {0, 12, 0, 14},   // two paragraphs
      {15, 15, 15, 15}, // the empty paragraph is its line end
      {17, 19, 16, 19}, // no line end: to the end of the text
  };
  for (const auto& row : rows) {
    setSelection(*edit, 0, 0, true, false);
    selectByUnit(*edit, 2, row.first, row.last);
    EXPECT_EQ(edit->selectionStart, row.start) << row.first;
    EXPECT_EQ(edit->selectionEnd, row.end) << row.first;
  }
  EXPECT_EQ(paragraphStart(*edit, -1), -1);
  EXPECT_EQ(paragraphEnd(*edit, 20), -1);
  // Past a final line end there is no paragraph: the index stays.
  makeEdit(12);
  insertBytes(edit, "ab\n");
  EXPECT_EQ(paragraphStart(*edit, 3), -1);
  selectByUnit(*edit, 2, 3, 3);
  EXPECT_EQ(edit->selectionStart, 3);
  EXPECT_EQ(edit->selectionEnd, 3);
  // Unit 0 takes the ends as given; others do nothing.
  selectByUnit(*edit, 0, 2, 1);
  EXPECT_EQ(edit->selectionStart, 2);
  EXPECT_EQ(edit->selectionEnd, 1);
  selectByUnit(*edit, 3, 0, 3);
  EXPECT_EQ(edit->selectionStart, 2);
}

// The platform hears where the caret is shown: after the scroll, clamped
// to the text area, only while the field has the text input focus.
TEST_F(EditTest, TheCaretRectangleGoesToTheHost) {
  edit->flags = kEditMultiline;
  const int32_t area[4] = {5, 205, 0, 30};  // three lines of 10
  setBounds(*edit, area);
  insertBytes(edit, "abc\ndef\nghi\njkl\nmno");
  edit->relayoutFrom(0, 0);
  ASSERT_EQ(edit->visibleLineCount(), 3);
  EXPECT_EQ(host.caretReports, 0);  // no focus: nothing said
  host.focused = true;
  setSelection(*edit, 1, 1, false, false);
  EXPECT_EQ(host.caretReports, 1);
  EXPECT_EQ(host.caretRect, (std::array<int32_t, 4>{15, 0, 15, 10}));
  // Line 4 scrolls the field to line 2: the box is on the third shown line.
  setSelection(*edit, 18, 18, false, false);
  ASSERT_EQ(edit->scrollV, 2);
  EXPECT_EQ(host.caretRect, (std::array<int32_t, 4>{25, 20, 25, 30}));
  // Without scrolling the caret's line is out of view: nothing is said.
  const int reports = host.caretReports;
  setSelection(*edit, 0, 0, true, false);
  EXPECT_EQ(host.caretReports, reports);
  // Scrolled right, a box left of the area is clamped to its edge.
  edit->scrollV = 0;
  edit->scrollH = 30;
  reportCaretRect(*edit);
  EXPECT_EQ(host.caretRect, (std::array<int32_t, 4>{5, 0, 5, 10}));
}

}  // namespace
}  // namespace tq::text

namespace tq::text::testing {
namespace {

// Auto-size of a single line of ten 10-pixel characters in a box of
// 50..250 x 100..120 pixels: the box takes the text's width plus 2 pixels
// each side by the mode's edge, its height the text's plus the gutter.
TEST_F(EditTest, AutoSizeFitsTheBoxToTheTextByTheModesEdge) {
  struct Row {
    int32_t mode;
    bool italic, wrap, editable;
    int32_t left, right;  // expected, twips; -1: the quarter-height rule
  };
  const Row rows[] = {
      {1, false, false, false, 1000, 1000 + 2080},   // 100 px + 4 px
      {3, false, false, false, 5000 - 2080, 5000},   // right edge kept
      {2, false, false, false, 3000 - 1040, 3000 + 1040},
      {1, false, true, false, 1000, 5000},           // word wrap keeps the width
      {1, false, false, true, 1000, 1000 + 2560},    // editable: half a tab unit (4 x 12 / 2 px) more
      {1, true, false, false, 1000, -1},
  };
  for (const Row& row : rows) {
    makeEdit(12);
    edit->toPixelsX = edit->toPixelsY = 1.0 / 20.0;
    edit->flags = (row.wrap ? uint32_t(kEditWordWrap) : 0u) | (row.editable ? 0u : uint32_t(kEditReadOnly));
    if (row.italic) edit->format.styleFlags |= kCharItalic;
    edit->autoSize = row.mode;
    const int32_t box[4] = {1000, 5000, 2000, 2400};
    std::copy(box, box + 4, edit->definedBounds);
    setTextAreaFromDefinedBounds(*edit);
    insertText(*edit, u"0123456789", 10, false, true);
    edit->scrollV = 1;
    edit->scrollH = 7;
    const int32_t height = edit->textHeight() * 20 + 80;
    EXPECT_TRUE(autoSizeField(*edit)) << row.mode;
    EXPECT_EQ(edit->definedBounds[0], row.left) << row.mode;
    EXPECT_EQ(edit->definedBounds[1], row.right >= 0 ? row.right : 1000 + 2080 + (height + 3) / 4) << row.mode;
    EXPECT_EQ(edit->definedBounds[2], 2000);
    EXPECT_EQ(edit->definedBounds[3], 2000 + height);
    EXPECT_EQ(edit->scrollV, 0);
    EXPECT_EQ(edit->scrollH, 0);
    // The text area follows, 2 pixels inside.
    EXPECT_EQ(edit->bounds[0], edit->definedBounds[0] / 20 + 2);
    EXPECT_EQ(edit->bounds[3], edit->definedBounds[3] / 20 - 2);
    // Once per text: again nothing; a change of text sizes it again.
    const int32_t width = edit->definedBounds[1] - edit->definedBounds[0];
    EXPECT_FALSE(autoSizeField(*edit));
    insertText(*edit, u"01234", 5, false, true);
    autoSizeField(*edit);
    if (!row.wrap) {
      EXPECT_EQ(edit->definedBounds[1] - edit->definedBounds[0], width + 1000);
    }
  }
  // No auto-size, or an empty box: nothing moves.
  makeEdit(12);
  edit->autoSize = 0;
  const int32_t box[4] = {1000, 5000, 2000, 2400};
  std::copy(box, box + 4, edit->definedBounds);
  EXPECT_FALSE(autoSizeField(*edit));
  EXPECT_EQ(edit->definedBounds[1], 5000);
  edit->autoSize = 1;
  std::fill(edit->definedBounds, edit->definedBounds + 4, 0);
  EXPECT_FALSE(autoSizeField(*edit));
}


// A field drawn again unchanged (moved, scaled: nothing of its own) answers
// its pens from the lines' kept walks; an edit, a format change, a new
// width and an auto-size each walk the lines they changed again, and what
// the kept pens answer is what a fresh walk of every line answers.
TEST_F(EditTest, KeptLinePensAnswerAsAFreshWalkAndEveryLayoutChangeWalksAgain) {
  makeEdit(10);
  edit->flags = kEditWordWrap | kEditMultiline | kEditReadOnly;
  edit->paraFormat.align = kAlignJustify;
  const int32_t box[4] = {0, 2000, 0, 4000};
  std::copy(box, box + 4, edit->definedBounds);
  edit->toPixelsX = edit->toPixelsY = 1.0 / 20.0;
  setTextAreaFromDefinedBounds(*edit);
  const std::u16string text = u"aa bb cc dd ee ff gg\rhh ii jj kk ll mm nn oo\r\tpp qq rr ss";
  insertText(*edit, text.data(), int64_t(text.size()), false, true);
  ASSERT_GT(edit->lineCount(), 4);
  auto pens = [&] {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < edit->lineCount(); ++i)
      for (int32_t k = 0; k <= edit->line(i)->count + 1; ++k)
        for (bool noAlign : {false, true}) {
          int32_t end = 0;
          out.push_back(edit->xOfIndexInLine(i, k, &end, noAlign));
          out.push_back(end);
        }
    out.push_back(edit->maxScrollH());
    return out;
  };
  auto fresh = [&] {
    for (int32_t i = 0; i < edit->lineCount(); ++i) edit->line(i)->invalidateMetrics();
    return pens();
  };
  auto walksOf = [&](const char* what, auto&& change) {
    pens();
    change();
    const uint64_t before = edit->penWalks();
    const std::vector<int32_t> kept = pens();
    const uint64_t walks = edit->penWalks() - before;
    EXPECT_EQ(kept, fresh()) << what;
    return walks;
  };
  EXPECT_EQ(walksOf("unchanged", [] {}), 0u) << "a field drawn again unchanged walks no line";
  EXPECT_GT(walksOf("edit", [&] {
              setSelection(*edit, 4, 4, true, false);
              insertText(*edit, u"zz ", 3, false, true);
            }),
            0u);
  EXPECT_GT(walksOf("format", [&] {
              // As a paragraph format is applied: its cells move to the new
              // entry, their lines' metrics go, and the text reflows.
              EParaFormat right(*edit->paraFormatAt(edit->line(0)->cells[0].paraFormat));
              right.align = kAlignRight;
              const uint16_t id = uint16_t(edit->internParaFormat(right));
              for (int32_t i = 0; i < edit->lineCount(); ++i) {
                ELine* l = edit->line(i);
                for (int32_t k = 0; k < l->count; ++k) l->cells[k].paraFormat = id;
                l->invalidateMetrics();
              }
              edit->relayoutFrom(0, 0);
            }),
            0u);
  EXPECT_GT(walksOf("width", [&] {
              const int32_t wider[4] = {edit->bounds[0], edit->bounds[1] + 37, edit->bounds[2], edit->bounds[3]};
              setBounds(*edit, wider);
            }),
            0u);
  // Without wrapping a new width moves no line break, only the aligned pens.
  edit->flags &= ~uint32_t(kEditWordWrap);
  edit->invalidateAllMetrics();
  edit->relayoutFrom(0, 0);
  EXPECT_GT(walksOf("unwrapped width", [&] { edit->bounds[1] += 55; }), 0u);
  EXPECT_GT(walksOf("auto-size", [&] {
              edit->autoSize = 1;
              edit->autoSizeDone = 0;
              edit->invalidateAllMetrics();
              edit->relayoutFrom(0, 0);
              EXPECT_TRUE(autoSizeField(*edit));
            }),
            0u);
  EXPECT_EQ(walksOf("unchanged after all", [] {}), 0u);
}

}  // namespace
}  // namespace tq::text::testing
