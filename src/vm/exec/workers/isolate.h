// An isolate: the virtual machine's side of one worker (or of the main
// player, the group's primordial isolate). It belongs to one Aggregate, has
// an id in it, runs on a thread of its own with a core of its own, and moves
// through the worker states below; the group drives every transition.
//
// The player's isolate subclass implements the abstract operations (the
// worker's body, its script Worker object) and the notifications; here the
// base answers as a worker without a player would.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vm/core/values/atom.h"
#include "vm/exec/workers/channel_item.h"
#include "vm/exec/workers/shared_ref_counted.h"

namespace tq {

class Aggregate;
class FairMonitor;
class ScriptCore;
class Toplevel;

enum WorkerState : int32_t {
  kWorkerNew = 1,
  kWorkerStarting = 2,        // startIsolate, once the thread started
  kWorkerStartCode = 3,       // run, on the new thread, before doRun
  kWorkerToplevelReady = 4,   // the core made its builtin toplevel
  kWorkerExitRequested = 5,   // termination, shutdown or the player's abort
  kWorkerFinished = 6,
  kWorkerFailedToStart = 7,   // the thread could not be started
  kWorkerUnused = 8,          // entered by nothing; hosts treat it like 6 and 9
  kWorkerEndedByHost = 9,     // the worker's body ended in an uncaught exception
};

class Isolate : public SharedRefCounted {
 public:
  Isolate(int32_t id, int32_t parentId, Aggregate* aggregate);
  ~Isolate() override;

  // The thread's entry: holds a reference to itself meanwhile, drops the one
  // startIsolate took for the thread, then runs doRun in state 3 (or only
  // finishes when the isolate was interrupted before it began).
  virtual void run();
  // A private copy of the worker's movie bytes.
  virtual void setCode(const uint8_t* bytes, uint32_t length);
  // This isolate's script Worker object for a toplevel.
  virtual Atom createWorkerObject(Toplevel* toplevel) = 0;
  virtual bool hasFinished() { return state() > kWorkerExitRequested; }
  virtual void signalExitRequested() {}
  // The worker's body (binds its core, loads and runs its movie).
  virtual void doRun() = 0;
  // The last step of every state change, under the group's state lock.
  virtual void stateChanged(int32_t /*state*/) {}
  // Drops every shared property, then wakes the isolate's waits.
  virtual void stop();
  // The item a script value crosses in; null stands for undefined. The base
  // makes none: the player's isolate makes its workers' and channels' items
  // and asks vm/builtins/channel's makeValueItem for every other value.
  virtual ChannelItem* makeChannelItem(Toplevel* toplevel, Atom value);

  // Sets the interrupted flag (for good), under the wait lock and, while
  // the isolate waits, the waited monitor's mutex. Waking the wait is
  // wakeWaits.
  void interrupt();
  void wakeWaits();

  // Takes ownership of item; null removes the key.
  void setSharedProperty(std::string_view key, ChannelItem* item);
  // The item's value for the toplevel, materialized afresh; undefined when
  // the key is absent. A script exception on the way unlocks and propagates.
  Atom getSharedProperty(std::string_view key, Toplevel* toplevel);

  // Readable by the host without a lock (the group's getIsolateState reads
  // the state under its lock).
  int32_t state() const { return state_.load(std::memory_order_acquire); }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }
  int32_t id() const { return id_; }
  int32_t parentId() const { return parentId_.load(std::memory_order_acquire); }
  bool isPrimordial() const;
  Aggregate* aggregate() const { return aggregate_.get(); }
  // The core that runs the isolate while one is bound.
  ScriptCore* core() const { return core_.load(std::memory_order_acquire); }
  // The monitor the isolate's thread waits on now, or null.
  FairMonitor* currentWaitMonitor();

  struct CodeBlock {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
  };
  const std::vector<CodeBlock>& codeBlocks() const { return code_; }

 private:
  friend class Aggregate;
  friend class WaitRecord;

  std::vector<CodeBlock> code_;
  const int32_t id_;
  std::atomic<int32_t> parentId_;
  std::recursive_mutex sharedLock_;
  // Shared ownership only so that a get in progress keeps its item when the
  // script it runs replaces or removes the property.
  std::unordered_map<std::string, std::shared_ptr<ChannelItem>> shared_;
  std::atomic<ScriptCore*> core_{nullptr};
  // The core that holds a counted reference to this isolate (under the
  // group's state lock); stays after isolateFinished forgets core_.
  ScriptCore* boundCore_ = nullptr;
  FairMonitor* waitMonitor_ = nullptr;  // under waitLock_
  std::recursive_mutex waitLock_;
  SharedRef<Aggregate> aggregate_;
  std::atomic<int32_t> state_{kWorkerNew};
  std::atomic<bool> failed_{false};
  std::atomic<bool> interrupted_{false};
};

// The isolate a core runs while the group has it bound, or null.
Isolate* isolateOfCore(const ScriptCore* core);

// The worker step of making a core's builtin toplevel: a core that runs a
// worker still in its start code (state 3) moves it to toplevel ready (4).
// Nothing for a core without an isolate or in any other state.
void workerToplevelCreated(ScriptCore* core);

}  // namespace tq
