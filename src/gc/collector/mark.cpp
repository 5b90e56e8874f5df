// Marking: mark stacks, exact and conservative tracing, roots, stack scan and
// overflow recovery.
#include <algorithm>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"

#define TQ_NO_ASAN __attribute__((no_sanitize_address))
// A thread's own stack scan runs up to the top of its stack mapping, which
// holds its thread-local block; other threads link that block's allocator
// cache under their lock. The scan only reads words as candidate pointers,
// so such a read is harmless and the thread checker is told to skip it.
#define TQ_NO_TSAN __attribute__((no_sanitize_thread))

namespace tq {

namespace {
enum : uintptr_t {
  kItemExact = 6,
  kItemRegion = 10,
  kItemLargeRest = 14,
  kItemLargeEnd = 26,
};
}  // namespace

// --- mark stack ---------------------------------------------------------------

void MarkStack::init(Collector* c) {
  collector = c;
  current = static_cast<Segment*>(c->takePages(1, false, false));
  current->savedTop = nullptr;
  current->prev = nullptr;
  top = current->items;
  limit = current->items + kSegmentWords;
}

void MarkStack::destroy() {
  if (!collector) return;
  while (current) {
    Segment* p = current->prev;
    collector->givePages(current, 1);
    current = p;
  }
  if (spare) collector->givePages(spare, 1);
  spare = nullptr;
  collector = nullptr;
}

bool MarkStack::newSegment() {
  Segment* s = spare;
  if (s) {
    spare = nullptr;
  } else {
    if (collector->marker_.failSegments_) return false;
    // A push may come from a barrier, with a container already turned gray
    // but not queued: the page request must not start a collection.
    collector->marker_.enterBusy();
    s = static_cast<Segment*>(collector->takePages(1, false, true));
    collector->marker_.leaveBusy();
    if (!s) return false;
  }
  current->savedTop = top;
  savedCount += uint64_t(top - current->items);
  ++savedSegments;
  s->prev = current;
  s->savedTop = nullptr;
  current = s;
  top = s->items;
  limit = s->items + kSegmentWords;
  return true;
}

bool MarkStack::pushSlow(const uintptr_t* words, uint32_t n) {
  if (!newSegment()) return false;
  for (uint32_t i = 0; i < n; ++i) *top++ = words[i];
  return true;
}

bool MarkStack::pushItem(const uintptr_t* words, uint32_t n) {
  if (top + n <= limit) {
    for (uint32_t i = 0; i < n; ++i) *top++ = words[i];
    return true;
  }
  return pushSlow(words, n);
}

uintptr_t MarkStack::pop() {
  while (top == current->items) {
    if (!savedSegments) return 0;
    Segment* old = current;
    current = old->prev;
    top = current->savedTop;
    limit = current->items + kSegmentWords;
    --savedSegments;
    savedCount -= uint64_t(top - current->items);
    if (!spare)
      spare = old;
    else
      collector->givePages(old, 1);
  }
  return *--top;
}

uintptr_t MarkStack::peek() const {
  if (top != current->items) return top[-1];
  return 0;
}

void MarkStack::reset() {
  while (current->prev) {
    Segment* p = current->prev;
    collector->givePages(current, 1);
    current = p;
  }
  if (spare) collector->givePages(spare, 1);
  spare = nullptr;
  top = current->items;
  limit = current->items + kSegmentWords;
  savedCount = 0;
  savedSegments = 0;
}

bool MarkStack::moveAllTo(MarkStack& to) {
  while (!empty()) {
    uintptr_t w = pop();
    if (!w) continue;
    if (!to.push(w)) {
      // Only plain objects are ever on the barrier stack.
      uint8_t* bits = Collector::bitsOf(reinterpret_cast<void*>(w));
      *bits &= ~kBitQueued;
      return false;
    }
  }
  return true;
}

bool MarkStack::containsWord(uintptr_t w) const {
  for (Segment* s = current; s; s = s->prev) {
    uintptr_t* end = s == current ? top : s->savedTop;
    for (uintptr_t* p = s->items; p < end; ++p)
      if (*p == w) return true;
  }
  return false;
}

// --- marking --------------------------------------------------------------------

void GCMarker::markPointer(const void* object) {
  if (!object) return;
  uint8_t* bits = Collector::bitsOf(object);
  if (*bits & 3) return;
  GCHeaderCommon* h = gcHeaderOf(object);
  if (!h->containsPointers) {
    *bits |= kBitMarked;
    c_->policy_.objectsMarked[2]++;
    c_->policy_.bytesMarked[2] += h->size;
    c_->liveBytes_ += h->size;
    return;
  }
  *bits |= kBitQueued;
  if (!markStack.push(reinterpret_cast<uintptr_t>(object))) {
    *bits &= ~kBitQueued;
    overflow_ = true;
  }
}

void GCMarker::markAtom(uintptr_t value) {
  switch (value & 7) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
      markPointer(reinterpret_cast<void*>(value & ~uintptr_t(7)));
      break;
    default:
      break;
  }
}

void GCMarker::markSmallFound(GCBlock* b, uint32_t idx, char* item) {
  uint8_t& bits = b->bits[idx];
  if (bits & 3) return;
  if (!b->containsPointers) {
    bits |= kBitMarked;
    c_->policy_.objectsMarked[2]++;
    c_->policy_.bytesMarked[2] += b->size;
    c_->liveBytes_ += b->size;
    return;
  }
  // Found objects are scanned at once, to a bounded depth and for a bounded
  // number per mark-stack item: one item stays short whatever fans out
  // below it, so a slice's clock checks between items keep it in its time.
  if (conservativeDepth_ > 0 && recursionBudget_ > 0) {
    --conservativeDepth_;
    --recursionBudget_;
    scanObject(item);
    ++conservativeDepth_;
    return;
  }
  bits |= kBitQueued;
  if (!markStack.push(reinterpret_cast<uintptr_t>(item))) {
    bits &= ~kBitQueued;
    overflow_ = true;
  }
}

void GCMarker::conservativeMarkLarge(uintptr_t w, uint8_t kind, bool interior) {
  uintptr_t page = w & ~uintptr_t(4095);
  if (kind == kPageLargeContinuation) {
    if (!interior) return;
    while (c_->pageMap_.kind(page) == kPageLargeContinuation) page -= 4096;
  } else {
    uintptr_t obj = page + kLargeHeaderSize;
    if (w < obj) return;
    if (!interior && w >= obj + 8) return;
  }
  auto* h = reinterpret_cast<GCLargeHeader*>(page);
  if (h->bits & 3) return;
  if (!h->containsPointers) {
    h->bits |= kBitMarked;
    c_->policy_.objectsMarked[2]++;
    c_->policy_.bytesMarked[2] += h->size;
    c_->liveBytes_ += h->size;
    return;
  }
  h->bits |= kBitQueued;
  if (!markStack.push(page + kLargeHeaderSize)) {
    h->bits &= ~kBitQueued;
    overflow_ = true;
  }
}

void GCMarker::conservativeMark(uintptr_t w, bool interiorAllowed) {
  if (w < c_->pageMap_.lowest() || w >= c_->pageMap_.highest()) return;
  uint8_t kind = c_->pageMap_.kind(w);
  if (kind == kPageSmallBlock) {
    auto* b = reinterpret_cast<GCBlock*>(w & ~uintptr_t(4095));
    if (w < uintptr_t(b->firstItem)) return;
    auto* a = static_cast<SizeClassAllocator*>(b->allocator);
    uint32_t idx = a->indexOf(b, w);
    char* item = b->firstItem + size_t(idx) * a->itemSize;
    if (!interiorAllowed) {
      uintptr_t r = w & ~uintptr_t(7);
      if (r != uintptr_t(item) && r != uintptr_t(item) + 8) return;
    }
    markSmallFound(b, idx, item);
  } else if (kind >= kPageLargeContinuation) {
    conservativeMarkLarge(w, kind, interiorAllowed);
  }
}

TQ_NO_ASAN void GCMarker::scanRange(const void* start, size_t size, int kind, const void* origin,
                                     bool interiorAllowed) {
  uintptr_t s = reinterpret_cast<uintptr_t>(start);
  if (size > kMarkStep) {
    uintptr_t rest[4] = {reinterpret_cast<uintptr_t>(origin) | 1, (size - kMarkStep) | 3,
                         (s + kMarkStep) | 3, 0};
    bool ok = true;
    if (kind == 0) {
      auto* h = static_cast<GCLargeHeader*>(gcHeaderOf(start));
      h->scanPending = 1;
      uintptr_t end[2] = {s | 1, kItemLargeEnd};
      ok = markStack.pushItem(end, 2);
      rest[3] = kItemLargeRest;
    } else {
      rest[3] = kind == 2 ? kItemRegion : kItemLargeRest;
    }
    if (!ok || !markStack.pushItem(rest, 4)) overflow_ = true;
    size = kMarkStep;
  }
  if (kind == 0) {
    uint8_t* bits = Collector::bitsOf(start);
    *bits = uint8_t((*bits & ~3) | kBitMarked);
  }
  c_->policy_.objectsMarked[1]++;
  c_->policy_.bytesMarked[1] += size;
  if (size < 8) return;
  const uintptr_t* w = reinterpret_cast<const uintptr_t*>(s);
  for (size_t i = 0, n = size / 8; i < n; ++i) conservativeMark(w[i], interiorAllowed);
}

void GCMarker::scanObject(void* object) {
  uint8_t* bits = Collector::bitsOf(object);
  GCHeaderCommon* h = gcHeaderOf(object);
  if ((*bits & 3) != kBitMarked) c_->liveBytes_ += h->size;  // not a rescan
  if (!(*bits & kBitExact)) {
    scanRange(object, h->size, 0, object, false);
    return;
  }
  *bits = uint8_t((*bits & ~3) | kBitMarked);
  c_->policy_.objectsMarked[0]++;
  c_->policy_.bytesMarked[0] += h->size;
  auto* o = static_cast<GCTraceableObject*>(object);
  if (!o->gcTrace(c_, 0)) return;
  if (h->isLarge) {
    static_cast<GCLargeHeader*>(h)->scanPending = 1;
    uintptr_t end[2] = {reinterpret_cast<uintptr_t>(object) | 1, kItemLargeEnd};
    uintptr_t cont[3] = {1 * 4 + 1, reinterpret_cast<uintptr_t>(object) | 3, kItemExact};
    if (!markStack.pushItem(end, 2) || !markStack.pushItem(cont, 3)) overflow_ = true;
    return;
  }
  for (size_t cursor = 1; o->gcTrace(c_, cursor); ++cursor) {
  }
}

void GCMarker::processItem(uintptr_t top) {
  recursionBudget_ = kRecursionBudget;
  if ((top & 3) == 0) {
    if (top) scanObject(reinterpret_cast<void*>(top));
    return;
  }
  if ((top & 3) != 2) return;  // an orphaned lower word: nothing to do
  switch (top) {
    case kItemExact: {
      uintptr_t obj = markStack.pop() & ~uintptr_t(3);
      size_t cursor = markStack.pop() >> 2;
      // Freed explicitly while its tracing was under way: nothing to trace.
      if (!(*Collector::bitsOf(reinterpret_cast<void*>(obj)) & kBitExact)) break;
      uintptr_t cont[3] = {(cursor + 1) * 4 + 1, obj | 3, kItemExact};
      uintptr_t* pushed = nullptr;
      if (markStack.pushItem(cont, 3))
        pushed = markStack.top - 3;
      else
        overflow_ = true;
      bool more = reinterpret_cast<GCTraceableObject*>(obj)->gcTrace(c_, cursor);
      if (!more && pushed) markStack.eraseAt(pushed, 3);
      break;
    }
    case kItemRegion:
    case kItemLargeRest: {
      uintptr_t start = markStack.pop() & ~uintptr_t(3);
      size_t length = markStack.pop() & ~uintptr_t(3);
      uintptr_t origin = markStack.pop() & ~uintptr_t(3);
      int kind = top == kItemRegion ? 2 : 3;
      scanRange(reinterpret_cast<void*>(start), length, kind, reinterpret_cast<void*>(origin),
                top == kItemRegion);
      break;
    }
    case kItemLargeEnd: {
      uintptr_t obj = markStack.pop() & ~uintptr_t(3);
      static_cast<GCLargeHeader*>(gcHeaderOf(reinterpret_cast<void*>(obj)))->scanPending = 0;
      break;
    }
    default:
      break;
  }
}

void GCMarker::drainMarkStack() {
  ++busy_;
  while (!markStack.empty()) processItem(markStack.pop());
  --busy_;
}

void GCMarker::drainSome(uint32_t n) {
  ++busy_;
  while (n-- && !markStack.empty()) processItem(markStack.pop());
  --busy_;
}

void GCMarker::markRoots(bool drainAfterEach, int pass) {
  if (pass != 1 && c_->emptyWeakRef_) markPointer(c_->emptyWeakRef_);
  c_->lockRoots();
  ++busy_;
  for (CollectorRoot* r = c_->roots_; r; r = r->next_) {
    if (r->isExact()) {
      for (size_t cursor = 0; r->gcTrace(c_, cursor); ++cursor) {
      }
    } else if (int(r->size_ & 1) == pass && r->start_) {
      // The whole root is scanned now, in steps, while the roots lock keeps
      // it alive: the mark stack never names a root's memory, which another
      // thread may free as soon as the root is unlinked.
      auto* start = static_cast<const char*>(r->start_);
      size_t size = r->size() & ~size_t(7);
      for (size_t off = 0; off < size; off += kMarkStep)
        scanRange(start + off, std::min<size_t>(kMarkStep, size - off), 4, r, false);
    }
    if (drainAfterEach) drainMarkStack();
  }
  --busy_;
  c_->unlockRoots();
}

namespace {
struct StackScan {
  Collector* c;
  uintptr_t lowWater;
};
}  // namespace

void GCMarker::scanStack() {
  StackScan scan{c_, c_->stackLowWater_};
  gcfloor::callWithRegistersSaved(
      [](void* sp, void* arg) {
        auto* s = static_cast<StackScan*>(arg);
        Collector* c = s->c;
        uintptr_t lo = reinterpret_cast<uintptr_t>(sp) & ~uintptr_t(7);
        uintptr_t hi = reinterpret_cast<uintptr_t>(gcfloor::threadStackBase()) & ~uintptr_t(7);
        if (!s->lowWater || lo < s->lowWater) s->lowWater = lo;
        if (c->verifyHeap_ && !c->verifying_) c->snapshotStack(lo, hi);
        uintptr_t ranges[4];
        const int n = stackRangesToScan(lo, hi, reinterpret_cast<uintptr_t>(c),
                                        reinterpret_cast<uintptr_t>(c) + sizeof(Collector), ranges);
        for (int i = 0; i < n; ++i)
          c->scanRange(reinterpret_cast<void*>(ranges[2 * i]), ranges[2 * i + 1] - ranges[2 * i], 2,
                       reinterpret_cast<void*>(ranges[2 * i]), true);
        c->drainMarkStack();
      },
      &scan);
  c_->stackLowWater_ = scan.lowWater;
}

TQ_NO_ASAN TQ_NO_TSAN void Collector::snapshotStack(uintptr_t lo, uintptr_t hi) {
  gcfloor::systemRelease(verifierStack_);
  verifierStackWords_ = (hi - lo) / 8;
  verifierStack_ =
      static_cast<uintptr_t*>(gcfloor::systemAlloc(verifierStackWords_ * 8 + 8, false));
  const auto* w = reinterpret_cast<const uintptr_t*>(lo);
  for (size_t i = 0; i < verifierStackWords_; ++i) verifierStack_[i] = w[i];
  // The copy holds what the scan reads: this collector's own words, which
  // marking skips (and changes), read as zero.
  uintptr_t ranges[4];
  const int n = stackRangesToScan(lo, hi, reinterpret_cast<uintptr_t>(this),
                                  reinterpret_cast<uintptr_t>(this) + sizeof(Collector), ranges);
  for (size_t i = 0; i < verifierStackWords_; ++i) {
    const uintptr_t at = lo + 8 * i;
    bool scanned = false;
    for (int r = 0; r < n && !scanned; ++r) scanned = at >= ranges[2 * r] && at < ranges[2 * r + 1];
    if (!scanned) verifierStack_[i] = 0;
  }
}

int stackRangesToScan(uintptr_t lo, uintptr_t hi, uintptr_t selfLo, uintptr_t selfHi, uintptr_t out[4]) {
  // Word bounds: the collector's partial words at either end are its own.
  selfLo &= ~uintptr_t(7);
  selfHi = (selfHi + 7) & ~uintptr_t(7);
  int n = 0;
  auto add = [&](uintptr_t b, uintptr_t e) {
    if (b >= e) return;
    out[2 * n] = b;
    out[2 * n + 1] = e;
    ++n;
  };
  if (selfHi <= lo || selfLo >= hi) {
    add(lo, hi);
  } else {
    add(lo, selfLo);
    add(selfHi, hi);
  }
  return n;
}

void GCMarker::rescanAfterOverflow() {
  overflow_ = false;
  markRoots(true, 0);
  ++busy_;
  for (uint32_t cls = 0; cls < kNumSizeClasses; ++cls) {
    for (int kind : {4, 1, 3}) {
      SizeClassAllocator* a = c_->allocators[kind][cls];
      a->forEachBlock([&](GCBlock* b) {
        char* item = b->firstItem;
        for (uint32_t i = 0; i < a->itemsPerBlock; ++i, item += a->itemSize) {
          if ((b->bits[i] & 3) != kBitMarked) continue;
          scanObject(item);
          drainMarkStack();
        }
      });
    }
  }
  c_->largeAllocator->forEachObject([&](GCLargeHeader* h) {
    if (!h->containsPointers || (h->bits & 3) != kBitMarked) return;
    scanObject(reinterpret_cast<char*>(h) + kLargeHeaderSize);
    drainMarkStack();
  });
  --busy_;
}

void GCMarker::drainWithRecovery() {
  drainMarkStack();
  while (overflow_) {
    rescanAfterOverflow();
    moveBarrierWork();
    drainMarkStack();
  }
}

void GCMarker::moveBarrierWork() {
  if (barrierStack.empty()) return;
  if (!barrierStack.moveAllTo(markStack)) overflow_ = true;
}

void GCMarker::reset() {
  markStack.reset();
  barrierStack.reset();
  overflow_ = false;
}

void Collector::abortMark() {
  marker_.abandon();
  for (auto& kind : allocators)
    for (auto* a : kind) a->coalesce();
  boxedFloatAllocator->coalesce();
  cell16Allocator->coalesce();
  // A sweep cut short (between finalize slices, or by an abort inside one)
  // frees nothing: a finalizer that has not run yet may read any object that
  // died in the same sweep, whatever its allocator, so no block of it is
  // swept. Its dead objects wait for the next sweep, which finds them dead
  // again, runs the finalizers left over and frees them all afterwards.
  // (Objects already finalized lost their finalize and exact bits there: the
  // next sweep frees them without calling into them.)
  const bool cutShort = sweep_.running();
  auto settle = [&](SizeClassAllocator* a) {
    if (cutShort) a->forgetLazySweep();
    a->finishLazySweep();
    a->clearMarks();
  };
  for (auto& kind : allocators)
    for (auto* a : kind) settle(a);
  settle(boxedFloatAllocator);
  settle(cell16Allocator);
  largeAllocator->clearMarks();
  sweep_.abandon();
}

}  // namespace tq
