// AtomHashtable: value-word keys to value-word values, open addressing in one
// collected block.
//
// Keys and values are interleaved so a lookup touches one cache line in the
// common case. Deletion leaves a tombstone (both words undefined) that is
// passed over by probes, never reused by an insertion and dropped only by the
// next rehash, which then keeps the capacity.
//
// Enumeration is by 1-based indexes: every integer key first, then every
// other enumerable key, each phase in insertion order (a key deleted and put
// again comes last), so the order is the program's, never the keys'
// addresses. After the pairs the block holds a two-word cursor cache that
// makes a full enumeration linear, then the order list: one 32-bit pair index
// per key put, in order, tombstones included (a list entry is made by every
// insertion and dropped with its tombstone by the rehash, so its length is
// size()).
//
// A table may support a per-key don't-enumerate mark kept in bit 0 of the key
// word; such a table only takes keys whose bit 0 is clear (strings, integers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "vm/core/values/atom.h"

namespace tq {

class HeapGraphVisitor;
class RcObjectBase;
class Toplevel;

// What a table does when it cannot grow further and a Toplevel was given:
// the toplevel layer installs a handler that throws its out-of-memory error
// (error 1000). Until it does, or when the handler returns, the
// too-large-allocation abort follows.
using TableMemoryErrorHandler = void (*)(Toplevel* toplevel);
void setTableMemoryErrorHandler(TableMemoryErrorHandler handler);

// The slot block: W words of {key, value} pairs, the two cursor words (zero
// until the first enumeration), then the order list (W / 2 32-bit pair
// indexes, orderWords(W) words). Only the pairs are traced, exactly, 250
// words per step. A block
// of a table with don't-enumerate support knows it: there a marked integer key
// has tag 7 and must not be traced as a boxed double.
class AtomHashtableSlots final : public GCTraceableObject {
 public:
  static AtomHashtableSlots* create(Collector* c, uint32_t words, bool markedKeys = false);
  bool gcTrace(Collector* c, size_t cursor) override;
  Atom* words() { return reinterpret_cast<Atom*>(this + 1); }
  // Words of the order list of a block of `words` slot words.
  static constexpr uint32_t orderWords(uint32_t words) { return (words + 3) / 4; }

 private:
  AtomHashtableSlots(uint32_t words, bool markedKeys) : words_(words), markedKeys_(markedKeys) {}
  uint32_t words_;       // slot words (the cursor words are not traced)
  uint32_t markedKeys_;  // keys may carry the don't-enumerate mark in bit 0
};

class AtomHashtable {
 public:
  enum : uintptr_t {
    kDontEnumSupport = 1,
    kHasDeleted = 2,
    kHasCursor = 4,
    kFlagMask = 7,
  };
  static constexpr Atom kEmpty = 0;
  static constexpr Atom kDeleted = kUndefinedAtom;
  static constexpr uint32_t kMaxInitialWords = 0x20000000;
  static constexpr uint32_t kMaxGrowWords = 0x8000000;

  explicit AtomHashtable(bool dontEnumSupport = false)
      : storage_(dontEnumSupport ? uintptr_t(kDontEnumSupport) : 0) {}
  AtomHashtable(const AtomHashtable&) = delete;
  AtomHashtable& operator=(const AtomHashtable&) = delete;

  // Allocates the slot block for the requested capacity (in words, rounded up
  // to a power of two, at least 2).
  void initialize(Collector* c, int32_t capacity);
  // Releases every entry and the slot block.
  void destroy();
  // Marks the slot block (the owner's tracer calls it).
  void gcTrace(Collector* c) const { c->markPointer(slots()); }

  void put(Atom key, Atom value, Toplevel* toplevel = nullptr);
  // The pair index of key, or of the empty pair where it would go; -1 when
  // there is no slot block.
  int32_t find(Atom key) const;
  Atom get(Atom key) const;
  Atom remove(Atom key);
  bool contains(Atom key) const;
  bool isEnumerable(Atom key) const;
  void setEnumerable(Atom key, bool enumerable);

  int32_t nextIndex(int32_t index);
  Atom keyAt(int32_t index);
  Atom valueAt(int32_t index);
  // nextIndex(index), with the key (as keyAt gives it) and value at the
  // index it answers; key and value are left alone when it answers 0.
  int32_t nextEntry(int32_t index, Atom& key, Atom& value);
  void removeAt(int32_t index);

  // Occupied pairs, tombstones included (the length of the order list).
  int32_t size() const { return size_; }
  int32_t capacityWords() const { return logCapacity_ ? 1 << (logCapacity_ - 1) : 0; }
  int32_t logCapacity() const { return logCapacity_; }
  bool hasDeleted() const { return storage_ & kHasDeleted; }
  bool dontEnumSupport() const { return storage_ & kDontEnumSupport; }
  // This record plus the slot words (cursor words included).
  size_t bytesUsed() const;
  // Reports the slot block and every live key and value to a heap-graph
  // walk, as held by owner (keys without the don't-enumerate mark).
  void visitReferences(HeapGraphVisitor& visitor, const RcObjectBase* owner) const;

  // Raw pair access for owners and wrappers.
  Atom keyWordAt(int32_t pair) const { return slots()->words()[2 * pair]; }
  Atom valueWordAt(int32_t pair) const { return slots()->words()[2 * pair + 1]; }
  int32_t pairCount() const { return capacityWords() / 2; }
  const void* slotBlock() const { return slots(); }
  static bool isLiveKeyWord(Atom k) { return k != kEmpty && k != kDeleted; }
  void removePair(int32_t pair);

 private:
  AtomHashtableSlots* slots() const {
    return reinterpret_cast<AtomHashtableSlots*>(storage_ & ~kFlagMask);
  }
  Atom keyMask() const { return dontEnumSupport() ? ~Atom(1) : ~Atom(0); }
  Collector* collector() const { return Collector::collectorOf(slots()); }
  void setSlots(Collector* c, AtomHashtableSlots* block, uintptr_t flags);
  void grow(Toplevel* toplevel);
  void ensureCursor();
  bool enumerableIn(Atom k, bool integerPhase) const;
  // Position of the index-th enumerable entry, or -1: its place in the order
  // list, kIntegerPhaseBit in the integer phase, and the pair it names in
  // the high 32 bits (so reading the entry needs no look at the list).
  int64_t locate(int32_t index) const;
  int64_t position(int32_t index) const;
  int64_t searchFrom(int64_t position, bool inclusive) const;
  Atom* cursorWords() const { return slots()->words() + capacityWords(); }
  uint32_t* orderList() const { return reinterpret_cast<uint32_t*>(cursorWords() + 2); }
  static int32_t pairAt(int64_t position) { return int32_t(position >> 32); }

  uintptr_t storage_;
  int32_t size_ = 0;
  int32_t logCapacity_ = 0;
};

}  // namespace tq
