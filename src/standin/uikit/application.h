#pragma once
// The application, its delegate, the screen and the device, and
// UIApplicationMain: the host's run of an application.
//
// UIApplicationMain(argc, argv, principal class name, delegate factory)
// reads the host options (--window, --scenario, --capture-dir), refuses a
// malformed scenario before anything starts, makes the delegate, sends
// didFinishLaunching and, on the next turn, didBecomeActive, then runs the
// main run loop. Headless runs use the virtual clock and end after the
// scenario's last event (at once after launch without a scenario); window
// runs use the real clock and end when the window closes. `quit` and
// `terminate` end the run too (terminate sends willTerminate first). The
// answer is the exit code: 0, 1 when a capture failed, 2 for bad options or
// a bad scenario, or the code given to host::hostExit.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/host/scenario.h"
#include "standin/uikit/view.h"
#include "standin/uikit/view_controller.h"

namespace tq::standin::host {
class HostWindow;
}  // namespace tq::standin::host

namespace tq::standin::uikit {

class UIApplication;
class ScenarioPlayer;

// A local notification the application scheduled, delivered while it runs.
struct UILocalNotification {
  std::string alertBody;
  // The notification as a text (its alert body).
  const std::string& description() const { return alertBody; }
};

class UIApplicationDelegate : public UIResponder {
 public:
  virtual bool didFinishLaunchingWithOptions(UIApplication* application) { return true; }
  virtual void applicationDidBecomeActive(UIApplication*) {}
  virtual void applicationWillResignActive(UIApplication*) {}
  virtual void applicationDidEnterBackground(UIApplication*) {}
  virtual void applicationWillEnterForeground(UIApplication*) {}
  virtual void applicationWillTerminate(UIApplication*) {}
  virtual void applicationDidReceiveMemoryWarning(UIApplication*) {}
  // The user closes the application's window (a scenario's quit, the host
  // window's close button): true when the delegate ends the run itself
  // (quit, later), false to end it at once.
  virtual bool handleQuitRequest(UIApplication*) { return false; }
  // The system hands the application a URL (with the application that
  // sent it and its annotation, empty when none) or files.
  virtual bool openURL(UIApplication*, const std::string& url, const std::string& sourceApplication,
                       const std::string& annotation) {
    return false;
  }
  virtual bool openFiles(UIApplication*, const std::vector<std::string>& paths) { return false; }
  // The system continues a user activity of a type (a browsing activity
  // carries the web page's URL).
  virtual bool continueUserActivity(UIApplication*, const std::string& activityType, const std::string& webpageURL) {
    return false;
  }
  // The interface orientations the application allows in a window (a
  // mask); the root view controller's are asked beside it.
  virtual UIInterfaceOrientationMask supportedInterfaceOrientationsForWindow(UIApplication*, UIWindow*) {
    return UIInterfaceOrientationMaskAll;
  }
  // A local notification arrives while the application runs.
  virtual void didReceiveLocalNotification(UIApplication*, const UILocalNotification&) {}
  // The answer to a registration for remote notifications: the device
  // token, raw bytes.
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication*, const std::vector<uint8_t>& token) {}
  // A remote notification arrives while the application runs: its
  // payload's entries in order.
  virtual void didReceiveRemoteNotification(UIApplication*,
                                            const std::vector<std::pair<std::string, std::string>>& payload) {}
  // Whether extensions of a point may serve the application (the keyboard
  // point: custom keyboards instead of the system's own).
  virtual bool shouldAllowExtensionPointIdentifier(UIApplication*, const std::string& identifier) { return true; }
  virtual UIWindow* window() { return nullptr; }
};

enum class UIApplicationState { Active = 0, Inactive = 1, Background = 2 };
using UIBackgroundTaskIdentifier = unsigned long;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

// Notification names posted with the delegate messages.
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* UIDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
inline constexpr const char* UIDeviceProximityStateDidChangeNotification =
    "UIDeviceProximityStateDidChangeNotification";
inline constexpr const char* NSUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";
// The extension point of custom keyboards.
inline constexpr const char* UIApplicationKeyboardExtensionPointIdentifier =
    "UIApplicationKeyboardExtensionPointIdentifier";

using DelegateFactory = std::function<Ref<UIApplicationDelegate>()>;

class UIApplication : public UIResponder {
 public:
  static UIApplication* sharedApplication();

  UIApplicationDelegate* delegate() const { return delegate_.get(); }
  void setDelegate(const Ref<UIApplicationDelegate>& d) { delegate_ = d; }
  UIWindow* keyWindow() const { return keyWindow_.get(); }
  void setKeyWindow(UIWindow* w) { keyWindow_ = Ref<UIWindow>(w); }
  UIResponder* nextResponder() const override { return delegate_.get(); }

  virtual void sendEvent(UIEvent* event);

  UIApplicationState applicationState() const { return state_; }
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool h) { statusBarHidden_ = h; }
  int statusBarOrientation() const { return statusBarOrientation_; }
  void setStatusBarOrientation(int o) { statusBarOrientation_ = o; }
  // How long the status bar takes for a quarter turn.
  double statusBarOrientationAnimationDuration() const { return 0.3; }
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }
  bool openURL(const std::string&) { return false; }

  // The icon's badge number; each change is printed as
  // "application badge <n>" (the system's own, from a scenario's badge
  // line, and the application's).
  int64_t applicationIconBadgeNumber() const { return badgeNumber_; }
  void setApplicationIconBadgeNumber(int64_t number);

  // Notification registration: the user-facing types (bits: 1 badge,
  // 2 sound, 4 alert) and the request for remote notifications, each
  // printed ("user notification types <n>", "remote notifications
  // registered") and counted. Each request is answered on the next turn
  // with the stand-in's device token (32 bytes, the same on every run; no
  // push service is reached, and the token is never printed).
  void registerUserNotificationSettings(uint32_t types);
  void registerForRemoteNotifications();
  // Before the settings existed, one call held the types.
  void registerForRemoteNotificationTypes(uint32_t types);
  int64_t notificationTypes() const { return notificationTypes_; }  // -1: never registered
  int remoteRegistrations() const { return remoteRegistrations_; }

  // Background tasks: identifiers from 1. The host never suspends on its
  // own: a task's expiration handler runs only when the background time is
  // declared over (`expireBackgroundTasks`, the scenario's
  // expire-background), once, for each task still running.
  UIBackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expiration);
  void endBackgroundTask(UIBackgroundTaskIdentifier id);
  size_t backgroundTaskCount() const { return tasks_.size(); }
  void expireBackgroundTasks();

  // The launch options: the payload of the remote notification that
  // launched the application (its entries in order), when one did. Set
  // before launch; kept until reset.
  struct LaunchOptions {
    std::optional<std::vector<std::pair<std::string, std::string>>> remoteNotification;
  };
  const LaunchOptions& launchOptions() const { return launchOptions_; }
  void setLaunchOptions(LaunchOptions options) { launchOptions_ = std::move(options); }

  // Lifecycle verbs (the scenario's; also for tests): each sends the
  // delegate message and posts its notification.
  void launch();  // didFinishLaunching now, didBecomeActive next turn
  void resignActive();
  void becomeActive();
  void enterBackground();
  void enterForeground();
  void receiveMemoryWarning();
  void terminate();  // willTerminate, then the run ends
  void rotateTo(int orientation);
  void receiveLocalNotification(const UILocalNotification& notification);
  // The system asks the delegate about an extension point ("keyboard" names
  // the keyboard point) and prints "extension point <name>: allowed" or
  // "refused". Without a delegate everything is allowed.
  bool askExtensionPoint(const std::string& name);

  // Plays one scenario event (touch, key, lifecycle, capture, ...).
  void playScenarioEvent(const host::ScenarioEvent& event);
  // Plays a batch (touches of one phase at one instant become one event).
  void playScenarioEvents(const std::vector<host::ScenarioEvent>& events);

  // While a modal dialog waits inside a turn of the main run loop (it
  // spins its own steps, so the scenario's source cannot fire): whether
  // the scenario's next line presses or types into an alert, so the
  // scenario answers the dialog showing; and playing the alert lines due
  // by the host clock, up to the first line of another kind, which waits
  // with the lines after it for the dialog's end. Nothing without a
  // running scenario.
  bool scenarioAnswersAlert() const;
  void playDueAlertLines();
  // While a modal dialog waits in real time in a windowed run: reads the
  // window, so that it repaints and answers its window manager; its input
  // is dropped (the dialog is modal). False when the user asked to close
  // the window: the dialog should end, and the close request reaches the
  // application on the main loop's next turn. True without a window.
  bool pumpWindowDuringModal();

  // Ends the run: stops the main loop.
  void quit();
  // The user asks to close: the delegate's handleQuitRequest, else quit.
  void requestQuit();
  bool quitRequested() const { return quit_; }
  int captureFailures() const { return captureFailures_; }

  // Back to a fresh state (tests).
  void reset();

 private:
  void deliverTouches(const std::vector<host::ScenarioEvent>& batch);
  // Writes the screen image for a capture line; see the definition for
  // what happens before the first present.
  void captureFor(const host::ScenarioEvent& e, int refreshesLeft);
  friend int UIApplicationMain(int, const char* const*, const std::string&, const DelegateFactory&);

  Ref<UIApplicationDelegate> delegate_;
  Ref<UIWindow> keyWindow_;
  UIApplicationState state_ = UIApplicationState::Inactive;
  bool statusBarHidden_ = false;
  int statusBarOrientation_ = 3;  // landscape right: the default tablet
  bool idleTimerDisabled_ = false;
  int64_t badgeNumber_ = 0;
  int64_t notificationTypes_ = -1;
  int remoteRegistrations_ = 0;
  struct BackgroundTask {
    UIBackgroundTaskIdentifier id;
    std::function<void()> expiration;
  };
  std::vector<BackgroundTask> tasks_;
  UIBackgroundTaskIdentifier nextTask_ = 1;
  std::vector<Ref<UITouch>> touches_;  // live touches
  bool quit_ = false;
  ScenarioPlayer* scenario_ = nullptr;  // the running scenario (UIApplicationMain's)
  host::HostWindow* window_ = nullptr;  // the run's window (UIApplicationMain's), if any
  bool closePending_ = false;           // a close asked for inside a modal dialog
  int captureFailures_ = 0;
  LaunchOptions launchOptions_;
};

class UIScreen : public Object {
 public:
  static UIScreen* mainScreen();
  // Points, in the current interface orientation.
  CGRect bounds() const;
  CGFloat scale() const;
  CGFloat nativeScale() const { return scale(); }
  // Pixels, portrait.
  CGRect nativeBounds() const;
};

enum class UIUserInterfaceIdiom { Phone = 0, Pad = 1 };

class UIDevice : public Object {
 public:
  static UIDevice* currentDevice();
  std::string model() const;
  std::string systemName() const;
  std::string systemVersion() const;
  UIUserInterfaceIdiom userInterfaceIdiom() const;
  int orientation() const { return orientation_; }
  void setOrientation(int o) { orientation_ = o; }
  bool isMultitaskingSupported() const { return true; }
  // The proximity sensor: monitored once it has reported; a change of its
  // state posts UIDeviceProximityStateDidChangeNotification.
  bool isProximityMonitoringEnabled() const { return proximityMonitoring_; }
  void setProximityMonitoringEnabled(bool on) { proximityMonitoring_ = on; }
  bool proximityState() const { return proximityNear_; }
  void reportProximity(bool near);
  void resetProximity() { proximityMonitoring_ = proximityNear_ = false; }

 private:
  int orientation_ = 3;
  bool proximityMonitoring_ = false;
  bool proximityNear_ = false;
};

int UIApplicationMain(int argc, const char* const* argv, const std::string& principalClassName,
                      const DelegateFactory& delegateFactory);

}  // namespace tq::standin::uikit
