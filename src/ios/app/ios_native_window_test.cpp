#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ios/app/ios_native_window.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/host/host_clock.h"
#include "standin/uikit/application.h"

namespace tq::ios {
namespace {

using namespace standin;

// Runs what the main loop holds now (the performs of this turn).
void runNativeWindowTurn() {
  CFRunLoop::main()->perform([] { CFRunLoop::main()->stop(); });
  CFRunLoop::main()->runUntil(host::kNoDeadline);
}

struct WindowEventLog final : NativeWindowEvents {
  bool dispatchClosing() override {
    log.push_back("closing");
    return prevent;
  }
  void dispatchClose() override { log.push_back("close"); }
  void dispatchActivation(bool active) override { log.push_back(active ? "activate" : "deactivate"); }
  void dispatchBoundsChange(bool moved, bool resized, const ScreenRect&, const ScreenRect&) override {
    log.push_back(std::string("bounds") + (moved ? " moved" : "") + (resized ? " resized" : ""));
  }
  bool prevent = false;
  std::vector<std::string> log;
};

class IosNativeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::hostClock().reset(host::ClockMode::Virtual);
    uikit::UIApplication::sharedApplication()->reset();
    platform = uikit::UIWindow::make({{0, 0}, {1280, 800}});
    window = std::make_unique<IosNativeWindow>(
        NativeWindowOptions{}, [this] { idle.push_back(window->closeFromUser() ? "closed" : "kept"); },
        [this] { return systemExit; });
    window->setPlatformWindow(platform.get());
    window->setEvents(&events);
  }
  Ref<uikit::UIWindow> platform;
  std::unique_ptr<IosNativeWindow> window;
  WindowEventLog events;
  std::vector<std::string> idle;
  bool systemExit = false;
};

// The user's close waits for the next turn; two in one turn close once; a
// prevented "closing" keeps the window and a later close may run again.
TEST_F(IosNativeWindowTest, CloseRunsOnTheNextTurnOnce) {
  EXPECT_TRUE(window->closeLater());
  EXPECT_FALSE(window->closeLater());
  EXPECT_TRUE(idle.empty());
  EXPECT_FALSE(window->isClosed());
  runNativeWindowTurn();
  EXPECT_EQ(idle, std::vector<std::string>{"closed"});
  EXPECT_EQ(events.log, (std::vector<std::string>{"closing", "close"}));
  EXPECT_TRUE(window->isClosed());
  EXPECT_FALSE(window->closeLater());
  window->activate();
  EXPECT_FALSE(window->isActive());
}

TEST_F(IosNativeWindowTest, PreventedClosingKeepsTheWindow) {
  events.prevent = true;
  window->closeLater();
  runNativeWindowTurn();
  EXPECT_EQ(idle, std::vector<std::string>{"kept"});
  EXPECT_FALSE(window->isClosed());
  events.prevent = false;
  EXPECT_TRUE(window->closeLater());
  runNativeWindowTurn();
  EXPECT_TRUE(window->isClosed());
  EXPECT_EQ(events.log, (std::vector<std::string>{"closing", "closing", "close"}));
}

// While the system ends the application the close runs at once.
TEST_F(IosNativeWindowTest, SystemExitClosesAtOnce) {
  systemExit = true;
  window->closeLater();
  EXPECT_EQ(idle, std::vector<std::string>{"closed"});
  EXPECT_TRUE(window->isClosed());
}

// A close still queued when the window goes finds no window.
TEST_F(IosNativeWindowTest, QueuedCloseAfterTheWindowIsGoneDoesNothing) {
  window->closeLater();
  window.reset();
  runNativeWindowTurn();
  EXPECT_TRUE(idle.empty());
  EXPECT_TRUE(events.log.empty());
}

// Script's close marks it closing (no activation until finished); the
// close that finishes it asks no "closing".
TEST_F(IosNativeWindowTest, ScriptCloseThenFinish) {
  EXPECT_TRUE(window->requestClose());
  EXPECT_FALSE(window->requestClose());
  window->finishClose();
  EXPECT_TRUE(window->isClosed());
  EXPECT_EQ(events.log, std::vector<std::string>{"close"});
}

// The only window: any visibility request shows it and makes it key; the
// bounds are zero until stored, the key window's under the screen marker.
TEST_F(IosNativeWindowTest, VisibilityAndBounds) {
  EXPECT_FALSE(window->isActive());
  window->setVisible(false);
  EXPECT_TRUE(platform->isKeyWindow());
  EXPECT_TRUE(window->isActive());
  EXPECT_EQ(window->bounds(), ScreenRect{});
  window->setBounds({IosNativeWindow::kScreenMarker, 0, 0, 0});
  EXPECT_EQ(window->bounds(), (ScreenRect{0, 1280, 0, 800}));
  window->setBounds({10, 20, 30, 40});
  EXPECT_EQ(window->bounds(), (ScreenRect{10, 20, 30, 40}));
  EXPECT_EQ(events.log, (std::vector<std::string>{"bounds resized", "bounds moved resized"}));
  double w = 0, h = 0;
  window->maxSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(window->title(), "NULL");
}

// The application's activity reaches the script window unless notices are
// suppressed; activating the window tells it too, a closed window nothing.
// confirmClosing asks a cancelable "closing" and keeps the window open.
TEST_F(IosNativeWindowTest, ActivationNoticesAndConfirmClosing) {
  window->applicationDeactivated();
  window->applicationActivated();
  window->setActivationNoticesSuppressed(true);
  window->applicationDeactivated();
  window->setActivationNoticesSuppressed(false);
  window->activate();
  EXPECT_EQ(events.log, (std::vector<std::string>{"deactivate", "activate", "activate"}));
  EXPECT_TRUE(window->confirmClosing());
  events.prevent = true;
  EXPECT_FALSE(window->confirmClosing());
  EXPECT_FALSE(window->isClosed());
  events.log.clear();
  window->close();
  window->activate();
  EXPECT_EQ(events.log, std::vector<std::string>{"close"});
  window->setEvents(nullptr);
  EXPECT_TRUE(window->confirmClosing());
}

}  // namespace
}  // namespace tq::ios
