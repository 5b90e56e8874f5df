// The application and its window: NativeApplication (the singleton, its
// invoke queue for late listeners, user presence, the network-change
// debounce and this platform's fixed answers), NativeWindow over the
// platform window (Desktop.native.h), its options, the screens from the
// platform's screen service and the icons, which this platform never has.
#include "bodies/Desktop.bodies.h"
#include "bodies/Display.bodies.h"
#include "Desktop.native.h"
#include "api/glint/desktop/DockIcon.h"
#include "api/glint/desktop/Icon.h"
#include "api/glint/desktop/InteractiveIcon.h"
#include "api/glint/desktop/NativeApplication.h"
#include "api/glint/desktop/NativeWindowIcon.h"
#include "api/glint/desktop/Clipboard.h"
#include "api/glint/desktop/NativeDragManager.h"
#include "api/glint/desktop/NativeDragOptions.h"
#include "api/glint/desktop/NativeProcess.h"
#include "api/glint/desktop/NativeProcessStartupInfo.h"
#include "api/glint/desktop/Updater.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/InteractiveObject.h"
#include "api/glint/filesystem/File.h"
#include "player/core/player/host_services.h"
#include "api/glint/desktop/SystemTrayIcon.h"
#include "api/glint/display/NativeWindow.h"
#include "api/glint/display/NativeWindowInitOptions.h"
#include "api/glint/display/Screen.h"
#include "api/glint/display/ScreenMode.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/TimerEvent.h"
#include "api/library/events/Events.native.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/utils/Timer.h"
#include "api/library/api_library.h"
#include "api/library/display/display_natives.h"
#include "ios/screens/device_screens.h"
#include "player/core/player/platform_player.h"
#include "player/core/runtime/app_runtime.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/native_checks.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"
#include "surface/window/native_window.h"
#include "surface/window/window_order.h"
#include "vm/exec/workers/aggregate.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/script_core.h"

#include <cmath>
#include <deque>
#include <limits>
#include <string>

namespace api::impl {

using api::glint_desktop::DockIcon;
using api::glint_desktop::Icon;
using api::glint_desktop::InteractiveIcon;
using api::glint_desktop::NativeApplication;
using api::glint_desktop::NativeWindowIcon;
using api::glint_desktop::Clipboard;
using api::glint_desktop::NativeDragManager;
using api::glint_desktop::NativeDragOptions;
using api::glint_desktop::NativeProcess;
using api::glint_desktop::NativeProcessStartupInfo;
using api::glint_desktop::Updater;
using api::glint_desktop::SystemTrayIcon;
using api::glint_display::NativeMenu;
using api::glint_display::NativeWindow;
using api::glint_display::NativeWindowInitOptions;
using api::glint_display::Screen;
using api::glint_display::ScreenMode;
using api::glint_display::Stage;
using api::glint_events::Event;
using api::glint_events::EventDispatcher;
using api::glint_events::KeyboardEvent;
using api::glint_events::TimerEvent;
using api::glint_geom::Point;
using api::glint_geom::Rectangle;
using api::glint_utils::Timer;

namespace {

namespace bc = tq::builtin_classes;

// The cast gives null for a frame whose core is not a player's. The helpers below read that null
// differently: onRootPlayer takes it for the main player, the two permission checks let it pass,
// and desktopPlayer turns it into a null player.
tq::PlayerScriptCore* desktopCore(pc::Frame& f) { return dynamic_cast<tq::PlayerScriptCore*>(f.core()); }

// Null both when the frame has no player core and when that core has no player, so callers test
// the one result before they read the clock, the platform or the screen.
tq::CorePlayer* desktopPlayer(pc::Frame& f) {
  tq::PlayerScriptCore* core = desktopCore(f);
  return core ? core->player() : nullptr;
}

// The main player's core (a worker's is not): windows, idle mode and the
// invoke events live there.
bool onRootPlayer(pc::Frame& f) {
  // A frame without a player core counts as the root player. Code that passes this test may
  // therefore still get null from desktopPlayer and has to check for it.
  tq::PlayerScriptCore* core = desktopCore(f);
  return !core || core->isPrimordial();
}

// Null becomes empty text, so a null event type simply matches none of the names compared here.
// After this call null and "" look the same; setters for which null is an error of its own test
// the pointer first, as systemIdleMode does.
std::string desktopText(String* s) { return s ? tq::utf8Text(s) : std::string(); }

// The length goes along with the pointer, so the text need not end in a zero byte and may be a
// view into a longer one. The length counts UTF-8 bytes, not characters.
String* desktopString(pc::Frame& f, std::string_view text) {
  return f.core()->newStringUTF8(text.data(), int32_t(text.size()));
}

// Does not return, so the lines after a call such as the range test in set_idleThreshold run only
// with an accepted value and nothing is stored for a refused one.
[[noreturn]] void invalidParameter(pc::Frame& f) { f.toplevel()->throwError(bc::kArgumentError, 2004); }

// Hands a constant null to throwIfNull, so the throw comes from there with the given parameter
// name. The caller must have found the null itself: calling this with a good value still throws.
// The unreachable mark holds only as long as throwIfNull does not return for null.
[[noreturn]] void nullParameter(pc::Frame& f, const char* name) {
  tq::throwIfNull(f.toplevel(), nullptr, name);
  __builtin_unreachable();
}

// Throws SecurityError 3205 only when there is a player core and it reports content that is not
// the application's. The same condition is used by requirePrivilege, which differs in the error it
// builds.
void requireApplicationSandbox(pc::Frame& f) {
  tq::PlayerScriptCore* core = desktopCore(f);
  if (core && !core->isApplicationContent()) f.toplevel()->throwError(tq::kSecurityErrorClassNumber, 3205);
}

// The runtime's privilege check for the running code: application and
// runtime content hold "window" and "screen"; other content gets a
// SecurityError whose message is the privilege's name.
void requirePrivilege(pc::Frame& f, const char* name) {
  // The error is constructed by hand because its message has to be the bare privilege name;
  // throwError would take a numbered message instead. Slot 0 of argv is the receiver (null here)
  // and is not counted, hence three slots and a count of 2: the message and the id 0.
  tq::PlayerScriptCore* core = desktopCore(f);
  if (!core || core->isApplicationContent()) return;
  tq::Toplevel* top = f.toplevel();
  tq::ClassClosure* cls = top->builtinClass(tq::kSecurityErrorClassNumber);
  tq::Atom argv[3] = {tq::kNullObjectAtom, core->internStringUTF8(name)->toAtom(), tq::atomFromInt32(0)};
  tq::throwAtom(core, cls->construct(2, argv));
}

// The root movie's version (51 before one loaded): the content version
// the window members compare with 8 and 13.
int32_t rootMovieVersion(pc::Frame& f) {
  // Both a missing player and a player with no root timeline end in 51, which lies above the 8 and
  // the 13 it is compared with, so such a frame is treated like the newest content.
  tq::CorePlayer* player = desktopPlayer(f);
  tq::LoadedMovie* root = player ? player->rootTimeline() : nullptr;
  return root ? root->movieVersion() : 51;
}

// The polls of presence and network changes, and how long the network
// must stay unchanged before "networkChange".
constexpr double kPollMs = 250;
// The settle time is tested on poll ticks, so the event comes at the first tick at or after the
// due time: with a poll of 250 ms, roughly 2000 to 2250 ms after the last change.
constexpr double kNetworkSettleMs = 2 * 1000;

// The player clock in milliseconds (virtual when headless).
double playerNowMs(pc::Frame& f) {
  // Every due time kept by the application (networkChangeDue, presenceNextCheck) is a value of
  // this clock and may be compared only with another reading of it. Without a player it stays at
  // 0.
  tq::CorePlayer* player = desktopPlayer(f);
  return player ? double(player->currentTime()) : 0;
}

// The one list of replayed types. dispatchEvent uses it to decide what to keep and
// addEventListener to decide who gets a replay, so a type added here takes part in both.
bool isInvokeType(const std::string& type) { return type == "invoke" || type == "browserInvoke"; }

// The timer does not run until the caller has added its listener and calls start. Two forms are
// used: (0, 1) fires once on a later turn, and (kPollMs, 0) repeats without end until it is
// stopped.
NN<Timer> newTimer(pc::Frame& f, double delay, int32_t repeatCount) { return f.construct<Timer>(delay, repeatCount); }

// Reads the method as a property, which gives a function object that can be registered as a
// listener. The name has to match the script class's method name exactly, since it is looked up at
// run time.
pc::ObjectHandle methodOf(pc::Frame& f, pc::Value object, pc::NameLit name) { return {f.get(object, name).object()}; }

// The replay timers still to fire, each held here until it does (a timer
// nobody holds never fires).
NN<builtin::Array> pendingReplays(pc::Frame& f, NN<NativeApplication> self) {
  // The field is untyped, so its content is checked and an array is put there if it holds anything
  // else. It is stored before it is returned: addEventListener pushes into this same array and the
  // replay later searches it for its own timer.
  pc::Value list = timers(self);
  if (!f.is<builtin::Array>(list)) {
    NN<builtin::Array> made = f.construct<builtin::Array>();
    set_timers(self, pc::Value::ofObject(made.p));
    return made;
  }
  return f.deref<builtin::Array>(list);
}

}  // namespace

// --- NativeApplication -----------------------------------------------------------

void NativeApplication_ctor(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  // The fields are set before any listener is added, because addEventListener and dispatchEvent
  // read them. The keyDown registrations below go through this class's own addEventListener, where
  // "keyDown" matches none of the special types and passes straight to the base.
  f.superConstruct<NativeApplication::Base>(self, pc::Value::null());
  // In seconds, within the 5 to 86400 that the setter accepts.
  set_nPresenceIdleThreshold(self, 300);
  // A negative due time means that no network change is waiting; onNetworkChangeTimer returns at
  // once while it is negative.
  set_networkChangeDue(self, -1.0);
  // Has to exist before the first event: dispatchEvent pushes into it without testing for null.
  set_queuedEvents(self, f.construct<builtin::Array>());
  set_timers(self, pc::Value::ofObject(f.construct<builtin::Array>().p));
  // Key equivalents: after every other listener, in both phases.
  self.addEventListener(f.str("keyDown"_s), methodOf(f, pc::Value::ofObject(self.p), "_onKeyDownCapture"_n), true,
                        INT32_MIN, false);
  // The lowest possible priority puts this listener last, so a listener that calls preventDefault
  // has done so by the time _onKeyDownBubble looks, and that key is then left alone.
  self.addEventListener(f.str("keyDown"_s), methodOf(f, pc::Value::ofObject(self.p), "_onKeyDownBubble"_n), false,
                        INT32_MIN, false);
  // Key presses on the stage reach this object too (around their path).
  if (tq::PlayerScriptCore* core = desktopCore(f))
    core->playerEvents().setApplication(static_cast<api::natives::EventDispatcherObject*>(self.p)->dispatcher());
}

// The content check comes before the instance is made, so refused content cannot bring the
// application object into being. What it gets is a plain Error with a fixed message and id 0, not
// a SecurityError.
NativeApplication NativeApplication_static_get_nativeApplication(pc::Frame& f, NN<NativeApplication::Class> self) {
  tq::PlayerScriptCore* core = desktopCore(f);
  if (core && !core->isApplicationContent())
    f.throwValue(pc::Value::ofObject(
        f.construct<builtin::Error>(f.str("Only Application content can access the NativeApplication object."_s), 0).p));
  // Made on the first read and kept in a class field, so later reads give the same object. The
  // driver's applicationOf uses this getter too, which means that the first driver event may be
  // what creates the application.
  if (_instance(self).isNull()) set__instance(self, f.construct<NativeApplication>());
  return _instance(self);
}

// This and the four answers below are constants without a privilege check, so any content may ask
// before it tries a feature. _onKeyDownCapture also asks this one.
bool NativeApplication_static_get_supportsMenu(pc::Frame& f, NN<NativeApplication::Class> self) { return false; }
bool NativeApplication_static_get_supportsDockIcon(pc::Frame& f, NN<NativeApplication::Class> self) { return false; }
bool NativeApplication_static_get_supportsSystemTrayIcon(pc::Frame& f, NN<NativeApplication::Class> self) {
  return false;
}
bool NativeApplication_static_get_supportsDefaultApplication(pc::Frame& f, NN<NativeApplication::Class> self) {
  return false;
}
bool NativeApplication_static_get_supportsStartAtLogin(pc::Frame& f, NN<NativeApplication::Class> self) {
  return false;
}

String* NativeApplication_get_runtimeVersion(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return f.str("51.1.3.6"_s);
}

uint32_t NativeApplication_get_runtimePatchLevel(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return 6;
}

// A missing id is no error: one trace line per read and the empty answer.
String* NativeApplication_get_applicationID(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  tq::PlayerScriptCore* own = desktopCore(f);
  // A worker's core has an id of its own.
  const std::string& id =
      own && !own->applicationId().empty() ? own->applicationId() : tq::getAppRuntime()->application().id;
  // Reached with an empty id only when the core has none of its own and the runtime's application
  // has none either. The trace is written on each such read, and the answer is an empty string
  // rather than null.
  if (id.empty()) {
    if (tq::PlayerScriptCore* core = desktopCore(f))
      core->traceText(desktopText(core->formatErrorMessage(2044, {f.str("missing appId"_s)})));
    return f.str(""_s);
  }
  return desktopString(f, id);
}

// An empty publisher id comes back as an empty string without the trace line that a missing
// application id causes.
String* NativeApplication_get_publisherID(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return desktopString(f, tq::getAppRuntime()->application().publisherId);
}

// The descriptor object the platform's start-up read and handed over;
// without one, the registered text parsed once by the runtime's XML; none,
// or one that does not parse (one trace line), reads null.
pc::Value NativeApplication_get_applicationDescriptor(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  // A separate flag is needed because null is itself a result worth keeping: after a missing or
  // broken descriptor the next read returns null at once, without a second parse and a second
  // trace line.
  if (descriptorRead(self)) return descriptorXml(self);
  // Set before the attempt, so a failed one counts as made.
  set_descriptorRead(self, true);
  if (tq::PlayerScriptCore* core = desktopCore(f))
    if (tq::ScriptObject* read = core->applicationDescriptorXml()) {
      // Kept in the field so that later reads give the same object; the registered text is not
      // looked at in this case.
      set_descriptorXml(self, pc::Value::ofObject(read));
      return descriptorXml(self);
    }
  const std::string& text = tq::getAppRuntime()->application().descriptor;
  if (text.empty()) return pc::Value::null();
  // The field is assigned only after the XML object has been constructed, so when parsing throws,
  // it keeps its initial value and the return below hands that out. Only script Errors are caught;
  // anything else thrown goes on to the caller.
  f.tryCatch(
      [&] { set_descriptorXml(self, f.construct(f.getDefinition("XML"_n), desktopString(f, text))); },
      pc::on<builtin::Error>([&](NN<builtin::Error> e) {
        if (tq::PlayerScriptCore* core = desktopCore(f))
          core->traceText("NativeApplication: the application descriptor does not parse: " +
                          desktopText(f.toString(e)));
      }));
  return descriptorXml(self);
}

// This platform has no auto exit of its own: the flag always reads true.
bool NativeApplication_get_autoExit(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) { return true; }
void NativeApplication_set_autoExit(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self, bool value) {}

InteractiveIcon NativeApplication_get_icon(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return InteractiveIcon{};
}
// The application menu through the platform's menu support, made on first
// use: this platform's shows none, so `menu` reads null whatever was set.
namespace {
// Null when the frame has no player core, so each user tests the result. The core keeps the
// support object, which is why the getter and the setter of `menu` both ask here instead of
// holding one.
tq::ApplicationMenuSupport* applicationMenu(pc::Frame& f) {
  tq::PlayerScriptCore* core = desktopCore(f);
  return core ? core->applicationMenu(f.toplevel()) : nullptr;
}
}  // namespace

// The menu support returns an untyped pointer, so the handle is filled by hand; a null pointer
// gives the null menu.
NativeMenu NativeApplication_get_menu(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  tq::ApplicationMenuSupport* menus = applicationMenu(f);
  NativeMenu out;
  out.p = menus ? static_cast<tq::ScriptObject*>(menus->getMenu()) : nullptr;
  return out;
}
void NativeApplication_set_menu(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self, NativeMenu value) {
  if (tq::ApplicationMenuSupport* menus = applicationMenu(f)) menus->setMenu(value.p);
}

String* NativeApplication_get_systemIdleMode(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  // The mode lives in the player, not in this object, so the answer follows what the player
  // currently holds. Without a player it reads "normal".
  requireApplicationSandbox(f);
  tq::CorePlayer* player = desktopPlayer(f);
  return player && player->keepAwake() ? f.str("keepAwake"_s) : f.str("normal"_s);
}

// The names are compared exactly; the stored mode is unchanged after an
// error. A worker's core changes nothing.
void NativeApplication_set_systemIdleMode(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                          String* mode) {
  // The worker test comes first, so in a worker even a null or unknown name is dropped silently
  // instead of throwing.
  if (!onRootPlayer(f)) return;
  requireApplicationSandbox(f);
  if (!mode) nullParameter(f, "idleMode");
  const std::string text = desktopText(mode);
  // "KeepAwake" or "" throws here, before anything has been written, which is what keeps the old
  // mode in place.
  if (text != "normal" && text != "keepAwake") tq::throwNotAcceptedValue(f.toplevel(), "systemIdleMode");
  const bool keepAwake = text == "keepAwake";
  tq::CorePlayer* player = desktopPlayer(f);
  if (!player) return;
  // The player's flag is what the getter reads, so it is set even if there is no platform to act
  // on it. The platform is told afterwards, when there is one.
  player->setKeepAwake(keepAwake);
  if (tq::PlatformPlayer* platform = player->platform()) platform->applySystemIdleMode(keepAwake);
}

bool NativeApplication_get_startAtLogin(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return false;
}
void NativeApplication_set_startAtLogin(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self, bool value) {}

// No window list on this platform: no active window, no opened windows.
NativeWindow NativeApplication_get_activeWindow(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return NativeWindow{};
}
builtin::Array NativeApplication_get_openedWindows(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return f.construct<builtin::Array>();
}

// Whole seconds since the last pointer or key event (or the launch), on
// the player clock.
int32_t NativeApplication_get_timeSinceLastUserInput(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  applicationMenu(f);
  tq::CorePlayer* player = desktopPlayer(f);
  if (!player) return 0;
  // Subtracted in 64 bits; a clock that reads less than the last input gives 0 and not a negative
  // number. The division drops the remainder: 4999 ms since the last key reads as 4.
  // onCheckForPresenceChange compares this whole number with the threshold.
  const int64_t elapsed = int64_t(player->currentTime()) - player->lastUserInputMs();
  return int32_t(elapsed < 0 ? 0 : elapsed / 1000);
}

int32_t NativeApplication_get_idleThreshold(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return nPresenceIdleThreshold(self);
}

// 5 s to a day; the running presence timer keeps its delay until its next
// tick.
void NativeApplication_set_idleThreshold(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                         int32_t value) {
  // A worker leaves before the range test, so there an out-of-range value neither throws nor is
  // stored.
  if (!onRootPlayer(f)) return;
  // Both ends are allowed: 5 and 86400 are stored, 4 and 86401 throw and leave the old threshold.
  if (value < 5 || value > 86400) invalidParameter(f);
  set_nPresenceIdleThreshold(self, value);
}

// Answers the flag last set on this object; the platform is not asked.
bool NativeApplication_get_executeInBackground(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return executeInBackgroundFlag(self);
}
void NativeApplication_set_executeInBackground(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                               bool value) {
  // Stored before the worker test, so a worker reads back what it set although the platform hears
  // nothing of it.
  set_executeInBackgroundFlag(self, value);
  // The platform (shared with the workers' players, on its own thread)
  // hears the main player's request only.
  if (!onRootPlayer(f)) return;
  tq::CorePlayer* player = desktopPlayer(f);
  if (tq::PlatformPlayer* platform = player ? player->platform() : nullptr) platform->setExecuteInBackground(value);
}

bool NativeApplication_get_isCompiledAOT(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) { return true; }

// Without a player the application counts as inactive.
bool NativeApplication_get_isActive(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  tq::CorePlayer* player = desktopPlayer(f);
  return player && player->active();
}

// A worker's exit ends that worker (the call does not return). The
// platform does not let the application end itself: on the main player
// exit returns and the run goes on.
void NativeApplication_exit(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self, int32_t errorCode) {
  // A missing core is treated like the main player: the call returns and nothing ends.
  tq::PlayerScriptCore* core = desktopCore(f);
  if (!core || core->isPrimordial()) return;
  core->requestScriptExit(f.toplevel());
}

void NativeApplication_activate(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self, NativeWindow window) {}

void NativeApplication_addEventListener(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self, String* type,
                                        pc::ObjectHandle listener, bool useCapture, int32_t priority,
                                        bool useWeakReference) {
  // The types handled below need work besides the registration: a replay of kept events, the
  // presence poll or the network poll. Every call, whatever its type, then ends in the base class,
  // which does the actual registering.
  const std::string t = desktopText(type);
  // A null listener gets no replay; it goes on to the base like any other call.
  if (isInvokeType(t) && listener.p) {
    // The events so far reach the new listener on the next tick, once.
    auto act = f.newActivation<NativeApplication_addEventListener_Act>();
    // The activation holds this call's values for the closure that runs later, so two listeners
    // added in the same turn each have their own timer, snapshot and flags.
    NN<Timer> timer = newTimer(f, 0, 1);
    act.set_replayTimer(timer);
    // concat without arguments makes a copy, which fixes what this listener is owed. With two
    // events kept, and a third dispatched before the timer fires, the listener hears the third
    // directly through its registration and the two from the copy, so none twice. Replaying the
    // live queue instead would deliver the third again.
    act.set_events(f.coerce<builtin::Array>(f.call(pc::Value::ofObject(queuedEvents(self).p), "concat"_n)));
    act.set_replayListener(listener);
    act.set_replayCapture(useCapture);
    act.set_replayPriority(priority);
    act.set_replayWeak(useWeakReference);
    act.set_replayType(type);
    f.call(pc::Value::ofObject(pendingReplays(f, self).p), "push"_n, timer);
    timer.addEventListener(f.classOf<TimerEvent>().TIMER(),
                           pc::ObjectHandle{f.newClosure(kFn_NativeApplication_addEventListener_replay, act).object()});
    timer.start();
  } else if (t == "userIdle") {
    // Only the first listener starts the poll; later ones just raise the count.
    // removeEventListener lowers it and stops the timer when it reaches 0.
    if (nPresenceListeners(self) == 0) {
      // The timer ticks every 250 ms, but ticks before this time return at once. With a threshold
      // of 300 and a clock at 10000 the first real check comes at 310000.
      set_presenceNextCheck(self, playerNowMs(f) + double(nPresenceIdleThreshold(self)) * 1000);
      NN<Timer> timer = newTimer(f, kPollMs, 0);
      set_presenceChangeTimer(self, timer);
      timer.addEventListener(f.classOf<TimerEvent>().TIMER(),
                             methodOf(f, pc::Value::ofObject(self.p), "onCheckForPresenceChange"_n));
      timer.start();
    }
    set_nPresenceListeners(self, nPresenceListeners(self) + 1);
  } else if (t == "networkChange" && networkChangeTimer(self).isNull()) {
    // The network monitor: started by the first listener, never stopped;
    // the player's reachability watcher reports the changes.
    if (tq::CorePlayer* player = desktopPlayer(f)) {
      player->reachability();
      // The path of a change: the handler calls notifyNetworkChange, which reaches the
      // application's onNetworkChange; that merely moves the due time, and the timer made below
      // sends the event. The branch runs only while there is no timer, so this object adds the
      // handler once however many listeners come.
      player->addNetworkChangeHandler([player] { tq::api_library::notifyNetworkChange(player); });
    }
    NN<Timer> timer = newTimer(f, kPollMs, 0);
    set_networkChangeTimer(self, timer);
    timer.addEventListener(f.classOf<TimerEvent>().TIMER(),
                           methodOf(f, pc::Value::ofObject(self.p), "onNetworkChangeTimer"_n));
    timer.start();
  }
  // Runs last, after the snapshot of kept events was taken and the timers were started. The
  // arguments go on unchanged.
  f.super_<NativeApplication::Base>(self).addEventListener(type, listener, useCapture, priority, useWeakReference);
}

// Each kept event in order through a dispatcher of its own whose target
// is the application, so only the new listener hears them.
void NativeApplication_addEventListener_replay(pc::Frame& f, pc::Value, TimerEvent event) {
  // Gives back the activation that addEventListener filled, so all the listener's details come
  // from that call and not from the current state.
  auto scope = f.closureScope<NativeApplication_addEventListener_Act>();
  // The closure gets no receiver, so the application is fetched from its class field through the
  // getter.
  NN<NativeApplication> self = f.deref(f.classOf<NativeApplication>().nativeApplication());
  // Dispatching on the application itself would reach the listeners that heard these events
  // already. The temporary dispatcher holds this one listener.
  NN<EventDispatcher> temp = f.construct<EventDispatcher>(self);
  String* type = scope.replayType();
  temp.addEventListener(type, scope.replayListener(), scope.replayCapture(), scope.replayPriority(),
                        scope.replayWeak());
  NN<builtin::Array> events = f.deref(scope.events());
  const uint32_t n = events.length();
  for (uint32_t i = 0; i < n; ++i) {
    pc::Value e = events.at(i);
    if (!f.is<Event>(e)) continue;
    // The queue mixes both invoke types, so a "browserInvoke" listener must skip the "invoke"
    // entries and the other way round.
    if (desktopText(f.deref<Event>(e).type()) != desktopText(type)) continue;
    // While this is set, dispatchEvent does not keep invoke events, so one that is sent from
    // inside a replay is not added to the queue. It is cleared even when a listener throws; left
    // set, it would stop all later invoke events from being kept.
    set_inDispatchInvokeEvent(self, true);
    f.tryFinally([&] { temp.dispatchEvent(f.deref<Event>(e)); }, [&] { set_inDispatchInvokeEvent(self, false); });
  }
  // The listener stays registered on the application; only the temporary dispatcher lets go of it.
  temp.removeEventListener(type, scope.replayListener(), scope.replayCapture());
  NN<builtin::Array> pending = pendingReplays(f, self);
  pc::Value list = pc::Value::ofObject(pending.p);
  for (uint32_t i = 0; i < pending.length(); ++i) {
    // Found by identity, since several replays may be waiting at once and an earlier one need not
    // be first in the list. A timer is pushed once, so the search can stop at the first match;
    // taking it out ends the hold that kept it alive.
    if (!f.strictEquals(pending.at(i), pc::Value::ofObject(scope.replayTimer().p))) continue;
    f.call(list, "splice"_n, int32_t(i), int32_t(1));
    break;
  }
}

void NativeApplication_removeEventListener(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                           String* type, pc::ObjectHandle listener, bool useCapture) {
  // Counts down in step with addEventListener. From 2 to 1 the poll goes on; from 1 to 0 the timer
  // is stopped and dropped, so that the next listener starts a fresh one.
  if (desktopText(type) == "userIdle") {
    const int32_t n = nPresenceListeners(self) - 1;
    if (n == 0 && !presenceChangeTimer(self).isNull()) {
      f.deref(presenceChangeTimer(self)).stop();
      set_presenceChangeTimer(self, Timer{});
    }
    // A removal at count 0 gives -1, which is stored as 0; otherwise the next listener would not
    // be seen as the first and no poll would start.
    set_nPresenceListeners(self, n < 0 ? 0 : n);
  }
  f.super_<NativeApplication::Base>(self).removeEventListener(type, listener, useCapture);
}

// Invoke events are kept for the listeners still to come: the newest 64
// (an application invoked without end would otherwise grow without
// bound); the first drop is traced once.
bool NativeApplication_dispatchEvent(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self, Event event) {
  // The event is kept before it is dispatched, so a listener added while it is being delivered
  // still finds it in its snapshot. A null event is not kept and goes straight to the base.
  if (!inDispatchInvokeEvent(self) && !event.isNull() && isInvokeType(desktopText(f.deref(event).type()))) {
    pc::Value list = pc::Value::ofObject(queuedEvents(self).p);
    f.call(list, "push"_n, event);
    // Each call adds at most one event, so dropping one is enough: the 65th push makes the length
    // 65, and the shift brings it back to 64 with the oldest gone. The trace text below spells out
    // the 64 and has to follow the constant.
    if (f.deref(queuedEvents(self)).length() > uint32_t(kQueueLimit(f.classOf<NativeApplication>()))) {
      f.call(list, "shift"_n);
      if (!queueOverflowTraced(self)) {
        set_queueOverflowTraced(self, true);
        if (tq::PlayerScriptCore* core = desktopCore(f))
          core->traceText("NativeApplication: more than 64 invoke events; the oldest are no longer replayed");
      }
    }
  }
  // The kept copy does not replace normal delivery: present listeners hear the event here, and the
  // result is the base dispatcher's.
  return f.super_<NativeApplication::Base>(self).dispatchEvent(event);
}

// The edit commands go to the main stage as its key commands (a worker's
// do nothing).
bool NativeApplication_copy(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return api::natives::sendEditCommand(f.toplevel(), "copy");
}
bool NativeApplication_cut(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return api::natives::sendEditCommand(f.toplevel(), "cut");
}
bool NativeApplication_paste(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return api::natives::sendEditCommand(f.toplevel(), "paste");
}
bool NativeApplication_clear(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return api::natives::sendEditCommand(f.toplevel(), "clear");
}
bool NativeApplication_selectAll(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  return api::natives::sendEditCommand(f.toplevel(), "selectAll");
}
// A key the menu takes as its equivalent has its default prevented (when it
// may be); this platform's menu takes none.
bool NativeApplication_performKeyEquivalent(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                            Event event) {
  tq::ApplicationMenuSupport* menus = applicationMenu(f);
  const bool taken = menus && menus->performKeyEquivalent(event.p, self.p);
  // The return value says whether the menu took the key, not whether the default was prevented: a
  // taken key whose event cannot be cancelled, or that came without an event, still answers true.
  if (taken && !event.isNull() && f.toBoolean(f.get(pc::Value::ofObject(event.p), "cancelable"_n)))
    f.call(pc::Value::ofObject(event.p), "preventDefault"_n);
  return taken;
}

// No default-application support here: the questions answer no.
String* NativeApplication_getDefaultApplication(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                                String* extension) {
  return nullptr;
}
bool NativeApplication_isSetAsDefaultApplication(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                                 String* extension) {
  return false;
}
void NativeApplication_setAsDefaultApplication(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                               String* extension) {}
void NativeApplication_removeAsDefaultApplication(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                                  String* extension) {}

// A burst of changes gives one "networkChange", 2 s after the last.
void NativeApplication_onNetworkChange(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self) {
  // Each change overwrites the due time. Changes at 0 and 1500 ms leave 3500, so the tick that
  // would have fired at 2000 finds nothing due and one event follows at the first tick from 3500
  // on.
  set_networkChangeDue(self, playerNowMs(f) + kNetworkSettleMs);
}

void NativeApplication_onNetworkChangeTimer(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                            TimerEvent event) {
  const double due = networkChangeDue(self);
  if (due < 0 || playerNowMs(f) < due) return;
  // Cleared before the dispatch, for two reasons: the next tick must not send the event again, and
  // a change reported while listeners run sets a new due time that a later reset would wipe out.
  set_networkChangeDue(self, -1.0);
  self.dispatchEvent(f.construct<Event>(f.str("networkChange"_s), false, false));
}

// While the user is idle the check runs every 500 ms; otherwise it wakes
// when the threshold would be crossed.
void NativeApplication_onCheckForPresenceChange(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                                TimerEvent event) {
  const double now = playerNowMs(f);
  // The timer ticks far more often than a check is needed; presenceNextCheck does the real
  // scheduling, and this is where most ticks end.
  if (now < presenceNextCheck(self)) return;
  const int32_t threshold = nPresenceIdleThreshold(self);
  const int32_t since = self.timeSinceLastUserInput();
  // The time until the threshold could be reached if no input comes. With a threshold of 300 and
  // the last input 100 s ago this is 200000 ms; earlier checks could not find the user idle. The
  // difference is taken in 64 bits before it is multiplied.
  int32_t delay = int32_t((int64_t(threshold) - since) * 1000);
  if (bPresenceUserIsIdle(self)) {
    if (since < threshold) {
      // The flag changes before the event goes out, here and for "userIdle", so a listener that
      // throws does not make the next check send the same event again. After input the delay
      // computed above stands: with input just now and a threshold of 300, the next check is
      // 300000 ms away.
      set_bPresenceUserIsIdle(self, false);
      self.dispatchEvent(f.construct<Event>(f.str("userPresent"_s), false, false));
    }
    // Still idle: a return of the user should be noticed soon, so the next check is 500 ms off
    // rather than a whole threshold.
    if (bPresenceUserIsIdle(self)) delay = 500;
  } else if (since >= threshold) {
    // Equality counts as idle: with a threshold of 300 the event comes once 300 whole seconds have
    // passed.
    set_bPresenceUserIsIdle(self, true);
    self.dispatchEvent(f.construct<Event>(f.str("userIdle"_s), false, false));
    delay = 500;
  }
  if (delay < 0) delay = threshold * 1000;
  // Counted from the time read at the start of this check, not from the end of the listeners' run.
  set_presenceNextCheck(self, now + delay);
}

// Key equivalents go to the application's menu, else the active window's:
// this platform has neither, so nothing is performed.
void NativeApplication__onKeyDownCapture(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                         KeyboardEvent event) {
  if (event.isNull() || f.deref(event).isDefaultPrevented()) return;
  if (!NativeApplication_static_get_supportsMenu(f, f.classOf<NativeApplication>()) && self.activeWindow().isNull())
    return;
}

void NativeApplication__onKeyDownBubble(pc::FrameOf<NativeApplication>& f, NN<NativeApplication> self,
                                        KeyboardEvent event) {
  // A key that a listener has already dealt with by preventing its default is not offered to the
  // menu. The rest go to performKeyEquivalent, which asks the menu support.
  if (event.isNull() || f.deref(event).isDefaultPrevented()) return;
  self.performKeyEquivalent(event);
}

// --- icons -----------------------------------------------------------------------
// No platform icon exists here: the icons answer empty values.

void Icon_set_bitmaps(pc::FrameOf<Icon>& f, NN<Icon> self, builtin::Array value) { set__bitmaps(self, value); }

// The abstract icon: its platform subclasses replace every member.
namespace {
// Does not return, which is why the getters below that owe a value have no return statement.
[[noreturn]] void notImplementedByIcon(pc::Frame& f) {
  f.toplevel()->throwError(bc::kIllegalOperationError, 2071);
}

// A platform icon's bitmaps: this platform makes none, so the list read is
// new and empty and a list set is checked and dropped.
builtin::Array noPlatformBitmaps(pc::Frame& f) { return f.construct<builtin::Array>(); }
// Null is refused for both kinds of icon. The length is tested only when the caller asks, which
// the tray icon does and the dock icon does not. Nothing is stored, so after a successful set the
// getter still gives an empty list.
void checkPlatformBitmaps(pc::Frame& f, builtin::Array value, bool limitLength) {
  if (value.isNull()) nullParameter(f, "bitmaps");
  // The platform list is null-ended, one native bitmap a slot.
  constexpr uint32_t kMostBitmaps = 536870910u;
  // A list of exactly the limit passes; one more entry throws 3670.
  if (limitLength)
    if (auto* array = dynamic_cast<tq::ArrayObject*>(value.p); array && array->getLength() > kMostBitmaps)
      f.toplevel()->throwError(bc::kArgumentError, 3670);
}
}  // namespace

builtin::Array InteractiveIcon_get_bitmaps(pc::FrameOf<InteractiveIcon>& f, NN<InteractiveIcon> self) {
  notImplementedByIcon(f);
}
void InteractiveIcon_set_bitmaps(pc::FrameOf<InteractiveIcon>& f, NN<InteractiveIcon> self, builtin::Array value) {
  notImplementedByIcon(f);
}
int32_t InteractiveIcon_get_width(pc::FrameOf<InteractiveIcon>& f, NN<InteractiveIcon> self) { notImplementedByIcon(f); }
int32_t InteractiveIcon_get_height(pc::FrameOf<InteractiveIcon>& f, NN<InteractiveIcon> self) {
  notImplementedByIcon(f);
}

// Throws without constructing the base, so script cannot make one with `new`. The members below
// still answer, with empty values instead of the errors that InteractiveIcon's give.
void DockIcon_ctor(pc::FrameOf<DockIcon>& f, NN<DockIcon> self) {
  f.toplevel()->throwError(bc::kArgumentError, 2012, {f.str("DockIcon"_s)});
}
builtin::Array DockIcon_get_bitmaps(pc::FrameOf<DockIcon>& f, NN<DockIcon> self) { return noPlatformBitmaps(f); }
void DockIcon_set_bitmaps(pc::FrameOf<DockIcon>& f, NN<DockIcon> self, builtin::Array value) {
  checkPlatformBitmaps(f, value, false);
}
int32_t DockIcon_get_width(pc::FrameOf<DockIcon>& f, NN<DockIcon> self) { return 0; }
int32_t DockIcon_get_height(pc::FrameOf<DockIcon>& f, NN<DockIcon> self) { return 0; }
NativeMenu DockIcon_get_menu(pc::FrameOf<DockIcon>& f, NN<DockIcon> self) { return NativeMenu{}; }
void DockIcon_set_menu(pc::FrameOf<DockIcon>& f, NN<DockIcon> self, NativeMenu value) {}
// The null test is all that happens: any other priority text is accepted and has no effect.
void DockIcon_bounce(pc::FrameOf<DockIcon>& f, NN<DockIcon> self, String* priority) {
  if (!priority) nullParameter(f, "value");
}

// Refuses construction in the same way as the dock icon, with its own class name in the message.
void SystemTrayIcon_ctor(pc::FrameOf<SystemTrayIcon>& f, NN<SystemTrayIcon> self) {
  f.toplevel()->throwError(bc::kArgumentError, 2012, {f.str("SystemTrayIcon"_s)});
}
builtin::Array SystemTrayIcon_get_bitmaps(pc::FrameOf<SystemTrayIcon>& f, NN<SystemTrayIcon> self) {
  return noPlatformBitmaps(f);
}
void SystemTrayIcon_set_bitmaps(pc::FrameOf<SystemTrayIcon>& f, NN<SystemTrayIcon> self, builtin::Array value) {
  checkPlatformBitmaps(f, value, true);
}
int32_t SystemTrayIcon_get_width(pc::FrameOf<SystemTrayIcon>& f, NN<SystemTrayIcon> self) { return 0; }
int32_t SystemTrayIcon_get_height(pc::FrameOf<SystemTrayIcon>& f, NN<SystemTrayIcon> self) { return 0; }
void SystemTrayIcon_set_tooltip(pc::FrameOf<SystemTrayIcon>& f, NN<SystemTrayIcon> self, String* value) {
  set__tooltip(self, value);
}
NativeMenu SystemTrayIcon_get_menu(pc::FrameOf<SystemTrayIcon>& f, NN<SystemTrayIcon> self) { return NativeMenu{}; }
void SystemTrayIcon_set_menu(pc::FrameOf<SystemTrayIcon>& f, NN<SystemTrayIcon> self, NativeMenu value) {}

// Unlike the dock and tray icons, this one keeps the list it is given, unchecked, while its width
// and height stay 0 whatever the list holds.
void NativeWindowIcon_set_bitmaps(pc::FrameOf<NativeWindowIcon>& f, NN<NativeWindowIcon> self, builtin::Array value) {
  set__nativeBitmaps(self, value);
}
int32_t NativeWindowIcon_get_width(pc::FrameOf<NativeWindowIcon>& f, NN<NativeWindowIcon> self) { return 0; }
int32_t NativeWindowIcon_get_height(pc::FrameOf<NativeWindowIcon>& f, NN<NativeWindowIcon> self) { return 0; }

// --- NativeDragManager -------------------------------------------------------------
// Every static member asks the player's drag manager (made on the class's
// first use). Without one (the player closes or aborted, or its host has
// none) each answers as a platform without drag and drop does.

namespace {

tq::NativeDragManager* dragManager(pc::Frame& f) {
  tq::PlayerScriptCore* core = desktopCore(f);
  return core ? core->dragManager(f.toplevel()) : nullptr;
}

}  // namespace

// Asking for the manager here is what makes it when the class is first used. It is also told the
// class object; without a manager the step is skipped.
void NativeDragManager_cinit_call(pc::Frame& f, NN<NativeDragManager::Class> self) {
  if (tq::NativeDragManager* manager = dragManager(f)) manager->noteOwner(self.p);
}

bool NativeDragManager_static_get_isSupported(pc::Frame& f, NN<NativeDragManager::Class> self) {
  tq::NativeDragManager* manager = dragManager(f);
  return manager && manager->isSupported();
}

// Three cases: no player core gives "none"; a core without a manager gives the drag-action
// constant at index 0; with a manager the core reads the current action from it. A null from
// either of the last two is replaced by "none".
String* NativeDragManager_static_get_dropAction(pc::Frame& f, NN<NativeDragManager::Class> self) {
  tq::PlayerScriptCore* core = desktopCore(f);
  tq::NativeDragManager* manager = dragManager(f);
  if (!core) return f.str("none"_s);
  String* action = manager ? core->dropActionOf(f.toplevel(), manager) : core->nativeDragActionConstant(f.toplevel(), 0);
  return action ? action : f.str("none"_s);
}

// Null is passed on as empty text instead of being refused here, so the manager decides what an
// unknown action means.
void NativeDragManager_static_set_dropAction(pc::Frame& f, NN<NativeDragManager::Class> self, String* value) {
  if (tq::NativeDragManager* manager = dragManager(f)) manager->setDropAction(value ? tq::utf8Text(value) : "");
}

void NativeDragManager_static_acceptDragDrop(pc::Frame& f, NN<NativeDragManager::Class> self,
                                             api::glint_display::InteractiveObject target) {
  // Tested before the manager is looked up, so a null target throws even where there is no drag
  // support and the call would otherwise do nothing.
  if (target.isNull()) nullParameter(f, "target");
  if (tq::NativeDragManager* manager = dragManager(f)) manager->acceptDragDrop(target.p);
}

bool NativeDragManager_static_get_isDragging(pc::Frame& f, NN<NativeDragManager::Class> self) {
  tq::NativeDragManager* manager = dragManager(f);
  return manager && manager->isDragging();
}

void NativeDragManager_static_doDrag(pc::Frame& f, NN<NativeDragManager::Class> self,
                                     api::glint_display::InteractiveObject dragInitiator, Clipboard clipboard,
                                     api::glint_display::BitmapData dragImage, api::glint_geom::Point offset,
                                     NativeDragOptions allowedActions) {
  // As in acceptDragDrop, a null clipboard is an error on every host. The other object arguments
  // are handed on as they are, null included.
  if (clipboard.isNull()) nullParameter(f, "clipboard");
  tq::NativeDragManager* manager = dragManager(f);
  if (!manager) return;
  // A missing offset means the point (0, 0).
  double x = offset.isNull() ? 0 : NN<api::glint_geom::Point>(offset.p).x();
  double y = offset.isNull() ? 0 : NN<api::glint_geom::Point>(offset.p).y();
  manager->doDrag(dragInitiator.p, clipboard.p, dragImage.p, x, y, allowedActions.p);
}

api::glint_display::InteractiveObject NativeDragManager_static_get_dragInitiator(pc::Frame& f,
                                                                                 NN<NativeDragManager::Class> self) {
  tq::NativeDragManager* manager = dragManager(f);
  // A refused caller gets the same null as when nothing is being dragged, so the answer does not
  // reveal that a drag from another object is under way.
  auto* initiator = static_cast<tq::ScriptObject*>(manager ? manager->dragInitiator() : nullptr);
  // Handed out only to code that may reach the object it started from.
  if (!initiator || !natives::callerMayReach(f.toplevel(), initiator)) return api::glint_display::InteractiveObject{};
  api::glint_display::InteractiveObject out;
  out.p = initiator;
  return out;
}

// --- child processes and updates: unsupported here ----------------------------------

api::glint_filesystem::File NativeProcessStartupInfo_get_executable(pc::FrameOf<NativeProcessStartupInfo>& f,
                                                                    NN<NativeProcessStartupInfo> self) {
  // The fields of the start-up info take any value and read back as null, without an error. Script
  // learns that processes are unsupported from isSupported, or from the throw in start.
  return {};
}
void NativeProcessStartupInfo_set_executable(pc::FrameOf<NativeProcessStartupInfo>& f, NN<NativeProcessStartupInfo> self,
                                             api::glint_filesystem::File value) {}
api::glint_filesystem::File NativeProcessStartupInfo_get_workingDirectory(pc::FrameOf<NativeProcessStartupInfo>& f,
                                                                          NN<NativeProcessStartupInfo> self) {
  return {};
}
void NativeProcessStartupInfo_set_workingDirectory(pc::FrameOf<NativeProcessStartupInfo>& f,
                                                   NN<NativeProcessStartupInfo> self, api::glint_filesystem::File value) {}
pc::ObjectHandle NativeProcessStartupInfo_get_arguments(pc::FrameOf<NativeProcessStartupInfo>& f,
                                                        NN<NativeProcessStartupInfo> self) {
  return {};
}
void NativeProcessStartupInfo_set_arguments(pc::FrameOf<NativeProcessStartupInfo>& f, NN<NativeProcessStartupInfo> self,
                                            pc::ObjectHandle value) {}

bool NativeProcess_static_get_isSupported(pc::Frame& f, NN<NativeProcess::Class> self) { return false; }
// The one process member that throws; closeInput and exit do nothing, and the streams read null.
void NativeProcess_start(pc::FrameOf<NativeProcess>& f, NN<NativeProcess> self, NativeProcessStartupInfo info) {
  f.toplevel()->throwError(bc::kError, 3219, {f.str("Not supported in current profile."_s)});
}
bool NativeProcess_get_running(pc::FrameOf<NativeProcess>& f, NN<NativeProcess> self) { return false; }
pc::ObjectHandle NativeProcess_get_standardOutput(pc::FrameOf<NativeProcess>& f, NN<NativeProcess> self) { return {}; }
pc::ObjectHandle NativeProcess_get_standardError(pc::FrameOf<NativeProcess>& f, NN<NativeProcess> self) { return {}; }
pc::ObjectHandle NativeProcess_get_standardInput(pc::FrameOf<NativeProcess>& f, NN<NativeProcess> self) { return {}; }
void NativeProcess_closeInput(pc::FrameOf<NativeProcess>& f, NN<NativeProcess> self) {}
void NativeProcess_exit(pc::FrameOf<NativeProcess>& f, NN<NativeProcess> self, bool force) {}

bool Updater_static_get_isSupported(pc::Frame& f, NN<Updater::Class> self) { return false; }
void Updater_update(pc::FrameOf<Updater>& f, NN<Updater> self, api::glint_filesystem::File file, String* version) {
  // Constructed by hand so that the message is this fixed sentence with id 0. argv has the same
  // layout as in requirePrivilege: the receiver first, then the two counted arguments.
  tq::Toplevel* top = f.toplevel();
  tq::ClassClosure* cls = top->builtinClass(bc::kIllegalOperationError);
  tq::Atom argv[3] = {tq::kNullObjectAtom, f.str("This method is not supported in this profile."_s)->toAtom(),
                      tq::atomFromInt32(0)};
  tq::throwAtom(f.core(), cls->construct(2, argv));
}

// --- NativeWindowInitOptions -----------------------------------------------------

namespace {

// The reverse of optionValue: the stored number becomes its name, and a number without a name
// reads as null.
String* optionText(pc::Frame& f, tq::WindowOption option, int32_t value) {
  const std::string_view text = tq::windowOptionText(option, value);
  return text.empty() ? nullptr : desktopString(f, text);
}

// Null and a negative answer for a name end alike, in ArgumentError 2004. The setters store only
// what this returns, so a refused name leaves the option as it was.
int32_t optionValue(pc::Frame& f, tq::WindowOption option, String* value) {
  const int32_t n = value ? tq::windowOptionValue(option, desktopText(value)) : -1;
  if (n < 0) invalidParameter(f);
  return n;
}

}  // namespace

void NativeWindowInitOptions_ctor(pc::FrameOf<NativeWindowInitOptions>& f, NN<NativeWindowInitOptions> self) {
  f.superConstruct<NativeWindowInitOptions::Base>(self);
  // These defaults pass the NativeWindow constructor's tests as they stand, since the window is
  // not transparent. The type and the render mode are not set here and keep their fields' initial
  // values.
  set__systemChrome(self, 0);
  set__transparent(self, false);
  set__resizable(self, true);
  set__maximizable(self, true);
  set__minimizable(self, true);
}

String* NativeWindowInitOptions_get_type(pc::FrameOf<NativeWindowInitOptions>& f, NN<NativeWindowInitOptions> self) {
  return optionText(f, tq::WindowOption::kType, _type(self));
}
void NativeWindowInitOptions_set_type(pc::FrameOf<NativeWindowInitOptions>& f, NN<NativeWindowInitOptions> self,
                                      String* value) {
  set__type(self, optionValue(f, tq::WindowOption::kType, value));
}
String* NativeWindowInitOptions_get_systemChrome(pc::FrameOf<NativeWindowInitOptions>& f,
                                                 NN<NativeWindowInitOptions> self) {
  return optionText(f, tq::WindowOption::kSystemChrome, _systemChrome(self));
}
void NativeWindowInitOptions_set_systemChrome(pc::FrameOf<NativeWindowInitOptions>& f,
                                              NN<NativeWindowInitOptions> self, String* value) {
  set__systemChrome(self, optionValue(f, tq::WindowOption::kSystemChrome, value));
}
String* NativeWindowInitOptions_get_renderMode(pc::FrameOf<NativeWindowInitOptions>& f,
                                               NN<NativeWindowInitOptions> self) {
  return optionText(f, tq::WindowOption::kRenderMode, _renderMode(self));
}
void NativeWindowInitOptions_set_renderMode(pc::FrameOf<NativeWindowInitOptions>& f, NN<NativeWindowInitOptions> self,
                                            String* value) {
  set__renderMode(self, optionValue(f, tq::WindowOption::kRenderMode, value));
}
// Stored without looking at the chrome. Options may be set in any order, so the combination is
// judged only when a window is constructed from them: transparent with the default chrome is
// accepted here and refused there.
void NativeWindowInitOptions_set_transparent(pc::FrameOf<NativeWindowInitOptions>& f,
                                             NN<NativeWindowInitOptions> self, bool value) {
  set__transparent(self, value);
}
void NativeWindowInitOptions_set_minimizable(pc::FrameOf<NativeWindowInitOptions>& f,
                                             NN<NativeWindowInitOptions> self, bool value) {
  set__minimizable(self, value);
}
void NativeWindowInitOptions_set_maximizable(pc::FrameOf<NativeWindowInitOptions>& f,
                                             NN<NativeWindowInitOptions> self, bool value) {
  set__maximizable(self, value);
}
void NativeWindowInitOptions_set_resizable(pc::FrameOf<NativeWindowInitOptions>& f, NN<NativeWindowInitOptions> self,
                                           bool value) {
  set__resizable(self, value);
}
// Whether the owner is closed is likewise tested by the window's constructor, at the moment it
// matters, not here.
void NativeWindowInitOptions_set_owner(pc::FrameOf<NativeWindowInitOptions>& f, NN<NativeWindowInitOptions> self,
                                       NativeWindow value) {
  set__owner(self, value);
}

// --- Screen ----------------------------------------------------------------------

namespace {

// A ScreenRect holds edges while the script's Rectangle holds a corner and a size, so the width
// and height are derived: edges 10 and 110 give x 10 and width 100.
NN<Rectangle> screenRectangle(pc::Frame& f, const tq::ScreenRect& r) {
  return f.construct<Rectangle>(double(r.left), double(r.top), double(r.width()), double(r.height()));
}

// Builds new script objects on each call, so two reads of mainScreen are equal in content but are
// not the same object. The mode gets the size of the full bounds, not of the visible ones; modeId
// keeps the service's own number for that mode.
NN<Screen> describedScreen(pc::Frame& f, const tq::ScreenDescription& d) {
  NN<Screen> s = f.construct<Screen>();
  set__bounds(s, screenRectangle(f, d.bounds));
  set__visibleBounds(s, screenRectangle(f, d.visibleBounds));
  set__safeArea(s, screenRectangle(f, d.safeArea));
  set__colorDepth(s, d.colorDepth);
  set__contentsScaleFactor(s, double(d.scale));
  set__modeId(s, d.mode);
  NN<ScreenMode> mode = f.construct<ScreenMode>();
  set__width(mode, d.bounds.width());
  set__height(mode, d.bounds.height());
  set__refreshRate(mode, d.refreshRate);
  set__colorDepth(mode, d.colorDepth);
  set__mode(s, mode);
  return s;
}

NN<builtin::Array> screenList(pc::Frame& f, const std::vector<tq::ScreenDescription>& list) {
  NN<builtin::Array> out = f.construct<builtin::Array>();
  for (const tq::ScreenDescription& d : list) f.call(pc::Value::ofObject(out.p), "push"_n, describedScreen(f, d));
  return out;
}

// The nearest integer, halves to even; NaN is 0 and the rest saturates.
int64_t screenCoordinate(double v) {
  // NaN is the one value that differs from itself. It must be caught before the comparisons, all
  // of which it would fail, and then reach the integer cast.
  if (!(v == v)) return 0;
  // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4. The limits below are applied
  // before the cast, because casting a double that does not fit the integer type is undefined;
  // this also takes care of the infinities.
  v = std::nearbyint(v);
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483648LL;
  return int64_t(v);
}

// Meant for sums of two coordinates, which may leave the 32-bit range: 2000000000 + 1000000000 is
// exact in 64 bits and becomes 2147483647 here instead of wrapping to a negative edge.
int32_t clampedEdge(int64_t v) {
  return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
}

}  // namespace

Screen Screen_static_get_mainScreen(pc::Frame& f, NN<Screen::Class> self) {
  requirePrivilege(f, "screen");
  tq::ios::DeviceScreenService service;
  std::unique_ptr<tq::ScreenDescription> main = service.mainScreen();
  // No main screen gives a null Screen, not an empty one.
  if (!main) return Screen{};
  return describedScreen(f, *main);
}

builtin::Array Screen_static_get_screens(pc::Frame& f, NN<Screen::Class> self) {
  requirePrivilege(f, "screen");
  tq::ios::DeviceScreenService service;
  return screenList(f, service.allScreens());
}

builtin::Array Screen_static_getScreensForRectangle(pc::Frame& f, NN<Screen::Class> self, Rectangle rect) {
  requirePrivilege(f, "screen");
  NN<Rectangle> r = f.deref(rect);
  const int64_t x = screenCoordinate(r.x()), y = screenCoordinate(r.y());
  const int64_t w = screenCoordinate(r.width()), h = screenCoordinate(r.height());
  tq::ios::DeviceScreenService service;
  // The fields go in the order left, right, top, bottom, so the sizes have become far edges: x 10,
  // y 20, width 100 and height 50 are passed as 10, 110, 20, 70.
  return screenList(f, service.screensForRectangle({clampedEdge(x), clampedEdge(x + w), clampedEdge(y),
                                                    clampedEdge(y + h)}));
}

namespace {

// The stage's display state as script reads it ("normal" where the stage
// has none).
bool stageInFullScreen(pc::Frame& f, pc::Value stage) {
  // A window's stage field may still be unset; that counts as not in full screen.
  if (stage.isNull() || stage.isUndefined()) return false;
  bool full = false;
  f.tryCatch(
      [&] {
        // Read as a script property by name. A stage without it raises a ReferenceError, which is
        // swallowed and leaves the answer false; other errors pass through.
        const std::string state = desktopText(f.toString(f.get(stage, "displayState"_n)));
        full = state == "fullScreen" || state == "fullScreenInteractive";
      },
      pc::on<builtin::ReferenceError>([&](NN<builtin::ReferenceError>) {}));
  return full;
}

}  // namespace

// A mode applies only while the stage is in full screen (3707 outside it;
// nothing without a stage); the service accepts its current mode only,
// and a null mode is refused (1508 "screen mode").
void Screen_set_mode(pc::FrameOf<Screen>& f, NN<Screen> self, ScreenMode value) {
  tq::CorePlayer* player = desktopPlayer(f);
  if (!player || !player->screen()) return;
  // This getter makes the stage window if it does not exist yet. Its stage field is filled by
  // Stage_get__nativeWindow, so until that has run the mode counts as set outside full screen and
  // 3707 is thrown.
  NativeWindow window = f.classOf<NativeWindow>().stageWindow();
  pc::Value stage = window.isNull() ? pc::Value::null() : _stage(f.deref(window));
  if (!stageInFullScreen(f, stage)) f.toplevel()->throwError(bc::kIllegalOperationError, 3707);
  tq::ios::DeviceScreenService service;
  // The id that is applied is the service's current one, read afresh, and it stays on this object
  // even when the call goes on to throw.
  set__modeId(self, service.currentMode());
  std::unique_ptr<tq::ScreenDescription> record;
  if (!value.isNull() && service.applyMode(_modeId(self))) record = service.screenForMode(_modeId(self));
  // A null mode, a mode the service does not apply and a mode without a description all end here,
  // before any of the visible fields are touched.
  if (!record) f.toplevel()->throwError(bc::kArgumentError, 1508, {f.str("screen mode"_s)});
  // Script already holds this Screen, so a temporary one is filled and its values are copied over.
  // The mode is the exception: the caller's own object is stored, so reading it back gives the
  // object that was set.
  NN<Screen> filled = describedScreen(f, *record);
  set__bounds(self, filled.bounds());
  set__visibleBounds(self, filled.visibleBounds());
  set__safeArea(self, filled.safeArea());
  set__colorDepth(self, filled.colorDepth());
  set__contentsScaleFactor(self, filled.contentsScaleFactor());
  set__mode(self, value);
}

builtin::Array Screen_get_modes(pc::FrameOf<Screen>& f, NN<Screen> self) {
  tq::ios::DeviceScreenService service;
  NN<builtin::Array> out = f.construct<builtin::Array>();
  // Each read builds a new array of new ScreenMode objects; changing one does not affect the
  // service's list or this screen's mode.
  for (const tq::ScreenMode& m : service.modes()) {
    NN<ScreenMode> mode = f.construct<ScreenMode>();
    set__width(mode, m.width);
    set__height(mode, m.height);
    set__refreshRate(mode, m.refreshRate);
    set__colorDepth(mode, m.colorDepth);
    f.call(pc::Value::ofObject(out.p), "push"_n, mode);
  }
  return out;
}

// --- NativeWindow ------------------------------------------------------------------

namespace {

// An unchecked cast: it relies on every NativeWindow script object having NativeWindowObject as
// its native half.
natives::NativeWindowObject* windowObject(NN<NativeWindow> w) { return static_cast<natives::NativeWindowObject*>(w.p); }
// Null until the constructor has adopted or made a platform window.
tq::NativeWindowCore* platformWindow(NN<NativeWindow> w) { return windowObject(w)->window(); }

// A window that has no platform half counts as closed. openWindow depends on this: once the test
// has passed, the pointer it dereferences is not null.
bool windowClosed(NN<NativeWindow> w) {
  tq::NativeWindowCore* p = platformWindow(w);
  return !p || p->isClosed();
}

// Every guarded member of a closed window: IllegalOperationError 3200.
tq::NativeWindowCore& openWindow(pc::Frame& f, NN<NativeWindow> w) {
  // Test and access in one: the returned reference is usable because a closed window has thrown
  // before. Callers fetch it before they leave full screen, so a closed window fails without any
  // side effect on the stage.
  if (windowClosed(w)) f.toplevel()->throwError(bc::kIllegalOperationError, 3200);
  return *platformWindow(w);
}

// A plain Error with the given text and id 0. It does not return, so the constructor's checks need
// no else branches.
[[noreturn]] void illegalSettings(pc::Frame& f, pc::StrLit message) {
  f.throwValue(pc::Value::ofObject(f.construct<builtin::Error>(f.str(message), 0).p));
}

// NaN, the infinities and values beyond 2^31 pixels: ArgumentError 2004,
// and the bounds stay.
void checkCoordinate(pc::Frame& f, double v) {
  if (!tq::windowCoordinateAcceptable(v)) invalidParameter(f);
}

// Moving or sizing the window leaves stage full screen first.
void leaveFullScreen(pc::Frame& f, NN<NativeWindow> w) {
  // The stage field is filled by Stage_get__nativeWindow; before that there is no stage to change
  // and this does nothing.
  pc::Value stage = _stage(w);
  if (stage.isNull() || stage.isUndefined()) return;
  // A stage without a display state has no full screen to leave.
  f.tryCatch(
      [&] {
        // The state is written only when it is one of the two full-screen ones, so moving an
        // ordinary window does not touch the stage.
        const std::string state = desktopText(f.toString(f.get(stage, "displayState"_n)));
        if (state == "fullScreen" || state == "fullScreenInteractive")
          f.set(stage, "displayState"_n, f.str("normal"_s));
      },
      pc::on<builtin::ReferenceError>([&](NN<builtin::ReferenceError>) {}));
}

// Stricter than being open: the window must also be visible and not minimized. Depth ordering
// against another window starts with this test.
bool windowDisplayed(NN<NativeWindow> w) {
  tq::NativeWindowCore* p = platformWindow(w);
  return p && !p->isClosed() && p->isVisible() && !p->isMinimized();
}

NN<Point> sizePoint(pc::Frame& f, double w, double h) { return f.construct<Point>(w, h); }

// The platform window a stage's NativeWindow adopts: a worker's own
// (never shown), else the one start-up made for the application.
const std::shared_ptr<tq::NativeWindowCore>& runtimeStageWindow(pc::Frame& f) {
  // Returned by reference, so no new share of the window is taken. The pointer it refers to may be
  // empty, and both callers test that.
  if (tq::PlayerScriptCore* core = desktopCore(f))
    if (core->ownStageWindow()) return core->ownStageWindow();
  return tq::getAppRuntime()->stageWindow();
}

// The player's render mode: the stage window's (its host's), "auto" (0)
// before there is one.
int32_t playerRenderMode(pc::Frame& f) {
  // Reads the field and not stageWindow(), because the getter would make the window, and this is
  // asked from inside a window's constructor. With no script window yet, the prepared platform
  // window answers.
  NativeWindow w = _stageWindow(f.classOf<NativeWindow>());
  if (!w.isNull())
    if (tq::NativeWindowCore* p = platformWindow(f.deref(w))) return p->options().renderMode;
  if (const std::shared_ptr<tq::NativeWindowCore>& made = runtimeStageWindow(f)) return made->options().renderMode;
  return 0;
}

// A window as the ordering rules see it: its platform window and its
// owner. The script half keeps no owned windows here (no second window
// can be made), and the platform lists no displayed windows.
class PlatformOrderedWindow final : public tq::OrderedWindow {
 public:
  // The pointer is borrowed and may be null. A null window reports itself closed and not
  // displayed, and each ordering call on it answers false.
  explicit PlatformOrderedWindow(tq::NativeWindowCore* w) : w_(w) {}
  tq::NativeWindowCore* platform() const { return w_; }
  void setOwner(PlatformOrderedWindow* owner) { owner_ = owner; }
  OrderedWindow* owner() override { return owner_; }
  const std::vector<OrderedWindow*>& ownedWindows() override { return owned_; }
  bool isDisplayed() override { return w_ && !w_->isClosed() && w_->isVisible() && !w_->isMinimized(); }
  bool isClosed() override { return !w_ || w_->isClosed(); }
  bool orderToFront() override { return w_ && w_->orderToFront(); }
  bool orderToBack() override { return w_ && w_->orderToBack(); }
  bool orderInFrontOf(OrderedWindow& other) override {
    // The cast holds because the windows that meet in one request all come from OrderingRequest,
    // which makes no other kind.
    tq::NativeWindowCore* q = static_cast<PlatformOrderedWindow&>(other).w_;
    return w_ && q && w_->orderInFrontOf(*q);
  }
  bool orderInBackOf(OrderedWindow& other) override {
    tq::NativeWindowCore* q = static_cast<PlatformOrderedWindow&>(other).w_;
    return w_ && q && w_->orderInBackOf(*q);
  }

 private:
  tq::NativeWindowCore* w_;
  PlatformOrderedWindow* owner_ = nullptr;
  // Stays empty: owned windows are not recorded, so the rules see owners but nothing owned.
  std::vector<OrderedWindow*> owned_;
};

// The windows of one ordering request and their owner chains, each
// platform window once (so two chains meet at a shared owner). Only
// platform windows are kept: the script objects stay where they are.
class OrderingRequest {
 public:
  PlatformOrderedWindow& add(pc::Frame& f, NN<NativeWindow> w) {
    // The result is the window's own adapter; its owners are linked behind it. If A is owned by B
    // and B by C, the chain becomes A, B, C. Adding D, also owned by C, reuses C's adapter, and so
    // the rules can see that both chains end in the same window.
    PlatformOrderedWindow& first = adapterOf(platformWindow(w));
    PlatformOrderedWindow* below = &first;
    NativeWindow owner = _ownerWindow(w);
    // Bounded: a chain longer than the windows that can exist is cut.
    for (size_t n = 0; !owner.isNull() && n < kChainLimit; ++n) {
      NN<NativeWindow> o = f.deref(owner);
      PlatformOrderedWindow& up = adapterOf(platformWindow(o));
      // Stops at a window that names itself as its owner, and at one whose owner is already
      // linked, because an earlier walk has recorded the chain from there on.
      if (&up == below || below->owner()) break;
      below->setOwner(&up);
      below = &up;
      owner = _ownerWindow(o);
    }
    return first;
  }
  // The rules get a callback that lists no displayed windows, so they work from the chains added
  // to this request. The request has to outlive the adapters' use, since it owns them.
  tq::WindowOrdering rules() { return tq::WindowOrdering(&noDisplayedWindows, nullptr); }

 private:
  static constexpr size_t kChainLimit = 1 << 16;
  static std::vector<tq::OrderedWindow*> noDisplayedWindows(void*) { return {}; }
  PlatformOrderedWindow& adapterOf(tq::NativeWindowCore* p) {
    // Windows without a platform half are not merged: a null pointer matches nothing here, so two
    // such windows get an adapter each instead of passing for the same window.
    for (PlatformOrderedWindow& a : windows_)
      if (a.platform() == p && p) return a;
    return windows_.emplace_back(p);
  }
  // A deque because references to its elements stay valid when more are added at the end. The
  // chain links and the adapters returned by add point into it; a vector could move them while it
  // grows.
  std::deque<PlatformOrderedWindow> windows_;
};

}  // namespace

void NativeWindow_ctor(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, NativeWindowInitOptions initOptions) {
  f.superConstruct<NativeWindow::Base>(self, pc::Value::null());
  // A worker is refused first, before the options are even looked at.
  if (!onRootPlayer(f)) tq::throwIllegalOperationOnPlayer(f.toplevel());
  if (initOptions.isNull()) nullParameter(f, "initOptions");
  NN<NativeWindowInitOptions> o = f.deref(initOptions);
  // 3 is the chrome called "none", which both transparent and lightweight (type 1) windows need.
  const bool chromeNone = _systemChrome(o) == 3;
  if (_transparent(o) && !chromeNone)
    illegalSettings(f, "Illegal window settings.  Transparent windows are only supported when systemChrome is set to \"none\"."_s);
  if (_type(o) == 1 && !chromeNone)
    illegalSettings(f, "Illegal window settings.  Lightweight windows are only supported when systemChrome is set to \"none\"."_s);
  // The owner's state is tested now and not when the option was set, since the owner may have been
  // closed in between.
  if (!_owner(o).isNull() && windowClosed(f.deref(_owner(o))))
    illegalSettings(f, "Illegal window settings.  Owner windows cannot be closed."_s);
  // One window on this platform: the stage window the start-up makes.
  // Another is refused: first for a render mode that disagrees with the
  // player's about "gpu" (2), then for want of the privilege, then as
  // unsupported.
  NN<NativeWindow::Class> cls = f.classOf<NativeWindow>();
  // The flag is set by stageWindow() around its own construct call and is false otherwise, so a
  // `new NativeWindow` from script gets into this block, where each path ends in a throw.
  if (!_makingStageWindow(cls)) {
    // Only agreement about 2 matters: modes 0 and 1 pass as equal, while a player at 2 and options
    // at 0 give error 1508. A pair that agrees goes on to the privilege test and then to error
    // 1001.
    const bool playerGpu = playerRenderMode(f) == 2, optionsGpu = _renderMode(o) == 2;
    if (playerGpu != optionsGpu) f.toplevel()->throwError(bc::kIllegalOperationError, 1508, {f.str("renderMode"_s)});
    requirePrivilege(f, "window");
    f.toplevel()->throwError(bc::kError, 1001, {f.str("NativeWindow"_s)});
  }
  if (const std::shared_ptr<tq::NativeWindowCore>& made = runtimeStageWindow(f)) {
    // The prepared window keeps its own options and bounds; those passed to the constructor were
    // only checked. Sharing the pointer leaves the runtime's hold on the window in place.
    windowObject(self)->adoptWindow(made);
    return;
  }
  // Reached when start-up prepared no window: the platform half is then made from the script
  // options and fills the main screen's bounds, in points.
  tq::NativeWindowOptions options;
  options.type = _type(o);
  options.systemChrome = _systemChrome(o);
  options.renderMode = _renderMode(o);
  options.transparent = _transparent(o);
  options.minimizable = _minimizable(o);
  options.maximizable = _maximizable(o);
  options.resizable = _resizable(o);
  windowObject(self)->makeWindow(options, tq::ios::mainScreenPointBounds());
}

bool NativeWindow_static_get_isSupported(pc::Frame& f, NN<NativeWindow::Class> self) { return onRootPlayer(f); }

// In a worker: false (null); else the "window" privilege first.
bool NativeWindow_static_get_supportsMenu(pc::Frame& f, NN<NativeWindow::Class> self) {
  if (onRootPlayer(f)) requirePrivilege(f, "window");
  return false;
}
bool NativeWindow_static_get_supportsNotification(pc::Frame& f, NN<NativeWindow::Class> self) {
  if (onRootPlayer(f)) requirePrivilege(f, "window");
  return false;
}
bool NativeWindow_static_get_supportsTransparency(pc::Frame& f, NN<NativeWindow::Class> self) {
  // A worker gets its answer before the privilege is asked for, so the question does not throw
  // there.
  if (!onRootPlayer(f)) return false;
  requirePrivilege(f, "window");
  return true;
}

// A copy on every call.
Point NativeWindow_static_get_systemMinSize(pc::Frame& f, NN<NativeWindow::Class> self) {
  // Null in a worker. Elsewhere a new Point is made each time, so script that changes the result
  // does not alter the limit.
  if (!onRootPlayer(f)) return Point{};
  requirePrivilege(f, "window");
  return sizePoint(f, 2, 2);
}

Point NativeWindow_static_get_systemMaxSize(pc::Frame& f, NN<NativeWindow::Class> self) {
  if (!onRootPlayer(f)) return Point{};
  requirePrivilege(f, "window");
  const int32_t version = rootMovieVersion(f);
  // The limit depends on the content version; the root movie's serves for both arguments, with 51
  // before one is loaded.
  const double n = tq::windowSystemMaxSize(version, version);
  return sizePoint(f, n, n);
}

// The start-up window: type "normal", chrome "standard", neither
// transparent, minimizable, maximizable nor resizable.
NativeWindow NativeWindow_static_stageWindow(pc::Frame& f, NN<NativeWindow::Class> self) {
  // An existing window is returned at once. In a worker none is made, so the field is given back
  // as it is, possibly null; callers test the result.
  if (!_stageWindow(self).isNull() || !onRootPlayer(f)) return _stageWindow(self);
  NN<NativeWindowInitOptions> o = f.construct<NativeWindowInitOptions>();
  set__minimizable(o, false);
  set__maximizable(o, false);
  set__resizable(o, false);
  // Opens the constructor's gate for this one call. The reset runs even if the constructor throws;
  // a flag left set would let script make windows of its own. The new window is stored only when
  // its constructor has returned, so a failed attempt is tried again on the next read.
  set__makingStageWindow(self, true);
  f.tryFinally([&] { set__stageWindow(self, f.construct<NativeWindow>(o)); },
               [&] { set__makingStageWindow(self, false); });
  return _stageWindow(self);
}

pc::Value Stage_get__nativeWindow(pc::FrameOf<Stage>& f, NN<Stage> self) {
  // A player without native windows shows the stage in none.
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  // A frame without a player core or player skips this test and goes on to ask for the stage
  // window.
  if (core && core->player() && !core->player()->supportsNativeWindows()) return pc::Value::null();
  NativeWindow w = f.classOf<NativeWindow>().stageWindow();
  if (w.isNull()) return pc::Value::null();
  NN<NativeWindow> window = f.deref(w);
  // The first read ties the stage to its window. leaveFullScreen, the screen mode setter and the
  // "resize" before the first invoke all find the stage through this field. A tie that exists is
  // not replaced.
  if (_stage(window).isNull() || _stage(window).isUndefined()) set__stage(window, pc::Value::ofObject(self.p));
  return pc::Value::ofObject(window.p);
}

bool NativeWindow_get_closed(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) { return windowClosed(self); }

void NativeWindow_close(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  tq::NativeWindowCore* p = platformWindow(self);
  // Closing takes two steps: the platform window is asked now, and a refusal ends the matter here.
  // Otherwise the window stays open until the timer fires, so code after close() in the same turn
  // still works with an open window.
  if (!p || !p->requestClose()) return;
  auto act = f.newActivation<NativeWindow_close_Act>();
  act.set_closingWindow(self);
  NN<Timer> timer = newTimer(f, 0, 1);
  // The field keeps the timer alive until it fires; close_finish clears it.
  set__closeTimer(self, timer);
  timer.addEventListener(f.classOf<TimerEvent>().TIMER(),
                         pc::ObjectHandle{f.newClosure(kFn_NativeWindow_close_finish, act).object()});
  timer.start();
}

// The turn after close: the window closes ("close"); for the stage window
// that is the last window of the application, so "exiting" follows, and
// unless it is prevented the application ends.
void NativeWindow_close_finish(pc::Frame& f, pc::Value, TimerEvent event) {
  auto scope = f.closureScope<NativeWindow_close_Act>();
  NN<NativeWindow> self = f.deref(scope.closingWindow());
  set__closeTimer(self, Timer{});
  tq::NativeWindowCore* p = platformWindow(self);
  // The window may have been closed by another path between the request and this turn; finishing
  // twice would send the application's "exiting" again.
  if (!p || p->isClosed()) return;
  p->finishClose();
  // Other windows are done at this point; only the stage window takes the application with it.
  if (!f.strictEquals(pc::Value::ofObject(self.p), _stageWindow(f.classOf<NativeWindow>()))) return;
  NN<NativeApplication> app = f.deref(f.classOf<NativeApplication>().nativeApplication());
  // The last argument makes the event cancelable, which the test below relies on. Preventing it
  // keeps the application running, but the window is closed by now and stays so.
  NN<Event> exiting = f.construct<Event>(f.str("exiting"_s), false, true);
  app.dispatchEvent(exiting);
  if (!exiting.isDefaultPrevented()) tq::getAppRuntime()->requestExit(0);
}

String* NativeWindow_get_title(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  return desktopString(f, openWindow(f, self).title());
}

void NativeWindow_set_title(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, String* value) {
  // A null title is stored as empty text.
  openWindow(f, self).setTitle(desktopText(value));
}

Rectangle NativeWindow_get_bounds(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  return screenRectangle(f, openWindow(f, self).bounds());
}

void NativeWindow_set_bounds(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, Rectangle rect) {
  if (rect.isNull()) nullParameter(f, "rect");
  NN<Rectangle> r = f.deref(rect);
  // All four values are read and tested before the window is, so an unacceptable number gives 2004
  // even on a closed window, and no part of the rectangle is applied when one value is bad.
  const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  checkCoordinate(f, x);
  checkCoordinate(f, y);
  checkCoordinate(f, w);
  checkCoordinate(f, h);
  tq::NativeWindowCore& p = openWindow(f, self);
  leaveFullScreen(f, self);
  // The far edges are converted from the sums x + w and y + h, not added up from converted parts,
  // so a fraction in x counts towards the right edge too.
  p.setBounds({tq::windowCoordinate(x), tq::windowCoordinate(x + w), tq::windowCoordinate(y),
               tq::windowCoordinate(y + h)});
}

double NativeWindow_get_x(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) { return openWindow(f, self).bounds().left; }
double NativeWindow_get_y(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) { return openWindow(f, self).bounds().top; }
double NativeWindow_get_width(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  return openWindow(f, self).bounds().width();
}
double NativeWindow_get_height(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  return openWindow(f, self).bounds().height();
}

namespace {

template <class Set>
void setCoordinate(pc::Frame& f, NN<NativeWindow> self, double value, Set set) {
  // The shared order of the four setters: test the number, test that the window is open, leave
  // full screen, then apply the converted value. A failure in either test leaves the window and
  // the stage as they were.
  checkCoordinate(f, value);
  tq::NativeWindowCore& p = openWindow(f, self);
  leaveFullScreen(f, self);
  set(p, tq::windowCoordinate(value));
}

}  // namespace

void NativeWindow_set_x(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, double value) {
  setCoordinate(f, self, value, [](tq::NativeWindowCore& p, int32_t v) { p.setX(v); });
}
void NativeWindow_set_y(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, double value) {
  setCoordinate(f, self, value, [](tq::NativeWindowCore& p, int32_t v) { p.setY(v); });
}
void NativeWindow_set_width(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, double value) {
  setCoordinate(f, self, value, [](tq::NativeWindowCore& p, int32_t v) { p.setWidth(v); });
}
void NativeWindow_set_height(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, double value) {
  setCoordinate(f, self, value, [](tq::NativeWindowCore& p, int32_t v) { p.setHeight(v); });
}

bool NativeWindow_get_visible(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  // Called only for its throw on a closed window. The answer is what script asked for, which may
  // differ from what the platform shows.
  openWindow(f, self);
  return bRequestedVisibility(self);
}

// The request is kept; the window shows or hides when that differs from
// what the platform shows (the stage window is always shown here).
void NativeWindow_set_visible(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, bool value) {
  // The platform is called only when its state would change, so setting the same value twice
  // causes one show or hide at most.
  tq::NativeWindowCore& p = openWindow(f, self);
  set_bRequestedVisibility(self, value);
  const bool effective = value && bRequestedVisibility(self);
  if (effective != p.isVisible()) p.setVisible(effective);
}

bool NativeWindow_get_active(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) { return openWindow(f, self).isActive(); }

String* NativeWindow_get_displayState(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  switch (openWindow(f, self).displayState()) {
    case 0: return f.str("normal"_s);
    case 1: return f.str("minimized"_s);
    case 2: return f.str("maximized"_s);
    // A state outside 0 to 2 reads as null.
    default: return nullptr;
  }
}

String* NativeWindow_get_systemChrome(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  // These getters answer from the platform window's options and not from the script options passed
  // to the constructor. For the adopted stage window the two may differ, because adopting does not
  // copy the script's.
  return optionText(f, tq::WindowOption::kSystemChrome, openWindow(f, self).options().systemChrome);
}
bool NativeWindow_get_transparent(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  return openWindow(f, self).options().transparent;
}
String* NativeWindow_get_type(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  return optionText(f, tq::WindowOption::kType, openWindow(f, self).options().type);
}
bool NativeWindow_get_minimizable(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  return openWindow(f, self).options().minimizable;
}
bool NativeWindow_get_maximizable(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  return openWindow(f, self).options().maximizable;
}
bool NativeWindow_get_resizable(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  return openWindow(f, self).options().resizable;
}
String* NativeWindow_get_renderMode(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  return optionText(f, tq::WindowOption::kRenderMode, openWindow(f, self).options().renderMode);
}

Point NativeWindow_get_minSize(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  double w, h;
  // The call fills both values. The Point is new, so to change the limit script has to assign a
  // Point back to minSize.
  openWindow(f, self).minSize(&w, &h);
  return sizePoint(f, w, h);
}

Point NativeWindow_get_maxSize(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  double w, h;
  openWindow(f, self).maxSize(&w, &h);
  return sizePoint(f, w, h);
}

void NativeWindow_set_minSize(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, Point size) {
  if (size.isNull()) nullParameter(f, "size");
  NN<Point> s = f.deref(size);
  // Both numbers are tested before the window is touched, so a bad height does not leave a new
  // width behind.
  checkCoordinate(f, s.x());
  checkCoordinate(f, s.y());
  openWindow(f, self).setMinSize(s.x(), s.y());
}

// A maximum below the bounds shrinks them to it.
void NativeWindow_set_maxSize(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, Point size) {
  if (size.isNull()) nullParameter(f, "size");
  NN<Point> s = f.deref(size);
  checkCoordinate(f, s.x());
  checkCoordinate(f, s.y());
  tq::NativeWindowCore& p = openWindow(f, self);
  p.setMaxSize(s.x(), s.y());
  double mw, mh;
  // Read back after setting, because the platform may keep a different limit from the one it was
  // given; the comparison has to use the limit in force.
  p.maxSize(&mw, &mh);
  tq::ScreenRect r = p.bounds();
  if (mw < r.width() || mh < r.height()) {
    NN<Rectangle> shrunk = screenRectangle(f, r);
    // Only the side that is too large changes: bounds of 800 by 600 under a maximum of 640 by 700
    // become 640 by 600. Going through the bounds setter means that full screen is left as for any
    // other resize, but only when something shrinks.
    if (mw < r.width()) shrunk.set_width(mw);
    if (mh < r.height()) shrunk.set_height(mh);
    self.set_bounds(shrunk);
  }
}

bool NativeWindow_get_alwaysInFront(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  // Not guarded like the other getters: a closed window does not throw, and one without a platform
  // half reads false.
  tq::NativeWindowCore* p = platformWindow(self);
  return p && p->alwaysInFront();
}

void NativeWindow_set_alwaysInFront(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, bool value) {
  // A closed window gives ArgumentError 2004 here instead of the usual 3200. On a window that has
  // an owner the value is dropped without an error.
  if (windowClosed(self)) invalidParameter(f);
  if (_ownerWindow(self).isNull()) platformWindow(self)->setAlwaysInFront(value);
}

NativeMenu NativeWindow_get_menu(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) { return NativeMenu{}; }

void NativeWindow_set_menu(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, NativeMenu value) {
  // The chrome is read through the property, which throws 3200 for a closed window. With the
  // standard chrome the menu is accepted and dropped, so the getter still reads null.
  if (desktopText(self.systemChrome()) != "standard")
    illegalSettings(f, "Illegal window settings.  Window menus are only supported when systemChrome is set to \"standard\"."_s);
}

pc::ObjectHandle NativeWindow_listOwnedWindows(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  // A new, empty vector whose element type is NativeWindow, so callers can loop over it without
  // testing for null.
  auto* cls = reinterpret_cast<tq::ClassClosure*>(f.classObject(NativeWindow::kClass));
  return pc::handleOf<pc::ObjectHandle>(tq::newVectorOf(f.toplevel(), cls, 0));
}

void NativeWindow_activate(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  tq::NativeWindowCore& p = openWindow(f, self);
  p.activate();
  // Activating counts as asking for visibility, so `visible` reads true afterwards even if it had
  // been set to false. Set after the platform call.
  set_bRequestedVisibility(self, true);
}

void NativeWindow_minimize(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  // Fetched first, here and in maximize and restore, so that a closed window throws before the
  // stage is taken out of full screen.
  tq::NativeWindowCore& p = openWindow(f, self);
  leaveFullScreen(f, self);
  p.minimize();
}
void NativeWindow_maximize(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  tq::NativeWindowCore& p = openWindow(f, self);
  leaveFullScreen(f, self);
  p.maximize();
}
void NativeWindow_restore(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  tq::NativeWindowCore& p = openWindow(f, self);
  leaveFullScreen(f, self);
  p.restore();
}

bool NativeWindow_startMove(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) { return openWindow(f, self).startMove(); }

bool NativeWindow_startResize(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, String* edges) {
  // A closed window is reported before a null edge, and a null edge before an unknown one.
  tq::NativeWindowCore& p = openWindow(f, self);
  if (!edges) nullParameter(f, "value");
  const std::string text = desktopText(edges);
  const tq::ResizeEdges parsed =
      tq::parseResizeEdges(std::u16string(text.begin(), text.end()), rootMovieVersion(f));
  // The accepted spellings depend on the root movie's version, which the parser gets; text it does
  // not accept gives 2004 and no resize starts.
  if (!parsed.ok) invalidParameter(f);
  return p.startResize(parsed.bits);
}

// Through the depth-order rules of owned windows: a window with no owner
// and nothing owned (the only case here) orders itself through the
// platform and answers what it answers.
bool NativeWindow_orderToFront(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  // The request lives for this call only. It is built from the current owner fields each time, so
  // nothing has to be kept up to date when owners change.
  OrderingRequest request;
  PlatformOrderedWindow& w = request.add(f, self);
  return request.rules().orderToFront(w);
}
bool NativeWindow_orderToBack(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self) {
  OrderingRequest request;
  PlatformOrderedWindow& w = request.add(f, self);
  return request.rules().orderToBack(w);
}

namespace {

// Both displayed (a null window is met once this one is), never in front
// of itself or what it owns, never behind one of its owners.
bool orderAgainst(pc::Frame& f, NN<NativeWindow> self, NativeWindow window, bool inFront) {
  // Answers false before the other window is looked at, so the argument does not matter while this
  // window is hidden, minimized or closed.
  if (!windowDisplayed(self)) return false;
  NN<NativeWindow> other = f.deref(window);
  OrderingRequest request;
  // Both windows go into the same request. With one request each, an owner they share would have
  // two adapters and the rules could not tell that it is one window.
  PlatformOrderedWindow& a = request.add(f, self);
  PlatformOrderedWindow& b = request.add(f, other);
  tq::WindowOrdering rules = request.rules();
  return inFront ? rules.orderInFrontOf(a, b) : rules.orderInBackOf(a, b);
}

}  // namespace

bool NativeWindow_orderInFrontOf(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, NativeWindow window) {
  return orderAgainst(f, self, window, true);
}
bool NativeWindow_orderInBackOf(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, NativeWindow window) {
  return orderAgainst(f, self, window, false);
}

Point NativeWindow_globalToScreen(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, Point globalPoint) {
  // Null in, null out. A closed window does not throw here, and without a platform half the
  // coordinates come back unchanged in a new Point.
  if (globalPoint.isNull()) return Point{};
  NN<Point> g = f.deref(globalPoint);
  double x = g.x(), y = g.y();
  if (tq::NativeWindowCore* p = platformWindow(self)) p->globalToScreen(&x, &y);
  return f.construct<Point>(x, y);
}

void NativeWindow_notifyUser(pc::FrameOf<NativeWindow>& f, NN<NativeWindow> self, String* type) {
  if (!type) nullParameter(f, "value");
  // Only the exact text "critical" sends true; any other type counts as not critical. The null
  // test above comes first and applies even to a closed window.
  if (tq::NativeWindowCore* p = platformWindow(self)) p->notifyUser(desktopText(type) == "critical");
}

}  // namespace api::impl

// --- the driver's entries -------------------------------------------------------

namespace api::impl {
namespace {

// The numbers by which apiClass finds a class. They are written out here and have to agree with
// its numbering; a wrong one would construct or cast another class without a compile error.
constexpr uint32_t kNativeApplicationClass = 543;
constexpr uint32_t kNativeWindowClass = 544;
constexpr uint32_t kFileClassNumber = 434;
constexpr uint32_t kInvokeEventClass = 341;
constexpr uint32_t kPlainEventClass = 315;
constexpr uint32_t kStatusEventClass = 339;

// Bridges a capturing lambda to a plain function pointer with a context. The context is the
// address of this call's own copy of the lambda, so the callee has to run it before it returns.
// The result is passed through, and closeStageWindow uses it to learn whether the lambda ran.
template <class F>
bool onRootToplevel(tq::CorePlayer* player, F fn) {
  return natives::runOnRootToplevel(
      player, [](void* context, tq::PlayerScriptCore* core, tq::Toplevel* top) { (*static_cast<F*>(context))(core, top); },
      &fn);
}

// Goes through the class getter, so the application is created here if no script has asked for it
// yet.
NN<NativeApplication> applicationOf(tq::PlayerScriptCore* core, tq::Toplevel* top) {
  NN<NativeApplication::Class> cls(static_cast<tq::ScriptObject*>(core->apiClass(top, kNativeApplicationClass)));
  return NN<NativeApplication>(cls.nativeApplication().p);
}

// Also creates the stage window on first use; bindStageWindow calls it for that effect alone. The
// result can be null.
NativeWindow stageWindowOf(tq::PlayerScriptCore* core, tq::Toplevel* top) {
  NN<NativeWindow::Class> cls(static_cast<tq::ScriptObject*>(core->apiClass(top, kNativeWindowClass)));
  return cls.stageWindow();
}

tq::Atom textAtom(tq::PlayerScriptCore* core, const std::string& s) {
  return core->newStringUTF8(s.data(), int32_t(s.size()))->toAtom();
}

// The driver's entries, on the root movie's toplevel.
bool desktopInvokeOf(tq::ArrayObject* args, const std::string& reason, tq::PlayerScriptCore* core, tq::Toplevel* top) {
  // Atom argument arrays start with the receiver, which the count leaves out: two slots and a
  // count of 1 here.
  tq::Atom fileArgs[2] = {tq::kNullObjectAtom, textAtom(core, "/")};
  tq::Atom directory = core->apiClass(top, kFileClassNumber)->construct(1, fileArgs);
  tq::Atom argv[7] = {tq::kNullObjectAtom, textAtom(core, "invoke"), tq::kFalseAtom, tq::kFalseAtom, directory,
                      args->toAtom(), reason.empty() ? tq::kUndefinedAtom : textAtom(core, reason)};
  // An empty reason is left out by passing a count of 5, so the event's constructor uses its own
  // default instead of receiving undefined or "". With a reason the count is 6 and covers the last
  // slot.
  tq::Atom event = core->apiClass(top, kInvokeEventClass)->construct(reason.empty() ? 5 : 6, argv);
  NN<NativeApplication> app = applicationOf(core, top);
  NN<Event> e(static_cast<tq::ScriptObject*>(tq::atomPointer(event)));
  // Sent through the application's own dispatchEvent, because that is what keeps invoke events for
  // listeners added later.
  app.dispatchEvent(e);
  return e.isDefaultPrevented();
}

bool desktopInvoke(const std::vector<std::optional<std::string>>& arguments, const std::string& reason,
                   tq::PlayerScriptCore* core, tq::Toplevel* top) {
  tq::ArrayObject* args = tq::newArrayOf(top);
  // A missing argument becomes a null element instead of being skipped, so the positions of the
  // others stay as the driver gave them.
  for (uint32_t i = 0; i < arguments.size(); ++i)
    args->setUintProperty(i, arguments[i] ? textAtom(core, *arguments[i]) : tq::kNullObjectAtom);
  return desktopInvokeOf(args, reason, core, top);
}

// What comes before an application's first invoke: its stage hears
// "resize", its window is activated, and the application reports the
// status "primary". A listener's error is reported and the rest goes on.
void desktopBeforeFirstInvoke(tq::PlayerScriptCore* core, tq::Toplevel* top) {
  NativeWindow w = stageWindowOf(core, top);
  if (!w.isNull()) {
    NN<NativeWindow> window(w.p);
    // Empty until the stage has been tied to its window; then the "resize" is skipped and the rest
    // still happens.
    if (tq::ScriptObject* stage = window.stage().object()) {
      tq::Atom argv[4] = {tq::kNullObjectAtom, textAtom(core, "resize"), tq::kFalseAtom, tq::kFalseAtom};
      static_cast<natives::EventDispatcherObject*>(stage)->dispatchFromPlayer(kPlainEventClass, 3, argv);
    }
    tq::NativeWindowCore* platform = platformWindow(window);
    // Tested first because activate throws 3200 on a closed window, and the status event below
    // would then not be sent.
    if (platform && !platform->isClosed()) window.activate();
  }
  NN<NativeApplication> app = applicationOf(core, top);
  tq::Atom argv[6] = {tq::kNullObjectAtom, textAtom(core, "status"), tq::kFalseAtom, tq::kFalseAtom,
                      textAtom(core, "primary"), textAtom(core, "status")};
  static_cast<natives::EventDispatcherObject*>(static_cast<tq::ScriptObject*>(app.p))
      ->dispatchFromPlayer(kStatusEventClass, 5, argv);
}

// The one argument is a plain object holding the payload's entries.
bool desktopNotificationInvoke(const std::vector<std::pair<std::string, std::string>>& payload,
                               tq::PlayerScriptCore* core, tq::Toplevel* top) {
  tq::ScriptObject* note = top->objectClass()->constructNoArgsChecked();
  tq::ArrayObject* args = tq::newArrayOf(top);
  // The array refers to the object, so the entries added afterwards are seen through it.
  args->setUintProperty(0, note->toAtom());
  for (const auto& [key, value] : payload) {
    // The key is interned before it is used as a property name. A key that occurs twice in the
    // payload leaves its last value.
    tq::String* name = core->internAtomString(textAtom(core, key));
    note->setAtomProperty(name->toAtom(), textAtom(core, value));
  }
  return desktopInvokeOf(args, "notification", core, top);
}

// False when the window's "closing" or the application's "exiting" was
// prevented.
bool desktopClose(tq::PlayerScriptCore* core, tq::Toplevel* top, bool askExiting) {
  NativeWindow w = stageWindowOf(core, top);
  if (!w.isNull()) {
    tq::NativeWindowCore* window = platformWindow(NN<NativeWindow>(w.p));
    // The window is asked first, and its refusal ends the attempt before "exiting" is sent. A
    // missing or already closed window cannot refuse and does not hold up the exit.
    if (window && !window->isClosed() && !window->closeFromUser()) return false;
  }
  // Without the request to ask, the window's consent is enough.
  if (!askExiting) return true;
  NN<NativeApplication> app = applicationOf(core, top);
  auto* dispatcher = static_cast<natives::EventDispatcherObject*>(static_cast<tq::ScriptObject*>(app.p));
  // The last value makes the event cancelable, without which the answer read below could not be a
  // refusal.
  tq::Atom argv[4] = {tq::kNullObjectAtom, textAtom(core, "exiting"), tq::kFalseAtom, tq::kTrueAtom};
  auto* event = static_cast<natives::EventObject*>(dispatcher->dispatchFromPlayer(kPlainEventClass, 3, argv));
  // No event object to look at counts as not prevented.
  return !(event && event->isDefaultPrevented());
}

}  // namespace
}  // namespace api::impl

namespace tq::api_library {

void makeStageWindow(int32_t renderMode, const std::string& title, std::shared_ptr<NativeWindowCore> window) {
  // A window from the platform keeps the options it was made with; only its render mode and title
  // are set. This has to run before script first asks for the stage window, since the constructor
  // adopts what the runtime holds at that moment.
  if (window) {
    window->setRenderMode(renderMode);
    window->setTitle(title);
    getAppRuntime()->setStageWindow(std::move(window));
    return;
  }
  // Without a platform window a recording one takes its place, with the same three options off as
  // in the script's stageWindow(). Here an empty title is not set, whereas a given window has its
  // title set either way.
  NativeWindowOptions options;
  options.minimizable = options.maximizable = options.resizable = false;
  auto recording = std::make_shared<RecordingNativeWindowCore>(options, ios::mainScreenPointBounds());
  recording->setRenderMode(renderMode);
  if (!title.empty()) recording->setTitle(title);
  getAppRuntime()->setStageWindow(std::move(recording));
}

bool bindStageWindow(CorePlayer* player) {
  // The answer says whether the entry ran on the root toplevel, not whether a window came out of
  // it.
  return api::impl::onRootToplevel(player,
                                   [](PlayerScriptCore* core, Toplevel* top) { api::impl::stageWindowOf(core, top); });
}

bool dispatchInvoke(CorePlayer* player, const std::vector<std::string>& arguments, const std::string& reason) {
  // Wraps each string as a present argument; the changed vector type selects the overload below,
  // so this does not call itself.
  return dispatchInvoke(player, std::vector<std::optional<std::string>>(arguments.begin(), arguments.end()), reason);
}

bool dispatchInvoke(CorePlayer* player, const std::vector<std::optional<std::string>>& arguments,
                    const std::string& reason) {
  // Stays false when the entry could not run, so the driver sees an invoke that nobody prevented.
  bool prevented = false;
  api::impl::onRootToplevel(player, [&](PlayerScriptCore* core, Toplevel* top) {
    prevented = api::impl::desktopInvoke(arguments, reason, core, top);
  });
  return prevented;
}

void beforeFirstInvoke(CorePlayer* player) {
  api::impl::onRootToplevel(player, [](PlayerScriptCore* core, Toplevel* top) {
    api::impl::desktopBeforeFirstInvoke(core, top);
  });
}

bool dispatchNotificationInvoke(CorePlayer* player, const std::vector<std::pair<std::string, std::string>>& payload) {
  bool prevented = false;
  api::impl::onRootToplevel(player, [&](PlayerScriptCore* core, Toplevel* top) {
    prevented = api::impl::desktopNotificationInvoke(payload, core, top);
  });
  return prevented;
}

bool closeStageWindow(CorePlayer* player, bool askExiting) {
  bool end = true;
  const bool ran = api::impl::onRootToplevel(
      player, [&](PlayerScriptCore* core, Toplevel* top) { end = api::impl::desktopClose(core, top, askExiting); });
  // An entry that did not run has no script that could object, so the close is allowed. Otherwise
  // the answer is desktopClose's.
  return !ran || end;
}

void dispatchApplicationEvent(CorePlayer* player, const char* type) {
  api::impl::onRootToplevel(player, [&](PlayerScriptCore* core, Toplevel* top) {
    NN<api::impl::NativeApplication> app = api::impl::applicationOf(core, top);
    auto* dispatcher = static_cast<api::natives::EventDispatcherObject*>(static_cast<tq::ScriptObject*>(app.p));
    // Neither bubbling nor cancelable, and nothing is returned: these events inform the
    // application and cannot be refused. "exiting" with a right to refuse goes through
    // closeStageWindow instead.
    tq::Atom argv[4] = {tq::kNullObjectAtom, api::impl::textAtom(core, type), tq::kFalseAtom, tq::kFalseAtom};
    dispatcher->dispatchFromPlayer(api::impl::kPlainEventClass, 3, argv);
  });
}

void notifyNetworkChange(CorePlayer* player) {
  api::impl::onRootToplevel(player, [](PlayerScriptCore* core, Toplevel* top) {
    // Sends no event itself. It moves the application's due time, so calling it repeatedly during
    // a burst only puts the one event off.
    api::impl::applicationOf(core, top).onNetworkChange();
  });
}

}  // namespace tq::api_library
