#include "vm/exec/safepoint/safepoint_monitor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "vm/core/errors/call_stack.h"
#include "vm/exec/safepoint/safepoint_lock.h"

namespace tq {

SafepointMonitor::SafepointMonitor(ProcessorCountQuery query)
    : processorCount_(processorCountFrom(query)) {}

void SafepointMonitor::registerThread(SafepointRecord* record) {
  if (!record->core()) {
    // A running record nobody can ask to stop would hold up every safepoint.
    std::fputs("internal error: a safepoint record without a core\n", stderr);
    std::abort();
  }
  // The outer record is safe from now on, before the mutex is taken, so a
  // safepoint in progress does not wait for this thread meanwhile.
  if (SafepointRecord* outer = record->outer()) outer->markStopped();
  lockSafepointAware(sync_.mutex);
  record->listPrevious = nullptr;
  record->listNext = head_;
  if (head_) head_->listPrevious = record;
  head_ = record;
  record->listOwner = this;
  sync_.condition.notify_all();
  sync_.mutex.unlock();
}

void SafepointMonitor::unregisterThread(SafepointRecord* record) {
  lockSafepointAware(sync_.mutex);
  if (record->listOwner == this) {
    if (record->listPrevious)
      record->listPrevious->listNext = record->listNext;
    else
      head_ = record->listNext;
    if (record->listNext) record->listNext->listPrevious = record->listPrevious;
    record->listPrevious = record->listNext = nullptr;
    record->listOwner = nullptr;
  }
  sync_.condition.notify_all();
  sync_.mutex.unlock();
  if (SafepointRecord* outer = record->outer()) {
    // Under the outer record's mutex: a safepoint in progress ends first.
    std::mutex& m = outer->sync()->mutex;
    lockSafepointAware(m);
    outer->markRunning();
    outer->sync()->condition.notify_all();
    m.unlock();
  }
}

int32_t SafepointMonitor::recordCount() {
  std::lock_guard<std::mutex> lock(sync_.mutex);
  int32_t n = 0;
  for (SafepointRecord* r = head_; r; r = r->listNext) ++n;
  return n;
}

void SafepointMonitor::runTask(SafepointTask& task) {
  std::unique_lock<std::mutex> lock(sync_.mutex, std::defer_lock);
  lockSafepointAware(sync_.mutex);
  lock = std::unique_lock<std::mutex>(sync_.mutex, std::adopt_lock);
  SafepointRecord* own = SafepointRecord::current();
  if (own && own->listOwner != this) own = nullptr;
  for (;;) {
    if (own) own->markStopped();
    requesting_.store(true, std::memory_order_release);
    bool blocked = false;
    for (SafepointRecord* r = head_; r; r = r->listNext) {
      if (r == own || r->state() != SafepointRecord::kRunning) continue;
      int32_t before = r->core()->requestSafepoint();
      if (before != kNoInterrupt && before != kSafepointRequest) {
        blocked = true;
        break;
      }
    }
    if (!blocked) break;
    // Another reason (a timeout, a termination) is pending on a core: its
    // thread handles it first. Back off and retry. The wait is bounded: the
    // thread that clears that reason does not signal this condition, and a
    // thread that catches its timeout stays registered.
    if (own) own->markRunning();
    requesting_.store(false, std::memory_order_release);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    waitSafepointAware(sync_.condition, lock, &deadline);
  }
  // A busy wait: the parked threads need no signal to be seen, and the
  // request is short. With one processor, yield on every check.
  for (SafepointRecord* r = head_; r; r = r->listNext) {
    uint32_t spins = 0;
    while (r->state() == SafepointRecord::kRunning)
      if (processorCount_ == 1 || (++spins & 127) == 0) std::this_thread::yield();
  }
  if (own) own->core()->clearSafepointRequest();
  task.run();
  if (own) own->markRunning();
  requesting_.store(false, std::memory_order_release);
  sync_.condition.notify_all();
}

SafepointScope::SafepointScope(SafepointMonitor* monitor, CallStackCore* core, int32_t workerId)
    : monitor_(monitor), record_(monitor->sync(), core, workerId) {
  monitor_->registerThread(&record_);
  if (core) core->refreshSharedState();
}

SafepointScope::~SafepointScope() {
  monitor_->unregisterThread(&record_);
}

}  // namespace tq
