// The per-thread record of a thread that takes part in safepoints, and the
// wait a script thread makes when another thread requested one.
//
// A thread that wants every other thread of its group stopped (to collect a
// shared heap, for instance) takes the group's mutex, raises a safepoint
// request (interrupt reason 3) on each of their cores and waits on the
// condition until every record says stopped. Each script thread, at its next
// interrupt poll, runs waitAtSafepoint: it publishes where its stack ends
// (with its registers spilled below that point, so that a scan of the parked
// stack sees every pointer the thread held), says stopped, blocks on the mutex
// until the requester releases it, says running again and wakes the
// condition's waiters.
//
// Only the waiting side exists yet. The monitor that keeps the group's list
// of records, raises the requests and runs the stop-the-world task is not
// built; neither is any registration of threads beyond this record.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tq {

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

 private:
  static void waitWithRegistersSaved(void* stackPosition, void* self);

  std::atomic<uintptr_t> stackPosition_{0};
  std::atomic<int32_t> state_{kRunning};
  SafepointSync* sync_;
  SafepointRecord* previous_;
};

}  // namespace tq
