// The event classes and timers in a movie's toplevel: one table over the
// event classes (defaults, text, the class a clone has, argument order),
// the HTTP status event's header parsing, listeners held by function
// (removal, weak registrations, many on one type, a throwing one), and the
// timers on the player's virtual clock.
#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/library/events/Events.native.h"
#include "api/glint/utils/SetIntervalTimer.h"
// The library's own view of the interval list (its bodies' header).
#include "bodies/Utils.bodies.h"
#include "api/library/api_library.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "test_support.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/timer_manager.h"
#include "stage/list/display_list.h"
#include "render/shapes/shape_test_host.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/package_natives.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/traits/traits.h"
#include "vm/core/values/atom.h"
#include "vm/exec/pc/record.h"

using tq::testing::RootedAtoms;

namespace eventsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}


namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;

class EventClassesTest : public testing::MovieToplevelTest {
 protected:
  void SetUp() override {
    startMovie(eventsdoc::gen::kRecord, "tq.eventsdoc.Probes");
    if (HasFatalFailure()) return;
    if (!root()) core()->executeQueuedActions();
    ASSERT_NE(root(), nullptr);
    core()->setTraceSink([this](std::string_view line) { trace_.emplace_back(line); });
  }
  void TearDown() override {
    if (player_) core()->setTraceSink(nullptr);
    MovieToplevelTest::TearDown();
  }
  void afterPlayerDeleted() override { retired_.reset(); }
  ScriptObject* root() { return core()->movieRootObject(movie_); }
  std::string className(Atom object) {
    return utf8Text(static_cast<ScriptObject*>(atomPointer(object))->traits()->name());
  }
  // A listener method of the root (its method closure).
  Atom method(const char* name) { return get(root()->toAtom(), name); }
  int32_t calls() { return int32_t(atomGetInt(get(root()->toAtom(), "calls"))); }
  // One frame step of the timers, `ms` later.
  void advance(int32_t ms) {
    clock_->advanceMilliseconds(ms);
    player_->timers()->fireTimers();
  }
  // A package function of the library, called as the movie's code.
  Atom callPackage(const char* name, const RootedAtoms& args) {
    Atom fn = getDefinitionInDomain(top(), core()->currentDomainEnv(top()), core()->newStringUTF8(name, -1));
    auto* function = static_cast<ScriptObject*>(atomPointer(fn));
    return withArgs(kNullObjectAtom, args, [&](int32_t argc, Atom* argv) { return function->call(argc, argv); });
  }

  // The ways the timer table lets a timer go without its maker asking: a
  // clear by its id (a script-2 clearInterval may name any timer's) and the
  // teardown's clear of all.
  struct TimerDrop {
    const char* how;
    std::function<void(int32_t id)> drop;
  };
  std::vector<TimerDrop> timerDrops() {
    return {{"a clear by its id", [this](int32_t id) { EXPECT_TRUE(player_->timers()->clearTimer(id)); }},
            {"the teardown's clear of all", [this](int32_t) { player_->timers()->clearAll(); }}};
  }

  std::vector<std::string> trace_;
  // A display list a test made: kept until the player has gone (its nodes
  // are finalized with the player's heap).
  TestShapeHost shapeHost_;
  std::unique_ptr<DisplayList> retired_;
};

constexpr uint32_t kEventDispatcher = 314, kEvent = 315, kTextEvent = 316, kErrorEvent = 317,
                   kEventPhase = 320, kIOErrorEvent = 321, kAsyncErrorEvent = 322, kDataEvent = 323,
                   kProgressEvent = 324, kTimerEvent = 325, kTimer = 326, kHttpStatusEvent = 328,
                   kNetStatusEvent = 331, kActivityEvent = 332, kThrottleEvent = 333, kPermissionEvent = 335,
                   kStageOrientationEvent = 336, kOutputProgressEvent = 337, kStatusEvent = 339,
                   kFullScreenEvent = 488, kSetIntervalTimer = 327, kUncaughtErrorEvent = 520, kSecurityErrorEvent = 521;
// The input, key and sensor events.
constexpr uint32_t kMouseEvent = 318, kTouchEvent = 350, kGestureEvent = 351, kTransformGestureEvent = 352,
                   kPressAndTapGestureEvent = 353, kScreenMouseEvent = 356, kNativeDragEvent = 357,
                   kIMEEvent = 358, kKeyboardEvent = 359, kFocusEvent = 360, kAccelerometerEvent = 369,
                   kDeviceRotationEvent = 370, kGeolocationEvent = 371;

// Every event class here: what a new one with only its type prints, what
// one with every argument prints (the arguments land in the properties of
// their position), and that its clone is of its own class (or a plain
// Event where the class has no clone) with the same text.
TEST_F(EventClassesTest, EveryEventClassPrintsAndClonesByItsConventions) {
  const Atom t = kTrueAtom, f = kFalseAtom;
  const struct Row {
    uint32_t number;
    const char* name;
    // Made when used: a table of collected values would not be scanned.
    std::function<RootedAtoms()> args;
    const char* defaults;
    const char* full;
  } rows[] = {
      {kEvent, "Event", [&] { return RootedAtoms{str("a"), t, t}; },
       "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]",
       "[Event type=\"a\" bubbles=true cancelable=true eventPhase=2]"},
      {kTextEvent, "TextEvent", [&] { return RootedAtoms{str("a"), t, f, str("hi")}; },
       "[TextEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\"]",
       "[TextEvent type=\"a\" bubbles=true cancelable=false eventPhase=2 text=\"hi\"]"},
      {kErrorEvent, "ErrorEvent", [&] { return RootedAtoms{str("a"), f, t, str("bad"), atomFromInt32(7)}; },
       "[ErrorEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\" errorID=0]",
       "[ErrorEvent type=\"a\" bubbles=false cancelable=true eventPhase=2 text=\"bad\" errorID=7]"},
      {kIOErrorEvent, "IOErrorEvent", [&] { return RootedAtoms{str("ioError"), f, f, str("t"), atomFromInt32(2032)}; },
       "[IOErrorEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\" errorID=0]",
       "[IOErrorEvent type=\"ioError\" bubbles=false cancelable=false eventPhase=2 text=\"t\" errorID=2032]"},
      {kSecurityErrorEvent, "SecurityErrorEvent", [&] { return RootedAtoms{str("s"), f, f, str("t"), atomFromInt32(2048)}; },
       "[SecurityErrorEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\" errorID=0]",
       "[SecurityErrorEvent type=\"s\" bubbles=false cancelable=false eventPhase=2 text=\"t\" errorID=2048]"},
      {kAsyncErrorEvent, "AsyncErrorEvent", [&] { return RootedAtoms{str("asyncError"), f, f, str("t"), kNullObjectAtom}; },
       "[AsyncErrorEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\" error=null errorID=0]",
       "[AsyncErrorEvent type=\"asyncError\" bubbles=false cancelable=false eventPhase=2 text=\"t\" error=null "
       "errorID=0]"},
      {kUncaughtErrorEvent, "UncaughtErrorEvent", [&] { return RootedAtoms{str("u"), f, f, atomFromInt32(3)}; },
       "[UncaughtErrorEvent type=\"x\" bubbles=true cancelable=true eventPhase=2]",
       "[UncaughtErrorEvent type=\"u\" bubbles=false cancelable=false eventPhase=2]"},
      {kDataEvent, "DataEvent", [&] { return RootedAtoms{str("data"), f, f, str("d")}; },
       "[DataEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 data=\"\"]",
       "[DataEvent type=\"data\" bubbles=false cancelable=false eventPhase=2 data=\"d\"]"},
      {kTimerEvent, "TimerEvent", [&] { return RootedAtoms{str("timer"), t, f}; },
       "[TimerEvent type=\"x\" bubbles=false cancelable=false eventPhase=2]",
       "[TimerEvent type=\"timer\" bubbles=true cancelable=false eventPhase=2]"},
      {kActivityEvent, "ActivityEvent", [&] { return RootedAtoms{str("activity"), f, f, t}; },
       "[ActivityEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 activating=false]",
       "[ActivityEvent type=\"activity\" bubbles=false cancelable=false eventPhase=2 activating=true]"},
      {kFullScreenEvent, "FullScreenEvent", [&] { return RootedAtoms{str("fullScreen"), f, f, t, f}; },
       "[FullScreenEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 fullScreen=false "
       "interactive=false]",
       "[FullScreenEvent type=\"fullScreen\" bubbles=false cancelable=false eventPhase=2 fullScreen=true "
       "interactive=false]"},
      {kStatusEvent, "StatusEvent", [&] { return RootedAtoms{str("status"), f, f, str("A.B"), str("error")}; },
       "[StatusEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 code=\"\" level=\"\"]",
       "[StatusEvent type=\"status\" bubbles=false cancelable=false eventPhase=2 code=\"A.B\" level=\"error\"]"},
      {kPermissionEvent, "PermissionEvent", [&] { return RootedAtoms{str("p"), f, f, str("granted")}; },
       "[PermissionEvent type=\"x\" bubbles=false cancelable=false status=\"denied\"]",
       "[PermissionEvent type=\"p\" bubbles=false cancelable=false status=\"granted\"]"},
      {kThrottleEvent, "ThrottleEvent", [&] { return RootedAtoms{str("throttle"), f, f, str("pause"), atomFromInt32(2)}; },
       "[ThrottleEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 state=null targetFrameRate=0]",
       "[ThrottleEvent type=\"throttle\" bubbles=false cancelable=false eventPhase=2 state=\"pause\" "
       "targetFrameRate=2]"},
      {kStageOrientationEvent, "StageOrientationEvent", [&] { return RootedAtoms{str("o"), f, f, str("default"), str("rotatedLeft")}; },
       "[StageOrientationEvent type=\"x\" bubbles=false cancelable=false beforeOrientation=null "
       "afterOrientation=null]",
       "[StageOrientationEvent type=\"o\" bubbles=false cancelable=false beforeOrientation=\"default\" "
       "afterOrientation=\"rotatedLeft\"]"},
      {kProgressEvent, "ProgressEvent", [&] { return RootedAtoms{str("progress"), f, f, atomFromInt32(5), atomFromInt32(9)}; },
       "[ProgressEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 bytesLoaded=0 bytesTotal=0]",
       "[ProgressEvent type=\"progress\" bubbles=false cancelable=false eventPhase=2 bytesLoaded=5 bytesTotal=9]"},
      {kOutputProgressEvent, "OutputProgressEvent", [&] { return RootedAtoms{str("op"), f, f, atomFromInt32(1), atomFromInt32(2)}; },
       "[OutputProgressEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 bytesPending=0 bytesTotal=0]",
       "[OutputProgressEvent type=\"op\" bubbles=false cancelable=false eventPhase=2 bytesPending=1 "
       "bytesTotal=2]"},
      {kHttpStatusEvent, "HTTPStatusEvent", [&] { return RootedAtoms{str("httpStatus"), f, f, atomFromInt32(404), t}; },
       "[HTTPStatusEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 status=0 redirected=false "
       "responseURL=null]",
       "[HTTPStatusEvent type=\"httpStatus\" bubbles=false cancelable=false eventPhase=2 status=404 "
       "redirected=true responseURL=null]"},
      {kNetStatusEvent, "NetStatusEvent", [&] { return RootedAtoms{str("netStatus"), f, f, kNullObjectAtom}; },
       "[NetStatusEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 info=null]",
       "[NetStatusEvent type=\"netStatus\" bubbles=false cancelable=false eventPhase=2 info=null]"},
      {kMouseEvent, "MouseEvent", [&] { return RootedAtoms{str("a"), f, t, atomFromInt32(3), atomFromInt32(4), kNullObjectAtom, t, f, t, f, atomFromInt32(2), f, t, atomFromInt32(1)}; },
       "[MouseEvent type=\"x\" bubbles=true cancelable=false eventPhase=2 localX=NaN localY=NaN stageX=NaN stageY=NaN relatedObject=null ctrlKey=false altKey=false shiftKey=false buttonDown=false delta=0 commandKey=false controlKey=false clickCount=0]",
       "[MouseEvent type=\"a\" bubbles=false cancelable=true eventPhase=2 localX=3 localY=4 stageX=0 stageY=0 relatedObject=null ctrlKey=true altKey=false shiftKey=true buttonDown=false delta=2 commandKey=false controlKey=true clickCount=1]"},
      {kTouchEvent, "TouchEvent", [&] { return RootedAtoms{str("touchBegin"), f, f, atomFromInt32(3), t, atomFromInt32(1), atomFromInt32(2), atomFromInt32(5), atomFromInt32(6), atomFromInt32(7), kNullObjectAtom, t, f, f, t, f, atomFromInt32(99), str("pen"), kNullObjectAtom, t}; },
       "[TouchEvent type=\"x\" bubbles=true cancelable=false eventPhase=2 touchPointID=0 isPrimaryTouchPoint=false localX=NaN localY=NaN stageX=NaN stageY=NaN sizeX=NaN sizeY=NaN pressure=NaN relatedObject=null ctrlKey=false altKey=false shiftKey=false commandKey=false controlKey=false timestamp=NaN touchIntent=\"unknown\" isTouchPointCanceled=false]",
       "[TouchEvent type=\"touchBegin\" bubbles=false cancelable=false eventPhase=2 touchPointID=3 isPrimaryTouchPoint=true localX=1 localY=2 stageX=0 stageY=0 sizeX=5 sizeY=6 pressure=7 relatedObject=null ctrlKey=true altKey=false shiftKey=false commandKey=true controlKey=false timestamp=99 touchIntent=\"pen\" isTouchPointCanceled=true]"},
      {kGestureEvent, "GestureEvent", [&] { return RootedAtoms{str("g"), f, t, str("begin"), atomFromInt32(1), atomFromInt32(2), t, t, f, f, t}; },
       "[GestureEvent type=\"x\" bubbles=true cancelable=false phase=null localX=0 localY=0 stageX=0 stageY=0 ctrlKey=false altKey=false shiftKey=false commandKey=false controlKey=false]",
       "[GestureEvent type=\"g\" bubbles=false cancelable=true phase=\"begin\" localX=1 localY=2 stageX=0 stageY=0 ctrlKey=true altKey=true shiftKey=false commandKey=false controlKey=true]"},
      {kTransformGestureEvent, "TransformGestureEvent", [&] { return RootedAtoms{str("gestureZoom"), t, f, str("update"), atomFromInt32(1), atomFromInt32(2), atomFromInt32(3), atomFromInt32(4), atomFromInt32(5), atomFromInt32(6), atomFromInt32(7), t, f, f, f, f, atomFromInt32(8)}; },
       "[TransformGestureEvent type=\"x\" bubbles=true cancelable=false phase=null localX=0 localY=0 stageX=0 stageY=0 scaleX=1 scaleY=1 rotation=0 offsetX=0 offsetY=0 ctrlKey=false altKey=false shiftKey=false commandKey=false controlKey=false velocity=0]",
       "[TransformGestureEvent type=\"gestureZoom\" bubbles=true cancelable=false phase=\"update\" localX=1 localY=2 stageX=0 stageY=0 scaleX=3 scaleY=4 rotation=5 offsetX=6 offsetY=7 ctrlKey=true altKey=false shiftKey=false commandKey=false controlKey=false velocity=8]"},
      {kPressAndTapGestureEvent, "PressAndTapGestureEvent", [&] { return RootedAtoms{str("gesturePressAndTap"), f, f, str("end"), atomFromInt32(1), atomFromInt32(2), atomFromInt32(3), atomFromInt32(4), f, f, t, f, f}; },
       "[PressAndTapGestureEvent type=\"x\" bubbles=true cancelable=false phase=null localX=0 localY=0 tapLocalX=0 tapLocalY=0 ctrlKey=false altKey=false shiftKey=false commandKey=false controlKey=false]",
       "[PressAndTapGestureEvent type=\"gesturePressAndTap\" bubbles=false cancelable=false phase=\"end\" localX=1 localY=2 tapLocalX=3 tapLocalY=4 ctrlKey=false altKey=false shiftKey=true commandKey=false controlKey=false]"},
      {kScreenMouseEvent, "ScreenMouseEvent", [&] { return RootedAtoms{str("click"), t, f, atomFromInt32(10), atomFromInt32(20), t, f, f, t, f, t}; },
       "[ScreenMouseEvent type=\"x\" bubbles=false cancelable=false screenX=NaN screenY=NaN ctrlKey=false altKey=false shiftKey=false buttonDown=false commandKey=false controlKey=false]",
       "[ScreenMouseEvent type=\"click\" bubbles=true cancelable=false screenX=10 screenY=20 ctrlKey=true altKey=false shiftKey=false buttonDown=true commandKey=false controlKey=true]"},
      {kNativeDragEvent, "NativeDragEvent", [&] { return RootedAtoms{str("nativeDragDrop"), f, f, atomFromInt32(1), atomFromInt32(2), kNullObjectAtom, kNullObjectAtom, kNullObjectAtom, str("move"), t, f, t, f}; },
       "[NativeDragEvent type=\"x\" bubbles=false cancelable=true localX=NaN localY=NaN stageX=NaN stageY=NaN relatedObject=null clipboard=null allowedActions=null dropAction=null controlKey=false altKey=false shiftKey=false commandKey=false]",
       "[NativeDragEvent type=\"nativeDragDrop\" bubbles=false cancelable=false localX=1 localY=2 stageX=0 stageY=0 relatedObject=null clipboard=null allowedActions=null dropAction=\"move\" controlKey=true altKey=false shiftKey=true commandKey=false]"},
      {kIMEEvent, "IMEEvent", [&] { return RootedAtoms{str("imeComposition"), f, f, str("kana"), kNullObjectAtom}; },
       "[IMEEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\" imeClient=null]",
       "[IMEEvent type=\"imeComposition\" bubbles=false cancelable=false eventPhase=2 text=\"kana\" imeClient=null]"},
      {kKeyboardEvent, "KeyboardEvent", [&] { return RootedAtoms{str("keyDown"), f, t, atomFromInt32(97), atomFromInt32(65), atomFromInt32(1), t, f, t, f, t, f}; },
       "[KeyboardEvent type=\"x\" bubbles=true cancelable=false eventPhase=2 charCode=0 keyCode=0 keyLocation=0 ctrlKey=false altKey=false shiftKey=false controlKey=false commandKey=false functionKey=false]",
       "[KeyboardEvent type=\"keyDown\" bubbles=false cancelable=true eventPhase=2 charCode=97 keyCode=65 keyLocation=1 ctrlKey=true altKey=false shiftKey=true controlKey=false commandKey=true functionKey=false]"},
      {kFocusEvent, "FocusEvent", [&] { return RootedAtoms{str("focusIn"), f, f, kNullObjectAtom, t, atomFromInt32(9), str("top")}; },
       "[FocusEvent type=\"x\" bubbles=true cancelable=false eventPhase=2 relatedObject=null shiftKey=false keyCode=0 direction=\"none\"]",
       "[FocusEvent type=\"focusIn\" bubbles=false cancelable=false eventPhase=2 relatedObject=null shiftKey=true keyCode=9 direction=\"top\"]"},
      {kAccelerometerEvent, "AccelerometerEvent", [&] { return RootedAtoms{str("update"), f, f, atomFromInt32(1000), atomFromDouble(player_->collector(), 0.5), atomFromInt32(1), atomFromInt32(2)}; },
       "[AccelerometerEvent type=\"x\" bubbles=false cancelable=false timestamp=0 accelerationX=0 accelerationY=0 accelerationZ=0]",
       "[AccelerometerEvent type=\"update\" bubbles=false cancelable=false timestamp=1000 accelerationX=0.5 accelerationY=1 accelerationZ=2]"},
      {kDeviceRotationEvent, "DeviceRotationEvent", [&] { return RootedAtoms{str("update"), f, f, atomFromInt32(5), atomFromInt32(1), atomFromInt32(2), atomFromInt32(3), kNullObjectAtom}; },
       "[DeviceRotationEvent type=\"x\" bubbles=false cancelable=false timestamp=0 roll=0 pitch=0 yaw=0 quaternion=null]",
       "[DeviceRotationEvent type=\"update\" bubbles=false cancelable=false timestamp=5 roll=1 pitch=2 yaw=3 quaternion=null]"},
      {kGeolocationEvent, "GeolocationEvent", [&] { return RootedAtoms{str("update"), f, f, atomFromInt32(1), atomFromInt32(2), atomFromInt32(3), atomFromInt32(4), atomFromInt32(5), atomFromInt32(6), atomFromInt32(7), atomFromInt32(8)}; },
       "[GeolocationEvent type=\"x\" bubbles=false cancelable=false latitude=0 longitude=0 altitude=0 horizontalAccuracy=0 verticalAccuracy=0 speed=0 heading=0 timestamp=0]",
       "[GeolocationEvent type=\"update\" bubbles=false cancelable=false latitude=1 longitude=2 altitude=3 horizontalAccuracy=4 verticalAccuracy=5 speed=6 heading=7 timestamp=8]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Atom plain = make(row.number, {str("x")});
    EXPECT_EQ(className(plain), row.name);
    EXPECT_EQ(text(call(plain, "toString")), row.defaults);
    Atom full = make(row.number, row.args());
    EXPECT_EQ(text(call(full, "toString")), row.full);
    Atom copy = call(full, "clone");
    EXPECT_NE(copy, full);
    EXPECT_EQ(className(copy), row.name);
    EXPECT_EQ(text(call(copy, "toString")), row.full);
  }
  // The numbers the system quotes are these classes.
  EXPECT_EQ(className(make(kHttpStatusEvent, {str("x")})), "HTTPStatusEvent");
  EXPECT_EQ(className(make(kEventPhase)), "EventPhase");
  EXPECT_EQ(atomGetInt(get(core()->apiClass(top(), kEventPhase)->toAtom(), "BUBBLING_PHASE")), 3);
  EXPECT_EQ(text(get(core()->apiClass(top(), kEvent)->toAtom(), "LOCATION_CHANGE")), "locationChange");
}

// The window, media, network, data and storage events made with their type
// alone: their defaults in their text (classes without a text of their own
// print as an Event), and the class of a clone (a plain Event for classes
// without a clone of their own).
TEST_F(EventClassesTest, TheOtherEventFamiliesPrintTheirDefaultsAndCloneByTheirTables) {
  const struct {
    uint32_t number;
    const char* name;
    const char* text;
    const char* cloneClass;
    bool everyArgument;  // no defaults at all
  } rows[] = {
      {338, "NativeWindowBoundsEvent", "[NativeWindowBoundsEvent type=\"x\" bubbles=false cancelable=false beforeBounds=null afterBounds=null]", "NativeWindowBoundsEvent", false},
      {340, "NativeWindowDisplayStateEvent", "[NativeWindowDisplayStateEvent type=\"x\" bubbles=true cancelable=false beforeDisplayState=\"\" afterDisplayState=\"\"]", "NativeWindowDisplayStateEvent", false},
      {341, "InvokeEvent", "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]", "InvokeEvent", false},
      {342, "BrowserInvokeEvent", "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]", "BrowserInvokeEvent", true},
      {343, "RemoteNotificationEvent", "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]", "Event", false},
      {344, "AudioOutputChangeEvent", "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]", "Event", false},
      {345, "VsyncStateChangeAvailabilityEvent", "[VsyncStateChangeAvailabilityEvent type=\"x\" bubbles=false cancelable=false available=false]", "VsyncStateChangeAvailabilityEvent", false},
      {346, "StageVideoEvent", "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]", "Event", false},
      {347, "StageVideoAvailabilityEvent", "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]", "Event", false},
      {348, "VideoEvent", "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]", "Event", false},
      {349, "VideoTextureEvent", "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]", "Event", false},
      {489, "MediaEvent", "[MediaEvent type=\"x\" bubbles=false cancelable=false data=null]", "MediaEvent", false},
      {490, "LocationChangeEvent", "[LocationChangeEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 location=null]", "LocationChangeEvent", false},
      {491, "NetDataEvent", "[NetDataEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 timestamp=0]", "NetDataEvent", false},
      {492, "NetMonitorEvent", "[NetMonitorEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 netStream=null]", "NetMonitorEvent", false},
      {493, "NetFilterEvent", "[NetFilterEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 header=null data=null]", "NetFilterEvent", false},
      {494, "SyncEvent", "[SyncEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 changeList=null]", "SyncEvent", false},
      {495, "SQLEvent", "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]", "SQLEvent", false},
      {496, "SQLUpdateEvent", "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]", "SQLUpdateEvent", false},
      {497, "SampleDataEvent", "[SampleDataEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 position=0 data=null]", "SampleDataEvent", false},
      {498, "DatagramSocketDataEvent", "[DatagramSocketDataEvent type=\"x\" bubbles=false cancelable=false srcAddress=\"\" srcPort=0 dstAddress=\"\" dstPort=0 data=null]", "DatagramSocketDataEvent", false},
      {505, "ServerSocketConnectEvent", "[ServerSocketConnectEvent type=\"x\" bubbles=false cancelable=false socket=null]", "ServerSocketConnectEvent", false},
      {506, "DNSResolverEvent", "[DNSResolverEvent type=\"x\" bubbles=false cancelable=false host=\"\" resourceRecords=null]", "DNSResolverEvent", false},
      {507, "NativeProcessExitEvent", "[NativeProcessExitEvent type=\"x\" bubbles=false cancelable=false exitCode=NaN]", "NativeProcessExitEvent", false},
      {508, "FileListEvent", "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]", "Event", false},
      {509, "StorageVolumeChangeEvent", "[StorageVolumeChangeEvent type=\"x\" bubbles=false cancelable=false rootDirectory=null storageVolume=null]", "StorageVolumeChangeEvent", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Atom e = row.everyArgument ? make(row.number, {str("x"), kFalseAtom, kFalseAtom, kNullObjectAtom, str("remote"),
                                                   str("d"), kTrueAtom, kFalseAtom})
                               : make(row.number, {str("x")});
    EXPECT_EQ(className(e), row.name);
    EXPECT_EQ(text(call(e, "toString")), row.text);
    Atom copy = call(e, "clone");
    EXPECT_EQ(className(copy), row.cloneClass);
    if (std::string(row.cloneClass) == row.name) {
      EXPECT_EQ(text(call(copy, "toString")), row.text);
    }
  }
  EXPECT_EQ(raised([&] { make(342, {str("x")}); }), 1063);
  Atom exit = make(507, {str("exit")});
  EXPECT_EQ(text(get(exit, "exitCode")), "NaN");
  EXPECT_TRUE(atomIsNull(get(make(346, {str("x")}), "codecInfo")));
}

// The events with computed members: a web view drawing's target type, a
// web socket message's rewinding payload, an HTML exception's stack trace
// copied on first read; and a shader event's defaults.
TEST_F(EventClassesTest, ComputedMembersOfTheMediaAndNetworkEvents) {
  Atom draw = make(512);
  EXPECT_EQ(text(call(draw, "toString")),
            "[WebViewDrawEvent type=\"webViewDrawComplete\" bubbles=false cancelable=false eventPhase=2 "
            "targetType=\"NONE\"]");
  Atom bytes = kNullObjectAtom;
  asMovieCode([&] {
    Atom cls = getDefinitionInDomain(top(), core()->currentDomainEnv(top()),
                                     core()->newStringUTF8("glint.utils.ByteArray", -1));
    Atom argv[1] = {kNullObjectAtom};
    bytes = static_cast<ScriptObject*>(atomPointer(cls))->construct(0, argv);
  });
  GCRootRC<ScriptObject> keepBytes(player_->collector(), static_cast<ScriptObject*>(atomPointer(bytes)));
  call(bytes, "writeUTFBytes", {str("abc")});
  set(draw, "jpegImage", bytes);
  EXPECT_EQ(text(get(draw, "targetType")), "JPEG");
  set(draw, "pngImage", bytes);
  EXPECT_EQ(text(get(draw, "targetType")), "PNG");
  EXPECT_EQ(text(get(call(draw, "clone"), "targetType")), "NONE");

  Atom text1 = make(510, {str("websocketData"), atomFromInt32(1), bytes});
  set(bytes, "position", atomFromInt32(2));
  EXPECT_EQ(text(get(text1, "stringData")), "abc");
  EXPECT_EQ(get(get(text1, "data"), "position"), atomFromInt32(0));
  EXPECT_TRUE(atomIsNull(get(make(510, {str("websocketData"), atomFromInt32(2), bytes}), "stringData")));
  EXPECT_EQ(raised([&] { get(make(510, {str("websocketData"), atomFromInt32(1), kNullObjectAtom}), "data"); }), 1009);
  EXPECT_EQ(className(call(text1, "clone")), "Event");

  Atom thrown = make(kEvent, {str("carrier")});
  EXPECT_EQ(raised([&] { make(513, {kNullObjectAtom}); }), 1009);
  Atom html = make(513, {thrown});
  EXPECT_EQ(text(get(html, "type")), "uncaughtScriptException");
  EXPECT_EQ(get(html, "cancelable"), kTrueAtom);
  EXPECT_EQ(get(html, "exceptionValue"), thrown);
  EXPECT_TRUE(atomIsNull(get(html, "stackTrace")));
  EXPECT_EQ(className(call(html, "clone")), "HTMLUncaughtScriptExceptionEvent");

  EXPECT_EQ(text(call(make(511, {str("complete")}), "toString")),
            "[ShaderEvent type=\"complete\" bubbles=false cancelable=false eventPhase=2 bitmapData=null "
            "byteArray=null vector=null]");
}

// A movie's subclass that gives its own formatToString is heard by the
// inherited toString, whichever family the base belongs to; the name list
// reaching it is the base class's own.
TEST_F(EventClassesTest, ToStringGoesThroughTheReceiversFormatToString) {
  EXPECT_EQ(text(call(root()->toAtom(), "taggedTexts")),
            "tagged Event 4 | tagged ProgressEvent 6 | tagged KeyboardEvent 13");
}

// Script-2 content: no calls between the engines on this platform.
TEST_F(EventClassesTest, Script2MovieCallsAreUnavailable) {
  constexpr uint32_t kScript2Movie = 499;
  Atom movie = make(kScript2Movie);
  EXPECT_EQ(className(movie), "Script2Movie");
  EXPECT_EQ(raised([&] { call(movie, "addCallback", {str("f"), method("listen")}); }), 2014);
  EXPECT_EQ(raised([&] { call(movie, "call", {str("f"), atomFromInt32(1)}); }), 2014);
}

// The edge lines: a class without a clone of its own copies as a plain
// Event; the header list is shared by an HTTP status copy; data and text
// are one value; the constructor refuses a null type.
TEST_F(EventClassesTest, CloneAndConstructorEdges) {
  Atom http = make(kHttpStatusEvent, {str("h")});
  set(http, "responseURL", str("http://a/"));
  Atom copy = call(http, "clone");
  EXPECT_EQ(get(copy, "responseHeaders"), get(http, "responseHeaders"));
  EXPECT_EQ(text(get(copy, "responseURL")), "http://a/");
  Atom data = make(kDataEvent, {str("data"), kFalseAtom, kFalseAtom, str("one")});
  set(data, "text", str("two"));
  EXPECT_EQ(text(get(data, "data")), "two");
  set(data, "data", str("three"));
  EXPECT_EQ(text(get(data, "text")), "three");
  EXPECT_EQ(raised([&] { make(kEvent, {kNullObjectAtom}); }), 2007);
  Atom e = make(kEvent, {str("x")});
  EXPECT_EQ(get(e, "target"), kNullObjectAtom);
  EXPECT_EQ(atomGetInt(get(e, "eventPhase")), 2);
  // Ten thousand names: one linear text.
  GCRootRC<String> className(player_->collector(), core()->newStringUTF8("E", -1));
  GCRootRC<String> name(player_->collector(), core()->newStringUTF8("bubbles", -1));
  RootedAtoms names = {className.get()->toAtom()};
  for (int i = 0; i < 10000; ++i) names.push_back(name.get()->toAtom());
  Atom text10k = call(e, "formatToString", names);
  std::string expected = "[E";
  for (int i = 0; i < 10000; ++i) expected += " bubbles=false";
  EXPECT_EQ(text(text10k), expected + "]");
  EXPECT_EQ(text(call(e, "formatToString", {kNullObjectAtom, str("type")})), "[null type=\"x\"]");
}

// An event sent again goes as its class's copy, whoever kept the first one:
// a listener that kept it still holds the original with its first target,
// the second dispatch's listeners get the copy with the second target; a
// class with its own clone (TextEvent) is copied as itself, a movie's
// subclass without one (TaggedEvent) as a plain Event.
TEST_F(EventClassesTest, AnEventSentAgainIsItsClassesCopyWithTheNewTarget) {
  Atom first = make(kEventDispatcher), second = make(kEventDispatcher);
  RootedAtoms keep = {first, second};
  Atom tagged = kNullObjectAtom;
  asMovieCode([&] {
    tagged = getDefinitionInDomain(top(), core()->currentDomainEnv(top()),
                                   core()->newStringUTF8("tq.eventsdoc.TaggedEvent", -1));
  });
  ASSERT_FALSE(atomIsNull(tagged));
  keep.push_back(tagged);
  struct Case {
    const char* what;
    std::function<Atom()> event;
    const char* copyClass;
  };
  const Case cases[] = {
      {"plain", [&] { return make(kEvent, {str("ping"), kTrueAtom}); }, "Event"},
      {"own clone", [&] { return make(kTextEvent, {str("ping"), kFalseAtom, kFalseAtom, str("words")}); },
       "TextEvent"},
      {"no clone of its own",
       [&] {
         RootedAtoms argv = {kNullObjectAtom, str("ping")};
         return static_cast<ClassClosure*>(atomPointer(tagged))->construct(1, argv.data());
       },
       "Event"},
  };
  call(first, "addEventListener", {str("ping"), method("listen")});
  call(second, "addEventListener", {str("ping"), method("listen")});
  for (const Case& k : cases) {
    RootedAtoms e = {k.event()};
    call(first, "dispatchEvent", {e[0]});
    Atom kept = get(root()->toAtom(), "last");
    EXPECT_EQ(kept, e[0]) << k.what;
    call(second, "dispatchEvent", {e[0]});
    Atom copy = get(root()->toAtom(), "last");
    EXPECT_NE(copy, e[0]) << k.what;
    EXPECT_EQ(className(copy), k.copyClass) << k.what;
    EXPECT_EQ(get(copy, "target"), second) << k.what;
    EXPECT_EQ(get(e[0], "target"), first) << k.what;
    EXPECT_EQ(text(get(copy, "type")), "ping") << k.what;
    if (std::string(k.copyClass) == "TextEvent") {
      EXPECT_EQ(text(get(copy, "text")), "words");
    }
    // Sent a third time, from the first: another copy again.
    call(first, "dispatchEvent", {e[0]});
    EXPECT_NE(get(root()->toAtom(), "last"), copy) << k.what;
    EXPECT_NE(get(root()->toAtom(), "last"), e[0]) << k.what;
  }
  EXPECT_EQ(calls(), 9);
}

// A native listener of the fixtures: records an HTTP status event's
// headers, or throws (a catchable or an uncatchable exception).
class HeaderListener final : public EventListener {
 public:
  enum Mode { kRecord, kThrow, kThrowUncatchable };
  HeaderListener(EventClassesTest* test, Mode mode, std::string* out) : test_(test), mode_(mode), out_(out) {}
  void handleEvent(Event& e) override;

 private:
  EventClassesTest* test_;
  Mode mode_;
  std::string* out_;
};

class EventClassesHttpTest : public EventClassesTest {
 public:
  void record(Event& e, std::string* out) {
    Atom event = api::natives::eventObjectOf(top(), e)->toAtom();
    *out += std::to_string(atomGetInt(get(event, "status"))) + " " + text(get(event, "redirected")) + " " +
            text(get(event, "responseURL"));
    Atom list = get(event, "responseHeaders");
    for (uint32_t i = 0; i < arrayLength(list); ++i) {
      Atom h = static_cast<ScriptObject*>(atomPointer(list))->getUintProperty(i);
      *out += "|" + text(get(h, "name")) + "=" + text(get(h, "value"));
    }
  }
  void throwUp(bool uncatchable) {
    Exception* e = Exception::create(core(), str("listener"));
    if (uncatchable) e->setFlags(Exception::kNotCatchableByScript);
    throwException(core(), e);
  }
  // The dispatcher of a new EventDispatcher with one native listener.
  Atom dispatcherWith(HeaderListener::Mode mode, std::string* out) {
    Atom d = make(kEventDispatcher);
    auto* native = static_cast<api::natives::EventDispatcherObject*>(atomPointer(d));
    native->dispatcher()->addEventListener(internEventType("httpResponseStatus"),
                                           new (player_->collector()) HeaderListener(this, mode, out));
    return d;
  }
  void dispatchStatus(Atom d, const std::string& headers, uint32_t status = 200) {
    api::natives::callDispatchHttpStatusEvent(static_cast<ScriptObject*>(atomPointer(d)), status, true,
                                              core()->newStringUTF8("http://b/", -1), 
                                              core()->newStringUTF8(headers.data(), int32_t(headers.size())));
  }
};

void HeaderListener::handleEvent(Event& e) {
  auto* t = static_cast<EventClassesHttpTest*>(test_);
  if (mode_ == kRecord) return t->record(e, out_);
  t->throwUp(mode_ == kThrowUncatchable);
}

// Header lines split at their first colon, names kept as they are, values
// trimmed of blanks and tabs only; lines without a colon add nothing.
TEST_F(EventClassesHttpTest, ResponseHeadersAreSplitFromTheRawText) {
  const struct {
    std::string headers;
    std::string expected;
  } cases[] = {
      {"Content-Type:  text/html\r\n\r\nX-A:b", "200 true http://b/|Content-Type=text/html|X-A=b"},
      {"HTTP/1.1 200 OK\r\nA:", "200 true http://b/|A="},
      {"no colon\r\nA :b", "200 true http://b/|A =b"},
      {"K:\t v \t\r\nT:a:b", "200 true http://b/|K=v|T=a:b"},
      {"K: \nv", "200 true http://b/|K=\nv"},
      {"", "200 true http://b/"},
      // A megabyte without a colon, and one of blanks.
      {std::string(1 << 20, 'x'), "200 true http://b/"},
      {"K:" + std::string(1 << 20, ' '), "200 true http://b/|K="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.substr(0, 40));
    std::string got;
    Atom d = dispatcherWith(HeaderListener::kRecord, &got);
    EXPECT_EQ(raised([&] { dispatchStatus(d, c.headers); }), 0);
    EXPECT_EQ(got, c.expected);
  }
  Atom d = make(kEventDispatcher);
  EXPECT_EQ(raised([&] {
              api::natives::callDispatchHttpStatusEvent(static_cast<ScriptObject*>(atomPointer(d)), 200, false,
                                                        nullptr, nullptr);
            }),
            1009);
}

// A listener's catchable error ends the dispatch quietly; what script may
// not catch (a script that ran out of time being ended) goes on out.
TEST_F(EventClassesHttpTest, OnlyCatchableErrorsEndTheStatusDispatchQuietly) {
  std::string unused;
  EXPECT_EQ(raised([&] { dispatchStatus(dispatcherWith(HeaderListener::kThrow, &unused), "A:b"); }), 0);
  EXPECT_EQ(raised([&] { dispatchStatus(dispatcherWith(HeaderListener::kThrowUncatchable, &unused), "A:b"); }),
            -1);
}

// Listeners are their functions: the same one twice is one registration
// and removing it by the function removes it; a weak registration goes
// with its function, a strong one keeps it.
TEST_F(EventClassesTest, ListenersAreTheirFunctions) {
  Atom d = make(kEventDispatcher);
  Atom listen = method("listen");
  call(d, "addEventListener", {str("ping"), listen});
  call(d, "addEventListener", {str("ping"), method("listen"), kFalseAtom, atomFromInt32(5)});
  call(d, "dispatchEvent", {make(kEvent, {str("ping")})});
  EXPECT_EQ(calls(), 1);
  call(d, "removeEventListener", {str("ping"), method("listen")});
  EXPECT_EQ(call(d, "hasEventListener", {str("ping")}), kFalseAtom);
  call(d, "dispatchEvent", {make(kEvent, {str("ping")})});
  EXPECT_EQ(calls(), 1);
  // A null type or listener is refused on registration and removal alike.
  for (const char* method : {"addEventListener", "removeEventListener"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(raised([&] { call(d, method, {str("ping"), kNullObjectAtom}); }), 2007);
    EXPECT_EQ(raised([&] { call(d, method, {kNullObjectAtom, listen}); }), 2007);
    EXPECT_EQ(raised([&] { call(d, method, {kNullObjectAtom, kNullObjectAtom}); }), 2007);
  }

  // A weak registration of a function that lives is heard like a strong
  // one (the collection of its function is the native table's, tested
  // there: functions made by script are not collected in these fixtures).
  call(d, "addEventListener", {str("weak"), method("listen"), kFalseAtom, atomFromInt32(0), kTrueAtom});
  call(d, "dispatchEvent", {make(kEvent, {str("weak")})});
  EXPECT_EQ(calls(), 2);
  call(d, "removeEventListener", {str("weak"), method("listen")});
  EXPECT_EQ(call(d, "hasEventListener", {str("weak")}), kFalseAtom);
}

// A script-sent error event nobody hears is traced as the player traces
// the error events it sends itself: an ErrorEvent (any subclass) with its
// text, a StatusEvent or NetStatusEvent of level "error" with its code;
// other levels, plain events and heard events trace nothing.
TEST_F(EventClassesTest, AnUnheardScriptErrorEventIsTracedByItsKind) {
  Atom d = make(kEventDispatcher);
  auto object = [&](const char* level, const char* code) {
    Atom argv[1] = {kNullObjectAtom};
    Atom o = top()->builtinClass(builtin_classes::kObject)->construct(0, argv);
    if (level) set(o, "level", str(level));
    if (code) set(o, "code", str(code));
    return o;
  };
  struct Case {
    const char* what;
    std::function<Atom()> event;
    const char* traced;
  };
  const Case cases[] = {
      {"io error", [&] { return make(kIOErrorEvent, {str("ioError"), kFalseAtom, kFalseAtom, str("gone")}); },
       "Error #2044: Unhandled ioError:. text=gone"},
      {"error event", [&] { return make(kErrorEvent, {str("error"), kFalseAtom, kFalseAtom, str("bad")}); },
       "Error #2044: Unhandled error:. text=bad"},
      {"status error",
       [&] { return make(kStatusEvent, {str("status"), kFalseAtom, kFalseAtom, str("Oops.Code"), str("error")}); },
       "Error #2044: Unhandled StatusEvent:. level=error, code=Oops.Code"},
      {"status warning",
       [&] { return make(kStatusEvent, {str("status"), kFalseAtom, kFalseAtom, str("Oops.Code"), str("warning")}); },
       ""},
      {"net status error",
       [&] { return make(kNetStatusEvent, {str("netStatus"), kFalseAtom, kFalseAtom, object("error", "N.Failed")}); },
       "Error #2044: Unhandled NetStatusEvent:. level=error, code=N.Failed"},
      {"net status error without a code",
       [&] { return make(kNetStatusEvent, {str("netStatus"), kFalseAtom, kFalseAtom, object("error", nullptr)}); },
       "Error #2044: Unhandled NetStatusEvent:. level=error, code="},
      {"net status status",
       [&] { return make(kNetStatusEvent, {str("netStatus"), kFalseAtom, kFalseAtom, object("status", "N.Ok")}); },
       ""},
      {"net status without info",
       [&] { return make(kNetStatusEvent, {str("netStatus"), kFalseAtom, kFalseAtom, kNullObjectAtom}); }, ""},
      {"plain event", [&] { return make(kEvent, {str("error")}); }, ""},
  };
  for (const Case& k : cases) {
    trace_.clear();
    call(d, "dispatchEvent", {k.event()});
    EXPECT_EQ(trace_.empty() ? std::string() : trace_.back(), k.traced) << k.what;
    EXPECT_LE(trace_.size(), 1u) << k.what;
  }
  // Heard, the same events trace nothing.
  call(d, "addEventListener", {str("ioError"), method("listen")});
  call(d, "addEventListener", {str("status"), method("listen")});
  trace_.clear();
  call(d, "dispatchEvent", {make(kIOErrorEvent, {str("ioError"), kFalseAtom, kFalseAtom, str("gone")})});
  call(d, "dispatchEvent",
       {make(kStatusEvent, {str("status"), kFalseAtom, kFalseAtom, str("Oops.Code"), str("error")})});
  EXPECT_TRUE(trace_.empty()) << trace_.front();
  EXPECT_EQ(calls(), 2);
}

// Weak registrations go with their functions once those are collected (the
// dispatch then prunes them); a strong one keeps its function.
TEST_F(EventClassesTest, WeakListenersGoWithTheirFunctions) {
  Atom d = make(kEventDispatcher);
  GCRootRC<ScriptObject> keep(player_->collector(), static_cast<ScriptObject*>(atomPointer(d)));
  GCWeakRef* cell = nullptr;
  [&]() __attribute__((noinline)) {
    for (int i = 0; i < 100; ++i) {
      Atom fn = call(root()->toAtom(), "fresh");
      if (!cell) cell = gcGetWeakRef(atomPointer(fn));
      call(d, "addEventListener", {str("weak"), fn, kFalseAtom, atomFromInt32(0), kTrueAtom});
    }
    call(d, "addEventListener", {str("strong"), call(root()->toAtom(), "fresh")});
  }();
  GCRoot<GCWeakRef> keepCell(player_->collector(), cell);
  volatile char wipe[16384];
  for (auto& x : wipe) x = 0;
  // Twice: a mark already under way keeps what was allocated during it.
  player_->collector()->collect(false);
  player_->collector()->collect(false);
  EXPECT_EQ(cell->peek(), nullptr);
  call(d, "dispatchEvent", {make(kEvent, {str("weak")})});
  EXPECT_EQ(calls(), 0);
  EXPECT_EQ(call(d, "hasEventListener", {str("weak")}), kFalseAtom);
  call(d, "dispatchEvent", {make(kEvent, {str("strong")})});
  EXPECT_EQ(calls(), 1);
}

// A plain function listener is called straight through its typed entry,
// the check of its event parameter kept for the last class it took. Each
// parameter list answers as a generic call: the class is taken, a subclass
// too (a miss that refills), the class again (a hit), a class it refuses
// is reported as TypeError 1034 after a hit and nothing is called; an
// untyped parameter takes anything; an optional second parameter gets its
// default; a listener with no parameter is refused with ArgumentError 1063.
TEST_F(EventClassesTest, FunctionListenersTakeTheirEventsAsAGenericCallWould) {
  Atom taggedProgress = kNullObjectAtom;
  asMovieCode([&] {
    taggedProgress = getDefinitionInDomain(top(), core()->currentDomainEnv(top()),
                                           core()->newStringUTF8("tq.eventsdoc.TaggedProgressEvent", -1));
  });
  ASSERT_FALSE(atomIsNull(taggedProgress));
  Atom d = make(kEventDispatcher);
  RootedAtoms keep = {d, taggedProgress};
  auto listenWith = [&](int32_t kind, const char* type) {
    call(d, "addEventListener", {str(type), call(root()->toAtom(), "freshOf", {atomFromInt32(kind)})});
  };
  auto reported = [&](const char* what) {
    size_t n = 0;
    for (const std::string& line : trace_) n += line.find(what) != std::string::npos;
    trace_.clear();
    return n;
  };
  auto send = [&](Atom event) {
    keep.push_back(event);
    call(d, "dispatchEvent", {event});
    return event;
  };
  Atom last = kNullObjectAtom;
  auto lastIs = [&](Atom event) { return get(root()->toAtom(), "last") == event; };
  listenWith(0, "p");
  trace_.clear();
  struct Step {
    const char* what;
    std::function<Atom()> event;
    int32_t calls;  // the count after it
    bool taken;
  };
  const Step steps[] = {
      {"its class", [&] { return make(kProgressEvent, {str("p")}); }, 1, true},
      {"its class again", [&] { return make(kProgressEvent, {str("p")}); }, 2, true},
      {"a subclass", [&] {
         Atom argv[2] = {kNullObjectAtom, str("p")};
         return static_cast<ScriptObject*>(atomPointer(taggedProgress))->construct(1, argv);
       }, 3, true},
      {"refused after a hit", [&] { return make(kEvent, {str("p")}); }, 3, false},
      {"its class after the refusal", [&] { return make(kProgressEvent, {str("p")}); }, 4, true},
      {"another class refused", [&] { return make(kTextEvent, {str("p")}); }, 4, false},
  };
  for (const Step& step : steps) {
    last = send(step.event());
    EXPECT_EQ(calls(), step.calls) << step.what;
    EXPECT_EQ(lastIs(last), step.taken) << step.what;
    EXPECT_EQ(reported("1034"), step.taken ? 0u : 1u) << step.what;
  }
  listenWith(1, "any");
  EXPECT_TRUE(lastIs(send(make(kTextEvent, {str("any")}))));
  EXPECT_TRUE(lastIs(send(make(kEvent, {str("any")}))));
  EXPECT_EQ(calls(), 6);
  listenWith(2, "extra");  // its body throws unless `extra` is the default 3
  EXPECT_TRUE(lastIs(send(make(kEvent, {str("extra")}))));
  EXPECT_EQ(calls(), 7);
  EXPECT_EQ(reported("Error"), 0u);
  listenWith(3, "none");
  send(make(kEvent, {str("none")}));
  EXPECT_EQ(calls(), 7);
  EXPECT_EQ(reported("1063"), 1u);
}

// A running Timer that only its own listener list refers to stays alive
// and keeps firing across forced collections (the timer table holds it);
// once stopped it is collected and never fires again.
TEST_F(EventClassesTest, ARunningTimerNobodyHoldsKeepsFiringAndAStoppedOneIsCollected) {
  GCWeakRef* cell = nullptr;
  [&]() __attribute__((noinline)) {
    Atom timer = make(kTimer, {atomFromInt32(10)});
    cell = gcGetWeakRef(atomPointer(timer));
    call(timer, "addEventListener", {str("timer"), method("listen")});
    asMovieCode([&] { call(timer, "start"); });
  }();
  GCRoot<GCWeakRef> keepCell(player_->collector(), cell);
  auto collectAll = [&]() __attribute__((noinline)) {
    core()->executeQueuedActions();
    core()->executeQueuedActions();
    volatile char wipe[16384];
    for (auto& x : wipe) x = 0;
    player_->collector()->collect(false);
    player_->collector()->collect(false);
  };
  for (int i = 0; i < 5; ++i) {
    collectAll();
    ASSERT_NE(cell->peek(), nullptr) << "round " << i;
    const int32_t before = calls();
    advance(17);
    advance(17);
    EXPECT_GT(calls(), before) << "round " << i;
  }
  [&]() __attribute__((noinline)) {
    Atom timer = static_cast<ScriptObject*>(cell->get())->toAtom();
    EXPECT_EQ(get(timer, "running"), kTrueAtom);
    call(timer, "stop");
    EXPECT_EQ(get(timer, "running"), kFalseAtom);
    set(root()->toAtom(), "last", kNullObjectAtom);  // the probe kept the last event (its target)
  }();
  const int32_t stoppedAt = calls();
  advance(17);  // the pass after the stop drops the record
  collectAll();
  EXPECT_EQ(cell->peek(), nullptr);
  for (int i = 0; i < 3; ++i) advance(17);
  EXPECT_EQ(calls(), stoppedAt);
}

// The timer table can drop a running Timer's record without the Timer
// asking: the player's teardown clears every timer, and a script-2
// clearInterval may name any timer's id. The Timer then no longer runs:
// `running` reads false, start() schedules it afresh, and a later stop()
// touches nothing freed (the freed record's memory goes to the next
// record made, here another Timer's, which must keep running).
TEST_F(EventClassesTest, ATimerWhoseRecordTheTableDropsStopsRunningAndStartsAgain) {
  for (const TimerDrop& d : timerDrops()) {
    SCOPED_TRACE(d.how);
    Atom timer = make(kTimer, {atomFromInt32(10)});
    Atom other = make(kTimer, {atomFromInt32(10)});
    RootedAtoms keep = {timer, other};
    call(timer, "addEventListener", {str("timer"), method("listen")});
    call(other, "addEventListener", {str("timer"), method("listen")});
    auto startAndDrop = [&] {
      asMovieCode([&] { call(timer, "start"); });
      const int32_t id = int32_t(player_->timers()->nextId()) - 1;
      ASSERT_NE(player_->timers()->find(id), nullptr);
      const int32_t before = calls();
      advance(17);
      EXPECT_GT(calls(), before);
      d.drop(id);
      advance(17);  // a pass: the table frees what it cleared
      EXPECT_EQ(player_->timers()->find(id), nullptr);
      EXPECT_EQ(get(timer, "running"), kFalseAtom);
      const int32_t after = calls();
      advance(17);
      EXPECT_EQ(calls(), after);
    };
    // Started again straight after the drop: it runs.
    startAndDrop();
    asMovieCode([&] { call(timer, "start"); });
    EXPECT_EQ(get(timer, "running"), kTrueAtom);
    int32_t before = calls();
    advance(17);
    EXPECT_GT(calls(), before);
    call(timer, "stop");
    advance(17);
    // Dropped again, then another Timer starts: stopping the first leaves
    // the other running.
    startAndDrop();
    asMovieCode([&] { call(other, "start"); });
    call(timer, "stop");
    EXPECT_EQ(get(timer, "running"), kFalseAtom);
    EXPECT_EQ(get(other, "running"), kTrueAtom);
    before = calls();
    advance(17);
    advance(17);
    EXPECT_EQ(calls(), before + 2);
    call(other, "stop");
    advance(17);
  }
}

// A sensor samples on a player timer while it has "update" listeners, and
// the table can drop that timer on its own as it drops a Timer's record.
// The sensor then lets go of it: a collection traces nothing freed, and
// its last listener leaving stops nothing (the freed timer's memory goes
// to the next record made, here a Timer's, which must keep running). Its
// next first listener samples again. The sensor is made outside movie
// code (this player's movies have no sandbox, and only application
// content may make one) and listened to as movie code (its timer takes
// the code's security context).
TEST_F(EventClassesTest, ASensorWhoseTimerTheTableDropsLetsGoAndSamplesAgain) {
  constexpr uint32_t kAccelerometer = 366;
  for (const TimerDrop& d : timerDrops()) {
    SCOPED_TRACE(d.how);
    Atom sensor = make(kAccelerometer);
    Atom other = make(kTimer, {atomFromInt32(10)});
    RootedAtoms keep = {sensor, other};
    call(other, "addEventListener", {str("timer"), method("listen")});
    auto listenAndDrop = [&] {
      asMovieCode([&] { call(sensor, "addEventListener", {str("update"), method("listen")}); });
      const int32_t id = int32_t(player_->timers()->nextId()) - 1;
      ASSERT_NE(player_->timers()->find(id), nullptr);
      d.drop(id);
      advance(17);  // a pass: the table frees what it cleared
      EXPECT_EQ(player_->timers()->find(id), nullptr);
      player_->collector()->collect(false);
    };
    listenAndDrop();
    asMovieCode([&] { call(other, "start"); });
    call(sensor, "removeEventListener", {str("update"), method("listen")});
    EXPECT_EQ(get(other, "running"), kTrueAtom);
    const int32_t before = calls();
    advance(17);
    advance(17);
    EXPECT_EQ(calls(), before + 2);
    call(other, "stop");
    advance(17);
    // Listened to again after the drop: it samples on a new timer, which
    // the last listener's leaving stops.
    const uint32_t next = player_->timers()->nextId();
    asMovieCode([&] { call(sensor, "addEventListener", {str("update"), method("listen")}); });
    ASSERT_EQ(player_->timers()->nextId(), next + 1);
    ASSERT_NE(player_->timers()->find(int32_t(next)), nullptr);
    call(sensor, "removeEventListener", {str("update"), method("listen")});
    advance(17);
    EXPECT_EQ(player_->timers()->find(int32_t(next)), nullptr);
  }
}

// EventDispatcher and its subclasses are IEventDispatchers: an interface
// call reaches their listeners; a constructor target must be one too.
TEST_F(EventClassesTest, DispatchersImplementTheirInterface) {
  constexpr uint32_t kIEventDispatcher = 26;
  Traits* iface = core()->apiClass(top(), kIEventDispatcher)->instanceTraits();
  for (Atom d : {make(kEventDispatcher), make(kTimer, {atomFromInt32(10)}), root()->toAtom()})
    EXPECT_TRUE(static_cast<ScriptObject*>(atomPointer(d))->traits()->subtypeOf(iface)) << className(d);
  EXPECT_FALSE(static_cast<ScriptObject*>(atomPointer(make(kEvent, {str("x")})))->traits()->subtypeOf(iface));
  Atom d = make(kEventDispatcher, {root()->toAtom()});
  call(d, "addEventListener", {str("ping"), method("listen")});
  EXPECT_EQ(call(root()->toAtom(), "relay", {d, make(kEvent, {str("ping")})}), kTrueAtom);
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(get(get(root()->toAtom(), "last"), "target"), root()->toAtom());
  EXPECT_EQ(raised([&] { call(root()->toAtom(), "relay", {make(kEvent, {str("x")}), make(kEvent, {str("ping")})}); }),
            1034);
  EXPECT_EQ(raised([&] { make(kEventDispatcher, {make(kEvent, {str("x")})}); }), 1034);
}

// Many listeners on one type all run, in registration order, once each.
TEST_F(EventClassesTest, TenThousandListenersOnOneType) {
  Atom d = make(kEventDispatcher);
  GCRootRC<ScriptObject> keep(player_->collector(), static_cast<ScriptObject*>(atomPointer(d)));
  constexpr int kListeners = 10000;
  for (int i = 0; i < kListeners; ++i) call(d, "addEventListener", {str("many"), call(root()->toAtom(), "fresh")});
  call(d, "dispatchEvent", {make(kEvent, {str("many")})});
  EXPECT_EQ(calls(), kListeners);
}

// A Timer on the player's clock: each tick counts and is heard, a throwing
// listener is reported and the timer goes on, the repeat count ends it with
// "timerComplete"; a bad delay is refused; starting needs movie code.
TEST_F(EventClassesTest, TimersTickOnThePlayersClock) {
  EXPECT_EQ(raised([&] { make(kTimer, {atomFromDouble(player_->collector(), -1)}); }), 2066);
  EXPECT_EQ(raised([&] { make(kTimer, {atomFromDouble(player_->collector(), std::numeric_limits<double>::quiet_NaN())}); }), 2066);
  Atom timer = make(kTimer, {atomFromInt32(10), atomFromInt32(3)});
  GCRootRC<ScriptObject> keep(player_->collector(), static_cast<ScriptObject*>(atomPointer(timer)));
  EXPECT_EQ(raised([&] { call(timer, "start"); }), 2000);
  set(root()->toAtom(), "throws", kTrueAtom);
  call(timer, "addEventListener", {str("timer"), method("listen")});
  asMovieCode([&] { call(timer, "start"); });
  EXPECT_EQ(get(timer, "running"), kTrueAtom);
  for (int i = 0; i < 4; ++i) advance(17);
  EXPECT_EQ(calls(), 3);
  EXPECT_EQ(atomGetInt(get(timer, "currentCount")), 3);
  EXPECT_EQ(get(timer, "running"), kFalseAtom);
  size_t reported = 0;
  for (const std::string& line : trace_) reported += line.find("Error #1006") != std::string::npos ||
                                                    line.find("TypeError") != std::string::npos;
  EXPECT_EQ(reported, 3u);
  call(timer, "reset");
  EXPECT_EQ(atomGetInt(get(timer, "currentCount")), 0);
}

// setTimeout's closure that throws still leaves the interval list: its
// timer and closure are not kept for good.
TEST_F(EventClassesTest, AThrowingTimeoutIsNotKept) {
  set(root()->toAtom(), "throws", kTrueAtom);
  uint32_t id = 0;
  asMovieCode([&] { id = uint32_t(atomGetInt(callPackage("glint.utils.setTimeout", {method("tick"), atomFromInt32(5)}))); });
  ASSERT_EQ(id, 1u);
  ClassClosure* cls = core()->apiClass(top(), kSetIntervalTimer);
  auto list = api::impl::intervals(pc::NN<api::glint_utils::SetIntervalTimer::Class>(cls));
  ASSERT_FALSE(list.isNull());
  EXPECT_TRUE(atomIsObject(list.p->getUintProperty(0)));
  advance(17);
  EXPECT_EQ(calls(), 1);
  EXPECT_TRUE(atomIsUndefined(list.p->getUintProperty(0)));
  // An interval stays until it is cleared.
  asMovieCode([&] { id = uint32_t(atomGetInt(callPackage("glint.utils.setInterval", {method("tick"), atomFromInt32(5)}))); });
  EXPECT_EQ(id, 2u);
  advance(17);
  advance(17);
  EXPECT_EQ(calls(), 3);
  EXPECT_TRUE(atomIsObject(list.p->getUintProperty(1)));
  asMovieCode([&] { callPackage("glint.utils.clearInterval", {atomFromInt32(int32_t(id))}); });
  EXPECT_TRUE(atomIsUndefined(list.p->getUintProperty(1)));
  advance(17);
  EXPECT_EQ(calls(), 3);
}

// Notes whether the event it hears has its script object yet.
class PeerWatcher final : public EventListener {
 public:
  explicit PeerWatcher(std::string* log) : log_(log) {}
  void handleEvent(Event& e) override { *log_ += e.scriptPeer() ? "peer " : "none "; }

 private:
  std::string* log_;
};

// A player-made event gets its script object only when a script listener
// is about to see it, of the record's class, made once; a frame nobody
// listens to makes no event at all.
TEST_F(EventClassesTest, PlayerEventsGetScriptObjectsOnlyForScriptListeners) {
  constexpr uint32_t kSprite = 533;
  Atom sprite = make(kSprite);
  GCRootRC<ScriptObject> keep(player_->collector(), static_cast<ScriptObject*>(atomPointer(sprite)));
  EventDispatcher* d = static_cast<api::natives::EventDispatcherObject*>(atomPointer(sprite))->dispatcher();
  PlayerEvents& events = core()->playerEvents();
  const uint32_t before = events.eventsMade();
  events.broadcast(PlayerEvents::kEnterFrame, eventtype::enterFrame());
  EXPECT_EQ(events.eventsMade(), before);
  std::string log;
  d->addEventListener(eventtype::enterFrame(), new (player_->collector()) PeerWatcher(&log));
  call(sprite, "addEventListener", {str("enterFrame"), method("listen")});
  d->addEventListener(eventtype::enterFrame(), new (player_->collector()) PeerWatcher(&log));
  events.broadcast(PlayerEvents::kEnterFrame, eventtype::enterFrame());
  EXPECT_EQ(events.eventsMade(), before + 1);
  EXPECT_EQ(log, "none peer ");
  EXPECT_EQ(calls(), 1);
  Atom heard = get(root()->toAtom(), "last");
  EXPECT_EQ(className(heard), "Event");
  EXPECT_EQ(text(get(heard, "type")), "enterFrame");
  EXPECT_EQ(get(heard, "target"), sprite);
  EXPECT_EQ(get(heard, "currentTarget"), sprite);
}

// Script listeners on sprites whose dispatchers are bound to display
// nodes (here by hand; the display object natives will bind them): capture
// on the parent, the target, then bubbling on the parent, each with the
// right currentTarget and phase; a non-bubbling event skips the bubble.
TEST_F(EventClassesTest, CaptureTargetAndBubbleAlongBoundNodes) {
  constexpr uint32_t kSprite = 533;
  auto list = std::make_unique<DisplayList>(player_->collector(), &shapeHost_);
  Atom parent = make(kSprite), child = make(kSprite);
  GCRootRC<ScriptObject> keepParent(player_->collector(), static_cast<ScriptObject*>(atomPointer(parent)));
  GCRootRC<ScriptObject> keepChild(player_->collector(), static_cast<ScriptObject*>(atomPointer(child)));
  CoreDisplayObject* parentNode = CoreDisplayObject::create(*list);
  CoreDisplayObject* childNode = CoreDisplayObject::create(*list);
  list->addChild(parentNode, childNode);
  auto bind = [&](Atom sprite, CoreDisplayObject* node) {
    auto* object = static_cast<api::natives::EventDispatcherObject*>(atomPointer(sprite));
    if (CoreDisplayObject* was = object->dispatcher()->node()) was->setScriptPeer(nullptr);
    object->dispatcher()->bindNode(node);
    if (node) node->setScriptPeer(object);
  };
  bind(parent, parentNode);
  bind(child, childNode);
  call(parent, "addEventListener", {str("ping"), method("note"), kTrueAtom});
  call(parent, "addEventListener", {str("ping"), method("note")});
  call(child, "addEventListener", {str("ping"), method("note")});
  auto seen = [&] {
    std::string s;
    Atom a = get(root()->toAtom(), "seen");
    for (uint32_t i = 0; i + 1 < arrayLength(a); i += 2) {
      Atom who = static_cast<ScriptObject*>(atomPointer(a))->getUintProperty(i);
      s += std::string(who == parent ? "parent" : who == child ? "child" : "?") + "@" +
           std::to_string(atomGetInt(static_cast<ScriptObject*>(atomPointer(a))->getUintProperty(i + 1))) + " ";
    }
    return s;
  };
  call(child, "dispatchEvent", {make(kEvent, {str("ping"), kTrueAtom})});
  EXPECT_EQ(seen(), "parent@1 child@2 parent@3 ");
  set(root()->toAtom(), "seen", kNullObjectAtom);
  call(child, "dispatchEvent", {make(kEvent, {str("ping")})});
  EXPECT_EQ(seen(), "parent@1 child@2 ");
  EXPECT_EQ(call(parent, "willTrigger", {str("ping")}), kTrueAtom);
  // A listener sending its event again, for ever: the player's recursion
  // limit ends it with one 2094, reported; the dispatch then returns.
  call(child, "addEventListener", {str("again"), method("resend")});
  trace_.clear();
  EXPECT_EQ(raised([&] { call(child, "dispatchEvent", {make(kEvent, {str("again")})}); }), 0);
  size_t overflows = 0;
  for (const std::string& line : trace_) overflows += line.find("Error #2094") != std::string::npos;
  EXPECT_EQ(overflows, 1u);
  EXPECT_EQ(calls(), core()->playerEvents().maxRecursionDepth());
  // The nodes go with the list, before the player.
  bind(parent, nullptr);
  bind(child, nullptr);
  list->removeChild(parentNode, childNode);
  retired_ = std::move(list);
}

// A frame label is a dispatcher that keeps its name and frame as given.
TEST_F(EventClassesTest, FrameLabelsKeepTheirNameAndFrame) {
  constexpr uint32_t kFrameLabel = 431;
  Atom label = make(kFrameLabel, {str("intro"), atomFromInt32(5)});
  EXPECT_EQ(text(get(label, "name")), "intro");
  EXPECT_EQ(atomGetInt(get(label, "frame")), 5);
  EXPECT_EQ(call(label, "hasEventListener", {str("frameConstructed")}), kFalseAtom);  // a dispatcher
  Atom unnamed = make(kFrameLabel, {kNullObjectAtom, atomFromInt32(-3)});
  EXPECT_TRUE(atomIsNull(get(unnamed, "name")));
  EXPECT_EQ(atomGetInt(get(unnamed, "frame")), -3);
}

}  // namespace
}  // namespace tq
