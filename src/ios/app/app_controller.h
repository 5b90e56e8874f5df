// The application delegate and its start-up. CTAppController owns the
// start-up sequence: the collector's heap, the descriptor values, a GL
// context for the stage, the runtime and its main player, the window and
// its stage view, then on the next run-loop turn the script entry step
// (the descriptor file, the application's registration, the root content
// checked and its version, the stage window, the root load, activation).
// The first invoke follows once the root content has its toplevel. It
// turns the host's life-cycle messages into player operations, closes the
// stage window through the idle close (on the next turn; at once while
// the system terminates the application), and ends the run with the
// runtime's exit code.
//
// What start-up cannot start ends the run before any frame: one line
// "Error: <file>: <why>" on standard error (and the host's alert in a
// window run), exit code 1.
//
// This layer sits below the API library: what the content needs of it
// (the library's registration, the stage window's script object, the
// invoke and close events, the player's file and stream services) comes
// through AppContentHost, which the program fills.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ios/app/ios_native_window.h"
#include "ios/app/ios_platform_player.h"
#include "ios/app/launch_image.h"
#include "ios/app/script_entry.h"
#include "ios/app/stage_view.h"
#include "ios/eagl_surface/eagl_surface.h"
#include "standin/eagl/eagl.h"
#include "standin/uikit/application.h"

namespace tq {
class CorePlayer;
class EmbeddedVideoDecoders;
class StageClipTree;
}

namespace tq::ios {

class CTAppDescriptor;

// The name of the notification the delegate posts for a local one.
inline constexpr const char* kDidReceiveLocalNotification = "application:didReceiveLocalNotification:";

// Whether Info.plist's UIBackgroundModes (an array of strings, or one
// string) keeps the player running in the background: "audio" while a
// sound plays, "location" while location updates are on; entries in
// order, any other passed over.
bool backgroundModesKeepRunning(const standin::foundation::PlistValue* modes, bool playingSound, bool locationUpdates);

// The interface orientations a device orientation allows: 1-4 give 2, 4,
// 8, 16; any other value all four (30).
standin::uikit::UIInterfaceOrientationMask interfaceOrientationMaskForDeviceOrientation(int32_t deviceOrientation);
// The application's interface orientations by Info.plist's CTAspectRatio
// ("landscape" 24, "portrait" 6, else 30). In a window the status bar's
// orientation adds its pair (3, 4: 24; 1, 2: 6; else all), and the root
// view controller's aspect ratio (1 portrait, 2 landscape, 3 any) decides
// when it has one.
standin::uikit::UIInterfaceOrientationMask applicationOrientationMask(std::string_view aspectRatio, bool hasWindow,
                                                                      int32_t statusBarOrientation,
                                                                      int32_t controllerAspect);

class AppContentHost {
 public:
  virtual ~AppContentHost() = default;
  // Before the runtime starts: the script libraries and content records.
  virtual void registerContent() = 0;
  // The player's streams, files and services for the bundle folder.
  virtual void attachPlayer(CorePlayer* player, const std::string& bundle) = 0;
  virtual void detachPlayer(CorePlayer* player) = 0;
  // Inside the player's entry, as the API library's functions of the same
  // names.
  // `window` is the platform's native window under the stage's script
  // window.
  virtual void makeStageWindow(std::shared_ptr<NativeWindowCore> window, int32_t renderMode,
                               const std::string& title) = 0;
  virtual bool bindStageWindow(CorePlayer* player) = 0;
  // What the first invoke follows: the stage's "resize", the window's
  // activation, the application's "status".
  virtual void beforeFirstInvoke(CorePlayer* player) {}
  // A null argument reaches script as null.
  virtual bool dispatchInvoke(CorePlayer* player, const InvokeArguments& arguments, const std::string& reason) = 0;
  // The invoke of a launch by a remote notification (reason
  // "notification"): one plain object whose properties are the payload's
  // entries, as texts.
  virtual bool dispatchNotificationInvoke(CorePlayer* player,
                                          const std::vector<std::pair<std::string, std::string>>& payload) = 0;
  // Without `askExiting` the application's "exiting" is not dispatched.
  virtual bool closeStageWindow(CorePlayer* player, bool askExiting) = 0;
  // A plain event on the NativeApplication (neither bubbling nor
  // cancelable).
  virtual void dispatchApplicationEvent(CorePlayer* player, const char* type) {}
  // The stage's orientation events; the first answers false when script
  // prevented the change.
  virtual bool dispatchOrientationChanging(CorePlayer* player, const char* before, const char* after) { return true; }
  virtual void dispatchOrientationChange(CorePlayer* player, const char* before, const char* after) {}
  // "suspend" on the NativeApplication: the application is paused in the
  // background.
  virtual void dispatchSuspend(CorePlayer* player) {}
  // A remote notification event ("token" with the device token's text,
  // "notification" with the payload) on the notifiers that listen.
  virtual void dispatchRemoteNotification(CorePlayer* player, const char* type,
                                          const std::vector<std::pair<std::string, std::string>>& payload,
                                          const std::string& token) {}
  // After every frame step, outside the player's entry.
  virtual void afterFrame(CorePlayer* player) {}
  // The profiler companion's settings found at launch (telemetry
  // configuration entries, in order), before the player is attached.
  virtual void setProfilerSettings(const std::vector<std::pair<std::string, std::string>>& entries) {}
};

// The principal application object: the time of the last user event and
// the main player for the platform classes.
class CTApplication {
 public:
  static CTApplication& shared();
  CorePlayer* platformPlayer() const { return player_; }
  void setPlatformPlayer(CorePlayer* p) { player_ = p; }
  // Stamped by every user event (touches, keys).
  void noteUserEvent(double seconds) { lastUserEvent_ = seconds; }
  double lastUserEvent() const { return lastUserEvent_; }

 private:
  CorePlayer* player_ = nullptr;
  double lastUserEvent_ = 0;
};

struct AppLaunch {
  std::string bundle;                    // the application folder (a real path)
  std::vector<std::string> processArgs;  // argv[0], then the words after "--" behind "--"
  bool windowed = false;
  // The decoders of video stored in a movie's frames (not owned; none:
  // such video draws nothing).
  EmbeddedVideoDecoders* storedVideo = nullptr;
};

class CTAppController final : public standin::uikit::UIApplicationDelegate,
                              private StageViewOwner,
                              private LaunchOrientationSink,
                              private BackgroundTaskOwner {
 public:
  CTAppController(AppContentHost* content, AppLaunch launch);
  ~CTAppController() override;

  bool didFinishLaunchingWithOptions(standin::uikit::UIApplication* application) override;
  void applicationDidBecomeActive(standin::uikit::UIApplication*) override;
  void applicationWillResignActive(standin::uikit::UIApplication*) override;
  void applicationDidEnterBackground(standin::uikit::UIApplication*) override;
  void applicationWillEnterForeground(standin::uikit::UIApplication*) override;
  void applicationWillTerminate(standin::uikit::UIApplication*) override;
  void applicationDidReceiveMemoryWarning(standin::uikit::UIApplication*) override;
  bool handleQuitRequest(standin::uikit::UIApplication*) override;
  // Before the script entry step a URL waits in the descriptor for the
  // first invoke; after it, it is an invoke of its own ("openUrl" with the
  // source application and annotation from API version 25, else the URL
  // alone). Files wait in the open queue only when the application's first
  // word begins "-psn_" (a launch by the desktop's file manager); after the
  // entry step they are one invoke whose arguments are the paths.
  bool openURL(standin::uikit::UIApplication*, const std::string& url, const std::string& sourceApplication,
               const std::string& annotation) override;
  bool openFiles(standin::uikit::UIApplication*, const std::vector<std::string>& paths) override;
  // Only browsing activities count: their web page's URL is handled as an
  // opened URL, alone ("openUrl" from API version 25).
  bool continueUserActivity(standin::uikit::UIApplication*, const std::string& activityType,
                            const std::string& webpageURL) override;
  // With the descriptor's orientation animation "none", the mask the
  // device's last turn set; otherwise Info.plist's CTAspectRatio and the
  // status bar's orientation, unless the root view controller's aspect
  // ratio decides (1 portrait, 2 landscape, 3 any).
  standin::uikit::UIInterfaceOrientationMask supportedInterfaceOrientationsForWindow(
      standin::uikit::UIApplication*, standin::uikit::UIWindow* window) override;
  standin::uikit::UIInterfaceOrientationMask currentSupportedOrientations() const { return currentSupportedOrientations_; }
  // Stores the mask, then has the root view controller take it up at once.
  void setCurrentSupportedOrientations(standin::uikit::UIInterfaceOrientationMask mask);
  // The device token reaches script's notifiers as lowercase hex; only
  // its length is printed ("remote notifications: device token of 32
  // bytes"). A remote notification while running reaches them too.
  void didRegisterForRemoteNotificationsWithDeviceToken(standin::uikit::UIApplication*,
                                                        const std::vector<uint8_t>& token) override;
  void didReceiveRemoteNotification(standin::uikit::UIApplication*,
                                    const std::vector<std::pair<std::string, std::string>>& payload) override;
  // Posted from the delegate for whoever listens in the process (named as
  // the delegate message, the notification under "notification").
  void didReceiveLocalNotification(standin::uikit::UIApplication*,
                                   const standin::uikit::UILocalNotification& notification) override;
  // Custom keyboards may serve the application unless its descriptor's
  // <iPhone><disableCustomKeyboard> is "true"; before the descriptor has
  // reached the application they may, and when the player refuses entry
  // they may not. Every other extension point is allowed.
  bool shouldAllowExtensionPointIdentifier(standin::uikit::UIApplication*, const std::string& identifier) override;
  standin::uikit::UIWindow* window() override { return window_.get(); }
  // The one-shot redraw timer: when it fires the whole main stage is drawn
  // again.
  void startRedrawTimer(int32_t milliseconds);
  void stopRedrawTimer();
  bool redrawTimerRunning() const { return bool(redrawTimer_); }
  // Every frame tick: the application left for the proximity sensor comes
  // back once the sensor no longer reports "near".
  void checkProximityState();
  bool isBackgroundTaskRunning() const override { return bgTask_ != standin::uikit::UIBackgroundTaskInvalid; }
  // The background time is over (or script stopped asking for it): the
  // application is suspended and the task ended.
  void endBackgroundTask() override;

  // The steps start-up took, in order ("heap", "runtime", "descriptor",
  // "registration", "window", "root load", "activation", "invoke").
  const std::vector<std::string>& startupSteps() const { return steps_; }
  // The exit code the run ends with (the runtime's, 1 after a failure).
  int exitCode() const { return exitCode_; }
  // Frees the player's side before the runtime is shut down.
  void tearDown();
  bool inSystemInitiatedExitSequence() const { return systemExit_; }
  // From the application's resigning active to its next activation.
  bool inResignation() const { return inResignation_; }
  bool lastInvokeEventCancelled() const { return lastInvokeEventCancelled_; }
  // The interface orientation at launch (portrait until the launch image
  // or the descriptor tells another).
  int32_t orientationAtLaunchEnd() const { return launchOrientation_; }

 private:
  class Input;
  void step(const char* name);
  // Prints the error line, shows the alert in a window, ends the run.
  [[noreturn]] void fail(const std::string& file, const std::string& why);
  // Takes the context the launch began making (waiting for it); without
  // one the run fails with the GL library's reason.
  void takeContext();
  void enterVM();
  void rootContentStart(const std::string& url);
  void driveFrame() override;
  void stageDidLoad() override;
  bool orientationWillChange(int32_t from, int32_t to) override;
  void orientationDidChange(int32_t from, int32_t to) override;
  bool layOutPlayerView(CTStageView* view, int32_t width, int32_t height, int32_t kind) override;
  bool stageBackground(uint32_t* argb) override;
  void invalidateStage() override;
  bool fullScreenSourceSize(standin::coregraphics::CGSize* size) override;
  bool hasWindowHost() override;
  void storeLaunchOrientation(int32_t orientation) override { launchOrientation_ = orientation; }
  // The stage has presented a frame (its first display request only
  // makes the context); then the launch image goes.
  bool stagePresented() const;
  void stageShown();
  void closeMainWindow(bool now);
  void idleClose();
  void invokeOnce();
  // The launch storyboard's entry point, or null for the launch image.
  standin::Ref<standin::uikit::UIViewController> launchStoryboardEntry(standin::uikit::UIApplication* application);
  void sensorStateMonitor();
  void addDeviceOrientationObservation();
  void dispatchSuspend();
  bool openedUrl(const std::string& url, const std::optional<std::string>& source,
                 const std::optional<std::string>& annotation, bool urlOnly);

  AppContentHost* content_;
  AppLaunch launch_;
  std::unique_ptr<IosPlatformPlayer> platform_;
  std::unique_ptr<Input> input_;
  // Answers the player's questions about clips (a display object's width
  // and height among them) from the stage; set with the stage.
  std::unique_ptr<StageClipTree> clipTree_;
  std::shared_ptr<IosNativeWindow> nativeWindow_;
  standin::Ref<standin::eagl::EAGLContext> eaglContext_;
  // The launch's context while it is being made (or why it could not be).
  struct MadeContext {
    standin::Ref<standin::eagl::EAGLContext> context;
    std::string error;
  };
  std::future<MadeContext> pendingContext_;
  int32_t renderingEngine_ = 0;
  standin::Ref<standin::uikit::UIWindow> window_;
  standin::Ref<CTStandaloneViewController> controller_;
  standin::Ref<CTDefaultImageViewController> launchImage_;
  standin::Ref<standin::uikit::UIImageView> launchView_;
  standin::Ref<standin::uikit::UIViewController> launchScreen_;
  int32_t launchOrientation_ = 1;
  CorePlayer* player_ = nullptr;
  std::vector<std::string> steps_;
  std::vector<std::string> openQueue_;
  bool haveEnteredVM_ = false;
  bool applicationRegistered_ = false;  // the descriptor reached the native application
  bool disableCustomKeyboard_ = false;
  bool inResignation_ = false;
  bool playerWasPaused_ = false;
  bool invoked_ = false;
  bool closePending_ = false;
  bool closed_ = false;
  bool terminated_ = false;
  bool systemExit_ = false;
  bool loadFailed_ = false;
  bool tornDown_ = false;
  bool lastInvokeEventCancelled_ = false;
  // The sensor reported "near" and the application went to the
  // background for it.
  bool lastProximityState_ = false;
  standin::uikit::UIBackgroundTaskIdentifier bgTask_ = standin::uikit::UIBackgroundTaskInvalid;
  standin::Ref<standin::foundation::NSTimer> redrawTimer_;
  standin::uikit::UIInterfaceOrientationMask currentSupportedOrientations_ = standin::uikit::UIInterfaceOrientationMaskAll;
  uint64_t proximityObserver_ = 0;
  uint64_t deviceOrientationObserver_ = 0;
  int exitCode_ = 0;
  // Wall-clock milliseconds: the launch began, the runtime's script
  // toplevel was made.
  uint64_t launchMillis_ = 0;
  uint64_t runtimeMillis_ = 0;
};

}  // namespace tq::ios
