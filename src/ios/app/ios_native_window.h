// The native window under the stage's script NativeWindow on this
// platform: one real window (the application's UIWindow), so activation
// makes it key and visible, sizes come from the key window, most desktop
// requests do nothing, and the user's close runs through WindowIdleClose
// on the next turn of the run loop (at once while the system ends the
// application).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "surface/window/native_window.h"
#include "standin/uikit/view.h"

namespace tq {
class CorePlayer;
class CoreGlobals;
}  // namespace tq

namespace tq::ios {

class IosNativeWindow;

// The delayed close. It holds the window by a plain pointer that the
// window clears when it goes, so a close that arrives after the window is
// gone does nothing.
class WindowIdleClose {
 public:
  explicit WindowIdleClose(IosNativeWindow* window) : window_(window) {}
  void setWindow(IosNativeWindow* window) { window_ = window; }
  IosNativeWindow* window() const { return window_; }
  void close();

 private:
  IosNativeWindow* window_;
};

class IosNativeWindow final : public NativeWindowCore {
 public:
  // `idleClose` runs the close on the window's player (its "closing", the
  // window's close and the application's "exiting"); `systemExit` answers
  // whether the system is ending the application.
  IosNativeWindow(const NativeWindowOptions& options, std::function<void()> idleClose,
                  std::function<bool()> systemExit);
  ~IosNativeWindow() override;

  void setPlatformWindow(standin::uikit::UIWindow* window) { platform_ = standin::Ref<standin::uikit::UIWindow>(window); }
  // The player whose heap is collected once the window has closed and into
  // which loadContent loads.
  void setPlayer(CorePlayer* player) { player_ = player; }
  // The root player's window writes when the launch began and when the
  // runtime's script toplevel was made (wall-clock milliseconds) to the
  // instance-management log: "StartupTime1: <ms>", "StartupTime2: <ms>".
  static void logStartupTimes(CoreGlobals* globals, uint64_t launchMillis, uint64_t runtimeMillis);

  // The application's activity, told to the script window ("activate",
  // "deactivate") unless activation notices are suppressed.
  void applicationActivated();
  void applicationDeactivated();
  void setActivationNoticesSuppressed(bool suppressed) { noticesSuppressed_ = suppressed; }
  // A cancelable "closing" on the script window: true unless a listener
  // prevented it (true without a script window).
  bool confirmClosing();
  // Loads a movie into the player (nothing without one).
  void loadContent(const std::string& url);

  void setVisible(bool) override;
  void activate() override;
  bool isActive() override;
  // The stored rectangle; zero until bounds are stored, the key window's
  // bounds while the stored left is the screen marker.
  ScreenRect bounds() override;
  void setBounds(const ScreenRect& r) override;
  void close() override;
  bool isClosed() override { return closed_; }
  bool requestClose() override;
  void finishClose() override;
  bool closeFromUser() override;

  // The user's close (a quit, the window's close button): marks the close
  // pending and hands it to the idle close, on the next turn unless the
  // system is ending the application. Answers false when the window is
  // closed or a close is already pending.
  bool closeLater();
  bool closePending() const { return closePending_; }
  // The delegate going away: later closes run no handler.
  void detachHandlers() {
    idleCloseHandler_ = nullptr;
    systemExit_ = nullptr;
  }
  static constexpr int32_t kScreenMarker = 0x7ffffff;

 private:
  friend class WindowIdleClose;
  void runIdleClose();
  // Closed: the "close" event, then a full collection of the player's
  // heap (what the window held can go).
  void closed();

  standin::Ref<standin::uikit::UIWindow> platform_;
  std::shared_ptr<WindowIdleClose> idle_;
  std::function<void()> idleCloseHandler_;
  std::function<bool()> systemExit_;
  CorePlayer* player_ = nullptr;
  ScreenRect bounds_{};
  bool noticesSuppressed_ = false;
  bool closed_ = false;
  bool closePending_ = false;
  bool scriptClosing_ = false;
};

}  // namespace tq::ios
