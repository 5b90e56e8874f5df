// The per-thread record of a thread that takes part in safepoints, and the
// wait a script thread makes when another thread requested one.
//
// A thread that wants every other thread of its group stopped (to collect a
// shared heap, for instance) takes the group's mutex, raises a safepoint
// request (interrupt reason 3) on each of their cores and waits until every
// record says stopped. Each script thread, at its next
// interrupt poll, runs waitAtSafepoint: it publishes where its stack ends
// (with its registers spilled below that point, so that a scan of the parked
// stack sees every pointer the thread held), says stopped, blocks on the mutex
// until the requester releases it, says running again and wakes the
// condition's waiters.
//
// A record may also carry the core it stops (whose interrupt word a requester
// raises) and its worker's id; the group's safepoint monitor links such
// records into its list while the thread runs script. A thread that blocks
// for long (on a lock or a condition) runs the blocking call as a safe
// region (blockSafely), so that a safepoint never waits for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tq {

class CallStackCore;

// Shared by the threads of one safepoint group.
struct SafepointSync {
  std::mutex mutex;
  std::condition_variable condition;
};

class SafepointRecord {
 public:
  enum State : int32_t { kRunning = 0, kStopped = 1 };

  // Becomes the calling thread's record until destroyed (which restores the
  // record the thread had before). Lives on that thread's stack.
  explicit SafepointRecord(SafepointSync* sync);
  // A record a requester can stop: reason 3 goes to core's interrupt word.
  SafepointRecord(SafepointSync* sync, CallStackCore* core, int32_t workerId);
  ~SafepointRecord();
  SafepointRecord(const SafepointRecord&) = delete;
  SafepointRecord& operator=(const SafepointRecord&) = delete;

  // The calling thread's record, or null when it takes no part.
  static SafepointRecord* current();

  // The safepoint wait callback; the owning thread only.
  void waitAtSafepoint();

  State state() const { return State(state_.load(std::memory_order_acquire)); }
  // The lowest stack address to scan while stopped (0 before the first wait).
  uintptr_t stackPosition() const { return stackPosition_.load(std::memory_order_acquire); }
  SafepointSync* sync() const { return sync_; }
  CallStackCore* core() const { return core_; }
  int32_t workerId() const { return workerId_; }
  // The thread's record before this one (restored when this one goes).
  SafepointRecord* outer() const { return previous_; }

  // Runs block(arg) as a safe region of the owning thread: registers
  // spilled, stack position published, the record says stopped. Afterwards
  // the record says running again under sync's mutex (a safepoint in
  // progress holds it, so the thread cannot run on before the task ends).
  // When block's job was to lock that very mutex, set blockLocksSync: the
  // mutex then stays locked on return instead of being taken a second time.
  // The owning thread only, while the record says running.
  void blockSafely(void (*block)(void*), void* arg, bool blockLocksSync = false);
  // Marks the record stopped or running without a wait: the thread's outer
  // record while an inner one lives, and a requester's own record while its
  // task runs. markRunning must be called with sync's mutex held.
  void markStopped() { state_.store(kStopped, std::memory_order_seq_cst); }
  void markRunning() { state_.store(kRunning, std::memory_order_seq_cst); }

  // The list links of the monitor the record is registered with; touched
  // only under that monitor's mutex.
  SafepointRecord* listPrevious = nullptr;
  SafepointRecord* listNext = nullptr;
  void* listOwner = nullptr;

 private:
  static void waitWithRegistersSaved(void* stackPosition, void* self);
  static void blockWithRegistersSaved(void* stackPosition, void* self);

  std::atomic<uintptr_t> stackPosition_{0};
  std::atomic<int32_t> state_{kRunning};
  SafepointSync* sync_;
  SafepointRecord* previous_;
  CallStackCore* core_ = nullptr;
  int32_t workerId_ = -1;
  // The safe region in progress (blockSafely).
  void (*block_)(void*) = nullptr;
  void* blockArg_ = nullptr;
  bool blockLocksSync_ = false;
};

}  // namespace tq
