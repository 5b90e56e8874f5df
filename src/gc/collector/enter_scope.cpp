#include "gc/collector/enter_scope.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>

namespace tq {

namespace {
uint64_t selfId() {
  return uint64_t(pthread_self()) | 1;
}
}  // namespace

bool Collector::ownedByCurrentThread() const {
  return ownerThread_.load(std::memory_order_acquire) == selfId();
}

void Collector::assertOwner() const {
  if (entryCount_ > 0 && !ownedByCurrentThread()) {
    gcfloor::log("collector used by a thread that has not entered it\n");
    std::abort();
  }
}

CollectorEnterScope::CollectorEnterScope(Collector* c, bool tryOnly)
    : uncaught_(std::uncaught_exceptions()) {
  if (!c || gcfloor::currentCollector() == c) return;
  Collector* prev = gcfloor::currentCollector();
  if (gcEnter(c, this, true, tryOnly)) {
    collector_ = c;
    previous_ = prev;
  }
}

CollectorEnterScope::~CollectorEnterScope() {
  if (!collector_) return;
  if (std::uncaught_exceptions() > uncaught_) {
    // Left by the out-of-memory unwinding, or by an exception out of the
    // collector's own work (only the abort can leave it half-way): reset the
    // collector. An ordinary exception from the code the scope ran leaves the
    // cycle as it is; pending work waits for the next exit, not an unwinding.
    if (gcfloor::heapAborting() || !collector_->atSafePoint()) {
      unwind();
      return;
    }
    gcLeave(collector_, false, previous_);
    return;
  }
  gcLeave(collector_, true, previous_);
}

void CollectorEnterScope::unwind() {
  if (collector_) {
    gcAbortCollection(collector_);
    collector_ = nullptr;
  }
  if (AbortFrame* f = abortFrame()) f->removeAbortUnwindObject(this);
}

bool gcEnter(Collector* c, CollectorEnterScope* scope, bool runPending, bool tryOnly) {
  if (!c->entryLock_.tryLock()) {
    if (c->ownerThread_.load(std::memory_order_acquire) != selfId()) {
      if (tryOnly) return false;
      c->entryLock_.lock();
    }
  }
  gcfloor::setCurrentCollector(c);
  if (c->entryCount_++ != 0) return true;
  if (CollectorCoreHooks* core = c->core_) {
    c->savedStackState_ = core->stackBase();
    core->enterThread();
  }
  if (AbortFrame* f = AbortFrame::current()) f->addAbortUnwindObject(scope);
  c->enterScope_ = scope;
  c->ownerThread_.store(selfId(), std::memory_order_release);
  if (runPending) c->runPendingWork();
  return true;
}

void gcLeave(Collector* c, bool runPending, Collector* previousCurrent) {
  if (c->entryCount_ == 1) {
    if (runPending) c->runPendingWork();
    if (c->enterScope_) {
      if (AbortFrame* f = c->enterScope_->abortFrame()) f->removeAbortUnwindObject(c->enterScope_);
    }
  }
  gcfloor::setCurrentCollector(previousCurrent);
  if (--c->entryCount_ != 0) return;
  if (CollectorCoreHooks* core = c->core_) core->restoreStackBase(c->savedStackState_);
  c->ownerThread_.store(0, std::memory_order_release);
  c->stackLowWater_ = 0;
  c->enterScope_ = nullptr;
  c->entryLock_.unlock();
}

void gcAbortCollection(Collector* c) {
  c->policy_.currentEvent = kNoEvent;
  c->zct_.abort();
  if (c->sweep_.running() || c->marker_.active()) {
    c->abortMark();
    c->marker_.setActive(false);
  }
  CollectorEnterScope* scope = c->enterScope_;
  if (scope && scope->collector_ == c) {
    // Leave completely: an unwinding abandons every nested entry.
    c->entryCount_ = 1;
    gcLeave(c, false, scope->previous_);
  }
}

void Collector::runPendingWork() {
  if (destroying_) return;
  if (collectionRequested_ || deferredCollection_) {
    collect(false, true);
  } else {
    zct_.reap(false);
  }
  if (!stackCleared_ && stackLowWater_) {
    // The dead stack below the current position would be cleared here; the
    // porting layer's clearing operation does nothing on this system.
    stackCleared_ = true;
  }
}

// --- root memory ------------------------------------------------------------

// The root record of a root-memory block (or of a parked stack). Root memory
// may be made and freed on any thread: the record is whole before it is
// linked, and both of its lists change under the roots lock.
class Collector::RootMemoryRoot final : public CollectorRoot {
 public:
  RootMemoryRoot(Collector* c, void* start, size_t size)
      : CollectorRoot(c, start, size, kDynamic), bytes(size) {
    c->lockRoots();
    nextBlock = c->rootMemoryList_;
    if (nextBlock) nextBlock->prevBlock = this;
    c->rootMemoryList_ = this;
    c->unlockRoots();
    linkRoot();
  }
  ~RootMemoryRoot() override {
    // Off the pin list first: unlinking clears the root's range, and a reap
    // on another thread walks that list under the roots lock, so the record
    // must never be on it with its range gone.
    if (Collector* c = collector()) {
      c->lockRoots();
      if (prevBlock)
        prevBlock->nextBlock = nextBlock;
      else
        c->rootMemoryList_ = nextBlock;
      if (nextBlock) nextBlock->prevBlock = prevBlock;
      c->unlockRoots();
    }  // else the collector went first and forgot its lists
    unlinkRoot();
  }
  size_t dynamicSize() const override { return bytes; }
  size_t bytes;
  RootMemoryRoot* prevBlock = nullptr;
  RootMemoryRoot* nextBlock = nullptr;
};

void* Collector::allocRootMemory(size_t size) {
  if (size > 0xFFFFFFF7u) gcfloor::abortTooLarge();
  auto* block = static_cast<char*>(gcfloor::systemAlloc(size + 8, true));
  *reinterpret_cast<RootMemoryRoot**>(block) = new RootMemoryRoot(this, block + 8, size);
  return block + 8;
}

void Collector::freeRootMemory(void* memory) {
  if (!memory) return;
  char* block = static_cast<char*>(memory) - 8;
  delete *reinterpret_cast<RootMemoryRoot**>(block);
  gcfloor::systemRelease(block);
}

// Root memory is searched for pins at every reap.
// Root memory may be a parked thread stack: read it as raw words.
__attribute__((no_sanitize_address)) void Collector::pinRootMemory() {
  lockRoots();
  for (RootMemoryRoot* r = rootMemoryList_; r; r = r->nextBlock) {
    auto* w = static_cast<const uintptr_t*>(r->start());
    for (size_t i = 0, n = r->size() / 8; i < n; ++i) zct_.pinWord(w[i]);
  }
  unlockRoots();
}

// --- scanned temporaries ------------------------------------------------------

struct Collector::TempSegment {
  uintptr_t start, end;
  uintptr_t savedTop;
  TempSegment* prev;
};

void* Collector::pushScannedTemp(size_t size, void** scopeRecord) {
  scopeRecord[0] = this;
  scopeRecord[1] = reinterpret_cast<void*>(scannedTempTop_);
  if (size >= 0xFFFFFFF9u) gcfloor::abortTooLarge();
  size_t n = (size + 7) & ~size_t(7);
  TempSegment* head = scannedTempSegments_;
  if (!head || scannedTempTop_ + n > head->end) {
    size_t bytes = n > 1000 ? n : 1000;
    auto* mem = static_cast<char*>(allocRootMemory(bytes));
    auto* seg = static_cast<TempSegment*>(gcfloor::systemAlloc(sizeof(TempSegment), false));
    seg->start = reinterpret_cast<uintptr_t>(mem);
    seg->end = seg->start + bytes;
    seg->savedTop = scannedTempTop_;
    seg->prev = head;
    scannedTempSegments_ = seg;
    scannedTempTop_ = seg->start;
  }
  void* buffer = reinterpret_cast<void*>(scannedTempTop_);
  scannedTempTop_ += n;
  return buffer;
}

void Collector::popScannedTemp(uintptr_t savedTop) {
  while (TempSegment* head = scannedTempSegments_) {
    if (savedTop >= head->start && savedTop <= head->end) break;
    scannedTempSegments_ = head->prev;
    scannedTempTop_ = head->savedTop;
    freeRootMemory(reinterpret_cast<void*>(head->start));
    gcfloor::systemRelease(head);
  }
  scannedTempTop_ = savedTop;
  // Clear what the popped buffers held, so stale words pin nothing.
  if (TempSegment* head = scannedTempSegments_)
    std::memset(reinterpret_cast<void*>(savedTop), 0, head->end - savedTop);
}

void Collector::freeAllScannedTemps() {
  while (TempSegment* head = scannedTempSegments_) {
    scannedTempSegments_ = head->prev;
    freeRootMemory(reinterpret_cast<void*>(head->start));
    gcfloor::systemRelease(head);
  }
  scannedTempTop_ = 0;
}

ScannedTempScope::ScannedTempScope(Collector* c, size_t size) {
  data_ = c->pushScannedTemp(size, record_);
}

ScannedTempScope::~ScannedTempScope() {
  auto* c = static_cast<Collector*>(record_[0]);
  c->popScannedTemp(reinterpret_cast<uintptr_t>(record_[1]));
}

// --- running with the stack parked --------------------------------------------

namespace {
struct ParkArgs {
  Collector* c;
  void (*fn)(void*);
  void* data;
};
}  // namespace

void Collector::runWithStackAsRoot(void (*fn)(void*), void* data) {
  ParkArgs args{this, fn, data};
  gcfloor::callWithRegistersSaved(
      [](void* sp, void* a) {
        auto* args = static_cast<ParkArgs*>(a);
        Collector* c = args->c;
        uintptr_t lo = reinterpret_cast<uintptr_t>(sp) & ~uintptr_t(7);
        uintptr_t hi = reinterpret_cast<uintptr_t>(gcfloor::threadStackBase());
        // The parked stack is a root-memory-like root: it keeps objects alive
        // and pins counted objects during reaps by other threads.
        auto* root = new RootMemoryRoot(c, reinterpret_cast<void*>(lo), hi - lo);
        CollectorEnterScope* scope = c->enterScope_;
        Collector* current = gcfloor::currentCollector();
        int32_t depth = c->entryCount_;
        // Leave entirely so another thread can enter meanwhile. The thread's
        // current collector stays what it was (gcLeave sets it before it
        // lets go): nothing on the parked stack is written once another
        // thread may be scanning it.
        c->entryCount_ = 1;
        gcLeave(c, false, current);
        // Taking the collector back and dropping the parked root happen on
        // every way out: a callback that throws must not leave the collector
        // unentered, nor a root over a stack that is about to be reused.
        struct Rejoin {
          Collector* c;
          CollectorEnterScope* scope;
          int32_t depth;
          RootMemoryRoot* root;
          ~Rejoin() {
            gcEnter(c, scope, false, false);
            c->entryCount_ = depth;
            delete root;
          }
        } rejoin{c, scope, depth, root};
        args->fn(args->data);
      },
      &args);
}

}  // namespace tq
