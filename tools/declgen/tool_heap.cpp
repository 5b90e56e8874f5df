// The declgen executable's own operator new and delete (the tool only: the
// library and its tests keep the system's).
//
// A large library's run makes and drops millions of small strings (about
// 370 per class, most of them pieces of generated text), and the general
// allocator's bookkeeping for each was a fifth of the tool's instructions.
// This heap keeps one free list per size class per thread and carves new
// items from 64 KB slabs of one reserved region: a new or delete is a
// handful of instructions. A freed item goes on the list of the thread that
// frees it; every 256 frees of a class a thread hands its list to a shared
// stack that any thread refills from, so what the writer thread frees (the
// emitter's texts) is reused by the emitter instead of new pages being
// touched. Memory is never handed back; the process is short-lived. Items above 16 KB, and everything once the region is used up,
// come from malloc as before.
//
// Sanitizer builds keep the system's operators, so their checks see every
// allocation.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "tool_heap.h"

#ifndef TQ_DECLGEN_SYSTEM_HEAP

namespace {

constexpr size_t kRegion = size_t(8) << 30;  // address space; pages come on use
constexpr size_t kSlabShift = 16, kSlab = size_t(1) << kSlabShift;
constexpr size_t kLargest = 16384;
// Classes: 16-byte steps up to 1 KB (1..64), then 2, 4, 8 and 16 KB (65..68).
constexpr unsigned kClasses = 69;

constexpr unsigned classOf(size_t n) {
  if (n <= 1024) return n == 0 ? 1 : unsigned((n + 15) >> 4);
  unsigned c = 65;
  for (size_t s = 2048; s < n; s <<= 1) ++c;
  return c;
}

constexpr size_t sizeOf(unsigned c) { return c <= 64 ? size_t(c) << 4 : size_t(1024) << (c - 64); }

char* regionBegin = nullptr;  // set by the first allocation, before any thread starts
char* regionEnd = nullptr;
std::atomic<char*> regionNext{nullptr};
unsigned char slabClass[kRegion >> kSlabShift];  // the class each slab serves

struct ThreadCache {
  void* free[kClasses];
  uint32_t count[kClasses];
  char* next[kClasses];
  char* end[kClasses];
};
thread_local ThreadCache cache;

// Per class, lists of kBatch freed items handed over by threads: a list's
// first item links the list (word 0) and the next list (word 1).
constexpr uint32_t kBatch = 256;
struct Shared {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  std::atomic<void*> lists{nullptr};
  void lock() {
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() { busy.clear(std::memory_order_release); }
};
Shared shared[kClasses];

void* takeList(unsigned c) {
  Shared& s = shared[c];
  if (!s.lists.load(std::memory_order_relaxed)) return nullptr;
  s.lock();
  void* list = s.lists.load(std::memory_order_relaxed);
  if (list) s.lists.store(static_cast<void**>(list)[1], std::memory_order_relaxed);
  s.unlock();
  return list;
}

void giveList(unsigned c, void* list) {
  Shared& s = shared[c];
  s.lock();
  static_cast<void**>(list)[1] = s.lists.load(std::memory_order_relaxed);
  s.lists.store(list, std::memory_order_relaxed);
  s.unlock();
}

void reserve() {
  void* p = ::mmap(nullptr, kRegion + kSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (p == MAP_FAILED) {
    regionBegin = regionEnd = reinterpret_cast<char*>(uintptr_t(1));  // nothing: malloc serves all
    regionNext.store(regionEnd, std::memory_order_relaxed);
    return;
  }
  uintptr_t begin = (uintptr_t(p) + kSlab - 1) & ~uintptr_t(kSlab - 1);
  ::madvise(reinterpret_cast<void*>(begin), kRegion, MADV_HUGEPAGE);
  regionBegin = reinterpret_cast<char*>(begin);
  regionEnd = regionBegin + kRegion;
  regionNext.store(regionBegin, std::memory_order_relaxed);
}

void* allocate(size_t n) noexcept {
  if (n > kLargest) return std::malloc(n);
  if (!regionBegin) reserve();
  unsigned c = classOf(n);
  ThreadCache& t = cache;
  if (void* p = t.free[c]) {
    t.free[c] = *static_cast<void**>(p);
    --t.count[c];
    return p;
  }
  if (void* p = takeList(c)) {
    t.free[c] = *static_cast<void**>(p);
    t.count[c] = kBatch - 1;
    return p;
  }
  size_t size = sizeOf(c);
  if (size_t(t.end[c] - t.next[c]) < size) {
    char* slab = regionNext.fetch_add(kSlab, std::memory_order_relaxed);
    if (slab >= regionEnd) return std::malloc(n);
    slabClass[size_t(slab - regionBegin) >> kSlabShift] = static_cast<unsigned char>(c);
    t.next[c] = slab;
    t.end[c] = slab + kSlab / size * size;
  }
  char* p = t.next[c];
  t.next[c] = p + size;
  return p;
}

void release(void* p) noexcept {
  char* at = static_cast<char*>(p);
  if (at < regionBegin || at >= regionEnd) {
    std::free(p);
    return;
  }
  unsigned c = slabClass[size_t(at - regionBegin) >> kSlabShift];
  ThreadCache& t = cache;
  *static_cast<void**>(p) = t.free[c];
  t.free[c] = p;
  if (++t.count[c] == kBatch) {
    giveList(c, p);
    t.free[c] = nullptr;
    t.count[c] = 0;
  }
}

void* allocateOrThrow(size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) { return allocateOrThrow(n); }
void* operator new[](size_t n) { return allocateOrThrow(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

#endif  // TQ_DECLGEN_SYSTEM_HEAP
