/*
 * Serves engine memory from a FixedMalloc, or from the system allocator when the pointer is null.
 * That pointer, set at construction, picks the path in allocate, reallocate and release alike, so
 * a block must return through the path that made it: the system path steps back over a header that
 * FixedMalloc blocks lack.
 */
#include "text/fonts/base/engine_allocator.h"

#include <cstring>

#include "gc/fixed/fixed_malloc.h"
#include "gc/fixed/system_malloc.h"

namespace tq::fonts {
namespace {

// System blocks carry their size in a 16-byte header so reallocate can copy.
constexpr size_t kSystemHeader = 16;

void* systemAllocate(size_t size) {
  // Adding the header to a size near SIZE_MAX would wrap to a tiny request.
  if (size > SIZE_MAX - kSystemHeader) return nullptr;
  auto* p = static_cast<unsigned char*>(systemMallocRetry(size + kSystemHeader, kSystemMayFail));
  if (p == nullptr) return nullptr;
  std::memcpy(p, &size, sizeof size);
  return p + kSystemHeader;
}

size_t systemSize(void* block) {
  size_t size;
  std::memcpy(&size, static_cast<unsigned char*>(block) - kSystemHeader, sizeof size);
  return size;
}

}  // namespace

void* FixedEngineAllocator::allocate(size_t size) {
  if (fixed_ == nullptr) return systemAllocate(size);
  return fixed_->alloc(size == 0 ? 1 : size, kFixedMayFail);
}

void* FixedEngineAllocator::reallocate(void* block, size_t size) {
  if (block == nullptr) return allocate(size);
  size_t old = fixed_ == nullptr ? systemSize(block) : fixed_->blockSize(block);
  // A 64-byte fixed block stays put for sizes 33 to 64 and moves at 32, which gives back the
  // excess.
  if (fixed_ != nullptr && size <= old && size > old / 2) return block;
  void* fresh = allocate(size);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, block, old < size ? old : size);
  release(block);
  return fresh;
}

void FixedEngineAllocator::release(void* block) {
  if (block == nullptr) return;
  if (fixed_ == nullptr) {
    systemFree(static_cast<unsigned char*>(block) - kSystemHeader);
    return;
  }
  fixed_->free(block);
}

FixedEngineAllocator::FixedEngineAllocator() : fixed_(FixedMalloc::instance()) {}

}  // namespace tq::fonts
