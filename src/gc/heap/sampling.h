// Allocation sampling hook. The sampler belongs to the script core above the
// memory manager; it installs itself here and the allocators report every
// allocation and free through these calls. Without a sampler they do nothing.
#pragma once

#include <atomic>
#include <cstddef>

namespace tq {

struct AllocationSampler {
  void (*allocated)(void* address, size_t size) = nullptr;
  void (*freed)(void* address, size_t size) = nullptr;
};

// Installs (or, with {}, removes) the process-wide sampler hooks. The hooks
// themselves decide whether the calling thread's collector carries a sampler.
void setAllocationSampler(AllocationSampler sampler);

namespace detail {
extern std::atomic<void (*)(void*, size_t)> g_sampleAllocated;
extern std::atomic<void (*)(void*, size_t)> g_sampleFreed;
}  // namespace detail

// On every allocation and free: inline, one load when no sampler is set.
inline void sampleAllocation(void* address, size_t size) {
  if (auto fn = detail::g_sampleAllocated.load(std::memory_order_acquire)) fn(address, size);
}
inline void sampleDeallocation(void* address, size_t size) {
  if (auto fn = detail::g_sampleFreed.load(std::memory_order_acquire)) fn(address, size);
}

}  // namespace tq
