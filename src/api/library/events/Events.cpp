// Event and EventDispatcher: the conventions written once for every event
// class (the constructor over the native record, formatToString, clone,
// toString), the dispatch entry that clones an event already sent, and an
// HTTP response's status event with its headers split from the raw text.
#include "bodies/Events.bodies.h"

#include "Events.native.h"
#include "api/glint/events/AsyncErrorEvent.h"
#include "api/glint/events/DataEvent.h"
#include "api/glint/events/ErrorEvent.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/events/HTTPStatusEvent.h"
#include "api/glint/events/IOErrorEvent.h"
#include "api/glint/events/SecurityErrorEvent.h"
#include "api/glint/events/TextEvent.h"
#include "api/glint/events/TimerEvent.h"
#include "api/glint/events/UncaughtErrorEvent.h"
#include "api/glint/net/URLRequestHeader.h"
#include "event_bodies.h"
#include "api/library/net/Net.native.h"
#include "player/script/player_script_core.h"
#include "vm/core/names/string_text.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/strings/string.h"

namespace api::impl {

using namespace api::glint_events;

namespace {
template <class... Names>
String* eventText(pc::Frame& f, pc::Value self, pc::StrLit className, Names... names) {
  return natives::formatEvent(f, self, "formatToString"_n, className, names...);
}
}  // namespace

namespace {
natives::EventObject* eventNative(NN<Event> e) { return static_cast<natives::EventObject*>(e.p); }
natives::EventDispatcherObject* dispatcherNative(NN<EventDispatcher> d) {
  return static_cast<natives::EventDispatcherObject*>(d.p);
}
}  // namespace

// ---- EventDispatcher ----

void EventDispatcher_ctor(pc::FrameOf<EventDispatcher>& f, NN<EventDispatcher> self, IEventDispatcher target) {
  dispatcherNative(self)->ctor(pc::Value::ofObject(target.p));
}

// The generic object form: Object.prototype.toString on this dispatcher.
String* EventDispatcher_toString(pc::FrameOf<EventDispatcher>& f, NN<EventDispatcher> self) {
  pc::Value prototype = f.classOf<builtin::Object>().prototype();
  if (prototype.isNullOrUndefined()) f.nullError(prototype);
  pc::Value fn = f.get(prototype, "toString"_n);
  if (fn.isNullOrUndefined()) f.nullError(fn);
  return f.toString(f.callValue(fn, self));
}

namespace {

constexpr uint32_t kErrorEventClass = 317;
constexpr uint32_t kNetStatusEventClass = 331;
constexpr uint32_t kStatusEventClass = 339;

// The public property as UTF-8 when it holds a String.
bool stringProperty(tq::Toplevel* top, tq::Atom object, const char* name, std::string* out) {
  const tq::Atom value = top->getPublicProperty(object, name);
  if (!tq::atomIsString(value)) return false;
  *out = tq::utf8Text(static_cast<tq::String*>(tq::atomPointer(value)));
  return true;
}

// A script-sent error event nobody heard: an ErrorEvent with its text, a
// StatusEvent of level "error" or a NetStatusEvent whose info says level
// "error" becomes the trace line the player writes for the events it
// sends itself, unless an "uncaughtError" listener of the movie's chain
// prevents it. Nothing raised here reaches the caller of dispatchEvent.
// The chain is the one of the movie whose code made the dispatcher (the
// toplevel its object belongs to), not of the code that sends the event;
// a dispatcher of no movie's toplevel takes the sender's. A dispatcher made
// under a debugger adds the stack it was made at.
void reportUnhandledErrorEvent(pc::Frame& f, tq::ScriptObject* dispatcher, NN<Event> e, tq::String* type) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  tq::Toplevel* top = f.toplevel();
  tq::Toplevel* maker = dispatcher ? dispatcher->toplevel() : nullptr;
  if (!maker || !core->movieOfToplevel(maker)) maker = top;
  const tq::Atom event = pc::Value::ofObject(e.p).word();
  tq::runTryCatch(
      core,
      [&] {
        auto isA = [&](uint32_t number) {
          tq::ClassClosure* c = core->apiClass(top, number);
          return c && c->isType(event);
        };
        std::string line, text, level, code;
        if (isA(kErrorEventClass) && stringProperty(top, event, "text", &text)) {
          const std::string name = type ? tq::utf8Text(type) : std::string();
          line = api::natives::scriptLoadErrorText(2044, name.c_str(), nullptr) + " text=" + text;
        } else if (isA(kStatusEventClass) && stringProperty(top, event, "level", &level) && level == "error") {
          line = api::natives::scriptLoadErrorText(2044, "StatusEvent", nullptr) + " level=error, code=";
          if (stringProperty(top, event, "code", &code)) line += code;
        } else if (isA(kNetStatusEventClass)) {
          const tq::Atom info = top->getPublicProperty(event, "info");
          if (tq::atomIsObject(info) && !tq::atomIsNull(info) && stringProperty(top, info, "level", &level) &&
              level == "error") {
            line = api::natives::scriptLoadErrorText(2044, "NetStatusEvent", nullptr) + " level=error, code=";
            if (stringProperty(top, info, "code", &code)) line += code;
          }
        }
        if (line.empty()) return;
        line += natives::creationStackText(static_cast<natives::EventDispatcherObject*>(dispatcher));
        if (!core->uncaughtErrorHandledByScript(event, maker)) core->traceText(line);
      },
      [&](tq::Exception*) { core->setCurrentException(nullptr); }, tq::TryFrame::kCatchAllHost);
}

// Whether the event is of a class the unheard report can give a line for
// (asked without making a class the report would make only when it runs).
bool mayReportUnheard(pc::Frame& f, NN<Event> e) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  tq::Toplevel* top = f.toplevel();
  const tq::Atom event = pc::Value::ofObject(e.p).word();
  for (uint32_t number : {kErrorEventClass, kStatusEventClass, kNetStatusEventClass})
    if (core->isApiInstance(top, event, number)) return true;
  return false;
}

}  // namespace

bool EventDispatcher_dispatchEvent(pc::FrameOf<EventDispatcher>& f, NN<EventDispatcher> self, Event event) {
  NN<Event> e = f.deref(event);
  // An event that has been sent goes again as its own class's copy.
  if (!e.target().isNullOrUndefined()) e = f.deref(e.clone());
  tq::String* type = eventNative(e)->get_type();
  // Heard or not is decided before the dispatch: a listener added by
  // another one does not make an unheard event heard. Only the classes the
  // report knows can give a line, so other events skip the question.
  const bool reportable = mayReportUnheard(f, e);
  const bool heard = reportable && dispatcherNative(self)->willTrigger(type);
  const bool result = dispatcherNative(self)->dispatchEventFunction(eventNative(e));
  if (reportable && !heard) reportUnhandledErrorEvent(f, dispatcherNative(self), e, type);
  return result;
}

void EventDispatcher_dispatchHttpStatusEvent(pc::FrameOf<EventDispatcher>& f, NN<EventDispatcher> self,
                                             uint32_t status, bool redirected, String* responseLocation,
                                             String* headers) {
  NN<HTTPStatusEvent> event = f.construct<HTTPStatusEvent>(f.classOf<HTTPStatusEvent>().HTTP_RESPONSE_STATUS(),
                                                           false, false, int32_t(status), redirected);
  event.set_responseURL(responseLocation);
  if (!headers) f.throwNullReference();
  pc::Value lines = f.call(pc::Value::of(headers), "split"_n, "\r\n"_s);
  // A header that cannot be parsed, or a listener's error the dispatch
  // passes on, ends the method quietly; what script may not catch (the end
  // of a script that ran out of time) still goes out.
  f.tryCatch(
      [&] {
        const uint32_t n = f.toUint32(f.get(lines, "length"_n));
        NN<EventDispatcher::Class> cls = f.classOf<EventDispatcher>();
        for (uint32_t i = 0; i < n; ++i) {
          pc::Value line = f.getIndex(lines, i);
          if (line.isNullOrUndefined()) f.nullError(line);
          const int32_t colon = f.toInt32(f.call(line, "indexOf"_n, ":"_s));
          if (colon < 0) continue;
          String* name = f.toString(f.call(line, "slice"_n, int32_t(0), colon));
          String* value = EventDispatcher_static_trimHeaderValue(
              f, cls, f.toString(f.call(line, "slice"_n, int32_t(colon + 1))));
          NN<builtin::Array> list = f.deref(event.responseHeaders());
          f.call(pc::Value::ofObject(list.p), "push"_n,
                 f.construct<api::glint_net::URLRequestHeader>(name, value));
        }
        self.dispatchEvent(event);
      },
      pc::onAny([&](pc::Value) {}));
}

// Blanks and tabs only: line breaks and other white space stay.
String* EventDispatcher_static_trimHeaderValue(pc::Frame& f, NN<EventDispatcher::Class> self, String* value) {
  if (!value) f.throwNullReference();
  const int32_t length = value->length();
  auto blank = [&](int32_t i) {
    const uint32_t c = value->charCodeAt(i);
    return c == ' ' || c == '\t';
  };
  int32_t start = 0, end = length;
  while (start < length && blank(start)) ++start;
  while (end > start && blank(end - 1)) --end;
  if (start == 0 && end == length) return value;
  return value->substring(f.core(), start, end);
}

// ---- Event ----

void Event_ctor(pc::FrameOf<Event>& f, NN<Event> self, String* type, bool bubbles, bool cancelable) {
  eventNative(self)->ctor(type, bubbles, cancelable);
}

String* Event_formatToString(pc::FrameOf<Event>& f, NN<Event> self, String* className, NN<builtin::Array> names) {
  return natives::formatEventTextOfArray(f, self, className, pc::Value::ofObject(names.p));
}

// Always a plain Event: a class without a clone of its own copies only the
// three constructor values.
Event Event_clone(pc::FrameOf<Event>& f, NN<Event> self) {
  return f.construct<Event>(self.type(), self.bubbles(), self.cancelable());
}

String* Event_toString(pc::FrameOf<Event>& f, NN<Event> self) {
  return eventText(f, self, "Event"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s);
}

// ---- the text and error events ----

void TextEvent_set_text(pc::FrameOf<TextEvent>& f, NN<TextEvent> self, String* value) { set__text(self, value); }

Event TextEvent_clone(pc::FrameOf<TextEvent>& f, NN<TextEvent> self) {
  NN<TextEvent> copy = f.construct<TextEvent>(self.type(), self.bubbles(), self.cancelable(), self.text());
  copy.copyNativeData(self);
  return copy;
}

String* TextEvent_toString(pc::FrameOf<TextEvent>& f, NN<TextEvent> self) {
  return eventText(f, self, "TextEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "text"_s);
}

Event ErrorEvent_clone(pc::FrameOf<ErrorEvent>& f, NN<ErrorEvent> self) {
  return f.construct<ErrorEvent>(self.type(), self.bubbles(), self.cancelable(), self.text(), _errorID(self));
}

String* ErrorEvent_toString(pc::FrameOf<ErrorEvent>& f, NN<ErrorEvent> self) {
  return eventText(f, self, "ErrorEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "text"_s,
                     "errorID"_s);
}

Event IOErrorEvent_clone(pc::FrameOf<IOErrorEvent>& f, NN<IOErrorEvent> self) {
  return f.construct<IOErrorEvent>(self.type(), self.bubbles(), self.cancelable(), self.text(), self.errorID());
}

String* IOErrorEvent_toString(pc::FrameOf<IOErrorEvent>& f, NN<IOErrorEvent> self) {
  return eventText(f, self, "IOErrorEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "text"_s,
                     "errorID"_s);
}

Event SecurityErrorEvent_clone(pc::FrameOf<SecurityErrorEvent>& f, NN<SecurityErrorEvent> self) {
  return f.construct<SecurityErrorEvent>(self.type(), self.bubbles(), self.cancelable(), self.text(),
                                         self.errorID());
}

String* SecurityErrorEvent_toString(pc::FrameOf<SecurityErrorEvent>& f, NN<SecurityErrorEvent> self) {
  return eventText(f, self, "SecurityErrorEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "text"_s, "errorID"_s);
}

// The error is stored first; its errorID becomes the event's.
void AsyncErrorEvent_ctor(pc::FrameOf<AsyncErrorEvent>& f, NN<AsyncErrorEvent> self, String* type, bool bubbles,
                          bool cancelable, String* text, builtin::Error error) {
  self.set_error(error);
  int32_t id = 0;
  if (!error.isNull()) id = f.toInt32(f.get(pc::Value::ofObject(error.p), "errorID"_n));
  f.superConstruct<ErrorEvent>(self, type, bubbles, cancelable, text, id);
}

Event AsyncErrorEvent_clone(pc::FrameOf<AsyncErrorEvent>& f, NN<AsyncErrorEvent> self) {
  return f.construct<AsyncErrorEvent>(self.type(), self.bubbles(), self.cancelable(), self.text(), self.error());
}

String* AsyncErrorEvent_toString(pc::FrameOf<AsyncErrorEvent>& f, NN<AsyncErrorEvent> self) {
  return eventText(f, self, "AsyncErrorEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "text"_s, "error"_s, "errorID"_s);
}

Event UncaughtErrorEvent_clone(pc::FrameOf<UncaughtErrorEvent>& f, NN<UncaughtErrorEvent> self) {
  return f.construct<UncaughtErrorEvent>(self.type(), self.bubbles(), self.cancelable(), _error(self));
}

String* UncaughtErrorEvent_toString(pc::FrameOf<UncaughtErrorEvent>& f, NN<UncaughtErrorEvent> self) {
  return eventText(f, self, "UncaughtErrorEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s);
}

// data and text are one value.
String* DataEvent_get_data(pc::FrameOf<DataEvent>& f, NN<DataEvent> self) { return self.text(); }
void DataEvent_set_data(pc::FrameOf<DataEvent>& f, NN<DataEvent> self, String* value) { self.set_text(value); }

Event DataEvent_clone(pc::FrameOf<DataEvent>& f, NN<DataEvent> self) {
  return f.construct<DataEvent>(self.type(), self.bubbles(), self.cancelable(), self.data());
}

String* DataEvent_toString(pc::FrameOf<DataEvent>& f, NN<DataEvent> self) {
  return eventText(f, self, "DataEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "data"_s);
}

// ---- timer events ----

Event TimerEvent_clone(pc::FrameOf<TimerEvent>& f, NN<TimerEvent> self) {
  return f.construct<TimerEvent>(self.type(), self.bubbles(), self.cancelable());
}

String* TimerEvent_toString(pc::FrameOf<TimerEvent>& f, NN<TimerEvent> self) {
  return eventText(f, self, "TimerEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s);
}

void TimerEvent_updateAfterEvent(pc::FrameOf<TimerEvent>& f, NN<TimerEvent> self) {
  static_cast<tq::PlayerScriptCore*>(f.core())->setUpdateAfterEvent(true);
}

}  // namespace api::impl

namespace api::natives {

void callDispatchHttpStatusEvent(tq::ScriptObject* dispatcher, uint32_t status, bool redirected, String* location,
                                 String* headers) {
  namespace ln = api::glint_events::link;
  uint64_t a[5] = {pc::toBits(dispatcher), pc::toBits(status), pc::toBits(redirected), pc::toBits(location),
                   pc::toBits(headers)};
  pc::callDispatch(dispatcher,
                   pc::cellValue(ln::glint_events_EventDispatcher
                                     [ln::glint_events_EventDispatcher_at::L_dispatchHttpStatusEvent]),
                   4, a);
}

}  // namespace api::natives
