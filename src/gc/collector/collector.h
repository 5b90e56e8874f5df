// The collector: a non-moving, incremental mark/sweep collector with exact and
// conservative tracing, deferred reference counting and weak references. One
// Collector per script runtime; all of them take their pages from the page
// heap. A collector is used by one thread at a time (see enter_scope.h).
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gc/collector/gc_floor.h"
#include "gc/collector/gc_lock.h"
#include "gc/collector/page_map.h"
#include "gc/heap/memory_status.h"

namespace tq {

class Collector;
class CollectorRoot;
class CollectorCallback;
class CollectorEnterScope;
class ReapedObjectCallback;
class GCWeakRef;
class RcObjectBase;

// Allocation flags.
enum : uint32_t {
  kGCZero = 0x01,
  kGCContainsPointers = 0x02,
  kGCFinalize = 0x04,
  kGCReferenceCounted = 0x08,
  kGCExactlyTraced = 0x10,
  kGCMayFail = 0x20,
  // The caller writes every byte before anything reads it: a large object
  // without pointers may then come uncleared from reused pages.
  kGCUninitialized = 0x40,
};
// A zeroed, finalized, exactly traced container of pointers: most runtime
// objects.
inline constexpr uint32_t kGCTracedObjectFlags =
    kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced;

// Per-object bits (one byte per object, kept by its block or large header).
enum : uint8_t {
  kBitMarked = 0x01,  // black
  kBitQueued = 0x02,  // gray
  kBitFree = 0x03,    // both: on a free list
  kBitFinalize = 0x04,
  kBitWeakRef = 0x08,
  kBitExact = 0x10,
  kBitFreedExplicitly = 0x20,
};

constexpr uint32_t kNumSizeClasses = 40;
constexpr uint32_t kLargestSmallSize = 1968;
constexpr uint32_t kBlockUsable = 4008;  // 4096 minus the 88-byte block header
constexpr uint32_t kLargeHeaderSize = 48;
constexpr uint32_t kMarkStep = 1968;  // the largest piece of one object scanned at once

extern const uint16_t kSizeClasses[kNumSizeClasses];

// Optional allocation observer installed by the execution layer (its sampling
// profiler). Only the hooks the collector itself calls are here; a null
// sampler costs one pointer test.
class Sampler {
 public:
  virtual ~Sampler() = default;
  virtual void objectAllocated(void* /*object*/, size_t /*size*/) {}
  virtual void objectFreed(void* /*object*/, size_t /*size*/) {}
  virtual void rcObjectCreated(void* /*object*/) {}
  // Native storage an object owns changed (a byte array's block moved).
  virtual void objectChanged(void* /*object*/) {}
  // A list moved its elements from block `old` into the larger or smaller
  // block `replacement` (the owner's size changed with it).
  virtual void bufferReplaced(void* /*old*/, void* /*replacement*/) {}
};

// Where the collector's phases are timed: the player's telemetry sets it
// (`Collector::setSpanSink`); without one no phase is timed. `spanStart`
// answers the clock (0: not recording), `spanEnd` writes the span.
class CollectorSpanSink {
 public:
  virtual ~CollectorSpanSink() = default;
  virtual uint64_t spanStart() = 0;
  virtual void spanEnd(const char* name, uint64_t start) = 0;
};

// Makes the memory-protection sweeps that frees force spans
// (".memprotect.Sweep") on the span sink of the freeing thread's own
// collector; every collector's construction calls it.
void installCollectorSweepTimer();

// What the collector asks of the script core attached to it; the core
// implements it (its stack limits follow the thread inside the collector).
class CollectorCoreHooks {
 public:
  virtual ~CollectorCoreHooks() = default;
  // At a thread's outermost entry: the core's current stack base, kept by the
  // collector, then the core adopts the entering thread's stack.
  virtual uintptr_t stackBase() = 0;
  virtual void enterThread() = 0;
  // At the last exit: the saved stack base goes back.
  virtual void restoreStackBase(uintptr_t saved) = 0;
};

// Base of the two allocator kinds: an object's block header names its
// allocator, so an explicit free needs only the object.
class GCAllocatorBase {
 public:
  explicit GCAllocatorBase(Collector* c) : collector(c) {}
  virtual ~GCAllocatorBase() = default;
  virtual void free(void* object) = 0;
  Collector* collector;
};

// Leading fields shared by small-block and large-object headers; both sit at
// the start of the 4 KB page that holds an object's start.
struct GCHeaderCommon {
  uint8_t tag;  // 0, or 1 / 2 for the fixed 8- and 16-byte cell allocators
  uint8_t isLarge;
  uint8_t containsPointers;
  uint8_t referenceCounted;
  uint32_t size;  // item size, or a large object's usable size
  GCAllocatorBase* allocator;
};

class SizeClassAllocator;
class LargeObjectAllocator;

// Header of a small-object block (one page; items fill the end of the page).
struct GCBlock : GCHeaderCommon {
  GCBlock* next;  // all-blocks list
  GCBlock* prev;
  uint8_t* bits;  // one byte per item
  void* freeList;
  GCBlock* freePrev;  // free-blocks list
  GCBlock* freeNext;
  GCBlock* sweepNext;  // scratch link (blocks emptied by a coalesce)
  uint16_t freeCount;
  uint8_t flags;   // bit 1: an object here had a weak reference
  uint8_t parity;  // see GCSweep: decides whether the block awaits its lazy sweep
  uint32_t pad;
  char* firstItem;
};
static_assert(sizeof(GCBlock) <= 88, "block header must leave room for 501 8-byte items");

// Header of a large object (object at page + 48).
struct GCLargeHeader : GCHeaderCommon {
  GCLargeHeader* next;
  GCLargeHeader* prev;
  uint32_t pages;
  uint8_t bits;
  uint8_t scanPending;  // an incremental scan of this object is under way
};
static_assert(sizeof(GCLargeHeader) <= kLargeHeaderSize);

// What a sweep changes about allocation, kept in one place. A block whose
// parity differs from the current one awaits its lazy sweep. While a sweep
// runs (from the presweep callbacks to the end of the last finalizer) every
// allocation is born marked, blocks made meanwhile get the parity of the
// blocks the sweep found (their lazy sweep clears the birth marks), and
// marks stay readable: a finalizer sees live objects as live. The sweep
// also knows which allocators' finalize passes have run and holds the memory
// it gives back after the last finalizer.
//
// Finalizers run in the final pause only until its time is up; the rest run
// in timed slices between which the mutator runs (`finalizing()` is false
// there, `running()` stays true). Until the last finalizer has run no block
// is swept lazily, no memory of the sweep is freed and nothing is reaped, so
// a finalizer may still read any dead object.
class GCSweep {
 public:
  bool running() const { return running_; }
  // Whether the sweep's own work (its pause part or a finalize slice) is
  // under way, as opposed to the mutator running between finalize slices.
  bool finalizing() const { return running_ && !betweenSlices_; }
  bool awaiting(const GCBlock* b) const { return b->parity != parity_; }
  // Whether an object allocated now into block b is born marked.
  bool bornMarked(const GCBlock* b) const { return running_ || awaiting(b); }
  // Large objects have no lazy sweep: the sweep's end clears their marks.
  bool largeBornMarked() const { return running_; }
  uint8_t newBlockParity() const { return running_ ? before_ : parity_; }
  // The parity of a block whose lazy sweep is done.
  uint8_t sweptParity() const { return parity_; }
  // The parity that leaves a block awaiting its lazy sweep (after the flip).
  uint8_t awaitingParity() const { return !parity_; }

  // Memory given back after every finalizer of the sweep has run.
  void releaseLater(GCBlock* b) {
    b->next = blocksToRelease_;
    blocksToRelease_ = b;
  }
  void releaseLater(GCLargeHeader* h) {
    h->next = largeToRelease_;
    largeToRelease_ = h;
  }
  // A block or large object leaves its allocator's list: an open finalize
  // pass must not walk onto it.
  void blockUnlinked(const GCBlock* b) {
    if (b == cursor_) cursor_ = b == last_ ? nullptr : b->next;
    if (b == last_) last_ = cursor_ ? b->prev : nullptr;
  }
  void largeUnlinked(const GCLargeHeader* h) {
    if (h == largeCursor_) largeCursor_ = h->next;
  }

 private:
  friend class Collector;
  static constexpr uint32_t kMaxPasses = 5 * kNumSizeClasses + 2;
  // Allocators are finalized in the order they are added.
  void addAllocator(SizeClassAllocator* a);
  // Begins a sweep: from here allocations are born marked.
  void begin() {
    before_ = parity_;
    running_ = true;
    betweenSlices_ = false;
    passesRun_ = 0;
    passOpen_ = largeOpen_ = false;
    cursor_ = last_ = nullptr;
    largeCursor_ = nullptr;
  }
  // Every block made before now awaits its lazy sweep.
  void flip() { parity_ = !parity_; }
  // Runs finalize passes, small allocators in order, then large objects,
  // until all have run (true) or `deadline` (in ticks; 0: none) has passed.
  bool finalizeSome(LargeObjectAllocator* large, uint64_t deadline);
  // The mutator runs until the next finalize slice, and the slice begins.
  void leaveForMutator() { betweenSlices_ = true; }
  void resume() { betweenSlices_ = false; }
  GCBlock* takeBlocksToRelease() {
    GCBlock* b = blocksToRelease_;
    blocksToRelease_ = nullptr;
    return b;
  }
  GCLargeHeader* takeLargeToRelease() {
    GCLargeHeader* h = largeToRelease_;
    largeToRelease_ = nullptr;
    return h;
  }
  // Ends the sweep: the marks kept readable for the finalizers go.
  void end(LargeObjectAllocator* large);
  // An abandoned sweep (an unwinding abort): no pass counts as run.
  void abandon() {
    running_ = false;
    betweenSlices_ = false;
    passesRun_ = 0;
    passOpen_ = largeOpen_ = false;
    cursor_ = last_ = nullptr;
    largeCursor_ = nullptr;
  }

  bool parity_ = false;
  bool before_ = false;  // the parity of the blocks the running sweep found
  bool running_ = false;
  bool betweenSlices_ = false;
  uint32_t passesRun_ = 0;
  uint32_t allocatorCount_ = 0;
  SizeClassAllocator* order_[kMaxPasses] = {};
  // The open pass: the next block to visit and the last block it visits
  // (blocks made after the pass began are never visited).
  bool passOpen_ = false;
  GCBlock* cursor_ = nullptr;
  GCBlock* last_ = nullptr;
  bool largeOpen_ = false;
  GCLargeHeader* largeCursor_ = nullptr;
  GCBlock* blocksToRelease_ = nullptr;
  GCLargeHeader* largeToRelease_ = nullptr;
};

inline GCHeaderCommon* gcHeaderOf(const void* object) {
  return reinterpret_cast<GCHeaderCommon*>(reinterpret_cast<uintptr_t>(object) & ~uintptr_t(4095));
}

class SizeClassAllocator final : public GCAllocatorBase {
 public:
  SizeClassAllocator(Collector* c, uint32_t size, uint32_t classIndex, bool containsPointers,
                     bool referenceCounted, bool finalize, uint8_t tag);
  ~SizeClassAllocator() override;

  inline void* alloc(uint32_t flags);
  void free(void* object) override;
  // free() for the zero-count reap: a live counted item it has already
  // taken out of the table (and destroyed), whose bits byte it holds.
  inline void freeReaped(void* object, uint8_t& bits);  // release_inline.h

  // Returns quick-list items to their blocks and releases wholly free blocks.
  void coalesce();
  // Sweeps one block lazily; true when the block was released.
  bool sweepBlock(GCBlock* b);
  void finishLazySweep();
  // One block of a finalize pass (see GCSweep::finalizeSome): runs the
  // destructors of its dead objects; a block left with nothing live goes to
  // the sweep's release list.
  void finalizeBlock(GCBlock* b);
  void clearMarks();
  void releaseAllBlocks();
  uint64_t bytesInUseExact() const;

  inline uint32_t indexOf(const GCBlock* b, uintptr_t addr) const {
    return uint32_t(((addr - uintptr_t(b->firstItem)) * reciprocal) >> 32);
  }
  template <class F>
  void forEachBlock(F f) {
    for (GCBlock* b = firstBlock; b;) {
      GCBlock* n = b->next;
      f(b);
      b = n;
    }
  }

  // Blocks from before the last sweep's parity flip await their lazy sweep;
  // the cursor walks the all-blocks list to find them.
  inline bool awaiting(const GCBlock* b) const;
  GCBlock* nextAwaiting();
  void startLazySweep() { sweepCursor = firstBlock; }
  void forgetLazySweep();

 private:
  // The block lists and the quick list are the allocator's own: the sweep
  // (GCSweep) walks the all-blocks list for its finalize passes, everything
  // else goes through the calls above.
  friend class GCSweep;
  void* allocSlow(uint32_t flags);
  GCBlock* createBlock(uint32_t flags);
  // `itemsClear`: every item is free and was cleared when it was freed (only
  // its free-list link is left), so the page is made zero here by clearing
  // the links and the header instead of by the heap's clear of it all.
  void releaseBlock(GCBlock* b, bool itemsClear = false);
  void unlinkFree(GCBlock* b);
  void pushFree(GCBlock* b);
  void unlinkBlock(GCBlock* b);
  void takeBlockFreeList(GCBlock* b);
  void creditAfterFree();
  inline void releaseItem(char* item, GCBlock* b, uint8_t& bits);
  void disposeDeadItem(GCBlock* b, uint32_t i, char* item);

  GCBlock* firstBlock = nullptr;
  GCBlock* lastBlock = nullptr;
  GCBlock* freeBlocks = nullptr;
  GCBlock* sweepCursor = nullptr;
  void* quickList = nullptr;
  int32_t quickCredit = 0;
  int32_t creditGranted = 0;

 public:
  uint32_t itemSize;
  uint32_t itemsPerBlock;
  uint64_t bytesInUse = 0;
  uint32_t bitsLength;
  uint32_t classIndex;
  uint64_t reciprocal;
  bool bitsInline;
  uint8_t tag;
  bool containsPointers, referenceCounted, finalize;
  bool madeBlock = false;  // listed in the collector's allocatorsWithBlocks
  void* bitsFreeList = nullptr;  // spare out-of-line bits arrays of this class
};

class LargeObjectAllocator final : public GCAllocatorBase {
 public:
  explicit LargeObjectAllocator(Collector* c) : GCAllocatorBase(c) {}
  ~LargeObjectAllocator() override;
  void* alloc(size_t size, uint32_t flags);
  void free(void* object) override;
  // One object of the finalize pass: a dead one is finalized and unlinked.
  void finalizeObject(GCLargeHeader* h);
  void clearMarks();
  void releaseObject(GCLargeHeader* h);
  void unlink(GCLargeHeader* h);
  template <class F>
  void forEachObject(F f) {
    for (GCLargeHeader* h = head; h;) {
      GCLargeHeader* n = h->next;
      f(h);
      h = n;
    }
  }

  uint64_t bytesInUse = 0;

 private:
  friend class GCSweep;
  GCLargeHeader* head = nullptr;
};

// Segmented stack of mark work. Segments are single heap pages.
class MarkStack {
 public:
  static constexpr uint32_t kSegmentWords = 510;
  struct Segment {
    uintptr_t* savedTop;
    Segment* prev;
    uintptr_t items[kSegmentWords];
  };
  static_assert(sizeof(Segment) == 4096);

  void init(Collector* c);
  void destroy();
  // One word; false when no segment could be had.
  inline bool push(uintptr_t w) {
    if (top < limit) {
      *top++ = w;
      return true;
    }
    return pushSlow(&w, 1);
  }
  // Pushes words bottom-to-top as one item that never straddles segments.
  bool pushItem(const uintptr_t* words, uint32_t n);
  inline bool empty() const { return top == current->items && savedSegments == 0; }
  uintptr_t pop();
  uint64_t count() const { return savedCount + uint64_t(top - current->items); }
  uintptr_t peek() const;
  void reset();  // down to one segment, spare returned
  // Moves all saved segments onto `to` (the barrier stack onto the mark stack).
  bool moveAllTo(MarkStack& to);
  uint32_t savedSegmentCount() const { return savedSegments; }
  // Whether any item word equals w (tests and debugging).
  bool containsWord(uintptr_t w) const;
  void eraseAt(uintptr_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) p[i] = filler;
  }
  uintptr_t* topAddress() const { return top - 1; }

  bool pushSlow(const uintptr_t* words, uint32_t n);
  bool newSegment();

  Collector* collector = nullptr;
  uintptr_t* limit = nullptr;
  uintptr_t* top = nullptr;
  uint64_t savedCount = 0;
  uint32_t savedSegments = 0;
  Segment* current = nullptr;
  Segment* spare = nullptr;
  uintptr_t filler = 0;
};

// Marking: the mark stack, the barrier stack (containers a store re-grayed
// while marking runs), overflow recovery, `busy` (mark work under way, in
// which no collection may start: a push's page request may reach the heap's
// free-memory request) and the tracing itself. The collector owns one and
// drives it (when marking starts, its slices, the final pause); tracers
// reach it through the collector's forwarding calls (markPointer, ...).
// The parts of a thread's stack [lo, hi) that a stack scan reads: all of
// it, less [selfLo, selfHi) where a collector's own storage lies on it (a
// collector made as a local). Its counters and mark-stack pointers are no
// roots, and they change while the scan runs, so the heap verifier's copy of
// the stack would differ from what marking read there. Returns the number
// of ranges written to out as begin/end pairs (0, 1 or 2).
int stackRangesToScan(uintptr_t lo, uintptr_t hi, uintptr_t selfLo, uintptr_t selfHi, uintptr_t out[4]);

class GCMarker {
 public:
  explicit GCMarker(Collector* c) : c_(c) {}
  void init();
  void destroy();

  // Whether a marking is under way (stores then run the barrier rule).
  bool active() const { return active_; }
  void setActive(bool on) { active_ = on; }
  bool busy() const { return busy_ != 0; }
  void enterBusy() { ++busy_; }
  void leaveBusy() { --busy_; }
  bool overflowed() const { return overflow_; }
  void setOverflow() { overflow_ = true; }
  bool empty() const { return markStack.empty() && barrierStack.empty(); }
  // Both stacks down to one segment, no overflow (the final pause's end).
  void reset();
  // The same, and nothing busy: an unwinding abort left mark work half-way.
  void abandon() {
    reset();
    busy_ = 0;
  }
  void setFailSegmentsForTesting(bool on) { failSegments_ = on; }

  void markPointer(const void* object);
  void markAtom(uintptr_t value);
  void conservativeMark(uintptr_t word, bool interiorAllowed);
  bool pushRaw(uintptr_t word) { return markStack.push(word); }
  // Queues an object a presweep weak read revived.
  void queueRevived(void* object);
  void scanRange(const void* start, size_t size, int kind, const void* origin,
                 bool interiorAllowed);
  void scanObject(void* object);
  void drainMarkStack();
  void drainSome(uint32_t n);
  void drainWithRecovery();
  void markRoots(bool drainAfterEach, int pass);
  void scanStack();
  void rescanAfterOverflow();
  void moveBarrierWork();
  void barrierSlow(const void* container);
  void regray(const void* container);

  MarkStack markStack, barrierStack;  // public for tests and self-checks

 private:
  friend class MarkStack;
  // Objects one mark-stack item may scan at once through what it finds.
  static constexpr int32_t kRecursionBudget = 64;
  void processItem(uintptr_t top);
  void conservativeMarkLarge(uintptr_t w, uint8_t kind, bool interior);
  void markSmallFound(GCBlock* b, uint32_t idx, char* item);

  Collector* c_;
  bool active_ = false;
  bool overflow_ = false;
  bool failSegments_ = false;
  int32_t busy_ = 0;
  int32_t conservativeDepth_ = 20;
  int32_t recursionBudget_ = kRecursionBudget;
};

// Policy events.
enum PolicyEvent : int {
  kNoEvent = 0,
  kStartStartIncrementalMark,
  kEndStartIncrementalMark,
  kStartIncrementalMark,
  kEndIncrementalMark,
  kStartFinalRootAndStackScan,
  kEndFinalRootAndStackScan,
  kStartFinalizeAndSweep,
  kEndFinalizeAndSweep,
  kEndFinalizeAndSweepNoShrink,
  kStartReapZCT,
  kEndReapZCT,
  kNumPolicyEvents
};
extern const char* const kPolicyEventNames[kNumPolicyEvents];

// Budgets, timings and statistics that pace the collector.
struct CollectionPolicy {
  double P = 0.005;        // target slice length, seconds
  double R = 104857600.0;  // measured marking rate, bytes/s
  double loads[7] = {2.5, 2.0, 1.75, 1.5, 1.25, 1.2, 1.125};
  double thresholds[7] = {10, 25, 50, 75, 150, 300, 1e300};  // MB
  double L = 2.5;
  double X = 0.6;
  double gcwork = 0.25;
  double loadCeiling = 1.15;
  uint32_t initialPages = 256;
  double H = 0;
  double T = 0;
  double markAllowance = 0;
  int32_t budgetAtSliceStart = 0;
  int32_t budget = 0;
  struct Counter {
    uint64_t count = 0, total = 0, max = 0, maxInCycle = 0;
  } counters[kNumPolicyEvents];
  uint64_t objectsMarked[3] = {};  // this cycle: exact, conservative, pointer-free
  uint64_t bytesMarked[3] = {};
  uint64_t objectsMarkedTotal = 0, bytesMarkedTotal = 0;
  uint64_t markTime = 0;
  uint64_t phaseStart = 0;
  uint64_t cycleStart = 0, cycleEnd = 0, cycleElapsed = 0;
  uint64_t gcTimeInCycle = 0;
  uint64_t pagesOwned = 0, pagesOwnedMax = 0;
  uint64_t externalBytes = 0;
  int currentEvent = kNoEvent;
  uint64_t currentEventStart = 0;
  bool cycleEnded = false;
  bool incremental = true;
  bool greedy = false;

  void setLoads(double initialLoad);
  double allowanceUsed() const;
  uint32_t sliceMillis() const;
  bool markAllowanceExhausted() const { return markAllowance <= 0; }
  // Budget computations (exposed for the policy tests).
  void afterCycle(double heapBytes, bool noShrink);
  void afterSlice();
  void initialBudget();
};

// Times one phase (".gc.Collect", ".gc.Mark", ...) on the collector's span
// sink for the scope's life, also when the phase unwinds.
class CollectorPhaseSpan {
 public:
  CollectorPhaseSpan(Collector* c, const char* name);
  ~CollectorPhaseSpan();
  CollectorPhaseSpan(const CollectorPhaseSpan&) = delete;
  CollectorPhaseSpan& operator=(const CollectorPhaseSpan&) = delete;

 private:
  CollectorSpanSink* sink_;
  const char* name_;
  uint64_t start_ = 0;
};

// Root: non-collected memory whose words may point at collected objects.
class CollectorRoot {
 public:
  // A root over the whole FixedMalloc block that holds the root object itself
  // (objects embedding such a root must come from FixedMalloc; elsewhere the
  // region is empty). Exact roots trace through gcTrace instead.
  explicit CollectorRoot(Collector* c, bool exact = false);
  // A conservative root over [start, start + size).
  CollectorRoot(Collector* c, const void* start, size_t size);
  virtual ~CollectorRoot();
  CollectorRoot(const CollectorRoot&) = delete;
  CollectorRoot& operator=(const CollectorRoot&) = delete;

  // Exact roots answer it: mark the references for step cursor, true while
  // more steps remain.
  virtual bool gcTrace(Collector* /*c*/, size_t /*cursor*/) { return false; }
  // Dynamic roots answer their current size here.
  virtual size_t dynamicSize() const { return size_ & ~size_t(3); }

  void setRange(const void* start, size_t size);
  Collector* collector() const { return collector_; }
  const void* start() const { return start_; }
  size_t size() const { return (size_ & 1) ? dynamicSize() : (size_ & ~size_t(3)); }
  bool isExact() const { return size_ & 2; }
  bool isDynamic() const { return size_ & 1; }

 protected:
  enum Kind { kConservative, kExact, kDynamic, kDynamicExact };
  // Leaves the root unlinked: a class that overrides gcTrace or dynamicSize
  // calls linkRoot() at the end of its most-derived constructor. Marking
  // calls those overrides under the roots lock, and a root linked by a base
  // constructor on another thread would be called into while its derived
  // part is still being made (its type not yet set, its members unset).
  CollectorRoot(Collector* c, const void* start, size_t size, Kind kind);
  // Puts the root into marking (the mirror of unlinkRoot; once only).
  void linkRoot();
  // Takes the root out of marking at once (later calls do nothing). A root
  // class that overrides gcTrace or dynamicSize and may be destroyed on
  // another thread calls it first in its destructor: marking holds the roots
  // lock while it calls those overrides, and by the time this base destructor
  // runs the derived members are gone and the object's type has changed
  // under a marker that may be calling into it.
  void unlinkRoot();
  // setRange that also stores the derived class's own size word under the
  // same lock: the marker reads the range and dynamicSize() together.
  void setRange(const void* start, size_t size, size_t* sizeWord);

 private:
  friend class Collector;
  friend class GCMarker;
  Collector* collector_;
  CollectorRoot* next_ = nullptr;
  CollectorRoot* prev_ = nullptr;
  const void* start_;
  size_t size_;  // low bits: 1 dynamic, 2 exact
  bool linked_ = false;  // on the collector's list (under the roots lock)
};

// A root whose range changes (setRange); scanned in the final pause. It may
// be made, resized and destroyed on any thread (a class deriving from it must
// not be made on another thread: its constructor rewrites the type word of a
// root already linked).
class DynamicCollectorRoot : public CollectorRoot {
 public:
  DynamicCollectorRoot(Collector* c, const void* start, size_t size, bool exact = false)
      : CollectorRoot(c, start, size, exact ? kDynamicExact : kDynamic), bytes_(size) {
    linkRoot();
  }
  ~DynamicCollectorRoot() override { unlinkRoot(); }
  size_t dynamicSize() const override { return bytes_; }
  // May be called on another thread while the owner marks.
  void setRange(const void* start, size_t size) { CollectorRoot::setRange(start, size, &bytes_); }

 private:
  size_t bytes_;
};

// An exact root: marking calls gcTrace instead of scanning a range. The
// one-argument form links at once, before the derived class's part exists:
// it is for roots made by the thread inside the collector (no marking can
// run meanwhile). A root made on another thread uses the LinkLater form and
// calls linkRoot() at the end of its most-derived constructor.
class ExactCollectorRoot : public CollectorRoot {
 public:
  explicit ExactCollectorRoot(Collector* c) : CollectorRoot(c, true) {}

 protected:
  struct LinkLater {};
  ExactCollectorRoot(Collector* c, LinkLater) : CollectorRoot(c, nullptr, 0, kExact) {}
};

// Listener on sweeps and reaps.
class CollectorCallback {
 public:
  explicit CollectorCallback(Collector* c);
  virtual ~CollectorCallback();
  CollectorCallback(const CollectorCallback&) = delete;
  CollectorCallback& operator=(const CollectorCallback&) = delete;
  virtual void presweep() {}
  virtual void postsweep() {}
  virtual void prereap() {}
  virtual void postreap() {}
  Collector* collector() const { return collector_; }

 private:
  friend class Collector;
  friend class ZeroCountTable;
  friend class ReapedObjectCallback;
  Collector* collector_;
  CollectorCallback* next_ = nullptr;
  CollectorCallback* prev_ = nullptr;
};

// A callback also told of every object a reap destroys, before its
// destructor runs. These are listed apart: a reap calls only them per
// object, not every callback's empty hook.
class ReapedObjectCallback : public CollectorCallback {
 public:
  explicit ReapedObjectCallback(Collector* c);
  ~ReapedObjectCallback() override;
  virtual void prereapObject(void* object) = 0;

 private:
  friend class Collector;
  friend class ZeroCountTable;
  ReapedObjectCallback* nextObject_ = nullptr;
  ReapedObjectCallback* prevObject_ = nullptr;
};

struct CollectorConfig {
  uint32_t initialPages = 256;
  uint32_t unused1 = 0;
  uint8_t unused2 = 1;
  bool drc = true;
  uint8_t unused3 = 0;
  bool oneMillisecondSlices = false;
  uint32_t mode = 3;  // 1 disabled, 2 greedy, 3 incremental, other non-incremental
};

class ZeroCountTable;

}  // namespace tq

#include "gc/collector/zct.h"

namespace tq {

class Collector : public MemoryStatusListener {
 public:
  explicit Collector(const CollectorConfig& config = CollectorConfig());
  ~Collector() override;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Memory-status listener entry (status 0 is the heap's request to free).
  void memoryStatusChange(MemoryStatus previous, MemoryStatus current) override;

  // --- allocation ---------------------------------------------------------
  inline void* alloc(size_t size, uint32_t flags);
  // The same, always inlined: for the makers of the commonest short-lived
  // objects (short strings), where the call costs about what the work does.
  [[gnu::always_inline]] inline void* allocInline(size_t size, uint32_t flags);
  void* allocExtra(size_t size, size_t extra, uint32_t flags);
  void* allocLarge(size_t size, uint32_t flags);
  void* allocFromAllocator(SizeClassAllocator* a) { return a->alloc(0); }
  static void free(void* object);
  static size_t objectSize(const void* object) { return gcHeaderOf(object)->size; }
  static Collector* collectorOf(const void* object) {
    return gcHeaderOf(object)->allocator->collector;
  }
  void signalExternalAlloc(size_t bytes, int kind = 0);
  void signalExternalFree(size_t bytes, int kind = 0);
  void* findObjectStart(const void* address) const;
  uint64_t bytesInUse() const;
  uint64_t bytesAllocatedTotal() const;
  uint64_t externalBytes(int kind) const { return externalBytes_[kind & 1]; }

  // --- object bits --------------------------------------------------------
  static uint8_t* bitsOf(const void* object) {
    GCHeaderCommon* h = gcHeaderOf(object);
    if (h->isLarge) return &static_cast<GCLargeHeader*>(h)->bits;
    GCBlock* b = static_cast<GCBlock*>(h);
    auto* a = static_cast<SizeClassAllocator*>(h->allocator);
    return &b->bits[a->indexOf(b, reinterpret_cast<uintptr_t>(object))];
  }
  static bool isMarked(const void* object) { return (*bitsOf(object) & 3) == kBitMarked; }
  // Found unreachable by the last marking and not yet finalized: between
  // the final pause and the finalize slices, a dead object is still in
  // memory, and whatever holds it without the collector's knowledge (a
  // platform callback's raw owner pointer) must leave it alone. What is
  // made between the slices is born marked, so this is false for it.
  static bool isCondemned(const void* object) {
    return collectorOf(object)->sweep_.running() && !isMarked(object);
  }

  // --- marking (GCMarker does it; tracers call these) ---------------------
  void markPointer(const void* object) { marker_.markPointer(object); }
  void markAtom(uintptr_t value) { marker_.markAtom(value); }
  void conservativeMark(uintptr_t word, bool interiorAllowed) {
    marker_.conservativeMark(word, interiorAllowed);
  }
  bool pushRaw(uintptr_t word) { return marker_.pushRaw(word); }
  void scanRange(const void* start, size_t size, int kind, const void* origin,
                 bool interiorAllowed) {
    marker_.scanRange(start, size, kind, origin, interiorAllowed);
  }
  void scanObject(void* object) { marker_.scanObject(object); }
  void drainMarkStack() { marker_.drainMarkStack(); }
  void drainSome(uint32_t n) { marker_.drainSome(n); }
  void markRoots(bool drainAfterEach, int pass) { marker_.markRoots(drainAfterEach, pass); }
  void scanStack() { marker_.scanStack(); }
  void rescanAfterOverflow() { marker_.rescanAfterOverflow(); }
  void moveBarrierWork() { marker_.moveBarrierWork(); }
  GCMarker& marker() { return marker_; }
  const GCMarker& marker() const { return marker_; }
  // Abandons the cycle: marks cleared, stacks reset, the sweep forgotten.
  void abortMark();

  // --- cycle --------------------------------------------------------------
  void collect(bool scanStack = true, bool allowShrink = true);
  void collectionWork();
  void startIncrementalMark();
  void incrementalMark();
  // The final pause. With finalizeInSlices, finalizers run in it for a
  // millisecond at most and the rest in slices after it.
  void finishIncrementalMark(bool scanStack, bool allowShrink, bool finalizeInSlices = false);
  // Begins a sweep; its finalizers run until finalizeDeadline (ticks; 0: all).
  void sweep(bool allowShrink, uint64_t finalizeDeadline = 0);
  // Sweeps every block left from the last cycle (first finishing its
  // finalizers when some remain).
  void finishLazySweep();
  void collectIfImminent(double imminence);
  void policySignal(int event);
  void requestCollection() { collectionRequested_ = true; }
  bool collectionRequested() const { return collectionRequested_; }

  // --- barriers -----------------------------------------------------------
  void barrierSlow(const void* container) { marker_.barrierSlow(container); }  // the rule
  void regray(const void* container) { marker_.regray(container); }
  void regrayContainerOf(const void* address);
  void moveWords(void* object, size_t toOffset, size_t fromOffset, size_t count, bool clearVacated);
  void reverseWords(void* object, size_t offset, size_t n);

  // --- weak references ----------------------------------------------------
  GCWeakRef* getWeakRef(const void* object);
  GCWeakRef* clearWeakRef(const void* object, bool shrinkAllowed);

  // --- entry ----------------------------------------------------------------
  void runPendingWork();
  void pinRootMemory();
  void* allocRootMemory(size_t size);
  void freeRootMemory(void* memory);
  void* pushScannedTemp(size_t size, void** scopeRecord);
  void popScannedTemp(uintptr_t savedTop);
  // The scanned temporaries' top, as an empty push answers it; 0 while no
  // segment is started (the empty push would start one).
  uintptr_t scannedTempTop() const { return scannedTempTop_; }
  void runWithStackAsRoot(void (*fn)(void*), void* data);
  bool ownedByCurrentThread() const;
  // Aborts when another thread than the one inside the collector uses it.
  void assertOwner() const;

  // --- state queries --------------------------------------------------------
  bool marking() const { return marker_.active(); }
  // True from a sweep's start until its last finalizer has run, including
  // the mutator's time between finalize slices.
  bool collecting() const { return sweep_.running(); }
  // True while a sweep's own work runs: its pause part or a finalize slice
  // (a finalizer may read other dead objects). The mutator between finalize
  // slices meets live objects only.
  bool isFinalizing() const { return sweep_.finalizing(); }
  bool destroying() const { return destroying_; }
  bool presweepRunning() const { return presweepRunning_; }
  bool incremental() const { return incremental_; }
  bool disabled() const { return disabled_; }
  bool drcEnabled() const { return drcEnabled_; }
  uint32_t sweepCount() const { return sweepCount_; }
  // The runtime object this collector serves (the script core), opaque at
  // this level; lets the layers above find their core from the thread's
  // current collector without a process-wide table.
  void* owner() const { return owner_; }
  void setOwner(void* owner) { owner_ = owner; }
  ZeroCountTable& zct() { return zct_; }
  CollectionPolicy& policy() { return policy_; }
  const GCPageMap& pageMap() const { return pageMap_; }
  GCPageMap& pageMap() { return pageMap_; }
  GCWeakRef* emptyWeakRef() const { return emptyWeakRef_; }
  Sampler* sampler() const { return sampler_; }
  void setSampler(Sampler* s) { sampler_ = s; }
  CollectorSpanSink* spanSink() const { return spanSink_; }
  void setSpanSink(CollectorSpanSink* s) { spanSink_ = s; }
  void attachCore(CollectorCoreHooks* core) { core_ = core; }
  CollectorCoreHooks* core() const { return core_; }
  void setMemStats(bool on) { memStats_ = on; }
  void setEagerSweep(bool on) { eagerSweep_ = on; }
  void setSkipZctWhileCollecting(bool on) { skipZctWhileCollecting_ = on; }
  bool skipZctWhileCollecting() const { return skipZctWhileCollecting_; }
  void setOneMillisecondSlices(bool on) { oneMillisecondSlices_ = on; }
  void setSliceSeconds(double s) { policy_.P = s; }
  bool markStackOverflow() const { return marker_.overflowed(); }

  // --- debugging and testing switches -------------------------------------
  // Heap verifier: at the final pause everything is re-marked from scratch and
  // compared with the incremental result; any object reachable but left white
  // by incremental marking is a missing barrier. Counted and logged.
  void setVerifyHeap(bool on) { verifyHeap_ = on; }
  uint64_t verifierFailures() const { return verifierFailures_; }
  // Freed memory is filled with 0xDB (allocation then clears every object).
  void setPoisonFrees(bool on) {
    poisonFrees_ = on;
    if (on) freesEverPoisoned_ = true;
  }
  bool poisonFrees() const { return poisonFrees_; }
  // Sticky: an item freed while frees were poisoned may still hold the
  // poison, so its block can no longer be taken as cleared item by item.
  bool freesEverPoisoned() const { return freesEverPoisoned_; }
  // How much of the final pause finalizers may take (from the pause's start;
  // the rest run in slices after it). 0 leaves every finalizer to slices.
  void setPauseFinalizeSeconds(double s) { pauseFinalizeSeconds_ = s; }
  // Makes every request for a new mark-stack segment fail.
  void setFailMarkSegmentsForTesting(bool on) { marker_.setFailSegmentsForTesting(on); }
  uint64_t lastSliceTicks() const { return lastSliceTicks_; }
  uint64_t maxSliceTicks() const { return maxSliceTicks_; }
  uint64_t lastFinalPauseTicks() const { return lastFinalPauseTicks_; }
  void resetPauseStats() { maxSliceTicks_ = lastSliceTicks_ = lastFinalPauseTicks_ = 0; }
  // The longest stretch of collection work driven by one allocation.
  uint64_t sliceCount() const { return sliceCount_; }
  // Bytes of the objects the last (or current) marking found live.
  uint64_t liveBytesMarked() const { return liveBytes_; }
  // Sweeps blocks left from the last cycle for at most the given seconds;
  // true when none is left.
  bool lazySweepFor(double seconds);

  // Page accounting of the pages the collector takes from the heap.
  void* takePages(size_t pages, bool zero, bool mayFail, bool uncleared = false);
  // `cleared`: the pages read zero already (the heap skips its clear).
  void givePages(void* p, size_t pages, bool cleared = false);
  void* allocBits(uint32_t n, SizeClassAllocator* a);
  void freeBits(void* bits, SizeClassAllocator* a);
  void chargeCoalesceBudget(int64_t bytes);
  inline void chargeBudget(int32_t bytes) {
    // Saturating: with collection disabled (or a greedy budget) the budget
    // keeps falling and must not wrap around to a large positive value.
    int32_t b;
    if (__builtin_sub_overflow(policy_.budget, bytes, &b)) b = INT32_MIN;
    policy_.budget = b;
    if (b < 0) collectionWork();
  }
  // Gives bytes back to the budget (frees), saturating at the top. Not while
  // a collection waits for the next safe point: the budget stays spent so
  // the next budget check runs it.
  inline void creditBudget(int64_t bytes) {
    if (deferredCollection_) return;
    int64_t b = int64_t(policy_.budget) + bytes;
    policy_.budget = int32_t(b > INT32_MAX ? INT32_MAX : b < INT32_MIN ? INT32_MIN : b);
  }
  // Whether a collection may start here: not from inside mark work (a
  // barrier's or a mark-stack push's page request included), a sweep or a
  // reap. A collection asked for meanwhile is deferred to the next safe point.
  bool atSafePoint() const {
    return !marker_.busy() && !sweep_.finalizing() && !zct_.reaping();
  }
  const GCSweep& sweepState() const { return sweep_; }
  GCSweep& sweepState() { return sweep_; }

  // Allocators (public for the allocators themselves and tests).
  SizeClassAllocator* allocators[5][kNumSizeClasses] = {};
  SizeClassAllocator* (*allocatorsByKind[8])[kNumSizeClasses] = {};
  SizeClassAllocator* boxedFloatAllocator = nullptr;
  SizeClassAllocator* cell16Allocator = nullptr;
  LargeObjectAllocator* largeAllocator = nullptr;
  // The size-class allocators that ever made a block, in that order: only
  // they can have bytes in use, so the running total sums these alone
  // (most classes of a small movie's collector never allocate).
  static constexpr uint32_t kSizeClassAllocatorCount = 5 * kNumSizeClasses + 2;
  SizeClassAllocator* allocatorsWithBlocks[kSizeClassAllocatorCount] = {};
  uint32_t allocatorsWithBlocksCount = 0;
  static uint8_t sizeToClass[246];

  int64_t coalesceBudget = 0x1E0000;
  uint32_t coalesceCursor = 0;

 private:
  friend class CollectorRoot;
  friend class MarkStack;
  friend class GCMarker;
  friend class CollectorCallback;
  friend class ReapedObjectCallback;
  friend class CollectorEnterScope;
  friend class ZeroCountTable;
  friend class GCWeakRef;
  friend struct CollectorAccess;
  friend bool gcEnter(Collector*, CollectorEnterScope*, bool, bool);
  friend void gcLeave(Collector*, bool, Collector*);
  friend void gcAbortCollection(Collector*);

  void finalizeSlice();
  // Runs the last sweep's remaining finalizers until deadline (0: all) and
  // ends the sweep when none is left; true then.
  bool runFinalizers(uint64_t deadline);
  void endSweep();
  void sweepAllLazily();
  int32_t sliceBudget() const;
  void sweepWeakRefs();
  void verifyMarks(bool scanStack);
  void snapshotStack(uintptr_t lo, uintptr_t hi);
  void logf(const char* fmt, ...);
  void freeAllScannedTemps();

  // Weak-reference table (open addressing; key 0 empty, 1 deleted).
  struct WeakEntry {
    uintptr_t value;
    uintptr_t key;
  };
  WeakEntry* weakFind(uintptr_t key) const;
  void weakPut(uintptr_t key, uintptr_t value);
  bool weakRebuild(bool mayFail);
  void weakRemove(WeakEntry* e, bool shrinkAllowed);

  bool greedy_ = false, disabled_ = false, incremental_ = true, drcEnabled_ = true;
  GCMarker marker_{this};
  GCSweep sweep_;
  bool oneMillisecondSlices_ = false;
  bool destroying_ = false;
  bool presweepRunning_ = false;
  bool stackCleared_ = true;
  bool collectionRequested_ = false;
  bool deferredCollection_ = false;  // asked for where a collection may not start
  bool memStats_ = false;
  bool eagerSweep_ = false;
  bool skipZctWhileCollecting_ = false;
  bool verifyHeap_ = false;
  bool poisonFrees_ = false;
  bool freesEverPoisoned_ = false;
  bool verifying_ = false;
  CollectionPolicy policy_;
  uint64_t creationTime_ = 0;
  GCWeakRef* emptyWeakRef_ = nullptr;
  uint64_t externalBytes_[2] = {};
  GCLock entryLock_;
  std::atomic<uint64_t> ownerThread_{0};
  uintptr_t stackLowWater_ = 0;
  CollectorEnterScope* enterScope_ = nullptr;
  int32_t entryCount_ = 0;
  void* bitsCarve_ = nullptr;
  uint32_t bitsCarveLeft_ = 0;
  void* bitsPages_ = nullptr;  // chain of bits pages (first word links)
  WeakEntry* weakTable_ = nullptr;
  uint32_t weakCapacity_ = 0, weakCount_ = 0, weakLive_ = 0;
  GCPageMap pageMap_;
  GCLock rootsLock_;
  CollectorRoot* roots_ = nullptr;
  CollectorCallback* callbacks_ = nullptr;
  ReapedObjectCallback* objectCallbacks_ = nullptr;  // also on callbacks_
  ZeroCountTable zct_;
  class RootMemoryRoot;
  RootMemoryRoot* rootMemoryList_ = nullptr;  // under the roots lock
  struct TempSegment;
  TempSegment* scannedTempSegments_ = nullptr;
  uintptr_t scannedTempTop_ = 0;
  Sampler* sampler_ = nullptr;
  CollectorSpanSink* spanSink_ = nullptr;
  CollectorCoreHooks* core_ = nullptr;
  uintptr_t savedStackState_ = 0;
  uint32_t sweepCount_ = 0;
  void* owner_ = nullptr;
  uint32_t sliceCount_ = 0;
  uint32_t slicesAtCycleStart_ = 0;
  uint64_t finalPauseStart_ = 0;
  uint64_t lastSliceTicks_ = 0, maxSliceTicks_ = 0, lastFinalPauseTicks_ = 0;
  uint64_t verifierFailures_ = 0;
  uint64_t liveBytes_ = 0;  // bytes of the objects marked in this cycle
  // Between finalize slices: what is left of the cycle's allocation budget,
  // and the budget given to the mutator for the current stretch.
  int64_t heldBudget_ = 0;
  // The final pause's share of the finalizers (seconds); the rest run in
  // finalize slices after it.
  double pauseFinalizeSeconds_ = 0.001;
  int32_t givenBudget_ = 0;
  // The words of the final pause's stack scan, for the verifier to re-mark
  // from exactly what incremental marking saw.
  uintptr_t* verifierStack_ = nullptr;
  size_t verifierStackWords_ = 0;

  void lockRoots() { rootsLock_.lock(); }
  void unlockRoots() { rootsLock_.unlock(); }
};

// --- inline fast paths ----------------------------------------------------

// One mutator thread per collector: a thread other than the one inside the
// collector must not allocate, free or run barriers (checked in debug builds).
#ifndef NDEBUG
#define TQ_GC_ASSERT_OWNER(c) (c)->assertOwner()
#else
#define TQ_GC_ASSERT_OWNER(c) ((void)0)
#endif

inline bool SizeClassAllocator::awaiting(const GCBlock* b) const {
  return collector->sweepState().awaiting(b);
}

inline void* SizeClassAllocator::alloc(uint32_t flags) {
  TQ_GC_ASSERT_OWNER(collector);
  collector->chargeBudget(int32_t(itemSize));
  bytesInUse += itemSize;
  char* item = static_cast<char*>(quickList);
  if (!item || collector->poisonFrees()) return allocSlow(flags);
  quickList = *reinterpret_cast<void**>(item);
  *reinterpret_cast<void**>(item) = nullptr;
  GCBlock* b = static_cast<GCBlock*>(gcHeaderOf(item));
  uint8_t bits = uint8_t(flags & 0x14);
  // An item of a block that still awaits its lazy sweep must survive it.
  // Between finalize slices every block awaits its lazy sweep, so an item
  // taken then is born marked too.
  if (collector->sweepState().bornMarked(b)) bits |= kBitMarked;
  b->bits[indexOf(b, reinterpret_cast<uintptr_t>(item))] = bits;
  if (Sampler* s = collector->sampler()) s->objectAllocated(item, itemSize);
  ++quickCredit;
  return item;
}

inline void* Collector::alloc(size_t size, uint32_t flags) {
  return allocInline(size, flags);
}

inline void* Collector::allocInline(size_t size, uint32_t flags) {
  if (size <= kLargestSmallSize) {
    uint32_t idx = size ? sizeToClass[(size - 1) >> 3] : 0;
    return (*allocatorsByKind[(flags >> 1) & 7])[idx]->alloc(flags);
  }
  return allocLarge(size, flags);
}

// C-style entry points used across the code base.
inline void* gcAlloc(Collector* c, size_t size, uint32_t flags, int /*partition*/ = 0) {
  return c->alloc(size, flags);
}
inline void* gcAllocExtra(Collector* c, size_t size, size_t extra, uint32_t flags,
                          int /*partition*/ = 0) {
  return c->allocExtra(size, extra, flags);
}
inline void* gcFindObjectStart(Collector* c, const void* address) {
  return c->findObjectStart(address);
}

}  // namespace tq

#include "gc/collector/zct_inline.h"
