// The event classes and timers in a movie's toplevel: one table over the
// event classes (defaults, text, the class a clone has, argument order),
// the HTTP status event's header parsing, listeners held by function
// (removal, weak registrations, many on one type, a throwing one), and the
// timers on the player's virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/library/Events.native.h"
#include "api/library/api_library.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/timer_manager.h"
#include "player/movie/timeline/loaded_movie.h"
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
#include "vm/core/traits/traits.h"
#include "vm/core/values/atom.h"
#include "vm/exec/pc/record.h"

namespace eventsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;

class EventClassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_library::registerWithPlayer();
    registerMovieRecord(&eventsdoc::gen::kRecord);
    testing::ensureHeap();
    clock_ = std::make_unique<VirtualClock>();
    platform_ = std::make_unique<HeadlessPlatformPlayer>(clock_.get());
    globals_ = std::make_unique<CoreGlobals>();
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    ASSERT_NE(player_, nullptr);
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
    std::vector<uint8_t> stub(4, 0);
    stub.insert(stub.end(), eventsdoc::gen::kRecord.digest.bytes, eventsdoc::gen::kRecord.digest.bytes + 20);
    MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).doScriptBlock(0, "", stub);
    w.symbolClass({{0, "tq.eventsdoc.Probes"}}).showFrame().end();
    std::vector<uint8_t> file = w.file(BodyForm::kPlain);
    ASSERT_EQ(player_->loadRootMovie(file.data(), file.size()), 0);
    movie_ = player_->rootTimeline();
    runToFrame(*movie_, 0);
    ASSERT_NE(core()->movieToplevel(movie_), nullptr);
    if (!root()) core()->executeQueuedActions();
    ASSERT_NE(root(), nullptr);
    core()->setTraceSink([this](std::string_view line) { trace_.emplace_back(line); });
  }
  void TearDown() override {
    core()->setTraceSink(nullptr);
    scope_.reset();
    delete player_;
    globals_->destroy();
  }
  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player_->scriptCore()); }
  Toplevel* top() { return core()->movieToplevel(movie_); }
  ScriptObject* root() { return static_cast<ScriptObject*>(core()->movieRoot(movie_)->scriptObject()); }
  Atom str(const std::string& s) { return core()->newStringUTF8(s.data(), int32_t(s.size()))->toAtom(); }
  std::string text(Atom a) { return atomIsNull(a) ? "<null>" : utf8Text(core()->atomToString(a)); }
  Atom make(uint32_t cls, std::vector<Atom> args = {}) {
    args.insert(args.begin(), kNullObjectAtom);
    return core()->apiClass(top(), cls)->construct(int32_t(args.size() - 1), args.data());
  }
  Atom call(Atom object, const char* name, std::vector<Atom> args = {}) {
    Atom fn = top()->getPublicProperty(object, name);
    args.insert(args.begin(), object);
    return static_cast<ScriptObject*>(atomPointer(fn))->call(int32_t(args.size() - 1), args.data());
  }
  Atom get(Atom object, const char* name) { return top()->getPublicProperty(object, name); }
  void set(Atom object, const char* name, Atom value) { top()->setPublicProperty(object, name, value); }
  std::string className(Atom object) {
    return utf8Text(static_cast<ScriptObject*>(atomPointer(object))->traits()->name());
  }
  // A listener method of the root (its method closure).
  Atom method(const char* name) { return get(root()->toAtom(), name); }
  int32_t calls() { return int32_t(atomGetInt(get(root()->toAtom(), "calls"))); }
  // The error number fn raises (0: none); an uncatchable one is -1.
  template <class F>
  int32_t raised(F&& fn) {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      fn();
    } catch (const ScriptException& x) {
      frame.beginCatch();
      int32_t id = x.exception->flags() & Exception::kNotCatchableByScript
                       ? -1
                       : int32_t(atomGetInt(top()->getPublicProperty(x.exception->value(), "errorID")));
      core()->setCurrentException(nullptr);
      frame.endTry();
      return id;
    }
    frame.endTry();
    return 0;
  }
  // Runs fn as the movie's own code (what starting a timer needs).
  template <class F>
  void asMovieCode(F&& fn) {
    void* code = core()->movieCodeContext(movie_);
    CallFrameScope running(core(), reinterpret_cast<uintptr_t>(code) | CallFrameLink::kHostContextBit);
    fn();
  }
  // One frame step of the timers, `ms` later.
  void advance(int32_t ms) {
    clock_->advanceMilliseconds(ms);
    player_->timers()->fireTimers();
  }
  uint32_t arrayLength(Atom a) { return static_cast<ScriptObject*>(atomPointer(a))->getLengthProperty(); }

  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<HeadlessPlatformPlayer> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  std::unique_ptr<CollectorEnterScope> scope_;
  LoadedMovie* movie_ = nullptr;
  std::vector<std::string> trace_;
};

constexpr uint32_t kEventDispatcher = 314, kEvent = 315, kTextEvent = 316, kErrorEvent = 317,
                   kEventPhase = 320, kIOErrorEvent = 321, kAsyncErrorEvent = 322, kDataEvent = 323,
                   kProgressEvent = 324, kTimerEvent = 325, kTimer = 326, kHttpStatusEvent = 328,
                   kNetStatusEvent = 331, kActivityEvent = 332, kThrottleEvent = 333, kPermissionEvent = 335,
                   kStageOrientationEvent = 336, kOutputProgressEvent = 337, kStatusEvent = 339,
                   kFullScreenEvent = 488, kUncaughtErrorEvent = 520, kSecurityErrorEvent = 521;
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
    std::function<std::vector<Atom>()> args;
    const char* defaults;
    const char* full;
  } rows[] = {
      {kEvent, "Event", [&] { return std::vector<Atom>{str("a"), t, t}; },
       "[Event type=\"x\" bubbles=false cancelable=false eventPhase=2]",
       "[Event type=\"a\" bubbles=true cancelable=true eventPhase=2]"},
      {kTextEvent, "TextEvent", [&] { return std::vector<Atom>{str("a"), t, f, str("hi")}; },
       "[TextEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\"]",
       "[TextEvent type=\"a\" bubbles=true cancelable=false eventPhase=2 text=\"hi\"]"},
      {kErrorEvent, "ErrorEvent", [&] { return std::vector<Atom>{str("a"), f, t, str("bad"), atomFromInt32(7)}; },
       "[ErrorEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\" errorID=0]",
       "[ErrorEvent type=\"a\" bubbles=false cancelable=true eventPhase=2 text=\"bad\" errorID=7]"},
      {kIOErrorEvent, "IOErrorEvent", [&] { return std::vector<Atom>{str("ioError"), f, f, str("t"), atomFromInt32(2032)}; },
       "[IOErrorEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\" errorID=0]",
       "[IOErrorEvent type=\"ioError\" bubbles=false cancelable=false eventPhase=2 text=\"t\" errorID=2032]"},
      {kSecurityErrorEvent, "SecurityErrorEvent", [&] { return std::vector<Atom>{str("s"), f, f, str("t"), atomFromInt32(2048)}; },
       "[SecurityErrorEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\" errorID=0]",
       "[SecurityErrorEvent type=\"s\" bubbles=false cancelable=false eventPhase=2 text=\"t\" errorID=2048]"},
      {kAsyncErrorEvent, "AsyncErrorEvent", [&] { return std::vector<Atom>{str("asyncError"), f, f, str("t"), kNullObjectAtom}; },
       "[AsyncErrorEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\" error=null errorID=0]",
       "[AsyncErrorEvent type=\"asyncError\" bubbles=false cancelable=false eventPhase=2 text=\"t\" error=null "
       "errorID=0]"},
      {kUncaughtErrorEvent, "UncaughtErrorEvent", [&] { return std::vector<Atom>{str("u"), f, f, atomFromInt32(3)}; },
       "[UncaughtErrorEvent type=\"x\" bubbles=true cancelable=true eventPhase=2]",
       "[UncaughtErrorEvent type=\"u\" bubbles=false cancelable=false eventPhase=2]"},
      {kDataEvent, "DataEvent", [&] { return std::vector<Atom>{str("data"), f, f, str("d")}; },
       "[DataEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 data=\"\"]",
       "[DataEvent type=\"data\" bubbles=false cancelable=false eventPhase=2 data=\"d\"]"},
      {kTimerEvent, "TimerEvent", [&] { return std::vector<Atom>{str("timer"), t, f}; },
       "[TimerEvent type=\"x\" bubbles=false cancelable=false eventPhase=2]",
       "[TimerEvent type=\"timer\" bubbles=true cancelable=false eventPhase=2]"},
      {kActivityEvent, "ActivityEvent", [&] { return std::vector<Atom>{str("activity"), f, f, t}; },
       "[ActivityEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 activating=false]",
       "[ActivityEvent type=\"activity\" bubbles=false cancelable=false eventPhase=2 activating=true]"},
      {kFullScreenEvent, "FullScreenEvent", [&] { return std::vector<Atom>{str("fullScreen"), f, f, t, f}; },
       "[FullScreenEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 fullScreen=false "
       "interactive=false]",
       "[FullScreenEvent type=\"fullScreen\" bubbles=false cancelable=false eventPhase=2 fullScreen=true "
       "interactive=false]"},
      {kStatusEvent, "StatusEvent", [&] { return std::vector<Atom>{str("status"), f, f, str("A.B"), str("error")}; },
       "[StatusEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 code=\"\" level=\"\"]",
       "[StatusEvent type=\"status\" bubbles=false cancelable=false eventPhase=2 code=\"A.B\" level=\"error\"]"},
      {kPermissionEvent, "PermissionEvent", [&] { return std::vector<Atom>{str("p"), f, f, str("granted")}; },
       "[PermissionEvent type=\"x\" bubbles=false cancelable=false status=\"denied\"]",
       "[PermissionEvent type=\"p\" bubbles=false cancelable=false status=\"granted\"]"},
      {kThrottleEvent, "ThrottleEvent", [&] { return std::vector<Atom>{str("throttle"), f, f, str("pause"), atomFromInt32(2)}; },
       "[ThrottleEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 state=null targetFrameRate=0]",
       "[ThrottleEvent type=\"throttle\" bubbles=false cancelable=false eventPhase=2 state=\"pause\" "
       "targetFrameRate=2]"},
      {kStageOrientationEvent, "StageOrientationEvent", [&] { return std::vector<Atom>{str("o"), f, f, str("default"), str("rotatedLeft")}; },
       "[StageOrientationEvent type=\"x\" bubbles=false cancelable=false beforeOrientation=null "
       "afterOrientation=null]",
       "[StageOrientationEvent type=\"o\" bubbles=false cancelable=false beforeOrientation=\"default\" "
       "afterOrientation=\"rotatedLeft\"]"},
      {kProgressEvent, "ProgressEvent", [&] { return std::vector<Atom>{str("progress"), f, f, atomFromInt32(5), atomFromInt32(9)}; },
       "[ProgressEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 bytesLoaded=0 bytesTotal=0]",
       "[ProgressEvent type=\"progress\" bubbles=false cancelable=false eventPhase=2 bytesLoaded=5 bytesTotal=9]"},
      {kOutputProgressEvent, "OutputProgressEvent", [&] { return std::vector<Atom>{str("op"), f, f, atomFromInt32(1), atomFromInt32(2)}; },
       "[OutputProgressEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 bytesPending=0 bytesTotal=0]",
       "[OutputProgressEvent type=\"op\" bubbles=false cancelable=false eventPhase=2 bytesPending=1 "
       "bytesTotal=2]"},
      {kHttpStatusEvent, "HTTPStatusEvent", [&] { return std::vector<Atom>{str("httpStatus"), f, f, atomFromInt32(404), t}; },
       "[HTTPStatusEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 status=0 redirected=false "
       "responseURL=null]",
       "[HTTPStatusEvent type=\"httpStatus\" bubbles=false cancelable=false eventPhase=2 status=404 "
       "redirected=true responseURL=null]"},
      {kNetStatusEvent, "NetStatusEvent", [&] { return std::vector<Atom>{str("netStatus"), f, f, kNullObjectAtom}; },
       "[NetStatusEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 info=null]",
       "[NetStatusEvent type=\"netStatus\" bubbles=false cancelable=false eventPhase=2 info=null]"},
      {kMouseEvent, "MouseEvent", [&] { return std::vector<Atom>{str("a"), f, t, atomFromInt32(3), atomFromInt32(4), kNullObjectAtom, t, f, t, f, atomFromInt32(2), f, t, atomFromInt32(1)}; },
       "[MouseEvent type=\"x\" bubbles=true cancelable=false eventPhase=2 localX=NaN localY=NaN stageX=NaN stageY=NaN relatedObject=null ctrlKey=false altKey=false shiftKey=false buttonDown=false delta=0 commandKey=false controlKey=false clickCount=0]",
       "[MouseEvent type=\"a\" bubbles=false cancelable=true eventPhase=2 localX=3 localY=4 stageX=0 stageY=0 relatedObject=null ctrlKey=true altKey=false shiftKey=true buttonDown=false delta=2 commandKey=false controlKey=true clickCount=1]"},
      {kTouchEvent, "TouchEvent", [&] { return std::vector<Atom>{str("touchBegin"), f, f, atomFromInt32(3), t, atomFromInt32(1), atomFromInt32(2), atomFromInt32(5), atomFromInt32(6), atomFromInt32(7), kNullObjectAtom, t, f, f, t, f, atomFromInt32(99), str("pen"), kNullObjectAtom, t}; },
       "[TouchEvent type=\"x\" bubbles=true cancelable=false eventPhase=2 touchPointID=0 isPrimaryTouchPoint=false localX=NaN localY=NaN stageX=NaN stageY=NaN sizeX=NaN sizeY=NaN pressure=NaN relatedObject=null ctrlKey=false altKey=false shiftKey=false commandKey=false controlKey=false timestamp=NaN touchIntent=\"unknown\" isTouchPointCanceled=false]",
       "[TouchEvent type=\"touchBegin\" bubbles=false cancelable=false eventPhase=2 touchPointID=3 isPrimaryTouchPoint=true localX=1 localY=2 stageX=0 stageY=0 sizeX=5 sizeY=6 pressure=7 relatedObject=null ctrlKey=true altKey=false shiftKey=false commandKey=true controlKey=false timestamp=99 touchIntent=\"pen\" isTouchPointCanceled=true]"},
      {kGestureEvent, "GestureEvent", [&] { return std::vector<Atom>{str("g"), f, t, str("begin"), atomFromInt32(1), atomFromInt32(2), t, t, f, f, t}; },
       "[GestureEvent type=\"x\" bubbles=true cancelable=false phase=null localX=0 localY=0 stageX=0 stageY=0 ctrlKey=false altKey=false shiftKey=false commandKey=false controlKey=false]",
       "[GestureEvent type=\"g\" bubbles=false cancelable=true phase=\"begin\" localX=1 localY=2 stageX=0 stageY=0 ctrlKey=true altKey=true shiftKey=false commandKey=false controlKey=true]"},
      {kTransformGestureEvent, "TransformGestureEvent", [&] { return std::vector<Atom>{str("gestureZoom"), t, f, str("update"), atomFromInt32(1), atomFromInt32(2), atomFromInt32(3), atomFromInt32(4), atomFromInt32(5), atomFromInt32(6), atomFromInt32(7), t, f, f, f, f, atomFromInt32(8)}; },
       "[TransformGestureEvent type=\"x\" bubbles=true cancelable=false phase=null localX=0 localY=0 stageX=0 stageY=0 scaleX=1 scaleY=1 rotation=0 offsetX=0 offsetY=0 ctrlKey=false altKey=false shiftKey=false commandKey=false controlKey=false velocity=0]",
       "[TransformGestureEvent type=\"gestureZoom\" bubbles=true cancelable=false phase=\"update\" localX=1 localY=2 stageX=0 stageY=0 scaleX=3 scaleY=4 rotation=5 offsetX=6 offsetY=7 ctrlKey=true altKey=false shiftKey=false commandKey=false controlKey=false velocity=8]"},
      {kPressAndTapGestureEvent, "PressAndTapGestureEvent", [&] { return std::vector<Atom>{str("gesturePressAndTap"), f, f, str("end"), atomFromInt32(1), atomFromInt32(2), atomFromInt32(3), atomFromInt32(4), f, f, t, f, f}; },
       "[PressAndTapGestureEvent type=\"x\" bubbles=true cancelable=false phase=null localX=0 localY=0 tapLocalX=0 tapLocalY=0 ctrlKey=false altKey=false shiftKey=false commandKey=false controlKey=false]",
       "[PressAndTapGestureEvent type=\"gesturePressAndTap\" bubbles=false cancelable=false phase=\"end\" localX=1 localY=2 tapLocalX=3 tapLocalY=4 ctrlKey=false altKey=false shiftKey=true commandKey=false controlKey=false]"},
      {kScreenMouseEvent, "ScreenMouseEvent", [&] { return std::vector<Atom>{str("click"), t, f, atomFromInt32(10), atomFromInt32(20), t, f, f, t, f, t}; },
       "[ScreenMouseEvent type=\"x\" bubbles=false cancelable=false screenX=NaN screenY=NaN ctrlKey=false altKey=false shiftKey=false buttonDown=false commandKey=false controlKey=false]",
       "[ScreenMouseEvent type=\"click\" bubbles=true cancelable=false screenX=10 screenY=20 ctrlKey=true altKey=false shiftKey=false buttonDown=true commandKey=false controlKey=true]"},
      {kNativeDragEvent, "NativeDragEvent", [&] { return std::vector<Atom>{str("nativeDragDrop"), f, f, atomFromInt32(1), atomFromInt32(2), kNullObjectAtom, kNullObjectAtom, kNullObjectAtom, str("move"), t, f, t, f}; },
       "[NativeDragEvent type=\"x\" bubbles=false cancelable=true localX=NaN localY=NaN stageX=NaN stageY=NaN relatedObject=null clipboard=null allowedActions=null dropAction=null controlKey=false altKey=false shiftKey=false commandKey=false]",
       "[NativeDragEvent type=\"nativeDragDrop\" bubbles=false cancelable=false localX=1 localY=2 stageX=0 stageY=0 relatedObject=null clipboard=null allowedActions=null dropAction=\"move\" controlKey=true altKey=false shiftKey=true commandKey=false]"},
      {kIMEEvent, "IMEEvent", [&] { return std::vector<Atom>{str("imeComposition"), f, f, str("kana"), kNullObjectAtom}; },
       "[IMEEvent type=\"x\" bubbles=false cancelable=false eventPhase=2 text=\"\" imeClient=null]",
       "[IMEEvent type=\"imeComposition\" bubbles=false cancelable=false eventPhase=2 text=\"kana\" imeClient=null]"},
      {kKeyboardEvent, "KeyboardEvent", [&] { return std::vector<Atom>{str("keyDown"), f, t, atomFromInt32(97), atomFromInt32(65), atomFromInt32(1), t, f, t, f, t, f}; },
       "[KeyboardEvent type=\"x\" bubbles=true cancelable=false eventPhase=2 charCode=0 keyCode=0 keyLocation=0 ctrlKey=false altKey=false shiftKey=false controlKey=false commandKey=false functionKey=false]",
       "[KeyboardEvent type=\"keyDown\" bubbles=false cancelable=true eventPhase=2 charCode=97 keyCode=65 keyLocation=1 ctrlKey=true altKey=false shiftKey=true controlKey=false commandKey=true functionKey=false]"},
      {kFocusEvent, "FocusEvent", [&] { return std::vector<Atom>{str("focusIn"), f, f, kNullObjectAtom, t, atomFromInt32(9), str("top")}; },
       "[FocusEvent type=\"x\" bubbles=true cancelable=false eventPhase=2 relatedObject=null shiftKey=false keyCode=0 direction=\"none\"]",
       "[FocusEvent type=\"focusIn\" bubbles=false cancelable=false eventPhase=2 relatedObject=null shiftKey=true keyCode=9 direction=\"top\"]"},
      {kAccelerometerEvent, "AccelerometerEvent", [&] { return std::vector<Atom>{str("update"), f, f, atomFromInt32(1000), atomFromDouble(player_->collector(), 0.5), atomFromInt32(1), atomFromInt32(2)}; },
       "[AccelerometerEvent type=\"x\" bubbles=false cancelable=false timestamp=0 accelerationX=0 accelerationY=0 accelerationZ=0]",
       "[AccelerometerEvent type=\"update\" bubbles=false cancelable=false timestamp=1000 accelerationX=0.5 accelerationY=1 accelerationZ=2]"},
      {kDeviceRotationEvent, "DeviceRotationEvent", [&] { return std::vector<Atom>{str("update"), f, f, atomFromInt32(5), atomFromInt32(1), atomFromInt32(2), atomFromInt32(3), kNullObjectAtom}; },
       "[DeviceRotationEvent type=\"x\" bubbles=false cancelable=false timestamp=0 roll=0 pitch=0 yaw=0 quaternion=null]",
       "[DeviceRotationEvent type=\"update\" bubbles=false cancelable=false timestamp=5 roll=1 pitch=2 yaw=3 quaternion=null]"},
      {kGeolocationEvent, "GeolocationEvent", [&] { return std::vector<Atom>{str("update"), f, f, atomFromInt32(1), atomFromInt32(2), atomFromInt32(3), atomFromInt32(4), atomFromInt32(5), atomFromInt32(6), atomFromInt32(7), atomFromInt32(8)}; },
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
}

}  // namespace
}  // namespace tq
