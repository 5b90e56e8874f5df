#include "text/fields/edit_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "player/core/globals/core_globals.h"
#include "surface/window/glint_key.h"
#include "text/fields/edit_test_support.h"
#include "text/fields/field_clipboard.h"

namespace tq::text {
namespace {

using testing::EditTest;

// A clipboard that keeps what it is given.
class HeldClipboard final : public FieldClipboard {
 public:
  void setText(const std::string& utf8, int) override {
    plain = utf8;
    rich.reset();
    held = true;
  }
  void setRichText(const std::string& r, const std::string& p) override {
    plain = p;
    rich = r;
    held = true;
  }
  std::optional<std::string> text() override { return held ? std::optional<std::string>(plain) : std::nullopt; }
  std::optional<std::string> richText() override { return rich; }
  bool hasText() override { return held; }
  std::string plain;
  std::optional<std::string> rich;
  bool held = false;
};

GlintKey named(int32_t code, uint32_t mask = 0) {
  return GlintKey(code, true, mask & 4, mask & 1, mask & 2, mask & 8, false, false, true, 0, false);
}
GlintKey character(int32_t code, bool command = false) {
  return GlintKey(code, false, false, false, false, command, false, false, true, 0, false);
}

class CommandTest : public EditTest {
 protected:
  void SetUp() override {
    EditTest::SetUp();
    setFieldClipboard(&clipboard);
  }
  void TearDown() override {
    setFieldClipboard(nullptr);
    EditTest::TearDown();
  }
  // A multiline field of `version` holding `text` (10 units a character,
  // lines 10 high), its text area `width` wide and `height` high.
  void field(uint32_t version, const std::u16string& text, int32_t width = 1000, int32_t height = 1000,
             uint32_t flags = kEditMultiline) {
    makeEdit(version);
    edit->flags = flags;
    const int32_t area[4] = {0, width, 0, height};
    setBounds(*edit, area);
    setSelection(*edit, 0, 0, true, false);
    insertText(*edit, text.data(), int64_t(text.size()), false, true);
    edit->relayoutFrom(0, 0);
  }
  void at(int64_t anchor, int64_t caret) { setSelection(*edit, anchor, caret, true, false); }
  // Every cell, CRs included.
  std::u16string text() {
    std::u16string s;
    for (int32_t i = 0; i < edit->lineCount(); ++i)
      for (int32_t k = 0; k < edit->line(i)->count; ++k) s += edit->line(i)->cells[k].ch;
    return s;
  }
  bool key(const GlintKey& k) { return handleKey(*edit, k, context); }
  bool run(const char* name) { return doCommand(*edit, name, context); }
  HeldClipboard clipboard;
  EditCommandContext context;
};

// Word boundaries over "ab  cd" and the moves and deletions built on them.
TEST_F(CommandTest, WordMovesAndDeletionsSkipTheSpacesBetweenWords) {
  field(10, u"ab  cd");
  EXPECT_EQ(previousWordStart(*edit, 6), 4);
  EXPECT_EQ(previousWordStart(*edit, 4), 0);
  EXPECT_EQ(nextWordEnd(*edit, 0), 2);
  EXPECT_EQ(nextWordEnd(*edit, 2), 6);
  const struct {
    int64_t anchor, caret;
    bool right, extending;
    int64_t wantAnchor, wantCaret;
  } rows[] = {
      {0, 0, true, false, 4, 4},  // the spaces after the word are skipped
      {4, 4, true, false, 6, 6},  {6, 6, false, false, 4, 4}, {4, 4, false, false, 0, 0},
      {0, 0, true, true, 0, 4},   {6, 6, false, true, 6, 4},
  };
  for (const auto& r : rows) {
    at(r.anchor, r.caret);
    r.right ? moveRight(*edit, true, r.extending) : moveLeft(*edit, true, r.extending);
    EXPECT_EQ(edit->selectionStart, r.wantAnchor) << r.anchor << " right " << r.right;
    EXPECT_EQ(edit->selectionEnd, r.wantCaret) << r.anchor << " right " << r.right;
  }
  at(6, 6);
  EXPECT_TRUE(key(named(GlintKey::kBackspace, 2)));  // Option+Backspace
  EXPECT_EQ(text(), u"ab  ");
  EXPECT_EQ(edit->selectionEnd, 4);
  at(0, 0);
  EXPECT_TRUE(key(named(GlintKey::kDelete, 2)));  // Option+Delete
  EXPECT_EQ(text(), u"  ");
}

TEST_F(CommandTest, CharacterMovesCollapseASelectionToItsNearEnd) {
  field(10, u"abcdefgh");
  const struct {
    const char* command;
    int64_t anchor, caret, wantAnchor, wantCaret;
  } rows[] = {
      {"MoveRight", 2, 5, 5, 5},
      {"MoveLeft", 2, 5, 2, 2},
      {"MoveLeft", 3, 7, 3, 3},
      {"MoveRight", 3, 7, 7, 7},
      {"MoveRightAndModifySelection", 2, 5, 2, 6},
      {"MoveLeftAndModifySelection", 2, 5, 2, 4},
      {"MoveLeft", 0, 0, 0, 0},
      {"MoveRight", 8, 8, 8, 8},
  };
  for (const auto& r : rows) {
    at(r.anchor, r.caret);
    EXPECT_TRUE(run(r.command));
    EXPECT_EQ(edit->selectionStart, r.wantAnchor) << r.command << " " << r.anchor << "-" << r.caret;
    EXPECT_EQ(edit->selectionEnd, r.wantCaret) << r.command << " " << r.anchor << "-" << r.caret;
  }
}

// Deletion by character never splits a surrogate pair and needs an
// editable field.
TEST_F(CommandTest, DeletionTakesSurrogatePairsWholeAndOnlyInEditableFields) {
  const std::u16string pair = u"\U0001F600";
  field(10, u"a" + pair + u"b");
  at(1, 1);
  deleteForward(*edit);
  EXPECT_EQ(text(), u"ab");
  field(10, u"a" + pair + u"b");
  at(3, 3);
  deleteBackward(*edit);
  EXPECT_EQ(text(), u"ab");
  EXPECT_EQ(edit->selectionEnd, 1);
  at(0, 0);
  deleteBackward(*edit);
  EXPECT_EQ(text(), u"ab");
  edit->flags |= kEditReadOnly;
  at(1, 1);
  for (auto f : {deleteForward, deleteBackward, deleteWordForward, deleteWordBackward}) f(*edit);
  EXPECT_EQ(text(), u"ab");
  EXPECT_FALSE(key(named(GlintKey::kBackspace)));  // the command's test refuses it
}

// Over "abc\r" "defgh\r" "ij", 10 units a character, lines 10 high.
TEST_F(CommandTest, LineMovesKeepTheRememberedXAndStayOnTheFirstAndLastLine) {
  field(10, u"abc\rdefgh\rij");
  ASSERT_EQ(edit->lineCount(), 3);
  const struct {
    int64_t anchor, caret;
    bool up, extending;
    int64_t wantAnchor, wantCaret;
  } rows[] = {
      {5, 5, true, false, 1, 1},    {8, 8, true, false, 3, 3},  // stops before the line end
      {8, 8, false, false, 12, 12}, {1, 1, true, false, 1, 1},  // the first line: the caret stays
      {10, 12, false, false, 12, 12},                            // the last line: stays, collapsed
      {6, 6, true, true, 6, 2},
  };
  for (const auto& r : rows) {
    at(r.anchor, r.caret);
    r.up ? lineUp(*edit, r.extending) : lineDown(*edit, r.extending);
    EXPECT_EQ(edit->selectionStart, r.wantAnchor) << r.caret << (r.up ? " up" : " down");
    EXPECT_EQ(edit->selectionEnd, r.wantCaret) << r.caret << (r.up ? " up" : " down");
  }
  // After a final line end the caret's line is the one after the last.
  field(10, u"abc\rde\r");
  at(7, 7);
  lineUp(*edit, false);
  EXPECT_EQ(edit->selectionEnd, 4);
  lineDown(*edit, false);
  EXPECT_EQ(edit->selectionEnd, 7);
  field(10, u"abc\rdefgh\rij");
  // A run of vertical moves keeps the first x through the short line.
  at(8, 8);
  lineUp(*edit, false);
  EXPECT_EQ(edit->selectionEnd, 3);
  lineDown(*edit, false);
  EXPECT_EQ(edit->selectionEnd, 8);
  // Line ends land before the line's CR.
  at(6, 6);
  moveToLineEnd(*edit, false);
  EXPECT_EQ(edit->selectionEnd, 9);
  moveToLineStart(*edit, true);
  EXPECT_EQ(edit->selectionStart, 9);
  EXPECT_EQ(edit->selectionEnd, 4);
}

TEST_F(CommandTest, IndexAtXTakesTheNearerEdgeOfTheCharacterUnderIt) {
  field(10, u"abc\rde");
  const struct {
    int32_t line, x, want;
  } rows[] = {{0, 0, 0}, {0, 4, 0}, {0, 6, 1}, {0, 10, 1}, {0, 29, 3}, {0, 500, 4}, {0, -5, 0}, {1, 14, 1}, {7, 10, 0}};
  for (const auto& r : rows) EXPECT_EQ(indexAtXInLine(*edit, r.line, r.x), r.want) << r.line << " x " << r.x;
}

// Ten lines, three visible.
TEST_F(CommandTest, PageMovesScrollAndNeverLeaveTheText) {
  field(10, u"l0\rl1\rl2\rl3\rl4\rl5\rl6\rl7\rl8\rl9", 1000, 30);
  ASSERT_EQ(edit->visibleLineCount(), 3);
  at(1, 1);
  pageDown(*edit, false);
  EXPECT_EQ(edit->selectionEnd, edit->indexOfLine(3, 1));
  EXPECT_GE(edit->scrollV, 1);
  // From the last page: the last line, never past the text.
  at(edit->indexOfLine(8, 2), edit->indexOfLine(8, 2));
  pageDown(*edit, false);
  EXPECT_EQ(edit->selectionEnd, edit->length());
  EXPECT_EQ(edit->scrollV, edit->maxScrollV());
  pageDown(*edit, true);
  EXPECT_EQ(edit->selectionEnd, edit->length());
  at(edit->indexOfLine(4, 1), edit->indexOfLine(4, 1));
  pageUp(*edit, true);
  EXPECT_EQ(edit->selectionStart, edit->indexOfLine(4, 1));
  EXPECT_EQ(edit->selectionEnd, edit->indexOfLine(1, 1));
  pageUp(*edit, false);
  EXPECT_EQ(edit->selectionEnd, 0);
  EXPECT_EQ(edit->scrollV, 0);
}

TEST_F(CommandTest, ParagraphAndDocumentMoves) {
  field(10, u"one two\rthree four\rfive");
  const int64_t second = 8, secondEnd = 18;
  const struct {
    const char* command;
    int64_t anchor, caret, wantAnchor, wantCaret;
  } rows[] = {
      {"MoveToBeginningOfParagraph", 12, 14, second, second},
      {"MoveToBeginningOfParagraphAndModifySelection", 12, 14, second, 14},
      {"MoveToEndOfParagraph", 12, 10, secondEnd, secondEnd},
      {"MoveToEndOfParagraphAndModifySelection", 10, 12, 10, secondEnd},
      {"MoveBackwardAndToBeginningOfParagraph", second, second, 0, 0},  // one left, into the first paragraph
      {"MoveForwardAndToEndOfParagraph", 10, 10, secondEnd, secondEnd},
      {"MoveBackwardAndToBeginningOfParagraphAndModifySelection", 12, 12, second, 11},
      {"MoveForwardAndToEndOfParagraphAndModifySelection", 12, 12, 13, secondEnd},
      {"MoveToBeginningOfDocument", 12, 14, 0, 0},
      {"MoveToBeginningOfDocumentAndModifySelection", 12, 14, 0, 14},
      {"MoveToEndOfDocument", 3, 3, 23, 23},
      {"MoveToEndOfDocumentAndModifySelection", 3, 5, 3, 23},
  };
  for (const auto& r : rows) {
    at(r.anchor, r.caret);
    EXPECT_TRUE(run(r.command));
    EXPECT_EQ(edit->selectionStart, r.wantAnchor) << r.command;
    EXPECT_EQ(edit->selectionEnd, r.wantCaret) << r.command;
  }
  // The paragraph moves and extendToEnd work in NoSelect fields; the
  // others do not.
  edit->flags |= kEditNoSelect;
  at(12, 12);
  moveToParagraphStart(*edit);
  EXPECT_EQ(edit->selectionEnd, second);
  extendToEnd(*edit);
  EXPECT_EQ(edit->selectionEnd, 23);
  moveLeft(*edit, false, false);
  EXPECT_EQ(edit->selectionEnd, 23);
  EXPECT_FALSE(run("MoveToBeginningOfDocument"));
}

// The bindings' edges: unbound masks, an unhandled command, Enter by
// field kind, characters with Command.
TEST_F(CommandTest, KeysGoThroughTheBindingsAndTheCommandTests) {
  field(10, u"abc", 1000, 1000, 0);
  at(2, 2);
  EXPECT_FALSE(key(named(GlintKey::kLeft, 14)));  // Shift+Option+Command
  EXPECT_FALSE(key(named(GlintKey::kUp, 1)));     // Control+Up
  EXPECT_FALSE(key(named(GlintKey::kTab)));
  EXPECT_EQ(edit->selectionEnd, 2);
  EXPECT_TRUE(key(named(GlintKey::kLeft, 1)));  // Control+Left: the line start
  EXPECT_EQ(edit->selectionEnd, 0);
  EXPECT_FALSE(key(named(GlintKey::kEnter)));  // single line: not handled
  EXPECT_EQ(text(), u"abc");
  EXPECT_FALSE(key(character('x', true)));
  EXPECT_FALSE(key(character(0)));
  EXPECT_FALSE(key(character(0xD800)));
  EXPECT_EQ(text(), u"abc");
  EXPECT_TRUE(key(character('x')));
  EXPECT_TRUE(key(named(GlintKey::kSpace, 2)));  // Option+Space
  EXPECT_EQ(text(), u"x\u00A0abc");
  EXPECT_EQ(host.events, u"x\u00A0");  // "textInput" first from version 6

  field(10, u"abc");
  at(1, 1);
  EXPECT_TRUE(key(named(GlintKey::kEnter)));
  EXPECT_EQ(text(), u"a\nbc");

  host.preventTextInput = true;
  EXPECT_FALSE(key(character('q')));
  EXPECT_EQ(text(), u"a\nbc");
  host.preventTextInput = false;

  // A read-only field moves its caret but types nothing.
  edit->flags |= kEditReadOnly;
  EXPECT_FALSE(key(character('z')));
  EXPECT_TRUE(key(named(GlintKey::kEnd)));
  EXPECT_EQ(edit->selectionEnd, edit->length());
  EXPECT_FALSE(doCommand(*edit, "moveLeft", context));  // names are exact
  EXPECT_FALSE(doCommand(*edit, "", context));
}

TEST_F(CommandTest, ToggleInsertFlipsTheProcessInsertModeUnhandled) {
  CoreGlobals globals;
  globals.acquire();
  ASSERT_TRUE(insertModeOn());
  field(10, u"abc");
  at(0, 0);
  EXPECT_FALSE(key(named(GlintKey::kInsert)));
  EXPECT_FALSE(insertModeOn());
  // The default host overwrites while the mode is off.
  RichEditHost plain;
  edit->setHost(&plain);
  EXPECT_TRUE(key(character('X')));
  EXPECT_EQ(text(), u"Xbc");
  EXPECT_FALSE(run("ToggleInsert"));
  EXPECT_TRUE(insertModeOn());
  EXPECT_TRUE(key(character('Y')));
  EXPECT_EQ(text(), u"XYbc");
  edit->setHost(&host);
  globals.release();
}

TEST_F(CommandTest, ClipboardCommandsFollowTheirTests) {
  field(10, u"secret");
  at(0, 3);
  edit->flags |= kEditPassword;
  EXPECT_FALSE(run("Copy"));
  copy(*edit, context, 0);  // the action itself copies: the test is the command's
  EXPECT_TRUE(clipboard.held);
  clipboard.held = false;
  EXPECT_FALSE(run("Cut"));
  edit->flags &= ~uint32_t(kEditPassword);
  EXPECT_TRUE(key(named(10)));  // Copy
  EXPECT_EQ(clipboard.plain, "sec");
  // A style sheet makes the field read-only for the user: no cut, no paste.
  GCRoot<RichEdit> sheet(c(), new (c()) RichEdit(&host, &renderer));
  edit->styleSheet.set(c(), edit, sheet.get());
  EXPECT_FALSE(canCut(*edit));
  cut(*edit, context);
  EXPECT_EQ(text(), u"secret");
  EXPECT_TRUE(paste(*edit, context));  // refused quietly
  EXPECT_EQ(text(), u"secret");
  EXPECT_FALSE(run("Paste"));
  edit->styleSheet.set(c(), edit, nullptr);
  EXPECT_TRUE(key(named(9)));  // Cut
  EXPECT_EQ(text(), u"ret");
  at(3, 3);
  EXPECT_TRUE(key(named(11)));  // Paste
  EXPECT_EQ(text(), u"retsec");
  EXPECT_TRUE(key(named(12)));  // SelectAll
  EXPECT_EQ(edit->selectionStart, 0);
  EXPECT_EQ(edit->selectionEnd, 6);
  EXPECT_TRUE(key(named(GlintKey::kClear)));
  EXPECT_EQ(text(), u"");
  EXPECT_FALSE(key(named(GlintKey::kClear)));  // nothing selected
  clipboard.held = false;
  EXPECT_FALSE(key(named(11)));  // no text on the clipboard
}

TEST_F(CommandTest, PastedLineEndsFitTheFieldAndTheVersion) {
  clipboard.setText("a\rb\r\nc", 13);
  const struct {
    uint32_t version;
    uint32_t flags;
    std::u16string want;
  } rows[] = {
      {13, kEditMultiline, u"a\nb\r\nc"},
      {12, kEditMultiline, u"a\rb\r\nc"},
      {13, 0, u"abc"},
  };
  for (const auto& r : rows) {
    field(r.version, u"", 1000, 1000, r.flags);
    EXPECT_TRUE(run("Paste"));
    EXPECT_EQ(text(), r.want) << r.version << " flags " << r.flags;
  }
  host.preventTextInput = true;
  field(13, u"x");
  EXPECT_FALSE(paste(*edit, context));
  EXPECT_EQ(text(), u"x");
}

// Every command, from every selection around two pairs: no caret or
// anchor inside a pair afterwards and no half of a pair left alone.
TEST_F(CommandTest, NoCommandSplitsASurrogatePair) {
  const std::u16string pair = u"\U0001F600";
  const std::u16string start = u"a" + pair + u" b" + pair + u"\r" + pair + u"-" + pair;
  clipboard.setText("\xF0\x9F\x98\x80", 13);
  size_t count = 0;
  const EditCommand* commands = editCommands(&count);
  ASSERT_EQ(count, 45u);
  for (size_t k = 0; k < count; ++k) {
    for (int64_t anchor = 0; anchor <= int64_t(start.size()); ++anchor) {
      for (int64_t caret : {anchor, int64_t(0), int64_t(start.size())}) {
        field(13, start, 60, 20);
        auto midPair = [&](int64_t i) {
          const std::u16string t = text();
          return i > 0 && i < int64_t(t.size()) && t[size_t(i)] >= 0xDC00 && t[size_t(i)] <= 0xDFFF &&
                 t[size_t(i - 1)] >= 0xD800 && t[size_t(i - 1)] <= 0xDBFF;
        };
        if (midPair(anchor) || midPair(caret)) continue;
        at(anchor, caret);
        doCommand(*edit, commands[k].name, context);
        const std::u16string t = text();
        EXPECT_FALSE(midPair(edit->selectionStart)) << commands[k].name << " " << anchor << "-" << caret;
        EXPECT_FALSE(midPair(edit->selectionEnd)) << commands[k].name << " " << anchor << "-" << caret;
        for (size_t i = 0; i < t.size(); ++i) {
          const bool high = t[i] >= 0xD800 && t[i] <= 0xDBFF, low = t[i] >= 0xDC00 && t[i] <= 0xDFFF;
          if (high) {
            EXPECT_TRUE(i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) << commands[k].name;
          }
          if (low) {
            EXPECT_TRUE(i > 0 && t[i - 1] >= 0xD800 && t[i - 1] <= 0xDBFF) << commands[k].name;
          }
        }
      }
    }
  }
}

// 16 MB of pasted text with lone surrogates in a single-line field: the
// paste, word moves over it and a key flood finish, and the text is whole.
TEST_F(CommandTest, HugePastesAndKeyFloodsStayWhole) {
  std::string big;
  big.reserve(16u << 20);
  while (big.size() < (16u << 20)) big += "word \xED\xA0\x80 x";  // a lone high surrogate as WTF-8
  clipboard.setText(big, 13);
  field(13, u"", 300, 20, 0);
  EXPECT_TRUE(run("Paste"));
  const int64_t length = edit->length();
  EXPECT_GT(length, int64_t(10) << 20);
  EXPECT_TRUE(key(named(GlintKey::kLeft, 2)));  // a word left from the end
  EXPECT_LT(edit->selectionEnd, length);
  EXPECT_TRUE(key(named(GlintKey::kHome)));
  for (int i = 0; i < 2000; ++i) key(named(GlintKey::kRight, i % 2 ? 2 : 0));
  EXPECT_GT(edit->selectionEnd, 0);
  // A typed key lays its line out again: a few on the 16 MB line.
  for (int i = 0; i < 20; ++i) key(character('a' + i % 26));
  EXPECT_EQ(edit->length(), length + 20);
}

}  // namespace
}  // namespace tq::text

namespace tq::text {
namespace {

// The window hooks: a window that drags a select-all on, and the keys a
// password field hears of.
class WindowHooks final : public EditCommandContext {
 public:
  bool windowSelectAll() override { return dragsSelectAll; }
  void secureFieldKey(bool special) override { keys += special ? 'S' : 'c'; }
  bool dragsSelectAll = false;
  std::string keys;
};

TEST_F(CommandTest, TheWindowHooksHearSelectAllAndPasswordKeys) {
  field(12, u"secret");
  WindowHooks hooks;
  EXPECT_TRUE(doCommand(*edit, "SelectAll", hooks));
  EXPECT_EQ(edit->dragSelecting, 0);
  hooks.dragsSelectAll = true;
  EXPECT_TRUE(doCommand(*edit, "SelectAll", hooks));
  EXPECT_EQ(edit->dragSelecting, 1);
  EXPECT_EQ(edit->selectionEnd, 6);
  // Only a password field's keys reach the secure-field hook.
  handleKey(*edit, character('a'), hooks);
  EXPECT_EQ(hooks.keys, "");
  edit->flags |= kEditPassword;
  handleKey(*edit, character('a'), hooks);
  handleKey(*edit, named(GlintKey::kLeft), hooks);
  EXPECT_EQ(hooks.keys, "cS");
}

}  // namespace
}  // namespace tq::text
