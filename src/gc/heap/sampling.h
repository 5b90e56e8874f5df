// Allocation sampling hook. The sampler belongs to the script core above the
// memory manager; it installs itself here and the allocators report every
// allocation and free through these calls. Without a sampler they do nothing.
#pragma once

#include <cstddef>

namespace tq {

struct AllocationSampler {
  void (*allocated)(void* address, size_t size) = nullptr;
  void (*freed)(void* address, size_t size) = nullptr;
};

// Installs (or, with {}, removes) the process-wide sampler hooks. The hooks
// themselves decide whether the calling thread's collector carries a sampler.
void setAllocationSampler(AllocationSampler sampler);
void sampleAllocation(void* address, size_t size);
void sampleDeallocation(void* address, size_t size);

}  // namespace tq
