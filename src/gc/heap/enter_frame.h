// Enter frames and the out-of-memory abort.
//
// Every thread that works on managed memory enters through a guard that opens
// an EnterFrame. When the page heap cannot serve an allocation it throws
// OutOfMemoryAbort; C++ unwinding runs the destructors on the way (a
// MutexLocker releases its own hold), and the outermost guard of the thread
// catches it, unwinds whatever is still registered with its frame (newest
// first) and returns. Nested guards create inactive frames and rethrow, so
// the abort always lands at the outermost guard. See src/gc/heap/README.md
// for the whole protocol.
#pragma once

#include <utility>

#include "gc/heap/page_heap.h"
#include "platform/port/port.h"
#include "platform/sync/abort_unwind.h"

namespace tq {

// The type thrown by the out-of-memory abort. It deliberately does not derive
// from std::exception: a handler for ordinary errors must not swallow it. Any
// catch (...) on the way must rethrow.
struct OutOfMemoryAbort {};

class EnterFrame : public AbortFrame {
 public:
  // Call with the entry lock held and only when heapIsAborting() is false.
  // When the thread already has a current frame this one stays inactive: it
  // holds no heap, is not made current, and carries no collector.
  EnterFrame();
  ~EnterFrame();

  // The calling thread's current enter frame, or null.
  static EnterFrame* current() { return static_cast<EnterFrame*>(AbortFrame::current()); }

  bool active() const { return heap_ != nullptr; }
  CollectorHeap* heap() const { return heap_; }

  // The collector the thread is inside (opaque here; set and restored by the
  // collector's enter scopes, cleared when the heap drops that collector).
  void* currentCollector() const { return collector_; }
  void setCurrentCollector(void* collector) { collector_ = collector; }

 private:
  friend class CollectorHeap;
  friend uint64_t heapDestroy();
  static void leaveHeap(CollectorHeap* heap);

  CollectorHeap* heap_ = nullptr;
  void* collector_ = nullptr;
};

// The process-wide entry lock: serialises frame construction against heap
// destruction and the abort test. It is the outer lock of the heap lock.
void entryLockInit();
void entryLockReset();
SpinLock& entryLock();

enum class EntryResult {
  kCompleted,  // the callback ran to its end
  kRefused,    // no heap, or the heap is aborting: the callback did not run
  kAborted,    // the out-of-memory abort unwound the callback
};

// Runs fn inside an enter frame: takes the entry lock, refuses when the heap
// is aborting, opens the frame, runs fn and catches the abort at the
// outermost frame (an inner frame rethrows it). The memory-protection scope
// and the collector's scopes are added by the full entry guard above this
// layer (gc/fixed entry_guard.h) and by the collector.
template <typename Fn>
EntryResult runInEnterFrame(Fn&& fn) {
  entryLock().lock();
  if (heapIsAborting()) {
    entryLock().unlock();
    return EntryResult::kRefused;
  }
  EnterFrame frame;
  entryLock().unlock();
  try {
    std::forward<Fn>(fn)();
  } catch (const OutOfMemoryAbort&) {
    if (!frame.active()) throw;
    // Whatever did not release itself during the C++ unwinding (a raw lock
    // hold, a scope without a destructor) is undone here, newest first.
    frame.abortUnwind();
    return EntryResult::kAborted;
  }
  return EntryResult::kCompleted;
}

}  // namespace tq
