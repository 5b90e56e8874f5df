// Zero-count table and reaping.
#include <cstdio>
#include <cstdlib>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "gc/collector/release_inline.h"

#define TQ_NO_ASAN __attribute__((no_sanitize_address))
// A thread's own stack scan runs up to the top of its stack mapping, which
// holds its thread-local block; other threads link that block's allocator
// cache under their lock. The scan only reads words as candidate pointers,
// so such a read is harmless and the thread checker is told to skip it.
#define TQ_NO_TSAN __attribute__((no_sanitize_thread))

namespace tq {

Collector* rcCollectorOf(const RcObjectBase* o) {
  return Collector::collectorOf(o);
}

void* RcObjectBase::operator new(size_t size, Collector* c, uint32_t flags) {
  return c->alloc(size, flags | kGCReferenceCounted | kGCContainsPointers | kGCFinalize);
}

void RcObjectBase::operator delete(void* p) {
  Collector::free(p);
}
void RcObjectBase::operator delete(void* p, Collector*, uint32_t) {
  Collector::free(p);
}

RcObjectBase::RcObjectBase() {
  static_assert(sizeof(void*) == 8);
  Collector* c = rcCollectorOf(this);
  composite_ = 1;
  // The count word sits right after the vtable pointer (rcWord relies on it).
  if (&rcWord(this) != &composite_) std::abort();
  c->zct().enter(this, 1);
  if (Sampler* s = c->sampler()) s->rcObjectCreated(this);
}

size_t RcObjectBase::bytesUsed() const {
  return Collector::objectSize(this);
}

namespace {
// Pages holding the objects a reap found pinned; the first word links pages.
constexpr uint32_t kPinnedPerPage = 511;
struct PinnedPage {
  PinnedPage* next;
  RcObjectBase* items[kPinnedPerPage];
};
static_assert(sizeof(PinnedPage) == 4096);
}  // namespace

void ZeroCountTable::init(bool enabled) {
  enabled_ = enabled;
  blocks_ = static_cast<RcObjectBase***>(collector_->takePages(4, true, false));
  if (!enabled) {
    top_ = end_ = nullptr;
    return;
  }
  RcObjectBase** b = newBlock();
  blocks_[0] = b;
  usedBlocks_ = 1;
  top_ = b;
  end_ = b + kEntriesPerBlock;
}

void ZeroCountTable::destroy() {
  if (!blocks_) return;
  for (uint32_t i = 0; i < usedBlocks_; ++i) collector_->givePages(blocks_[i], 1);
  releaseSpares();
  collector_->givePages(blocks_, 4);
  blocks_ = nullptr;
  usedBlocks_ = 0;
  top_ = end_ = savedEnd_ = nullptr;
  count_ = 0;
}

RcObjectBase** ZeroCountTable::newBlock() {
  if (spare_) {
    void* b = spare_;
    spare_ = *static_cast<void**>(b);
    *static_cast<void**>(b) = nullptr;
    return static_cast<RcObjectBase**>(b);
  }
  return static_cast<RcObjectBase**>(collector_->takePages(1, true, true));
}

void ZeroCountTable::releaseSpares() {
  while (spare_) {
    void* n = *static_cast<void**>(spare_);
    collector_->givePages(spare_, 1);
    spare_ = n;
  }
}

bool ZeroCountTable::grow() {
  if (count_ + kEntriesPerBlock > kMaxBlocks * kEntriesPerBlock) return false;
  if (usedBlocks_ >= kMaxBlocks) return false;
  // Asking the heap for a page may make it ask this collector to free memory;
  // a reap in that collection would rebuild the table under this growth, and
  // its finalizers may release counted objects: those are left out (as from
  // a full table) rather than grow the table from inside this growth, which
  // would make entry indexes name the wrong slots.
  if (growing_) return false;
  growing_ = true;
  RcObjectBase** b = newBlock();
  growing_ = false;
  if (!b) return false;
  // Entries are indexed by count, so the new block starts at the next index.
  blocks_[usedBlocks_++] = b;
  if (growAllowance_) --growAllowance_;
  top_ = b;
  if (sweepMode_)
    savedEnd_ = b + kEntriesPerBlock, end_ = b;
  else
    end_ = b + kEntriesPerBlock;
  return true;
}

void ZeroCountTable::store(RcObjectBase* o, uint32_t keep) {
  uint32_t index = count_++;
  *top_++ = o;
  if (sweepMode_) end_ = top_;  // every entry during a sweep takes this path
  rcWord(o) = (keep & 0x500000FF) | (reaping_ ? (keep & kRcPinned) : 0) | (index << kRcIndexShift) |
              kRcInZct;
}

void ZeroCountTable::add(RcObjectBase* o, uint32_t keep) {
  if (!enabled_) {
    rcWord(o) = keep & 0x700000FF;
    return;
  }
  auto leaveOut = [&] { rcWord(o) = keep & 0x700000FF; };
  if (collector_->collecting()) {
    if (collector_->skipZctWhileCollecting() || !Collector::isMarked(o)) return leaveOut();
  }
  RcObjectBase** realEnd = sweepMode_ ? savedEnd_ : end_;
  if (top_ < realEnd) return store(o, keep);
  if (!reaping_ && !sweepMode_ && growAllowance_ == 0) {
    reap(true);
    growAllowance_ = 1;
    if (top_ < end_) return store(o, keep);
  }
  if (!grow()) return leaveOut();
  store(o, keep);
}

void ZeroCountTable::enterSweepMode() {
  if (!enabled_ || sweepMode_) return;
  sweepMode_ = true;
  savedEnd_ = end_;
  end_ = top_;
}

void ZeroCountTable::leaveSweepMode() {
  if (!sweepMode_) return;
  sweepMode_ = false;
  end_ = savedEnd_;
  savedEnd_ = nullptr;
}

void ZeroCountTable::abort() {
  leaveSweepMode();
  reaping_ = false;
  growing_ = false;
  while (pinned_) {
    auto* p = static_cast<PinnedPage*>(pinned_);
    pinned_ = p->next;
    for (RcObjectBase* o : p->items)
      if (o) rcWord(o) &= 0x700000FF & ~kRcPinned;
    collector_->givePages(p, 1);
  }
  dropScanPins();
}

// The live counted object whose memory word w points into, or null.
void* ZeroCountTable::countedObjectAt(uintptr_t w) {
  const uintptr_t a = w & ~uintptr_t(7);
  void* obj;
  switch (collector_->pageMap().kind(a)) {
    case kPageNone:
      return nullptr;
    case kPageSmallBlock: {
      // Most heap words on a stack name uncounted objects: the block
      // header's first line (its flags) turns them away before the item
      // lookup reads the rest of the header and the allocator.
      auto* b = reinterpret_cast<GCBlock*>(a & ~uintptr_t(4095));
      if (!b->referenceCounted || a < uintptr_t(b->firstItem)) return nullptr;
      auto* al = static_cast<SizeClassAllocator*>(b->allocator);
      const uint32_t i = al->indexOf(b, a);
      if ((b->bits[i] & 3) == kBitFree) return nullptr;
      return b->firstItem + size_t(i) * al->itemSize;
    }
    default:
      // A word inside a large object's later pages is found by walking the
      // page map back to its first page, one page at a time. Stacks hold
      // many words into the same large block (a parser's positions in a long
      // text), so the last object found is remembered for this reap.
      if (a - pinLargeFrom_ < pinLargeSpan_) {
        obj = pinLargeObject_;
      } else {
        obj = collector_->findObjectStart(reinterpret_cast<void*>(a));
        if (!obj) return nullptr;
        auto* h = static_cast<GCLargeHeader*>(gcHeaderOf(obj));
        pinLargeFrom_ = reinterpret_cast<uintptr_t>(obj);
        pinLargeSpan_ = uintptr_t(h->pages) * 4096 - kLargeHeaderSize;
        pinLargeObject_ = obj;
      }
      if (!gcHeaderOf(obj)->referenceCounted) return nullptr;
      if ((*Collector::bitsOf(obj) & 3) == kBitFree) return nullptr;
      return obj;
  }
}

void ZeroCountTable::pinWord(uintptr_t w) {
  auto* o = static_cast<RcObjectBase*>(countedObjectAt(w));
  if (!o) return;
  uint32_t& word = rcWord(o);
  // Sticky objects are never reaped; an object already pinned is listed.
  if (word == 0 || (word & (kRcPinned | kRcSticky))) return;
  word |= kRcPinned;
  rememberPin(o);
}

void ZeroCountTable::rememberPin(RcObjectBase* o) {
  auto* page = static_cast<PinnedPage*>(scanPins_);
  if (!page || scanPinCount_ == kPinnedPerPage) {
    auto* p = static_cast<PinnedPage*>(collector_->takePages(1, true, true));
    // Without a page the pin stays after the reap: the object may outlive a
    // later reap that could have freed it, but nothing live is freed.
    if (!p) return;
    p->next = page;
    scanPins_ = page = p;
    scanPinCount_ = 0;
  }
  page->items[scanPinCount_++] = o;
}

// Ends the pins of this reap's scan. An object listed may have been freed
// meanwhile (a destructor deleting it explicitly), its memory even reused:
// the pin is cleared only where the same live counted object still is.
void ZeroCountTable::dropScanPins() {
  pinLargeSpan_ = 0;  // large objects may have gone during the reap
  while (scanPins_) {
    auto* p = static_cast<PinnedPage*>(scanPins_);
    scanPins_ = p->next;
    for (RcObjectBase* o : p->items) {
      if (!o) break;
      if (countedObjectAt(reinterpret_cast<uintptr_t>(o)) == o) rcWord(o) &= ~kRcPinned;
    }
    collector_->givePages(p, 1);
  }
  scanPinCount_ = 0;
}

namespace {
struct PinScan {
  ZeroCountTable* zct;
  const GCPageMap& map;
};
TQ_NO_ASAN TQ_NO_TSAN void pinStackRange(void* sp, void* arg) {
  auto* zct = static_cast<PinScan*>(arg)->zct;
  auto* lo = reinterpret_cast<const uintptr_t*>(reinterpret_cast<uintptr_t>(sp) & ~uintptr_t(7));
  auto* hi = reinterpret_cast<const uintptr_t*>(
      reinterpret_cast<uintptr_t>(gcfloor::threadStackBase()) & ~uintptr_t(7));
  // Most stack words are no heap address: they are turned away here, by the
  // page map's bounds (which a pin never changes), without the lookup call.
  // The bounds are page aligned, so a word and its 8-aligned form fall on the
  // same side of them.
  const GCPageMap& map = static_cast<PinScan*>(arg)->map;
  const uintptr_t low = map.lowest();
  const uintptr_t span = map.highest() > low ? map.highest() - low : 0;
  const uintptr_t* p = lo;
  for (; p + 4 <= hi; p += 4) {
    const uintptr_t a = p[0], b = p[1], c = p[2], d = p[3];
    if (a - low < span) zct->pinWord(a);
    if (b - low < span) zct->pinWord(b);
    if (c - low < span) zct->pinWord(c);
    if (d - low < span) zct->pinWord(d);
  }
  for (; p < hi; ++p)
    if (*p - low < span) zct->pinWord(*p);
}
}  // namespace

void ZeroCountTable::reap(bool scanStack) {
  if (!enabled_ || collector_->collecting() || reaping_ || growing_ || count_ == 0) return;
  reaping_ = true;
  CollectorPhaseSpan span(collector_, ".gc.Reap");
  collector_->policySignal(kStartReapZCT);
  uint64_t t0 = gcfloor::ticks();
  uint64_t pagesBefore = collector_->policy().pagesOwned;
  pinLargeSpan_ = 0;  // large objects may have gone since the last reap
  if (scanStack) {
    PinScan scan{this, collector_->pageMap()};
    gcfloor::callWithRegistersSaved(pinStackRange, &scan);
  }
  collector_->pinRootMemory();
  for (CollectorCallback* cb = collector_->callbacks_; cb; cb = cb->next_) cb->prereap();
  uint64_t objects = 0, bytes = 0;
  PinnedPage* pinnedTail = nullptr;
  uint32_t pinnedCount = kPinnedPerPage;
  while (count_ > 0) {
    if (top_ == blocks_[usedBlocks_ - 1]) {
      // A used-up block: it becomes a spare and the previous one current.
      if (usedBlocks_ == 1) break;
      RcObjectBase** b = blocks_[--usedBlocks_];
      blocks_[usedBlocks_] = nullptr;
      *reinterpret_cast<void**>(b) = spare_;
      spare_ = b;
      top_ = blocks_[usedBlocks_ - 1] + kEntriesPerBlock;
    }
    end_ = blocks_[usedBlocks_ - 1] + kEntriesPerBlock;
    RcObjectBase* o = *--top_;
    --count_;
    *top_ = nullptr;
    if (!o) continue;
    uint32_t w = rcWord(o);
    // An entry its object no longer owns (the object left the table, or its
    // index names another slot) is stale: reaping it could destroy an object
    // that is referenced.
    if (!(w & kRcInZct) || ((w & kRcIndexMask) >> kRcIndexShift) != count_) continue;
    if (w & kRcPinned) {
      // Out of the table but still pinned until the reap ends: a destructor
      // may store and release it again, and it must not be reaped then.
      rcWord(o) = w & 0x700000FF;
      if (pinnedCount == kPinnedPerPage) {
        auto* p = static_cast<PinnedPage*>(collector_->takePages(1, true, true));
        if (!p) {
          rcWord(o) = w & 0x700000FF & ~kRcPinned;
          continue;
        }
        p->next = static_cast<PinnedPage*>(pinned_);
        pinned_ = p;
        pinnedTail = p;
        pinnedCount = 0;
      }
      pinnedTail->items[pinnedCount++] = o;
      continue;
    }
    rcWord(o) = w & 0x700000FF;
    for (ReapedObjectCallback* cb = collector_->objectCallbacks_; cb; cb = cb->nextObject_)
      cb->prereapObject(o);
    ++objects;
    bytes += Collector::objectSize(o);
    uint8_t* bits = Collector::bitsOf(o);
    if (*bits & kBitFinalize) {
      *bits &= ~kBitFinalize;
      o->~RcObjectBase();
    }
    // Counted objects of the small classes are freed by their allocator
    // directly (the common case: short strings and small script objects).
    GCHeaderCommon* h = gcHeaderOf(o);
    if (!h->isLarge)
      static_cast<SizeClassAllocator*>(h->allocator)->freeReaped(o, *bits);
    else
      Collector::free(o);
  }
  // The pinned objects form the new table; their pins are dropped.
  while (usedBlocks_ > 1) {
    RcObjectBase** b = blocks_[--usedBlocks_];
    blocks_[usedBlocks_] = nullptr;
    *reinterpret_cast<void**>(b) = spare_;
    spare_ = b;
  }
  top_ = blocks_[0];
  end_ = top_ + kEntriesPerBlock;
  count_ = 0;
  while (pinned_) {
    auto* p = static_cast<PinnedPage*>(pinned_);
    pinned_ = p->next;
    for (RcObjectBase* o : p->items) {
      if (!o) break;
      // Only what still has a count of zero goes back: while the reap ran, a
      // destructor may have stored the object (count above zero, or in the
      // table again through a later release), made it sticky or freed it.
      // Re-entering any of those would let a later reap destroy a live object
      // or free one twice.
      uint32_t keep = rcWord(o) & ~kRcPinned;
      if ((*Collector::bitsOf(o) & 3) == kBitFree) continue;
      if (keep == 0 || (keep & (kRcInZct | kRcSticky)) || (keep & kRcCountMask) != 1) continue;
      enter(o, keep);
    }
    collector_->givePages(p, 1);
  }
  dropScanPins();
  reapedObjects_ += objects;
  for (CollectorCallback* cb = collector_->callbacks_; cb; cb = cb->next_) cb->postreap();
  if (collector_->memStats_ && objects) {
    uint64_t pagesAfter = collector_->policy().pagesOwned;
    uint64_t freed = pagesBefore > pagesAfter ? pagesBefore - pagesAfter : 0;
    double millis = double(gcfloor::ticks() - t0) * 1000.0 / double(gcfloor::ticksPerSecond());
    char line[256];
    std::snprintf(
        line, sizeof line,
        "[mem] DRC reaped %u objects (%u kb) freeing %u pages (%u kb) in %.2f millis "
        "(%.4f s)\n",
        unsigned(objects), unsigned(bytes / 1024), unsigned(freed), unsigned(freed * 4), millis,
        double(gcfloor::ticks() - collector_->creationTime_) / double(gcfloor::ticksPerSecond()));
    gcfloor::log(line);
  }
  reaping_ = false;
  collector_->policySignal(kEndReapZCT);
}

}  // namespace tq
