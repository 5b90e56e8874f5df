// The player's two-operation event seam filled by the event layer: frame
// broadcasts go to the display objects registered for them, a path
// dispatch to the display object's dispatcher along its ancestors. The
// activation and throttle broadcasts stay with the player's own listener
// lists (the player core keeps them); this seam has no table of them.
#pragma once

#include "player/core/player/script_events.h"
#include "player/display/events/event_dispatcher.h"

namespace tq {

class PlayerEventDelivery final : public ScriptEventDelivery {
 public:
  explicit PlayerEventDelivery(PlayerEvents& events) : events_(events) {}
  void broadcast(const PlayerEventRecord& event) override;
  // target: a CoreDisplayObject.
  void dispatchPath(void* target, const PlayerEventRecord& event) override;
  // root: a CoreDisplayObject.
  void dispatchRender(void* root) override { events_.dispatchRender(static_cast<CoreDisplayObject*>(root)); }

 private:
  PlayerEvents& events_;
};

}  // namespace tq
