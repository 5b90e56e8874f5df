#include "vm/core/errors/try_frame.h"

namespace tq {

uintptr_t scannedTemporaryTop(Collector* c) {
  // An empty push answers the current top without moving it. When the stack
  // has no segment yet the push starts one, which then stays (a zeroed
  // kilobyte of root memory). Once one is started the top is read directly:
  // every try frame (each script listener's call among them) reads it twice.
  if (uintptr_t top = c->scannedTempTop()) return top;
  void* record[2];
  return reinterpret_cast<uintptr_t>(c->pushScannedTemp(0, record));
}

TryFrame::~TryFrame() {
  // Still active: something other than a script exception (an out-of-memory
  // abort, a foreign C++ exception) is unwinding through the frame. Take the
  // frame off the core's chain; the scanned temporaries unwind with their own
  // scopes.
  if (core_ && core_->tryFrames() == this) {
    core_->setTryFrames(previous_);
    core_->setCallFrames(savedCallFrames_);
  }
}

void TryFrame::beginTry(CallStackCore* core) {
  core_ = core;
  previous_ = core->tryFrames();
  if (!previous_) core->setStackBaseForOutermostTry();
  core->setTryFrames(this);
  savedDebugCallStack_ = core->debugCallStack();
  catchAction_ = kCatchIfHandled;
  savedCallFrames_ = core->callFrames();
  savedTemporaryTop_ = scannedTemporaryTop(core->callStackCollector());
}

void TryFrame::restoreTemporaryTop() {
  Collector* c = core_->callStackCollector();
  if (scannedTemporaryTop(c) != savedTemporaryTop_) c->popScannedTemp(savedTemporaryTop_);
}

void TryFrame::endTry() {
  if (!core_) return;
  core_->setTryFrames(previous_);
  restoreTemporaryTop();
  core_->setCallFrames(savedCallFrames_);
  core_ = nullptr;
}

void TryFrame::beginCatch() {
  core_->setDebugCallStack(savedDebugCallStack_);
  core_->setTryFrames(previous_);
  core_->setCallFrames(savedCallFrames_);
  restoreTemporaryTop();
  core_->afterCatch(catchAction_);
}

void TryFrame::throwException(Exception* e) {
  tq::throwException(core_, e);
}

}  // namespace tq
