// Size-class and large-object allocators.
#include <cstdlib>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "gc/collector/release_inline.h"

namespace tq {

namespace {

[[noreturn]] void brokenList() {
  std::abort();
}

// Bits bytes eight at a time: a byte whose low two bits are `v` shows up as a
// zero byte of (w & 0x03..) ^ (v * 0x01..).
inline bool anyBitsEqual(const uint8_t* bits, uint32_t n, uint8_t v) {
  constexpr uint64_t kLow2 = 0x0303030303030303ull, kOnes = 0x0101010101010101ull;
  const uint64_t pattern = kOnes * v;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, bits + i, 8);
    uint64_t x = (w & kLow2) ^ pattern;
    if ((x - kOnes) & ~x & 0x8080808080808080ull) return true;
  }
  for (; i < n; ++i)
    if ((bits[i] & 3) == v) return true;
  return false;
}
inline bool anyWhiteBits(const uint8_t* bits, uint32_t n) {
  return anyBitsEqual(bits, n, 0);
}
inline bool anyMarkedBits(const uint8_t* bits, uint32_t n) {
  return anyBitsEqual(bits, n, kBitMarked);
}

// A counted object that dies in a sweep must not stay in the zero-count table.
inline void forgetZctEntry(Collector* c, void* object) {
  uint32_t& w = *reinterpret_cast<uint32_t*>(static_cast<char*>(object) + 8);
  if (w & kRcInZct) {
    c->zct().remove(w);
    w &= ~(kRcInZct | kRcIndexMask);
  }
}
}  // namespace

SizeClassAllocator::SizeClassAllocator(Collector* c, uint32_t size, uint32_t index, bool ptrs,
                                       bool rc, bool fin, uint8_t tagValue)
    : GCAllocatorBase(c),
      itemSize((size + 7) & ~7u),
      itemsPerBlock(kBlockUsable / ((size + 7) & ~7u)),
      classIndex(index),
      tag(tagValue),
      containsPointers(ptrs),
      referenceCounted(rc),
      finalize(fin) {
  bitsLength = itemsPerBlock;
  // Exact for every offset inside a block: the error of the rounded-up
  // reciprocal stays below 1 / itemSize over 4096 bytes.
  reciprocal = (uint64_t(1) << 32) / itemSize + 1;
  bitsInline = kBlockUsable - itemsPerBlock * itemSize >= bitsLength;
  quickCredit = int32_t(itemsPerBlock);
  creditGranted = int32_t(itemsPerBlock);
  c->coalesceBudget -= int64_t(itemsPerBlock) * itemSize;
}

SizeClassAllocator::~SizeClassAllocator() {
  releaseAllBlocks();
}

void SizeClassAllocator::releaseAllBlocks() {
  quickList = nullptr;
  for (GCBlock* b = firstBlock; b;) {
    GCBlock* n = b->next;
    collector->pageMap().clear(b, 1);
    if (!bitsInline) collector->freeBits(b->bits, this);
    collector->givePages(b, 1);
    b = n;
  }
  firstBlock = lastBlock = freeBlocks = sweepCursor = nullptr;
  for (void* p = bitsFreeList; p;) p = *static_cast<void**>(p);
  bitsFreeList = nullptr;
}

GCBlock* SizeClassAllocator::createBlock(uint32_t flags) {
  bool mayFail = flags & kGCMayFail;
  uint8_t* bits = nullptr;
  if (!bitsInline) bits = static_cast<uint8_t*>(collector->allocBits(bitsLength, this));
  void* page = collector->takePages(1, true, mayFail);
  if (!page) {
    if (bits) collector->freeBits(bits, this);
    return nullptr;
  }
  collector->pageMap().set(page, 1, kPageSmallBlock);
  if (!madeBlock && collector->allocatorsWithBlocksCount < Collector::kSizeClassAllocatorCount) {
    madeBlock = true;
    collector->allocatorsWithBlocks[collector->allocatorsWithBlocksCount++] = this;
  }
  auto* b = static_cast<GCBlock*>(page);
  b->tag = tag;
  b->isLarge = 0;
  b->containsPointers = containsPointers;
  b->referenceCounted = referenceCounted;
  b->size = itemSize;
  b->allocator = this;
  b->firstItem = static_cast<char*>(page) + 4096 - itemsPerBlock * itemSize;
  b->bits = bitsInline ? reinterpret_cast<uint8_t*>(b) + sizeof(GCBlock) : bits;
  std::memset(b->bits, kBitFree, bitsLength);
  // A block made while a sweep runs awaits the lazy sweep that follows it,
  // like every block that sweep found: the marks its objects are born with
  // are cleared there, not left for the next marking to mistake.
  b->parity = collector->sweepState().newBlockParity();
  // Its lazy sweep must find it: a cursor that had run off the list's end (or
  // never had a block to start from) starts here.
  if (awaiting(b) && !sweepCursor) sweepCursor = b;
  // Chain the items in address order.
  char* item = b->firstItem;
  b->freeList = item;
  Sampler* s = collector->sampler();
  for (uint32_t i = 0; i < itemsPerBlock; ++i, item += itemSize) {
    *reinterpret_cast<void**>(item) = i + 1 < itemsPerBlock ? item + itemSize : nullptr;
    if (s) s->objectFreed(item, itemSize);
  }
  b->freeCount = uint16_t(itemsPerBlock);
  b->flags = 0;
  b->sweepNext = nullptr;
  b->next = nullptr;
  b->prev = lastBlock;
  if (lastBlock)
    lastBlock->next = b;
  else
    firstBlock = b;
  lastBlock = b;
  b->freePrev = b->freeNext = nullptr;
  pushFree(b);
  return b;
}

void SizeClassAllocator::pushFree(GCBlock* b) {
  b->freePrev = nullptr;
  b->freeNext = freeBlocks;
  if (freeBlocks) freeBlocks->freePrev = b;
  freeBlocks = b;
}

void SizeClassAllocator::unlinkFree(GCBlock* b) {
  if (b->freePrev) {
    if (b->freePrev->freeNext != b) brokenList();
    b->freePrev->freeNext = b->freeNext;
  } else if (freeBlocks == b) {
    freeBlocks = b->freeNext;
  } else {
    return;  // not on the list
  }
  if (b->freeNext) b->freeNext->freePrev = b->freePrev;
  b->freePrev = b->freeNext = nullptr;
}

GCBlock* SizeClassAllocator::nextAwaiting() {
  while (sweepCursor && !awaiting(sweepCursor)) sweepCursor = sweepCursor->next;
  return sweepCursor;
}

void SizeClassAllocator::unlinkBlock(GCBlock* b) {
  if (sweepCursor == b) sweepCursor = b->next;
  collector->sweepState().blockUnlinked(b);
  if (b->prev) {
    if (b->prev->next != b) brokenList();
    b->prev->next = b->next;
  } else {
    firstBlock = b->next;
  }
  if (b->next) {
    if (b->next->prev != b) brokenList();
    b->next->prev = b->prev;
  } else {
    lastBlock = b->prev;
  }
}

void SizeClassAllocator::takeBlockFreeList(GCBlock* b) {
  if (quickCredit < b->freeCount) {
    collector->chargeCoalesceBudget(int64_t(itemsPerBlock) * itemSize);
    quickCredit += int32_t(itemsPerBlock);
    creditGranted += int32_t(itemsPerBlock);
  }
  quickCredit -= b->freeCount;
  // Only called with an empty quick list: the block's list becomes it.
  quickList = b->freeList;
  b->freeList = nullptr;
  b->freeCount = 0;
  unlinkFree(b);
}

void* SizeClassAllocator::allocSlow(uint32_t flags) {
  if (!quickList) {
    while (!freeBlocks) {
      if (!collector->collecting()) {
        if (GCBlock* w = nextAwaiting()) {
          sweepBlock(w);
          continue;
        }
      }
      if (!createBlock(flags)) {
        bytesInUse -= itemSize;
        return nullptr;
      }
    }
    takeBlockFreeList(freeBlocks);
  }
  char* item = static_cast<char*>(quickList);
  quickList = *reinterpret_cast<void**>(item);
  *reinterpret_cast<void**>(item) = nullptr;
  if (collector->poisonFrees()) std::memset(item, 0, itemSize);
  GCBlock* b = static_cast<GCBlock*>(gcHeaderOf(item));
  uint8_t bits = uint8_t(flags & 0x14);
  // An object allocated while the sweep runs is live from birth, whatever
  // block it lands in and whether or not its class was finalized already: a
  // finalizer may take its weak reference or count it down to zero, and only
  // dead objects may look unmarked then. So is one of a block that still
  // awaits its lazy sweep (which clears the mark again).
  if (collector->sweepState().bornMarked(b)) bits |= kBitMarked;
  b->bits[indexOf(b, reinterpret_cast<uintptr_t>(item))] = bits;
  if (Sampler* s = collector->sampler()) s->objectAllocated(item, itemSize);
  ++quickCredit;
  // While finalizers run, the quick list stays empty: a block a finalize
  // pass finds with nothing live goes back whole. Between finalize slices the
  // mutator keeps its quick lists; each slice begins by coalescing them.
  if (collector->isFinalizing() || collector->policy().greedy) coalesce();
  return item;
}

void SizeClassAllocator::creditAfterFree() {
  if (--quickCredit <= 0) {
    collector->chargeCoalesceBudget(int64_t(itemsPerBlock) * itemSize);
    quickCredit += int32_t(itemsPerBlock);
    creditGranted += int32_t(itemsPerBlock);
  }
}

void SizeClassAllocator::free(void* object) {
  char* item = static_cast<char*>(object);
  GCBlock* b = static_cast<GCBlock*>(gcHeaderOf(item));
  uint32_t idx = indexOf(b, reinterpret_cast<uintptr_t>(item));
  uint8_t& bits = b->bits[idx];
  if ((bits & 3) == kBitFree) return;  // already free
  if (referenceCounted) forgetZctEntry(collector, item);
  if (collector->collecting() || (collector->marking() && (bits & 3) == kBitQueued)) {
    // Still referenced by the mark stack or the running sweep: neutralise it
    // and leave it to the sweep.
    bool keepFirst = bits & (kBitFinalize | kBitExact);
    if (keepFirst)
      std::memset(item + 8, 0, itemSize - 8);
    else
      std::memset(item + 1, 0, itemSize - 1);
    // Its destructor has run: marking must never call its tracer again, so
    // the rest of its life it is plain (cleared) memory to a scan.
    bits = uint8_t((bits & ~(kBitFinalize | kBitExact)) | kBitFreedExplicitly);
    if (bits & kBitWeakRef) collector->clearWeakRef(item, true);
    return;
  }
  releaseItem(item, b, bits);
}

void SizeClassAllocator::coalesce() {
  // Blocks that become wholly free are collected through sweepNext (unused
  // while a block does not await sweeping) and released after the walk.
  GCBlock* emptied = nullptr;
  for (void* p = quickList; p;) {
    void* n = *static_cast<void**>(p);
    GCBlock* b = static_cast<GCBlock*>(gcHeaderOf(p));
    *static_cast<void**>(p) = b->freeList;
    b->freeList = p;
    bool waits = awaiting(b);
    if (b->freeCount++ == 0 && !waits) pushFree(b);
    if (b->freeCount == itemsPerBlock && !waits) {
      b->sweepNext = emptied;
      emptied = b;
    }
    p = n;
  }
  quickList = nullptr;
  collector->coalesceBudget += int64_t(creditGranted - int32_t(itemsPerBlock)) * itemSize;
  quickCredit = creditGranted = int32_t(itemsPerBlock);
  // Emptied blocks go back to the page heap at once rather than stay with
  // their class: the heap's clear streams through the page just before some
  // class chains a new block there, while a kept block would be reused cold,
  // its items in the order they died. Kept blocks measured slower (see the
  // README's "Emptied blocks").
  while (GCBlock* b = emptied) {
    emptied = b->sweepNext;
    b->sweepNext = nullptr;
    unlinkFree(b);
    releaseBlock(b, true);
  }
}

void SizeClassAllocator::releaseBlock(GCBlock* b, bool itemsClear) {
  unlinkBlock(b);
  collector->pageMap().clear(b, 1);
  if (!bitsInline) collector->freeBits(b->bits, this);
  // Items were cleared one by one as they were freed (poisoned instead when
  // frees are poisoned): only the links and the header are left to clear.
  // Below 64 bytes an item a line, the heap's streaming clear is cheaper.
  if (itemsClear && itemSize >= 64 && !collector->freesEverPoisoned()) {
    char* item = b->firstItem;
    for (uint32_t i = 0; i < itemsPerBlock; ++i, item += itemSize)
      *reinterpret_cast<void**>(item) = nullptr;
    std::memset(static_cast<void*>(b), 0, size_t(b->firstItem - reinterpret_cast<char*>(b)));
    collector->givePages(b, 1, true);
    return;
  }
  collector->givePages(b, 1);
}

void SizeClassAllocator::disposeDeadItem(GCBlock* b, uint32_t i, char* item) {
  if (Sampler* s = collector->sampler()) s->objectFreed(item, itemSize);
  b->bits[i] = kBitFree;
  gcdetail::clearItem(item, itemSize, collector->poisonFrees());
  *reinterpret_cast<void**>(item) = b->freeList;
  b->freeList = item;
  ++b->freeCount;
  bytesInUse -= itemSize;
}

bool SizeClassAllocator::sweepBlock(GCBlock* b) {
  if (sweepCursor == b) sweepCursor = b->next;
  // A block with nothing marked whose free items are all on its own free
  // list (none sits on the quick list) goes back whole, without touching its
  // dead items one by one: the heap clears freed pages anyway.
  uint32_t freeItems = 0;
  bool anyLive = false;
  for (uint32_t i = 0; i < itemsPerBlock; ++i) {
    uint8_t c = b->bits[i] & 3;
    freeItems += c == kBitFree;
    anyLive |= c == kBitMarked || c == kBitQueued;
  }
  if (!anyLive && freeItems == b->freeCount) {
    if (Sampler* s = collector->sampler()) {
      char* item = b->firstItem;
      for (uint32_t i = 0; i < itemsPerBlock; ++i, item += itemSize)
        if ((b->bits[i] & 3) != kBitFree) s->objectFreed(item, itemSize);
    }
    bytesInUse -= uint64_t(itemsPerBlock - freeItems) * itemSize;
    unlinkFree(b);
    releaseBlock(b);
    return true;
  }
  // Whether the block is on the free-block list already: a block awaiting its
  // sweep may have gained free items (an explicit free, quick-list items given
  // back) without being put there, so its free count does not tell.
  bool listed = b->freePrev != nullptr || freeBlocks == b;
  char* item = b->firstItem;
  for (uint32_t i = 0; i < itemsPerBlock; ++i, item += itemSize) {
    uint8_t& bits = b->bits[i];
    uint8_t c = bits & 3;
    if (c == kBitFree) continue;
    if (c != 0) {
      bits &= ~3;
      continue;
    }
    disposeDeadItem(b, i, item);
  }
  b->parity = collector->sweepState().sweptParity();
  if (b->freeCount == itemsPerBlock) {
    unlinkFree(b);
    releaseBlock(b, true);
    return true;
  }
  if (b->freeCount && !listed) pushFree(b);
  return false;
}

void SizeClassAllocator::forgetLazySweep() {
  for (GCBlock* b = firstBlock; b; b = b->next) b->parity = collector->sweepState().sweptParity();
}

void SizeClassAllocator::finishLazySweep() {
  while (GCBlock* b = nextAwaiting()) sweepBlock(b);
}

// Runs at a sweep, after GCSweep flipped the parity: every block from
// before the flip awaits its lazy sweep. Allocators without finalizers have
// no pass (the final pause stays short whatever the heap's size); their dead
// items are first touched by the lazy sweep. Finalizing allocators visit every
// block, in the pause and in finalize slices after it, to run the destructors
// of the dead objects.
void SizeClassAllocator::finalizeBlock(GCBlock* b) {
  const bool oldParity = collector->sweepState().awaitingParity();
  if (!anyWhiteBits(b->bits, itemsPerBlock) && anyMarkedBits(b->bits, itemsPerBlock)) {
    // Nothing died here: only its marks wait for the lazy sweep.
    b->parity = oldParity;
    return;
  }
  uint32_t live = 0, used = 0;
  char* item = b->firstItem;
  for (uint32_t i = 0; i < itemsPerBlock; ++i, item += itemSize) {
    uint8_t bits = b->bits[i];
    if ((bits & 3) == kBitFree) continue;
    ++used;
    if (bits & kBitMarked) {
      ++live;
      continue;
    }
    if (referenceCounted) forgetZctEntry(collector, item);
    if (bits & kBitFinalize) {
      // Its tracer never runs after its destructor: should the sweep be cut
      // short, the object outlives it as plain memory until the next one.
      b->bits[i] = bits & ~(kBitFinalize | kBitExact);
      if (*reinterpret_cast<void**>(item))
        reinterpret_cast<GCFinalizedObject*>(item)->~GCFinalizedObject();
    }
  }
  // A finalizer above may have allocated into this block (born marked).
  if (live == 0 && anyMarkedBits(b->bits, itemsPerBlock)) live = 1;
  if (live == 0) {
    // Leaves the lists now; its pages go back after every finalizer ran.
    unlinkFree(b);
    unlinkBlock(b);
    collector->sweepState().releaseLater(b);
    bytesInUse -= uint64_t(used) * itemSize;
  } else {
    // Its lazy sweep frees the dead items and clears the marks, so later
    // finalizers of this sweep still see its live objects as live.
    b->parity = oldParity;
  }
}

void SizeClassAllocator::clearMarks() {
  for (GCBlock* b = firstBlock; b; b = b->next)
    for (uint32_t i = 0; i < itemsPerBlock; ++i)
      if ((b->bits[i] & 3) != kBitFree) b->bits[i] &= ~3;
}

uint64_t SizeClassAllocator::bytesInUseExact() const {
  uint64_t used = 0;
  for (GCBlock* b = firstBlock; b; b = b->next)
    for (uint32_t i = 0; i < itemsPerBlock; ++i)
      if ((b->bits[i] & 3) != kBitFree) ++used;
  return used * itemSize;
}

// --- large objects ----------------------------------------------------------

LargeObjectAllocator::~LargeObjectAllocator() {
  while (head) {
    GCLargeHeader* h = head;
    unlink(h);
    releaseObject(h);
  }
}

void* LargeObjectAllocator::alloc(size_t size, uint32_t flags) {
  if (size > 0xFFFFEFCFu) gcfloor::abortTooLarge();
  size_t pages = (size + 4143) / 4096;
  uint32_t usable = uint32_t(pages * 4096 - kLargeHeaderSize);
  // Held at the largest charge: a size above 2 GB must not wrap negative.
  collector->chargeBudget(int32_t(usable > 0x7FFFFFFFu ? 0x7FFFFFFFu : usable));
  // Pointers must read zero for the scans; other contents only when the
  // caller does not write them all.
  const bool uncleared = (flags & kGCUninitialized) && !(flags & kGCContainsPointers);
  void* page = collector->takePages(pages, !uncleared, flags & kGCMayFail, uncleared);
  if (!page) return nullptr;
  if (uncleared) std::memset(page, 0, kLargeHeaderSize);
  auto& map = collector->pageMap();
  map.set(page, 1, kPageLargeFirst);
  if (pages > 1) map.set(static_cast<char*>(page) + 4096, pages - 1, kPageLargeContinuation);
  auto* h = static_cast<GCLargeHeader*>(page);
  h->tag = 0;
  h->isLarge = 1;
  h->containsPointers = (flags & kGCContainsPointers) != 0;
  h->referenceCounted = (flags & kGCReferenceCounted) != 0;
  h->size = usable;
  h->allocator = this;
  h->pages = uint32_t(pages);
  h->bits = uint8_t(flags & 0x14);
  // Live from birth during a sweep (the finalize pass never meets it: it
  // goes in front of the list); the sweep's end clears the mark.
  if (collector->sweepState().largeBornMarked()) h->bits |= kBitMarked;
  h->scanPending = 0;
  h->prev = nullptr;
  h->next = head;
  if (head) head->prev = h;
  head = h;
  void* object = static_cast<char*>(page) + kLargeHeaderSize;
  if (Sampler* s = collector->sampler()) s->objectAllocated(object, usable);
  bytesInUse += usable;
  return object;
}

void LargeObjectAllocator::unlink(GCLargeHeader* h) {
  collector->sweepState().largeUnlinked(h);
  if (h->prev) {
    if (h->prev->next != h) brokenList();
    h->prev->next = h->next;
  } else {
    head = h->next;
  }
  if (h->next) h->next->prev = h->prev;
  h->next = h->prev = nullptr;
}

void LargeObjectAllocator::releaseObject(GCLargeHeader* h) {
  collector->pageMap().clear(h, h->pages);
  collector->givePages(h, h->pages);
}

void LargeObjectAllocator::free(void* object) {
  auto* h = static_cast<GCLargeHeader*>(gcHeaderOf(object));
  if ((h->bits & 3) == kBitFree) return;
  if (h->referenceCounted) forgetZctEntry(collector, object);
  if (collector->collecting() ||
      (collector->marking() && ((h->bits & 3) == kBitQueued || h->scanPending))) {
    bool keepFirst = h->bits & (kBitFinalize | kBitExact);
    std::memset(static_cast<char*>(object) + (keepFirst ? 8 : 1), 0, h->size - (keepFirst ? 8 : 1));
    h->bits = uint8_t((h->bits & ~(kBitFinalize | kBitExact)) | kBitFreedExplicitly);
    if (h->bits & kBitWeakRef) collector->clearWeakRef(object, true);
    return;
  }
  collector->creditBudget(h->size);
  if (Sampler* s = collector->sampler()) s->objectFreed(object, h->size);
  if (h->bits & kBitWeakRef) collector->clearWeakRef(object, true);
  h->bits |= kBitFreedExplicitly;
  unlink(h);
  bytesInUse -= h->size;
  releaseObject(h);
}

void LargeObjectAllocator::finalizeObject(GCLargeHeader* h) {
  {
    if (h->bits & kBitMarked) {
      // Its mark is cleared after every finalizer has run (GCSweep::end).
    } else {
      unlink(h);
      void* object = reinterpret_cast<char*>(h) + kLargeHeaderSize;
      if (h->referenceCounted) forgetZctEntry(collector, object);
      if (h->bits & kBitFinalize) {
        h->bits &= ~(kBitFinalize | kBitExact);
        if (*static_cast<void**>(object))
          static_cast<GCFinalizedObject*>(object)->~GCFinalizedObject();
      }
      if (Sampler* s = collector->sampler()) s->objectFreed(object, h->size);
      bytesInUse -= h->size;
      collector->sweepState().releaseLater(h);
    }
  }
}

void LargeObjectAllocator::clearMarks() {
  for (GCLargeHeader* h = head; h; h = h->next) {
    h->bits &= ~3;
    h->scanPending = 0;
  }
}

// --- the sweep ----------------------------------------------------------------

void GCSweep::addAllocator(SizeClassAllocator* a) {
  if (allocatorCount_ == kMaxPasses) std::abort();
  order_[allocatorCount_++] = a;
}

bool GCSweep::finalizeSome(LargeObjectAllocator* large, uint64_t deadline) {
  // The clock is read before each block (a few tens of nanoseconds).
  auto late = [&] { return deadline && gcfloor::ticks() >= deadline; };
  while (passesRun_ < allocatorCount_) {
    SizeClassAllocator* a = order_[passesRun_];
    if (!passOpen_) {
      if (!a->finalize || !a->firstBlock) {
        ++passesRun_;
        continue;
      }
      // Blocks the finalizers make are appended after the last one: the
      // pass ends with the block that was last when it began.
      cursor_ = a->firstBlock;
      last_ = a->lastBlock;
      passOpen_ = true;
    }
    while (GCBlock* b = cursor_) {
      if (late()) return false;
      cursor_ = b == last_ ? nullptr : b->next;
      a->finalizeBlock(b);
    }
    passOpen_ = false;
    last_ = nullptr;
    ++passesRun_;
  }
  if (!largeOpen_) {
    // Large objects made from here go in front of the list: never visited.
    largeCursor_ = large->head;
    largeOpen_ = true;
  }
  while (GCLargeHeader* h = largeCursor_) {
    if (late()) return false;
    largeCursor_ = h->next;
    large->finalizeObject(h);
  }
  return true;
}

void GCSweep::end(LargeObjectAllocator* large) {
  // Marks stay readable until here, so a finalizer sees live objects as live
  // (their weak references, their re-entry into the zero-count table).
  large->clearMarks();
  running_ = false;
  passesRun_ = 0;
}

}  // namespace tq
