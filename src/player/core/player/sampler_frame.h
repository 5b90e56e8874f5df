// The sampler's pseudo frame over a stretch of the player's own work
// ("[mouseEvent]" while input is dispatched, "[tincan]" while the network
// connections are served): samples taken meanwhile are put down to it.
// Nothing is pushed when the core has no sampler.
#pragma once

#include "player/core/player/core_player.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/objects/diagnostics_hooks.h"

namespace tq {

struct PlayerSamplerFrame {
  PlayerSamplerFrame(CorePlayer& p, const char* label)
      : entry(p.callStackCore(), p.scriptCore() ? samplerPseudoFrameName(p.scriptCore(), label) : nullptr) {}
  CallStackEntry entry;
};

}  // namespace tq
