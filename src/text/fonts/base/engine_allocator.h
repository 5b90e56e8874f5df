// EngineAllocator: the only way the font engine gets memory. Every
// operation may fail (null); the engine turns that into an error word of
// kind 1 and never aborts. Production code uses the allocator over the
// non-collected FixedMalloc; tests use a counting allocator that can refuse
// the n-th call (text/fonts/testing).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {
class FixedMalloc;
}

namespace tq::fonts {

class EngineAllocator {
 public:
  virtual ~EngineAllocator() = default;
  // Null on failure; size 0 still yields a block.
  virtual void* allocate(size_t size) = 0;
  // As realloc: null block allocates; on failure the old block stays valid.
  virtual void* reallocate(void* block, size_t size) = 0;
  virtual void release(void* block) = 0;
  // Options of the owner; 0 when the allocator does not know the option.
  virtual int64_t query(int32_t option) { return 0; }
};

// Over a FixedMalloc; with null, over the system allocator (processes that
// run the engine without a collector heap, such as tools and fuzzers).
class FixedEngineAllocator final : public EngineAllocator {
 public:
  explicit FixedEngineAllocator(FixedMalloc* fixed) : fixed_(fixed) {}
  // Over the process heap's FixedMalloc when a heap exists now, else over
  // the system allocator; fixed for the allocator's life.
  FixedEngineAllocator();
  void* allocate(size_t size) override;
  void* reallocate(void* block, size_t size) override;
  void release(void* block) override;

 private:
  FixedMalloc* fixed_;
};

// Typed helpers: allocate zeroed storage for T; release with destroyObject.
template <typename T>
T* allocateZeroed(EngineAllocator& allocator, size_t count = 1);

}  // namespace tq::fonts

#include <cstring>
#include <new>

namespace tq::fonts {
template <typename T>
T* allocateZeroed(EngineAllocator& allocator, size_t count) {
  if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
  void* p = allocator.allocate(sizeof(T) * count);
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T) * count);
  return static_cast<T*>(p);
}
}  // namespace tq::fonts
