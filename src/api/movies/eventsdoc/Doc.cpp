// Doc: traces what the event classes and timers do, one line per check,
// and catches each error it provokes. Its listeners trace what they get.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/ErrorEvent.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/events/IEventDispatcher.h"
#include "api/glint/events/IOErrorEvent.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/ProgressEvent.h"
#include "api/glint/events/StatusEvent.h"
#include "api/glint/events/TimerEvent.h"
#include "api/glint/events/UncaughtErrorEvent.h"
#include "api/glint/system/System.h"
#include "api/glint/utils/Timer.h"
#include "eventsdoc/tq/eventsdoc/Doc.h"
#include "eventsdoc/tq/eventsdoc/InputLines.h"
#include "eventsdoc/tq/eventsdoc/LoneTimerDoc.h"
#include "eventsdoc/tq/eventsdoc/OrderDoc.h"
#include "eventsdoc/tq/eventsdoc/Probes.h"
#include "eventsdoc/tq/eventsdoc/TaggedEvent.h"
#include "eventsdoc/tq/eventsdoc/TaggedKeyboardEvent.h"
#include "eventsdoc/tq/eventsdoc/TaggedProgressEvent.h"
#include "eventsdoc/tq/eventsdoc/UnheardDoc.h"

namespace eventsdoc::impl {

using tq_eventsdoc::Doc;
using namespace api::glint_events;
using api::glint_utils::Timer;
namespace utils = imports::glint_utils;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  // Only a `builtin::Error` is caught here. When the body ends normally nothing is traced, so a
  // missing "caught" line means the expected error was not raised.
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// The method closure of one of the document's listeners.
template <class Self>
pc::ObjectHandle listener(pc::Frame& f, Self self, pc::NameLit name) {
  // The method is looked up by name at run time, so the name must match a method of the document.
  // Adding and removing both come through here, and they match only because two lookups of one
  // method on one object count as the same listener.
  return {f.get(self, name).object()};
}

}  // namespace

// Runs the checks in order and leaves the timer, the timeout, the interval and the frame listener
// to report after "done". Later steps reuse earlier objects: `io` is printed here and dispatched
// twice further down, so moving a step can change what the trace shows.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // Events built, printed and cloned: each class's own copy.
  NN<Event> plain = f.construct<Event>(f.str("x"_s));
  imports::trace(f, "event"_s, plain.toString());
  NN<IOErrorEvent> io = f.construct<IOErrorEvent>(f.str("ioError"_s), false, false, f.str("disk full"_s), int32_t(2038));
  // `clone` is called twice, so the type check and the text come from two separate copies. The
  // check asks whether the copy is still an `IOErrorEvent` and not a bare `Event`.
  imports::trace(f, "io clone"_s, f.is<IOErrorEvent>(io.clone()), f.deref(io.clone()).toString());
  NN<StatusEvent> status = f.construct<StatusEvent>(f.str("status"_s), false, false, f.str("Net.Up"_s), f.str("status"_s));
  imports::trace(f, "status"_s, status.toString());
  NN<ProgressEvent> progress = f.construct<ProgressEvent>(f.str("progress"_s), true, false, 10.0, 20.5);
  imports::trace(f, "progress clone"_s, f.deref(progress.clone()).toString());
  // Built without arguments, so the next line shows the class's default values.
  NN<UncaughtErrorEvent> uncaught = f.construct<UncaughtErrorEvent>();
  imports::trace(f, "uncaught"_s, uncaught.toString(), uncaught.errorID(), uncaught.error());
  // The text form: no names, and a name the event does not have.
  imports::trace(f, "format"_s, plain.formatToString(f.str("Thing"_s)));
  // Called by name, with loose arguments. "nothing" is not a property of an `Event`, so looking it
  // up is what raises the error.
  traced(f, "format missing"_s, [&] { f.call(plain, "formatToString"_n, "Event"_s, "nothing"_s); });
  traced(f, "null type"_s, [&] { f.construct<Event>(pc::Value::null()); });
  // `Event{}` is a null reference, not an empty event.
  traced(f, "dispatch null"_s, [&] { self.dispatchEvent(Event{}); });
  // A dispatcher made for the document: the document is the target.
  NN<EventDispatcher> d = f.construct<EventDispatcher>(self);
  d.addEventListener(f.str("ping"_s), listener(f, self, "onPing"_n));
  d.addEventListener(f.str("ping"_s), listener(f, self, "onPing"_n));  // one registration
  NN<Event> ping = f.construct<Event>(f.str("ping"_s));
  // Must be set before the dispatch, because `onPing` compares the event it receives with `_last`.
  // The first send should compare equal, while the second delivers a copy and should not.
  set__last(self, ping);
  imports::trace(f, "dispatch"_s, d.dispatchEvent(ping));
  // Sent again: the listener gets a copy.
  d.dispatchEvent(ping);
  d.addEventListener(f.str("ioError"_s), listener(f, self, "onCopy"_n));
  // `io` has type "ioError", so it reaches `onCopy`. The first send carries the object itself and
  // the second a clone; `onCopy` traces whether each is still an `IOErrorEvent`.
  d.dispatchEvent(io);
  d.dispatchEvent(io);
  // A throwing listener is reported; the next one runs.
  d.addEventListener(f.str("boom"_s), listener(f, self, "onThrow"_n));
  // Registered after `onThrow` for the same type and with no priority given, so it runs second.
  // Its "after throw" line proves that the error did not end the dispatch.
  d.addEventListener(f.str("boom"_s), listener(f, self, "onAfterThrow"_n));
  // Not wrapped in `traced`, since the listener's error is not expected to come out of
  // `dispatchEvent`.
  d.dispatchEvent(f.construct<Event>(f.str("boom"_s)));
  d.removeEventListener(f.str("ping"_s), listener(f, self, "onPing"_n));
  // A null type is refused by name, as a null listener is.
  traced(f, "add null type"_s, [&] { d.addEventListener(nullptr, listener(f, self, "onPing"_n)); });
  traced(f, "remove null type"_s, [&] { d.removeEventListener(nullptr, listener(f, self, "onPing"_n)); });
  traced(f, "add null listener"_s, [&] { d.addEventListener(f.str("ping"_s), pc::ObjectHandle{}); });
  // By now "ping" has lost its one registration, while "boom" still has two listeners, so the two
  // answers should differ: false, then true.
  imports::trace(f, "removed"_s, d.hasEventListener(f.str("ping"_s)), d.willTrigger(f.str("boom"_s)));
  imports::trace(f, "dispatcher"_s, d.toString());
  // The root hears every frame.
  self.addEventListener(f.str("enterFrame"_s), listener(f, self, "onEnterFrame"_n));
  // A timer of three ticks, a timeout and an interval.
  traced(f, "timer delay"_s, [&] { f.construct<Timer>(-1.0); });
  // The delay is 16 milliseconds and the repeat count 3, so ticks fall due at about 16, 32 and 48,
  // and `timerComplete` follows the third.
  NN<Timer> timer = f.construct<Timer>(16.0, int32_t(3));
  timer.addEventListener(f.classOf<TimerEvent>().TIMER(), listener(f, self, "onTick"_n));
  timer.addEventListener(f.classOf<TimerEvent>().TIMER_COMPLETE(), listener(f, self, "onComplete"_n));
  timer.start();
  set__timer(self, timer);
  imports::trace(f, "timer"_s, timer.running(), timer.delay(), timer.repeatCount());
  // The string after the delay is handed on to `onTimeout` as its `text` argument.
  imports::trace(f, "timeout id"_s,
                 utils::setTimeout(f, f.get(self, "onTimeout"_n), 20.0, f.str("late"_s)));
  // The id has to be kept, because `onInterval` needs it to cancel the interval.
  set__intervalId(self, utils::setInterval(f, f.get(self, "onInterval"_n), 16.0));
  imports::trace(f, "interval id"_s, _intervalId(self));
  f.classOf<tq_eventsdoc::InputLines>().traceAll();
  imports::trace(f, "done"_s);
}

void Doc_onPing(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  NN<Event> e = f.deref(event);
  // Traces four facts: whether target and current target are the document that `d` was made for,
  // rather than `d`; the phase; and whether this is the very object in `_last`.
  imports::trace(f, "ping"_s, f.strictEquals(e.target(), self), f.strictEquals(e.currentTarget(), self),
                 e.eventPhase(), f.strictEquals(e, _last(self)));
}

void Doc_onCopy(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  imports::trace(f, "copy"_s, f.is<IOErrorEvent>(event), f.deref(event).toString());
}

void Doc_onThrow(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  // Calling any method on null raises an error; the name "boom" plays no part in that.
  f.call(pc::Value::null(), "boom"_n);
}

void Doc_onAfterThrow(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) { imports::trace(f, "after throw"_s); }

void Doc_onEnterFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  // Counted before tracing, so the first frame prints 1. No constructor step sets the counter, so
  // it relies on the field starting at zero.
  set__frames(self, _frames(self) + 1);
  imports::trace(f, "enterFrame"_s, _frames(self), f.strictEquals(f.deref(event).target(), self));
  // A debugger, if one is there, stops here once; without one nothing happens.
  if (_frames(self) == 5) imports::enterDebugger(f);
}

void Doc_onTick(pc::FrameOf<Doc>& f, NN<Doc> self, TimerEvent event) {
  // The timer is taken from the event's target, not from the `_timer` field, so the handler
  // reports whichever timer fired.
  NN<Timer> timer = f.deref<Timer>(f.deref(event).target());
  imports::trace(f, "timer"_s, timer.currentCount(), utils::getTimer(f));
}

void Doc_onComplete(pc::FrameOf<Doc>& f, NN<Doc> self, TimerEvent event) {
  NN<Timer> timer = f.deref<Timer>(f.deref(event).target());
  // The count should have reached the repeat count, 3, by this point.
  imports::trace(f, "timerComplete"_s, timer.currentCount(), timer.running());
}

void Doc_onTimeout(pc::FrameOf<Doc>& f, NN<Doc> self, String* text) {
  imports::trace(f, "timeout"_s, text, utils::getTimer(f));
}

void Doc_onInterval(pc::FrameOf<Doc>& f, NN<Doc> self) {
  set__intervalTicks(self, _intervalTicks(self) + 1);
  imports::trace(f, "interval"_s, _intervalTicks(self), utils::getTimer(f));
  // The second call cancels the interval from inside its own callback, so the trace ends with
  // "interval 2".
  if (_intervalTicks(self) == 2) utils::clearInterval(f, _intervalId(self));
}

int32_t Doc_get_spin(pc::FrameOf<Doc>& f, NN<Doc> self) {
  int32_t turns = 0;
  for (;;)
    for (uint32_t i : f.loop(0xFFFFFFFFu)) turns += int32_t(i & 1);
}

}  // namespace eventsdoc::impl

namespace eventsdoc::impl {

using tq_eventsdoc::Probes;

// The count and the event are recorded before the optional error, so a caller can see that a
// throwing listener did run.
void Probes_listen(pc::FrameOf<Probes>& f, NN<Probes> self, Event event) {
  self.set_calls(self.calls() + 1);
  self.set_last(event);
  if (self.throws()) f.call(pc::Value::null(), "boom"_n);
}

void Probes_note(pc::FrameOf<Probes>& f, NN<Probes> self, Event event) {
  // The array is created on the first call; until then `seen` stays null.
  if (self.seen().isNull()) self.set_seen(f.construct<builtin::Array>());
  NN<Event> e = f.deref(event);
  // Each call pushes two entries, target then phase, so three calls leave six, and call k (from 0)
  // sits at 2k and 2k+1. The values are read now because the dispatcher changes them as the event
  // moves on.
  f.call(pc::Value::ofObject(self.seen().p), "push"_n, e.currentTarget(), e.eventPhase());
}

void Probes_resend(pc::FrameOf<Probes>& f, NN<Probes> self, Event event) {
  self.set_calls(self.calls() + 1);
  NN<Event> e = f.deref(event);
  // Sends the event again while its first dispatch is still running. It already has a target, so
  // listeners get a clone. Nothing here limits the nesting: if the resend reaches this listener
  // again, it resends again.
  f.deref<EventDispatcher>(e.target()).dispatchEvent(e);
}

// Takes any number of arguments as one array, so `last` holds that array here and not an event.
void Probes_tick(pc::FrameOf<Probes>& f, NN<Probes> self, NN<builtin::Array> rest) {
  self.set_calls(self.calls() + 1);
  self.set_last(rest);
  if (self.throws()) f.call(pc::Value::null(), "boom"_n);
}

bool Probes_relay(pc::FrameOf<Probes>& f, NN<Probes> self, IEventDispatcher target, Event event) {
  // Goes through the interface, so any implementing object can be the target. The event is passed
  // on unchecked, and the result comes back unchanged.
  return f.deref(target).dispatchEvent(event);
}

// Each call makes a new activation and a new closure, so two results are two different listeners,
// unlike a method closure looked up twice. Whoever wants to remove one must keep the handle.
pc::ObjectHandle Probes_fresh(pc::FrameOf<Probes>& f, NN<Probes> self) {
  auto act = f.newActivation<Probes_fresh_Act>();
  act.set_owner(self);
  return {f.newClosure(kFn_Probes_fresh_counted, act).object()};
}

void Probes_fresh_counted(pc::Frame& f, pc::Value, Event event) {
  // The closure ignores its `this` value and finds its owner in the activation that `fresh`
  // filled.
  NN<Probes> owner = f.deref(f.closureScope<Probes_fresh_Act>().owner());
  owner.set_calls(owner.calls() + 1);
  if (owner.throws()) f.call(pc::Value::null(), "boom"_n);
}

// Picks a listener by parameter list: 0 takes a `ProgressEvent`, 1 any value, 2 an event plus an
// integer. Every other kind, such as 3 or -1, takes none.
pc::ObjectHandle Probes_freshOf(pc::FrameOf<Probes>& f, NN<Probes> self, int32_t kind) {
  auto act = f.newActivation<Probes_freshOf_Act>();
  act.set_owner(self);
  switch (kind) {
    case 0: return {f.newClosure(kFn_Probes_freshOf_progress, act).object()};
    case 1: return {f.newClosure(kFn_Probes_freshOf_anyValue, act).object()};
    case 2: return {f.newClosure(kFn_Probes_freshOf_withExtra, act).object()};
    default: return {f.newClosure(kFn_Probes_freshOf_none, act).object()};
  }
}

namespace {
// Works only inside closures made by `freshOf`, because it reads that method's activation type
// from the closure scope.
NN<Probes> countedOwner(pc::Frame& f, pc::Value first) {
  NN<Probes> owner = f.deref(f.closureScope<Probes_freshOf_Act>().owner());
  owner.set_calls(owner.calls() + 1);
  owner.set_last(first);
  return owner;
}
}  // namespace

void Probes_freshOf_progress(pc::Frame& f, pc::Value, ProgressEvent event) {
  countedOwner(f, pc::Value::ofObject(event.p));
}

void Probes_freshOf_anyValue(pc::Frame& f, pc::Value, pc::Value event) { countedOwner(f, event); }

void Probes_freshOf_withExtra(pc::Frame& f, pc::Value, Event event, int32_t extra) {
  countedOwner(f, pc::Value::ofObject(event.p));
  // The call is already counted and recorded by now. An `extra` of 3 ends normally; anything else
  // raises an error.
  if (extra != 3) f.call(pc::Value::null(), "boom"_n);
}

// Records undefined, which tells "no argument received" apart from a null event.
void Probes_freshOf_none(pc::Frame& f, pc::Value) { countedOwner(f, pc::Value::undefined()); }

}  // namespace eventsdoc::impl

namespace eventsdoc::impl {

using tq_eventsdoc::TaggedEvent;
using tq_eventsdoc::TaggedKeyboardEvent;
using tq_eventsdoc::TaggedProgressEvent;

namespace {
// Joins the class name and the number of names, not the names themselves: "Thing" with two names
// gives "tagged Thing 2".
String* taggedText(pc::Frame& f, String* className, NN<builtin::Array> names) {
  String* head = f.concat(f.str("tagged "_s), className);
  return f.concat(f.concat(head, f.str(" "_s)), f.toString(int32_t(names.length())));
}
}  // namespace

// Calls `toString`, not `formatToString`, so a "tagged" text appears only where `toString` goes
// through the override. The order is plain, progress, key.
String* Probes_taggedTexts(pc::FrameOf<Probes>& f, NN<Probes> self) {
  String* plain = f.construct<TaggedEvent>(f.str("x"_s)).toString();
  String* progress = f.construct<TaggedProgressEvent>(f.str("progress"_s)).toString();
  String* key = f.construct<TaggedKeyboardEvent>(f.str("keyDown"_s)).toString();
  String* bar = f.str(" | "_s);
  return f.concat(f.concat(f.concat(f.concat(plain, bar), progress), bar), key);
}

String* TaggedEvent_formatToString(pc::FrameOf<TaggedEvent>& f, NN<TaggedEvent> self, String* className,
                                   NN<builtin::Array> names) {
  // The three overrides share one helper, so their texts differ only by the class name and count
  // they are given.
  return taggedText(f, className, names);
}

String* TaggedProgressEvent_formatToString(pc::FrameOf<TaggedProgressEvent>& f, NN<TaggedProgressEvent> self,
                                           String* className, NN<builtin::Array> names) {
  return taggedText(f, className, names);
}

String* TaggedKeyboardEvent_formatToString(pc::FrameOf<TaggedKeyboardEvent>& f, NN<TaggedKeyboardEvent> self,
                                           String* className, NN<builtin::Array> names) {
  return taggedText(f, className, names);
}

}  // namespace eventsdoc::impl

namespace eventsdoc::impl {

using tq_eventsdoc::OrderDoc;

namespace {
// Limits tracing only; the frame counter keeps rising after it.
constexpr int32_t kTracedFrames = 3;
}  // namespace

void OrderDoc_ctor(pc::FrameOf<OrderDoc>& f, NN<OrderDoc> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  self.addEventListener(f.str("enterFrame"_s), listener(f, self, "onEnterFrame"_n));
  self.addEventListener(f.str("exitFrame"_s), listener(f, self, "onExitFrame"_n));
  // Ticks fall due at about 10, 20 and 30 milliseconds, and the timeout below at 20, so the trace
  // shows how the second tick and the timeout are ordered.
  NN<Timer> timer = f.construct<Timer>(10.0, int32_t(3));
  timer.addEventListener(f.classOf<TimerEvent>().TIMER(), listener(f, self, "onTick"_n));
  timer.start();
  set__timer(self, timer);
  utils::setTimeout(f, f.get(self, "onTimeout"_n), 20.0);
  // The arguments are pairs of a zero-based frame index and a function, so 0 and 1 mean frames 1
  // and 2. Both run the same script, which prints `currentFrame`, counted from 1.
  self.addFrameScript({pc::Value::of(int32_t(0)), f.get(self, "script"_n), pc::Value::of(int32_t(1)),
                       f.get(self, "script"_n)});
  imports::trace(f, "constructed"_s);
}

void OrderDoc_onEnterFrame(pc::FrameOf<OrderDoc>& f, NN<OrderDoc> self, Event event) {
  // Only this handler advances the counter. `onExitFrame` and `script` just read it, so their
  // lines carry the number of the latest `enterFrame`.
  set__frames(self, _frames(self) + 1);
  if (_frames(self) <= kTracedFrames) imports::trace(f, "enterFrame"_s, _frames(self), utils::getTimer(f));
}

void OrderDoc_onExitFrame(pc::FrameOf<OrderDoc>& f, NN<OrderDoc> self, Event event) {
  if (_frames(self) <= kTracedFrames) imports::trace(f, "exitFrame"_s, _frames(self));
}

void OrderDoc_onTick(pc::FrameOf<OrderDoc>& f, NN<OrderDoc> self, TimerEvent event) {
  imports::trace(f, "timer"_s, f.deref<Timer>(f.deref(event).target()).currentCount(), utils::getTimer(f));
}

void OrderDoc_onTimeout(pc::FrameOf<OrderDoc>& f, NN<OrderDoc> self) {
  imports::trace(f, "timeout"_s, utils::getTimer(f));
}

void OrderDoc_script(pc::FrameOf<OrderDoc>& f, NN<OrderDoc> self) {
  if (_frames(self) <= kTracedFrames) imports::trace(f, "script"_s, self.currentFrame(), _frames(self));
}

// --- UnheardDoc -----------------------------------------------------------------------

void UnheardDoc_ctor(pc::FrameOf<tq_eventsdoc::UnheardDoc>& f, NN<tq_eventsdoc::UnheardDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // Must come before the frame listener is added, since `onEnterFrame` dereferences `_target`.
  self.makeTarget();
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
}

void UnheardDoc_makeTarget(pc::FrameOf<tq_eventsdoc::UnheardDoc>& f, NN<tq_eventsdoc::UnheardDoc> self) {
  // No listener is ever added to this dispatcher here, which is the point of the check.
  set__target(self, f.construct<EventDispatcher>());
}

void UnheardDoc_onEnterFrame(pc::FrameOf<tq_eventsdoc::UnheardDoc>& f, NN<tq_eventsdoc::UnheardDoc> self, Event) {
  // Removes itself first, so the two events go out on one frame only, even if a dispatch below
  // fails.
  self.removeEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
  NN<EventDispatcher> target = f.deref(_target(self));
  target.dispatchEvent(f.construct<ErrorEvent>(f.str("error"_s), false, false, f.str("nobody listens"_s)));
  // The level is "error", where `Doc` builds its status event with "status", so this is a status
  // event that signals a failure to nobody.
  target.dispatchEvent(f.construct<StatusEvent>(f.str("status"_s), false, false, f.str("Unheard.Code"_s), f.str("error"_s)));
  // Reached only if neither dispatch raises an error into this method.
  imports::trace(f, "unheard sent"_s);
}

}  // namespace eventsdoc::impl

namespace eventsdoc::impl {

using tq_eventsdoc::LoneTimerDoc;

void LoneTimerDoc_ctor(pc::FrameOf<LoneTimerDoc>& f, NN<LoneTimerDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // With no repeat count the timer runs until it is stopped. It is held in a local only, not in a
  // field as in the other documents, so nothing in this document keeps it once the constructor
  // returns.
  NN<Timer> timer = f.construct<Timer>(10.0);
  timer.addEventListener(f.classOf<TimerEvent>().TIMER(), listener(f, self, "onTick"_n));
  timer.start();
  imports::trace(f, "started"_s, timer.running());
}

void LoneTimerDoc_onTick(pc::FrameOf<LoneTimerDoc>& f, NN<LoneTimerDoc> self, TimerEvent event) {
  set__ticks(self, _ticks(self) + 1);
  // The event's target is the way back to the timer, as the document has no reference of its own.
  NN<Timer> timer = f.deref<Timer>(f.deref(event).target());
  imports::trace(f, "tick"_s, _ticks(self), timer.currentCount());
  // Ticks 1 to 11 leave the timer running, and the twelfth stops it. The collection and
  // allocations below still run on that last tick.
  if (_ticks(self) == 12) {
    timer.stop();
    imports::trace(f, "stopped"_s, timer.running());
  }
  // Asks for a collection while the timer is in use, so ticks that keep coming with rising counts
  // show that a running timer stays alive without a field holding it.
  f.classOf<api::glint_system::System>().gc();
  // Makes 300 sprites per tick and drops them at once, 3600 over twelve ticks, which gives the
  // collector fresh garbage and puts new objects into freed memory.
  for (int i = 0; i < 300; ++i) f.construct<api::glint_display::Sprite>().set_x(double(i));
}

}  // namespace eventsdoc::impl
