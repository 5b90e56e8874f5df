// Collected object kinds, write barriers, weak references and the pointer
// wrappers that make the collector's rules visible in types.
//
// Collected pointers live only in collected memory, registered roots,
// root-holding fixed-allocator objects, or on the stack. Fields of collected
// objects that hold collected pointers are GCMember<T> (or GCMemberRC<T> for
// reference-counted targets), which carry their write barrier; native memory
// holds them only through GCRoot<T>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "gc/collector/collector.h"

namespace tq {

// Plain collected memory without a virtual table.
class GCObject {
 public:
  static void* operator new(size_t size, Collector* c, uint32_t flags = 0) {
    return c->alloc(size, flags & ~uint32_t(kGCFinalize | kGCExactlyTraced));
  }
  static void* operator new(size_t) = delete;
  static void operator delete(void* p) { Collector::free(p); }
  static void operator delete(void* p, Collector*, uint32_t) { Collector::free(p); }
};

template <class T>
void gcDelete(T* p) {
  if (!p) return;
  uint8_t* bits = Collector::bitsOf(p);
  if (*bits & kBitFinalize) {
    *bits &= ~kBitFinalize;
    p->~T();
  }
  Collector::free(p);
}

// --- write barriers -------------------------------------------------------

inline void gcWriteBarrier(Collector* c, const void* container, void* slot, const void* value) {
  if (c->marking()) c->barrierSlow(container);
  *static_cast<const void**>(slot) = value;
}

// The container is found from the slot's address (only while marking).
void gcWriteBarrierFindContainerSlow(Collector* c, const void* slot);
inline void gcWriteBarrierFindContainer(void* slot, const void* value) {
  uintptr_t v = reinterpret_cast<uintptr_t>(value);
  if (v >= 8) {
    Collector* c = Collector::collectorOf(reinterpret_cast<void*>(v & ~uintptr_t(7)));
    if (c->marking()) gcWriteBarrierFindContainerSlow(c, slot);
  }
  *static_cast<const void**>(slot) = value;
}

// A pointer store into a field that may lie in a collected object or
// anywhere else (the stack, native memory): through the barrier when the
// field's page belongs to the collector, a plain store otherwise. It writes
// the field and nothing beside it.
inline void gcStorePointerAnywhere(Collector* c, void* slot, const void* value) {
  if (c->marking() && c->pageMap().kind(reinterpret_cast<uintptr_t>(slot)) != kPageNone)
    gcWriteBarrierFindContainerSlow(c, slot);
  *static_cast<const void**>(slot) = value;
}

inline RcObjectBase* rcFromValue(uintptr_t v) {
  return v < 8 ? nullptr : reinterpret_cast<RcObjectBase*>(v & ~uintptr_t(7));
}

inline void gcWriteBarrierRC(Collector* c, const void* container, void* slot, const void* value) {
  if (c->marking()) c->barrierSlow(container);
  auto* s = static_cast<uintptr_t*>(slot);
  rcDecrement(rcFromValue(*s));
  *s = reinterpret_cast<uintptr_t>(value);
  rcIncrement(rcFromValue(*s));
}

inline void gcWriteBarrierRCFindContainer(void* slot, const void* value) {
  uintptr_t v = reinterpret_cast<uintptr_t>(value);
  if (v >= 8) {
    Collector* c = Collector::collectorOf(reinterpret_cast<void*>(v & ~uintptr_t(7)));
    if (c->marking()) gcWriteBarrierFindContainerSlow(c, slot);
  }
  auto* s = static_cast<uintptr_t*>(slot);
  rcDecrement(rcFromValue(*s));
  *s = v;
  rcIncrement(rcFromValue(v));
}

inline void gcRcDecrement(void* slot) {
  auto* s = static_cast<uintptr_t*>(slot);
  rcDecrement(rcFromValue(*s));
  *s = 0;
}

// --- weak references --------------------------------------------------------

// An 8-byte pointer-free cell; reads null once its referent has died.
class GCWeakRef {
 public:
  void* get() const;
  void* peek() const { return referent_; }

 private:
  friend class Collector;
  void* referent_;
};

inline GCWeakRef* gcGetWeakRef(const void* object) {
  return Collector::collectorOf(object)->getWeakRef(object);
}

// --- typed wrappers ---------------------------------------------------------

namespace gcdetail {
// Counted objects die at a reap unless a counted reference or the stack holds
// them: a wrapper that neither counts nor pins its target would leave it to be
// destroyed under it. Checked where a target is stored; a translation unit
// that only ever sees T declared cannot tell and leaves the check to the
// units that define it.
template <class T>
constexpr void checkUncountedTarget() {
  if constexpr (requires { sizeof(T); })
    static_assert(!std::is_base_of_v<RcObjectBase, std::remove_cv_t<T>>,
                  "reference-counted target: use GCMemberRC<T> or GCRootRC<T>");
}

// The static check sees only the declared type: a wrapper of a base of the
// counted objects (GCMember<GCTraceableObject>, say) or an untyped one
// (GCMember<void>) can still be handed a counted object, which neither the
// wrapper's count nor a pin would keep from the next reap. The store looks
// at the target's block (one bit) and makes such a target sticky: no reap
// frees it, and the tracing collector, which sees the wrapper, frees it once
// nothing holds it.
//
// a: the start of a collected object (an untyped value may carry tag bits
// below 8, cleared here).
inline void keepStoredAddress(uintptr_t a) {
  a &= ~uintptr_t(7);
  if (a && gcHeaderOf(reinterpret_cast<void*>(a))->referenceCounted) [[unlikely]]
    rcStick(reinterpret_cast<RcObjectBase*>(a));
}

// A member's target: a collected object (the member's barrier reads its
// block too).
template <class T>
inline void keepStoredTarget(const T* v) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_void_v<U>) {
    keepStoredAddress(reinterpret_cast<uintptr_t>(v));
  } else if constexpr (std::is_class_v<U> && !std::is_same_v<U, RcObjectBase> &&
                       std::is_base_of_v<U, RcObjectBase>) {
    if (v && gcHeaderOf(v)->referenceCounted) [[unlikely]]
      rcStick(static_cast<RcObjectBase*>(const_cast<U*>(v)));
  }
}

// A root's target. An untyped root is scanned conservatively and may hold
// any word: only the start of one of its collector's objects is looked at.
template <class T>
inline void keepRootTarget(Collector* c, const T* v) {
  if constexpr (std::is_void_v<std::remove_cv_t<T>>) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(v) & ~uintptr_t(7);
    if (a && c && c->findObjectStart(reinterpret_cast<const void*>(a)) == reinterpret_cast<void*>(a))
      keepStoredAddress(a);
  } else {
    keepStoredTarget(v);
  }
}
}  // namespace gcdetail

// A field of a collected object holding a collected pointer; stores carry
// the barrier that keeps incremental marking sound.
template <class T>
class GCMember {
 public:
  GCMember() : p_(nullptr) {}
  GCMember(const GCMember&) = delete;
  GCMember& operator=(T* v) {
    gcdetail::checkUncountedTarget<T>();
    gcdetail::keepStoredTarget(v);
    gcWriteBarrierFindContainer(&p_, v);
    return *this;
  }
  GCMember& operator=(const GCMember& o) { return *this = o.get(); }
  // Store when the container is known (cheaper while marking).
  void set(Collector* c, const void* container, T* v) {
    gcdetail::checkUncountedTarget<T>();
    gcdetail::keepStoredTarget(v);
    gcWriteBarrier(c, container, &p_, v);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  operator T*() const { return p_; }
  void trace(Collector* c) const { c->markPointer(p_); }

 private:
  T* p_;
};

// A counted field: a reference from collected memory to an RcObjectBase.
template <class T>
class GCMemberRC {
 public:
  GCMemberRC() : p_(nullptr) {}
  ~GCMemberRC() { gcRcDecrement(&p_); }
  GCMemberRC(const GCMemberRC&) = delete;
  GCMemberRC& operator=(T* v) {
    gcWriteBarrierRCFindContainer(&p_, v);
    return *this;
  }
  GCMemberRC& operator=(const GCMemberRC& o) { return *this = o.get(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  operator T*() const { return p_; }
  void trace(Collector* c) const { c->markPointer(p_); }

 private:
  T* p_;
};

// A collected pointer held by native (non-collected) memory or a long-lived
// stack frame: the slot is registered as a root of its collector.
template <class T>
struct GCRootSlot {
  explicit GCRootSlot(T* v) : p_(v) {}
  T* volatile p_;
};

template <class T>
class GCRoot : private GCRootSlot<T>, private CollectorRoot {
 public:
  explicit GCRoot(Collector* c, T* v = nullptr)
      : GCRootSlot<T>(v), CollectorRoot(c, const_cast<T**>(&this->p_), sizeof(T*)) {
    if constexpr (!std::is_void_v<T>) gcdetail::checkUncountedTarget<T>();
    gcdetail::keepRootTarget(c, v);
  }
  GCRoot& operator=(T* v) {
    gcdetail::keepRootTarget(collector(), v);
    this->p_ = v;
    return *this;
  }
  T* get() const { return this->p_; }
  T* operator->() const { return this->p_; }
  operator T*() const { return this->p_; }
};

// A root holding a counted object: the root's reference is counted, so no reap
// destroys the target while the root holds it. Like a counted field, it is
// stored into and destroyed by the thread inside the target's collector.
template <class T>
class GCRootRC : private GCRootSlot<T>, private CollectorRoot {
 public:
  explicit GCRootRC(Collector* c, T* v = nullptr)
      : GCRootSlot<T>(nullptr), CollectorRoot(c, const_cast<T**>(&this->p_), sizeof(T*)) {
    *this = v;
  }
  ~GCRootRC() override { *this = nullptr; }
  GCRootRC& operator=(T* v) {
    static_assert(std::is_base_of_v<RcObjectBase, std::remove_cv_t<T>>,
                  "GCRootRC holds reference-counted targets only");
    T* old = this->p_;
    rcIncrement(const_cast<std::remove_cv_t<T>*>(v));
    this->p_ = v;
    rcDecrement(const_cast<std::remove_cv_t<T>*>(old));
    return *this;
  }
  T* get() const { return this->p_; }
  T* operator->() const { return this->p_; }
  operator T*() const { return this->p_; }
};

// --- the collector's operations under their C-style names ------------------

inline void gcCollect(Collector* c, bool scanStack, bool allowShrink) {
  c->collect(scanStack, allowShrink);
}
inline void gcCollectIfImminent(Collector* c, double imminence) {
  c->collectIfImminent(imminence);
}
inline void gcSignalExternalAlloc(Collector* c, size_t bytes, int kind) {
  c->signalExternalAlloc(bytes, kind);
}
inline void gcSignalExternalFree(Collector* c, size_t bytes, int kind) {
  c->signalExternalFree(bytes, kind);
}
inline uint64_t gcBytesInUse(Collector* c) {
  return c->bytesInUse();
}
inline void gcMarkPointer(Collector* c, const void* object) {
  c->markPointer(object);
}
inline void gcMarkAtom(Collector* c, uintptr_t value) {
  c->markAtom(value);
}
inline void gcConservativeMark(Collector* c, uintptr_t word, bool interiorAllowed) {
  c->conservativeMark(word, interiorAllowed);
}
inline bool gcPushRaw(Collector* c, uintptr_t word) {
  return c->pushRaw(word);
}
inline void gcDrainMarkStack(Collector* c) {
  c->drainMarkStack();
}
inline void gcReapZct(ZeroCountTable* zct, bool scanStack) {
  zct->reap(scanStack);
}
inline void gcRegrayContainerOf(Collector* c, const void* address) {
  c->regrayContainerOf(address);
}
inline void gcMoveWords(Collector* c, void* object, size_t toOffset, size_t fromOffset,
                        size_t count, bool clearVacated) {
  c->moveWords(object, toOffset, fromOffset, count, clearVacated);
}
inline void gcReverseWords(Collector* c, void* object, size_t offset, size_t n) {
  c->reverseWords(object, offset, n);
}
inline GCWeakRef* gcClearWeakRef(Collector* c, const void* object, bool shrinkAllowed) {
  return c->clearWeakRef(object, shrinkAllowed);
}
inline void* gcAllocRootMemory(Collector* c, size_t size) {
  return c->allocRootMemory(size);
}
inline void gcFreeRootMemory(Collector* c, void* memory) {
  c->freeRootMemory(memory);
}
inline void gcRunWithStackAsRoot(Collector* c, void (*fn)(void*), void* data) {
  c->runWithStackAsRoot(fn, data);
}
inline bool gcIsFinalizing(Collector* c) {
  return c->isFinalizing();
}

// Keeps a pointer alive in a register or stack slot the optimiser could drop.
template <class T>
inline void gcKeepAlive(T* p) {
  asm volatile("" ::"r"(p) : "memory");
}

}  // namespace tq
