#include "vm/exec/workers/aggregate.h"

#include <atomic>
#include <vector>

#include "vm/core/errors/error_messages.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/workers/diagnostic_log.h"

namespace tq {

namespace {
using Lock = WaitNotifyMonitor::Lock;
}  // namespace

Aggregate::Aggregate(ProcessorCountQuery processors) : safepoints_(processors) {}

Aggregate::~Aggregate() {
  // The isolates hold the group, so only an emptied table reaches here; the
  // threads of isolates that never went through awaitIsolates end now.
  for (auto& entry : threads_) {
    // The last reference to the group may go on a worker's own thread.
    if (entry.second->isCurrentThread())
      entry.second.release()->deleteWhenEnded();
    else
      entry.second->join();
  }
}

std::unique_ptr<IsolateThread> Aggregate::createIsolateThread(Isolate* isolate) {
  return std::make_unique<IsolateThread>(isolate);
}

void Aggregate::setNextIsolateId(int32_t next) {
  Lock lock = stateMonitor_.lock();
  nextId_ = next;
}

int32_t Aggregate::nextIsolateId() {
  int32_t n = nextId_;
  if (!idWrapped_ && n != kLastId) {
    nextId_ = n + 1;
    return n;
  }
  // Once the counter has reached the top, every id is checked against the
  // table. The search stays within 1 .. kLastId - 1, so the next id never
  // passes the int32 range; a table holding every id is out of reach (each
  // isolate is a thread).
  // A terminated worker leaves the isolate table at once, but its thread
  // stays in the thread table (under its id) until it is joined: that id is
  // not free yet either.
  idWrapped_ = true;
  if (n >= kLastId || n < 1) n = 1;
  Lock table = tableMonitor_.lock();
  while (isolates_.count(n) || threads_.count(n)) n = n >= kLastId - 1 ? 1 : n + 1;
  nextId_ = n + 1;
  return n;
}

Isolate* Aggregate::newIsolate(Isolate* parent) {
  Lock lock = stateMonitor_.lock();
  if (shuttingDown()) return nullptr;
  int32_t id = nextIsolateId();
  Isolate* isolate = createIsolateObject(id, parent ? parent->id() : 0);
  {
    Lock table = tableMonitor_.lock();
    if (isolates_.emplace(id, SharedRef<Isolate>(isolate)).second) ++activeCount_;
  }
  if (!parent) primordialId_.store(id, std::memory_order_release);
  return isolate;
}

bool Aggregate::startIsolate(Isolate* isolate) {
  Lock lock = stateMonitor_.lock();
  std::unique_ptr<IsolateThread> thread = createIsolateThread(isolate);
  isolate->retain();  // the thread's, released by run
  if (thread && thread->start()) {
    setIsolateState(isolate, kWorkerStarting);
    Lock table = tableMonitor_.lock();
    threads_[isolate->id()] = std::move(thread);
    return true;
  }
  setIsolateState(isolate, kWorkerFailedToStart);
  thread.reset();
  lock.unlock();
  isolate->release();
  return false;
}

Isolate* Aggregate::findIsolate(int32_t id) {
  Lock lock = stateMonitor_.lock();
  Lock table = tableMonitor_.lock();
  auto it = isolates_.find(id);
  return it == isolates_.end() ? nullptr : it->second.get();
}

int32_t Aggregate::getIsolateState(Isolate* isolate) {
  Lock lock = stateMonitor_.lock();
  return isolate->state();
}

int32_t Aggregate::activeCount() {
  Lock lock = stateMonitor_.lock();
  return activeCount_;
}

int32_t Aggregate::isolateCount() {
  Lock table = tableMonitor_.lock();
  return int32_t(isolates_.size());
}

void Aggregate::setIsolateState(Isolate* isolate, int32_t state) {
  Lock lock = stateMonitor_.lock();
  int32_t old = isolate->state_.exchange(state, std::memory_order_acq_rel);
  // The active count drops once per isolate: a worker the shutdown finished
  // before its thread ran is finished again by run.
  const bool wasActive =
      old != kWorkerFinished && old != kWorkerFailedToStart && old != kWorkerEndedByHost;
  switch (state) {
    case kWorkerExitRequested:
      if (old != kWorkerExitRequested) {
        isolate->interrupt();
        isolate->signalExitRequested();
      }
      break;
    case kWorkerFinished:
      isolate->interrupt();
      if (wasActive) --activeCount_;
      stateMonitor_.notifyAll();
      break;
    case kWorkerFailedToStart:
      isolate->failed_.store(true, std::memory_order_release);
      if (wasActive) --activeCount_;
      stateMonitor_.notifyAll();
      break;
    case kWorkerEndedByHost:
      isolate->interrupt();
      isolate->signalExitRequested();
      if (wasActive) --activeCount_;
      stateMonitor_.notifyAll();
      break;
    default:
      break;
  }
  isolate->stateChanged(state);
}

bool Aggregate::enterStartCode(Isolate* isolate) {
  // The look at the flag and the change under one hold of the state lock: a
  // shutdown or termination in between would otherwise be undone (6 or 5
  // back to 3), and the worker would run its body after all and leave the
  // group a second time.
  Lock lock = stateMonitor_.lock();
  if (isolate->interrupted()) {
    setIsolateState(isolate, kWorkerFinished);
    return false;
  }
  setIsolateState(isolate, kWorkerStartCode);
  return true;
}

void Aggregate::bindCore(ScriptCore* core, Isolate* isolate) {
  Lock lock = stateMonitor_.lock();
  bindCorePrimordial(isolate, core);
}

void Aggregate::bindCorePrimordial(Isolate* isolate, ScriptCore* core) {
  isolate->retain();  // the core's counted reference
  if (Isolate* old = isolateOfCore(core)) {
    old->boundCore_ = nullptr;
    old->release();
  }
  core->setWorkerIsolate(isolate);
  isolate->boundCore_ = core;
  isolate->core_.store(core, std::memory_order_release);
}

void Aggregate::unbindCore(Isolate* isolate) {
  Lock lock = stateMonitor_.lock();
  ScriptCore* core = isolate->boundCore_;
  if (!core) return;
  // The core may go away next: the isolate forgets it too, so that a later
  // termination or shutdown does not raise an interrupt on freed memory.
  if (isolate->core() == core) forgetCore(isolate);
  isolate->boundCore_ = nullptr;
  core->setWorkerIsolate(nullptr);
  lock.unlock();
  isolate->release();
}

void Aggregate::isolateFinished(Isolate* isolate) {
  Lock lock = stateMonitor_.lock();
  int32_t s = isolate->state();
  if (s != kWorkerFailedToStart && s != kWorkerEndedByHost) setIsolateState(isolate, kWorkerFinished);
  isolate->stop();
  forgetCore(isolate);
}

void Aggregate::forgetCore(Isolate* isolate) {
  // Under the table lock too: reloadDomainMemory visits the cores under that
  // lock alone, and the host deletes a core once the group has let it go.
  Lock table = tableMonitor_.lock();
  isolate->core_.store(nullptr, std::memory_order_release);
}

void Aggregate::interruptCore(Isolate* isolate) {
  // requestInterrupt stores sequentially consistent: a full barrier.
  if (ScriptCore* core = isolate->core()) core->requestInterrupt(kWorkerTermination);
}

bool Aggregate::isolateRequestExit(int32_t id, Toplevel* caller) {
  // Dropped after every lock is let go: the last reference may join a thread.
  SharedRef<Isolate> removed;
  Lock lock = stateMonitor_.lock();
  Isolate* isolate = nullptr;
  {
    Lock table = tableMonitor_.lock();
    auto it = isolates_.find(id);
    if (it != isolates_.end()) isolate = it->second.get();
  }
  diagnosticLogf(kWorkerLogLevel, "Aggregate\t%p\tRequesting isolate exit\t%p", static_cast<void*>(this),
                 static_cast<void*>(isolate));
  if (!isolate) return false;
  SharedRef<Isolate> keep(isolate);
  int32_t s = isolate->state();
  if (s >= kWorkerStarting && s <= kWorkerToplevelReady && !isolate->interrupted())
    setIsolateState(isolate, kWorkerExitRequested);
  s = isolate->state();
  if (s > kWorkerStarting) {
    Lock table = tableMonitor_.lock();
    for (auto& entry : isolates_)
      if (entry.second->parentId() == id) entry.second->parentId_.store(0, std::memory_order_release);
    auto it = isolates_.find(id);
    if (it != isolates_.end()) {
      removed = std::move(it->second);
      isolates_.erase(it);
    }
  }
  if (s >= kWorkerStartCode && s <= kWorkerExitRequested) {
    ScriptCore* own = caller ? caller->core() : nullptr;
    if (own && isolate->core() == own) {
      lock.unlock();
      keep.reset();
      removed.reset();
      throwWorkerTerminated(caller);
    }
    interruptCore(isolate);
    isolate->stop();
    return true;
  }
  return false;
}

void Aggregate::throwWorkerTerminated(Toplevel* toplevel) {
  ScriptCore* core = toplevel->core();
  String* line = core->newStringUTF8(errorMessageLine(1513, true).c_str());
  String* message = formatErrorMessage(core, line, nullptr, nullptr, nullptr);
  Atom argv[3] = {kNullObjectAtom, message->toAtom(), atomFromInt32(1513)};
  Atom error = toplevel->builtinClass(builtin_classes::kError)->construct(2, argv);
  Exception* e = Exception::create(core, error);
  e->setFlags(e->flags() | Exception::kNotCatchableByScript | Exception::kNotReported);
  throwException(core, e);
}

void Aggregate::handleInterruptedWait(Toplevel* toplevel) {
  ScriptCore* core = toplevel->core();
  if (core->scriptTimeoutPending()) {
    // Takes the reason off the word (or the deferred one) and runs the core's
    // timeout operation, which throws the timeout error.
    core->takeInterrupt(toplevel, true);
    return;
  }
  throwWorkerTerminated(toplevel);
}

void Aggregate::beginShutdown() {
  Lock lock = stateMonitor_.lock();
  shuttingDown_.store(true, std::memory_order_release);
  Lock table = tableMonitor_.lock();
  for (auto& entry : isolates_) {
    Isolate* isolate = entry.second.get();
    if (isolate->interrupted()) continue;
    int32_t s = isolate->state();
    if (s == kWorkerNew || s == kWorkerStarting) {
      setIsolateState(isolate, kWorkerFinished);
    } else if (s >= kWorkerStartCode && s <= kWorkerFinished) {
      interruptCore(isolate);
      if (!isolate->interrupted()) setIsolateState(isolate, kWorkerExitRequested);
    }
  }
  for (auto& entry : isolates_) entry.second->stop();
}

void Aggregate::shutdown() {
  beginShutdown();
}

void Aggregate::awaitIsolates() {
  std::unordered_map<int32_t, SharedRef<Isolate>> isolates;
  {
    Lock lock = stateMonitor_.lock();
    while (activeCount_ > 0) stateMonitor_.wait(lock);
    Lock table = tableMonitor_.lock();
    isolates.swap(isolates_);
  }
  // Released outside the locks: an isolate's destruction joins its thread.
  isolates.clear();
  std::unordered_map<int32_t, std::unique_ptr<IsolateThread>> threads;
  {
    Lock table = tableMonitor_.lock();
    threads.swap(threads_);
  }
  for (auto& entry : threads) entry.second->join();
  threads.clear();
}

void Aggregate::releaseIsolateThread(Isolate* isolate) {
  std::unique_ptr<IsolateThread> thread;
  {
    Lock table = tableMonitor_.lock();
    auto it = threads_.find(isolate->id());
    if (it == threads_.end() || it->second->isolate() != isolate) return;
    // The isolate's own thread drops its last reference at the end of run:
    // it cannot wait for itself, and awaitIsolates joins it later.
    if (it->second->isCurrentThread()) return;
    thread = std::move(it->second);
    threads_.erase(it);
  }
  thread->join();
}

void Aggregate::listWorkers(Toplevel* toplevel, void (*append)(void* context, Atom worker),
                            void* context) {
  Lock table = tableMonitor_.lock();
  for (auto& entry : isolates_) {
    Isolate* isolate = entry.second.get();
    if (isolate->state() != kWorkerToplevelReady) continue;
    Atom worker = toplevel ? toplevel->findSharedObjectWrapper(isolate) : kNullObjectAtom;
    if (!atomIsObject(worker)) worker = isolate->createWorkerObject(toplevel);
    append(context, worker);
  }
}

void Aggregate::visitIsolates(bool (*visit)(void* context, Isolate* isolate), void* context) {
  Lock table = tableMonitor_.lock();
  for (auto& entry : isolates_)
    if (!visit(context, entry.second.get())) return;
}

void Aggregate::runSafepointTask(SafepointTask& task) {
  Lock table = tableMonitor_.lock();
  safepoints_.runTask(task);
}

void Aggregate::reloadDomainMemory(void (*reload)(void* context, ScriptCore* core), void* context) {
  Lock table = tableMonitor_.lock();
  for (auto& entry : isolates_) {
    Isolate* isolate = entry.second.get();
    if (isolate->state() != kWorkerToplevelReady) continue;
    if (ScriptCore* core = isolate->core()) reload(context, core);
  }
}

}  // namespace tq
