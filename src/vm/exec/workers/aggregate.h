// The worker group: every isolate of the process belongs to one Aggregate,
// which hands out their ids, keeps them in its table, drives their state
// machine, starts and ends their threads, and runs tasks at safepoints.
//
// The main player's core makes the group when it is made without an
// isolate, takes the primordial isolate (newIsolate without a parent), binds
// itself to it and sets it to toplevel ready. Every further isolate is a
// worker made by script and started on a thread of its own.
//
// Locks, in the order they nest: the state lock, the table lock, an
// isolate's wait or shared-property lock, a monitor's mutex; the safepoint
// monitor's mutex under the table lock. All are recursive but the safepoint
// monitor's, and every one is taken safepoint-aware.
//
// Seams: the concrete isolate class is the player's (createIsolateObject);
// listing workers hands each Worker object to the caller, which builds the
// script Vector once vectors exist; reloading domain memory visits the cores
// whose domain environments the byte arrays walk.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "vm/core/values/atom.h"
#include "vm/exec/safepoint/safepoint_monitor.h"
#include "vm/exec/workers/fair_monitor.h"
#include "vm/exec/workers/isolate.h"
#include "vm/exec/workers/isolate_thread.h"
#include "vm/exec/workers/shared_ref_counted.h"

namespace tq {

class ScriptCore;
class Toplevel;

class Aggregate : public SharedRefCounted {
 public:
  static constexpr int32_t kLastId = 2147483647;

  explicit Aggregate(ProcessorCountQuery processors = onlineProcessors);
  ~Aggregate() override;

  // A new isolate in state 1 whose parent is parent (null: the primordial
  // one); null once shutdown began.
  Isolate* newIsolate(Isolate* parent);
  // Starts the isolate's thread: state 2, or 7 with the failed flag when the
  // thread cannot start.
  bool startIsolate(Isolate* isolate);
  // Not retained.
  Isolate* findIsolate(int32_t id);
  int32_t getIsolateState(Isolate* isolate);
  void setIsolateState(Isolate* isolate, int32_t state);
  void bindCore(ScriptCore* core, Isolate* isolate);
  void bindCorePrimordial(Isolate* isolate, ScriptCore* core);
  void unbindCore(Isolate* isolate);
  // The host, when a worker's run ends or a player shuts down.
  void isolateFinished(Isolate* isolate);
  // Worker.terminate and the player's exit path. Answers whether a running
  // worker was asked to end; when the worker is the caller's own, unwinds
  // with the uncatchable error 1513 instead.
  bool isolateRequestExit(int32_t id, Toplevel* caller);
  void beginShutdown();
  void shutdown();
  // Waits until no isolate is active, then joins every thread.
  void awaitIsolates();
  // Part of an isolate's destruction: joins its thread unless it is the
  // calling thread.
  void releaseIsolateThread(Isolate* isolate);
  // Hands the Worker object of every isolate in state 4 (the one the
  // toplevel already wraps, else a new one) to append.
  void listWorkers(Toplevel* toplevel, void (*append)(void* context, Atom worker), void* context);
  // Calls visit with every isolate of the table, under the table lock,
  // until it answers false.
  void visitIsolates(bool (*visit)(void* context, Isolate* isolate), void* context);
  // Runs task while every other script thread of the group is parked.
  void runSafepointTask(SafepointTask& task);
  // Calls reload with the core of every isolate in state 4, under the table
  // lock (a shared byte array's buffer moved: each core's domain memory that
  // views it must be told).
  void reloadDomainMemory(void (*reload)(void* context, ScriptCore* core), void* context);

  // Never returns: Error 1513, which no script handler can catch and which
  // telemetry does not report.
  [[noreturn]] virtual void throwWorkerTerminated(Toplevel* toplevel);
  // After a wait that returned interrupted: delivers the script timeout
  // when that was the reason, else unwinds with 1513.
  void handleInterruptedWait(Toplevel* toplevel);

  SafepointMonitor& safepointMonitor() { return safepoints_; }
  int32_t primordialId() const { return primordialId_.load(std::memory_order_acquire); }
  int32_t activeCount();
  bool shuttingDown() const { return shuttingDown_.load(std::memory_order_acquire); }
  int32_t isolateCount();
  // Where the id counter stands (tests seed it to reach the wrap).
  void setNextIsolateId(int32_t next);

 protected:
  // The concrete isolate (the player's class), not yet retained.
  virtual Isolate* createIsolateObject(int32_t id, int32_t parentId) = 0;
  virtual std::unique_ptr<IsolateThread> createIsolateThread(Isolate* isolate);

 private:
  friend class Isolate;

  // run's first step: state 3 (true), or 6 when the isolate was interrupted
  // before it began.
  bool enterStartCode(Isolate* isolate);
  int32_t nextIsolateId();
  void interruptCore(Isolate* isolate);
  // Clears the isolate's core pointer (under the state lock).
  void forgetCore(Isolate* isolate);

  WaitNotifyMonitor stateMonitor_;
  int32_t nextId_ = 1;
  bool idWrapped_ = false;
  std::unordered_map<int32_t, SharedRef<Isolate>> isolates_;  // under the table lock
  WaitNotifyMonitor tableMonitor_;
  std::atomic<int32_t> primordialId_{0};
  int32_t activeCount_ = 0;  // under the state lock
  SafepointMonitor safepoints_;
  std::atomic<bool> shuttingDown_{false};
  std::unordered_map<int32_t, std::unique_ptr<IsolateThread>> threads_;  // under the table lock
};

}  // namespace tq
