/*
 * Drives the text controls the way a user would and checks the delegate calls, notifications and
 * pixels that come out. The fixture supplies a window and a keyboard height; fields added to that
 * window report to a `FieldLog`, while `Notes` listens on the default notification center, so
 * calls and notifications are kept in two separate lists. The tests compare these lists entry by
 * entry, which makes the order of events part of what is checked. Input arrives either straight
 * through the control's methods or as scenario events played by the shared application.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/coregraphics/bitmap_context.h"
#include "standin/foundation/foundation.h"
#include "standin/uikit/application.h"
#include "standin/uikit/text_controls.h"

namespace tq::standin::uikit {
namespace {

using host::ScenarioEvent;
using host::ScenarioVerb;

// Scriptable delegate: it logs the questions and the begin and end calls it receives, and answers
// from `allowBegin` and `refuse`. The log entry is written before the answer is worked out, so a
// refused edit still leaves a trace.
struct FieldLog final : UITextFieldDelegate {
  std::vector<std::string> log;
  bool allowBegin = true;
  std::u16string refuse;  // a replacement containing this is refused
  bool textFieldShouldBeginEditing(UITextField*) override {
    log.push_back("shouldBegin");
    return allowBegin;
  }
  void textFieldDidBeginEditing(UITextField*) override { log.push_back("didBegin"); }
  void textFieldDidEndEditing(UITextField*) override { log.push_back("didEnd"); }
  bool textFieldShouldChangeCharacters(UITextField*, NSRange r, const std::u16string& s) override {
    // Reads as location+length, then the replacement's size in UTF-16 units: "shouldChange 1+2 1"
    // is two units at index 1 replaced by one.
    log.push_back("shouldChange " + std::to_string(r.location) + "+" + std::to_string(r.length) + " " +
                  std::to_string(s.size()));
    // The empty check is needed because searching for an empty string matches at position 0, which
    // would refuse every edit by default.
    return refuse.empty() || s.find(refuse) == std::u16string::npos;
  }
};

// Records the keyboard's notifications and field changes in one list.
struct Notes {
  std::vector<std::string> log;
  std::vector<foundation::NSNotificationCenter::Token> tokens;
  Notes() {
    auto& c = foundation::NSNotificationCenter::defaultCenter();
    for (const char* name : {keyboard::kWillShow, keyboard::kDidShow, keyboard::kWillHide, keyboard::kDidHide,
                             UITextFieldTextDidChangeNotification}) {
      // The callback captures `this`, so a `Notes` must stay where it was built for as long as its
      // observers are registered.
      tokens.push_back(c.addObserver(name, nullptr, [this](const foundation::NSNotification& n) {
        std::string line = n.name;
        auto it = n.userInfo.find(keyboard::kFrameEndKey);
        // The frame is added to the did-show entry only; the other entries stay bare names, so
        // they compare equal to the constants.
        if (it != n.userInfo.end() && n.name == keyboard::kDidShow) line += " " + it->second;
        log.push_back(line);
      }));
    }
  }
  ~Notes() {
    // Without this, a later notification would call into a destroyed object, since the
    // notification center outlives the test.
    for (auto t : tokens) foundation::NSNotificationCenter::defaultCenter().removeObserver(t);
  }
};

class TextControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = UIWindow::make({{0, 0}, {400, 300}});
    // The height is static state shared by the whole process, so it is set again before each test.
    UIKeyboard::setHeight(100);
  }
  Ref<UITextField> addField(FieldLog* d) {
    Ref<UITextField> f = UITextField::make({{10, 10}, {100, 20}});
    // The field keeps a plain pointer and does not own the log; null means no delegate, as the
    // drawing test uses.
    f->setDelegate(d);
    window->addSubview(f);
    return f;
  }
  Ref<UIWindow> window;
};

TEST_F(TextControlsTest, FirstResponderDelegatesAndKeyboardNotificationsInOrder) {
  FieldLog a, b;
  Notes notes;
  Ref<UITextField> fa = addField(&a), fb = addField(&b);
  EXPECT_TRUE(fa->becomeFirstResponder());
  EXPECT_EQ(UIKeyboard::firstResponder(), fa.get());
  EXPECT_EQ(a.log, (std::vector<std::string>{"shouldBegin", "didBegin"}));
  // The window is 400 x 300 and the keyboard 100 high, so its top edge is at 300 - 100 = 200.
  EXPECT_EQ(notes.log, (std::vector<std::string>{keyboard::kWillShow,
                                                 std::string(keyboard::kDidShow) + " {{0, 200}, {400, 100}}"}));
  // Moving the keyboard to another control hides it for the first.
  notes.log.clear();
  EXPECT_TRUE(fb->becomeFirstResponder());
  EXPECT_EQ(a.log.back(), "didEnd");
  EXPECT_EQ(notes.log.front(), keyboard::kWillHide);
  EXPECT_EQ(notes.log[1], keyboard::kDidHide);
  EXPECT_TRUE(fb->isFirstResponder());
  // A refusing delegate, a hidden control and one outside a window stay out.
  b.allowBegin = false;
  // Gives the keyboard up first, so that the refusals below leave nobody holding it and the final
  // null check can pass.
  fb->resignFirstResponder();
  EXPECT_FALSE(fb->becomeFirstResponder());
  fa->setHidden(true);
  EXPECT_FALSE(fa->becomeFirstResponder());
  Ref<UITextField> loose = UITextField::make();
  EXPECT_FALSE(loose->becomeFirstResponder());
  EXPECT_EQ(UIKeyboard::firstResponder(), nullptr);
}

TEST_F(TextControlsTest, UserEditsAskTheDelegateAndOnlyTheyNotify) {
  FieldLog d;
  d.refuse = u"!";
  Notes notes;
  Ref<UITextField> f = addField(&d);
  f->setText(u"ab");  // code: no question, no notification
  EXPECT_FALSE(f->typeText(u"x"));  // not first responder: the keyboard is elsewhere
  ASSERT_TRUE(f->becomeFirstResponder());
  // Taking the keyboard has already filled both lists; they are emptied so the exact comparisons
  // below see edits alone.
  notes.log.clear();
  d.log.clear();
  EXPECT_TRUE(f->typeText(u"cd"));
  EXPECT_FALSE(f->typeText(u"e!"));
  f->setSelectedRange({1, 2});
  // The text is "abcd" here, as "e!" was refused. Replacing units 1 and 2 gives "aZd" with the
  // caret at 2, so the deletion that follows asks about 1+1.
  EXPECT_TRUE(f->typeText(u"Z"));
  EXPECT_EQ(f->text(), u"aZd");
  EXPECT_TRUE(f->deleteBackward());
  EXPECT_EQ(f->text(), u"ad");
  f->setSelectedRange({0, 0});
  EXPECT_FALSE(f->deleteBackward());  // nothing before the caret: no question
  EXPECT_EQ(d.log, (std::vector<std::string>{"shouldChange 2+0 2", "shouldChange 4+0 2", "shouldChange 1+2 1",
                                             "shouldChange 1+1 0"}));
  // Four questions but three notifications: the refused "e!" was asked about yet changed nothing.
  EXPECT_EQ(std::count(notes.log.begin(), notes.log.end(), UITextFieldTextDidChangeNotification), 3);
  // A composition is shown but not text until committed.
  f->setSelectedRange({2, 0});
  f->setMarkedText(u"\u304B", 1);
  EXPECT_EQ(f->text(), u"ad");
  EXPECT_TRUE(f->unmarkText());
  EXPECT_EQ(f->text(), u"ad\u304B");
  // Selections are clamped to the text.
  f->setSelectedRange({-5, 100});
  EXPECT_EQ(f->selectedRange().location, 0);
  // The text is now three units long, "ad" plus the committed character, so a range running past
  // both ends shrinks to 0+3.
  EXPECT_EQ(f->selectedRange().length, 3);
}

TEST_F(TextControlsTest, ScenarioTextGoesToTheControlWithTheKeyboard) {
  FieldLog d;
  Ref<UITextField> f = addField(&d);
  ScenarioEvent text;
  text.verb = ScenarioVerb::Text;
  // The literal is split because a hex escape takes every hex digit after it: "\xAC1" would
  // swallow the "1".
  text.text = "\xE2\x82\xAC" "1\xF0\x9F\x98\x80";
  UIApplication::sharedApplication()->playScenarioEvents({text});
  EXPECT_EQ(f->text(), u"");  // nobody has the keyboard
  ASSERT_TRUE(f->becomeFirstResponder());
  ScenarioEvent compose;
  compose.verb = ScenarioVerb::Compose;
  compose.text = "ka";
  compose.id = 2;
  UIApplication::sharedApplication()->playScenarioEvents({compose});
  EXPECT_EQ(f->markedText(), u"ka");
  UIApplication::sharedApplication()->playScenarioEvents({text});
  // One copy of the text shows two things: the event played before the field had the keyboard was
  // dropped rather than queued, and committed text replaces the pending "ka" instead of following
  // it.
  EXPECT_EQ(f->text(), u"\u20AC1\U0001F600");
  EXPECT_EQ(f->markedText(), u"");
  f->resignFirstResponder();
}

// Malformed input yields one U+FFFD per byte, not per sequence: the overlong pair gives two, the
// encoded surrogate three and the truncated character two.
TEST_F(TextControlsTest, Utf8IntoUtf16) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  for (const Case& c : std::vector<Case>{{"a\xC3\xA9", u"a\u00E9"},
                                         {"\xF0\x9F\x98\x80", u"\U0001F600"},
                                         {"\xC0\xAF", u"\uFFFD\uFFFD"},
                                         {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                                         {"\xE3\x81", u"\uFFFD\uFFFD"},
                                         {"", u""}}) {
    EXPECT_TRUE(utf16FromUtf8(c.in) == c.out) << c.in;
  }
}

TEST_F(TextControlsTest, DrawsBackgroundBorderAndAlignedText) {
  Ref<UITextField> f = addField(nullptr);
  f->setFrame({{0, 0}, {60, 20}});
  f->setBackgroundColor({1, 1, 1, 1});
  f->setBorderWidth(1);
  f->setBorderColor({1, 0, 0, 1});
  f->setFont(UIFont::systemFontOfSize(14));
  f->setText(u"88");
  auto draw = [&](int alignment) {
    f->setTextAlignment(alignment);
    std::vector<uint32_t> px(60 * 20, 0);
    auto* space = coregraphics::CGColorSpaceCreateDeviceRGB();
    // A row takes 240 bytes: 60 pixels of 4 bytes each.
    auto* ctx = coregraphics::CGBitmapContextCreate(px.data(), 60, 20, 8, 240, space, 0x2002);
    coregraphics::CGColorSpaceRelease(space);
    // Flips the context, whose origin is at the bottom left, so that the control's y = 0 lands on
    // the first row of `px`.
    coregraphics::CGContextTranslateCTM(ctx, 0, 20);
    coregraphics::CGContextScaleCTM(ctx, 1, -1);
    f->renderInContext(ctx);
    coregraphics::CGContextRelease(ctx);
    return px;
  };
  std::vector<uint32_t> left = draw(0), right = draw(2);
  EXPECT_EQ(left[0], 0xFFFF0000u);           // the border's corner
  // Counts columns holding at least one dark pixel, judged by the low (blue) byte. The red border
  // has no blue either and would count as ink, so the rows scanned and the ranges passed in stay
  // clear of the edges.
  auto inkColumns = [](const std::vector<uint32_t>& px, int from, int to) {
    int n = 0;
    for (int x = from; x < to; ++x)
      for (int y = 2; y < 18; ++y)
        if ((px[size_t(y * 60 + x)] & 0xFF) < 0x80) {  // dark: glyph ink over white
          ++n;
          // One dark pixel is enough; going on would count pixels rather than columns.
          break;
        }
    return n;
  };
  EXPECT_GT(inkColumns(left, 2, 30), 4);
  // The empty far side is what proves the alignment; ink on the near side alone would also fit
  // text spread over the whole width.
  EXPECT_EQ(inkColumns(left, 40, 58), 0);
  EXPECT_EQ(inkColumns(right, 2, 25), 0);
  EXPECT_GT(inkColumns(right, 30, 58), 4);
}

}  // namespace
}  // namespace tq::standin::uikit
