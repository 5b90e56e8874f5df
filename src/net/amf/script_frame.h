// The AMF codecs' guard around script they call (getters, readExternal,
// class lookups): fn runs inside an exception frame, and a script error is
// taken back here and answered false, so the caller marks the stream or
// refuses the body instead of unwinding through it.
#pragma once

#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace tq::amf {

template <typename Fn>
bool containScriptErrors(Toplevel* top, Fn&& fn) {
  ScriptCore* core = top->core();
  TryFrame frame;
  frame.beginTry(core);
  frame.setCatchAction(TryFrame::kCatchAllHost);
  bool ok = true;
  try {
    fn();
  } catch (const ScriptException&) {
    frame.beginCatch();
    core->setCurrentException(nullptr);
    ok = false;
  }
  frame.endTry();
  return ok;
}

}  // namespace tq::amf
