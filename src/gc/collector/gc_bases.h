// Virtual bases of collected objects. Collected classes use single
// inheritance, keep their vtable pointer at offset 0 and an alignment of at
// most 8, so an object's address is its base address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class Collector;

// Collected object with a virtual destructor that the sweep (or a reap) runs
// when it dies. Destructors must not throw and must not allocate while the
// heap is aborting. A destructor runs at most once: the sweep clears the
// object's finalize bit before calling it.
class GCFinalizedObject {
 public:
  virtual ~GCFinalizedObject() = default;
  static void* operator new(size_t size, Collector* c, uint32_t flags = 0x02);
  static void* operator new(size_t) = delete;
  static void operator delete(void* p);
  static void operator delete(void* p, Collector*, uint32_t);
};

// Exactly traced object: marking calls gcTrace(c, cursor) for cursors 0, 1,
// 2, ... until it answers false, instead of scanning the body conservatively.
class GCTraceableObject : public GCFinalizedObject {
 public:
  virtual bool gcTrace(Collector* c, size_t cursor) = 0;
  static void* operator new(size_t size, Collector* c, uint32_t flags = 0);
  static void* operator new(size_t) = delete;
  static void operator delete(void* p);
  static void operator delete(void* p, Collector*, uint32_t);
};

// Explicit delete of a collected object: runs its destructor and gives the
// memory back at once (or at the sweep, when marking still refers to it).
template <class T>
void gcDelete(T* p);

}  // namespace tq
