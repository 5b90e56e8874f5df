// Collector instance: construction, allocation entry, accounting, roots,
// callbacks, weak references and barriers.
#include "gc/collector/collector.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/fixed/fixed_malloc.h"
#include "gc/heap/page_heap.h"

namespace tq {

// The classes must stay ascending and end at 1968, because the fill loop for sizeToClass walks
// them once and stops only when it meets a class large enough.
const uint16_t kSizeClasses[kNumSizeClasses] = {8,   16,  24,  32,  40,  48,  56,  64,  72,   80,
                                                88,  96,  104, 112, 120, 128, 144, 160, 168,  176,
                                                184, 192, 200, 216, 224, 240, 256, 280, 296,  328,
                                                352, 392, 432, 488, 560, 656, 784, 984, 1312, 1968};

// Entry i serves sizes from i * 8 + 1 to i * 8 + 8, so the 246 entries reach 245 * 8 + 8 = 1968,
// the largest small class.
uint8_t Collector::sizeToClass[246];

namespace {
struct SizeTableInit {
  SizeTableInit() {
    // c never moves back, since both the sizes and the classes ascend. For i = 16, s is 136; class
    // 15 (128) is too small, so the entry becomes 16, the 144-byte class.
    uint32_t c = 0;
    for (uint32_t i = 0; i < 246; ++i) {
      uint32_t s = i * 8 + 8;  // the largest size of this table entry
      while (kSizeClasses[c] < s) ++c;
      Collector::sizeToClass[i] = uint8_t(c);
    }
  }
} sizeTableInit;
}  // namespace

Collector::Collector(const CollectorConfig& config) : pageMap_(this), zct_(this) {
  installCollectorSweepTimer();
  disabled_ = config.mode == 1;
  greedy_ = config.mode == 2;
  // Mode 2 is both greedy and incremental; mode 3 is incremental only.
  incremental_ = config.mode == 2 || config.mode == 3;
  drcEnabled_ = config.drc && !disabled_;
  oneMillisecondSlices_ = config.oneMillisecondSlices;
  policy_.initialPages = config.initialPages;
  policy_.incremental = incremental_;
  policy_.greedy = greedy_;
  // Without a process heap the policy keeps its own default loads and thresholds.
  if (CollectorHeap* heap = processHeap()) {
    const HeapConfig& hc = heap->config();
    for (int i = 0; i < 7; ++i) {
      policy_.loads[i] = hc.gcLoad[i];
      policy_.thresholds[i] = hc.gcLoadCutoff[i];
    }
    policy_.loadCeiling = hc.gcLoadCeiling;
    policy_.gcwork = hc.gcEfficiency;
    eagerSweep_ = hc.eagerSweeping;
    memStats_ = hc.gcstats || hc.verbose;
  }
  // The loads and thresholds have to be copied before this point, since the first load factor is
  // taken from them here.
  policy_.setLoads(policy_.loads[0]);
  policy_.initialBudget();
  creationTime_ = gcfloor::ticks();
  // The capacity must be a power of two: probing wraps with a mask of capacity - 1. The table also
  // has to start zeroed, because key 0 means an empty slot.
  weakCapacity_ = 16;
  weakTable_ = static_cast<WeakEntry*>(gcfloor::systemAlloc(16 * sizeof(WeakEntry), true));
  marker_.init();
  zct_.init(drcEnabled_);
  // Kinds: pointer-free, pointers, pointer-free finalized, pointers finalized,
  // reference counted.
  static const bool kinds[5][3] = {{false, false, false},
                                   {true, false, false},
                                   {false, false, true},
                                   {true, false, true},
                                   {true, true, true}};
  // The kind index is a bit set: 1 adds pointers, 2 adds finalization, and 4 stands for reference
  // counted, which has both.
  for (int k = 0; k < 5; ++k)
    for (uint32_t i = 0; i < kNumSizeClasses; ++i)
      allocators[k][i] = new SizeClassAllocator(this, kSizeClasses[i], i, kinds[k][0], kinds[k][1],
                                                kinds[k][2], 0);
  boxedFloatAllocator = new SizeClassAllocator(this, 8, 0, false, false, false, 1);
  cell16Allocator = new SizeClassAllocator(this, 16, 1, false, false, false, 2);
  // The finalize passes' order: by size class, and within a class counted,
  // pointer-holding, finalized pointer-holding, pointer-free, finalized
  // pointer-free; then the two cell allocators.
  for (uint32_t cls = 0; cls < kNumSizeClasses; ++cls)
    for (int kind : {4, 1, 3, 0, 2}) sweep_.addAllocator(allocators[kind][cls]);
  sweep_.addAllocator(boxedFloatAllocator);
  sweep_.addAllocator(cell16Allocator);
  largeAllocator = new LargeObjectAllocator(this);
  // Any index with bit 2 set selects the reference counted kind, whatever its lower two bits say,
  // because that kind already holds pointers and is finalized.
  for (int i = 0; i < 8; ++i) allocatorsByKind[i] = &allocators[i < 4 ? i : 4];
  {
    // Allocation needs the collector entered and every allocator built, so this block comes after
    // both loops.
    CollectorEnterScope scope(this);
    // One shared cell whose referent is null. getWeakRef hands it out for objects that are already
    // dying, and its address serves as the filler of both mark stacks.
    auto* cell = static_cast<GCWeakRef*>(alloc(8, 0));
    cell->referent_ = nullptr;
    emptyWeakRef_ = cell;
    marker_.markStack.filler = marker_.barrierStack.filler = reinterpret_cast<uintptr_t>(cell);
  }
  scannedTempTop_ = 0;
  gcfloor::registerCollector(this);
}

Collector::~Collector() {
  // Destroyed from inside its own entry: leave it, so the scope that entered
  // it finds nothing to do at its end.
  if (entryCount_ > 0 && ownedByCurrentThread()) {
    // The scope object outlives this collector on the stack, so its pointer back is cleared and it
    // is taken off the abort frame before the memory goes away.
    CollectorEnterScope* scope = enterScope_;
    Collector* previous = nullptr;
    if (scope) {
      previous = scope->previous_;
      scope->collector_ = nullptr;
      if (AbortFrame* f = scope->abortFrame()) f->removeAbortUnwindObject(scope);
      enterScope_ = nullptr;
    }
    // Nested entries are folded into one, so that a single leave ends them all and restores the
    // previous collector.
    entryCount_ = 1;
    gcLeave(this, false, previous);
  }
  freeAllScannedTemps();
  gcfloor::unregisterCollector(this);
  destroying_ = true;
  {
    // The final sweep runs finalizers and frees objects, so the collector is entered again after
    // the leave above.
    CollectorEnterScope scope(this);
    abortMark();
    // Sweep with nothing marked: every object is finalized and freed.
    marker_.setActive(true);
    // The shared cell is freed by this sweep like any other object, so the field must not keep
    // pointing at it.
    emptyWeakRef_ = nullptr;
    sweep(true);
    marker_.setActive(false);
    // Blocks left for lazy sweeping are finished here, while the allocators that own them still
    // exist.
    finishLazySweep();
  }
  for (auto& kind : allocators)
    for (auto*& a : kind) {
      delete a;
      a = nullptr;
    }
  delete boxedFloatAllocator;
  delete cell16Allocator;
  delete largeAllocator;
  // The first word of each bitmap page links to the next one, so it is read before the page is
  // given back.
  while (bitsPages_) {
    void* n = *static_cast<void**>(bitsPages_);
    givePages(bitsPages_, 1);
    bitsPages_ = n;
  }
  pageMap_.destroy();
  lockRoots();
  // Roots may outlive the collector. A null collector_ makes their later unlinkRoot return at once
  // instead of touching a destroyed list.
  for (CollectorRoot* r = roots_; r;) {
    CollectorRoot* n = r->next_;
    r->collector_ = nullptr;
    r->next_ = r->prev_ = nullptr;
    r = n;
  }
  roots_ = nullptr;
  unlockRoots();
  // A ReapedObjectCallback sits on two lists. This loop undoes the object list only; the next one
  // clears collector_, which both destructors test.
  for (ReapedObjectCallback* cb = objectCallbacks_; cb;) {
    ReapedObjectCallback* n = cb->nextObject_;
    cb->nextObject_ = cb->prevObject_ = nullptr;
    cb = n;
  }
  objectCallbacks_ = nullptr;
  for (CollectorCallback* cb = callbacks_; cb;) {
    CollectorCallback* n = cb->next_;
    cb->collector_ = nullptr;
    cb->next_ = cb->prev_ = nullptr;
    cb = n;
  }
  callbacks_ = nullptr;
  if (gcfloor::currentCollector() == this) gcfloor::setCurrentCollector(nullptr);
  zct_.destroy();
  marker_.destroy();
  gcfloor::systemRelease(weakTable_);
}

// Reacts only to a request for free memory. The owning thread collects at once or defers; another
// thread must first manage to enter the collector, and otherwise the request is dropped.
void Collector::memoryStatusChange(MemoryStatus /*previous*/, MemoryStatus current) {
  if (current != MemoryStatus::kFreeMemoryRequest) return;
  if (ownedByCurrentThread()) {
    // The request may come from inside a barrier, a mark-stack push, a sweep
    // or a reap (their page requests); a collection there would see half-done
    // state (a container turned gray but not yet queued, say). Run it at the
    // next safe point instead: the next budget check or the outermost exit.
    if (!atSafePoint()) {
      deferredCollection_ = true;
      // A spent budget makes the next budget check notice the deferred collection soon, rather
      // than after the rest of the allowance.
      if (policy_.budget > 0) policy_.budget = 0;
      return;
    }
    collect(true, true);
    return;
  }
  CollectorEnterScope scope(this, true);
  if (scope.entered()) collect(false, true);
}

// Messages longer than 4095 characters are cut off, as the buffer also holds the terminator.
void Collector::logf(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  gcfloor::log(buf);
}

// --- pages ----------------------------------------------------------------

void* Collector::takePages(size_t pages, bool zero, bool mayFail, bool uncleared) {
  void* p = gcfloor::allocPages(pages, zero, mayFail, uncleared);
  if (p) {
    // Pages are counted only once they are really obtained, so a failed request that was allowed
    // to fail leaves the totals alone.
    policy_.pagesOwned += pages;
    if (policy_.pagesOwned > policy_.pagesOwnedMax) policy_.pagesOwnedMax = policy_.pagesOwned;
  }
  return p;
}

// The heap gets only the address, so pages must equal the count given to takePages, or pagesOwned
// drifts.
void Collector::givePages(void* p, size_t pages, bool cleared) {
  policy_.pagesOwned -= pages;
  if (cleared)
    gcfloor::freeClearedPages(p);
  else
    gcfloor::freePages(p);
}

// Bitmaps come from the allocator's free list first and are otherwise carved from shared pages.
// The free list is not checked for size, so an allocator must ask for the same n each time. The
// memory is not cleared: a recycled bitmap still has a list link in its first word.
void* Collector::allocBits(uint32_t n, SizeClassAllocator* a) {
  if (void* p = a->bitsFreeList) {
    a->bitsFreeList = *static_cast<void**>(p);
    return p;
  }
  // Rounding to 8 keeps each bitmap aligned and large enough for the free-list link: 10 bytes
  // become 16.
  n = (n + 7) & ~7u;
  if (bitsCarveLeft_ < n) {
    void* page = takePages(1, false, false);
    *static_cast<void**>(page) = bitsPages_;
    bitsPages_ = page;
    // The first 8 bytes hold the page link, leaving 4088 to carve. What remained of the previous
    // page is abandoned.
    bitsCarve_ = static_cast<char*>(page) + 8;
    bitsCarveLeft_ = 4096 - 8;
  }
  void* p = bitsCarve_;
  bitsCarve_ = static_cast<char*>(bitsCarve_) + n;
  bitsCarveLeft_ -= n;
  return p;
}

void Collector::freeBits(void* bits, SizeClassAllocator* a) {
  *static_cast<void**>(bits) = a->bitsFreeList;
  a->bitsFreeList = bits;
}

// Coalesces allocators in rotation while the allocation exceeds the budget, then charges the
// bytes. Nothing in the loop itself raises coalesceBudget, so guard limits one call to 200 steps,
// a full turn over 5 kinds and 40 classes.
void Collector::chargeCoalesceBudget(int64_t bytes) {
  // Kinds in coalescing order: pointers, pointers finalized, reference
  // counted, pointer-free, pointer-free finalized.
  static const int order[5] = {1, 3, 4, 0, 2};
  int guard = 0;
  while (bytes >= coalesceBudget && guard++ < 200) {
    uint32_t c = coalesceCursor;
    coalesceCursor = (coalesceCursor + 1) % 200;
    // The cursor changes kind fastest: at 7 it picks order[2], the reference counted kind, in size
    // class 1, the 16-byte items.
    allocators[order[c % 5]][c / 5]->coalesce();
  }
  coalesceBudget -= bytes;
}

// --- allocation -------------------------------------------------------------

void* Collector::allocLarge(size_t size, uint32_t flags) {
  TQ_GC_ASSERT_OWNER(this);
  // 0xFFFFFFF8 is the largest size that still rounds up to itself; one byte more would round to
  // 2^32 and no longer fit in 32 bits.
  if (size >= 0xFFFFFFF9u) gcfloor::abortTooLarge();
  return largeAllocator->alloc((size + 7) & ~size_t(7), flags);
}

void* Collector::allocExtra(size_t size, size_t extra, uint32_t flags) {
  size_t total = size + extra;
  // The first test catches a sum that wrapped around, the second one that is valid but needs more
  // than 32 bits.
  if (total < size || total >= (uint64_t(1) << 32)) gcfloor::abortTooLarge();
  return alloc(total, flags);
}

void Collector::free(void* object) {
  if (!object) return;
  TQ_GC_ASSERT_OWNER(collectorOf(object));
  // The header found from the address names the allocator, so small and large objects take the
  // same path. Null has been accepted and ignored above.
  gcHeaderOf(object)->allocator->free(object);
}

// Memory held outside the collector counts against its budget, so it can bring a collection
// forward. Kinds other than 0 and 1 enter only the common total.
void Collector::signalExternalAlloc(size_t bytes, int kind) {
  if (kind == 0 || kind == 1) externalBytes_[kind] += bytes;
  policy_.externalBytes += bytes;
  // Only the budget charge is capped at 2^31 - 1; the byte counters take the full amount.
  chargeBudget(int32_t(bytes > 0x7FFFFFFF ? 0x7FFFFFFF : bytes));
}

// Must be called with the same bytes and kind as the matching signalExternalAlloc, or the counters
// stop balancing.
void Collector::signalExternalFree(size_t bytes, int kind) {
  if (kind == 0 || kind == 1) externalBytes_[kind] -= bytes;
  policy_.externalBytes -= bytes;
  creditBudget(int64_t(bytes > 0x7FFFFFFF ? 0x7FFFFFFF : bytes));
}

// Maps any address, interior ones included, to the start of its object, or to null outside
// collector pages and inside headers. For small items it does not check whether the item is in
// use.
void* Collector::findObjectStart(const void* address) const {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  switch (pageMap_.kind(a)) {
    case kPageSmallBlock: {
      auto* b = reinterpret_cast<GCBlock*>(a & ~uintptr_t(4095));
      if (a < uintptr_t(b->firstItem)) return nullptr;
      auto* al = static_cast<SizeClassAllocator*>(b->allocator);
      // With 24-byte items, an address inside item 2 gives firstItem + 48.
      return b->firstItem + size_t(al->indexOf(b, a)) * al->itemSize;
    }
    case kPageLargeFirst: {
      uintptr_t obj = (a & ~uintptr_t(4095)) + kLargeHeaderSize;
      return a < obj ? nullptr : reinterpret_cast<void*>(obj);
    }
    case kPageLargeContinuation: {
      // Only the first page of a large object has the header, so the search steps back page by
      // page; its cost grows with the distance into the object.
      uintptr_t p = a & ~uintptr_t(4095);
      while (pageMap_.kind(p) == kPageLargeContinuation) p -= 4096;
      return reinterpret_cast<void*>(p + kLargeHeaderSize);
    }
    default:
      return nullptr;
  }
}

uint64_t Collector::bytesInUse() const {
  uint64_t total = 0;
  // Items waiting on a quick list carry the free bits, so the exact count
  // already leaves them out.
  auto add = [&](SizeClassAllocator* a) { total += a->bytesInUseExact(); };
  for (auto& kind : allocators)
    for (auto* a : kind) add(a);
  add(boxedFloatAllocator);
  add(cell16Allocator);
  // Large objects are visited one by one, which makes this dearer than bytesAllocatedTotal, which
  // reads running counters.
  largeAllocator->forEachObject([&](GCLargeHeader* h) { total += h->size; });
  return total;
}

uint64_t Collector::bytesAllocatedTotal() const {
  // An allocator counts an item before it makes the item's first block,
  // and gives the count back if the block cannot be had: one that never
  // made a block holds nothing.
  uint64_t total = largeAllocator->bytesInUse;
  for (uint32_t i = 0; i < allocatorsWithBlocksCount; ++i) total += allocatorsWithBlocks[i]->bytesInUse;
  return total;
}

// --- roots and callbacks ----------------------------------------------------

CollectorRoot::CollectorRoot(Collector* c, const void* start, size_t size)
    : collector_(c), start_(start), size_(size & ~size_t(3)) {
  linkRoot();
}

// Covers the whole fixed block that contains this root, so fields of a derived class are included.
// A root outside such a block gets an empty range.
CollectorRoot::CollectorRoot(Collector* c, bool exact) : collector_(c), start_(nullptr), size_(0) {
  void* block = nullptr;
  size_t bytes = 0;
  if (FixedMalloc* fm = FixedMalloc::instance(); fm && fm->findBlock(this, &block, &bytes)) {
    start_ = block;
    size_ = bytes & ~size_t(3);
  }
  // Sizes are multiples of 4, which frees the two low bits of size_ for flags: 2 for exact, 1 for
  // dynamic. An exact root over 103 bytes stores 100 | 2 = 102.
  if (exact) size_ |= 2;
  linkRoot();
}

// Unlike the other constructors this one does not link the root; it joins the collector's list
// only when linkRoot is called.
CollectorRoot::CollectorRoot(Collector* c, const void* start, size_t size, Kind kind)
    : collector_(c), start_(start), size_(size & ~size_t(3)) {
  if (kind == kExact || kind == kDynamicExact) size_ |= 2;
  if (kind == kDynamic || kind == kDynamicExact) size_ |= 1;
}

void CollectorRoot::linkRoot() {
  Collector* c = collector_;
  if (!c) return;
  c->lockRoots();
  // The flag makes a repeated call harmless; linking twice would make the list point back into
  // itself.
  if (!linked_) {
    linked_ = true;
    next_ = c->roots_;
    if (next_) next_->prev_ = this;
    c->roots_ = this;
  }
  c->unlockRoots();
}

CollectorRoot::~CollectorRoot() {
  unlinkRoot();
}

void CollectorRoot::unlinkRoot() {
  Collector* c = collector_;
  if (!c) return;
  // Marking scans a root whole while it holds the roots lock and leaves no
  // work on the mark stack that names the root's memory, so a root may be
  // destroyed on any thread: once it is unlinked, nothing reads it again.
  c->lockRoots();
  start_ = nullptr;
  // Drops the length but keeps the two flag bits.
  size_ &= 3;
  if (linked_) {
    linked_ = false;
    if (prev_)
      prev_->next_ = next_;
    else
      c->roots_ = next_;
    if (next_) next_->prev_ = prev_;
  }
  c->unlockRoots();
  // With collector_ null, a second unlink, such as the destructor's after an explicit call, does
  // nothing.
  collector_ = nullptr;
}

void CollectorRoot::setRange(const void* start, size_t size) {
  setRange(start, size, nullptr);
}

// Range and size word change together under the roots lock, so marking, which holds that lock
// while it scans a root, sees either the old pair or the new one. A root without a collector needs
// no lock.
void CollectorRoot::setRange(const void* start, size_t size, size_t* sizeWord) {
  Collector* c = collector_;
  if (c) c->lockRoots();
  start_ = start;
  // Keeps the flags: 50 bytes on a root with both flags set store 48 | 3 = 51.
  size_ = (size & ~size_t(3)) | (size_ & 3);
  // The caller's word receives the size as given, not rounded down.
  if (sizeWord) *sizeWord = size;
  if (c) c->unlockRoots();
}

CollectorCallback::CollectorCallback(Collector* c) : collector_(c) {
  if (!c) return;
  next_ = c->callbacks_;
  if (next_) next_->prev_ = this;
  c->callbacks_ = this;
}

CollectorCallback::~CollectorCallback() {
  if (!collector_) return;
  if (prev_)
    prev_->next_ = next_;
  else
    collector_->callbacks_ = next_;
  if (next_) next_->prev_ = prev_;
}

ReapedObjectCallback::ReapedObjectCallback(Collector* c) : CollectorCallback(c) {
  if (!c) return;
  nextObject_ = c->objectCallbacks_;
  if (nextObject_) nextObject_->prevObject_ = this;
  c->objectCallbacks_ = this;
}

// Runs before the base destructor, so collector_ is still valid here while the base class link
// remains to be undone.
ReapedObjectCallback::~ReapedObjectCallback() {
  // A collector destroyed first has unlinked every callback already.
  if (!collector_) return;
  if (prevObject_)
    prevObject_->nextObject_ = nextObject_;
  else
    collector_->objectCallbacks_ = nextObject_;
  if (nextObject_) nextObject_->prevObject_ = prevObject_;
}

// --- barriers -----------------------------------------------------------------

void GCMarker::barrierSlow(const void* container) {
  TQ_GC_ASSERT_OWNER(c_);
  uint8_t* bits = Collector::bitsOf(container);
  // Only a marked container needs work. An unmarked one has not been scanned yet, and a queued one
  // is going to be scanned anyway, so both will show the new pointer.
  if ((*bits & 3) != kBitMarked) return;
  *bits = uint8_t((*bits & ~3) | kBitQueued);
  regray(container);
}

void GCMarker::regray(const void* container) {
  uint8_t* bits = Collector::bitsOf(container);
  // While a sweep runs the container simply goes back to marked, undoing the queued state that
  // barrierSlow has just set.
  if (c_->sweep_.running()) {
    *bits = uint8_t((*bits & ~3) | kBitMarked);
    return;
  }
  uintptr_t w = reinterpret_cast<uintptr_t>(container);
  // If neither stack can grow, the queued bit must come off again, since an object that looks
  // queued but is on no stack would never be scanned. The overflow flag records that work was
  // lost.
  if (barrierStack.push(w) || markStack.push(w)) return;
  *bits &= ~kBitQueued;
  overflow_ = true;
}

void GCMarker::init() {
  markStack.init(c_);
  barrierStack.init(c_);
}

void GCMarker::destroy() {
  markStack.destroy();
  barrierStack.destroy();
}

void GCMarker::queueRevived(void* object) {
  uint8_t* bits = Collector::bitsOf(object);
  // An object already marked or queued is left alone, so reviving it repeatedly adds only one
  // stack entry.
  if ((*bits & 3) != 0) return;
  *bits |= kBitQueued;
  if (!markStack.push(reinterpret_cast<uintptr_t>(object))) {
    *bits &= ~kBitQueued;
    overflow_ = true;
  }
}

void gcWriteBarrierFindContainerSlow(Collector* c, const void* slot) {
  c->regrayContainerOf(slot);
}

void Collector::regrayContainerOf(const void* address) {
  if (!marker_.active()) return;
  void* container = findObjectStart(address);
  // The slot may lie outside any collector object, and then there is no container to scan again.
  if (container) barrierSlow(container);
}

// Offsets are in bytes, count is in 8-byte words, and the ranges may overlap.
void Collector::moveWords(void* object, size_t toOffset, size_t fromOffset, size_t count,
                          bool clearVacated) {
  if (toOffset == fromOffset || count == 0) return;
  if (marker_.active()) {
    GCHeaderCommon* h = gcHeaderOf(object);
    // Moving words adds no pointer the object did not already hold, so a scan of the object as a
    // whole misses nothing. Only pointer-holding objects larger than kMarkStep go through the
    // barrier.
    if (h->containsPointers && h->size > kMarkStep) barrierSlow(object);
  }
  char* base = static_cast<char*>(object);
  std::memmove(base + toOffset, base + fromOffset, count * 8);
  if (clearVacated) {
    if (toOffset > fromOffset) {
      // Moving 5 words from offset 8 up to 24 vacates bytes 8 to 23: the gap is min(16, 40) = 16.
      // If the ranges do not overlap, the gap is the whole source.
      size_t gap = std::min(toOffset - fromOffset, count * 8);
      std::memset(base + fromOffset, 0, gap);
    } else {
      size_t gap = std::min(fromOffset - toOffset, count * 8);
      // Moving down vacates the tail of the source: 5 words from 24 to 8 clear bytes 48 to 63.
      std::memset(base + fromOffset + count * 8 - gap, 0, gap);
    }
  }
}

void Collector::reverseWords(void* object, size_t offset, size_t n) {
  // Also keeps n - 1 from wrapping around when n is 0.
  if (n < 2 || !object) return;
  if (marker_.active()) {
    GCHeaderCommon* h = gcHeaderOf(object);
    if (h->containsPointers && h->size > kMarkStep) barrierSlow(object);
  }
  auto* w = reinterpret_cast<uintptr_t*>(static_cast<char*>(object) + offset);
  for (size_t i = 0, j = n - 1; i < j; ++i, --j) std::swap(w[i], w[j]);
}

// --- weak references ----------------------------------------------------------

namespace {
// Objects sit at multiples of their size class within a block, so the
// address's low bits alone crowd the table into long probe runs: the
// address is mixed by a multiply and the product's high half taken.
inline uint32_t weakHash(uintptr_t k, uint32_t cap) {
  return uint32_t((uint64_t(k) * 0x9E3779B97F4A7C15ull) >> 32) & (cap - 1);
}
}  // namespace

// Probes at growing distances, 0, 1, 3, 6 and so on from the hash, which reach every slot when the
// capacity is a power of two. Deleted slots (key 1) are passed over. The loop ends only at the key
// or an empty slot, so the table must never be full; weakPut sees to that.
Collector::WeakEntry* Collector::weakFind(uintptr_t key) const {
  uint32_t i = weakHash(key, weakCapacity_);
  for (uint32_t step = 1;; ++step) {
    WeakEntry* e = &weakTable_[i];
    if (e->key == key) return e;
    if (e->key == 0) return nullptr;
    i = (i + step) & (weakCapacity_ - 1);
  }
}

// Picks a capacity from the live entries and rehashes them, leaving deleted slots behind. With 12
// live, 16 slots grow to 32 and 64 shrink to 32; with 5 live, 16 slots stay 16 and are merely
// cleaned. If the allocation fails, the old table remains in use. Pointers to entries are invalid
// after a success.
bool Collector::weakRebuild(bool mayFail) {
  if (mayFail && gcfloor::heapAborting()) return false;
  uint32_t cap = weakCapacity_;
  if (cap < 2 * weakLive_)
    cap *= 2;
  else if (cap > 16 && weakLive_ * 5 < cap)
    cap /= 2;
  auto* t = static_cast<WeakEntry*>(gcfloor::systemAlloc(cap * sizeof(WeakEntry), true));
  if (!t) return false;
  WeakEntry* old = weakTable_;
  uint32_t oldCap = weakCapacity_;
  weakTable_ = t;
  weakCapacity_ = cap;
  weakCount_ = 0;
  for (uint32_t i = 0; i < oldCap; ++i) {
    if (old[i].key <= 1) continue;
    uint32_t j = weakHash(old[i].key, cap);
    for (uint32_t step = 1; t[j].key; ++step) j = (j + step) & (cap - 1);
    t[j] = old[i];
    ++weakCount_;
  }
  // weakCount_ counts used slots, deleted ones included, and weakLive_ only live ones. They are
  // equal right after a rebuild.
  weakLive_ = weakCount_;
  gcfloor::systemRelease(old);
  return true;
}

void Collector::weakPut(uintptr_t key, uintptr_t value) {
  for (;;) {
    uint32_t i = weakHash(key, weakCapacity_);
    WeakEntry* deleted = nullptr;
    for (uint32_t step = 1;; ++step) {
      WeakEntry* e = &weakTable_[i];
      if (e->key == key) {
        e->value = value;
        return;
      }
      // The search goes on past a deleted slot, because the key may sit further along; stopping
      // here could create a second entry for it.
      if (e->key == 1 && !deleted) deleted = e;
      if (e->key == 0) break;
      i = (i + step) & (weakCapacity_ - 1);
    }
    if (deleted) {
      deleted->key = key;
      deleted->value = value;
      // The slot was already part of weakCount_, so only the live count rises.
      ++weakLive_;
      return;
    }
    // Keeps at least a quarter of the slots empty so that probes end: 16 slots accept a new one
    // only while fewer than 12 are used. After the rebuild the key's position has changed, so the
    // search starts over.
    if (weakCount_ * 4 >= weakCapacity_ * 3) {
      weakRebuild(false);
      continue;
    }
    WeakEntry* e = &weakTable_[i];
    e->key = key;
    e->value = value;
    ++weakCount_;
    ++weakLive_;
    return;
  }
}

void Collector::weakRemove(WeakEntry* e, bool shrinkAllowed) {
  // Writing 0 instead would cut the probe chain and hide entries that were placed beyond this
  // slot.
  e->key = 1;
  e->value = 0;
  --weakLive_;
  // The rebuild may replace the table, so the caller must not use e afterwards.
  if (shrinkAllowed && weakLive_ * 5 < weakCapacity_ && weakCapacity_ > 16) weakRebuild(true);
}

GCWeakRef* Collector::getWeakRef(const void* object) {
  uintptr_t key = reinterpret_cast<uintptr_t>(object);
  if (WeakEntry* e = weakFind(key)) return reinterpret_cast<GCWeakRef*>(e->value);
  // During a sweep an unmarked object is about to be freed, so no new entry is made for it.
  if (sweep_.running() && !isMarked(object)) return emptyWeakRef_;
  // The cell is allocated without the pointer flag, so its referent_ does not keep the object
  // alive.
  auto* cell = static_cast<GCWeakRef*>(alloc(8, 0));
  cell->referent_ = const_cast<void*>(object);
  weakPut(key, reinterpret_cast<uintptr_t>(cell));
  *bitsOf(object) |= kBitWeakRef;
  GCHeaderCommon* h = gcHeaderOf(object);
  if (!h->isLarge) static_cast<GCBlock*>(h)->flags |= 2;
  return cell;
}

// Holders of the cell keep it and from now on read null from it. Returns null if the object had no
// weak reference.
GCWeakRef* Collector::clearWeakRef(const void* object, bool shrinkAllowed) {
  WeakEntry* e = weakFind(reinterpret_cast<uintptr_t>(object));
  if (!e) return nullptr;
  auto* cell = reinterpret_cast<GCWeakRef*>(e->value);
  cell->referent_ = nullptr;
  *bitsOf(object) &= ~kBitWeakRef;
  weakRemove(e, shrinkAllowed);
  return cell;
}

void* GCWeakRef::get() const {
  void* r = referent_;
  if (r) {
    Collector* c = Collector::collectorOf(r);
    if (c->sweep_.running() && c->presweepRunning_ && !Collector::isMarked(r)) {
      // A presweep callback revives the object: queue it so the sweep's
      // drain marks it and everything it references.
      c->marker_.queueRevived(r);
    }
  }
  return r;
}

// Called at the start of each finalize pass: dead referents lose their
// entries, live ones keep their cells alive.
void Collector::sweepWeakRefs() {
  for (uint32_t i = 0; i < weakCapacity_; ++i) {
    WeakEntry* e = &weakTable_[i];
    // Skips both empty (0) and deleted (1) slots.
    if (e->key <= 1) continue;
    auto* cell = reinterpret_cast<GCWeakRef*>(e->value);
    void* obj = reinterpret_cast<void*>(e->key);
    // This reads and changes the referent's mark bits, so it has to happen before dead objects are
    // freed.
    if (!cell->referent_ || !isMarked(obj)) {
      cell->referent_ = nullptr;
      *bitsOf(obj) &= ~kBitWeakRef;
      e->key = 1;
      e->value = 0;
      --weakLive_;
    } else {
      // The cell is marked directly without being queued, as it holds nothing to trace. It
      // survives even when nobody refers to it, so getWeakRef keeps returning the same cell for a
      // live object.
      uint8_t* cb = bitsOf(cell);
      if ((*cb & 3) != kBitMarked) *cb = uint8_t((*cb & ~3) | kBitMarked);
    }
  }
  // Shrinking waits until the loop is done, since a rebuild replaces the table being walked.
  if (weakLive_ * 5 < weakCapacity_ && weakCapacity_ > 16) weakRebuild(true);
}

}  // namespace tq

namespace tq {

void* GCFinalizedObject::operator new(size_t size, Collector* c, uint32_t flags) {
  // Forces finalization and strips the exact tracing flag even if the caller passes it.
  return c->alloc(size, (flags | kGCFinalize) & ~uint32_t(kGCExactlyTraced));
}
void GCFinalizedObject::operator delete(void* p) {
  Collector::free(p);
}
// The language calls this form when a constructor throws after the matching operator new, so the
// memory is returned then too.
void GCFinalizedObject::operator delete(void* p, Collector*, uint32_t) {
  Collector::free(p);
}

void GCTraceableObject::operator delete(void* p) {
  Collector::free(p);
}
void GCTraceableObject::operator delete(void* p, Collector*, uint32_t) {
  Collector::free(p);
}

void* GCTraceableObject::operator new(size_t size, Collector* c, uint32_t flags) {
  // Exact tracing is always combined with finalization and the pointer flag here; callers can add
  // flags but not remove these.
  return c->alloc(size, flags | kGCFinalize | kGCExactlyTraced | kGCContainsPointers);
}

}  // namespace tq
