#include "surface/image/pixel_blocks.h"

#include <cstring>

#include "gc/fixed/system_malloc.h"
#include "platform/port/page_prefault.h"
#include "platform/sync/critical_section.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A kept block is freed memory to its last owner: a stale pixel pointer
// reading it is reported as a use after free would be.
#define TQ_KEPT_BLOCK_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TQ_KEPT_BLOCK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TQ_KEPT_BLOCK_POISON(p, n) ((void)(p), (void)(n))
#define TQ_KEPT_BLOCK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tq {

namespace {

constexpr size_t kKeptFrom = size_t(1) << 20;
constexpr size_t kKeptBlocks = 4;
constexpr size_t kKeptBytes = size_t(48) << 20;

struct KeptBlock {
  uint8_t* block;
  size_t bytes;
};

// Newest last. Images are freed on any thread (a decode worker's, the
// collector's finalizer), so the list is locked.
class KeptBlocks {
 public:
  uint8_t* take(size_t bytes) {
    MutexLocker hold(mutex_);
    for (size_t i = count_; i-- > 0;) {
      if (kept_[i].bytes != bytes) continue;
      uint8_t* block = kept_[i].block;
      total_ -= bytes;
      for (size_t j = i + 1; j < count_; ++j) kept_[j - 1] = kept_[j];
      --count_;
      TQ_KEPT_BLOCK_UNPOISON(block, bytes);
      return block;
    }
    return nullptr;
  }
  // The oldest blocks make room; a block beyond the whole bound is freed.
  bool keep(uint8_t* block, size_t bytes) {
    if (bytes < kKeptFrom || bytes > kKeptBytes) return false;
    uint8_t* evicted[kKeptBlocks];
    size_t evictedCount = 0;
    {
      MutexLocker hold(mutex_);
      while (count_ > 0 && (count_ == kKeptBlocks || total_ + bytes > kKeptBytes)) {
        TQ_KEPT_BLOCK_UNPOISON(kept_[0].block, kept_[0].bytes);
        evicted[evictedCount++] = kept_[0].block;
        total_ -= kept_[0].bytes;
        for (size_t j = 1; j < count_; ++j) kept_[j - 1] = kept_[j];
        --count_;
      }
      kept_[count_++] = {block, bytes};
      total_ += bytes;
      TQ_KEPT_BLOCK_POISON(block, bytes);
    }
    for (size_t i = 0; i < evictedCount; ++i) systemFree(evicted[i]);
    return true;
  }
  void drop() {
    KeptBlock blocks[kKeptBlocks];
    size_t count = 0;
    {
      MutexLocker hold(mutex_);
      count = count_;
      for (size_t i = 0; i < count_; ++i) {
        blocks[i] = kept_[i];
        TQ_KEPT_BLOCK_UNPOISON(blocks[i].block, blocks[i].bytes);
      }
      count_ = 0;
      total_ = 0;
    }
    for (size_t i = 0; i < count; ++i) systemFree(blocks[i].block);
  }
  size_t count() {
    MutexLocker hold(mutex_);
    return count_;
  }

 private:
  TMutex mutex_;
  KeptBlock kept_[kKeptBlocks] = {};
  size_t count_ = 0;
  size_t total_ = 0;
};

// Never destroyed: images freed during exit still reach it.
KeptBlocks& keptBlocks() {
  static KeptBlocks* blocks = new KeptBlocks;
  return *blocks;
}

}  // namespace

uint8_t* allocatePixelBlock(size_t bytes, uint32_t flags) {
  if (bytes >= kKeptFrom) {
    if (uint8_t* block = keptBlocks().take(bytes)) {
      if ((flags & kSystemZero) != 0) std::memset(block, 0, bytes);
      return block;
    }
    // Kept blocks go back before the allocator's own failure road.
    void* p = systemMallocRetry(bytes, (flags & kSystemZero) | kSystemMayFail);
    if (!p) {
      keptBlocks().drop();
      p = systemMallocRetry(bytes, flags);
      if (!p) return nullptr;
    }
    // A block to be decoded into has its pages mapped in one call before
    // the decode writes them all, instead of one fault per page on the
    // way. A cleared one is left to the allocator: fresh pages come zeroed
    // and untouched, and drawing may never reach them all.
    if ((flags & kSystemZero) == 0) platformPrefaultForWrite(p, bytes);
    return static_cast<uint8_t*>(p);
  }
  return static_cast<uint8_t*>(systemMallocRetry(bytes, flags));
}

void releasePixelBlock(uint8_t* block, size_t bytes) {
  if (!block) return;
  if (!keptBlocks().keep(block, bytes)) systemFree(block);
}

void dropKeptPixelBlocks() { keptBlocks().drop(); }

size_t keptPixelBlockCount() { return keptBlocks().count(); }

}  // namespace tq
