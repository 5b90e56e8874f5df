/*
 * Checks how the iOS and worker stage adapters, the cursor and capability objects and the player's
 * full-screen permissions answer requests. Setters return an error number, 0 for an accepted
 * request, so a refusal is identified by its number. The tests that enter full screen put a
 * FullScreenWindow into the player's window host, send requests through a stage built on that
 * host, and take the window out before they end.
 */
#include "player/core/player/stage_platform.h"

#include <gtest/gtest.h>

#include <memory>

#include "player/core/player/core_player.h"
#include "player/core/player/player_test_support.h"
#include "surface/window/player_window_host.h"

namespace tq {
namespace {

// A window that enters full screen when asked.
class FullScreenWindow final : public DefaultPlayerWindow {
 public:
  using DefaultPlayerWindow::DefaultPlayerWindow;
  bool isFullScreen() override { return on_; }
  bool setFullScreen(bool on, bool interactive) override {
    on_ = on;
    interactiveFullScreen_ = interactive;
    return true;
  }

 private:
  bool on_ = false;
};

class StagePlatformTest : public testing::PlayerTest {};

TEST_F(StagePlatformTest, IosAndWorkerVariants) {
  IosHostServices services;
  auto stage = services.createDisplaySupport(player_, nullptr, nullptr);
  EXPECT_TRUE(stage->supportsOrientationChange());
  auto caps = services.createCapabilitiesProvider(nullptr);
  EXPECT_STREQ(static_cast<CapabilitiesProvider*>(caps.get())->touchscreenType(), "finger");
  EXPECT_STREQ(CapabilitiesProvider(2).touchscreenType(), "stylus");
  EXPECT_STREQ(CapabilitiesProvider(0).touchscreenType(), "none");
  WorkerStageAdapter worker(player_, nullptr, nullptr, player_->windowHost());
  EXPECT_FALSE(worker.supportsOrientationChange());
  EXPECT_STREQ(worker.deviceOrientation(), "default");
  EXPECT_FALSE(worker.allowsFullScreen());
  EXPECT_EQ(worker.setDisplayState("normal", true, nullptr), 3200);  // no native window
  // The refusal above came from the closed native window alone: with this flag set the same
  // request is accepted.
  worker.setNativeWindowOpen(true);
  EXPECT_EQ(worker.setDisplayState("normal", true, nullptr), 0);
  // On iOS the cursor cannot be set and reads null.
  auto mouse = services.createMouseSupport(nullptr);
  auto* cursor = static_cast<MouseCursorAdapter*>(mouse.get());
  EXPECT_EQ(cursor->setCursor("hand"), 0);
  EXPECT_EQ(cursor->cursor(), nullptr);
  MouseCursorAdapter desktop(nullptr, true);
  EXPECT_EQ(desktop.setCursor("hand"), 0);
  EXPECT_STREQ(desktop.cursor(), "hand");
  // A cursor that can be set checks its argument: an unknown name gives 2008 and null gives 2007,
  // the pair setDisplayState also uses.
  EXPECT_EQ(desktop.setCursor("pointer"), 2008);
  EXPECT_EQ(desktop.setCursor(nullptr), 2007);
}

TEST_F(StagePlatformTest, DisplayStateNeedsAUserEventForFullScreen) {
  PlayerWindowHost* host = player_->windowHost();
  ASSERT_NE(host, nullptr);
  host->setPlatformWindow(new FullScreenWindow(host));
  IosStageAdapter stage(player_, nullptr, nullptr, host);
  EXPECT_EQ(stage.setDisplayState(nullptr, true, nullptr), 2007);
  EXPECT_EQ(stage.setDisplayState("maximised", true, nullptr), 2008);
  // The second argument says whether a user event is behind the request. Without one, full screen
  // is refused and the state stays normal, but a request for normal still passes.
  EXPECT_EQ(stage.setDisplayState("fullScreen", false, nullptr), 2152);
  EXPECT_STREQ(stage.displayState(), "normal");
  EXPECT_EQ(stage.setDisplayState("normal", false, nullptr), 0);
  EXPECT_EQ(stage.setDisplayState("fullScreenInteractive", true, nullptr), 0);
  EXPECT_STREQ(stage.displayState(), "fullScreenInteractive");
  EXPECT_EQ(stage.setDisplayState("fullScreen", true, nullptr), 0);
  EXPECT_STREQ(stage.displayState(), "fullScreen");
  // The window is still full screen here. With the third flag set even the return to normal is
  // refused, although the first two flags are true as well.
  IosStageAdapter modal(player_, nullptr, nullptr, host, FullScreenPermissions{true, true, true});
  EXPECT_EQ(modal.setDisplayState("normal", true, nullptr), 2152);
  IosStageAdapter denied(player_, nullptr, nullptr, host, FullScreenPermissions{false, false, false});
  EXPECT_EQ(denied.setDisplayState("fullScreen", true, nullptr), 2152);
  EXPECT_EQ(denied.setDisplayState("fullScreenInteractive", true, nullptr), 2152);
  EXPECT_FALSE(denied.allowsFullScreen());
  host->setPlatformWindow(nullptr);
}

// The embedding's two full-screen permissions reach the stages made for
// the player: either one allows full screen, only the interactive one the
// interactive state.
TEST_F(StagePlatformTest, TheEmbeddingsFullScreenPermissionsReachTheStage) {
  PlayerWindowHost* host = player_->windowHost();
  ASSERT_NE(host, nullptr);
  host->setPlatformWindow(new FullScreenWindow(host));
  IosHostServices services;
  struct Case {
    bool allowed, interactive;
    bool anyAllowed;
    int plain, interactiveState;
  };
  // A row holds the two permissions, then the expected answers. In the third row {false, true}
  // still gives 0 for plain full screen; in the second {true, false} gives 2152 for the
  // interactive state only.
  for (const Case& c : {Case{true, true, true, 0, 0}, Case{true, false, true, 0, 2152},
                        Case{false, true, true, 0, 0}, Case{false, false, false, 2152, 2152}}) {
    SCOPED_TRACE(::testing::Message() << c.allowed << c.interactive);
    player_->setFullScreenPermissions(c.allowed, c.interactive);
    EXPECT_EQ(player_->isFullScreenAllowed(), c.anyAllowed);
    EXPECT_EQ(player_->isInteractiveFullScreenAllowed(), c.interactive);
    // Each row makes a new stage after the permissions are set, so it tests what the services hand
    // over at creation.
    auto support = services.createDisplaySupport(player_, nullptr, nullptr);
    auto* stage = static_cast<StagePlatformAdapter*>(support.get());
    EXPECT_EQ(stage->allowsFullScreen(), c.anyAllowed);
    EXPECT_EQ(stage->setDisplayState("fullScreen", true, nullptr), c.plain);
    EXPECT_EQ(stage->setDisplayState("normal", true, nullptr), 0);
    EXPECT_EQ(stage->setDisplayState("fullScreenInteractive", true, nullptr), c.interactiveState);
    EXPECT_EQ(stage->setDisplayState("normal", true, nullptr), 0);
  }
  player_->setFullScreenPermissions(true, true);
  host->setPlatformWindow(nullptr);
}

TEST_F(StagePlatformTest, FullScreenSizeAndSourceRectangle) {
  IosStageAdapter stage(player_, nullptr, nullptr, nullptr);
  struct Case {
    int32_t aspect, w, h;
  };
  // The view is 2048 by 1536 pixels at scale 2, so 1024 by 768 after scaling. Aspect 1 swaps the
  // sides, 2 and 0 keep them, and 3 gives no size.
  for (const Case& c : {Case{1, 768, 1024}, Case{2, 1024, 768}, Case{0, 1024, 768}, Case{3, 0, 0}}) {
    stage.setView(2048, 1536, 2.0f, c.aspect);
    EXPECT_EQ(stage.fullScreenWidth(), c.w) << c.aspect;
    EXPECT_EQ(stage.fullScreenHeight(), c.h) << c.aspect;
  }
  // Edges rounded to nearest with ties to even, limited, inverted is empty.
  EXPECT_EQ(StagePlatformAdapter::rectangleToSRECT(false, 0.5, 1.5, 10, 10), (SRECT{0, 10, 2, 12}));
  // Edges are summed before they are rounded: above, 0.5 + 10 is 10.5 and becomes 10, while 1.5 +
  // 10 is 11.5 and becomes 12. Here an edge far out of range stops at -(2^30 - 1).
  EXPECT_EQ(StagePlatformAdapter::rectangleToSRECT(false, -1e12, 0, 1, 1).xmin, -1073741823);
  EXPECT_TRUE(StagePlatformAdapter::rectangleToSRECT(false, 10, 10, -5, 5).isEmpty());
  EXPECT_TRUE(StagePlatformAdapter::rectangleToSRECT(true, 0, 0, 1, 1).isEmpty());
  SRECT r;
  stage.setFullScreenSourceRect(false, 0, 0, 5000, 100, 16);
  ASSERT_TRUE(stage.fullScreenSourceRect(&r));
  EXPECT_EQ(r, (SRECT{0, 2880, 0, 100}));
  // iOS content after version 16 cannot change it.
  stage.setFullScreenSourceRect(true, 0, 0, 0, 0, 17);
  EXPECT_TRUE(stage.fullScreenSourceRect(&r));
  // A true first argument passes no rectangle; at version 16 that clears the stored one, so the
  // getter reports false.
  stage.setFullScreenSourceRect(true, 0, 0, 0, 0, 16);
  EXPECT_FALSE(stage.fullScreenSourceRect(&r));
}

}  // namespace
}  // namespace tq
