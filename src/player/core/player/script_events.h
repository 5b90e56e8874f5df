// The player's side of events delivered to script: a seam of two
// operations that the event and display-list layers fill. Until one is set
// no event object is made and nothing is delivered.
#pragma once

#include <cstdint>

namespace tq {

// One player event as the player describes it; the event layer makes the
// script event object from it.
struct PlayerEventRecord {
  const char* type = nullptr;  // "throttle", "activate", "enterFrame", ...
  const char* state = nullptr;  // the throttle event's state
  double frameRate = 0;        // the throttle event's target rate
  bool bubbles = false;
};

class ScriptEventDelivery {
 public:
  virtual ~ScriptEventDelivery() = default;
  // To every listener the player keeps for the event's type.
  virtual void broadcast(const PlayerEventRecord& event) = 0;
  // Down the display-list path to one target (an opaque display object).
  virtual void dispatchPath(void* target, const PlayerEventRecord& event) = 0;
};

}  // namespace tq
