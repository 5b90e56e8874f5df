// Managed lists: growable arrays kept in exactly traced collected storage, so
// the collector sees every item; every store goes through the matching
// barrier. PointerList holds collected pointers, CountedPointerList counted
// references to RcObjectBase objects, WeakPointerList weak references, and
// AtomList tagged values. The length is guarded (see list_guard.h).
//
// A list object may be embedded in a collected object (its owner's gcTrace
// calls trace()), live on the stack, or in native memory registered as a
// root (`RootedList` below). Indexes are not checked: callers keep them below the length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "gc/lists/list_guard.h"

namespace tq {

namespace listdetail {

enum Kind { kPointerKind, kCountedKind, kWeakKind, kAtomKind };

constexpr uint32_t kTraceStep = 250;
constexpr uint32_t kMaxManagedCapacity = 0x20000000;
constexpr uintptr_t kNullObjectAtom = 1;

// Header of a storage block: vtable, guarded length, then the items.
struct ManagedStorage : GCTraceableObject {
  uint32_t guardedLength;
  uint32_t pad;
  uintptr_t* items() { return reinterpret_cast<uintptr_t*>(this + 1); }
  uint32_t capacity() const { return uint32_t(Collector::objectSize(this) / 8 - 2); }
};
static_assert(sizeof(ManagedStorage) == 16);

template <Kind K>
struct TypedStorage final : ManagedStorage {
  bool gcTrace(Collector* c, size_t step) override {
    uint32_t len = std::min(guardedLength ^ listCookie(), capacity());
    uint64_t begin = uint64_t(step) * kTraceStep;
    uint64_t end = std::min<uint64_t>(begin + kTraceStep, len);
    for (uint64_t i = begin; i < end; ++i) {
      if constexpr (K == kAtomKind)
        c->markAtom(items()[i]);
      else
        c->markPointer(reinterpret_cast<void*>(items()[i]));
    }
    return end < len;
  }
};

ManagedStorage* allocStorage(Collector* c, uint64_t capacity, Kind kind);

inline bool atomCounted(uintptr_t a) {
  uintptr_t t = a & 7;
  return t >= 1 && t <= 3 && (a & ~uintptr_t(7)) != 0;
}
inline RcObjectBase* atomObject(uintptr_t a) {
  return reinterpret_cast<RcObjectBase*>(a & ~uintptr_t(7));
}

// The value stores: release the old value (unless the slot is known to hold
// nothing counted), retain the new one, apply the marking barrier for
// pointer-carrying values, store.
inline void atomStore(Collector* c, const void* container, uintptr_t* slot, uintptr_t v,
                      bool releaseOld) {
  if (releaseOld && atomCounted(*slot)) rcDecrement(atomObject(*slot));
  uintptr_t t = v & 7;
  if (v == 0 || v == 4 || t == 5 || t == 6) {
    *slot = v;
    return;
  }
  if (atomCounted(v)) rcIncrement(atomObject(v));
  if (c->marking()) c->barrierSlow(container);
  *slot = v;
}

// Store of a new item into a slot that holds nothing.
template <Kind K>
inline void storeNew(Collector* c, ManagedStorage* s, uintptr_t* slot, uintptr_t v) {
  if constexpr (K == kAtomKind) {
    atomStore(c, s, slot, v, false);
  } else if constexpr (K == kCountedKind) {
    if (c->marking()) c->barrierSlow(s);
    *slot = v;
    if (v) rcIncrement(reinterpret_cast<RcObjectBase*>(v));
  } else {
    gcWriteBarrier(c, s, slot, reinterpret_cast<void*>(v));
  }
}

// Store over a live slot.
template <Kind K>
inline void storeOver(Collector* c, ManagedStorage* s, uintptr_t* slot, uintptr_t v) {
  if constexpr (K == kAtomKind)
    atomStore(c, s, slot, v, true);
  else if constexpr (K == kCountedKind)
    gcWriteBarrierRC(c, s, slot, reinterpret_cast<void*>(v));
  else
    gcWriteBarrier(c, s, slot, reinterpret_cast<void*>(v));
}

// Drops the item in a slot (atoms leave the null-object word). A list
// released by its owner's finalizer may hold objects finalized earlier in the
// same sweep: their memory is still there but no longer an object, so the
// count is dropped through the word, not through a member call.
template <Kind K>
inline void releaseSlot(uintptr_t* slot) {
  uintptr_t v = *slot;
  if constexpr (K == kAtomKind) {
    if (atomCounted(v)) rcDecrement(atomObject(v));
    *slot = kNullObjectAtom;
  } else {
    if constexpr (K == kCountedKind) {
      if (v) rcDecrement(reinterpret_cast<RcObjectBase*>(v));
    }
    *slot = 0;
  }
}

}  // namespace listdetail

template <listdetail::Kind K>
class ManagedListBase {
 public:
  using Storage = listdetail::ManagedStorage;

  ManagedListBase(Collector* c, uint32_t capacity, const uintptr_t* items, uint32_t count) {
    uint64_t cap = std::max<uint64_t>({4, capacity, count});
    if (cap > listdetail::kMaxManagedCapacity) gcAbortTooLarge();
    install(listdetail::allocStorage(c, cap, K));
    for (uint32_t i = 0; i < count; ++i) {
      uintptr_t v = items ? items[i] : 0;
      listdetail::storeNew<K>(c, storage_, &storage_->items()[i], v);
    }
    length_ = count;
    checkListLength(length_);
    writeGuard();
  }
  ~ManagedListBase() {
    release();
    length_ = 0;
  }
  ManagedListBase(const ManagedListBase&) = delete;
  ManagedListBase& operator=(const ManagedListBase&) = delete;

  uint32_t length() const { return length_; }
  bool isEmpty() const { return length_ == 0; }
  uint32_t capacity() const { return storage_ ? storage_->capacity() : 0; }
  bool isReleased() const { return storage_ == nullptr; }
  // The element block (null once released), for heap-graph reports.
  const void* block() const { return storage_; }
  Collector* collector() const { return storage_ ? Collector::collectorOf(storage_) : nullptr; }

  void setLength(uint32_t n) {
    checkGuard();
    checkListLength(n);
    length_ = n;
    writeGuard();
  }
  // Length field alone; the caller keeps the guarded length consistent.
  void setLengthUnguarded(uint32_t n) { length_ = n; }

  void release() {
    if (!storage_) return;
    Collector* c = collector();
    if (Sampler* s = c->sampler()) s->objectFreed(this, 0);
    uintptr_t* items = storage_->items();
    for (uint32_t i = 0, n = std::min(length_, storage_->capacity()); i < n; ++i)
      listdetail::releaseSlot<K>(&items[i]);
    storage_->guardedLength = listCookie();
    storage_ = nullptr;
  }

  void clear() {
    checkGuard();
    uintptr_t* items = storage_->items();
    for (uint32_t i = 0; i < length_; ++i) listdetail::releaseSlot<K>(&items[i]);
    length_ = 0;
    writeGuard();
    Collector* c = collector();
    if (storage_->capacity() >= 5 && gcfloor::currentCollector() == c) {
      storage_->guardedLength = listCookie();
      install(listdetail::allocStorage(c, 4, K));
      writeGuard();
    }
  }

  // Marks the storage block; the owning object's gcTrace calls it.
  void trace(Collector* c) const { c->markPointer(storage_); }

  // Out of line: the adds that call it stay small enough to inline, with no
  // register saves for a growth they seldom take.
  [[gnu::noinline]] void grow(uint64_t minimum) {
    uint32_t cap = listGrowthFor(minimum);
    if (16 + uint64_t(cap) * 8 >= (uint64_t(1) << 32)) gcAbortTooLarge();
    Storage* old = storage_;
    Collector* c = collector();
    Storage* s = listdetail::allocStorage(c, cap, K);
    std::memcpy(s->items(), old->items(), size_t(length_) * 8);
    old->guardedLength = listCookie();
    install(s);
    writeGuard();
    if (Sampler* sampler = c ? c->sampler() : nullptr) sampler->bufferReplaced(old, s);
  }

 protected:
  // A list that has storage wrote its guard through listCookie, so the
  // cookie is live: a plain load, which a loop of reads keeps in a register.
  void checkGuard() const {
    if ((length_ ^ liveListCookie()) != storage_->guardedLength) listIntegrityFailure();
  }
  void writeGuard() { storage_->guardedLength = length_ ^ listCookie(); }
  void install(Storage* s) { gcWriteBarrierFindContainer(&storage_, s); }
  uintptr_t* items() const { return storage_->items(); }
  uintptr_t raw(uint32_t i) const { return storage_->items()[i]; }

  uint32_t newLength(uint64_t extra) {
    uint64_t n = uint64_t(length_) + extra;
    if (n > 0xFFFFFFFFu) grow(n);  // asks for more than can exist: fails
    return uint32_t(n);
  }

  // The list's busiest store: the guard's cookie read once for the check
  // and the new guard, the length's limit tested inline.
  void addRaw(uintptr_t v) {
    const uint32_t cookie = liveListCookie();
    if ((length_ ^ cookie) != storage_->guardedLength) listIntegrityFailure();
    // A full block takes the out-of-line road (an overflowing length too:
    // it is never below the capacity).
    if (length_ >= storage_->capacity()) return addGrowing(v);
    const uint32_t n = length_ + 1;
    listdetail::storeNew<K>(collector(), storage_, &items()[length_], v);
    length_ = n;
    if (n > kMaxListLength) checkListLength(n);
    storage_->guardedLength = n ^ cookie;
  }
  [[gnu::noinline]] void addGrowing(uintptr_t v) {
    uint32_t n = newLength(1);
    if (n > storage_->capacity()) grow(n);
    listdetail::storeNew<K>(collector(), storage_, &items()[length_], v);
    length_ = n;
    checkListLength(length_);
    writeGuard();
  }

  // Makes room for count items at index (clearing them) and returns index.
  uint32_t openGap(uint32_t index, uint32_t count) {
    if (index > length_) index = length_;
    uint32_t n = newLength(count);
    if (n > storage_->capacity()) grow(n);
    collector()->moveWords(storage_, 16 + size_t(index + count) * 8, 16 + size_t(index) * 8,
                           length_ - index, true);
    length_ = n;
    return index;
  }

  void insertRaw(uint32_t index, uintptr_t v, uint32_t count) {
    checkGuard();
    index = openGap(index, count);
    for (uint32_t i = 0; i < count; ++i)
      listdetail::storeOver<K>(collector(), storage_, &items()[index + i], v);
    checkListLength(length_);
    writeGuard();
  }

  uint32_t indexOfRaw(uintptr_t v) const {
    checkGuard();
    for (uint32_t i = 0; i < length_; ++i)
      if (raw(i) == v) return i;
    return 0xFFFFFFFFu;
  }

  uintptr_t removeAtRaw(uint32_t index) {
    checkGuard();
    uintptr_t v = raw(index);
    if constexpr (K == listdetail::kCountedKind) {
      if (v) rcDecrement(reinterpret_cast<RcObjectBase*>(v));
    } else if constexpr (K == listdetail::kAtomKind) {
      if (listdetail::atomCounted(v)) rcDecrement(listdetail::atomObject(v));
    }
    items()[index] = 0;
    collector()->moveWords(storage_, 16 + size_t(index) * 8, 16 + size_t(index + 1) * 8,
                           length_ - index - 1, true);
    --length_;
    writeGuard();
    return v;
  }

  Storage* storage_ = nullptr;
  uint32_t length_ = 0;
};

// Collected pointers.
template <class T = void>
class PointerList : public ManagedListBase<listdetail::kPointerKind> {
  using Base = ManagedListBase<listdetail::kPointerKind>;

 public:
  explicit PointerList(Collector* c, uint32_t capacity = 4, T* const* items = nullptr,
                       uint32_t count = 0)
      : Base(c, capacity, reinterpret_cast<const uintptr_t*>(items), count) {}
  T* get(uint32_t i) const {
    checkGuard();
    return reinterpret_cast<T*>(raw(i));
  }
  void set(uint32_t i, T* v) {
    checkGuard();
    listdetail::storeOver<listdetail::kPointerKind>(collector(), storage_, &items()[i],
                                                    uintptr_t(v));
  }
  // Empties a slot: a null store makes no new reference, so it needs no
  // marking barrier.
  void setNull(uint32_t i) {
    checkGuard();
    items()[i] = 0;
  }
  void add(T* v) { addRaw(uintptr_t(v)); }
  void insert(uint32_t index, T* v, uint32_t count = 1) { insertRaw(index, uintptr_t(v), count); }
  uint32_t indexOf(const T* v) const { return indexOfRaw(uintptr_t(v)); }
  uint32_t lastIndexOf(const T* v) const {
    checkGuard();
    for (uint32_t i = length_; i-- > 0;)
      if (raw(i) == uintptr_t(v)) return i;
    return 0xFFFFFFFFu;
  }
  T* removeAt(uint32_t i) { return reinterpret_cast<T*>(removeAtRaw(i)); }
  T* removeLast() { return removeAt(length_ - 1); }
};

// Counted references: adding raises the object's count, removing lowers it.
template <class T = RcObjectBase>
class CountedPointerList : public ManagedListBase<listdetail::kCountedKind> {
  using Base = ManagedListBase<listdetail::kCountedKind>;

 public:
  explicit CountedPointerList(Collector* c, uint32_t capacity = 4, T* const* items = nullptr,
                              uint32_t count = 0)
      : Base(c, capacity, reinterpret_cast<const uintptr_t*>(items), count) {}
  T* get(uint32_t i) const {
    checkGuard();
    return reinterpret_cast<T*>(raw(i));
  }
  void set(uint32_t i, T* v) {
    checkGuard();
    listdetail::storeOver<listdetail::kCountedKind>(collector(), storage_, &items()[i],
                                                    uintptr_t(v));
  }
  void add(T* v) { addRaw(uintptr_t(static_cast<RcObjectBase*>(v))); }
  void insert(uint32_t index, T* v, uint32_t count = 1) {
    insertRaw(index, uintptr_t(static_cast<RcObjectBase*>(v)), count);
  }
  uint32_t indexOf(const T* v) const { return indexOfRaw(uintptr_t(v)); }
  // The caller receives an object whose count may have reached zero.
  T* removeAt(uint32_t i) { return reinterpret_cast<T*>(removeAtRaw(i)); }
  T* removeLast() { return removeAt(length_ - 1); }
};

// Weak references: entries read null once their object was collected.
template <class T = void>
class WeakPointerList : public ManagedListBase<listdetail::kWeakKind> {
  using Base = ManagedListBase<listdetail::kWeakKind>;

 public:
  explicit WeakPointerList(Collector* c, uint32_t capacity = 4) : Base(c, capacity, nullptr, 0) {}
  T* get(uint32_t i) const {
    checkGuard();
    return referent(raw(i));
  }
  void add(T* v) { addRaw(cellFor(v)); }
  void insert(uint32_t index, T* v, uint32_t count = 1) { insertRaw(index, cellFor(v), count); }
  uint32_t indexOf(const T* v) const {
    checkGuard();
    for (uint32_t i = 0; i < length_; ++i)
      if (referent(raw(i)) == v) return i;
    return 0xFFFFFFFFu;
  }
  T* removeAt(uint32_t i) { return referent(removeAtRaw(i)); }
  T* removeLast() { return removeAt(length_ - 1); }
  void addAll(const WeakPointerList& other) {
    for (uint32_t i = 0; i < other.length(); ++i) add(other.get(i));
  }
  // Keeps only the entries whose objects are alive; answers how many went.
  uint32_t removeCollected() {
    checkGuard();
    // Entries move down without a barrier each; a long storage may be traced
    // in steps, part of it already, so it is rescanned whole as moveWords
    // would have it.
    Collector* c = collector();
    if (c->marking() && Collector::objectSize(storage_) > kMarkStep) c->barrierSlow(storage_);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < length_; ++i) {
      uintptr_t cell = raw(i);
      if (referent(cell)) items()[kept++] = cell;
    }
    uint32_t removed = length_ - kept;
    std::memset(&items()[kept], 0, size_t(removed) * 8);
    length_ = kept;
    writeGuard();
    return removed;
  }

 private:
  static T* referent(uintptr_t cell) {
    return cell ? static_cast<T*>(reinterpret_cast<GCWeakRef*>(cell)->get()) : nullptr;
  }
  static uintptr_t cellFor(T* v) { return v ? uintptr_t(gcGetWeakRef(v)) : 0; }
};

// Tagged values (the value word's encoding: tags 1-3 are counted pointers,
// 4 and 7 boxed numbers, 0/5/6 plain words). Removed values leave the
// null-object word 1.
class AtomList : public ManagedListBase<listdetail::kAtomKind> {
  using Base = ManagedListBase<listdetail::kAtomKind>;

 public:
  using Atom = uintptr_t;
  explicit AtomList(Collector* c, uint32_t capacity = 4, const Atom* items = nullptr,
                    uint32_t count = 0)
      : Base(c, capacity, items, count) {}
  Atom get(uint32_t i) const {
    checkGuard();
    return raw(i);
  }
  void set(uint32_t i, Atom v) {
    checkGuard();
    listdetail::atomStore(collector(), storage_, &items()[i], v, true);
  }
  void add(Atom v) { addRaw(v); }
  void insert(uint32_t index, Atom v, uint32_t count = 1) { insertRaw(index, v, count); }
  void insertValues(uint32_t index, const Atom* values, uint32_t count);
  uint32_t indexOf(Atom v) const { return indexOfRaw(v); }
  Atom removeAt(uint32_t i) { return removeAtRaw(i); }
  Atom removeLast() { return removeAt(length_ - 1); }
  void addAll(const AtomList& other);
  void resize(uint32_t n);
  void setCapacity(uint32_t n);
  void splice(uint32_t index, uint32_t insertCount, uint32_t deleteCount, const Atom* values);
  void spliceFrom(uint32_t index, uint32_t insertCount, uint32_t deleteCount, const AtomList& other,
                  uint32_t offset);
  void reverse();
};


// A managed list that lives in native memory the collector does not scan (a
// heap-allocated object, a std container's block): the list and an exact
// root that traces its storage, which would otherwise be swept under it.
// Made, used and destroyed by the thread inside the collector.
template <class L>
class RootedList final : public ExactCollectorRoot, public L {
 public:
  template <class... A>
  explicit RootedList(Collector* c, A&&... args)
      : ExactCollectorRoot(c, LinkLater{}), L(c, std::forward<A>(args)...) {
    // Linked once the list exists: making its storage may start marking,
    // which would trace a list not yet made. Nothing allocates from there
    // to here.
    linkRoot();
  }
  ~RootedList() override { unlinkRoot(); }
  bool gcTrace(Collector* c, size_t) override {
    L::trace(c);
    return false;
  }
  Collector* collector() const { return ExactCollectorRoot::collector(); }
};

}  // namespace tq
