#include "ios/app/ios_stage_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ios/app/stage_view.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/host_services.h"
#include "player/core/player/player_test_support.h"
#include "player/core/player/stage_platform.h"
#include "player/display/input/stage_screen.h"
#include "player/display/player_stage/player_stage.h"
#include "player/display/player_stage/scene_movie.h"
#include "surface/window/platform_field_editor.h"
#include "surface/window/player_window_host.h"
#include "stage/render/display_context.h"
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
  IosStageWindow w(nullptr, 1, c.get(), false, true, true, [&] { return level; });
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
  IosStageWindow w(nullptr, 1, nullptr, false, false, false, nullptr);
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

class IosStageWindowDisplay : public testing::PlayerTest {
 protected:
  void SetUp() override {
    standin::uikit::UIApplication::sharedApplication()->reset();
    testing::PlayerTest::SetUp();
    controller = standin::Ref<CTStandaloneViewController>(
        new CTStandaloneViewController(nullptr, nullptr, nullptr, false, 3));
    controller->view();
    host = player_->windowHost();
    window = new IosStageWindow(host, 1, controller.get(), false, false, false, nullptr);
    host->setPlatformWindow(window);
    PlayerStage::Window w;
    w.platform = window;
    playerEntry(player_, kCallbackEntry, [&] {
      auto s = std::make_unique<PlayerStage>(*player_, "", w);
      stage = s.get();
      player_->setScreen(std::move(s));
    });
  }
  void TearDown() override {
    // As the application does: the window's context goes before the window.
    stage->screen().detachPlatform();
    host->setPlatformWindow(nullptr);
    testing::PlayerTest::TearDown();
  }
  void step() {
    clock_->advanceMicroseconds(16667);
    player_->DoPlay(true);
  }
  standin::Ref<CTStandaloneViewController> controller;
  PlayerWindowHost* host = nullptr;
  IosStageWindow* window = nullptr;
  PlayerStage* stage = nullptr;
};

// The first display request only makes the context (that update draws
// nothing, and it is never asked again); the software engine's context
// serves whichever type is asked; without a content size the stage takes
// the movie's; the view rectangle is the stage view's pixels.
TEST_F(IosStageWindowDisplay, TheFirstRequestMakesTheContextAndDrawsNothing) {
  const std::vector<uint8_t> movie = testing::sceneMovie().file(moviewriter::BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
  EXPECT_TRUE(window->clientRect().isEmpty());
  player_->DoPlay(true);
  ASSERT_NE(stage->displayContext(), nullptr);
  EXPECT_EQ(stage->displayContext()->framesPresented(), 0);
  EXPECT_EQ(stage->screen().creations(),
            (std::vector<std::string>{"Creating display context type 0 mode 0 size 64x48"}));
  step();
  EXPECT_EQ(stage->displayContext()->framesPresented(), 1);
  step();  // the scene changes every frame: each later update presents
  EXPECT_EQ(stage->displayContext()->framesPresented(), 2);
  EXPECT_EQ(stage->screen().creations().size(), 1u);
  EXPECT_FALSE(window->firstFrameLatch());
  EXPECT_TRUE(window->isReadyToDraw());
  EXPECT_TRUE(window->platformCheck());
  EXPECT_FALSE(window->usesGpuRendering());
  DisplayContext* second = window->createDisplayContext(1, 3, 32, 16, 32, 16);
  ASSERT_NE(second, nullptr);
  delete second;
  const standin::coregraphics::CGRect bounds = controller->stageView()->bounds();
  const double scale = standin::uikit::UIScreen::mainScreen()->scale();
  const SRECT view = window->viewRect();
  EXPECT_EQ(view.xmin, 0);
  EXPECT_EQ(view.xmax, int32_t(bounds.size.width * scale));
  EXPECT_EQ(view.ymax, int32_t(bounds.size.height * scale));
  EXPECT_GT(view.xmax, 0);
}

// Until the first display request has made the context the window makes
// the host's surfaces: software pixels of the size and format, under the
// caller's lock owner (the caller's buffers may outlive the player); a
// format without storage gives none; once the context exists the window
// is not asked.
TEST_F(IosStageWindowDisplay, TheWindowMakesSurfacesUntilTheContextExists) {
  struct Owner final : PixelLockOwner {
    SpinLock& pixelLock() override { return lock; }
    SpinLock lock;
  } owner;
  std::unique_ptr<PixelBuffer> surface(host->createSurface(16, 8, PixelBuffer::k32BitAlpha, 0x10100, &owner));
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->width(), 16);
  EXPECT_EQ(surface->height(), 8);
  EXPECT_EQ(surface->format(), PixelBuffer::k32BitAlpha);
  EXPECT_EQ(surface->lockOwner(), &owner);
  ASSERT_TRUE(surface->lock(nullptr, 0));
  ASSERT_NE(surface->bits(), nullptr);
  surface->unlock(0);
  EXPECT_EQ(host->createSurface(16, 8, PixelBuffer::k16Bit, 0x100, &owner), nullptr);

  const std::vector<uint8_t> movie = testing::sceneMovie().file(moviewriter::BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
  player_->DoPlay(true);
  ASSERT_NE(stage->displayContext(), nullptr);
  EXPECT_EQ(host->createSurface(16, 8, PixelBuffer::k32BitAlpha, 0x10100, &owner), nullptr);
}

// The client area is the content size in device pixels; in full screen (the
// status bar hidden) a full-screen source rectangle gives its size instead.
// Full screen keeps the interactive flag it is told, and changes the view
// only when the state differs.
TEST_F(IosStageWindowDisplay, ClientAreaAndFullScreen) {
  auto* app = standin::uikit::UIApplication::sharedApplication();
  const double scale = standin::uikit::UIScreen::mainScreen()->scale();
  controller->stageView()->setContentSize({100.5, 40});
  SRECT r = window->clientRect();
  EXPECT_EQ(r.xmin, 0);
  EXPECT_EQ(r.ymin, 0);
  EXPECT_EQ(r.xmax, int32_t(100.5 * scale));
  EXPECT_EQ(r.ymax, int32_t(40 * scale));
  EXPECT_FALSE(window->isFullScreen());
  EXPECT_TRUE(window->setFullScreen(true, false));
  EXPECT_TRUE(app->isStatusBarHidden());
  EXPECT_TRUE(window->isFullScreen());
  EXPECT_FALSE(window->isFullScreenInteractive());
  EXPECT_TRUE(window->setFullScreen(true, true));
  EXPECT_TRUE(window->isFullScreenInteractive());
  // Full screen without a source rectangle: still the view's size.
  r = window->clientRect();
  EXPECT_EQ(r.xmax, int32_t(100.5 * scale));
  // The platform's stage support, as the application's host services make it.
  player_->setHostServices(std::make_unique<IosHostServices>());
  auto* adapter = dynamic_cast<StagePlatformAdapter*>(stage->stageSupport());
  ASSERT_NE(adapter, nullptr);
  adapter->setFullScreenSourceRect(false, 10, 20, 320, 200, 14);
  r = window->clientRect();
  EXPECT_EQ(r.xmin, 0);
  EXPECT_EQ(r.ymin, 0);
  EXPECT_EQ(r.xmax, 320);
  EXPECT_EQ(r.ymax, 200);
  window->setFullScreen(false, true);
  EXPECT_FALSE(app->isStatusBarHidden());
  EXPECT_EQ(window->clientRect().xmax, int32_t(100.5 * scale));
}

}  // namespace
}  // namespace tq::ios
