/*
 * Ties the life of the process heap to the frames open on it. An outermost frame is counted on
 * construction under the caller's entry lock; on leaving, it reports a pending abort under the
 * heap lock and then gives its count back under the entry lock. The last one out destroys an
 * aborted heap that no player instance holds.
 */
#include "gc/heap/enter_frame.h"

#include <atomic>

namespace tq {

uint64_t destroyProcessHeapLocked();  // page_heap.cpp

namespace {
SpinLock g_entryLock;
std::atomic<bool> g_entryLockInitialised{false};
}  // namespace

void entryLockInit() {
  bool expected = false;
  // Only the call that flips the flag unlocks; otherwise a later entryLock() would release a lock
  // that another thread holds.
  if (g_entryLockInitialised.compare_exchange_strong(expected, true)) g_entryLock.unlock();
}

void entryLockReset() {
  g_entryLock.unlock();
  g_entryLockInitialised.store(false);
}

SpinLock& entryLock() {
  entryLockInit();
  return g_entryLock;
}

EnterFrame::EnterFrame() {
  if (AbortFrame::current() != nullptr) return;  // nested: stays inactive
  CollectorHeap* heap = processHeap();
  if (heap == nullptr) return;
  heap_ = heap;
  ++heap->frameCount_;  // under the entry lock the caller holds
  setCurrent(this);
}

EnterFrame::~EnterFrame() {
  if (heap_ != nullptr) {
    CollectorHeap* heap = heap_;
    heap_ = nullptr;
    clearRegistrations();
    leaveHeap(heap);
  } else if (AbortFrame::current() == this) {
    // The heap was destroyed while this frame was current.
    clearRegistrations();
    setCurrent(previous());
  }
}

void EnterFrame::leaveHeap(CollectorHeap* heap) {
  heap->lock_.lock();
  if (heap->status() == MemoryStatus::kAbort && !heap->abortNotified_) {
    // The first frame left after the abort tells the listeners, once.
    heap->abortNotified_ = true;
    heap->setStatus(MemoryStatus::kAbort);
  }
  // Released before the entry lock is taken: that one is the outer lock, and taking it while
  // holding this one could deadlock.
  heap->lock_.unlock();

  entryLock().lock();
  if (AbortFrame* f = AbortFrame::current()) setCurrent(f->previous());
  --heap->frameCount_;
  // With two frames open, the first to leave sees a count of 1 here and leaves the destruction to
  // the second.
  if (heap->status() == MemoryStatus::kAbort && heap->frameCount_ == 0 && heap->abortNotified_ &&
      heap->playerInstances_ == 0 && heap == processHeap()) {
    destroyProcessHeapLocked();
  }
  entryLock().unlock();
}

uint64_t heapDestroy() {
  entryLock().lock();
  uint64_t leaked = destroyProcessHeapLocked();
  // Without this the frame's destructor would call leaveHeap on the destroyed heap; with a null
  // heap_ it only pops itself.
  if (EnterFrame* f = EnterFrame::current()) f->heap_ = nullptr;
  entryLock().unlock();
  return leaked;
}

}  // namespace tq
