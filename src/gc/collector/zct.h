// Deferred reference counting: references held in collected objects are
// counted, references on the stack are not. An object whose count drops to
// zero enters the zero-count table; a reap destroys every entered object that
// the stack and root memory do not pin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/collector/gc_bases.h"

namespace tq {

class Collector;
class RcObjectBase;

// Composite count word.
enum : uint32_t {
  kRcCountMask = 0xFF,  // count + 1; the whole word 0 = not counted
  kRcIndexShift = 8,
  kRcIndexMask = 0x0FFFFF00,
  kRcPinned = 1u << 29,
  kRcSticky = 1u << 30,
  kRcInZct = 1u << 31,
};

class ZeroCountTable {
 public:
  static constexpr uint32_t kEntriesPerBlock = 512;
  static constexpr uint32_t kMaxBlocks = 2048;

  explicit ZeroCountTable(Collector* c) : collector_(c) {}
  void init(bool enabled);
  void destroy();

  // Fast path of entering (inline in rcDecrement and the constructor).
  inline void enter(RcObjectBase* o, uint32_t keep);
  void add(RcObjectBase* o, uint32_t keep);  // slow path
  inline void remove(uint32_t word) {
    uint32_t index = (word & kRcIndexMask) >> kRcIndexShift;
    blocks_[index >> 9][index & 511] = nullptr;
  }
  void reap(bool scanStack);
  void enterSweepMode();
  void leaveSweepMode();
  void abort();
  void releaseSpares();
  bool reaping() const { return reaping_; }
  uint32_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  uint64_t reapedObjects() const { return reapedObjects_; }
  void pinWord(uintptr_t w);

 private:
  bool grow();
  RcObjectBase** newBlock();
  void store(RcObjectBase* o, uint32_t keep);
  void* countedObjectAt(uintptr_t a);
  void rememberPin(RcObjectBase* o);
  void dropScanPins();

  Collector* collector_;
  RcObjectBase*** blocks_ = nullptr;  // kMaxBlocks block pointers
  uint32_t usedBlocks_ = 0;
  RcObjectBase** top_ = nullptr;
  RcObjectBase** end_ = nullptr;
  RcObjectBase** savedEnd_ = nullptr;  // the real end while in sweep mode
  uint32_t count_ = 0;
  bool reaping_ = false;
  bool sweepMode_ = false;
  bool enabled_ = true;
  bool growing_ = false;  // a block is being asked of the heap (no reap now)
  uint32_t growAllowance_ = 0;
  void* spare_ = nullptr;   // spare blocks, linked through their first word
  void* pinned_ = nullptr;  // pages holding objects pinned by the reap under way
  // Pages holding every object this reap's scan pinned, in the table or not:
  // a pin means "seen by this scan" and is dropped when the reap ends. A pin
  // left on an object outside the table would make it look pinned when a
  // later reap's cascade brings it to count zero, and stop that cascade.
  void* scanPins_ = nullptr;
  uint32_t scanPinCount_ = 0;  // items used on the first page of scanPins_
  // The large object the reap under way last found for a pinned word: its
  // first byte, its extent and the object.
  uintptr_t pinLargeFrom_ = 0;
  uintptr_t pinLargeSpan_ = 0;
  void* pinLargeObject_ = nullptr;
  uint64_t reapedObjects_ = 0;
};

// Base of reference-counted collected objects (allocated with
// kGCReferenceCounted | kGCContainsPointers | kGCFinalize, usually also exact).
class HeapGraphVisitor;

class RcObjectBase : public GCTraceableObject {
 public:
  RcObjectBase();
  bool gcTrace(Collector* /*c*/, size_t /*cursor*/) override { return false; }
  // The value word of this object; the value layer answers it with its tag.
  virtual uintptr_t toAtom() const { return reinterpret_cast<uintptr_t>(this); }
  virtual size_t bytesUsed() const;
  // Reports what the object holds to a heap-graph walk (heap_graph.h); the
  // base holds nothing.
  virtual void visitReferences(HeapGraphVisitor& /*visitor*/) {}

  uint32_t composite() const { return composite_; }
  uint32_t refCount() const { return composite_ ? (composite_ & kRcCountMask) - 1 : 0; }
  bool isSticky() const { return composite_ & kRcSticky; }
  bool inZct() const { return composite_ & kRcInZct; }
  bool isPinned() const { return composite_ & kRcPinned; }

  inline void incrementRef();
  inline void decrementRef();
  inline void stick();

  // Counted objects are allocated exactly traced unless told otherwise.
  static void* operator new(size_t size, Collector* c, uint32_t flags = 0x1F);
  static void* operator new(size_t) = delete;
  static void operator delete(void* p);
  static void operator delete(void* p, Collector*, uint32_t);

 protected:
  // For makers that have the object's own collector at hand: the same
  // entry as the default constructor, inline (zct_inline.h).
  inline explicit RcObjectBase(Collector* c);

 private:
  friend class ZeroCountTable;
  uint32_t composite_;
};

// The composite count word of a counted object (after its vtable pointer).
inline uint32_t& rcWord(const RcObjectBase* o) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(o) + 8);
}

inline void ZeroCountTable::enter(RcObjectBase* o, uint32_t keep) {
  if (top_ < end_) {
    uint32_t index = count_++;
    *top_++ = o;
    rcWord(o) = (keep & 0x500000FF) | (reaping_ ? (keep & kRcPinned) : 0) |
                (index << kRcIndexShift) | kRcInZct;
  } else {
    add(o, keep);
  }
}

Collector* rcCollectorOf(const RcObjectBase* o);

}  // namespace tq
