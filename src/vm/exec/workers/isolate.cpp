/*
 * Holds what other threads may ask of an isolate: its code, its shared properties and the wait it
 * is blocked in. sharedLock_ guards the property table, waitLock_ the pointer to the waited
 * monitor. Ending a blocked wait takes interrupt first, to set the flag, then wakeWaits, since a
 * waiter that wakes with the flag clear goes back to waiting.
 */
#include "vm/exec/workers/isolate.h"

#include <cstring>

#include "vm/core/objects/script_core.h"
#include "vm/exec/safepoint/safepoint_lock.h"
#include "vm/exec/workers/aggregate.h"
#include "vm/exec/workers/fair_monitor.h"

namespace tq {

Isolate::Isolate(int32_t id, int32_t parentId, Aggregate* aggregate)
    : id_(id), parentId_(parentId), aggregate_(aggregate) {}

Isolate::~Isolate() {
  code_.clear();
  // Needs aggregate_, so it comes before the reset.
  if (aggregate_) aggregate_->releaseIsolateThread(this);
  aggregate_.reset();
  shared_.clear();
}

void Isolate::run() {
  // Keeps the isolate alive until run returns, even if release drops the last other reference.
  SharedRef<Isolate> self(this);
  release();  // the reference startIsolate took for the thread
  if (aggregate()->enterStartCode(this)) doRun();
}

void Isolate::setCode(const uint8_t* bytes, uint32_t length) {
  CodeBlock block;
  // A length of 0 still allocates one byte, so the block's pointer is never null.
  block.bytes.reset(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(block.bytes.get(), bytes, length);
  block.length = length;
  code_.clear();
  code_.push_back(std::move(block));
}

void Isolate::stop() {
  {
    // Scoped so that sharedLock_ is free again before wakeWaits takes waitLock_ and the monitor's
    // mutex.
    SafepointAwareLock<std::recursive_mutex> lock(sharedLock_);
    shared_.clear();
  }
  wakeWaits();
}

ChannelItem* Isolate::makeChannelItem(Toplevel*, Atom) {
  return nullptr;
}

void Isolate::interrupt() {
  SafepointAwareLock<std::recursive_mutex> lock(waitLock_);
  // waitLock_ before the monitor's mutex, the order WaitRecord's constructor uses; the reverse
  // could deadlock.
  if (waitMonitor_) {
    // A waiter reads the flag under the monitor's mutex when it wakes.
    WaitNotifyMonitor::Lock monitorLock = waitMonitor_->lock();
    interrupted_.store(true, std::memory_order_seq_cst);
  } else {
    interrupted_.store(true, std::memory_order_seq_cst);
  }
}

void Isolate::wakeWaits() {
  SafepointAwareLock<std::recursive_mutex> lock(waitLock_);
  if (waitMonitor_) waitMonitor_->interruptAll();
}

FairMonitor* Isolate::currentWaitMonitor() {
  SafepointAwareLock<std::recursive_mutex> lock(waitLock_);
  return waitMonitor_;
}

bool Isolate::isPrimordial() const {
  return aggregate_ && id_ == aggregate_->primordialId();
}

// Takes ownership of item; null removes the property.
void Isolate::setSharedProperty(std::string_view key, ChannelItem* item) {
  std::shared_ptr<ChannelItem> owned(item);
  // Declared outside the locked scope, so this reference to the replaced item is dropped after
  // unlocking.
  std::shared_ptr<ChannelItem> old;
  {
    SafepointAwareLock<std::recursive_mutex> lock(sharedLock_);
    auto it = shared_.find(std::string(key));
    if (it != shared_.end()) {
      old = std::move(it->second);
      // emplace leaves an existing key untouched, so the old entry must go first.
      shared_.erase(it);
    }
    if (owned) shared_.emplace(std::string(key), std::move(owned));
  }
}

Atom Isolate::getSharedProperty(std::string_view key, Toplevel* toplevel) {
  // The scoped lock is released when materialize throws, too.
  SafepointAwareLock<std::recursive_mutex> lock(sharedLock_);
  auto it = shared_.find(std::string(key));
  if (it == shared_.end()) return kUndefinedAtom;
  // Materializing may run script (a readExternal) that sets or removes this
  // very property on this thread (the lock is recursive): the item stays
  // until its get is over.
  std::shared_ptr<ChannelItem> item = it->second;
  return item->materialize(toplevel);
}

Isolate* isolateOfCore(const ScriptCore* core) {
  return core ? static_cast<Isolate*>(core->workerIsolate()) : nullptr;
}

void workerToplevelCreated(ScriptCore* core) {
  Isolate* isolate = isolateOfCore(core);
  if (!isolate) return;
  Aggregate* group = isolate->aggregate();
  // Only the first toplevel advances the state; later ones find it already past kWorkerStartCode.
  if (group->getIsolateState(isolate) == kWorkerStartCode)
    group->setIsolateState(isolate, kWorkerToplevelReady);
}

}  // namespace tq
