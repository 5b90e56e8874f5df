// Test fixtures of the worker group: an isolate whose body a test supplies,
// a group that makes them (and threads that fail to start or wait at their
// entry), and a core that, as the player's will, makes the group and binds
// itself to the primordial isolate, or binds itself to a worker's.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/workers/aggregate.h"
#include "vm/exec/workers/isolate.h"

namespace tq::testing {

inline void waitUntil(const std::function<bool()>& done) {
  while (!done()) std::this_thread::yield();
}

// A collector entered on the calling thread, for a core of its own.
class ThreadHeap {
 public:
  ThreadHeap() {
    // Threads of one test may each be the first to need the process heap;
    // making it is a start-up step and must not race.
    static std::mutex heapLock;
    {
      std::lock_guard<std::mutex> hold(heapLock);
      if (!processHeap()) heapInit(HeapConfig());
    }
    collector_ = std::make_unique<Collector>();
    scope_ = std::make_unique<CollectorEnterScope>(collector_.get());
  }
  ~ThreadHeap() {
    scope_.reset();
    collector_.reset();
  }
  Collector* c() { return collector_.get(); }

 private:
  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CollectorEnterScope> scope_;
};

class TestIsolate final : public Isolate {
 public:
  using Isolate::Isolate;
  Atom createWorkerObject(Toplevel*) override { return atomFromInt32(id()); }
  // As the player's worker body: with a core of its own (made and bound on
  // this thread, its builtin toplevel made at once), the test's body, then
  // the end of the run while the core still exists.
  void doRun() override;
  void stateChanged(int32_t state) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      states_.push_back(state);
    }
    if (onState) onState(state);
  }
  void signalExitRequested() override { exitSignals.fetch_add(1); }
  std::vector<int32_t> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }

  // Runs on the isolate's thread (in state 4 with a core, else 3).
  std::function<void(TestIsolate&)> body;
  // Called after each state change, under the group's state lock.
  std::function<void(int32_t)> onState;
  bool withCore = false;
  std::atomic<ScriptCore*> workerCore{nullptr};
  std::atomic<int32_t> exitSignals{0};

 private:
  std::mutex mutex_;
  std::vector<int32_t> states_;
};

// Holds its thread at the entry until opened.
class GatedThread final : public IsolateThread {
 public:
  GatedThread(Isolate* isolate, std::atomic<bool>* gate) : IsolateThread(isolate), gate_(gate) {}

 protected:
  void body() override {
    while (!gate_->load()) std::this_thread::yield();
    IsolateThread::body();
  }

 private:
  std::atomic<bool>* gate_;
};

class FailingThread final : public IsolateThread {
 public:
  using IsolateThread::IsolateThread;
  bool start() override { return false; }
};

class TestAggregate final : public Aggregate {
 public:
  TestIsolate* newTestIsolate(Isolate* parent) { return static_cast<TestIsolate*>(newIsolate(parent)); }

  enum class Threads { kReal, kGated, kFailing };
  Threads threads = Threads::kReal;
  std::atomic<bool> gate{false};

 protected:
  Isolate* createIsolateObject(int32_t id, int32_t parentId) override {
    return new TestIsolate(id, parentId, this);
  }
  std::unique_ptr<IsolateThread> createIsolateThread(Isolate* isolate) override {
    switch (threads) {
      case Threads::kGated:
        return std::make_unique<GatedThread>(isolate, &gate);
      case Threads::kFailing:
        return std::make_unique<FailingThread>(isolate);
      case Threads::kReal:
        break;
    }
    return Aggregate::createIsolateThread(isolate);
  }
};

// A core as the player makes it: without an isolate it is the main
// player's (it makes the group and takes the primordial isolate, ready at
// once); with one it is that worker's.
class WorkerTestCore final : public ScriptCore {
 public:
  // `exec` (an ExecutionManager) runs the core's methods; without one
  // nothing runs.
  explicit WorkerTestCore(Collector* c, Isolate* isolate = nullptr, void* exec = nullptr)
      : ScriptCore(c, 0), exec_(exec) {
    if (isolate) {
      group_ = isolate->aggregate();
      group_->bindCore(this, isolate);
      return;
    }
    main_ = true;
    group_ = new TestAggregate();
    Isolate* primordial = group_->newIsolate(nullptr);
    group_->bindCorePrimordial(primordial, this);
    group_->setIsolateState(primordial, kWorkerToplevelReady);
  }
  // The main player's shutdown: the group's, then its own isolate's end,
  // then the wait for every worker.
  ~WorkerTestCore() override {
    Isolate* own = isolateOfCore(this);
    if (main_) {
      group_->shutdown();
      if (own) {
        group_->isolateFinished(own);
        group_->unbindCore(own);
      }
      group_->awaitIsolates();
    } else if (own) {
      group_->unbindCore(own);
    }
  }
  void* createToplevel(void*) override { return nullptr; }
  void* createExecutionManager(void*) override { return exec_; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(Toplevel*, int32_t reason) override { delivered.fetch_add(reason); }
  // The stack check is the core's own: Error 1023 past the thread's limit
  // (or one a test sets).
  int32_t isolateId() override {
    Isolate* own = isolateOfCore(this);
    return own ? own->id() : -1;
  }

  // The builtin compatibility set's level: set before initBuiltins to run
  // the builtins under an older set (-1: the core's own choice).
  CompatibilityFlags* createCompatibility(int32_t level) override {
    return ScriptCore::createCompatibility(builtinCompatibilityLevel >= 0 ? builtinCompatibilityLevel : level);
  }
  int32_t builtinCompatibilityLevel = -1;

  TestAggregate* group() { return static_cast<TestAggregate*>(group_.get()); }
  std::atomic<int32_t> delivered{0};

 private:
  SharedRef<Aggregate> group_;
  void* exec_;
  bool main_ = false;
};

inline void TestIsolate::doRun() {
  if (!withCore) {
    if (body) body(*this);
    aggregate()->isolateFinished(this);
    aggregate()->unbindCore(this);
    return;
  }
  ThreadHeap heap;
  auto* core = new WorkerTestCore(heap.c(), this);
  workerCore.store(core);
  workerToplevelCreated(core);
  if (body) body(*this);
  aggregate()->isolateFinished(this);
  aggregate()->unbindCore(this);
  workerCore.store(nullptr);
  delete core;
}

}  // namespace tq::testing
