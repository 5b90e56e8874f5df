#include "ios/app/ios_stage_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ios/app/stage_view.h"
#include "player/window/platform_field_editor.h"
#include "standin/uikit/application.h"

namespace tq::ios {
namespace {

TEST(IosStageWindow, OrientationNames) {
  EXPECT_EQ(interfaceOrientationFromName("default"), 1);
  EXPECT_EQ(interfaceOrientationFromName("upsideDown"), 2);
  EXPECT_EQ(interfaceOrientationFromName("rotatedRight"), 3);
  EXPECT_EQ(interfaceOrientationFromName("rotatedLeft"), 4);
  EXPECT_EQ(interfaceOrientationFromName("sideways"), 0);
  EXPECT_EQ(interfaceOrientationFromName(nullptr), 0);
}

// The descriptor's ratio and auto-orientation reach the controller; the
// stage reads the controller's orientation; a name outside the four asks
// orientation 0; the aspect ratio asks its orientation for old content or
// across a pending one, and only the ratio otherwise.
TEST(IosStageWindow, TheControllerHoldsTheOrientation) {
  standin::uikit::UIApplication::sharedApplication()->reset();
  standin::Ref<CTStandaloneViewController> c(new CTStandaloneViewController(nullptr, nullptr, nullptr, false, 3));
  int32_t level = 81;
  IosStageWindow w("cpu", c.get(), false, true, true, [&] { return level; });
  EXPECT_EQ(c->aspectRatio(), 2);
  EXPECT_TRUE(w.autoOrients());
  EXPECT_STREQ(w.orientation(), "rotatedRight");  // the landscape tablet's status bar
  std::vector<std::string> names;
  ASSERT_TRUE(w.supportedOrientations(&names));
  EXPECT_EQ(names, (std::vector<std::string>{"default", "rotatedLeft", "rotatedRight", "upsideDown"}));
  w.setOrientation("rotatedLeft");
  EXPECT_EQ(c->pendingOrientation(), 4);
  w.setAspectRatio("landscape");  // pending landscape: the ratio only
  EXPECT_EQ(c->pendingOrientation(), 4);
  w.setAspectRatio("portrait");
  EXPECT_EQ(c->aspectRatio(), 1);
  EXPECT_EQ(c->pendingOrientation(), 1);
  w.setAspectRatio("any");
  EXPECT_EQ(c->aspectRatio(), 3);
  EXPECT_EQ(c->pendingOrientation(), 1);
  level = 20;
  w.setAspectRatio("landscape");
  EXPECT_EQ(c->pendingOrientation(), 3);
  w.setOrientation("sideways");
  EXPECT_EQ(c->pendingOrientation(), 0);
  w.setAutoOrients(false);
  EXPECT_FALSE(c->autoOrients());
}

// The text rows: the system composes, a soft keyboard exists and is the
// field editor's (down without one, and hiding it ends its session), and
// password characters are masked with U+25CF.
TEST(IosStageWindow, TextInputIsTheTouchDevices) {
  IosStageWindow w("cpu", nullptr, false, false, false, nullptr);
  EXPECT_STREQ(w.imeConversionMode(), "UNKNOWN");
  EXPECT_FALSE(w.setImeConversionMode("KOREAN"));
  EXPECT_FALSE(w.setImeEnabled(true));
  EXPECT_FALSE(w.imeEnabled());
  EXPECT_TRUE(w.hasSoftKeyboard());
  EXPECT_EQ(w.platformValue(), 4);
  EXPECT_FALSE(w.hasCursor());
  struct Editor final : PlatformFieldEditor {
    bool showSoftKeyboard(NativeEditField* field, GCWeakRef*) override {
      ended += field == nullptr;
      active = false;
      return true;
    }
    bool isKeyboardActive() override { return active; }
    bool active = true;
    int ended = 0;
  } editor;
  PlatformFieldEditor* before = platformFieldEditor();
  installPlatformFieldEditor(nullptr);
  EXPECT_FALSE(w.isKeyboardActive());
  EXPECT_FALSE(w.showSoftKeyboard());
  EXPECT_FALSE(w.hideSoftKeyboard());
  installPlatformFieldEditor(&editor);
  EXPECT_TRUE(w.isKeyboardActive());
  EXPECT_TRUE(w.showSoftKeyboard());
  EXPECT_TRUE(w.hideSoftKeyboard());
  EXPECT_EQ(editor.ended, 1);
  EXPECT_FALSE(w.isKeyboardActive());
  installPlatformFieldEditor(before);
  EXPECT_TRUE(w.masksPasswords());
  std::u16string text = u"pa55";
  w.maskPassword(text.data(), 3);
  EXPECT_EQ(text, u"\u25CF\u25CF\u25CF5");
  w.maskPassword(text.data(), 0);
}

}  // namespace
}  // namespace tq::ios
