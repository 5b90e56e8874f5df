// DebuggerHooks: what running code tells an attached script debugger. The
// core holds at most one (CallStackCore::debuggerHooks); without one the
// callers below do nothing but test the pointer.
//
// - debugMethod: a script method's call-stack entry was just linked (its
//   register area, when it has one, holds the receiver and arguments).
// - debugLine: the interpreter reached a line instruction, or a frame
//   returned into a caller that had a line (the caller's line is first set
//   to -1, then this is called with the old line, so the debugger sees the
//   caller's line again as a frame's first one).
// - debugFile: the interpreter reached a file instruction.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tq {

class MethodEnv;
class String;

class DebuggerHooks {
 public:
  virtual ~DebuggerHooks() = default;
  virtual void debugMethod(MethodEnv* env) = 0;
  virtual void debugLine(int32_t line) = 0;
  virtual void debugFile(String* name) = 0;

  // Whether a line can mean more than the entry's new line (a step, a
  // breakpoint somewhere, line tracing, watchpoints). While it cannot, the
  // interpreter stores the line in its activation's entry itself and
  // skips the call.
  bool wantsEveryLine() const { return everyLine_ || breakpointTotal_ > 0; }
  // Whether the entry of a method that is never a place to stop (a
  // precompiled body without a line record) can mean more than its linked
  // frame: entry tracing, or mail the debugger reads at the next entry
  // (the word another thread counts it in). While it cannot, the call
  // wrapper links the frame and makes no call.
  bool wantsEveryEntry() const {
    return everyEntry_ || (entryMail_ && entryMail_->load(std::memory_order_relaxed) != 0);
  }
  // A step is under way: a frame that returns into a caller without a line
  // (the runtime's code, which reports none) is told (`debugReturn`), as
  // the step cannot wait for that caller's next line.
  bool wantsReturns() const { return stepReturns_; }
  // The frame at `depth` returned into a caller that has no line.
  virtual void debugReturn(int32_t depth) {}

 protected:
  bool everyLine_ = false;
  bool everyEntry_ = false;
  bool stepReturns_ = false;
  int64_t breakpointTotal_ = 0;
  const std::atomic<size_t>* entryMail_ = nullptr;
};

}  // namespace tq
