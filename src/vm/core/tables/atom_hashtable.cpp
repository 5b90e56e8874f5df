/*
 * Implements an open-addressed hash table of atom pairs that also remembers insertion order. One
 * collector block holds the key and value words, two cursor words and a list of pair indexes in
 * the order they were added; storage_ packs the block's address with flag bits. Lookup, insertion
 * and removal go through find(), removal leaves tombstones, and grow() rebuilds the block without
 * them. Enumeration walks the order list, integer keys first. size_ includes tombstones, so it is
 * the length of that list, not the number of live entries.
 */
#include "vm/core/tables/atom_hashtable.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "gc/collector/gc_floor.h"
#include "gc/collector/heap_graph.h"

namespace tq {

namespace {

std::atomic<TableMemoryErrorHandler> gMemoryErrorHandler{nullptr};

// A position packs the pair index above bit 31, this phase bit, and the place in the order list
// below it: pair 5 at place 2 in the integer phase is 5 << 32 | 1 << 31 | 2.
constexpr int64_t kIntegerPhaseBit = int64_t(1) << 31;

}  // namespace

void setTableMemoryErrorHandler(TableMemoryErrorHandler handler) {
  gMemoryErrorHandler.store(handler, std::memory_order_release);
}

// --- slot block ------------------------------------------------------------------

AtomHashtableSlots* AtomHashtableSlots::create(Collector* c, uint32_t words, bool markedKeys) {
  size_t total = size_t(words) + 2 + orderWords(words);
  void* mem = c->allocExtra(sizeof(AtomHashtableSlots), total * sizeof(Atom),
                            kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced);
  return ::new (mem) AtomHashtableSlots(words, markedKeys);
}

bool AtomHashtableSlots::gcTrace(Collector* c, size_t cursor) {
  constexpr size_t kStep = 250;
  // Traces 250 words a call and returns true while some remain: 600 words end at 250, 500 and 600.
  // The cursor and order words hold no references and are not visited.
  size_t begin = cursor * kStep;
  size_t end = std::min<size_t>(begin + kStep, words_);
  Atom* w = words();
  // Keys sit at even word indexes; begin is even (the step is even). In a
  // table whose keys carry the don't-enumerate mark, a key word with tag 7 is
  // a marked integer, not a boxed double: its payload is no pointer. A marked
  // string (tag 3) still names its string.
  for (size_t i = begin; i < end; ++i) {
    if (markedKeys_ && !(i & 1) && atomTag(w[i]) == kAtomDouble) continue;
    c->markAtom(w[i]);
  }
  return end < words_;
}

// --- table ---------------------------------------------------------------------

void AtomHashtable::setSlots(Collector* c, AtomHashtableSlots* block, uintptr_t flags) {
  uintptr_t word = reinterpret_cast<uintptr_t>(block) | (flags & kFlagMask);
  // Marking may have passed the table's owner already, so the owner is queued again and the new
  // block gets traced.
  if (block && c->marking()) c->regrayContainerOf(&storage_);
  storage_ = word;
}

// capacity counts words, two per pair: 5 is rounded up to 8, four pairs, and logCapacity_ becomes
// 4, one above the exponent, as 0 stands for no block.
void AtomHashtable::initialize(Collector* c, int32_t capacity) {
  uint64_t w = 2;
  while (w < uint64_t(std::max(capacity, 0))) w <<= 1;
  if (w > kMaxInitialWords) gcfloor::abortTooLarge();
  int32_t log = 1;
  while ((uint64_t(1) << (log - 1)) < w) ++log;
  AtomHashtableSlots* block = AtomHashtableSlots::create(c, uint32_t(w), dontEnumSupport());
  logCapacity_ = log;
  size_ = 0;
  setSlots(c, block, storage_ & ~uintptr_t(kHasDeleted));
}

void AtomHashtable::destroy() {
  if (AtomHashtableSlots* block = slots()) {
    int32_t words = capacityWords();
    Atom* w = block->words();
    for (int32_t i = 0; i < words; ++i) gcClearAtomSlot(&w[i]);
    w[words] = w[words + 1] = 0;
    gcDelete(block);
  }
  storage_ &= kFlagMask;
  size_ = 0;
  logCapacity_ = 0;
}

// Gives the pair holding the key or the empty pair where it would go, so callers must check which;
// -1 means no block. The loop ends only on a match or an empty pair, so at least one pair must
// stay empty.
int32_t AtomHashtable::find(Atom key) const {
  AtomHashtableSlots* block = slots();
  if (!block) return -1;
  const Atom* w = block->words();
  Atom mask = keyMask();
  Atom k = key & mask;
  uint32_t pairMask = uint32_t(pairCount() - 1);
  // The shift drops the tag bits and with them the don't-enumerate mark, so marking a key does not
  // change its probe path.
  uint32_t j = uint32_t(key >> 3) & pairMask;
  uint32_t step = 8;
  for (;;) {
    Atom stored = w[2 * j] & mask;
    if (stored == kEmpty || stored == k) return int32_t(j);
    j = (j + step++) & pairMask;
  }
}

void AtomHashtable::put(Atom key, Atom value, Toplevel* toplevel) {
  if (!slots()) initialize(gcfloor::currentCollector(), 2);
  Collector* c = collector();
  int32_t j = find(key);
  AtomHashtableSlots* block = slots();
  Atom* w = block->words();
  // Not empty means the key is present: just the value changes, and the key keeps its mark and its
  // place in the order.
  if (w[2 * j] != kEmpty) {
    gcWriteBarrierAtom(c, block, &w[2 * j + 1], value);
    return;
  }
  gcInitAtomSlot(c, block, &w[2 * j], key);
  gcInitAtomSlot(c, block, &w[2 * j + 1], value);
  // The block exists here: its capacity without capacityWords()'s test.
  const int32_t words = 1 << (logCapacity_ - 1);
  reinterpret_cast<uint32_t*>(w + words + 2)[size_] = uint32_t(j);
  ++size_;
  // Grows at about four fifths of the pairs, tombstones included: with 16 words the fifth entry
  // gives 30 against 32 and the sixth 35, so find() keeps an empty pair.
  if (int64_t(size_) * 5 + 5 >= int64_t(words) * 2) grow(toplevel);
}

void AtomHashtable::grow(Toplevel* toplevel) {
  AtomHashtableSlots* old = slots();
  Collector* c = collector();
  uint32_t oldWords = uint32_t(capacityWords());
  // Dropping tombstones frees room by itself, so the size doubles only when there are none.
  uint32_t words = hasDeleted() ? oldWords : oldWords * 2;
  if (words > kMaxGrowWords) {
    if (TableMemoryErrorHandler h = gMemoryErrorHandler.load(std::memory_order_acquire);
        h && toplevel)
      h(toplevel);
    gcfloor::abortTooLarge();
  }
  AtomHashtableSlots* fresh = AtomHashtableSlots::create(c, words, dontEnumSupport());
  Atom* from = old->words();
  Atom* to = fresh->words();
  const uint32_t* fromOrder = orderList();
  uint32_t* toOrder = reinterpret_cast<uint32_t*>(to + words + 2);
  // The cursor names a place in the old order list: after the rehash it
  // would point at an arbitrary entry, so it starts empty (the new block's
  // cursor words are zero) and the next lookup counts.
  if (c->marking()) c->barrierSlow(fresh);
  uint32_t pairMask = words / 2 - 1;
  int32_t copied = 0;
  // In insertion order, so the new order list is the old one without its
  // tombstones.
  for (int32_t i = 0; i < size_; ++i) {
    uint32_t p = fromOrder[i];
    Atom k = from[2 * p];
    if (!isLiveKeyWord(k)) continue;
    // Probe the fresh block: it holds no tombstones and keys are distinct.
    uint32_t j = uint32_t(k >> 3) & pairMask;
    uint32_t step = 8;
    while (to[2 * j] != kEmpty) j = (j + step++) & pairMask;
    // The words move with their references: no count changes.
    to[2 * j] = k;
    to[2 * j + 1] = from[2 * p + 1];
    toOrder[copied++] = j;
  }
  // The fresh block now holds these references, so the old words are wiped without lowering
  // counts; releasing them as destroy() does would drop references still in use.
  std::memset(static_cast<void*>(from), 0, oldWords * sizeof(Atom));
  size_ = copied;
  int32_t log = 1;
  while ((uint32_t(1) << (log - 1)) < words) ++log;
  logCapacity_ = log;
  setSlots(c, fresh, storage_ & ~uintptr_t(kHasDeleted));
  gcDelete(old);
}

Atom AtomHashtable::get(Atom key) const {
  int32_t j = find(key);
  if (j < 0) return kUndefinedAtom;
  const Atom* w = slots()->words();
  // A key marked not enumerable is still the key.
  Atom stored = w[2 * j];
  // find() may have stopped at an empty pair. A missing key and a stored undefined look alike
  // here; contains() tells them apart.
  return stored != kEmpty && (stored & keyMask()) == (key & keyMask()) ? w[2 * j + 1]
                                                                        : kUndefinedAtom;
}

bool AtomHashtable::contains(Atom key) const {
  int32_t j = find(key);
  if (j < 0) return false;
  Atom stored = slots()->words()[2 * j];
  return stored != kEmpty && (stored & keyMask()) == (key & keyMask());
}

void AtomHashtable::removePair(int32_t pair) {
  Atom* w = slots()->words();
  gcClearAtomSlot(&w[2 * pair]);
  gcClearAtomSlot(&w[2 * pair + 1]);
  // An empty word here would end find() too early: if two keys start at pair 3 and the second went
  // to 11, it could no longer be found. The order entry and size_ stay until grow().
  w[2 * pair] = kDeleted;
  w[2 * pair + 1] = kDeleted;
  storage_ |= kHasDeleted;
}

Atom AtomHashtable::remove(Atom key) {
  if (!contains(key)) return kUndefinedAtom;
  int32_t j = find(key);
  Atom old = slots()->words()[2 * j + 1];
  gcKeepAlive(reinterpret_cast<void*>(old));
  removePair(j);
  return old;
}

bool AtomHashtable::isEnumerable(Atom key) const {
  if (!dontEnumSupport()) return contains(key);
  int32_t j = find(key);
  if (j < 0) return false;
  return slots()->words()[2 * j] == (key & ~Atom(1));
}

void AtomHashtable::setEnumerable(Atom key, bool enumerable) {
  if (!dontEnumSupport() || !contains(key)) return;
  int32_t j = find(key);
  Atom* w = slots()->words();
  // Only the mark bit changes: the key's reference and count stay.
  w[2 * j] = (key & ~Atom(1)) | (enumerable ? 0 : 1);
}

size_t AtomHashtable::bytesUsed() const {
  if (!slots()) return sizeof(AtomHashtable);
  uint32_t words = uint32_t(capacityWords());
  return sizeof(AtomHashtable) +
         size_t(words + 2 + AtomHashtableSlots::orderWords(words)) * sizeof(Atom);
}

void AtomHashtable::visitReferences(HeapGraphVisitor& visitor, const RcObjectBase* owner) const {
  AtomHashtableSlots* block = slots();
  if (!block) return;
  visitor.visitBlock(owner, block);
  for (int32_t pair = 0, n = pairCount(); pair < n; ++pair) {
    Atom k = keyWordAt(pair);
    if (!isLiveKeyWord(k)) continue;
    visitor.visitValue(owner, k & keyMask(), false);
    visitor.visitValue(owner, valueWordAt(pair), false);
  }
}

// --- enumeration -----------------------------------------------------------------

void AtomHashtable::ensureCursor() {
  // The block has the cursor words from the start, zero until now.
  if (slots()) storage_ |= kHasCursor;
}

bool AtomHashtable::enumerableIn(Atom k, bool integerPhase) const {
  // A marked integer no longer has the integer tag, so this test leaves it out, and the mark test
  // below does so in the second phase.
  if (integerPhase) return atomTag(k) == kAtomInteger;
  if (!isLiveKeyWord(k) || atomTag(k) == kAtomInteger) return false;
  return !(dontEnumSupport() && (k & 1));
}

int64_t AtomHashtable::searchFrom(int64_t pos, bool inclusive) const {
  if (pos < 0 || !slots()) return -1;
  bool integerPhase = pos & kIntegerPhaseBit;
  int32_t p = int32_t(pos & (kIntegerPhaseBit - 1)) + (inclusive ? 0 : 1);
  const int32_t n = size_;
  const Atom* w = slots()->words();
  const uint32_t* order = orderList();
  if (integerPhase) {
    for (; p < n; ++p)
      if (enumerableIn(w[2 * order[p]], true))
        return int64_t(order[p]) << 32 | p | kIntegerPhaseBit;
    // Integers done, the list is walked again for the other keys: keys added as a, 7, b, 3 come
    // out as 7, 3, a, b.
    p = 0;
  }
  for (; p < n; ++p)
    if (enumerableIn(w[2 * order[p]], false)) return int64_t(order[p]) << 32 | p;
  return -1;
}

int64_t AtomHashtable::locate(int32_t index) const {
  if (index <= 0) return -1;
  int64_t pos = searchFrom(kIntegerPhaseBit, true);
  for (int32_t i = 1; i < index && pos >= 0; ++i) pos = searchFrom(pos, false);
  return pos;
}

int64_t AtomHashtable::position(int32_t index) const {
  if ((storage_ & kHasCursor) && slots()) {
    const Atom* cache = cursorWords();
    // index > 0 keeps the zeroed words of an unused cursor from matching index 0.
    if (int32_t(cache[0]) == index && index > 0) return int64_t(cache[1]);
  }
  return locate(index);
}

int32_t AtomHashtable::nextIndex(int32_t index) {
  if (!slots() || index < 0) return 0;
  ensureCursor();
  Atom* cache = cursorWords();
  int64_t pos = index == 0 ? searchFrom(kIntegerPhaseBit, true) : position(index);
  if (pos >= 0 && index > 0) pos = searchFrom(pos, false);
  if (pos < 0) {
    cache[0] = cache[1] = 0;
    return 0;
  }
  cache[0] = Atom(uint32_t(index + 1));
  cache[1] = Atom(pos);
  return index + 1;
}

int32_t AtomHashtable::nextEntry(int32_t index, Atom& key, Atom& value) {
  // nextIndex's steps, with the entry read at the position it finds.
  if (!slots() || index < 0) return 0;
  if (!(storage_ & kHasCursor)) ensureCursor();
  Atom* cache = cursorWords();
  int64_t pos;
  if (index == 0) {
    pos = searchFrom(kIntegerPhaseBit, true);
  } else {
    // The cursor survives a removal, as the tombstone keeps its place: after A of A, B, C is
    // removed at index 1, the walk goes on to B, whereas a recount would take B as 1 and skip to
    // C.
    pos = int32_t(cache[0]) == index ? int64_t(cache[1]) : locate(index);
    if (pos >= 0) pos = searchFrom(pos, false);
  }
  if (pos < 0) {
    cache[0] = cache[1] = 0;
    return 0;
  }
  cache[0] = Atom(uint32_t(index + 1));
  cache[1] = Atom(pos);
  const Atom* w = slots()->words() + 2 * pairAt(pos);
  key = dontEnumSupport() ? (w[0] & ~Atom(1)) : w[0];
  value = w[1];
  return index + 1;
}

Atom AtomHashtable::keyAt(int32_t index) {
  int64_t pos = position(index);
  if (pos < 0) return kNullStringAtom;
  Atom k = slots()->words()[2 * pairAt(pos)];
  return dontEnumSupport() ? (k & ~Atom(1)) : k;
}

Atom AtomHashtable::valueAt(int32_t index) {
  int64_t pos = position(index);
  if (pos < 0) return kUndefinedAtom;
  return slots()->words()[2 * pairAt(pos) + 1];
}

void AtomHashtable::removeAt(int32_t index) {
  int64_t pos = position(index);
  // Leaves the cursor alone, so an enumeration standing at this index can go on after the removal.
  if (pos >= 0) removePair(pairAt(pos));
}

}  // namespace tq
