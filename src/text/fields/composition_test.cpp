/*
 * Drives the composition functions on a field holding "abcd" with the caret at 2, as an input
 * method would: marked text is set, replaced, then committed. A recording script context hears
 * each offered commit and can prevent it, and the checks read back the text, the marked range and
 * the selection.
 */
#include "text/fields/composition.h"

#include <gtest/gtest.h>

#include <string>

#include "text/fields/edit_test_support.h"

namespace tq::text {
namespace {

using testing::EditTest;
using Sel = std::pair<int64_t, int64_t>;

class Script final : public CompositionContext {
 public:
  bool hasScriptObject() override { return true; }
  bool dispatchTextInput(const char16_t* text, int64_t n) override {
    // The bar ends each call's text, so a second event would show even with the same text.
    heard += std::u16string(text, size_t(n)) + u"|";
    return prevent;
  }
  bool prevent = false;
  std::u16string heard;
};

class CompositionTest : public EditTest {
 protected:
  void field(const std::u16string& text) {
    makeEdit(12);
    edit->flags = kEditMultiline;
    const int32_t area[4] = {0, 1000, 0, 1000};
    setBounds(*edit, area);
    insertText(*edit, text.data(), int64_t(text.size()), false, true);
    setSelection(*edit, 2, 2, true, false);
  }
  bool compose(const std::u16string& t, int64_t s, int64_t e) {
    return setComposition(*edit, t.data(), int64_t(t.size()), s, e);
  }
  bool commit(const std::u16string& t) { return insertPlatformText(*edit, script, t.data(), int64_t(t.size())); }
  // Reads the range through compositionRange, so the tests see it clamped to the text.
  Sel marked() {
    int64_t s, e;
    compositionRange(*edit, &s, &e);
    return {s, e};
  }
  Sel selection() const { return {edit->selectionStart, edit->selectionEnd}; }
  Script script;
};

TEST_F(CompositionTest, MarkedTextReplacesItselfAndCommitsAsTyped) {
  field(u"abcd");
  EXPECT_TRUE(compose(u"k", 1, 1));
  // The first call marks 2 to 3; this one replaces that "k", leaving "ka" at 2 to 4.
  EXPECT_TRUE(compose(u"ka", 2, 2));  // the second replaces the first
  EXPECT_EQ(lines(), u"abkacd");
  EXPECT_EQ(marked(), Sel(2, 4));
  EXPECT_EQ(selection(), Sel(4, 4));
  EXPECT_TRUE(compose(u"kan", -5, 99));  // a selection past the text is clamped into it
  EXPECT_EQ(selection(), Sel(2, 5));
  // Moves the selection away, so that the next check can pass only if selectComposition restores
  // it.
  setSelection(*edit, 0, 0, true, false);
  selectComposition(*edit);
  EXPECT_EQ(selection(), Sel(2, 5));
  EXPECT_TRUE(commit(u"X"));
  EXPECT_EQ(lines(), u"abXcd");
  EXPECT_EQ(script.heard, u"X|");
  EXPECT_EQ(marked(), Sel(0, 0));
  EXPECT_EQ(selection(), Sel(3, 3));
  // Nothing marked: a commit does nothing, offers nothing.
  EXPECT_FALSE(commit(u"Y"));
  EXPECT_EQ(lines(), u"abXcd");
  EXPECT_EQ(script.heard, u"X|");
}

TEST_F(CompositionTest, APreventedCommitRemovesTheMarkedTextAndRestrictApplies) {
  field(u"abcd");
  compose(u"zz", 2, 2);
  script.prevent = true;
  // The marked "zz" is removed and "Q" is not inserted, which leaves the text as it began.
  EXPECT_FALSE(commit(u"Q"));
  EXPECT_EQ(lines(), u"abcd");
  EXPECT_EQ(marked(), Sel(0, 0));
  // The committed text is typing: restrict and the maximum length hold.
  script.prevent = false;
  edit->maxChars = 5;
  edit->flags |= kEditHasMaxLength;
  // Marked text is not held to the limit; only the commit is.
  compose(u"xyz", 3, 3);
  // The commit counts as done even when cut: four units are left once the marks go, so one of the
  // three fits.
  EXPECT_TRUE(commit(u"xyz"));
  EXPECT_EQ(edit->length(), 5);
  // Read-only fields take no marked text.
  edit->flags |= kEditReadOnly;
  EXPECT_FALSE(compose(u"r", 1, 1));
  EXPECT_EQ(edit->length(), 5);
}

}  // namespace
}  // namespace tq::text
