#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ios/text_input/ct_stage_text.h"
#include "ios/text_input/main_loop_test_support.h"
#include "ios/text_input/stage_pan.h"
#include "surface/window/device_font_cache.h"
#include "standin/host/device_profile.h"
#include "standin/uikit/application.h"

namespace tq::ios {
namespace {

using standin::coregraphics::CGRect;

struct RecordingListener final : StageTextListener {
  std::vector<std::string> log;
  bool preventActivating = false;
  bool preventReturn = false;
  SRECT keyboard;
  void focusChanged(bool in) override { log.push_back(in ? "focusIn" : "focusOut"); }
  void textChanged() override { log.push_back("change"); }
  bool softKeyboardActivating() override {
    log.push_back("activating");
    return preventActivating;
  }
  void softKeyboardActivate(const SRECT& k) override {
    keyboard = k;
    log.push_back("activate");
  }
  void softKeyboardDeactivate(const char* trigger) override { log.push_back(std::string("deactivate ") + trigger); }
  bool keyEvent(int32_t charCode, int32_t, bool down) override {
    log.push_back((down ? "keyDown " : "keyUp ") + std::to_string(charCode));
    return preventReturn;
  }
  void viewPortApplied() override { log.push_back("complete"); }
  int count(const std::string& what) const { return int(std::count(log.begin(), log.end(), what)); }
};

// A stage text on the offscreen stage view with a view port set, as the
// natives leave one after `stage` and `viewPort`.
struct Fixture {
  RecordingListener listener;
  CTStageText text;
  StageTextPlacement placement;
  explicit Fixture(int32_t movieVersion = 0, bool multiline = false, DeviceFontCache* fonts = nullptr)
      : text(&listener, StageTextEnvironment{movieVersion, multiline, fonts}) {
    text.setFontSize(12);
    text.setStage(placement);
    SRECT r;
    r.xmin = 10, r.xmax = 110, r.ymin = 20, r.ymax = 50;
    text.updateViewPort(&placement, r);
    listener.log.clear();
  }
  uikit::UITextControl* control() { return text.controller()->textView(); }
  ~Fixture() { text.clearStage(); }
};

TEST(StageTextController, TypingAndPastingAgainstRestrictAndMaxChars) {
  struct Step {
    std::u16string typed;
    bool accepted;
  };
  struct Case {
    const char* label;
    std::u16string restrict;
    int32_t maxChars;
    std::vector<Step> steps;
    std::u16string result;
  };
  const std::vector<Case> cases = {
      {"digits, three at most", u"0-9", 3, {{u"4", true}, {u"a", false}, {u"2", true}, {u"7", true}, {u"9", false}}, u"427"},
      {"a paste longer than the room is refused whole", u"", 3, {{u"ab", true}, {u"cd", false}, {u"c", true}}, u"abc"},
      {"a paste with one refused unit is refused whole", u"a-z", 0, {{u"abc1", false}, {u"abc", true}}, u"abc"},
      {"a negative maximum never refuses", u"", -1, {{u"abcdef", true}}, u"abcdef"},
      {"no maximum", u"", 0, {{std::u16string(100000, u'x'), true}}, std::u16string(100000, u'x')},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (!c.restrict.empty()) f.text.setRestrict(c.restrict);
    f.text.setMaxChars(c.maxChars);
    f.text.assignFocus();
    ASSERT_TRUE(f.control()->isFirstResponder()) << c.label;
    int changes = 0;
    for (const Step& s : c.steps) {
      EXPECT_EQ(f.control()->typeText(s.typed), s.accepted) << c.label;
      changes += s.accepted;
    }
    EXPECT_TRUE(f.text.text() == c.result) << c.label << ": " << f.text.text().size() << " units";
    // One "change" for each edit that happened, none for a refused one.
    EXPECT_EQ(f.listener.count("change"), changes) << c.label;
    f.text.endEditing();
  }
}

TEST(StageTextController, DeletingWhileLongerThanTheMaximumFollowsTheSwitch) {
  struct Case {
    int32_t version;
    int deleted;
    bool accepted;
  };
  // Version 14 and later (and no script at all) refuse a deletion that
  // still leaves more than the maximum; older content may delete.
  for (Case c : {Case{14, 1, false}, Case{13, 1, true}, Case{0, 1, false}, Case{14, 2, true}, Case{13, 2, true}}) {
    Fixture f(c.version);
    f.text.setText(u"abcde");
    f.text.setMaxChars(3);
    f.text.assignFocus();
    f.control()->setSelectedRange({5 - c.deleted, c.deleted});
    EXPECT_EQ(f.control()->typeText(u""), c.accepted) << "version " << c.version << " deleting " << c.deleted;
  }
}

TEST(StageTextController, SingleLineSelectionTabsAndClearButton) {
  Fixture f;
  f.text.setText(u"a\tb");
  EXPECT_EQ(f.text.text(), u"a b");
  EXPECT_EQ(f.text.selectionAnchorIndex(), -1);
  EXPECT_EQ(f.text.selectionActiveIndex(), -1);
  f.text.selectRange(1, 2);
  EXPECT_EQ(f.control()->selectedRange().length, 0);
  f.text.selectRange(0, 3);
  EXPECT_EQ(f.control()->selectedRange().length, 3);

  auto* field = static_cast<uikit::UITextField*>(f.control());
  struct Mode {
    const char16_t* name;
    uikit::UITextFieldViewMode mode;
  };
  for (Mode m : {Mode{u"never", uikit::UITextFieldViewMode::Never}, Mode{u"always", uikit::UITextFieldViewMode::Always},
                 Mode{u"unlessEditing", uikit::UITextFieldViewMode::UnlessEditing},
                 Mode{u"ALWAYS", uikit::UITextFieldViewMode::WhileEditing},
                 Mode{u"", uikit::UITextFieldViewMode::WhileEditing}}) {
    f.text.setClearButtonMode(m.name);
    EXPECT_EQ(field->clearButtonMode(), m.mode);
  }
  // Read-only: no clear button, and the keyboard goes.
  f.text.assignFocus();
  ASSERT_TRUE(field->isFirstResponder());
  f.text.setEditable(false);
  EXPECT_EQ(field->clearButtonMode(), uikit::UITextFieldViewMode::Never);
  EXPECT_FALSE(field->isFirstResponder());
  f.text.setClearButtonMode(u"always");
  EXPECT_EQ(field->clearButtonMode(), uikit::UITextFieldViewMode::Never);
  f.text.assignFocus();
  EXPECT_FALSE(field->isFirstResponder());
}

TEST(StageTextController, MultiLineSelectionIsClampedAndOrdered) {
  Fixture f(0, true);
  f.text.setText(u"hello\tworld");
  EXPECT_EQ(f.text.text(), u"hello\tworld");
  struct Case {
    int32_t a, b, start, end;
  };
  for (Case c : {Case{2, 4, 2, 4}, Case{4, 2, 2, 4}, Case{-1, 3, 3, 11}, Case{50, 0, 0, 11}, Case{11, 11, 11, 11}}) {
    f.text.selectRange(c.a, c.b);
    EXPECT_EQ(f.text.selectionAnchorIndex(), c.start) << c.a << "," << c.b;
    EXPECT_EQ(f.text.selectionActiveIndex(), c.end) << c.a << "," << c.b;
  }
}

TEST(StageTextController, KeyboardLifeAndTheReturnKey) {
  standin::host::DeviceProfile profile;
  profile.scale = 2;
  standin::host::setDeviceProfile(profile);
  {
    Fixture f;
    f.text.assignFocus();
    EXPECT_EQ(f.listener.log, (std::vector<std::string>{"activating", "focusIn", "activate"}));
    // The keyboard along the bottom of the screen, in pixels.
    CGRect screen = uikit::UIScreen::mainScreen()->bounds();
    double h = uikit::UIKeyboard::height();
    EXPECT_EQ(f.listener.keyboard.xmin, 0);
    EXPECT_EQ(f.listener.keyboard.xmax, int(2 * screen.size.width));
    EXPECT_EQ(f.listener.keyboard.ymin, int(2 * (screen.size.height - h)));
    EXPECT_EQ(f.listener.keyboard.ymax, int(2 * screen.size.height));
    // The control scrolled into what the keyboard leaves.
    EXPECT_EQ(f.text.controller()->lastPanArea().size.height, screen.size.height - h);

    f.listener.log.clear();
    f.listener.preventReturn = true;
    static_cast<uikit::UITextField*>(f.control())->pressReturn();
    EXPECT_EQ(f.listener.log, (std::vector<std::string>{"keyDown 13", "keyUp 13"}));
    EXPECT_TRUE(f.control()->isFirstResponder());

    f.listener.log.clear();
    f.listener.preventReturn = false;
    static_cast<uikit::UITextField*>(f.control())->pressReturn();
    EXPECT_EQ(f.listener.log,
              (std::vector<std::string>{"keyDown 13", "keyUp 13", "focusOut", "deactivate userTriggered"}));

    // Script code taking the keyboard away is content-triggered.
    f.text.assignFocus();
    f.listener.log.clear();
    f.text.endEditing();
    EXPECT_EQ(f.listener.log, (std::vector<std::string>{"focusOut", "deactivate contentTriggered"}));

    // A prevented activating event keeps the control from editing.
    f.listener.log.clear();
    f.listener.preventActivating = true;
    f.text.assignFocus();
    EXPECT_FALSE(f.control()->isFirstResponder());
    EXPECT_EQ(f.listener.log, (std::vector<std::string>{"activating"}));
  }
  standin::host::resetDeviceProfile();
}

// A stage text low on the screen moves the stage up while its keyboard is
// up (centred in what the keyboard leaves, at most the keyboard's height)
// and back when it goes; with panning off the stage stays.
TEST(StageTextController, ALowStageTextPansTheStageWhileItsKeyboardIsUp) {
  const CGRect screen = uikit::UIScreen::mainScreen()->bounds();
  const double k = uikit::UIKeyboard::height();
  const double visible = screen.size.height - k;
  struct Case {
    double top;  // the view port's top, pixels at scale 1
    bool panning;
    double shift;
  } cases[] = {
      {20, true, 0},
      {visible - 10, true, std::min(visible - 10 - (visible - 30) / 2, k)},
      {screen.size.height - 40, true, k},
      {screen.size.height - 40, false, 0},
  };
  testing_support::runMainLoopFor(1);  // an earlier test's moves end
  for (const Case& c : cases) {
    StageViewPan::shared().setPanningEnabled(c.panning);
    Fixture f;
    SRECT r;
    r.xmin = 10, r.xmax = 110, r.ymin = int32_t(c.top), r.ymax = int32_t(c.top) + 30;
    f.text.updateViewPort(&f.placement, r);
    f.text.assignFocus();
    EXPECT_EQ(StageViewPan::shared().shift(), c.shift) << c.top;
    testing_support::runMainLoopFor(0.3);  // the move ends
    f.text.endEditing();
    EXPECT_EQ(StageViewPan::shared().shift(), 0) << c.top;
    testing_support::runMainLoopFor(0.3);
  }
  StageViewPan::shared().setPanningEnabled(true);
}

// "UIAppFonts" of the bundle's Info.plist: each entry split at its first
// dot keys the part before it by the part after it; entries without a dot
// or of another type are left out; a family equal to a key is replaced
// before the face is chosen, others go through the device aliases.
TEST(StageTextController, TheApplicationFontTableReplacesAFamilyEqualToAKey) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tq-app-fonts-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>UIAppFonts</key><array>"
         "<string>Brush.Script.otf</string><string>DejaVuSerif.ttf</string><string>NoDot</string>"
         "<integer>7</integer><string>../Outside.ttc</string></array></dict></plist>\n";
  standin::Ref<standin::foundation::NSBundle> bundle = standin::foundation::NSBundle::bundleWithPath(dir.string());
  ASSERT_TRUE(bundle);
  const std::map<std::string, std::string> table = CTStageText::readApplicationFonts(*bundle);
  EXPECT_EQ(table, (std::map<std::string, std::string>{{"Script.otf", "Brush"}, {"ttf", "DejaVuSerif"}, {"./Outside.ttc", ""}}));
  CTStageText::setApplicationFonts(table);
  {
    Fixture f;
    struct Case {
      const char16_t* family;
      const char* resolved;
    } cases[] = {{u"ttf", "DejaVuSerif"}, {u"Script.otf", "Brush"}, {u"Brush", "Brush"}, {u"_sans", "sans-serif"},
                 {u"TTF", "TTF"}, {u"", "SFUIText"}};
    for (const Case& c : cases) {
      f.text.setFontFamily(std::u16string(c.family));
      EXPECT_EQ(f.text.resolvedFamily(), c.resolved);
      EXPECT_EQ(f.text.fontFamily(), std::u16string(c.family)) << "the stage text keeps what script gave";
    }
  }
  CTStageText::setApplicationFonts({});
  std::filesystem::remove_all(dir);
}

TEST(StageTextController, BoldOrItalicPicksTheFamilysFirstFaceOfThatStyle) {
  Fixture f;
  // DejaVu Sans's faces, sorted: DejaVuSans, -Bold, -BoldOblique,
  // -ExtraLight, -Oblique, then the condensed ones of the same family.
  if (standin::uikit::UIFont::fontNamesForFamilyName("DejaVu Sans").empty()) GTEST_SKIP() << "no DejaVu Sans";
  struct Case {
    const char16_t* family;
    bool bold, italic;
    const char* face;
  } cases[] = {
      {u"DejaVu Sans", true, false, "DejaVuSans-Bold"},
      {u"DejaVu Sans", false, true, "DejaVuSans-Oblique"},
      {u"DejaVu Sans", true, true, "DejaVuSans-BoldOblique"},
      {u"DejaVu Sans", false, false, "DejaVu Sans"},
      {u"No Such Family", true, false, "No Such Family"},  // nothing to search: the family stays
      {u"", true, false, "SFUIText"},                      // the system family has no faces here
  };
  for (const Case& c : cases) {
    f.text.setFontFamily(std::u16string(c.family));
    f.text.setBold(c.bold);
    f.text.setItalic(c.italic);
    EXPECT_EQ(f.text.resolvedFamily(), c.face) << c.bold << c.italic;
  }
  EXPECT_EQ(standin::uikit::UIFont::systemFontName(), ".SFUIText");
  // Only installed names are fonts: the others fall back to the system font.
  EXPECT_TRUE(standin::uikit::UIFont::fontWithName("DejaVuSans-Bold", 12));
  EXPECT_TRUE(standin::uikit::UIFont::fontWithName("DejaVu Sans", 12));
  EXPECT_TRUE(standin::uikit::UIFont::fontWithName("serif", 12));
  EXPECT_FALSE(standin::uikit::UIFont::fontWithName("SFUIText", 12));
  EXPECT_FALSE(standin::uikit::UIFont::fontWithName("", 12));
}

// The platform player's cache serves the stage texts' fonts: the same face,
// size and style is made once, whichever text asks; another size or style
// is a font of its own.
TEST(StageTextController, FontsComeFromThePlatformPlayersCache) {
  DeviceFontCache fonts;
  Fixture first(0, false, &fonts), second(0, false, &fonts);
  first.text.setFontFamily(std::u16string(u"serif"));
  ASSERT_EQ(fonts.size(), 2u);  // the system font at 12, then serif at 12
  DeviceFontCache::Font serif = fonts.find("serif", 12, 0);
  ASSERT_NE(serif, nullptr);
  second.text.setFontFamily(std::u16string(u"serif"));
  EXPECT_EQ(fonts.size(), 2u);
  EXPECT_EQ(fonts.find("serif", 12, 0), serif);
  EXPECT_EQ(second.control()->font().name, first.control()->font().name);
  second.text.setBold(true);
  EXPECT_EQ(fonts.size(), 3u);
  ASSERT_NE(fonts.find("serif", 12, 2), nullptr);
  EXPECT_TRUE(static_cast<const uikit::UIFont*>(fonts.find("serif", 12, 2).get())->bold);
  EXPECT_TRUE(second.control()->font().bold);
}

TEST(StageTextController, GeometryFontsAndContentTypes) {
  standin::host::DeviceProfile profile;
  profile.scale = 2;
  profile.systemVersion = "16.0";
  standin::host::setDeviceProfile(profile);
  {
    Fixture f;
    // (10, 20, 100, 30) in pixels at screen scale 2: points halved.
    EXPECT_EQ(f.control()->frame(), (CGRect{{5, 10}, {50, 15}}));
    // Clipping keeps the control where it is on screen.
    SRECT clip;
    clip.xmin = 4, clip.xmax = 84, clip.ymin = 8, clip.ymax = 48;
    f.text.clipToRect(clip);
    ASSERT_NE(f.text.controller()->clippingView(), nullptr);
    EXPECT_EQ(f.control()->frame(), (CGRect{{3, 6}, {50, 15}}));
    EXPECT_EQ(f.control()->superview(), f.text.controller()->clippingView());
    f.text.removeClip();
    EXPECT_EQ(f.control()->frame(), (CGRect{{5, 10}, {50, 15}}));
    EXPECT_EQ(f.control()->superview(), CTStageText::offscreenStageView());

    f.text.setFontSize(24);
    EXPECT_EQ(f.control()->font().pointSize, 12);
    f.placement.viewScaleY = 1.5;
    SRECT r;
    r.xmin = 10, r.xmax = 110, r.ymin = 20, r.ymax = 50;
    f.text.updateViewPort(&f.placement, r);
    EXPECT_EQ(f.control()->font().pointSize, 18);
    EXPECT_EQ(f.text.contentScale(), 1.5);

    struct Type {
      const char16_t* name;
      bool stored;
      const char* control;
    };
    for (Type t : {Type{u"email_address", true, "emailAddress"}, Type{u"date_of_birth", true, ""},
                   Type{u"bogus", false, ""}, Type{u"otp_sms", true, "oneTimeCode"}}) {
      f.text.setContentType(std::u16string(t.name));
      if (!t.stored) continue;
      EXPECT_EQ(f.text.contentType(), std::u16string(t.name));
      EXPECT_EQ(f.control()->textContentType(), t.control);
    }
    EXPECT_EQ(f.text.contentType(), u"otp_sms");  // "bogus" was not stored
    f.text.setContentType(std::nullopt);
    EXPECT_FALSE(f.text.contentType());
    EXPECT_EQ(f.control()->textContentType(), "");
  }
  standin::host::resetDeviceProfile();
}

TEST(StageTextController, ClearingTheStageWhileTheKeyboardIsUp) {
  Fixture f(14);
  f.text.assignFocus();
  EXPECT_TRUE(f.text.clearStage());
  EXPECT_EQ(f.control()->superview(), nullptr);
  Fixture old(13);
  EXPECT_FALSE(old.text.clearStage());
}

TEST(StageTextController, AStageTextDestroyedWhileEditingTellsNoOther) {
  Fixture other;
  {
    auto going = std::make_unique<Fixture>();
    going->text.assignFocus();
    ASSERT_TRUE(going->control()->isFirstResponder());
    other.listener.log.clear();
    going.reset();
  }
  EXPECT_EQ(uikit::UIKeyboard::firstResponder(), nullptr);
  EXPECT_EQ(other.listener.log, std::vector<std::string>{});
  // The keyboard is free for the next one.
  other.text.assignFocus();
  EXPECT_TRUE(other.control()->isFirstResponder());
  other.text.endEditing();
}

TEST(StageTextController, DrawsItsTextIntoPixels) {
  Fixture f;
  f.text.setText(u"427");
  f.text.setFontSize(20);
  std::vector<uint32_t> pixels(100 * 30, 0);
  ASSERT_TRUE(f.text.drawViewPortToBitmap(reinterpret_cast<uint8_t*>(pixels.data()), 100, 30, 400));
  int inked = 0, right = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x)
      if ((pixels[size_t(y * 100 + x)] >> 24) > 128) ++inked, right = std::max(right, x);
  // Three digits of 20 px: ink, all of it in the left part of the box.
  EXPECT_GT(inked, 60);
  EXPECT_LT(right, 50);
  // Secure entry shows bullets: a different picture of the same length.
  std::vector<uint32_t> secure(100 * 30, 0);
  f.text.setDisplayAsPassword(true);
  ASSERT_TRUE(f.text.drawViewPortToBitmap(reinterpret_cast<uint8_t*>(secure.data()), 100, 30, 400));
  EXPECT_NE(secure, pixels);
  EXPECT_FALSE(f.text.drawViewPortToBitmap(nullptr, 100, 30, 400));
  EXPECT_FALSE(f.text.drawViewPortToBitmap(reinterpret_cast<uint8_t*>(pixels.data()), 100, 30, 3));
}

TEST(StageTextController, ComposedTextCommitsAsOneEdit) {
  Fixture f;
  f.text.setRestrict(std::u16string(u"\u3040-\u30FF"));
  f.text.assignFocus();
  f.listener.log.clear();
  f.control()->setMarkedText(u"\u304B", 1);
  f.control()->setMarkedText(u"\u304B\u306A", 2);
  EXPECT_EQ(f.listener.count("change"), 0);
  EXPECT_TRUE(f.control()->unmarkText());
  EXPECT_EQ(f.text.text(), u"\u304B\u306A");
  EXPECT_EQ(f.listener.count("change"), 1);
  f.control()->setMarkedText(u"ab", 2);
  EXPECT_FALSE(f.control()->unmarkText());  // refused by the restrict
  EXPECT_EQ(f.text.text(), u"\u304B\u306A");
}

}  // namespace
}  // namespace tq::ios
