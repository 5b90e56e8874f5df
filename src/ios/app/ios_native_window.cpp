#include "ios/app/ios_native_window.h"

#include <utility>

#include "gc/collector/gc_object.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "standin/corefoundation/run_loop.h"

namespace tq::ios {

using standin::CFRunLoop;

void WindowIdleClose::close() {
  if (window_) window_->runIdleClose();
}

IosNativeWindow::IosNativeWindow(const NativeWindowOptions& options, std::function<void()> idleClose,
                                 std::function<bool()> systemExit)
    : NativeWindowCore(options),
      idle_(std::make_shared<WindowIdleClose>(this)),
      idleCloseHandler_(std::move(idleClose)),
      systemExit_(std::move(systemExit)) {}

IosNativeWindow::~IosNativeWindow() { idle_->setWindow(nullptr); }

void IosNativeWindow::logStartupTimes(CoreGlobals* globals, uint64_t launchMillis, uint64_t runtimeMillis) {
  if (!globals) return;
  globals->logMessage(kLogInstanceManagement, "StartupTime1: %llu\n", static_cast<unsigned long long>(launchMillis));
  globals->logMessage(kLogInstanceManagement, "StartupTime2: %llu\n", static_cast<unsigned long long>(runtimeMillis));
}

void IosNativeWindow::applicationActivated() {
  if (!noticesSuppressed_ && events()) events()->dispatchActivation(true);
}

void IosNativeWindow::applicationDeactivated() {
  if (!noticesSuppressed_ && events()) events()->dispatchActivation(false);
}

bool IosNativeWindow::confirmClosing() { return !events() || !events()->dispatchClosing(); }

void IosNativeWindow::loadContent(const std::string& url) {
  if (!player_) return;
  player_->loadMovie(url.c_str());
}

void IosNativeWindow::setVisible(bool) {
  // There is no hiding the only window: any request shows it.
  if (closed_ || closePending_ || scriptClosing_) return;
  if (platform_) platform_->makeKeyAndVisible();
}

void IosNativeWindow::activate() {
  if (closed_ || closePending_ || scriptClosing_) return;
  if (events()) events()->dispatchActivation(true);
  if (platform_) platform_->makeKeyAndVisible();
}

bool IosNativeWindow::isActive() { return !closed_ && platform_ && platform_->isKeyWindow(); }

ScreenRect IosNativeWindow::bounds() {
  if (bounds_.left != kScreenMarker) return bounds_;
  ScreenRect r;
  if (platform_) {
    const auto b = platform_->bounds();
    r.right = static_cast<int32_t>(b.size.width);
    r.bottom = static_cast<int32_t>(b.size.height);
  }
  return r;
}

void IosNativeWindow::setBounds(const ScreenRect& r) {
  const ScreenRect before = bounds();
  bounds_ = r;
  const ScreenRect after = bounds();
  const bool moved = before.left != after.left || before.top != after.top;
  const bool resized = before.width() != after.width() || before.height() != after.height();
  if ((moved || resized) && events()) events()->dispatchBoundsChange(moved, resized, before, after);
}

void IosNativeWindow::close() { closed(); }

bool IosNativeWindow::requestClose() {
  if (closed_ || closePending_ || scriptClosing_) return false;
  scriptClosing_ = true;
  return true;
}

void IosNativeWindow::finishClose() { closed(); }

bool IosNativeWindow::closeFromUser() {
  if (closed_) return true;
  if (!scriptClosing_ && events() && events()->dispatchClosing()) return false;
  closed();
  return true;
}

bool IosNativeWindow::closeLater() {
  if (closed_ || closePending_) return false;
  closePending_ = true;
  if (systemExit_ && systemExit_()) {
    idle_->close();
    return true;
  }
  // The idle close outlives the window; a window gone by the next turn
  // has cleared it.
  std::shared_ptr<WindowIdleClose> idle = idle_;
  CFRunLoop::main()->perform([idle] { idle->close(); });
  return true;
}

void IosNativeWindow::runIdleClose() {
  closePending_ = false;
  if (closed_) return;
  if (idleCloseHandler_) idleCloseHandler_();
}

void IosNativeWindow::closed() {
  if (closed_) return;
  closed_ = true;
  closePending_ = scriptClosing_ = false;
  if (events()) events()->dispatchClose();
  if (player_ && player_->collector()) gcCollect(player_->collector(), true, true);
}

}  // namespace tq::ios
