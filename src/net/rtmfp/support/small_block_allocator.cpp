/*
 * Serves small requests from free lists, one for each 16-byte step in size, and larger ones
 * directly from native memory. `allocate` writes a header in front of the block, and `free` reads
 * it back to choose between the matching list and the system. A pooled block goes back to its list
 * and not to the system. The lists, the failure countdown and the observer are process-wide state
 * shared by all threads.
 */
#include "net/rtmfp/support/small_block_allocator.h"

#include <atomic>
#include <cstring>

#include "platform/containers/native_memory.h"

namespace tq::rtmfp {

namespace {

// Each block carries a 16-byte header: its size class (or the exact size for
// a large block), so `free` knows where it goes and how much to wipe.
constexpr size_t kHeader = 16;
constexpr size_t kGranule = 16;
// 2016 / 16 + 1 = 127 lists; index 0 stays unused because a request counts as at least 1 byte.
constexpr size_t kClassCount = SmallBlockAllocator::kLargestPooled / kGranule + 1;
constexpr uint64_t kLargeBit = uint64_t(1) << 63;

// The link lives in the first bytes of the freed block itself.
struct FreeBlock {
  FreeBlock* next;
};

struct SizeClass {
  std::atomic_flag lock = ATOMIC_FLAG_INIT;
  FreeBlock* head = nullptr;
};

SizeClass sbaClasses[kClassCount];
std::atomic<int64_t> sbaFailAfter{-1};
std::atomic<void (*)(const void*, size_t)> sbaObserver{nullptr};

struct ClassLock {
  explicit ClassLock(SizeClass& c) : cls(c) {
    while (cls.lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~ClassLock() { cls.lock.clear(std::memory_order_release); }
  SizeClass& cls;
};

bool sbaInjectedFailure() {
  int64_t left = sbaFailAfter.load(std::memory_order_relaxed);
  while (left >= 0) {
    // With 2 stored, two allocations pass, the third swaps 0 for -1 and fails, and later ones
    // succeed again.
    if (sbaFailAfter.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
      return left == 0;
  }
  return false;
}

uint64_t& sbaHeaderOf(void* block) {
  return *reinterpret_cast<uint64_t*>(static_cast<char*>(block) - kHeader);
}

}  // namespace

void* SmallBlockAllocator::allocate(size_t size) {
  if (size < 2) size = 1;
  if (sbaInjectedFailure()) return nullptr;
  if (size > kLargestPooled) {
    // The limit keeps `size + kHeader` from overflowing and leaves the header's top bit free for
    // the mark.
    if (size > (size_t(1) << 40)) return nullptr;
    auto* raw = static_cast<char*>(nativeTryAlloc(size + kHeader));
    if (!raw) return nullptr;
    std::memset(raw, 0, size + kHeader);
    *reinterpret_cast<uint64_t*>(raw) = kLargeBit | size;
    return raw + kHeader;
  }
  // Rounds up: 17 bytes give index 2, a 32-byte block.
  const size_t index = (size + kGranule - 1) / kGranule;
  SizeClass& cls = sbaClasses[index];
  FreeBlock* taken = nullptr;
  {
    ClassLock guard(cls);
    taken = cls.head;
    if (taken) cls.head = taken->next;
  }
  if (taken) {
    // Blocks on the lists are zero but for the link word.
    taken->next = nullptr;
    return taken;
  }
  auto* raw = static_cast<char*>(nativeTryAlloc(index * kGranule + kHeader));
  if (!raw) return nullptr;
  std::memset(raw, 0, index * kGranule + kHeader);
  *reinterpret_cast<uint64_t*>(raw) = index;
  return raw + kHeader;
}

size_t SmallBlockAllocator::blockSize(const void* block) {
  const uint64_t header = sbaHeaderOf(const_cast<void*>(block));
  return (header & kLargeBit) ? size_t(header & ~kLargeBit) : size_t(header) * kGranule;
}

void SmallBlockAllocator::free(void* block) {
  if (!block) return;
  const uint64_t header = sbaHeaderOf(block);
  const size_t size = blockSize(block);
  // A plain memset the compiler must keep: the barrier says the zeroes are read.
  std::memset(block, 0, size);
  __asm__ __volatile__("" : : "r"(block) : "memory");
  // Runs before the block is listed, since afterwards another thread could already have taken it.
  if (auto* observer = sbaObserver.load(std::memory_order_acquire)) observer(block, size);
  if (header & kLargeBit) {
    nativeFree(static_cast<char*>(block) - kHeader);
    return;
  }
  SizeClass& cls = sbaClasses[header];
  auto* freed = static_cast<FreeBlock*>(block);
  ClassLock guard(cls);
  freed->next = cls.head;
  cls.head = freed;
}

void SmallBlockTestHooks::failAfter(int64_t allocations) {
  sbaFailAfter.store(allocations < 0 ? -1 : allocations, std::memory_order_relaxed);
}

void SmallBlockTestHooks::setReleaseObserver(void (*observer)(const void*, size_t)) {
  sbaObserver.store(observer, std::memory_order_release);
}

}  // namespace tq::rtmfp
