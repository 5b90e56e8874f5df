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

[[noreturn]] void brokenChunkList() {
  // Corrupted allocator state: going on would hand out memory twice.
  std::abort();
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
  void* page =
      heap_->allocBlock(1, kHeapExpand | ((flags & kFixedMayFail) != 0 ? kHeapMayFail : 0));
  if (hasLock_) lock_.lock();
  if (page == nullptr) return nullptr;
  ++chunkCount_;
  auto* c = new (page) FixedChunk{nullptr,    static_cast<char*>(page) + kFixedChunkHeader,
                                  nullptr,    last_,
                                  0,          static_cast<uint16_t>(itemSize_),
                                  firstFree_, nullptr,
                                  this};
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
  if ((flags & kFixedZero) != 0) std::memset(item, 0, itemSize_);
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
  for (int i = 0; i < kFixedClasses; ++i) allocators_[i].init(heap, kClassSizes[i], true);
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
  FixedAllocator& a = allocators_[classIndex(size)];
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
  FixedAllocator* a = FixedAllocator::chunkOf(block)->owner;
  sampleDeallocation(block, a->itemSize());
  a->lock().lock();
  a->free(block);
  a->lock().unlock();
}

void* FixedMalloc::allocLarge(size_t size, uint32_t flags) {
  if (size > 0xFFFFEFFFu) gcAbortTooLarge();
  size_t pages = (size + kPageBytes - 1) / kPageBytes;
  if (pages == 0) pages = 1;
  uint32_t heapFlags = kHeapExpand | ((flags & kFixedZero) != 0 ? kHeapZero : 0) |
                       ((flags & kFixedMayFail) != 0 ? kHeapMayFail : 0);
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
  FixedMalloc* fm = FixedMalloc::instance();
  if (fm == nullptr) heapOutOfMemory();
  return fm->alloc(size, 0);
}

void fixedFree(void* block) {
  if (block == nullptr) return;
  if (FixedMalloc* fm = FixedMalloc::instance()) fm->free(block);
}

void setFixedMallocFreesSuspended(bool suspended) {
  g_freesSuspended.store(suspended);
}
bool fixedMallocFreesSuspended() {
  return g_freesSuspended.load(std::memory_order_relaxed);
}

}  // namespace tq
