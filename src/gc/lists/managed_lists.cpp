/*
 * Allocates the storage blocks behind managed lists and carries out the bulk edits of tagged-value
 * lists. An edit checks the guard before it touches a slot and writes the guard back after a
 * length change. Values copied in are retained, dropped slots are released, and plain moves leave
 * reference counts alone.
 */
#include "gc/lists/managed_lists.h"

#include <new>

namespace tq {

namespace listdetail {

ManagedStorage* allocStorage(Collector* c, uint64_t capacity, Kind kind) {
  // Capacity 0x1FFFFFFE gives exactly 2^32 bytes and aborts, so 0x1FFFFFFD is the largest that
  // passes.
  uint64_t bytes = 16 + capacity * 8;
  if (bytes >= (uint64_t(1) << 32)) gcAbortTooLarge();
  void* mem = c->alloc(size_t(bytes), kGCZero | kGCContainsPointers | kGCExactlyTraced);
  ManagedStorage* s;
  switch (kind) {
    case kPointerKind:
      s = ::new (mem) TypedStorage<kPointerKind>();
      break;
    case kCountedKind:
      s = ::new (mem) TypedStorage<kCountedKind>();
      break;
    case kWeakKind:
      s = ::new (mem) TypedStorage<kWeakKind>();
      break;
    default:
      s = ::new (mem) TypedStorage<kAtomKind>();
      break;
  }
  s->guardedLength = listCookie();  // a fresh storage holds length 0
  return s;
}

}  // namespace listdetail

using listdetail::atomStore;

void AtomList::insertValues(uint32_t index, const Atom* values, uint32_t count) {
  checkGuard();
  index = openGap(index, count);
  // The gap is already cleared, so null values leave the new items at 0.
  if (values)
    for (uint32_t i = 0; i < count; ++i)
      atomStore(collector(), storage_, &items()[index + i], values[i], false);
  checkListLength(length_);
  writeGuard();
}

void AtomList::addAll(const AtomList& other) {
  checkGuard();
  other.checkGuard();
  uint32_t n = newLength(other.length_);
  if (n > storage_->capacity()) grow(n);
  // length_ keeps its old value through the loop, so a list can be added to itself: [a, b] becomes
  // [a, b, a, b].
  for (uint32_t i = 0; i < other.length_; ++i)
    atomStore(collector(), storage_, &items()[length_ + i], other.raw(i), false);
  length_ = n;
  checkListLength(length_);
  writeGuard();
}

void AtomList::resize(uint32_t n) {
  checkGuard();
  if (n == length_) return;
  checkListLength(n);
  if (n > storage_->capacity()) grow(n);
  uint32_t lo = std::min(n, length_), hi = std::max(n, length_);
  // Serves both directions: shrinking drops the counts of the cut items, growing writes the word 1
  // into the new slots. Slots cut earlier already hold 1, which is not counted, so no count drops
  // twice.
  for (uint32_t i = lo; i < hi; ++i) listdetail::releaseSlot<listdetail::kAtomKind>(&items()[i]);
  length_ = n;
  writeGuard();
}

void AtomList::setCapacity(uint32_t n) {
  checkGuard();
  uint32_t cap = std::max<uint32_t>(4, n);
  if (cap > listdetail::kMaxManagedCapacity) gcAbortTooLarge();
  if (cap == storage_->capacity()) return;
  uint32_t keep = std::min(length_, cap);
  for (uint32_t i = keep; i < length_; ++i)
    listdetail::releaseSlot<listdetail::kAtomKind>(&items()[i]);
  Storage* old = storage_;
  Storage* s = listdetail::allocStorage(collector(), cap, listdetail::kAtomKind);
  std::memcpy(s->items(), old->items(), size_t(keep) * 8);
  // The references now belong to the new block; encoding length 0 here makes a later trace of the
  // old one visit nothing.
  old->guardedLength = listCookie();
  install(s);
  length_ = keep;
  writeGuard();
}

void AtomList::splice(uint32_t index, uint32_t insertCount, uint32_t deleteCount,
                      const Atom* values) {
  checkGuard();
  if (index > length_) index = length_;
  deleteCount = std::min(deleteCount, length_ - index);
  uint32_t tail = length_ - index - deleteCount;
  Collector* c = collector();
  if (insertCount > deleteCount) {
    uint32_t n = newLength(insertCount - deleteCount);
    if (n > storage_->capacity()) grow(n);
    c->moveWords(storage_, 16 + size_t(index + insertCount) * 8,
                 16 + size_t(index + deleteCount) * 8, tail, true);
    length_ = n;
  } else if (insertCount < deleteCount) {
    // Only the surplus is released before the tail slides over it; deleted slots that get a new
    // value are released by the store loop below.
    for (uint32_t i = index + insertCount; i < index + deleteCount; ++i)
      listdetail::releaseSlot<listdetail::kAtomKind>(&items()[i]);
    c->moveWords(storage_, 16 + size_t(index + insertCount) * 8,
                 16 + size_t(index + deleteCount) * 8, tail, true);
    length_ -= deleteCount - insertCount;
  }
  for (uint32_t i = 0; i < insertCount; ++i)
    atomStore(c, storage_, &items()[index + i], values ? values[i] : 0, true);
  checkListLength(length_);
  writeGuard();
}

void AtomList::spliceFrom(uint32_t index, uint32_t insertCount, uint32_t deleteCount,
                          const AtomList& other, uint32_t offset) {
  other.checkGuard();
  // The caller keeps offset + insertCount within other's length.
  splice(index, insertCount, deleteCount, other.storage_->items() + offset);
}

void AtomList::reverse() {
  checkGuard();
  if (length_ < 2) return;
  // Order changes but length does not, so the guard stays valid.
  collector()->reverseWords(storage_, 16, length_);
}

}  // namespace tq
