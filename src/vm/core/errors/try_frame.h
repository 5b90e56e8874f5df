// Try frames: native code (the interpreter, compiled-code support, builtin
// classes, the host) brackets code that may throw a script exception.
//
// The frame keeps the core's chain of try frames and the state a catch
// restores: the call-frame chain, the collector's scanned-temporary top and
// the debugger call stack. Entering a try is a few stores; the throw itself
// is a C++ throw of ScriptException, so the code between is ordinary C++
// with destructors. A catch site catches only ScriptException and restores
// exactly the saved state; what is not its own (an out-of-memory abort, any
// other C++ exception) passes through, and the frame's destructor takes it
// off the core's chain on the way so the core never points at a dead frame.
//
//   TryFrame frame;
//   frame.beginTry(core);
//   try {
//     ... guarded code ...
//     frame.endTry();
//   } catch (const ScriptException&) {
//     frame.beginCatch();
//     Exception* e = core->currentException();
//     ... handle, or throwException(core, e) to pass it on ...
//     frame.endTry();
//   }
//
// runTryCatch wraps exactly this pattern.
#pragma once

#include <cstdint>
#include <utility>

#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"

namespace tq {

class TryFrame {
 public:
  // Catch actions, for the debugger's walk that asks whether an exception
  // will be caught.
  enum CatchAction : int32_t {
    kCatchAll = 0,
    kCatchAllHost = 1,
    kCatchNone = 2,      // catches nothing and ends the walk
    kPassOutward = 3,    // the walk goes on outward
    kCatchIfHandled = 4  // caught when an active script method has a handler
  };

  TryFrame() = default;
  ~TryFrame();
  TryFrame(const TryFrame&) = delete;
  TryFrame& operator=(const TryFrame&) = delete;

  void beginTry(CallStackCore* core);
  void endTry();
  // First thing on the catch path: restores the saved state.
  void beginCatch();
  // Makes e the core's current exception and throws it (does not return).
  [[noreturn]] void throwException(Exception* e);

  bool active() const { return core_ != nullptr; }
  CallStackCore* core() const { return core_; }
  TryFrame* previous() const { return previous_; }
  int32_t catchAction() const { return catchAction_; }
  void setCatchAction(int32_t action) { catchAction_ = action; }
  CallFrameLink* savedCallFrames() const { return savedCallFrames_; }
  uintptr_t savedTemporaryTop() const { return savedTemporaryTop_; }
  void* savedDebugCallStack() const { return savedDebugCallStack_; }

 private:
  void restoreTemporaryTop();

  CallStackCore* core_ = nullptr;
  TryFrame* previous_ = nullptr;
  CallFrameLink* savedCallFrames_ = nullptr;
  uintptr_t savedTemporaryTop_ = 0;
  void* savedDebugCallStack_ = nullptr;
  int32_t catchAction_ = 0;
};

// The top of a collector's scanned-temporary stack (what a try frame saves);
// starts the stack's first segment when there is none.
uintptr_t scannedTemporaryTop(Collector* c);

// Runs body inside a try frame; a script exception restores the saved state
// and runs handler(Exception*). Anything else passes through.
template <class Body, class Handler>
void runTryCatch(CallStackCore* core, Body&& body, Handler&& handler,
                 int32_t catchAction = TryFrame::kCatchIfHandled) {
  TryFrame frame;
  frame.beginTry(core);
  frame.setCatchAction(catchAction);
  try {
    std::forward<Body>(body)();
    frame.endTry();
  } catch (const ScriptException&) {
    frame.beginCatch();
    Exception* e = core->currentException();
    frame.endTry();
    std::forward<Handler>(handler)(e);
  }
}

}  // namespace tq
