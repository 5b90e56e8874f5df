// FixedMalloc: the thread-safe allocator of non-collected native memory.
//
// Requests up to 2016 bytes come from 41 size classes, each a FixedAllocator
// with its own spin lock carving one-page chunks from the page heap; larger
// requests take whole pages. A large block always starts on a page boundary
// and a small item never does, so the address tells which one a pointer is.
// Everything it hands out is counted by the page heap and its limits, and
// every item it hands out reads zero.
//
// Each thread keeps a few items it freed (at most 2 KB and 32 items a class)
// in a cache of its own and hands them out again without a lock; they count
// as free in totalSize(). A thread's cache goes back to the chunks when the
// thread ends or calls releaseThreadCache(); only the process heap's instance
// has thread caches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/heap/page_heap.h"
#include "platform/port/port.h"

namespace tq {

// Allocation flags.
constexpr uint32_t kFixedZero = 0x01;     // clear the memory
constexpr uint32_t kFixedMayFail = 0x02;  // null instead of the out-of-memory abort
constexpr uint32_t kFixedPopulate = 0x04; // a large block written whole at once (kHeapPopulate)

constexpr size_t kFixedMaxSmall = 2016;
constexpr int kFixedClasses = 41;
constexpr size_t kFixedChunkHeader = 64;

class FixedAllocator;
struct FixedThreadCache;

// The header at the start of every chunk page; items follow at page + 64.
struct FixedChunk {
  void* freeList;
  char* bump;  // next never-used item; null when none is left
  FixedChunk* next;
  FixedChunk* prev;
  uint16_t inUse;
  uint16_t itemSize;
  uint8_t sizeClass;  // the FixedMalloc class index; 0xFF for a standalone allocator
  FixedChunk* nextFree;
  FixedChunk* prevFree;
  FixedAllocator* owner;
};
static_assert(sizeof(FixedChunk) <= kFixedChunkHeader);

// Allocator of one item size. It takes no lock itself: with hasLock the
// caller holds lock() around alloc and free, and the allocator releases it
// around its calls to the page heap.
class FixedAllocator {
 public:
  FixedAllocator() = default;
  FixedAllocator(const FixedAllocator&) = delete;
  FixedAllocator& operator=(const FixedAllocator&) = delete;
  ~FixedAllocator() { destroy(); }

  void init(CollectorHeap* heap, uint32_t itemSize, bool hasLock);
  // FixedMalloc names its classes' allocators (their chunks carry the index).
  void setSizeClass(uint8_t index) { sizeClass_ = index; }
  // Null only with kFixedMayFail.
  void* alloc(uint32_t flags);
  void free(void* item);
  // Gives every chunk back to the heap.
  void destroy();

  SpinLock& lock() { return lock_; }
  uint32_t itemSize() const { return itemSize_; }
  uint32_t itemsPerChunk() const { return itemsPerChunk_; }
  uint64_t chunkCount() const { return chunkCount_; }
  // Items in use times the item size, over all chunks.
  uint64_t bytesInUse() const;
  // The item holding address, if it lies in one of this allocator's chunks.
  bool findItem(const void* address, void** start) const;

  static FixedChunk* chunkOf(const void* item) {
    return reinterpret_cast<FixedChunk*>(reinterpret_cast<uintptr_t>(item) & ~(kPageBytes - 1));
  }

 private:
  FixedChunk* createChunk(uint32_t flags);
  void releaseChunk(FixedChunk* chunk);
  void unlinkFreeChunk(FixedChunk* chunk);

  CollectorHeap* heap_ = nullptr;
  uint32_t itemsPerChunk_ = 0;
  uint32_t itemSize_ = 0;
  FixedChunk* first_ = nullptr;
  FixedChunk* last_ = nullptr;
  FixedChunk* firstFree_ = nullptr;
  uint64_t chunkCount_ = 0;
  bool hasLock_ = false;
  uint8_t sizeClass_ = 0xFF;
  SpinLock lock_;
};

class FixedMalloc final : public HeapAttachment {
 public:
  // The instance of a heap, made and attached on first use; it goes with the
  // heap. instance() is the process heap's (null without a process heap).
  static FixedMalloc* forHeap(CollectorHeap* heap);
  static FixedMalloc* instance();

  // The item size a request of size bytes gets (0 counts as 8); 0 above 2016.
  static size_t sizeClassFor(size_t size);

  void* alloc(size_t size, uint32_t flags);
  // Deferred while the thread is inside a memory-protection scope; ignored
  // once the final teardown has begun.
  void free(void* block);
  void* allocLarge(size_t size, uint32_t flags);
  void freeLarge(void* block);
  size_t largeSize(const void* block);
  // Usable size of a block of this allocator (item size or whole pages).
  size_t blockSize(const void* block);

  // The block holding address: first the root-block hint, then the chunks of
  // every class, then the heap's blocks.
  bool findBlock(const void* address, void** start, size_t* size);
  // Bytes in use: items in use times their size plus large pages.
  uint64_t totalSize();

  // Set by whoever allocates an object embedding a collector root right
  // before constructing it; cleared when such an object is freed.
  void setRootBlockHint(void* block, size_t size);
  void clearRootBlockHint();

  CollectorHeap* heap() const { return heap_; }
  // Whether a is one of this instance's class allocators.
  bool ownsAllocator(const FixedAllocator* a) const {
    auto at = reinterpret_cast<uintptr_t>(a), first = reinterpret_cast<uintptr_t>(allocators_);
    return at - first < sizeof(allocators_);
  }
  FixedAllocator& allocatorFor(size_t size) { return allocators_[classIndex(size)]; }

  // Frees the block at once (no protection scope); used by the scopes.
  void freeNow(void* block);

  // Gives the calling thread's cached items back to their chunks (chunks
  // left empty go back to the heap). Runs by itself when the thread ends.
  void releaseThreadCache();

 private:
  explicit FixedMalloc(CollectorHeap* heap);
  ~FixedMalloc() = default;
  static int classIndex(size_t size);
  uint64_t heapBytesInUse() override { return totalSize(); }
  void heapTeardown() override;
  bool bindThreadCache();

  CollectorHeap* heap_;
  FixedAllocator allocators_[kFixedClasses];
  SpinLock cachesLock_;
  FixedThreadCache* caches_ = nullptr;  // the threads' caches bound to this instance
  bool tornDown_ = false;
  SpinLock hintLock_;
  void* hintBlock_ = nullptr;
  size_t hintSize_ = 0;
  SpinLock largeLock_;
  uint64_t largePages_ = 0;
};

void* fixedMallocAlloc(FixedMalloc* fm, size_t size, uint32_t flags);
void fixedMallocFree(FixedMalloc* fm, void* block);
void* fixedMallocAllocLarge(FixedMalloc* fm, size_t size, uint32_t flags);
void fixedMallocFreeLarge(FixedMalloc* fm, void* block);
size_t fixedMallocLargeSize(FixedMalloc* fm, const void* block);
// The process heap's instance with flags 0.
void* fixedAlloc(size_t size);
void fixedFree(void* block);

// Set at the final teardown of the runtime: from then on frees give nothing
// back, the heap's teardown releases everything at once.
void setFixedMallocFreesSuspended(bool suspended);
bool fixedMallocFreesSuspended();

}  // namespace tq
