// Script run from a host callback (a connection's answer, a server's
// event): the watchdog is armed for it, and a catchable error goes to the
// player's report and ends only that callback.
#pragma once

#include "player/script/player_script_core.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/script_object.h"

namespace tq {

// False when the body threw (the error was reported).
template <class Body>
bool runGuardedScript(ScriptObject* self, Body body) {
  auto* core = static_cast<PlayerScriptCore*>(self->core());
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    body();
    frame.endTry();
    return true;
  } catch (const ScriptException& x) {
    core->reportCaughtError(frame, x);
    return false;
  }
}

}  // namespace tq
