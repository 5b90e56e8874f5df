// The safepoint monitor of a worker group: the list of records of the
// threads that run script in the group, and the operation that brings every
// one of them to a safepoint and runs a task while they wait.
//
// A thread takes part while it runs script: a SafepointScope around each
// entry into script code makes its record (holding the core whose interrupt
// word a requester raises) and registers it; leaving the scope unregisters
// it. runTask marks the caller safe, raises a safepoint request (reason 3)
// on every other record that is running, waits until every record says
// stopped (each thread parks at its next interrupt poll, or is already
// blocked in a safe region), runs the task and lets them go.
//
// The monitor's mutex is the group's SafepointSync, the one the parked
// threads block on; it is not recursive, so a task must not register,
// unregister or request another task. Records belong to their threads: the
// monitor never frees one, and its destruction leaves records still linked
// alone.
#pragma once

#include <atomic>
#include <cstdint>

#include "vm/core/errors/safepoint_record.h"
#include "vm/exec/safepoint/processor_count.h"

namespace tq {

class CallStackCore;

class SafepointTask {
 public:
  virtual ~SafepointTask() = default;
  virtual void run() = 0;
};

class SafepointMonitor {
 public:
  explicit SafepointMonitor(ProcessorCountQuery query = onlineProcessors);
  ~SafepointMonitor() = default;
  SafepointMonitor(const SafepointMonitor&) = delete;
  SafepointMonitor& operator=(const SafepointMonitor&) = delete;

  SafepointSync* sync() { return &sync_; }
  int32_t processorCount() const { return processorCount_; }

  // The owning thread, with record just made (its current record): the
  // thread's record before it says stopped while this one lives.
  void registerThread(SafepointRecord* record);
  // The owning thread, before the record goes: the record before it says
  // running again (once any safepoint in progress has ended).
  void unregisterThread(SafepointRecord* record);

  // Runs task while every other registered thread is stopped.
  void runTask(SafepointTask& task);

  // For tests and diagnostics (under the mutex).
  int32_t recordCount();
  bool taskRunning() const { return requesting_.load(std::memory_order_acquire); }

 private:
  SafepointRecord* head_ = nullptr;
  SafepointSync sync_;
  std::atomic<bool> requesting_{false};
  int32_t processorCount_;
};

// Registers a record of the calling thread for its lifetime.
class SafepointScope {
 public:
  SafepointScope(SafepointMonitor* monitor, CallStackCore* core, int32_t workerId);
  ~SafepointScope();
  SafepointScope(const SafepointScope&) = delete;
  SafepointScope& operator=(const SafepointScope&) = delete;
  SafepointRecord& record() { return record_; }

 private:
  SafepointMonitor* monitor_;
  SafepointRecord record_;
};

}  // namespace tq
