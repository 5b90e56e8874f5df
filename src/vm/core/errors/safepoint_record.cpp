#include "vm/core/errors/safepoint_record.h"

#include "platform/port/port.h"
#include "vm/core/errors/call_stack.h"

namespace tq {

namespace {
thread_local SafepointRecord* tSafepointRecord = nullptr;
}  // namespace

SafepointRecord::SafepointRecord(SafepointSync* sync) : sync_(sync), previous_(tSafepointRecord) {
  tSafepointRecord = this;
}

SafepointRecord::SafepointRecord(SafepointSync* sync, CallStackCore* core, int32_t workerId)
    : SafepointRecord(sync) {
  core_ = core;
  workerId_ = workerId;
}

SafepointRecord::~SafepointRecord() {
  if (tSafepointRecord == this) tSafepointRecord = previous_;
}

SafepointRecord* SafepointRecord::current() {
  return tSafepointRecord;
}

void SafepointRecord::waitAtSafepoint() {
  // The whole wait runs below the spilled registers, so the parked stack
  // holds every pointer this thread had in registers.
  callWithRegistersSaved(&SafepointRecord::waitWithRegistersSaved, this);
}

void SafepointRecord::waitWithRegistersSaved(void* stackPosition, void* self) {
  auto* r = static_cast<SafepointRecord*>(self);
  r->stackPosition_.store(reinterpret_cast<uintptr_t>(stackPosition), std::memory_order_relaxed);
  // A full barrier on both sides of the store (a sequentially consistent
  // read-modify-write, which the thread sanitizer also understands): the
  // requester that sees "stopped" sees the stack position and every store the
  // thread made before it, and nothing after the wait begins moves above it.
  r->state_.exchange(kStopped, std::memory_order_seq_cst);
  {
    // Blocks while the requester holds the mutex, that is until its task is
    // done. Locking (not waiting on the condition) is the whole wait.
    std::lock_guard<std::mutex> lock(r->sync_->mutex);
    // Withdrawn while the mutex is held: a requester that comes next finds
    // no stale request on this core and raises a fresh one.
    if (r->core_) r->core_->clearSafepointRequest();
    r->state_.store(kRunning, std::memory_order_seq_cst);
    r->sync_->condition.notify_all();
  }
}

void SafepointRecord::blockSafely(void (*block)(void*), void* arg, bool blockLocksSync) {
  block_ = block;
  blockArg_ = arg;
  blockLocksSync_ = blockLocksSync;
  callWithRegistersSaved(&SafepointRecord::blockWithRegistersSaved, this);
}

void SafepointRecord::blockWithRegistersSaved(void* stackPosition, void* self) {
  auto* r = static_cast<SafepointRecord*>(self);
  r->stackPosition_.store(reinterpret_cast<uintptr_t>(stackPosition), std::memory_order_relaxed);
  // The same barrier as the safepoint wait's: a requester that sees
  // "stopped" sees the stack position.
  r->state_.exchange(kStopped, std::memory_order_seq_cst);
  r->block_(r->blockArg_);
  if (r->blockLocksSync_) {
    r->state_.store(kRunning, std::memory_order_seq_cst);
    r->sync_->condition.notify_all();
    return;
  }
  std::lock_guard<std::mutex> lock(r->sync_->mutex);
  r->state_.store(kRunning, std::memory_order_seq_cst);
  r->sync_->condition.notify_all();
}

}  // namespace tq
