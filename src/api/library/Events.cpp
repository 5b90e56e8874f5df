// Event and EventDispatcher: the conventions written once for every event
// class (the constructor over the native record, formatToString, clone,
// toString) and the dispatch entry that clones an event already sent.
#include "bodies/Events.bodies.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/EventDispatcher.h"
#include "Events.native.h"

namespace api::impl {

using api::glint_events::Event;
using api::glint_events::EventDispatcher;

namespace {
natives::EventObject* eventNative(NN<Event> e) { return static_cast<natives::EventObject*>(e.p); }
natives::EventDispatcherObject* dispatcherNative(NN<EventDispatcher> d) {
  return static_cast<natives::EventDispatcherObject*>(d.p);
}
}  // namespace

void EventDispatcher_ctor(pc::FrameOf<EventDispatcher>& f, NN<EventDispatcher> self, pc::Value target) {
  dispatcherNative(self)->ctor(target);
}

bool EventDispatcher_dispatchEvent(pc::FrameOf<EventDispatcher>& f, NN<EventDispatcher> self, Event event) {
  NN<Event> e = f.deref(event);
  // The native dispatch refuses an event that has been sent: its clone goes.
  if (!e.target().isNull()) e = f.deref(e.clone());
  return dispatcherNative(self)->dispatchEventFunction(eventNative(e));
}

void Event_ctor(pc::FrameOf<Event>& f, NN<Event> self, String* type, bool bubbles, bool cancelable) {
  eventNative(self)->ctor(type, bubbles, cancelable);
}

String* Event_formatToString(pc::FrameOf<Event>& f, NN<Event> self, String* className, NN<builtin::Array> names) {
  return nullptr;
}

Event Event_clone(pc::FrameOf<Event>& f, NN<Event> self) {
  return f.construct<Event>(self.type(), self.bubbles(), self.cancelable());
}

String* Event_toString(pc::FrameOf<Event>& f, NN<Event> self) {
  return nullptr;
}

}  // namespace api::impl
