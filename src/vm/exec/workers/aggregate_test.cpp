#include "vm/exec/workers/aggregate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vm/core/errors/exception.h"
#include "vm/exec/workers/diagnostic_log.h"
#include "vm/exec/workers/fair_monitor.h"
#include "vm/exec/workers/test_support.h"

namespace tq::testing {
namespace {

using States = std::vector<int32_t>;

class GroupTest : public ::testing::Test {
 protected:
  void SetUp() override { group_ = new TestAggregate(); }
  void TearDown() override {
    group_->shutdown();
    group_->awaitIsolates();
    group_.reset();
  }
  TestAggregate* group() { return static_cast<TestAggregate*>(group_.get()); }
  // A worker whose body waits until its isolate is interrupted.
  static void waitUntilInterrupted(TestIsolate& self) {
    FairMonitor monitor;
    WaitRecord record(&monitor, &self);
    while (record.wait(-1) != WaitRecord::kInterrupted) {
    }
  }

  SharedRef<Aggregate> group_;
};

// The player's main core makes the group and is bound to the primordial
// isolate, ready from the start.
TEST(PrimordialTest, TheMainCoreMakesTheGroupAndIsBoundToThePrimordialIsolate) {
  ThreadHeap heap;
  auto* core = new WorkerTestCore(heap.c());
  TestAggregate* group = core->group();
  auto* primordial = static_cast<TestIsolate*>(isolateOfCore(core));
  ASSERT_NE(primordial, nullptr);
  EXPECT_EQ(primordial->id(), 1);
  EXPECT_EQ(primordial->parentId(), 0);
  EXPECT_TRUE(primordial->isPrimordial());
  EXPECT_EQ(group->primordialId(), 1);
  EXPECT_EQ(primordial->core(), core);
  EXPECT_EQ(core->isolateId(), 1);
  EXPECT_EQ(primordial->states(), States({kWorkerToplevelReady}));
  EXPECT_EQ(group->activeCount(), 1);
  // Making a toplevel again changes nothing outside the start code.
  workerToplevelCreated(core);
  EXPECT_EQ(primordial->states(), States({kWorkerToplevelReady}));
  // A worker's parent is the primordial isolate.
  Isolate* worker = group->newIsolate(primordial);
  EXPECT_EQ(worker->id(), 2);
  EXPECT_EQ(worker->parentId(), 1);
  EXPECT_FALSE(worker->isPrimordial());
  delete core;
}

TEST_F(GroupTest, IdsCountUpAndWrapSkippingIdsInTheTable) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(group()->newIsolate(nullptr)->id());
  EXPECT_EQ(ids, std::vector<int32_t>({1, 2, 3}));
  group()->setNextIsolateId(Aggregate::kLastId - 1);
  EXPECT_EQ(group()->newIsolate(nullptr)->id(), Aggregate::kLastId - 1);
  // The top id is never handed out: back to 1, past the ids in the table.
  EXPECT_EQ(group()->newIsolate(nullptr)->id(), 4);
  // A search that meets the top goes on from 1 (1 to 4 are taken).
  group()->setNextIsolateId(Aggregate::kLastId - 1);
  EXPECT_EQ(group()->newIsolate(nullptr)->id(), 5);
  // Once wrapped, ids freed by termination come back.
  // (Driven by hand: no thread runs it.)
  SharedRef<Isolate> freed(group()->findIsolate(2));
  group()->setIsolateState(freed.get(), kWorkerStartCode);
  EXPECT_TRUE(group()->isolateRequestExit(2, nullptr));
  EXPECT_EQ(group()->findIsolate(2), nullptr);
  group()->isolateFinished(freed.get());
  group()->setNextIsolateId(1);
  EXPECT_EQ(group()->newIsolate(nullptr)->id(), 2);
}

// A terminated worker leaves the table at once but its thread stays in the
// thread table until it is joined: its id is not handed out again before
// then (starting the new worker would replace, and join, that thread under
// the group's locks, which the ending worker still needs).
TEST_F(GroupTest, WrappedIdsSkipWorkersWhoseThreadsStillRun) {
  TestIsolate* ending = group()->newTestIsolate(nullptr);
  SharedRef<Isolate> keep(ending);
  std::atomic<bool> mayEnd{false};
  ending->body = [&](TestIsolate& self) {
    waitUntilInterrupted(self);
    waitUntil([&] { return mayEnd.load(); });
  };
  ASSERT_TRUE(group()->startIsolate(ending));
  waitUntil([&] { return ending->currentWaitMonitor() != nullptr; });
  EXPECT_TRUE(group()->isolateRequestExit(ending->id(), nullptr));
  EXPECT_EQ(group()->findIsolate(ending->id()), nullptr);
  group()->setNextIsolateId(Aggregate::kLastId);
  int32_t next = group()->newIsolate(nullptr)->id();
  mayEnd.store(true);
  EXPECT_NE(next, ending->id());
  waitUntil([&] { return group()->getIsolateState(ending) == kWorkerFinished; });
}

// 1 -> 2 -> 3 -> 4 -> 5 -> 6 with the real drivers: startIsolate, run,
// the worker core's toplevel, termination from another isolate, and the
// end of the worker's body.
TEST_F(GroupTest, WorkerLifecycleWithItsDrivers) {
  ThreadHeap heap;
  group()->threads = TestAggregate::Threads::kGated;
  TestIsolate* worker = group()->newTestIsolate(nullptr);
  SharedRef<Isolate> keep(worker);
  std::atomic<int32_t> stateInBody{0};
  worker->withCore = true;
  worker->body = [&](TestIsolate& self) {
    stateInBody.store(self.state());
    waitUntilInterrupted(self);
  };
  EXPECT_EQ(worker->state(), kWorkerNew);
  const uint8_t code[] = {1, 2, 3};
  worker->setCode(code, 3);
  ASSERT_TRUE(group()->startIsolate(worker));
  EXPECT_EQ(group()->getIsolateState(worker), kWorkerStarting);
  std::vector<Atom> listed;
  group()->listWorkers(nullptr, [](void* v, Atom w) { static_cast<std::vector<Atom>*>(v)->push_back(w); },
                       &listed);
  EXPECT_TRUE(listed.empty());  // state 2 is not listed

  group()->gate.store(true);
  waitUntil([&] { return stateInBody.load() != 0; });
  EXPECT_EQ(stateInBody.load(), kWorkerToplevelReady);
  group()->listWorkers(nullptr, [](void* v, Atom w) { static_cast<std::vector<Atom>*>(v)->push_back(w); },
                       &listed);
  EXPECT_EQ(listed, std::vector<Atom>({atomFromInt32(worker->id())}));
  EXPECT_EQ(worker->codeBlocks().size(), 1u);
  EXPECT_EQ(std::memcmp(worker->codeBlocks()[0].bytes.get(), code, 3), 0);

  // Another isolate's termination: true at once, the worker ends by itself.
  EXPECT_TRUE(group()->isolateRequestExit(worker->id(), nullptr));
  EXPECT_EQ(group()->findIsolate(worker->id()), nullptr);
  // Read under the state lock: the change has been announced too.
  waitUntil([&] { return group()->getIsolateState(worker) == kWorkerFinished; });
  EXPECT_EQ(worker->states(), States({kWorkerStarting, kWorkerStartCode, kWorkerToplevelReady,
                                      kWorkerExitRequested, kWorkerFinished}));
  EXPECT_EQ(worker->exitSignals.load(), 1);
  EXPECT_TRUE(worker->interrupted());
  EXPECT_EQ(worker->core(), nullptr);
  group()->awaitIsolates();
  EXPECT_EQ(group()->activeCount(), 0);
  EXPECT_EQ(worker->refCount(), 1);  // only the test's
}

TEST_F(GroupTest, FailedStartsAndHostEnds) {
  // A thread that cannot start: 7, failed, no longer active.
  group()->threads = TestAggregate::Threads::kFailing;
  TestIsolate* failing = group()->newTestIsolate(nullptr);
  EXPECT_FALSE(group()->startIsolate(failing));
  EXPECT_EQ(failing->state(), kWorkerFailedToStart);
  EXPECT_TRUE(failing->failed());
  EXPECT_EQ(group()->activeCount(), 0);

  // The host ends a worker whose body failed: 9 stays through the end of
  // the run.
  group()->threads = TestAggregate::Threads::kReal;
  TestIsolate* ended = group()->newTestIsolate(nullptr);
  ended->body = [](TestIsolate& self) { self.aggregate()->setIsolateState(&self, kWorkerEndedByHost); };
  SharedRef<Isolate> keep(ended);
  ASSERT_TRUE(group()->startIsolate(ended));
  group()->awaitIsolates();
  EXPECT_EQ(ended->states(), States({kWorkerStarting, kWorkerStartCode, kWorkerEndedByHost}));
  EXPECT_TRUE(ended->interrupted());
  EXPECT_EQ(ended->exitSignals.load(), 1);
  EXPECT_EQ(group()->activeCount(), 0);
}

// Terminated between its start and its run: run only finishes it.
TEST_F(GroupTest, WorkerInterruptedBeforeItRunsOnlyFinishes) {
  group()->threads = TestAggregate::Threads::kGated;
  TestIsolate* worker = group()->newTestIsolate(nullptr);
  SharedRef<Isolate> keep(worker);
  bool ran = false;
  worker->body = [&](TestIsolate&) { ran = true; };
  ASSERT_TRUE(group()->startIsolate(worker));
  EXPECT_TRUE(group()->isolateRequestExit(worker->id(), nullptr));
  EXPECT_EQ(worker->state(), kWorkerExitRequested);
  EXPECT_EQ(group()->findIsolate(worker->id()), nullptr);
  group()->gate.store(true);
  group()->awaitIsolates();
  EXPECT_FALSE(ran);
  EXPECT_EQ(worker->states(), States({kWorkerStarting, kWorkerExitRequested, kWorkerFinished}));
}

// Shutdown while the new thread is between its look at the interrupted flag
// and its state change: the worker must stay finished and never run.
TEST_F(GroupTest, ShutdownAsTheThreadEntersRunKeepsTheWorkerFinished) {
  group()->threads = TestAggregate::Threads::kGated;
  TestIsolate* worker = group()->newTestIsolate(nullptr);
  SharedRef<Isolate> keep(worker);
  std::atomic<bool> ran{false};
  worker->body = [&](TestIsolate&) { ran.store(true); };
  worker->onState = [&](int32_t state) {
    if (state != kWorkerStarting) return;
    // Still under the state lock of startIsolate: let the thread into run,
    // give it time to reach the state lock, then shut down.
    group()->gate.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    group()->beginShutdown();
  };
  ASSERT_TRUE(group()->startIsolate(worker));
  group()->awaitIsolates();
  EXPECT_FALSE(ran.load());
  // run finishes it again (counted once), and never moves it back to 3.
  EXPECT_EQ(worker->states(), States({kWorkerStarting, kWorkerFinished, kWorkerFinished}));
  EXPECT_EQ(group()->activeCount(), 0);
}

TEST_F(GroupTest, ExitRequestsThatFindNothingToEnd) {
  struct Log final : DiagnosticLog {
    void write(int32_t level, const char* line) override { lines.emplace_back(std::to_string(level) + " " + line); }
    std::vector<std::string> lines;
  } log;
  installDiagnosticLog(&log);
  Isolate* fresh = group()->newIsolate(nullptr);
  EXPECT_FALSE(group()->isolateRequestExit(99, nullptr));
  // Never started: nothing removed, nothing changed.
  EXPECT_FALSE(group()->isolateRequestExit(fresh->id(), nullptr));
  installDiagnosticLog(nullptr);
  EXPECT_EQ(group()->findIsolate(fresh->id()), fresh);
  EXPECT_EQ(fresh->state(), kWorkerNew);
  ASSERT_EQ(log.lines.size(), 2u);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "1024 Aggregate\t%p\tRequesting isolate exit\t",
                static_cast<void*>(group()));
  EXPECT_EQ(log.lines[0], std::string(prefix) + "(nil)");
  EXPECT_EQ(log.lines[1].rfind(prefix, 0), 0u);
  EXPECT_NE(log.lines[1], log.lines[0]);
}

// Only workers whose toplevel is ready are listed (states set by hand).
TEST_F(GroupTest, ListWorkersListsReadyWorkersOnly) {
  std::vector<SharedRef<Isolate>> made;
  for (int32_t state = kWorkerNew; state <= kWorkerEndedByHost; ++state) {
    made.emplace_back(group()->newIsolate(nullptr));
    if (state != kWorkerNew) group()->setIsolateState(made.back().get(), state);
  }
  std::vector<Atom> listed;
  group()->listWorkers(nullptr, [](void* v, Atom w) { static_cast<std::vector<Atom>*>(v)->push_back(w); },
                       &listed);
  EXPECT_EQ(listed, std::vector<Atom>({atomFromInt32(made[kWorkerToplevelReady - 1]->id())}));
  for (auto& isolate : made) group()->isolateFinished(isolate.get());
}

// Children of a terminated worker lose their parent id.
TEST_F(GroupTest, TerminationOrphansChildren) {
  Isolate* parent = group()->newIsolate(nullptr);
  Isolate* child = group()->newIsolate(parent);
  EXPECT_EQ(child->parentId(), parent->id());
  SharedRef<Isolate> keep(parent);
  group()->setIsolateState(parent, kWorkerStartCode);
  group()->isolateRequestExit(parent->id(), nullptr);
  EXPECT_EQ(child->parentId(), 0);
  group()->isolateFinished(parent);
}

// Shutdown finishes the workers that never ran (twice over for one whose
// thread starts late, counted once) and still waits for the running one.
TEST_F(GroupTest, ShutdownFinishesUnstartedWorkersAndWaitsForRunningOnes) {
  TestIsolate* unstarted = group()->newTestIsolate(nullptr);
  TestIsolate* running = group()->newTestIsolate(nullptr);
  running->body = &GroupTest::waitUntilInterrupted;
  SharedRef<Isolate> keep1(unstarted), keep2(running);
  ASSERT_TRUE(group()->startIsolate(running));
  waitUntil([&] { return running->currentWaitMonitor() != nullptr; });
  group()->threads = TestAggregate::Threads::kGated;
  TestIsolate* late = group()->newTestIsolate(nullptr);
  SharedRef<Isolate> keep3(late);
  ASSERT_TRUE(group()->startIsolate(late));
  EXPECT_EQ(group()->activeCount(), 3);

  group()->beginShutdown();
  EXPECT_EQ(group()->newIsolate(nullptr), nullptr);
  EXPECT_EQ(unstarted->state(), kWorkerFinished);
  EXPECT_EQ(late->state(), kWorkerFinished);
  group()->gate.store(true);
  waitUntil([&] { return late->states().size() == 3; });  // run finished it again
  waitUntil([&] { return group()->getIsolateState(running) == kWorkerFinished; });
  EXPECT_EQ(running->states(), States({kWorkerStarting, kWorkerStartCode, kWorkerExitRequested,
                                       kWorkerFinished}));
  EXPECT_EQ(group()->activeCount(), 0);
  group()->awaitIsolates();
  EXPECT_EQ(group()->isolateCount(), 0);
}

struct CountItem final : ChannelItem {
  explicit CountItem(int32_t v, int32_t* destroyed = nullptr) : value(v), destroyed(destroyed) {}
  ~CountItem() override {
    if (destroyed) ++*destroyed;
  }
  Atom materialize(Toplevel*) override {
    if (value < 0) throw ScriptException{nullptr};
    return atomFromInt32(value);
  }
  int32_t value;
  int32_t* destroyed;
};

TEST_F(GroupTest, SharedProperties) {
  Isolate* isolate = group()->newIsolate(nullptr);
  int32_t destroyed = 0;
  EXPECT_EQ(isolate->getSharedProperty("k", nullptr), kUndefinedAtom);
  isolate->setSharedProperty("k", new CountItem(7, &destroyed));
  EXPECT_EQ(isolate->getSharedProperty("k", nullptr), atomFromInt32(7));
  isolate->setSharedProperty("k", new CountItem(8, &destroyed));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(isolate->getSharedProperty("k", nullptr), atomFromInt32(8));
  isolate->setSharedProperty("k", nullptr);  // undefined removes it
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(isolate->getSharedProperty("k", nullptr), kUndefinedAtom);

  // A throwing get lets the lock go: another thread can set a property.
  isolate->setSharedProperty("bad", new CountItem(-1));
  EXPECT_THROW(isolate->getSharedProperty("bad", nullptr), ScriptException);
  std::thread([&] { isolate->setSharedProperty("other", new CountItem(1, &destroyed)); }).join();
  // stop drops them all.
  isolate->stop();
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(isolate->getSharedProperty("other", nullptr), kUndefinedAtom);

  // Materializing may run script (a readExternal) that replaces the very
  // property being read: the item lives until its get is over.
  struct Replacing final : ChannelItem {
    Isolate* isolate = nullptr;
    bool busy = false;
    bool* destroyedBusy = nullptr;
    ~Replacing() override {
      if (busy) *destroyedBusy = true;
    }
    Atom materialize(Toplevel*) override {
      busy = true;
      isolate->setSharedProperty("self", nullptr);
      busy = false;
      return atomFromInt32(5);
    }
  };
  bool destroyedBusy = false;
  auto* replacing = new Replacing;
  replacing->isolate = isolate;
  replacing->destroyedBusy = &destroyedBusy;
  isolate->setSharedProperty("self", replacing);
  EXPECT_EQ(isolate->getSharedProperty("self", nullptr), atomFromInt32(5));
  EXPECT_FALSE(destroyedBusy);
  EXPECT_EQ(isolate->getSharedProperty("self", nullptr), kUndefinedAtom);
}

TEST_F(GroupTest, ReloadDomainMemoryVisitsReadyCoresOnly) {
  ThreadHeap heap;
  Isolate* ready = group()->newIsolate(nullptr);
  Isolate* starting = group()->newIsolate(nullptr);
  auto* readyCore = new WorkerTestCore(heap.c(), ready);
  auto* startingCore = new WorkerTestCore(heap.c(), starting);
  group()->setIsolateState(ready, kWorkerStartCode);
  workerToplevelCreated(readyCore);
  group()->setIsolateState(starting, kWorkerStartCode);
  std::vector<ScriptCore*> visited;
  group()->reloadDomainMemory(
      [](void* v, ScriptCore* c) { static_cast<std::vector<ScriptCore*>*>(v)->push_back(c); }, &visited);
  EXPECT_EQ(visited, std::vector<ScriptCore*>({readyCore}));
  group()->isolateFinished(starting);
  delete readyCore;
  delete startingCore;
  // Unbinding forgets the core, so the shutdown does not reach a core that
  // is gone.
  EXPECT_EQ(ready->core(), nullptr);
  EXPECT_EQ(starting->core(), nullptr);
  group()->isolateFinished(ready);
}

// A worker that ends while the reload visits its core keeps the core until
// the visit is over: the core is let go under the table lock the reload
// holds.
TEST_F(GroupTest, AWorkerEndingDuringTheReloadKeepsItsCoreUntilTheVisitEnds) {
  TestIsolate* worker = group()->newTestIsolate(nullptr);
  worker->withCore = true;
  std::atomic<bool> ready{false}, end{false};
  worker->body = [&](TestIsolate&) {
    ready.store(true);
    waitUntil([&] { return end.load(); });
  };
  SharedRef<Isolate> keep(worker);
  ASSERT_TRUE(group()->startIsolate(worker));
  waitUntil([&] { return ready.load(); });
  struct Visit {
    TestIsolate* worker;
    std::atomic<bool>* end;
    int32_t visits = 0;
    bool coreStayed = false;
  } visit{worker, &end};
  group()->reloadDomainMemory(
      [](void* v, ScriptCore* core) {
        auto* visit = static_cast<Visit*>(v);
        ++visit->visits;
        visit->end->store(true);  // the worker's body returns now
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The body's end deletes the core once the group has let it go.
        visit->coreStayed = visit->worker->workerCore.load() == core && core->interruptReason() == 0;
      },
      &visit);
  EXPECT_EQ(visit.visits, 1);
  EXPECT_TRUE(visit.coreStayed);
  group()->awaitIsolates();
}

// A safepoint task through the group parks a worker's script thread.
TEST_F(GroupTest, SafepointTaskParksAWorker) {
  TestIsolate* worker = group()->newTestIsolate(nullptr);
  worker->withCore = true;
  std::atomic<bool> registered{false};
  std::atomic<SafepointRecord*> record{nullptr};
  worker->body = [&](TestIsolate& self) {
    ScriptCore* core = self.workerCore.load();
    SafepointScope scope(&self.aggregate()->safepointMonitor(), core, self.id());
    record.store(&scope.record());
    registered.store(true);
    while (!self.interrupted())
      if (core->interruptReason() == kSafepointRequest) core->takeInterrupt(nullptr, true);
    // Another task may still look at the record: leave once none runs.
    while (self.aggregate()->safepointMonitor().taskRunning()) std::this_thread::yield();
  };
  SharedRef<Isolate> keep(worker);
  ASSERT_TRUE(group()->startIsolate(worker));
  waitUntil([&] { return registered.load(); });
  struct Task final : SafepointTask {
    std::atomic<SafepointRecord*>* record;
    bool sawStopped = false;
    void run() override { sawStopped = record->load()->state() == SafepointRecord::kStopped; }
  } task;
  task.record = &record;
  group()->runSafepointTask(task);
  EXPECT_TRUE(task.sawStopped);
  group()->isolateRequestExit(worker->id(), nullptr);
  group()->awaitIsolates();
}

}  // namespace
}  // namespace tq::testing
