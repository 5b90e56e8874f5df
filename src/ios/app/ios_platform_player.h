// IosPlatformPlayer: the platform player of an application bundle. The
// player clock is the host clock (virtual headless, real in a window);
// servicing requests run on the main run loop with their budget; frames
// come from the stage view's display link, so the play timer starts
// nothing. Alerts go to the host's alert log, FSCommands are answered by
// the platform's table and recorded (script's own are recorded only), and URLs opened outside the player go
// to xdg-open in a window run (http, https and mailto only, by posix_spawn
// with an argument vector, no shell) and are recorded in a headless one.
//
// Beside it, the platform's answers that need no player: the FSCommand
// table, the URL rule, device capabilities (the query string, the screen
// DPI, the default language) and the utilities' names (orientations, the
// console message ids).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "player/core/player/platform_player.h"
#include "player/script/capability_members.h"
#include "surface/window/device_font_cache.h"
#include "standin/foundation/property_list.h"

namespace tq::ios {

// The application's background task, which the platform player ends when
// script stops asking to run in the background (the delegate fills it).
class BackgroundTaskOwner {
 public:
  virtual ~BackgroundTaskOwner() = default;
  virtual bool isBackgroundTaskRunning() const = 0;
  virtual void endBackgroundTask() = 0;
};

class IosPlatformPlayer final : public PlatformPlayer {
 public:
  // windowed: URLs really open (xdg-open); headless: they are recorded.
  explicit IosPlatformPlayer(bool windowed);
  ~IosPlatformPlayer() override;

  int32_t currentTimeMs() override;
  void scheduleAsyncService(CorePlayer* player, int32_t maxProcessingMs) override;
  void fsCommand(const char* command, const char* arguments) override;
  // A command script sent to the host: the player dropped it without
  // effect (script's commands change nothing here, not even the ones the
  // platform's table answers); it is recorded and said on standard output
  // ("platform: script command <command> <argument>").
  void scriptCommandDropped(const char* command, const char* arguments) override;
  void showAlert(const char* title, const char* message) override;
  bool openUrl(const char* url) override;
  bool restartFrameTimer() override { return true; }
  bool inForeground() override { return foreground_; }
  // The system takes the GPU from applications in the background. While
  // this platform lives it answers the process's GPU query (gl_context.h).
  bool gpuAllowedNow() override { return foreground_; }
  // Always while Info.plist's UIBackgroundModes (an array of strings, or
  // one string) lists "audio" or "location" (read once); otherwise while
  // script asks for it.
  bool mayRunInBackground() override;
  // Clearing the request ends a running background task.
  void setExecuteInBackground(bool on) override;
  bool executeInBackground() const { return executeInBackground_; }
  void setBackgroundTaskOwner(BackgroundTaskOwner* owner) { backgroundTasks_ = owner; }
  void applySystemIdleMode(bool keepAwake) override;
  std::unique_ptr<HostServices> makeHostServices() override;
  // The sensors' platform object factory (ios/sensors).
  void prepareGlobals(CoreGlobals* globals) override;
  // "alert", "sound", "badge". A subscription registers the styles' bits
  // (remoteNotificationTypes) with the system and asks it for remote
  // notifications; one it does not know registers nothing. Unsubscribing
  // registers no types.
  std::vector<std::string> supportedNotificationStyles() override;
  void subscribeRemoteNotifications(const std::vector<std::string>* styles) override;
  void unsubscribeRemoteNotifications() override;

  // A modal dialog's run-loop step (the debugger's connection dialogs,
  // which wait inside a player step). The host's window shows no alerts,
  // so only the scenario's alert lines (press-alert, type-alert) can
  // answer one, headless or in a window: while the scenario's next line is
  // one, the step passes on the host clock alone (the virtual clock moves
  // by it; the real one is waited) and the lines due fire. Otherwise a
  // dialog only its buttons can end is cancelled at once (nobody can press
  // them), and the countdown that waits for a debugger to connect waits
  // each step in real time (moving the virtual clock by it too), so that a
  // debugger started by hand or by a test can reach it.
  bool runModalStep(double seconds, bool outsideMayAnswer) override;
  void setDebuggerPromptOpen(bool open) override { debuggerPromptOpen_ = open; }
  bool debuggerPromptOpen() const override { return debuggerPromptOpen_; }

  // Four fonts, the most recently used first; the stage text's fonts are
  // looked up here before the system's font list.
  DeviceFontCache* deviceFontCache() override { return &fonts_; }
  // The message table's entry of the id.
  std::string localizedText(int32_t id) override;

  void setForeground(bool on) { foreground_ = on; }
  // After this no queued servicing request touches the player.
  void detach();
  // What was recorded ("open URL", "command C A", "alert T: M", "idle ...").
  std::vector<std::string> log() const;

 private:
  void record(std::string line);
  void recordAndSay(std::string line);
  bool windowed_;
  std::atomic<bool> foreground_{true};
  bool debuggerPromptOpen_ = false;
  DeviceFontCache fonts_;
  bool executeInBackground_ = false;
  int backgroundModes_ = -1;  // -1 not read yet, else 0 or 1
  BackgroundTaskOwner* backgroundTasks_ = nullptr;
  std::shared_ptr<bool> alive_;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// Whether Info.plist's UIBackgroundModes (an array of strings, or one
// string) lets the player play frames in the background whatever script
// asks: "audio" or "location" listed.
bool backgroundModesRunFrames(const standin::foundation::PlistValue* modes);

// The system's notification type bits of the styles (alert 4, sound 2,
// badge 1, or-ed; null or none named: 0); -1 when one is no style the
// system knows (names are compared exactly).
int64_t remoteNotificationTypes(const std::vector<std::string>* styles);

// The FSCommand table: 0 when the text is no FSCommand ("FSCommand:" after
// white space, case ignored) or asks quit or exec, 1 otherwise. `scaleMode`
// gets 0 or 3 for allowscale (else untouched), `showMenu` 0 or 1 for
// showmenu (else untouched).
int32_t fsCommandAnswer(std::string_view command, std::string_view argument, int32_t* scaleMode, int32_t* showMenu);
// The URL rule of a window run: http, https and mailto are handed on.
bool urlMayOpenOutside(std::string_view url);

struct DeviceFacts {
  std::string manufacturer, os, language, languages;
  uint32_t screenX = 0, screenY = 0;
  int32_t dpi = 163;
  bool supports32 = false;
};
// The facts of the host's device profile for a root movie of `movieVersion`.
DeviceFacts deviceFacts(int32_t movieVersion);
// The capabilities query string ("&M=...&LS="), each value with its
// field-breaking bytes ('&', '=', '%', '#') percent-encoded; its spaces
// are left to the server string.
std::string formatCapabilitiesString(const DeviceFacts& facts);
// What script's Capabilities reads of the device: the player's record and
// the server string made from it (with the query string as its platform
// part), then the device's members (manufacturer, screen, os, language,
// DPI, languages...). Without a record, the fixed answers at the facts'
// density.
// What the platform tells the player of the device (the query string, the
// density and the device's members), for both engines' capabilities.
PlatformCapabilities platformCapabilities(const DeviceFacts& facts);
void fillCapabilities(CapabilityMembers& members, const DeviceFacts& facts);
void fillCapabilities(CapabilityMembers& members, const DeviceFacts& facts, const CapabilitiesRecord& record);
// The screen DPI of an idiom, model, screen scale, platform scale and
// system version.
int32_t screenDpi(bool pad, std::string_view machine, double screenScale, double platformScale, double systemVersion);
// The same for this device (the host's profile and machine, the platform
// layer's content scale): the platform factory's screen DPI.
int32_t deviceScreenDpi();
// The language code of the first entry of a preferred-language list
// (";"-separated).
std::string defaultLanguage(std::string_view preferred);

// Names: "default", "upsideDown", "rotatedRight", "rotatedLeft" ("unknown"
// for 0; "default" above 4) for interface orientations; device
// orientations exchange the names of 3 and 4.
const char* interfaceOrientationName(int32_t orientation);
const char* deviceOrientationName(int32_t orientation);
int32_t interfaceOrientationFromName(std::string_view name);
// The key name of a console message id 1-101, "IDS_<?>" for any other.
const char* stringForLocalizedId(int32_t id);

}  // namespace tq::ios
