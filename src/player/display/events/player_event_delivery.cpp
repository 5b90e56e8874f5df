/*
 * Turns the player's event records into calls on the shared PlayerEvents, choosing the route by
 * interned type name. Throttle broadcasts and full-screen dispatches also carry an EventInput
 * filled from the record and a script class number; the other types go out without either.
 */
#include "player/display/events/player_event_delivery.h"

#include <cstring>

namespace tq {

namespace {
constexpr uint32_t kThrottleEventClass = 333;    // the script class ThrottleEvent
constexpr uint32_t kFullScreenEventClass = 488;  // and FullScreenEvent
}  // namespace

void PlayerEventDelivery::broadcast(const PlayerEventRecord& event) {
  if (!event.type) return;
  // Interning gives equal names one address, so the pointer comparisons below are enough;
  // comparing event.type itself could miss a match.
  const char* type = internEventType(event.type);
  // A type outside this chain is dropped silently, whereas dispatchPath forwards any type it does
  // not single out.
  if (type == eventtype::enterFrame()) events_.broadcast(PlayerEvents::kEnterFrame, type);
  else if (type == eventtype::frameConstructed()) events_.broadcast(PlayerEvents::kFrameConstructed, type);
  else if (type == eventtype::exitFrame()) events_.broadcast(PlayerEvents::kExitFrame, type);
  else if (type == eventtype::activate()) events_.broadcast(PlayerEvents::kActivate, type);
  else if (type == eventtype::deactivate()) events_.broadcast(PlayerEvents::kDeactivate, type);
  else if (type == eventtype::frameLabel()) events_.broadcast(PlayerEvents::kFrameLabel, type);
  else if (type == eventtype::throttle()) {
    EventInput in;
    in.throttleState = event.state;
    in.targetFrameRate = event.frameRate;
    events_.broadcast(PlayerEvents::kThrottle, type, &in, kThrottleEventClass);
  }
}

void PlayerEventDelivery::dispatchPath(void* target, const PlayerEventRecord& event) {
  if (!target || !event.type) return;
  const char* type = internEventType(event.type);
  if (type == eventtype::fullScreen()) {
    EventInput in;
    in.fullScreen = event.fullScreen;
    in.fullScreenInteractive = event.interactive;
    events_.dispatchSimple(static_cast<CoreDisplayObject*>(target), type, event.bubbles, &in, kFullScreenEventClass);
    return;
  }
  events_.dispatchSimple(static_cast<CoreDisplayObject*>(target), type, event.bubbles);
}

}  // namespace tq
