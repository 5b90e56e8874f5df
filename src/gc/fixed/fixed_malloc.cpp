#include "gc/fixed/fixed_malloc.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gc/fixed/mem_protect.h"
#include "gc/heap/sampling.h"

namespace tq {

namespace {

constexpr uint16_t kClassSizes[kFixedClasses] = {
    8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,   96,   104, 112,
    120, 128, 136, 144, 152, 160, 168, 176, 192, 208, 224,  232,  248, 264,
    288, 304, 336, 360, 400, 448, 504, 576, 672, 800, 1008, 1344, 2016};

// Class index by (size + 7) / 8: the smallest class of at least size bytes.
constexpr std::array<uint8_t, kFixedMaxSmall / 8 + 1> kClassTable = [] {
  std::array<uint8_t, kFixedMaxSmall / 8 + 1> t{};
  int cls = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    size_t size = i == 0 ? 8 : i * 8;
    while (kClassSizes[cls] < size) ++cls;
    t[i] = static_cast<uint8_t>(cls);
  }
  return t;
}();

std::atomic<bool> g_freesSuspended{false};

// A thread's cache holds at most this many bytes and 32 items of a class
// (and always room for one item).
constexpr uint32_t kCacheBytesPerClass = 2048;
constexpr std::array<uint16_t, kFixedClasses> kCacheLimit = [] {
  std::array<uint16_t, kFixedClasses> t{};
  for (int i = 0; i < kFixedClasses; ++i) {
    uint32_t n = kCacheBytesPerClass / kClassSizes[i];
    t[i] = static_cast<uint16_t>(n < 1 ? 1 : n > 32 ? 32 : n);
  }
  return t;
}();

[[noreturn]] void brokenChunkList() {
  // Corrupted allocator state: going on would hand out memory twice.
  std::abort();
}

}  // namespace

// ============================================================ thread caches

// Written only by its thread, except owner (and the links, under the
// instance's caches lock) at the instance's teardown. Its items are free
// items of the owner's chunks, zeroed but for their link word.
struct FixedThreadCache {
  std::atomic<FixedMalloc*> owner{nullptr};
  std::atomic<uint64_t> bytes{0};  // read by totalSize() on any thread
  FixedThreadCache* next = nullptr;
  FixedThreadCache* prev = nullptr;
  struct Bin {
    void* head;
    uint32_t room;  // items the bin may still take
  } bins[kFixedClasses] = {};
};

namespace {

// Constant-initialized and trivially destroyed: reached without a guard.
thread_local FixedThreadCache t_cache;

// Gives the cache back when the thread ends; armed when the cache is bound.
struct ThreadCacheRelease {
  bool armed = false;
  ~ThreadCacheRelease() {
    if (FixedMalloc* fm = t_cache.owner.load(std::memory_order_relaxed)) fm->releaseThreadCache();
  }
};
thread_local ThreadCacheRelease t_cacheRelease;

inline void addCachedBytes(FixedThreadCache& tc, int64_t delta) {
  // Only this thread writes it: a plain read-modify-write, atomic for readers.
  tc.bytes.store(tc.bytes.load(std::memory_order_relaxed) + uint64_t(delta),
                 std::memory_order_relaxed);
}

// Small items are cleared with a few word stores rather than a call.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) inline void clearItem(void* item,
                                                                                    size_t size) {
  if (size <= 128) {
    auto* w = static_cast<uint64_t*>(item);
    for (size_t i = 0; i < size / 8; ++i) w[i] = 0;
  } else {
    std::memset(item, 0, size);
  }
}

// A cached item of class cls, or null.
inline void* cachePop(FixedThreadCache& tc, int cls) {
  FixedThreadCache::Bin& bin = tc.bins[cls];
  void* item = bin.head;
  if (item == nullptr) return nullptr;
  // Already zero but for the link (kFixedZero asks for nothing more).
  bin.head = *static_cast<void**>(item);
  *static_cast<void**>(item) = nullptr;
  ++bin.room;
  addCachedBytes(tc, -int64_t{kClassSizes[cls]});
  sampleAllocation(item, kClassSizes[cls]);
  return item;
}

// Caches a small item of fm freed on this thread (tc is bound to fm); false
// when its bin is full or the item is another instance's.
inline bool cachePush(FixedThreadCache& tc, const FixedMalloc* fm, FixedChunk* chunk, void* item) {
  if (!fm->ownsAllocator(chunk->owner)) return false;
  FixedThreadCache::Bin& bin = tc.bins[chunk->sizeClass];
  if (bin.room == 0) return false;
  const uint32_t size = chunk->itemSize;
  sampleDeallocation(item, size);
  clearItem(item, size);
  *static_cast<void**>(item) = bin.head;
  bin.head = item;
  --bin.room;
  addCachedBytes(tc, size);
  return true;
}

}  // namespace

// ============================================================ FixedAllocator

void FixedAllocator::init(CollectorHeap* heap, uint32_t itemSize, bool hasLock) {
  heap_ = heap;
  itemSize_ = itemSize;
  itemsPerChunk_ = static_cast<uint32_t>((kPageBytes - kFixedChunkHeader) / itemSize);
  hasLock_ = hasLock;
}

FixedChunk* FixedAllocator::createChunk(uint32_t flags) {
  if (hasLock_) lock_.unlock();
  // Never-used items are handed out uncleared: the page reads zero, as the
  // heap clears every block it takes back (asking for kHeapZero would clear
  // a reused page a second time).
  void* page =
      heap_->allocBlock(1, kHeapExpand | ((flags & kFixedMayFail) != 0 ? kHeapMayFail : 0));
  if (hasLock_) lock_.lock();
  if (page == nullptr) return nullptr;
  ++chunkCount_;
  auto* c = new (page) FixedChunk{nullptr,    static_cast<char*>(page) + kFixedChunkHeader,
                                  nullptr,    last_,
                                  0,          static_cast<uint16_t>(itemSize_),
                                  sizeClass_, firstFree_,
                                  nullptr,    this};
  if (last_ != nullptr) {
    last_->next = c;
  } else {
    first_ = c;
  }
  last_ = c;
  if (firstFree_ != nullptr) firstFree_->prevFree = c;
  firstFree_ = c;
  return c;
}

void FixedAllocator::unlinkFreeChunk(FixedChunk* c) {
  if (c->nextFree != nullptr && c->nextFree->prevFree != c) brokenChunkList();
  if (c->prevFree != nullptr && c->prevFree->nextFree != c) brokenChunkList();
  if (c->nextFree != nullptr) c->nextFree->prevFree = c->prevFree;
  if (c->prevFree != nullptr) {
    c->prevFree->nextFree = c->nextFree;
  } else if (firstFree_ == c) {
    firstFree_ = c->nextFree;
  }
  c->nextFree = c->prevFree = nullptr;
}

void* FixedAllocator::alloc(uint32_t flags) {
  FixedChunk* c = firstFree_;
  if (c == nullptr) c = createChunk(flags);
  if (c == nullptr) {
    if ((flags & kFixedMayFail) != 0) return nullptr;
    // The heap neither gave a page nor aborted.
    if (hasLock_) lock_.unlock();
    heapInconsistentState("Failed to abort");
  }
  ++c->inUse;
  void* item;
  if (c->freeList != nullptr) {
    item = c->freeList;
    c->freeList = *static_cast<void**>(item);
    *static_cast<void**>(item) = nullptr;  // freed items are otherwise all zero
  } else {
    item = c->bump;
    char* next = c->bump + itemSize_;
    char* end = reinterpret_cast<char*>(c) + kFixedChunkHeader + size_t{itemsPerChunk_} * itemSize_;
    c->bump = next < end ? next : nullptr;
  }
  if (c->freeList == nullptr && c->bump == nullptr) unlinkFreeChunk(c);
  // kFixedZero asks for nothing more: a freed item was cleared when it was
  // freed, and a never-used one lies in a page that came zeroed.
  return item;
}

void FixedAllocator::free(void* item) {
  FixedChunk* c = chunkOf(item);
  const bool wasFull = c->freeList == nullptr && c->bump == nullptr;
  std::memset(item, 0, itemSize_);
  *static_cast<void**>(item) = c->freeList;
  c->freeList = item;
  if (wasFull) {
    if (firstFree_ != nullptr) firstFree_->prevFree = c;
    c->nextFree = firstFree_;
    c->prevFree = nullptr;
    firstFree_ = c;
  }
  if (--c->inUse == 0) releaseChunk(c);
}

void FixedAllocator::releaseChunk(FixedChunk* c) {
  unlinkFreeChunk(c);
  if (c->next != nullptr && c->next->prev != c) brokenChunkList();
  if (c->prev != nullptr && c->prev->next != c) brokenChunkList();
  if (c->next != nullptr) {
    c->next->prev = c->prev;
  } else {
    last_ = c->prev;
  }
  if (c->prev != nullptr) {
    c->prev->next = c->next;
  } else {
    first_ = c->next;
  }
  --chunkCount_;
  if (hasLock_) lock_.unlock();
  heap_->freeBlock(c);
  if (hasLock_) lock_.lock();
}

void FixedAllocator::destroy() {
  FixedChunk* c = first_;
  first_ = last_ = firstFree_ = nullptr;
  chunkCount_ = 0;
  while (c != nullptr) {
    FixedChunk* next = c->next;
    heap_->freeBlock(c);
    c = next;
  }
}

uint64_t FixedAllocator::bytesInUse() const {
  uint64_t bytes = 0;
  for (FixedChunk* c = first_; c != nullptr; c = c->next) bytes += uint64_t{c->inUse} * itemSize_;
  return bytes;
}

bool FixedAllocator::findItem(const void* address, void** start) const {
  auto* a = static_cast<const char*>(address);
  for (FixedChunk* c = first_; c != nullptr; c = c->next) {
    char* items = reinterpret_cast<char*>(c) + kFixedChunkHeader;
    char* end = items + size_t{itemsPerChunk_} * itemSize_;
    if (a >= items && a < end) {
      *start = items + static_cast<size_t>(a - items) / itemSize_ * itemSize_;
      return true;
    }
  }
  return false;
}

// ============================================================ FixedMalloc

FixedMalloc::FixedMalloc(CollectorHeap* heap) : heap_(heap) {
  for (int i = 0; i < kFixedClasses; ++i) {
    allocators_[i].init(heap, kClassSizes[i], true);
    allocators_[i].setSizeClass(static_cast<uint8_t>(i));
  }
}

FixedMalloc* FixedMalloc::forHeap(CollectorHeap* heap) {
  if (heap == nullptr) return nullptr;
  if (HeapAttachment* a = heap->attachment()) return static_cast<FixedMalloc*>(a);
  void* mem = platformMalloc(sizeof(FixedMalloc));
  if (mem == nullptr) heap->outOfMemory();
  auto* fm = new (mem) FixedMalloc(heap);
  if (!heap->attach(fm)) {  // another thread was first
    fm->~FixedMalloc();
    platformFree(mem);
    return static_cast<FixedMalloc*>(heap->attachment());
  }
  return fm;
}

FixedMalloc* FixedMalloc::instance() {
  return forHeap(processHeap());
}

void FixedMalloc::heapTeardown() {
  {
    // Threads still holding caches of this instance forget them (their
    // items go with the chunks).
    SpinLockGuard g(cachesLock_);
    tornDown_ = true;
    for (FixedThreadCache* c = caches_; c != nullptr;) {
      FixedThreadCache* next = c->next;
      c->owner.store(nullptr, std::memory_order_relaxed);
      c->next = c->prev = nullptr;
      c = next;
    }
    caches_ = nullptr;
  }
  for (FixedAllocator& a : allocators_) a.destroy();
  this->~FixedMalloc();
  platformFree(this);
}

int FixedMalloc::classIndex(size_t size) {
  return kClassTable[(size + 7) / 8];
}

size_t FixedMalloc::sizeClassFor(size_t size) {
  return size > kFixedMaxSmall ? 0 : kClassSizes[classIndex(size)];
}

void* FixedMalloc::alloc(size_t size, uint32_t flags) {
  if (size > kFixedMaxSmall) return allocLarge(size, flags);
  const int cls = classIndex(size);
  FixedThreadCache& tc = t_cache;
  if (tc.owner.load(std::memory_order_relaxed) == this) {
    if (void* item = cachePop(tc, cls)) return item;
  }
  FixedAllocator& a = allocators_[cls];
  a.lock().lock();
  void* item = a.alloc(flags);
  a.lock().unlock();
  if (item != nullptr) sampleAllocation(item, a.itemSize());
  return item;
}

void FixedMalloc::free(void* block) {
  if (block == nullptr) return;
  if (memProtectActive()) {
    memProtectDefer(block, blockSize(block), this);
    return;
  }
  if (fixedMallocFreesSuspended()) return;
  freeNow(block);
}

void FixedMalloc::freeNow(void* block) {
  if (reinterpret_cast<uintptr_t>(block) % kPageBytes == 0) {
    freeLarge(block);
    return;
  }
  FixedChunk* chunk = FixedAllocator::chunkOf(block);
  FixedThreadCache& tc = t_cache;
  FixedMalloc* owner = tc.owner.load(std::memory_order_relaxed);
  if (owner == nullptr && bindThreadCache()) owner = this;
  if (owner == this && cachePush(tc, this, chunk, block)) return;
  sampleDeallocation(block, chunk->itemSize);
  FixedAllocator* a = chunk->owner;
  a->lock().lock();
  a->free(block);
  a->lock().unlock();
}

bool FixedMalloc::bindThreadCache() {
  // Only the process heap's instance: fixedAlloc and fixedFree serve it.
  if (heap_ != processHeap()) return false;
  FixedThreadCache& tc = t_cache;
  t_cacheRelease.armed = true;  // registers the release at thread exit
  SpinLockGuard g(cachesLock_);
  if (tornDown_) return false;
  for (int i = 0; i < kFixedClasses; ++i) tc.bins[i] = {nullptr, kCacheLimit[size_t(i)]};
  tc.bytes.store(0, std::memory_order_relaxed);
  tc.prev = nullptr;
  tc.next = caches_;
  if (caches_ != nullptr) caches_->prev = &tc;
  caches_ = &tc;
  tc.owner.store(this, std::memory_order_relaxed);
  return true;
}

void FixedMalloc::releaseThreadCache() {
  FixedThreadCache& tc = t_cache;
  if (tc.owner.load(std::memory_order_relaxed) != this) return;
  for (int cls = 0; cls < kFixedClasses; ++cls) {
    FixedThreadCache::Bin& bin = tc.bins[cls];
    if (bin.head == nullptr) continue;
    FixedAllocator& a = allocators_[cls];
    SpinLockGuard g(a.lock());
    while (void* item = bin.head) {
      bin.head = *static_cast<void**>(item);
      a.free(item);
    }
    bin.room = kCacheLimit[size_t(cls)];
  }
  tc.bytes.store(0, std::memory_order_relaxed);
  SpinLockGuard g(cachesLock_);
  if (tc.owner.load(std::memory_order_relaxed) != this) return;  // torn down meanwhile
  if (tc.prev != nullptr) {
    tc.prev->next = tc.next;
  } else {
    caches_ = tc.next;
  }
  if (tc.next != nullptr) tc.next->prev = tc.prev;
  tc.next = tc.prev = nullptr;
  tc.owner.store(nullptr, std::memory_order_relaxed);
}

void* FixedMalloc::allocLarge(size_t size, uint32_t flags) {
  if (size > 0xFFFFEFFFu) gcAbortTooLarge();
  size_t pages = (size + kPageBytes - 1) / kPageBytes;
  if (pages == 0) pages = 1;
  uint32_t heapFlags = kHeapExpand | ((flags & kFixedZero) != 0 ? kHeapZero : 0) |
                       ((flags & kFixedMayFail) != 0 ? kHeapMayFail : 0) |
                       ((flags & kFixedPopulate) != 0 ? kHeapPopulate : 0);
  void* block = heap_->allocBlock(pages, heapFlags);
  if (block == nullptr) return nullptr;
  {
    SpinLockGuard g(largeLock_);
    largePages_ += pages;
  }
  sampleAllocation(block, pages * kPageBytes);
  return block;
}

void FixedMalloc::freeLarge(void* block) {
  size_t pages = heap_->blockPages(block);
  if (pages == 0) heapInconsistentState("freeing a block that is not allocated");
  {
    SpinLockGuard g(largeLock_);
    largePages_ -= pages;
  }
  sampleDeallocation(block, pages * kPageBytes);
  heap_->freeBlock(block);
}

size_t FixedMalloc::largeSize(const void* block) {
  return heap_->blockPages(block) * kPageBytes;
}

size_t FixedMalloc::blockSize(const void* block) {
  if (reinterpret_cast<uintptr_t>(block) % kPageBytes == 0) return largeSize(block);
  return FixedAllocator::chunkOf(block)->itemSize;
}

bool FixedMalloc::findBlock(const void* address, void** start, size_t* size) {
  {
    SpinLockGuard g(hintLock_);
    auto* a = static_cast<const char*>(address);
    auto* h = static_cast<char*>(hintBlock_);
    if (h != nullptr && a >= h && a < h + hintSize_) {
      *start = h;
      *size = hintSize_;
      return true;
    }
  }
  for (FixedAllocator& a : allocators_) {
    SpinLockGuard g(a.lock());
    if (a.findItem(address, start)) {
      *size = a.itemSize();
      return true;
    }
  }
  size_t pages = 0;
  if (heap_->findBlock(address, start, &pages)) {
    *size = pages * kPageBytes;
    return true;
  }
  return false;
}

uint64_t FixedMalloc::totalSize() {
  uint64_t bytes = 0;
  for (FixedAllocator& a : allocators_) {
    SpinLockGuard g(a.lock());
    bytes += a.bytesInUse();
  }
  {
    // Items in the threads' caches are free.
    SpinLockGuard g(cachesLock_);
    for (FixedThreadCache* c = caches_; c != nullptr; c = c->next) {
      uint64_t cached = c->bytes.load(std::memory_order_relaxed);
      bytes = cached < bytes ? bytes - cached : 0;
    }
  }
  SpinLockGuard g(largeLock_);
  return bytes + largePages_ * kPageBytes;
}

void FixedMalloc::setRootBlockHint(void* block, size_t size) {
  SpinLockGuard g(hintLock_);
  hintBlock_ = block;
  hintSize_ = size;
}

void FixedMalloc::clearRootBlockHint() {
  setRootBlockHint(nullptr, 0);
}

// ============================================================ free functions

void* fixedMallocAlloc(FixedMalloc* fm, size_t size, uint32_t flags) {
  return fm->alloc(size, flags);
}
void fixedMallocFree(FixedMalloc* fm, void* block) {
  fm->free(block);
}
void* fixedMallocAllocLarge(FixedMalloc* fm, size_t size, uint32_t flags) {
  return fm->allocLarge(size, flags);
}
void fixedMallocFreeLarge(FixedMalloc* fm, void* block) {
  fm->freeLarge(block);
}
size_t fixedMallocLargeSize(FixedMalloc* fm, const void* block) {
  return fm->largeSize(block);
}

void* fixedAlloc(size_t size) {
  // A bound cache names the process heap's instance.
  FixedThreadCache& tc = t_cache;
  FixedMalloc* fm = tc.owner.load(std::memory_order_relaxed);
  if (fm != nullptr && size <= kFixedMaxSmall) {
    if (void* item = cachePop(tc, kClassTable[(size + 7) / 8])) return item;
  }
  if (fm == nullptr) fm = FixedMalloc::instance();
  if (fm == nullptr) heapOutOfMemory();
  return fm->alloc(size, 0);
}

void fixedFree(void* block) {
  if (block == nullptr) return;
  FixedThreadCache& tc = t_cache;
  FixedMalloc* fm = tc.owner.load(std::memory_order_relaxed);
  if (fm != nullptr && reinterpret_cast<uintptr_t>(block) % kPageBytes != 0 &&
      !memProtectActive() && !fixedMallocFreesSuspended() &&
      cachePush(tc, fm, FixedAllocator::chunkOf(block), block))
    return;
  if (fm == nullptr) fm = FixedMalloc::instance();
  if (fm != nullptr) fm->free(block);
}

void setFixedMallocFreesSuspended(bool suspended) {
  g_freesSuspended.store(suspended);
}
bool fixedMallocFreesSuspended() {
  return g_freesSuspended.load(std::memory_order_relaxed);
}

}  // namespace tq
