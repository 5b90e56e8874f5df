// Event: cancelling marks a cancelable event only.
#include "bodies/Events.bodies.h"
#include "api/glint/events/Event.h"

namespace api::impl {

void Event_preventDefault(pc::FrameOf<api::glint_events::Event>& f, NN<api::glint_events::Event> self) {
  if (_cancelable(self)) set__prevented(self, true);
}

bool Event_isDefaultPrevented(pc::FrameOf<api::glint_events::Event>& f, NN<api::glint_events::Event> self) {
  return _prevented(self);
}

}  // namespace api::impl
