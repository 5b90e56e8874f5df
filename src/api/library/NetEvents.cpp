// Network and data events: setters of their fields, clone through the
// constructor, toString by formatToString.
#include "bodies/NetEvents.bodies.h"
#include "api/glint/events/HTTPStatusEvent.h"
#include "api/glint/events/NetStatusEvent.h"
#include "api/glint/events/OutputProgressEvent.h"
#include "api/glint/events/ProgressEvent.h"
#include "event_bodies.h"

namespace api::impl {

using namespace api::glint_events;
using natives::formatEvent;

void ProgressEvent_set_bytesLoaded(pc::FrameOf<ProgressEvent>& f, NN<ProgressEvent> self, double value) {
  set__bytesLoaded(self, value);
}
void ProgressEvent_set_bytesTotal(pc::FrameOf<ProgressEvent>& f, NN<ProgressEvent> self, double value) {
  set__bytesTotal(self, value);
}

Event ProgressEvent_clone(pc::FrameOf<ProgressEvent>& f, NN<ProgressEvent> self) {
  return f.construct<ProgressEvent>(self.type(), self.bubbles(), self.cancelable(), self.bytesLoaded(),
                                    self.bytesTotal());
}

String* ProgressEvent_toString(pc::FrameOf<ProgressEvent>& f, NN<ProgressEvent> self) {
  return formatEvent(f, self, "ProgressEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "bytesLoaded"_s, "bytesTotal"_s);
}

void OutputProgressEvent_set_bytesPending(pc::FrameOf<OutputProgressEvent>& f, NN<OutputProgressEvent> self,
                                          double value) {
  set__bytesPending(self, value);
}
void OutputProgressEvent_set_bytesTotal(pc::FrameOf<OutputProgressEvent>& f, NN<OutputProgressEvent> self,
                                        double value) {
  set__bytesTotal(self, value);
}

Event OutputProgressEvent_clone(pc::FrameOf<OutputProgressEvent>& f, NN<OutputProgressEvent> self) {
  return f.construct<OutputProgressEvent>(self.type(), self.bubbles(), self.cancelable(), self.bytesPending(),
                                          self.bytesTotal());
}

String* OutputProgressEvent_toString(pc::FrameOf<OutputProgressEvent>& f, NN<OutputProgressEvent> self) {
  return formatEvent(f, self, "OutputProgressEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "bytesPending"_s, "bytesTotal"_s);
}

// A new empty header list; the response URL starts null.
void HTTPStatusEvent_ctor(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self, String* type, bool bubbles,
                          bool cancelable, int32_t status, bool redirected) {
  f.superConstruct<Event>(self, type, bubbles, cancelable);
  set__status(self, status);
  set__redirected(self, redirected);
  set__responseHeaders(self, f.construct<builtin::Array>());
}

void HTTPStatusEvent_set_responseURL(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self, String* value) {
  set__responseURL(self, value);
}
void HTTPStatusEvent_set_responseHeaders(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self,
                                         builtin::Array value) {
  set__responseHeaders(self, value);
}
void HTTPStatusEvent_set_redirected(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self, bool value) {
  set__redirected(self, value);
}

// The copy shares the header list.
Event HTTPStatusEvent_clone(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self) {
  NN<HTTPStatusEvent> copy =
      f.construct<HTTPStatusEvent>(self.type(), self.bubbles(), self.cancelable(), self.status(), self.redirected());
  copy.set_responseURL(self.responseURL());
  copy.set_responseHeaders(self.responseHeaders());
  return copy;
}

String* HTTPStatusEvent_toString(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self) {
  return formatEvent(f, self, "HTTPStatusEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "status"_s, "redirected"_s, "responseURL"_s);
}

void NetStatusEvent_set_info(pc::FrameOf<NetStatusEvent>& f, NN<NetStatusEvent> self, pc::Value value) {
  set__info(self, value);
}

Event NetStatusEvent_clone(pc::FrameOf<NetStatusEvent>& f, NN<NetStatusEvent> self) {
  return f.construct<NetStatusEvent>(self.type(), self.bubbles(), self.cancelable(), self.info());
}

String* NetStatusEvent_toString(pc::FrameOf<NetStatusEvent>& f, NN<NetStatusEvent> self) {
  return formatEvent(f, self, "NetStatusEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "info"_s);
}

}  // namespace api::impl
