#include "text/fields/pointer_input.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "text/fields/edit_test_support.h"
#include "text/fields/set_text.h"

namespace tq::text {
namespace {

using testing::EditTest;
using Claim = PointerContext::Claim;
using Sel = std::pair<int64_t, int64_t>;

// A stage controller that claims what the test says, taking the focus for
// itself on a claimed press; a clock the test moves; links written down.
class StageContext final : public PointerContext {
 public:
  Claim claim(RichEdit& edit, int32_t type) override {
    if (answer == Claim::kClaimed && type == kPointerPress) setFocusOwner(edit, *this, kControllerFocusOwner);
    return answer;
  }
  int64_t timeMs() override { return now; }
  bool shiftDown() override { return shift; }
  bool hasScriptObject() override { return script; }
  void dispatchLink(const std::string& text) override { opened.push_back("link " + text); }
  void navigate(const std::string& url, const std::string& target) override {
    opened.push_back("open " + url + " " + target);
  }
  void focusOwnerChanged(RichEdit&, int32_t owner) override { owners.push_back(owner); }
  Claim answer = Claim::kClaimed;
  int64_t now = 0;
  bool shift = false;
  bool script = true;
  std::vector<std::string> opened;
  std::vector<int32_t> owners;
};

class PointerTest : public EditTest {
 protected:
  // A field of 10-unit characters and 10-unit lines, its text area `width`
  // by `height` at the origin.
  void field(const std::u16string& text, uint32_t flags = kEditMultiline, int32_t width = 1000,
             int32_t height = 1000) {
    makeEdit(12);
    edit->flags = flags;
    const int32_t area[4] = {0, width, 0, height};
    setBounds(*edit, area);
    insertText(*edit, text.data(), int64_t(text.size()), false, true);
    edit->relayoutFrom(0, 0);
    setSelection(*edit, 0, 0, true, false);
  }
  void html(const char* markup, int32_t width = 1000) {
    makeEdit(12);
    edit->flags = kEditMultiline | kEditHtml;
    const int32_t area[4] = {0, width, 0, 1000};
    setBounds(*edit, area);
    ASSERT_TRUE(setText(*edit, markup, true));
  }
  bool send(int32_t type, int32_t x, int32_t y, int32_t clicks = 1) {
    return handlePointer(*edit, stage, x, y, type, clicks, x, y);
  }
  void click(int32_t x, int32_t y, int32_t clicks = 1) {
    send(kPointerPress, x, y, clicks);
    send(kPointerRelease, x, y, clicks);
  }
  std::pair<int64_t, int64_t> selection() const { return {edit->selectionStart, edit->selectionEnd}; }
  StageContext stage;
};

TEST_F(PointerTest, ClicksPlaceTheCaretAndSelectWordsAndParagraphs) {
  struct Row {
    uint32_t flags;
    int32_t x, y, clicks;
    std::pair<int64_t, int64_t> selected;
  };
  // "ab cd" is line 0, "ef gh" line 1 (after the CR at 5).
  const Row rows[] = {
      {kEditMultiline, 12, 5, 1, {1, 1}},         // the nearer edge of "b"
      {kEditMultiline, 17, 5, 1, {2, 2}},
      {kEditMultiline, 15, 5, 1, {2, 2}},         // the midpoint goes right
      {kEditMultiline, 500, 5, 1, {5, 5}},        // right of the line: before its CR
      {kEditMultiline, 500, 500, 1, {11, 11}},    // below the text: the last line
      {kEditMultiline, 33, 5, 2, {3, 6}},         // the word with its line end
      {kEditMultiline, 33, 15, 3, {6, 11}},       // the paragraph
      {kEditMultiline | kEditPassword, 33, 5, 2, {0, 11}},
      {kEditMultiline | kEditNoSelect, 33, 5, 2, {0, 0}},
  };
  for (const Row& r : rows) {
    field(u"ab cd\ref gh", r.flags);
    click(r.x, r.y, r.clicks);
    EXPECT_EQ(selection(), r.selected) << r.x << "," << r.y << " x" << r.clicks;
  }
}

TEST_F(PointerTest, APressInsideASelectionPlacesTheCaretOnReleaseUnlessDragged) {
  field(u"abcdefgh");
  setSelection(*edit, 2, 6, true, false);
  click(43, 5);
  EXPECT_EQ(selection(), Sel(4, 4));

  // Pressed in the selection, then dragged: the selection follows the drag
  // from the press.
  setSelection(*edit, 2, 6, true, false);
  send(kPointerPress, 43, 5);
  send(kPointerMove, 72, 5);
  send(kPointerRelease, 72, 5);
  EXPECT_EQ(selection(), Sel(4, 7));

  // Shift: a press before the selection reaches to its far end.
  stage.shift = true;
  click(13, 5);
  EXPECT_EQ(selection(), Sel(1, 7));
}

TEST_F(PointerTest, ADragBelowTheFieldScrollsALinePer100MsAndExtendsTheSelection) {
  std::u16string text;
  for (int i = 0; i < 10; ++i) text += u"line\r";
  field(text, kEditMultiline, 1000, 30);
  send(kPointerPress, 13, 5);
  EXPECT_EQ(edit->focusOwner, kControllerFocusOwner);
  send(kPointerMove, 13, 60);  // below the three visible lines: the last one
  EXPECT_EQ(selection(), Sel(1, 11));
  const struct {
    int64_t ms;
    int32_t scrollV;
    int64_t caret;
  } steps[] = {{50, 0, 11}, {100, 1, 16}, {150, 1, 16}, {199, 1, 16}, {200, 2, 21}, {1000, 3, 26}};
  for (const auto& s : steps) {
    stage.now = s.ms;
    autoScrollWhileDragging(*edit, stage);
    EXPECT_EQ(edit->scrollV, s.scrollV) << s.ms;
    EXPECT_EQ(edit->selectionEnd, s.caret) << s.ms;
    EXPECT_EQ(edit->selectionStart, 1);
  }
  // Back inside the field nothing scrolls; a release ends the drag.
  send(kPointerMove, 13, 5);
  stage.now = 2000;
  EXPECT_FALSE(autoScrollWhileDragging(*edit, stage));
  send(kPointerRelease, 13, 5);
  EXPECT_EQ(edit->dragSelecting, 0);

  // Far outside in every direction: clamped, no overflow.
  for (int32_t v : {INT32_MIN, INT32_MAX}) {
    send(kPointerPress, 5, 5);
    send(kPointerMove, v, v);
    stage.now += 100;
    autoScrollWhileDragging(*edit, stage);
    send(kPointerRelease, v, v);
    EXPECT_LE(edit->selectionEnd, edit->length());
  }
}

TEST_F(PointerTest, WithoutAControllerOrItsFocusNoDragSelects) {
  field(u"abcdefgh");
  stage.answer = Claim::kNoController;
  send(kPointerPress, 13, 5);
  EXPECT_TRUE(send(kPointerMove, 63, 5));  // handled, nothing else
  send(kPointerRelease, 63, 5);
  EXPECT_EQ(selection(), Sel(1, 1));

  // A controller that declines: the caret goes where the pointer is let go.
  stage.answer = Claim::kDeclined;
  setSelection(*edit, 0, 0, true, false);
  send(kPointerPress, 13, 5);
  EXPECT_EQ(selection(), Sel(0, 0));
  send(kPointerRelease, 53, 5);
  EXPECT_EQ(selection(), Sel(5, 5));

  // One that refuses the release keeps the link pressed and opens nothing.
  stage.answer = Claim::kRefused;
  send(kPointerPress, 13, 5);
  EXPECT_TRUE(send(kPointerRelease, 13, 5));
  EXPECT_EQ(edit->linkPressed, 1);
}

TEST_F(PointerTest, ADragSelectionNeverSplitsASurrogatePair) {
  field(u"a\U0001F600b\U0001F600c");  // pairs at 1-2 and 4-5
  send(kPointerPress, 3, 5);
  // High halves are 10 wide, low ones 0: a midpoint lands between halves.
  send(kPointerMove, 15, 5);  // index 2 splits the first pair
  EXPECT_EQ(selection(), Sel(0, 3));
  send(kPointerRelease, 15, 5);
  send(kPointerPress, 43, 5);  // from 6 back over the second pair
  send(kPointerMove, 35, 5);   // index 5 splits it: the far side is 4
  EXPECT_EQ(selection(), Sel(4, 6));
}

TEST_F(PointerTest, LinksOpenOnAClickAndEventLinksDispatchInstead) {
  struct Row {
    const char* markup;
    bool script;
    int32_t releaseX;
    const char* opened;  // "" none
  };
  const Row rows[] = {
      {"<a href=\"event:next\">ab</a>cd", true, 12, "link next"},
      {"<a href=\"  EVENT:next\">ab</a>cd", true, 13, "link next"},
      {"<a href=\"event:next\">ab</a>cd", false, 12, "open event:next _self"},
      {"<a href=\"http://example.test/a\">ab</a>cd", true, 14, "open http://example.test/a _self"},
      {"<a href=\"http://example.test/a\" target=\"_top\">ab</a>cd", true, 11, "open http://example.test/a _top"},
      {"<a href=\"event:next\">ab</a>cd", true, 20, ""},  // released 10 units away
      {"ab<a href=\"event:next\">cd</a>", true, 12, ""},  // pressed on plain text
  };
  for (const Row& r : rows) {
    html(r.markup);
    stage.script = r.script;
    stage.opened.clear();
    send(kPointerPress, 10, 5);
    send(kPointerRelease, r.releaseX, 5);
    EXPECT_EQ(stage.opened, r.opened[0] ? std::vector<std::string>{r.opened} : std::vector<std::string>{})
        << r.markup << " " << r.releaseX;
  }
  // Outside the text area there is no link; plain fields have none.
  html("<a href=\"event:x\">ab</a>");
  std::string url, target;
  EXPECT_FALSE(linkAtPoint(*edit, -1, 5, &url, &target));
  EXPECT_TRUE(linkAtPoint(*edit, 0, 5, &url, &target));
  EXPECT_EQ(url, "event:x");
  edit->flags &= ~kEditHtml;
  EXPECT_FALSE(linkAtPoint(*edit, 0, 5, &url, &target));
}

TEST_F(PointerTest, DraggingANoSelectFieldScrollsExactlyOneLinePerEvent) {
  std::u16string text;
  for (int i = 0; i < 10; ++i) text += u"line\r";
  field(text, kEditMultiline | kEditNoSelect, 1000, 30);
  stage.answer = Claim::kDeclined;  // a controller leaves fields that cannot be selected
  send(kPointerPress, 5, 25);
  send(kPointerMove, 5, 20);  // within a line height: nothing
  EXPECT_EQ(edit->scrollV, 0);
  send(kPointerMove, 5, -40);  // three lines up in one move: one line
  EXPECT_EQ(edit->scrollV, 1);
  send(kPointerMove, 5, -80);
  EXPECT_EQ(edit->scrollV, 2);
  send(kPointerMove, 5, 0);  // back down: the line above again
  EXPECT_EQ(edit->scrollV, 1);
  send(kPointerRelease, 5, 0);
  send(kPointerMove, 5, 500);  // the button is up: no scroll
  EXPECT_EQ(edit->scrollV, 1);
  EXPECT_EQ(selection(), Sel(0, 0));
}

TEST_F(PointerTest, FocusLossCollapsesAtZeroAndRestoreBringsTheSelectionBack) {
  field(u"abcdefgh");
  setSelection(*edit, 2, 5, true, false);
  send(kPointerPress, 5, 5);
  send(kPointerRelease, 5, 5);
  setSelection(*edit, 2, 5, true, false);
  ASSERT_EQ(edit->focusOwner, kControllerFocusOwner);
  focusChanged(*edit, stage, false);
  EXPECT_EQ(selection(), Sel(0, 0));
  EXPECT_EQ(edit->focusOwner, 0);
  EXPECT_EQ(stage.owners, (std::vector<int32_t>{kControllerFocusOwner, 0}));
  focusChanged(*edit, stage, true);
  EXPECT_EQ(selection(), Sel(2, 5));
  // A first focus keeps the selection it finds; without a script object
  // nothing is put aside and the caret stays at 0.
  setSelection(*edit, 4, 4, true, false);
  focusChanged(*edit, stage, true);
  EXPECT_EQ(selection(), Sel(4, 4));
  stage.script = false;
  focusChanged(*edit, stage, false);
  focusChanged(*edit, stage, true);
  EXPECT_EQ(selection(), Sel(0, 0));
  restoreSelection(*edit);
  EXPECT_EQ(selection(), Sel(4, 4));
  setSelection(*edit, 2, 5, true, false);

  edit->alwaysShowSelection = 1;
  focusChanged(*edit, stage, false);
  EXPECT_EQ(selection(), Sel(2, 5));

  edit->lastSelectionStart = edit->lastSelectionEnd = -1;
  restoreSelection(*edit);
  EXPECT_EQ(selection(), Sel(0, 8));
}

}  // namespace
}  // namespace tq::text
