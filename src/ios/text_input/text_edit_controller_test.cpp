// The native editing session of a text field over the stand-in's
// controls, with a recording field: what the session copies into the
// control, the input filter's answers, what is written back, and a field
// the collector takes while its session is open.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "ios/text_input/ct_stage_text.h"
#include "ios/text_input/text_edit_controller.h"
#include "standin/host/device_profile.h"

namespace tq::ios {
namespace {

namespace uikit = standin::uikit;

struct FieldObject : GCFinalizedObject {};

// One field's answers; `writes` records every text written back.
struct RecordingField final : NativeEditField {
  void* expected = nullptr;
  std::u16string text;
  int32_t maxChars = 0, keyboard = 0;
  bool password = false, multiline = false, refuseInput = false, focused = true, keyboardAllowed = true;
  int64_t selStart = 0, selEnd = 0;
  SRECT bounds{0, 400, 0, 60};
  std::vector<std::u16string> writes;
  int returns = 0;
  NativeFieldLook look;
  int32_t version = 0;
  bool preventKeyboard = false;
  // Each keyboard event heard: "showing", "shown x y w h", "hidden user|content".
  std::vector<std::string> keyboardEvents;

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
  NativeFieldLook nativeLook(void* f) override { return check(f), look; }
  bool nativeKeyboardAllowed(void* f) override { return check(f), keyboardAllowed; }
  int32_t nativeMovieVersion(void* f) override { return check(f), version; }
  double fullScreen = 0;
  double nativeFullScreenFactor(void* f) override { return check(f), fullScreen; }
  int32_t firstLine = 0, maxLine = 0;
  void nativeScroll(void* f, int32_t* first, int32_t* max) override {
    check(f);
    *first = firstLine;
    *max = maxLine;
  }
  void nativeSetScroll(void* f, int32_t first) override { check(f), firstLine = first; }
  bool nativeSoftKeyboardEvent(void* f, SoftKeyboardChange change, const SRECT& px, bool user) override {
    check(f);
    if (change == SoftKeyboardChange::kShowing) keyboardEvents.push_back("showing");
    if (change == SoftKeyboardChange::kShown)
      keyboardEvents.push_back("shown " + std::to_string(px.xmin) + " " + std::to_string(px.ymin) + " " +
                               std::to_string(px.xmax - px.xmin) + " " + std::to_string(px.ymax - px.ymin));
    if (change == SoftKeyboardChange::kHidden) keyboardEvents.push_back(user ? "hidden user" : "hidden content");
    return change == SoftKeyboardChange::kShowing && preventKeyboard;
  }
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
    controller.showSoftKeyboard(nullptr, nullptr);  // the field hears its keyboard go while it lives
  }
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

// The focus moved on (by Tab or script) without a new insertion: the
// frame's service ends the session, and the field hears its keyboard go as
// content triggered; a frame with no session does nothing.
TEST_F(TextEditControllerTest, TheFrameAfterTheFocusMovedEndsTheSession) {
  TextEditController controller;
  controller.frameService();
  RecordingField rec;
  ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
  uikit::UITextField* f = controller.textInputField();
  controller.frameService();
  EXPECT_EQ(uikit::UIKeyboard::firstResponder(), f) << "a focused field keeps its session";
  rec.focused = false;
  controller.frameService();
  EXPECT_EQ(uikit::UIKeyboard::firstResponder(), nullptr);
  EXPECT_TRUE(f->isHidden());
  EXPECT_FALSE(controller.isKeyboardActive());
  EXPECT_EQ(rec.keyboardEvents.back(), "hidden content");
  const size_t heard = rec.keyboardEvents.size();
  controller.frameService();
  EXPECT_EQ(rec.keyboardEvents.size(), heard) << "the keyboard went once";
  EXPECT_TRUE(rec.writes.empty());
}

// A field that moves or changes size while its session lasts takes the
// control along at the next frame (the same placement rules; a field that
// shrinks below 80 points loses the clear button), single- or multi-line.
TEST_F(TextEditControllerTest, TheControlFollowsAFieldThatMovesOrResizes) {
  struct Step {
    SRECT bounds;  // pixels
    uikit::CGRect frame;
    bool clearButton;
  };
  const Step single[] = {
      {{10, 210, 20, 50}, {{12, 21}, {198, 29}}, true},
      {{40, 240, 60, 90}, {{42, 61}, {198, 29}}, true},  // moved
      {{40, 110, 60, 90}, {{42, 61}, {68, 29}}, false},  // narrower
  };
  const Step lines[] = {
      {{10, 210, 20, 120}, {{10, 20}, {200, 100}}, false},
      {{0, 300, 100, 250}, {{0, 100}, {300, 150}}, false},
  };
  TextEditController controller;
  for (bool multiline : {false, true}) {
    RecordingField rec;
    rec.multiline = multiline;
    rec.bounds = (multiline ? lines : single)[0].bounds;
    ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
    uikit::UITextControl* c = multiline ? static_cast<uikit::UITextControl*>(controller.textInputView())
                                        : controller.textInputField();
    for (const Step& k : multiline ? std::span<const Step>(lines) : std::span<const Step>(single)) {
      rec.bounds = k.bounds;
      controller.frameService();
      const uikit::CGRect f = c->frame();
      EXPECT_DOUBLE_EQ(f.origin.x, k.frame.origin.x) << multiline;
      EXPECT_DOUBLE_EQ(f.origin.y, k.frame.origin.y) << multiline;
      EXPECT_DOUBLE_EQ(f.size.width, k.frame.size.width) << multiline;
      EXPECT_DOUBLE_EQ(f.size.height, k.frame.size.height) << multiline;
      if (!multiline) {
        EXPECT_EQ(controller.textInputField()->clearButtonMode(),
                  k.clearButton ? uikit::UITextFieldViewMode::Always : uikit::UITextFieldViewMode::Never);
      }
    }
    EXPECT_EQ(uikit::UIKeyboard::firstResponder(), c) << "following the field keeps the session";
    controller.showSoftKeyboard(nullptr, nullptr);
  }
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

// The keyboard's events around sessions, on a 320 x 480 point stage view
// with a 200-point keyboard: the area is the bottom of the view in pixels;
// a refused "softKeyboardActivating" opens no control; a session ended by
// a new request hears its keyboard go as content triggered, one ended by
// the return key as user triggered; a touch is on the keyboard only while
// it is up; a window in full screen without keys offers none.
TEST_F(TextEditControllerTest, TheKeyboardsEventsFramePerSession) {
  standin::Ref<uikit::UIWindow> stageView = uikit::UIWindow::make({{0, 0}, {320, 480}});
  const double height = uikit::UIKeyboard::height();
  uikit::UIKeyboard::setHeight(200);
  const int s = int(uikit::UIScreen::mainScreen()->scale());
  {
    TextEditController controller(stageView.get());
    RecordingField refused;
    refused.preventKeyboard = true;
    ASSERT_TRUE(controller.showSoftKeyboard(&refused, makeField(refused))) << "a refusal still answers yes";
    EXPECT_EQ(uikit::UIKeyboard::firstResponder(), nullptr);
    EXPECT_EQ(refused.keyboardEvents, std::vector<std::string>{"showing"});
    EXPECT_FALSE(controller.isTouchPointInsideSoftKeyboardViewArea(10, 470));

    RecordingField first;
    ASSERT_TRUE(controller.showSoftKeyboard(&first, makeField(first)));
    const std::string shown = "shown 0 " + std::to_string(s * 280) + " " + std::to_string(s * 320) + " " +
                              std::to_string(s * 200);
    EXPECT_EQ(first.keyboardEvents, (std::vector<std::string>{"showing", shown}));
    EXPECT_TRUE(controller.isTouchPointInsideSoftKeyboardViewArea(10, 280));
    EXPECT_FALSE(controller.isTouchPointInsideSoftKeyboardViewArea(10, 279.5));

    RecordingField second;
    ASSERT_TRUE(controller.showSoftKeyboard(&second, makeField(second)));
    EXPECT_EQ(first.keyboardEvents, (std::vector<std::string>{"showing", shown, "hidden content"}));
    EXPECT_EQ(second.keyboardEvents, (std::vector<std::string>{"showing", shown}));
    EXPECT_TRUE(controller.textInputField()->pressReturn());
    EXPECT_EQ(second.keyboardEvents, (std::vector<std::string>{"showing", shown, "hidden user"}));
    EXPECT_FALSE(controller.isTouchPointInsideSoftKeyboardViewArea(10, 470));

    // Full screen without keys: no keyboard, no event, and the answer is no.
    RecordingField fullScreen;
    fullScreen.keyboardAllowed = false;
    EXPECT_FALSE(controller.showSoftKeyboard(&fullScreen, makeField(fullScreen)));
    EXPECT_EQ(uikit::UIKeyboard::firstResponder(), nullptr);
    EXPECT_TRUE(fullScreen.keyboardEvents.empty());

    // Refusing to start is the listener's: the same field may ask again.
    refused.preventKeyboard = false;
    refused.keyboardEvents.clear();
    ASSERT_TRUE(controller.showSoftKeyboard(&refused, makeField(refused)));
    EXPECT_EQ(uikit::UIKeyboard::firstResponder(), controller.textInputField());
    controller.showSoftKeyboard(nullptr, nullptr);
    EXPECT_EQ(refused.keyboardEvents, (std::vector<std::string>{"showing", shown, "hidden content"}));
  }
  uikit::UIKeyboard::setHeight(height);
}

// An interface turn takes the keyboard away and brings it back while the
// session goes on: the field hears the keyboard go, then is asked again
// when it comes back; from system 8 on that return and the hide after it
// are not reported. The next session's keyboard is reported as usual.
TEST_F(TextEditControllerTest, AKeyboardBackFromATurnAsksTheFieldAgain) {
  ASSERT_GE(systemMajorVersion(), 8);
  standin::Ref<uikit::UIWindow> stageView = uikit::UIWindow::make({{0, 0}, {320, 480}});
  const double height = uikit::UIKeyboard::height();
  uikit::UIKeyboard::setHeight(200);
  const int s = int(uikit::UIScreen::mainScreen()->scale());
  const std::string shown =
      "shown 0 " + std::to_string(s * 280) + " " + std::to_string(s * 320) + " " + std::to_string(s * 200);
  {
    TextEditController controller(stageView.get());
    RecordingField rec;
    ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
    uikit::UIKeyboard::interfaceWillRotate();
    EXPECT_EQ(rec.keyboardEvents, (std::vector<std::string>{"showing", shown, "hidden content"}));
    EXPECT_FALSE(controller.isKeyboardActive());
    EXPECT_EQ(uikit::UIKeyboard::firstResponder(), controller.textInputField()) << "the session goes on";
    uikit::UIKeyboard::interfaceDidRotate();
    EXPECT_EQ(rec.keyboardEvents, (std::vector<std::string>{"showing", shown, "hidden content", "showing"}));
    EXPECT_TRUE(controller.isKeyboardActive());
    EXPECT_TRUE(controller.textInputField()->pressReturn());
    EXPECT_EQ(rec.keyboardEvents, (std::vector<std::string>{"showing", shown, "hidden content", "showing"}));
    RecordingField next;
    ASSERT_TRUE(controller.showSoftKeyboard(&next, makeField(next)));
    controller.showSoftKeyboard(nullptr, nullptr);
    EXPECT_EQ(next.keyboardEvents, (std::vector<std::string>{"showing", shown, "hidden content"}));
  }
  uikit::UIKeyboard::setHeight(height);
}

// In full screen over a source rectangle the stage is drawn at the
// rectangle's size and stretched: the field's box and its font size are
// multiplied by the whole part of the stretch (in points), not divided by
// the screen scale; a stretch below one point is taken as it is (its whole
// part would leave a box of nothing).
TEST_F(TextEditControllerTest, FullScreenOverASourceRectangleStretchesTheControl) {
  const double s = uikit::UIScreen::mainScreen()->scale() > 0 ? uikit::UIScreen::mainScreen()->scale() : 1;
  struct Case {
    double stretch;  // view pixels per stage pixel (0: none)
    uikit::CGRect frame;
    double points;
  } cases[] = {
      {0, {{double(int32_t(10 / s)), double(int32_t(20 / s))},
           {double(int32_t(110 / s) - int32_t(10 / s)), double(int32_t(40 / s) - int32_t(20 / s))}},
       double(int(12 / s + 0.5))},
      {2.6 * s, {{20, 40}, {200, 40}}, 24},
      {0.5 * s, {{5, 10}, {50, 10}}, 6},  // a source larger than the view shrinks as it is
  };
  for (const Case& k : cases) {
    TextEditController controller;
    RecordingField rec;
    rec.multiline = true;
    rec.bounds = {10, 110, 20, 40};
    rec.look.pixelSize = 12;
    rec.fullScreen = k.stretch;
    ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
    const uikit::CGRect f = controller.textInputView()->frame();
    EXPECT_EQ(f.origin.x, k.frame.origin.x) << k.stretch;
    EXPECT_EQ(f.origin.y, k.frame.origin.y) << k.stretch;
    EXPECT_EQ(f.size.width, k.frame.size.width) << k.stretch;
    EXPECT_EQ(f.size.height, k.frame.size.height) << k.stretch;
    EXPECT_EQ(controller.textInputView()->font().pointSize, k.points) << k.stretch;
    controller.showSoftKeyboard(nullptr, nullptr);
  }
}

// A multi-line field's session shows the lines the field shows: the text
// view starts scrolled to the field's first visible line (past its
// margins), and when the session ends the field takes over the line the
// view was scrolled to (the nearest), within the field's own range.
TEST_F(TextEditControllerTest, TheTextViewScrollsWithTheField) {
  TextEditController controller;
  RecordingField rec;
  rec.multiline = true;
  rec.text = u"1\n2\n3\n4\n5\n6\n7\n8";
  rec.firstLine = 3;
  rec.maxLine = 5;
  ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
  UITextViewZeroBottomInset* v = controller.textInputView();
  const double lh = v->font().lineHeight();
  ASSERT_GE(int(lh), 1);
  EXPECT_DOUBLE_EQ(v->contentOffset().x, controller.textViewLeftMargin());
  EXPECT_DOUBLE_EQ(v->contentOffset().y, 3 * lh + controller.textViewTopMargin());
  // A session that leaves the view where it started leaves the field's
  // lines too, far down included.
  controller.showSoftKeyboard(nullptr, nullptr);
  EXPECT_EQ(rec.firstLine, 3);
  rec.firstLine = 40;
  rec.maxLine = 60;
  ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
  controller.showSoftKeyboard(nullptr, nullptr);
  EXPECT_EQ(rec.firstLine, 40);
  rec.maxLine = 5;
  struct Case {
    double offsetLines;  // where the view was scrolled, in lines past 7 points
    int32_t first;
  } cases[] = {{1, 1}, {4.4, 4}, {9, 5}, {-2, 0}};
  for (const Case& k : cases) {
    if (!controller.textInputView()->isFirstResponder()) {
      ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
    }
    // The user scrolls the view: only vertically (x stays at the margin).
    v->userScroll({controller.textViewLeftMargin() + 55, 7 + k.offsetLines * lh});
    EXPECT_DOUBLE_EQ(v->contentOffset().x, controller.textViewLeftMargin());
    controller.showSoftKeyboard(nullptr, nullptr);
    EXPECT_EQ(rec.firstLine, k.first) << k.offsetLines;
  }
}

// A selection script gives the field during its session reaches the
// control by the next frame: a text view takes it (clamped to its text), a
// text field only a selection of the whole text; the control's own edits
// are the field's selection already and change nothing.
TEST_F(TextEditControllerTest, AFieldsNewSelectionReachesTheControl) {
  struct Case {
    bool multiline;
    int64_t start, end;
    uikit::NSRange expected;
  } cases[] = {
      {true, 1, 3, {1, 2}},
      {true, 2, 99, {2, 3}},
      {false, 1, 3, {5, 0}},  // the caret stays where typing left it
      {false, 0, 5, {0, 5}},
  };
  for (const Case& k : cases) {
    TextEditController controller;
    RecordingField rec;
    rec.multiline = k.multiline;
    rec.text = u"abcd";
    rec.selStart = rec.selEnd = 4;
    ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
    uikit::UITextControl* c = k.multiline ? static_cast<uikit::UITextControl*>(controller.textInputView())
                                          : controller.textInputField();
    ASSERT_TRUE(c->typeText(u"e"));
    controller.frameService();
    EXPECT_EQ(c->selectedRange().location, 5) << "the control's own edit";
    rec.selStart = k.start;
    rec.selEnd = k.end;
    controller.frameService();
    EXPECT_EQ(c->selectedRange().location, k.expected.location) << k.multiline << k.start << k.end;
    EXPECT_EQ(c->selectedRange().length, k.expected.length) << k.multiline << k.start << k.end;
    controller.showSoftKeyboard(nullptr, nullptr);
  }
}

// While the environment refuses edits (the application resigning active)
// the control takes no input and writes nothing to the field; once it no
// longer does, typing goes on.
TEST_F(TextEditControllerTest, NoEditsWhileTheEnvironmentRefusesThem) {
  bool resigning = false;
  TextEditController::setChangePrevented([&] { return resigning; });
  TextEditController controller;
  RecordingField rec;
  ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
  uikit::UITextField* f = controller.textInputField();
  resigning = true;
  EXPECT_FALSE(f->typeText(u"a"));
  EXPECT_TRUE(rec.writes.empty());
  resigning = false;
  EXPECT_TRUE(f->typeText(u"b"));
  EXPECT_EQ(rec.writes, std::vector<std::u16string>{u"b"});
  controller.showSoftKeyboard(nullptr, nullptr);
  TextEditController::setChangePrevented(nullptr);
}

// The field's look goes into the control: device names as fontconfig's
// families, the style, the colour, the alignment (the control's 1 is
// center), the point size from the pixel size and the screen scale.
TEST_F(TextEditControllerTest, TheControlTakesTheFieldsLook) {
  struct Case {
    std::string face, family;
    bool bold, italic;
    int32_t align, controlAlign;
  } cases[] = {
      {"_sans", "sans-serif", true, false, 2, 1},
      {"_typewriter", "monospace", false, true, 1, 2},
      {"DejaVu Serif", "DejaVu Serif", false, false, 0, 0},
      {"", "", false, false, 3, 0},  // no name: the system font; justified text shows left
  };
  const double s = uikit::UIScreen::mainScreen()->scale();
  TextEditController controller;
  for (const Case& k : cases) {
    RecordingField rec;
    rec.look.face = k.face;
    rec.look.bold = k.bold;
    rec.look.italic = k.italic;
    rec.look.align = k.align;
    rec.look.color = 0x80FF4000u;
    rec.look.pixelSize = 30 * s;
    ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
    uikit::UITextField* f = controller.textInputField();
    EXPECT_EQ(f->font().name, k.family) << k.face;
    EXPECT_EQ(f->font().bold, k.bold) << k.face;
    EXPECT_EQ(f->font().italic, k.italic) << k.face;
    EXPECT_EQ(f->font().pointSize, 30) << k.face;
    EXPECT_EQ(f->textAlignment(), k.controlAlign) << k.face;
    EXPECT_DOUBLE_EQ(f->textColor().red, 1.0);
    EXPECT_DOUBLE_EQ(f->textColor().green, 64 / 255.0);
    EXPECT_DOUBLE_EQ(f->textColor().blue, 0.0);
    EXPECT_DOUBLE_EQ(f->textColor().alpha, 128 / 255.0);
    controller.showSoftKeyboard(nullptr, nullptr);
  }
}

// A single-line field whose whole text is selected starts with the native
// text selected from version 15 (and with no version known), at its end
// before; any other selection is copied as it is, and a multi-line field
// always keeps its selection.
TEST_F(TextEditControllerTest, AWhollySelectedFieldStartsSelectedFromVersion15) {
  struct Case {
    int32_t version;
    bool multiline;
    int64_t start, end;
    int64_t location, length;
  } cases[] = {
      {0, false, 0, 5, 0, 5},  {15, false, 0, 5, 0, 5}, {14, false, 0, 5, 5, 0}, {14, false, 5, 0, 5, 0},
      {14, false, 1, 5, 1, 4}, {14, true, 0, 5, 0, 5},  {6, false, 2, 2, 2, 0},
  };
  TextEditController controller;
  for (const Case& k : cases) {
    RecordingField rec;
    rec.text = u"hello";
    rec.version = k.version;
    rec.multiline = k.multiline;
    rec.selStart = k.start;
    rec.selEnd = k.end;
    ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec)));
    uikit::UITextControl* c = k.multiline ? static_cast<uikit::UITextControl*>(controller.textInputView())
                                          : controller.textInputField();
    EXPECT_EQ(c->selectedRange().location, k.location) << k.version << " " << k.start << "-" << k.end;
    EXPECT_EQ(c->selectedRange().length, k.length) << k.version << " " << k.start << "-" << k.end;
    controller.showSoftKeyboard(nullptr, nullptr);
  }
}

// Where the control goes over the field, so that its text lines up with
// the field's: single-line fields past the system's own inset, widened by
// the field's gutter at its scale and its left margin (the clear button
// only from 80 points after that); multi-line ones keep the field's box and
// move their text by the content inset (center and right alignments have
// their own offsets). Screen scales 1 and 2.
TEST_F(TextEditControllerTest, TheControlLinesUpWithTheFieldsText) {
  struct Case {
    const char* name;
    double screenScale;
    bool multiline;
    SRECT bounds;  // pixels
    int32_t align, leftMargin;
    double fieldScale;
    uikit::CGRect frame;
    double inset[2];  // multi-line: top, left
    bool clearButton;
  } cases[] = {
      {"plain", 1, false, {10, 210, 20, 50}, 0, 0, 1, {{12, 21}, {198, 29}}, {0, 0}, true},
      {"plain at scale 2", 2, false, {20, 420, 40, 100}, 0, 0, 1, {{11, 19.8}, {199, 30.2}}, {0, 0}, true},
      {"scaled 2x, 2 pt margin", 1, false, {10, 210, 20, 50}, 0, 40, 2, {{16, 23}, {194, 27}}, {0, 0}, true},
      {"82 points wide", 1, false, {0, 84, 0, 20}, 0, 0, 1, {{2, 1}, {82, 19}}, {0, 0}, true},
      {"79 points wide", 1, false, {0, 81, 0, 20}, 0, 0, 1, {{2, 1}, {79, 19}}, {0, 0}, false},
      {"lines, centered", 1, true, {10, 210, 20, 120}, 2, 0, 1, {{10, 20}, {200, 100}}, {-7, -3}, false},
      {"lines, right, 2 pt margin, scale 2", 2, true, {20, 420, 40, 240}, 1, 40, 1, {{10, 20}, {200, 100}},
       {-8.5, 5.5}, false},
  };
  for (const Case& k : cases) {
    standin::host::DeviceProfile profile;
    profile.scale = k.screenScale;
    standin::host::setDeviceProfile(profile);
    TextEditController controller;
    RecordingField rec;
    rec.multiline = k.multiline;
    rec.bounds = k.bounds;
    rec.look.align = k.align;
    rec.look.leftMargin = k.leftMargin;
    rec.look.scaleX = rec.look.scaleY = k.fieldScale;
    ASSERT_TRUE(controller.showSoftKeyboard(&rec, makeField(rec))) << k.name;
    uikit::UITextControl* c = k.multiline ? static_cast<uikit::UITextControl*>(controller.textInputView())
                                          : controller.textInputField();
    const uikit::CGRect f = c->frame();
    EXPECT_DOUBLE_EQ(f.origin.x, k.frame.origin.x) << k.name;
    EXPECT_DOUBLE_EQ(f.origin.y, k.frame.origin.y) << k.name;
    EXPECT_DOUBLE_EQ(f.size.width, k.frame.size.width) << k.name;
    EXPECT_DOUBLE_EQ(f.size.height, k.frame.size.height) << k.name;
    if (k.multiline) {
      EXPECT_DOUBLE_EQ(controller.textInputView()->contentInset().top, k.inset[0]) << k.name;
      EXPECT_DOUBLE_EQ(controller.textInputView()->contentInset().left, k.inset[1]) << k.name;
      EXPECT_EQ(controller.textInputView()->contentInset().bottom, 0) << k.name;
    } else {
      EXPECT_EQ(controller.textInputField()->clearButtonMode(),
                k.clearButton ? uikit::UITextFieldViewMode::Always : uikit::UITextFieldViewMode::Never)
          << k.name;
    }
    controller.showSoftKeyboard(nullptr, nullptr);
  }
  standin::host::resetDeviceProfile();
}

}  // namespace
}  // namespace tq::ios
