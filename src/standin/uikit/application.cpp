/*
 * Runs an application from its command line to its exit code. UIApplicationMain reads the options,
 * picks the clock, launches the delegate and turns the main run loop until quit. Scenario lines
 * from ScenarioPlayer and window input from a poll timer both arrive as ScenarioEvents in
 * playScenarioEvents, which passes them to the key window, the responders, the delegate or the
 * host. Modal dialogs reach the running scenario and window through scenario_ and window_, which
 * are set before the loop starts and cleared when the run ends.
 */
#include "standin/uikit/application.h"

#include "standin/uikit/authorization.h"
#include "standin/uikit/photo_library.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

#include "standin/corefoundation/run_loop.h"
#include "standin/foundation/foundation.h"
#include "standin/host/alert_log.h"
#include "standin/host/capture.h"
#include "standin/host/device_profile.h"
#include "standin/host/exit.h"
#include "standin/host/host_clock.h"
#include "standin/host/options.h"
#include "standin/host/window.h"
#include "standin/quartzcore/display_link.h"
#include "standin/uikit/misc.h"
#include "standin/uikit/text_controls.h"

namespace tq::standin::uikit {

using host::ScenarioEvent;
using host::ScenarioVerb;

namespace {
void post(const char* name, Object* object) {
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(name, object);
}
bool isTouch(ScenarioVerb v) {
  return v == ScenarioVerb::TouchDown || v == ScenarioVerb::TouchMove || v == ScenarioVerb::TouchUp ||
         v == ScenarioVerb::TouchCancel;
}
}  // namespace

// The extra retain is not given back here, so references taken and dropped during a run do not
// destroy the shared object.
UIApplication* UIApplication::sharedApplication() {
  static UIApplication* app = [] {
    auto* a = new UIApplication();
    a->retain();
    return a;
  }();
  return app;
}

// The shared object outlives a run, so a new run in the same process starts by clearing what the
// last one left. nextTask_ goes on counting, so a task identifier from an earlier run does not
// name a new task.
void UIApplication::reset() {
  delegate_ = nullptr;
  keyWindow_ = nullptr;
  state_ = UIApplicationState::Inactive;
  statusBarHidden_ = false;
  statusBarOrientation_ = 3;
  idleTimerDisabled_ = false;
  badgeNumber_ = 0;
  notificationTypes_ = -1;
  remoteRegistrations_ = 0;
  tasks_.clear();
  touches_.clear();
  quit_ = false;
  scenario_ = nullptr;
  captureFailures_ = 0;
  launchOptions_ = {};
  UIDevice::currentDevice()->setOrientation(3);
  UIDevice::currentDevice()->resetProximity();
}

void UIApplication::setApplicationIconBadgeNumber(int64_t number) {
  // A line is printed for a change only; setting the same number again is silent.
  if (number == badgeNumber_) return;
  badgeNumber_ = number;
  std::printf("application badge %lld\n", static_cast<long long>(number));
  std::fflush(stdout);
}

void UIApplication::registerUserNotificationSettings(uint32_t types) {
  notificationTypes_ = types;
  std::printf("user notification types %u\n", types);
  std::fflush(stdout);
}

void UIApplication::registerForRemoteNotifications() {
  ++remoteRegistrations_;
  std::printf("remote notifications registered\n");
  std::fflush(stdout);
  // The answer is queued, so the delegate gets the token after this call has returned, not from
  // inside it.
  CFRunLoop::main()->perform([this] {
    std::vector<uint8_t> token(32);
    // The token is the same on each run. The cast keeps the low eight bits: i = 1 gives 0xA5 ^
    // 0x1D = 0xB8, and i = 9 gives 261, cut to 5, so 0xA0.
    for (size_t i = 0; i < token.size(); ++i) token[i] = uint8_t(0xA5 ^ (i * 29));
    // Holds the delegate for the length of the call, in case the callback replaces delegate_.
    Ref<UIApplicationDelegate> keep(delegate_);
    if (delegate_) delegate_->didRegisterForRemoteNotificationsWithDeviceToken(this, token);
  });
}

void UIApplication::registerForRemoteNotificationTypes(uint32_t types) {
  registerUserNotificationSettings(types);
  registerForRemoteNotifications();
}

bool UIApplication::askExtensionPoint(const std::string& name) {
  // "keyboard" is a short form for the system's identifier; other names pass through as they are.
  // Without a delegate the answer is yes.
  const std::string identifier = name == "keyboard" ? UIApplicationKeyboardExtensionPointIdentifier : name;
  const bool allowed = !delegate_ || delegate_->shouldAllowExtensionPointIdentifier(this, identifier);
  std::printf("extension point %s: %s\n", name.c_str(), allowed ? "allowed" : "refused");
  std::fflush(stdout);
  return allowed;
}

void UIApplication::receiveLocalNotification(const UILocalNotification& notification) {
  Ref<UIApplicationDelegate> keep(delegate_);
  if (delegate_) delegate_->didReceiveLocalNotification(this, notification);
}

void UIApplication::sendEvent(UIEvent* event) {
  // Without a key window the event is dropped.
  if (keyWindow_) keyWindow_->sendEvent(event);
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTask(std::function<void()> expiration) {
  // The identifier stored is the one returned, as the counter moves on only afterwards. The
  // handler may be empty, which expireBackgroundTasks checks for.
  tasks_.push_back({nextTask_, std::move(expiration)});
  return nextTask_++;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier id) {
  std::erase_if(tasks_, [id](const BackgroundTask& t) { return t.id == id; });
}

void UIApplication::expireBackgroundTasks() {
  // A handler usually ends its own task (and may begin another): take the
  // handlers of the tasks running now, each run once.
  std::vector<BackgroundTask> running = tasks_;
  for (BackgroundTask& t : running) {
    // Looked up anew for each handler: if the handler of task 1 ends task 2, task 2 is still in
    // the copy but its handler must not run.
    const bool stillRunning =
        std::any_of(tasks_.begin(), tasks_.end(), [&](const BackgroundTask& u) { return u.id == t.id; });
    if (stillRunning && t.expiration) t.expiration();
  }
}

// The delegate sees the end of launching while the state is still Inactive. becomeActive returns
// early if something else has made the application active before the queued call runs.
void UIApplication::launch() {
  state_ = UIApplicationState::Inactive;
  if (delegate_) delegate_->didFinishLaunchingWithOptions(this);
  // didBecomeActive comes on the next turn, as on the device.
  CFRunLoop::main()->perform([this] { becomeActive(); });
}

// The delegate is told while the state is still Active, the observers once it is Inactive.
// becomeActive does it the other way round and changes the state before either hears of it.
void UIApplication::resignActive() {
  if (state_ != UIApplicationState::Active) return;
  if (delegate_) delegate_->applicationWillResignActive(this);
  state_ = UIApplicationState::Inactive;
  post(UIApplicationWillResignActiveNotification, this);
}

void UIApplication::becomeActive() {
  if (state_ == UIApplicationState::Active) return;
  state_ = UIApplicationState::Active;
  if (delegate_) delegate_->applicationDidBecomeActive(this);
  post(UIApplicationDidBecomeActiveNotification, this);
}

void UIApplication::enterBackground() {
  if (state_ == UIApplicationState::Background) return;
  // From Active this gives the delegate the resign call before the background call; from Inactive
  // it returns at once.
  resignActive();
  state_ = UIApplicationState::Background;
  if (delegate_) delegate_->applicationDidEnterBackground(this);
  post(UIApplicationDidEnterBackgroundNotification, this);
}

// Ends in Inactive, not Active: a separate becomeActive has to follow.
void UIApplication::enterForeground() {
  if (state_ != UIApplicationState::Background) return;
  state_ = UIApplicationState::Inactive;
  if (delegate_) delegate_->applicationWillEnterForeground(this);
  post(UIApplicationWillEnterForegroundNotification, this);
}

void UIApplication::receiveMemoryWarning() {
  std::fprintf(stderr, "memory warning\n");
  if (delegate_) delegate_->applicationDidReceiveMemoryWarning(this);
  post(UIApplicationDidReceiveMemoryWarningNotification, this);
}

// The delegate is told but cannot refuse, unlike in requestQuit. Both it and the observers hear of
// the end before the loop is stopped.
void UIApplication::terminate() {
  if (delegate_) delegate_->applicationWillTerminate(this);
  post(UIApplicationWillTerminateNotification, this);
  quit();
}

void UIApplication::requestQuit() {
  // True means the delegate has taken the request over, so the run goes on until something else
  // ends it.
  if (delegate_ && delegate_->handleQuitRequest(this)) return;
  quit();
}

// The flag ends the outer loop in UIApplicationMain, and stop() makes the current runUntil return
// so that the flag is read.
void UIApplication::quit() {
  quit_ = true;
  CFRunLoop::main()->stop();
}

// Works in two parts: the device's orientation changes and is posted for a value from 1 to 4,
// while the interface follows only if the root controller and the delegate, where there is one,
// allow it.
void UIApplication::rotateTo(int orientation) {
  if (orientation < 1 || orientation > 4) return;
  UIDevice::currentDevice()->setOrientation(orientation);
  post(UIDeviceOrientationDidChangeNotification, UIDevice::currentDevice());
  UIWindow* window = keyWindow_.get();
  UIViewController* root = window ? window->rootViewController() : nullptr;
  if (!root || !root->shouldAutorotate() || !(root->supportedInterfaceOrientations() & maskFor(orientation))) return;
  if (delegate_ && !(delegate_->supportedInterfaceOrientationsForWindow(this, window) & maskFor(orientation))) return;
  int from = statusBarOrientation_;
  // The device can turn away and back while the interface stays put; coming back to the
  // interface's own orientation needs no rotation calls.
  if (from == orientation) return;
  root->willRotateToInterfaceOrientation(orientation, 0.3);
  // Must come before bounds() is read, which picks the long or the short side as width from this
  // value. On a 480 by 320 screen a turn to portrait then gives 320 by 480.
  statusBarOrientation_ = orientation;
  CGRect screen = UIScreen::mainScreen()->bounds();
  window->setFrame(screen);
  window->setBounds(CGRect{{0, 0}, screen.size});
  root->viewWillTransitionToSize(screen.size);
  root->view()->setFrame(CGRect{{0, 0}, screen.size});
  root->didRotateFromInterfaceOrientation(from);
}

// Turns one batch into a single event. touches_ keeps the fingers that are down between calls, so
// the same UITouch object follows a finger from its down to its up or cancel.
void UIApplication::deliverTouches(const std::vector<ScenarioEvent>& batch) {
  Ref<UIEvent> event(new UIEvent());
  double now = foundation::hostNow();
  event->timestamp_ = now;
  std::vector<Ref<UITouch>> involved;
  for (const ScenarioEvent& e : batch) {
    auto live = std::find_if(touches_.begin(), touches_.end(), [&](const Ref<UITouch>& t) { return t->id_ == e.id; });
    if (e.verb == ScenarioVerb::TouchDown) {
      // One finger must not own two UITouch objects, so a second down is reported and skipped.
      if (live != touches_.end()) {
        std::fprintf(stderr, "scenario line %d: finger %d is already down\n", e.line, e.id);
        continue;
      }
      Ref<UITouch> t(new UITouch());
      t->id_ = e.id;
      // Both places start equal, so a new touch shows no movement.
      t->location_ = t->previous_ = {e.x, e.y};
      t->taps_ = e.taps;
      t->timestamp_ = now;
      t->phase_ = UITouchPhase::Began;
      // The touch keeps the window it began in, even if the key window changes later.
      t->window_ = keyWindow_.get();
      touches_.push_back(t);
      involved.push_back(t);
      continue;
    }
    if (live == touches_.end()) {
      std::fprintf(stderr, "scenario line %d: finger %d is not down\n", e.line, e.id);
      continue;
    }
    Ref<UITouch> t = *live;
    // Has to be saved before the new place overwrites it: a move from (10, 10) to (15, 10) leaves
    // (10, 10) as previous.
    t->previous_ = t->location_;
    t->location_ = {e.x, e.y};
    t->timestamp_ = now;
    t->phase_ = e.verb == ScenarioVerb::TouchMove  ? UITouchPhase::Moved
                : e.verb == ScenarioVerb::TouchUp ? UITouchPhase::Ended
                                                  : UITouchPhase::Cancelled;
    // The up line brings the final tap count; moves and cancels keep the one from the down.
    if (e.verb == ScenarioVerb::TouchUp) t->taps_ = e.taps;
    involved.push_back(t);
  }
  for (const Ref<UITouch>& t : involved) event->all_.push_back(t.get());
  // A batch whose lines were all refused sends no event.
  if (!event->all_.empty()) sendEvent(event.get());
  // Finished touches leave after the delivery, so the handlers still see their last phase. From
  // here on the finger's number can go down again.
  std::erase_if(touches_, [](const Ref<UITouch>& t) {
    return t->phase_ == UITouchPhase::Ended || t->phase_ == UITouchPhase::Cancelled;
  });
}

// On the virtual clock the first frame is presented at a known step, so a
// capture before it is the scenario's mistake. On the real clock (a window)
// the first present comes whenever launch and the first frame are done,
// which on a busy machine can be after a "frame N" line's refresh: such a
// capture waits for it, trying again each refresh for up to 30 s.
void UIApplication::captureFor(const ScenarioEvent& e, int refreshesLeft) {
  const bool shown = host::screenShown();
  if (!shown && refreshesLeft > 0 && host::hostClock().mode() == host::ClockMode::Real) {
    // The event is copied into the timer's closure, since the caller's batch is gone by the time
    // it fires.
    foundation::NSTimer::scheduledTimerWithTimeInterval(1.0 / 60, false, [this, e, refreshesLeft](foundation::NSTimer*) {
      captureFor(e, refreshesLeft - 1);
    });
    return;
  }
  // Also reached when the tries run out with nothing shown. An error is counted and playing goes
  // on; UIApplicationMain turns the count into exit code 1.
  std::string error = host::captureScreen(host::hostOptions().captureDir, e.file);
  if (!error.empty()) {
    std::fprintf(stderr, "scenario line %d: %s\n", e.line, error.c_str());
    ++captureFailures_;
  }
}

void UIApplication::playScenarioEvent(const ScenarioEvent& e) { playScenarioEvents({e}); }

// Plays the lines in the order given, normally those due at one moment. Neighbouring touch lines
// with the same verb are joined; the others go through the switch one by one.
void UIApplication::playScenarioEvents(const std::vector<ScenarioEvent>& events) {
  size_t i = 0;
  while (i < events.size()) {
    const ScenarioEvent& e = events[i];
    if (isTouch(e.verb)) {
      // Touches of one phase at one instant arrive as one event.
      size_t j = i + 1;
      while (j < events.size() && events[j].verb == e.verb) ++j;
      // Down 1, down 2, move 1 makes two events: one with both downs, then one with the move.
      deliverTouches(std::vector<ScenarioEvent>(events.begin() + static_cast<ptrdiff_t>(i),
                                                events.begin() + static_cast<ptrdiff_t>(j)));
      i = j;
      continue;
    }
    ++i;
    switch (e.verb) {
      case ScenarioVerb::KeyDown:
      case ScenarioVerb::KeyUp: {
        // Keys go to the root controller, else to the key window, else to the application itself.
        UIResponder* target = this;
        if (keyWindow_ && keyWindow_->rootViewController()) target = keyWindow_->rootViewController();
        else if (keyWindow_) target = keyWindow_.get();
        // A character key of a window whose text input is on (a control
        // has the keyboard) is typed by the text event that follows it:
        // the stage does not get it too.
        constexpr int kFirstCharacterKey = 0x04, kLastLetterOrDigit = 0x27, kSpace = 0x2C, kLastPunctuation = 0x38;
        // Ids 0x28 to 0x2B lie between the two ranges, so those keys reach the target even while a
        // control has the keyboard.
        const bool characterKey = (e.id >= kFirstCharacterKey && e.id <= kLastLetterOrDigit) ||
                                  (e.id >= kSpace && e.id <= kLastPunctuation);
        // Only the down is held back; the matching up is still passed on.
        if (e.verb == ScenarioVerb::KeyDown && e.textFollows && characterKey && UIKeyboard::firstResponder()) break;
        Ref<UIResponder> keep(target);
        if (e.verb == ScenarioVerb::KeyDown) target->pressBegan(e.id);
        else target->pressEnded(e.id);
        break;
      }
      // 30 * 60 tries at 60 a second make the 30 s limit.
      case ScenarioVerb::Capture: captureFor(e, 30 * 60); break;
      case ScenarioVerb::Resign: resignActive(); break;
      case ScenarioVerb::Activate: becomeActive(); break;
      case ScenarioVerb::Background: enterBackground(); break;
      case ScenarioVerb::Foreground: enterForeground(); break;
      case ScenarioVerb::MemoryWarning: receiveMemoryWarning(); break;
      case ScenarioVerb::Terminate: terminate(); break;
      case ScenarioVerb::Quit: requestQuit(); break;
      case ScenarioVerb::Orientation: rotateTo(e.id); break;
      case ScenarioVerb::OpenUrl:
        // Relies on the line having at least one entry; the second is optional and becomes an
        // empty string.
        if (delegate_) delegate_->openURL(this, e.urls[0], e.urls.size() > 1 ? e.urls[1] : std::string(), "");
        break;
      case ScenarioVerb::OpenFile:
        if (delegate_) delegate_->openFiles(this, e.urls);
        break;
      case ScenarioVerb::UserActivity:
        if (delegate_) delegate_->continueUserActivity(this, e.urls[0], e.urls.size() > 1 ? e.urls[1] : std::string());
        break;
      case ScenarioVerb::Proximity: UIDevice::currentDevice()->reportProximity(e.id == 1); break;
      case ScenarioVerb::ExpireBackground: expireBackgroundTasks(); break;
      case ScenarioVerb::LocalNotification: receiveLocalNotification({e.text}); break;
      case ScenarioVerb::RemoteNotification: {
        std::vector<std::pair<std::string, std::string>> payload;
        for (const std::string& entry : e.urls) {
          const size_t eq = entry.find('=');
          // Splits at the first equals sign, so a=b=c gives the key a and the value b=c.
          payload.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        }
        Ref<UIApplicationDelegate> keep(delegate_);
        if (delegate_) delegate_->didReceiveRemoteNotification(this, payload);
        break;
      }
      case ScenarioVerb::ExtensionPoint: askExtensionPoint(e.text); break;
      case ScenarioVerb::Badge: setApplicationIconBadgeNumber(e.id); break;
      case ScenarioVerb::Text:
      case ScenarioVerb::Compose:
        // Without a control that has the keyboard the text is dropped without a message.
        if (UITextControl* control = UIKeyboard::firstResponder()) {
          Ref<UITextControl> keep(control);
          std::u16string text = utf16FromUtf8(e.text);
          if (e.verb == ScenarioVerb::Text) control->typeText(text);
          else control->setMarkedText(text, e.id);
        }
        break;
      case ScenarioVerb::Select:
        if (UITextControl* control = UIKeyboard::firstResponder()) {
          Ref<UITextControl> keep(control);
          // The line gives a start and an end, the control takes a start and a length: 2 to 5
          // becomes {2, 3}.
          control->userSelect({e.id, int64_t(e.selectionEnd) - e.id});
        }
        break;
      case ScenarioVerb::Pasteboard: copyFromAnotherApplication(e.text, e.urls.empty() ? nullptr : &e.urls[0]); break;
      case ScenarioVerb::Permission: {
        AuthorizationKind kind;
        if (authorizationKindNamed(e.file, &kind)) answerAuthorization(kind, e.id != 0);
        break;
      }
      case ScenarioVerb::Picker: answerImagePicker(e.urls.empty() ? std::string() : e.urls[0]); break;
      case ScenarioVerb::Accelerometer:
      case ScenarioVerb::Rotation:
      case ScenarioVerb::Location:
      case ScenarioVerb::Heading:
      case ScenarioVerb::LocationError:
      case ScenarioVerb::GamepadConnect:
      case ScenarioVerb::GamepadDisconnect:
      case ScenarioVerb::GamepadInput: host::playScenarioHandlers(e); break;
      case ScenarioVerb::PressAlert:
        // A line that finds no fitting dialog is reported and the run goes on.
        if (!host::alertLog().press(e.id)) {
          std::fprintf(stderr, "scenario line %d: no alert with button %d is showing\n", e.line, e.id);
        }
        break;
      case ScenarioVerb::TypeAlert:
        if (!host::alertLog().type(e.text)) {
          std::fprintf(stderr, "scenario line %d: no alert with a text field is showing\n", e.line);
        }
        break;
      default: break;
    }
    // After a quit the remaining lines of the batch are not played.
    if (quit_) return;
  }
}

// ---- Screen and device

UIScreen* UIScreen::mainScreen() {
  static UIScreen* screen = [] {
    auto* s = new UIScreen();
    s->retain();
    return s;
  }();
  return screen;
}

// Follows the status bar, not the device, so the size changes when rotateTo has turned the
// interface. Taking the larger and smaller side lets a profile list them in either order.
CGRect UIScreen::bounds() const {
  const host::DeviceProfile& p = host::deviceProfile();
  CGFloat longSide = std::max(p.screenWidthPoints, p.screenHeightPoints);
  CGFloat shortSide = std::min(p.screenWidthPoints, p.screenHeightPoints);
  bool landscape = isLandscape(UIApplication::sharedApplication()->statusBarOrientation());
  return landscape ? CGRect{{0, 0}, {longSide, shortSide}} : CGRect{{0, 0}, {shortSide, longSide}};
}

CGFloat UIScreen::scale() const { return host::deviceProfile().scale; }

// In pixels and in portrait whatever the rotation: 480 by 320 points at scale 2 gives 640 by 960.
CGRect UIScreen::nativeBounds() const {
  const host::DeviceProfile& p = host::deviceProfile();
  CGFloat longSide = std::max(p.screenWidthPoints, p.screenHeightPoints) * p.scale;
  CGFloat shortSide = std::min(p.screenWidthPoints, p.screenHeightPoints) * p.scale;
  return {{0, 0}, {shortSide, longSide}};
}

UIDevice* UIDevice::currentDevice() {
  static UIDevice* device = [] {
    auto* d = new UIDevice();
    d->retain();
    return d;
  }();
  return device;
}

std::string UIDevice::model() const { return host::deviceProfile().model; }
std::string UIDevice::systemName() const { return host::deviceProfile().systemName; }
std::string UIDevice::systemVersion() const { return host::deviceProfile().systemVersion; }
// A report turns monitoring on by itself; a repeated state posts nothing.
void UIDevice::reportProximity(bool near) {
  proximityMonitoring_ = true;
  if (near == proximityNear_) return;
  proximityNear_ = near;
  post(UIDeviceProximityStateDidChangeNotification, this);
}

UIUserInterfaceIdiom UIDevice::userInterfaceIdiom() const {
  return host::deviceProfile().idiom == host::Idiom::Pad ? UIUserInterfaceIdiom::Pad : UIUserInterfaceIdiom::Phone;
}

// ---- The run

// Plays the scenario on the main run loop: `at` lines at their time,
// `frame n` lines just after display refresh n.
//
// In a window (the real clock) refreshes are counted from the first
// present, not from the end of launch: on a busy machine the first frame
// can come seconds after launch, and a touch a user could not have aimed
// (nothing was on the screen) would fall on a stage not yet listening. The
// frame lines wait for that present at most 30 s, then count from launch.
class ScenarioPlayer : public RunLoopSource {
 public:
  // `origin`: the host-clock time the run starts at (0 in headless runs).
  ScenarioPlayer(std::vector<ScenarioEvent> events, bool quitAtEnd, int64_t origin, bool countFromFirstPresent)
      : RunLoopSource(kScenario), events_(std::move(events)), quitAtEnd_(quitAtEnd), origin_(origin) {
    waitingForScreen_ = countFromFirstPresent;
    pollAt_ = nextRefresh(origin);
    // A first order counted from the start of the run. In a windowed run fire() counts the frame
    // lines anew once the screen shows.
    order(origin);
  }
  int64_t nextFireMicros() const override {
    if (next_ >= events_.size()) return host::kNoDeadline;
    // While the frame lines wait for the screen, look again each refresh
    // (the `at` lines keep their times).
    if (waitingForScreen_) return heldForScreen(next_) ? pollAt_ : std::min(times_[next_], pollAt_);
    return times_[next_];
  }
  // Turns false by itself once the last line has been taken.
  bool valid() const override { return valid_ && next_ < events_.size(); }
  void invalidate() { valid_ = false; }
  void fire(int64_t now) override {
    if (waitingForScreen_) {
      if (host::screenShown()) {
        waitingForScreen_ = false;
        // Has to come before the due lines are gathered. A frame 10 line was first timed about 167
        // ms after the origin; with the screen shown at 2 s it would be overdue at once instead of
        // ten refreshes later.
        order(now);
      } else if (now - origin_ >= kScreenWaitMicros) {
        // Gives up waiting and leaves the times as they were, counted from launch, so overdue
        // frame lines play in this same call.
        waitingForScreen_ = false;
      } else {
        pollAt_ = nextRefresh(now);
      }
    }
    // Gathered first, so that touches of one instant reach playScenarioEvents together. next_ is
    // already past the batch while it plays, so a dialog opened by one of its lines cannot play
    // any of them twice.
    std::vector<ScenarioEvent> due;
    while (next_ < events_.size() && times_[next_] <= now && !(waitingForScreen_ && heldForScreen(next_)))
      due.push_back(events_[next_++]);
    UIApplication::sharedApplication()->playScenarioEvents(due);
    quitIfDone();
  }
  bool nextIsAlertLine() const {
    if (!valid_ || next_ >= events_.size()) return false;
    const ScenarioVerb verb = events_[next_].verb;
    return verb == ScenarioVerb::PressAlert || verb == ScenarioVerb::TypeAlert;
  }
  // Lets a dialog that blocks the loop get its answers. Stops at the first line that is not an
  // alert answer, which has to wait until fire() runs again.
  void fireAlertLines(int64_t now) {
    bool fired = false;
    while (nextIsAlertLine() && times_[next_] <= now) {
      UIApplication::sharedApplication()->playScenarioEvent(events_[next_++]);
      fired = true;
    }
    // The source has nothing left to fire once a dialog took the last
    // lines: the run still ends after them.
    if (fired) quitIfDone();
  }

 private:
  void quitIfDone() {
    if (next_ == events_.size() && quitAtEnd_) {
      // Queued and not called directly, so the lines' own call returns before the run is stopped.
      CFRunLoop::main()->perform([] { UIApplication::sharedApplication()->quit(); });
    }
  }

  static constexpr int64_t kScreenWaitMicros = 30'000'000;

  // Strictly later than t, even when t is itself a refresh; otherwise a waiting run would poll
  // again at the same moment.
  static int64_t nextRefresh(int64_t t) { return quartzcore::refreshTime(quartzcore::refreshIndexAt(t) + 1); }

  // Alert answers are not held: a dialog can show before any frame.
  bool heldForScreen(size_t i) const {
    const ScenarioVerb verb = events_[i].verb;
    return events_[i].trigger == host::ScenarioTrigger::Frame && verb != ScenarioVerb::PressAlert &&
           verb != ScenarioVerb::TypeAlert;
  }
  // The time of an `at` line is in milliseconds: 250 gives the origin plus 250'000 microseconds. A
  // frame 3 line counted from 0 falls at 50'001, one microsecond after its refresh.
  int64_t timeOf(const ScenarioEvent& e, int64_t frameOrigin) const {
    if (e.trigger == host::ScenarioTrigger::At) return origin_ + e.when * 1000;
    // Just after the tick of the n-th refresh of the run.
    return quartzcore::refreshTime(quartzcore::refreshIndexAt(frameOrigin) + e.when) + 1;
  }
  // Times of the lines not yet fired, frame lines counted from
  // `frameOrigin`, in time order (file order among equal times).
  void order(int64_t frameOrigin) {
    // Sorts positions, not events, and leaves those before next_ alone. Played lines stay in
    // front, so next_ remains right after the vectors are replaced.
    std::vector<size_t> order;
    std::vector<int64_t> times(events_.size());
    for (size_t i = next_; i < events_.size(); ++i) {
      times[i] = timeOf(events_[i], frameOrigin);
      order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return times[a] < times[b]; });
    std::vector<ScenarioEvent> sorted(events_.begin(), events_.begin() + ptrdiff_t(next_));
    std::vector<int64_t> sortedTimes(times_.begin(), times_.begin() + ptrdiff_t(std::min(next_, times_.size())));
    for (size_t i : order) {
      sorted.push_back(events_[i]);
      sortedTimes.push_back(times[i]);
    }
    events_ = std::move(sorted);
    times_ = std::move(sortedTimes);
  }

  std::vector<ScenarioEvent> events_;
  // Runs parallel to events_: entry i is the time of event i, so order() replaces both together.
  std::vector<int64_t> times_;
  // Lines before this one have been handed out for playing; both fire() and fireAlertLines() move
  // it on.
  size_t next_ = 0;
  bool quitAtEnd_;
  int64_t origin_;
  bool waitingForScreen_ = false;
  int64_t pollAt_ = 0;  // when a waiting run looks for the screen again
  bool valid_ = true;
};

// Delivers the answers of the system's prompts and the photo library's
// saves and pickers on the main run loop: due at once whenever any wait, so
// they run in the turn that settled them (after the request returned) and
// before the loop sleeps or virtual time moves on.
class SystemCompletions : public RunLoopSource {
 public:
  SystemCompletions() : RunLoopSource(kTimer) {}
  int64_t nextFireMicros() const override {
    // The smallest possible time comes before any real deadline, on the virtual and the real clock
    // alike.
    return valid_ && (authorizationCompletionsPending() || photoLibraryCompletionsPending())
               ? std::numeric_limits<int64_t>::min()
               : host::kNoDeadline;
  }
  bool valid() const override { return valid_; }
  void invalidate() { valid_ = false; }
  void fire(int64_t) override {
    runAuthorizationCompletions();
    runPhotoLibraryCompletions();
  }

 private:
  bool valid_ = true;
};

// Lets a dialog learn whether the next line will answer it; false outside a run.
bool UIApplication::scenarioAnswersAlert() const { return scenario_ && scenario_->nextIsAlertLine(); }

void UIApplication::playDueAlertLines() {
  if (!scenario_) return;
  // Holds the player for the call, whatever the pressed button's handler does to the run.
  Ref<ScenarioPlayer> keep(scenario_);
  scenario_->fireAlertLines(host::hostClock().nowMicros());
}

// Keeps the window served while a dialog blocks the poll timer. Input read here is discarded, but
// a wish to close is kept in closePending_, which the timer takes up after the dialog. The result
// is false once a close was asked for.
bool UIApplication::pumpWindowDuringModal() {
  if (!window_) return true;
  std::vector<ScenarioEvent> ignored;
  if (!window_->poll(ignored)) closePending_ = true;
  return !closePending_;
}

// Answers 2 when the options, scenario, class name, a pasteboard file or the window cannot be
// used, 1 when a run that otherwise ended with 0 had failed captures, and the code of a HostExit
// when one is thrown.
int UIApplicationMain(int argc, const char* const* argv, const std::string& principalClassName,
                      const DelegateFactory& delegateFactory) {
  host::OptionsResult parsed = host::parseOptions(argc, argv);
  if (!parsed.ok) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 2;
  }
  host::Scenario scenario;
  if (!parsed.options.scenarioPath.empty()) {
    host::ScenarioResult read = host::readScenarioFile(parsed.options.scenarioPath);
    if (!read.ok) {
      std::fprintf(stderr, "%s\n", read.error.c_str());
      return 2;
    }
    scenario = std::move(read.scenario);
  }
  if (!principalClassName.empty() && principalClassName != "UIApplication") {
    std::fprintf(stderr, "unknown application class %s\n", principalClassName.c_str());
    return 2;
  }
  // What another application left on the pasteboard before the launch.
  std::vector<std::pair<std::string, std::string>> pasted;
  // The files are read before the pasteboard is set, so an unreadable one ends the run with
  // nothing pasted.
  for (const auto& [type, file] : parsed.options.pasteboardFiles) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
      std::fprintf(stderr, "--pasteboard cannot read %s\n", file.c_str());
      return 2;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pasted.emplace_back(type, std::move(text));
  }
  if (!pasted.empty()) UIPasteboard::generalPasteboard()->setItem(std::move(pasted));
  host::setHostOptions(parsed.options);
  const bool windowed = parsed.options.window;
  host::hostClock().reset(windowed ? host::ClockMode::Real : host::ClockMode::Virtual);

  UIApplication* app = UIApplication::sharedApplication();
  app->reset();
  CFRunLoop* loop = CFRunLoop::main();
  // Declared outside the try block, so the window is still there while app->window_ is cleared on
  // either way out.
  std::unique_ptr<host::HostWindow> window;
  int code = 0;
  try {
    if (windowed) {
      const host::DeviceProfile& p = host::deviceProfile();
      std::string error;
      // The window is sized in pixels: 480 by 320 points at scale 2 opens 960 by 640.
      window = host::HostWindow::open(static_cast<int>(p.screenWidthPoints * p.scale),
                                      static_cast<int>(p.screenHeightPoints * p.scale), "tq", error);
      if (!window) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
      }
    }
    app->setDelegate(delegateFactory ? delegateFactory() : nullptr);
    if (parsed.options.launchedByNotification) app->setLaunchOptions({parsed.options.launchNotification});
    app->launch();
    // What the system hands over at launch arrives before the first turn.
    if (UIApplicationDelegate* d = app->delegate()) {
      for (const std::string& url : parsed.options.openUrls) d->openURL(app, url, "", "");
      if (!parsed.options.openFiles.empty()) d->openFiles(app, parsed.options.openFiles);
    }
    // Scenario times count from the end of launch: in a windowed run launch
    // takes real time (the first GL use alone about half a second).
    Ref<ScenarioPlayer> player(new ScenarioPlayer(scenario.events, !windowed, host::hostClock().nowMicros(), windowed));
    bool empty = scenario.events.empty();
    loop->addSource(player);
    Ref<SystemCompletions> completions(new SystemCompletions());
    loop->addSource(completions);
    app->scenario_ = player.get();
    // With no lines the player has nothing to fire and so cannot end the run; without this a
    // headless run would go on waiting.
    if (empty && !windowed) loop->perform([app] { app->quit(); });
    Ref<foundation::NSTimer> poll;
    if (window) {
      // The window's input becomes scenario events, polled every refresh.
      host::HostWindow* w = window.get();
      app->window_ = w;
      poll = foundation::NSTimer::scheduledTimerWithTimeInterval(1.0 / 120, true, [w, app, closing = false](foundation::NSTimer*) mutable {
        std::vector<ScenarioEvent> events;
        // A close asked for inside a modal dialog was read there.
        const bool closeAsked = std::exchange(app->closePending_, false);
        // A close read inside a dialog counts as much as one read here, and then the window is not
        // polled again.
        if (closeAsked || !w->poll(events)) {
          // The window may report the close on later polls too; the flag, kept inside the closure,
          // makes sure the application is asked once.
          if (!closing) {
            closing = true;
            app->requestQuit();
          }
          return;
        }
        if (!events.empty()) app->playScenarioEvents(events);
      });
    }
    // runUntil can return without a quit, so the flag is checked and the loop run again. A
    // finished result means the loop has nothing left to wait for.
    while (!app->quitRequested()) {
      CFRunLoopRunResult r = loop->runUntil(host::kNoDeadline);
      if (r == kCFRunLoopRunFinished) break;
    }
    // The timer's closure holds a plain pointer to the window, so it has to be stopped before the
    // window is destroyed.
    if (poll) poll->invalidate();
    player->invalidate();
    completions->invalidate();
    app->scenario_ = nullptr;
    app->window_ = nullptr;
  } catch (const host::HostExit& e) {
    // The exception has already destroyed the local player reference, so the pointers are cleared
    // here as well before the shared object is used again.
    app->scenario_ = nullptr;
    app->window_ = nullptr;
    code = e.code;
  }
  window.reset();
  // Failed captures change a clean exit only; a code from HostExit is kept.
  if (code == 0 && app->captureFailures() > 0) code = 1;
  return code;
}

}  // namespace tq::standin::uikit
