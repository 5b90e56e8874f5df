// The native editing session of a text field over the stand-in's
// controls, with a recording field: what the session copies into the
// control, the input filter's answers, what is written back, and a field
// the collector takes while its session is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "ios/text_input/text_edit_controller.h"

namespace tq::ios {
namespace {

namespace uikit = standin::uikit;

struct FieldObject : GCFinalizedObject {};

// One field's answers; `writes` records every text written back.
struct RecordingField final : NativeEditField {
  void* expected = nullptr;
  std::u16string text;
  int32_t maxChars = 0, keyboard = 0;
  bool password = false, multiline = false, refuseInput = false, focused = true;
  int64_t selStart = 0, selEnd = 0;
  SRECT bounds{0, 400, 0, 60};
  std::vector<std::u16string> writes;
  int returns = 0;

  std::u16string nativeText(void* f) override { return check(f), text; }
  int32_t nativeMaxChars(void* f) override { return check(f), maxChars; }
  bool nativePassword(void* f) override { return check(f), password; }
  bool nativeMultiline(void* f) override { return check(f), multiline; }
  int32_t nativeKeyboard(void* f) override { return check(f), keyboard; }
  void nativeSelection(void* f, int64_t* s, int64_t* e) override {
    check(f);
    *s = selStart;
    *e = selEnd;
  }
  bool nativeAccepts(void* f, const std::u16string&) override { return check(f), !refuseInput; }
  void nativeReplaceText(void* f, const std::u16string& t, int64_t s, int64_t e) override {
    check(f);
    text = t;
    selStart = s;
    selEnd = e;
    writes.push_back(t);
  }
  void nativeReturn(void* f) override { check(f), ++returns; }
  bool nativeFocused(void* f) override { return check(f), focused; }
  SRECT nativeBounds(void* f) override { return check(f), bounds; }
  void check(void* f) const { EXPECT_EQ(f, expected) << "asked about another object"; }
};

class TextEditControllerTest : public testing::CollectorTest {
 protected:
  // A live field object and its weak reference, rooted by the test.
  GCWeakRef* makeField(RecordingField& rec) {
    GCWeakRef* weak = nullptr;
    auto* object = new (c()) FieldObject();
    objects_.push_back(std::make_unique<GCRoot<FieldObject>>(c(), object));
    rec.expected = object;
    weak = gcGetWeakRef(object);
    return weak;
  }
  std::vector<std::unique_ptr<GCRoot<FieldObject>>> objects_;
};

TEST_F(TextEditControllerTest, ASessionCopiesTheFieldAndEndsOnNull) {
  TextEditController controller;
  RecordingField rec;
  rec.text = u"secret";
  rec.password = true;
  rec.selStart = 4;
  rec.selEnd = 2;  // reversed: the control's range is ordered
  GCWeakRef* weak = makeField(rec);
  ASSERT_TRUE(controller.showSoftKeyboard(&rec, weak));
  uikit::UITextField* f = controller.textInputField();
  EXPECT_EQ(uikit::UIKeyboard::firstResponder(), f);
  EXPECT_FALSE(f->isHidden());
  EXPECT_EQ(f->text(), u"secret");
  EXPECT_TRUE(f->isSecureTextEntry());
  EXPECT_EQ(f->selectedRange().location, 2);
  EXPECT_EQ(f->selectedRange().length, 2);
  EXPECT_EQ(f->returnKeyType(), 9);
  EXPECT_TRUE(controller.isKeyboardActive());

  // The same field again: still its session, the control untouched.
  f->typeText(u"!");
  rec.writes.clear();
  ASSERT_TRUE(controller.showSoftKeyboard(&rec, weak));
  EXPECT_EQ(uikit::UIKeyboard::firstResponder(), f);
  EXPECT_EQ(f->text(), u"se!et") << "the selection was replaced";

  ASSERT_TRUE(controller.showSoftKeyboard(nullptr, nullptr));
  EXPECT_EQ(uikit::UIKeyboard::firstResponder(), nullptr);
  EXPECT_TRUE(f->isHidden());
  EXPECT_FALSE(f->typeText(u"x")) << "a hidden control is no one's";
  EXPECT_TRUE(rec.writes.empty());
}

// The field's soft keyboard picks the control's keyboard type; codes out
// of the table are the default keyboard.
TEST_F(TextEditControllerTest, KeyboardTypesFollowTheFieldsSoftKeyboard) {
  const int expected[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 6}, {5, 7}, {6, 5}, {7, 8}, {8, 0}, {-1, 0}};
  TextEditController controller;
  for (const auto& k : expected) {
    RecordingField rec;
    rec.keyboard = k[0];
    ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
    EXPECT_EQ(controller.textInputField()->keyboardType(), k[1]) << "field keyboard " << k[0];
  }
  controller.showSoftKeyboard(nullptr, nullptr);
}

// A field narrower than 80 points shows no clear button; a multi-line
// field gets the text view, whose bottom inset stays 0.
TEST_F(TextEditControllerTest, ControlsByWidthAndLines) {
  TextEditController controller;
  RecordingField narrow;
  narrow.bounds = SRECT{0, 79, 0, 20};
  GCWeakRef* weak = makeField(narrow);
  ASSERT_TRUE(controller.showSoftKeyboard(&narrow, weak));
  EXPECT_EQ(controller.textInputField()->clearButtonMode(), uikit::UITextFieldViewMode::Never);

  RecordingField lines;
  lines.multiline = true;
  lines.text = u"one\ntwo";
  GCWeakRef* weak2 = makeField(lines);
  ASSERT_TRUE(controller.showSoftKeyboard(&lines, weak2));
  EXPECT_TRUE(controller.textInputField()->isHidden()) << "the first session ended";
  UITextViewZeroBottomInset* v = controller.textInputView();
  EXPECT_EQ(uikit::UIKeyboard::firstResponder(), v);
  EXPECT_EQ(v->text(), u"one\ntwo");
  v->setContentInset({3, 4, 50, 6});
  EXPECT_EQ(v->contentInset().bottom, 0);
  EXPECT_EQ(v->contentInset().left, 4);
  EXPECT_TRUE(v->typeText(u"\n"));
  ASSERT_EQ(lines.writes.size(), 1u);
  EXPECT_EQ(lines.writes[0], u"\none\ntwo");
  controller.showSoftKeyboard(nullptr, nullptr);
}

// The filter: the maximum counts the text after the edit (a replacement
// of one unit by one passes a full field), a field's refusal refuses the
// whole insertion, and a 10 MB paste is written back whole when there is
// no maximum and refused whole under the largest one that it exceeds.
TEST_F(TextEditControllerTest, TheFilterAnswersForTheWholeInsertion) {
  const std::u16string tenMegabytes(10u << 20, u'q');
  struct Case {
    const char* name;
    int32_t maxChars;
    bool refuse;
    uikit::NSRange selection;
    std::u16string typed;
    std::u16string after;  // empty: refused
  } cases[] = {
      {"paste past the maximum", 5, false, {4, 0}, u"xy", u""},
      {"one for one at the maximum", 5, false, {1, 1}, u"z", u"azcd"},
      {"up to the maximum", 5, false, {4, 0}, u"e", u"abcde"},
      {"refused by the field", 0, true, {4, 0}, u"e", u""},
      {"10 MB, no maximum", 0, false, {4, 0}, tenMegabytes, u"abcd" + tenMegabytes},
      {"10 MB, a maximum below it", 10 << 20, false, {4, 0}, tenMegabytes, u""},
  };
  for (const Case& k : cases) {
    TextEditController controller;
    RecordingField rec;
    rec.text = u"abcd";
    rec.maxChars = k.maxChars;
    rec.refuseInput = k.refuse;
    ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec))) << k.name;
    uikit::UITextField* f = controller.textInputField();
    f->setSelectedRange(k.selection);
    EXPECT_EQ(f->typeText(k.typed), !k.after.empty()) << k.name;
    if (k.after.empty()) {
      EXPECT_TRUE(rec.writes.empty()) << k.name;
      EXPECT_EQ(f->text(), u"abcd") << k.name;
    } else {
      ASSERT_EQ(rec.writes.size(), 1u) << k.name;
      EXPECT_TRUE(rec.writes[0] == k.after) << k.name;
      EXPECT_EQ(rec.selStart, k.selection.location + int64_t(k.typed.size())) << k.name;
    }
    controller.showSoftKeyboard(nullptr, nullptr);
  }
}

// Return ends the session first, then tells the field (which gives up the
// focus); the keyboard is gone and later typing reaches nothing.
TEST_F(TextEditControllerTest, ReturnEndsTheSessionThenTellsTheField) {
  TextEditController controller;
  RecordingField rec;
  rec.text = u"go";
  ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
  uikit::UITextField* f = controller.textInputField();
  EXPECT_TRUE(f->pressReturn());
  EXPECT_EQ(rec.returns, 1);
  EXPECT_EQ(rec.writes.size(), 1u) << "the text is written back before the return";
  EXPECT_EQ(uikit::UIKeyboard::firstResponder(), nullptr);
  EXPECT_FALSE(controller.isKeyboardActive());
  EXPECT_FALSE(f->typeText(u"x"));
}

// Script moved the focus to something else: the next insertion is refused
// and ends the session (the keyboard goes).
TEST_F(TextEditControllerTest, AFieldThatLostTheFocusEndsItsSession) {
  TextEditController controller;
  RecordingField rec;
  ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
  uikit::UITextField* f = controller.textInputField();
  EXPECT_TRUE(f->typeText(u"a"));
  rec.focused = false;
  EXPECT_FALSE(f->typeText(u"b"));
  EXPECT_EQ(rec.writes.size(), 1u);
  EXPECT_EQ(uikit::UIKeyboard::firstResponder(), nullptr);
  EXPECT_TRUE(f->isHidden());
}

// A field the collector takes while its session is open is never asked
// again: the control refuses typing and nothing is written; the next
// request ends the session.
TEST_F(TextEditControllerTest, ACollectedFieldEndsItsSession) {
  TextEditController controller;
  RecordingField rec;
  rec.text = u"gone";
  GCWeakRef* weak = makeField(rec);
  ASSERT_TRUE(controller.showSoftKeyboard(&rec, weak));
  objects_.clear();
  testing::wipeStack();
  c()->collect(false, true);
  ASSERT_EQ(weak->get(), nullptr) << "the test's field was not collected";
  uikit::UITextField* f = controller.textInputField();
  EXPECT_FALSE(f->typeText(u"x"));
  EXPECT_TRUE(rec.writes.empty());
  EXPECT_TRUE(controller.showSoftKeyboard(nullptr, nullptr));
  EXPECT_EQ(uikit::UIKeyboard::firstResponder(), nullptr);
}

}  // namespace
}  // namespace tq::ios
