// What the player asks of the platform it runs on: the player clock, the
// servicing request for its message queue, commands, alerts, URLs and the
// application's state. An interface: the headless platform below records
// everything and runs on a virtual clock; a windowed platform comes later.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tq {

class ClockSource;
class CoreGlobals;
class DeviceFontCache;
class CorePlayer;
class HostServices;
class PlayerWindowHost;

// Makes the stage's 3D device on the stage's display context once the
// platform has agreed to the request. The 3D layer fills it: this layer
// cannot name the device.
class Device3DMaker {
 public:
  virtual ~Device3DMaker() = default;
  // False when the display context does not take the request or no device
  // can be made on it.
  virtual bool makeDevice3D(int32_t kind, int32_t profile) = 0;
};

// The platform's answer to a stage's 3D device request: without the
// stage's window host the request waits for a later frame (`retryLater`);
// only the render-mode kinds 0 (auto), 2 and 4 are served; otherwise the
// maker makes the device. True when it did.
inline bool createDevice3DOnPlatform(PlayerWindowHost* host, int32_t kind, int32_t profile, bool* retryLater,
                                     Device3DMaker& maker) {
  *retryLater = host == nullptr;
  if (!host) return false;
  if (kind != 0 && kind != 2 && kind != 4) return false;
  return maker.makeDevice3D(kind, profile);
}

class PlatformPlayer {
 public:
  virtual ~PlatformPlayer() = default;
  // The player host's globals before their first acquisition: a platform
  // installs its own object factory here.
  virtual void prepareGlobals(CoreGlobals* globals) { (void)globals; }
  // The player clock in milliseconds, wrapping at 2^31.
  virtual int32_t currentTimeMs() = 0;
  // Asks for CorePlayer::serviceAsyncMessages on the player's thread soon
  // (without waiting). Any thread.
  virtual void scheduleAsyncService(CorePlayer* player, int32_t maxProcessingMs) = 0;
  virtual void fsCommand(const char* command, const char* arguments) = 0;
  virtual void showAlert(const char* title, const char* message) = 0;
  virtual bool openUrl(const char* url) = 0;
  // Navigation into a named window ("_blank", a frame or window name, a
  // generated one): platforms without windows open the URL.
  virtual bool openUrlInWindow(const char* url, const char* window) { return openUrl(url); }
  // The frame timer may run (re)started.
  virtual bool restartFrameTimer() = 0;
  virtual void stopFrameTimer() {}
  virtual void setCursorVisible(bool visible) { (void)visible; }
  // The keyboard as the device reports it: whether a lock key (20 caps
  // lock, 144 num lock) is toggled, the attached physical keyboard (bit 0
  // alphanumeric, bit 1 keypad; 0 none) and whether an on-screen keyboard
  // exists. A phone answers none and an on-screen one.
  virtual bool keyToggled(int32_t keyCode) { (void)keyCode; return false; }
  // Whether the key (a script key code) is held down, as the device tells;
  // a touch device tells nothing (false).
  virtual bool isKeyDown(int32_t keyCode) { (void)keyCode; return false; }
  virtual uint32_t physicalKeyboardBits() { return 0; }
  virtual bool hasVirtualKeyboard() { return true; }
  virtual bool inForeground() { return true; }
  // GPU work may be done now: a platform that takes the GPU from
  // applications in the background answers from its foreground state.
  virtual bool gpuAllowedNow() { return true; }
  virtual bool mayRunInBackground() { return true; }
  // Script's request to keep running in the background
  // (NativeApplication.executeInBackground). A platform that runs
  // background work as a system task ends a running one when it is cleared.
  virtual void setExecuteInBackground(bool on) { (void)on; }
  // The stage's 3D device (createDevice3DOnPlatform's rules).
  virtual bool createDevice3D(PlayerWindowHost* host, int32_t kind, int32_t profile, bool* retryLater,
                              Device3DMaker& maker) {
    return createDevice3DOnPlatform(host, kind, profile, retryLater, maker);
  }
  // Remote notifications: the styles the platform can show them in (none
  // where it has no push service), a subscription asking for the given
  // styles (null: none named) and its end.
  virtual std::vector<std::string> supportedNotificationStyles() { return {}; }
  virtual void subscribeRemoteNotifications(const std::vector<std::string>* styles) { (void)styles; }
  virtual void unsubscribeRemoteNotifications() {}
  // A script-2 or script-3 service the platform carries for the player.
  virtual void serviceRequest(const char* name) {}
  // A command script sent to the hosting application, which the player
  // dropped (script commands have no effect on this platform).
  virtual void scriptCommandDropped(const char* command, const char* arguments) {}
  // The URL of the page hosting the player (the alternative source when
  // asked); false when there is none, as on this platform.
  virtual bool hostPageUrl(std::string* url, bool alternative) { return false; }
  // The hosting container (a page or an embedding application): none on
  // this platform, so nothing is evaluated or sent and no name registered.
  virtual std::optional<std::string> containerEvaluate(const char* expression) { return std::nullopt; }
  virtual std::optional<std::string> containerRequest(const char* request) { return std::nullopt; }
  virtual bool containerAvailable() { return false; }
  virtual std::optional<std::string> containerObjectId() { return std::nullopt; }
  virtual void registerContainerCallback(const char* name) {}
  // The host services object the player installs when it is made (null:
  // the player's default one).
  virtual std::unique_ptr<HostServices> makeHostServices();
  // The application's idle mode: the system idle timer is turned on, then
  // off again while keepAwake holds, so the device neither dims nor locks.
  virtual void applySystemIdleMode(bool keepAwake) {}
  // A message a debugger player shows (two texts and a flag); the answer 2
  // asks for the local security settings of the first text. 0: shown.
  virtual int32_t showDebuggerMessage(const char* first, const char* second, bool flag) { return 0; }
  // Marked while the prompt that waits for a remote debugger is on
  // screen (the application then leaves the screen as the prompt shows it).
  virtual void setDebuggerPromptOpen(bool open) { (void)open; }
  virtual bool debuggerPromptOpen() const { return false; }
  // One step of the run loop a modal dialog spins while it waits:
  // `seconds` pass and the user's input is taken. `outsideMayAnswer`: the
  // dialog also ends by something outside the player (a debugger that
  // connects), not only by its buttons. False when the dialog can never
  // be answered (it then ends as cancelled). This platform sleeps.
  virtual bool runModalStep(double seconds, bool outsideMayAnswer);
  // The cache of the platform's font objects the platform's text asks
  // first (null: the platform keeps none).
  virtual DeviceFontCache* deviceFontCache() { return nullptr; }
  // The text of a player message id in the platform's table (the prefixes
  // 57 to 59 and the console messages); none by default.
  virtual std::string localizedText(int32_t id) {
    (void)id;
    return {};
  }
};

// What a headless run does in a modal dialog's run-loop step
// (PlatformPlayer::runModalStep).
class ModalRunLoop {
 public:
  virtual ~ModalRunLoop() = default;
  virtual bool runModalStep(double seconds, bool outsideMayAnswer) = 0;
};

// The headless platform: the clock is a ClockSource (a VirtualClock in tests
// and in the headless command), and every request is recorded in order.
class HeadlessPlatformPlayer final : public PlatformPlayer {
 public:
  // clock null: the process clock (getTimerMilliseconds).
  explicit HeadlessPlatformPlayer(ClockSource* clock = nullptr) : clock_(clock) {}

  int32_t currentTimeMs() override;
  void scheduleAsyncService(CorePlayer* player, int32_t maxProcessingMs) override;
  void fsCommand(const char* command, const char* arguments) override;
  void showAlert(const char* title, const char* message) override;
  bool openUrl(const char* url) override;
  // Recorded as "open <url>", with " in <window>" for a named window.
  bool openUrlInWindow(const char* url, const char* window) override;
  bool restartFrameTimer() override;
  void stopFrameTimer() override;
  // Recorded as "cursor shown" or "cursor hidden".
  void setCursorVisible(bool visible) override;
  bool inForeground() override { return foreground_; }
  bool mayRunInBackground() override { return backgroundAllowed_; }
  void serviceRequest(const char* name) override;
  // Recorded as "script command <command> <arguments>".
  void scriptCommandDropped(const char* command, const char* arguments) override;
  // Recorded as "system idle mode keepAwake" or "... normal".
  void applySystemIdleMode(bool keepAwake) override;
  // The iOS player's host services (`IosHostServices`).
  std::unique_ptr<HostServices> makeHostServices() override;

  // A hosting page for the player's page-access decisions (empty: none).
  bool hostPageUrl(std::string* url, bool alternative) override {
    if (hostPage_.empty()) return false;
    *url = hostPage_;
    return true;
  }
  void setHostPage(std::string url) { hostPage_ = std::move(url); }
  // The run loop of modal dialogs (null: the platform's, which sleeps).
  // The loop must outlive its installation.
  void setModalRunLoop(ModalRunLoop* loop) { modalLoop_ = loop; }
  bool runModalStep(double seconds, bool outsideMayAnswer) override;
  void setForeground(bool on) { foreground_ = on; }
  void setBackgroundAllowed(bool on) { backgroundAllowed_ = on; }

  // The record (read on the player's thread, or after the posting threads
  // have ended).
  std::vector<std::string> log() const;
  int serviceRequests() const;
  int lastServiceBudget() const;
  int frameTimerRestarts() const;
  int frameTimerStops() const;
  int quitCount() const;

 private:
  void record(std::string line);

  ClockSource* clock_;
  ModalRunLoop* modalLoop_ = nullptr;
  std::string hostPage_;
  bool foreground_ = true;
  bool backgroundAllowed_ = true;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  int serviceRequests_ = 0;
  int lastBudget_ = 0;
  int timerRestarts_ = 0;
  int timerStops_ = 0;
  int quits_ = 0;
};

}  // namespace tq
