/*
 * Holds the two process-wide hook pointers; each is replaced by its own release store, so the pair
 * does not change atomically.
 */
#include "gc/heap/sampling.h"

namespace tq {

std::atomic<void (*)(void*, size_t)> detail::g_sampleAllocated{nullptr};
std::atomic<void (*)(void*, size_t)> detail::g_sampleFreed{nullptr};

void setAllocationSampler(AllocationSampler sampler) {
  detail::g_sampleAllocated.store(sampler.allocated, std::memory_order_release);
  detail::g_sampleFreed.store(sampler.freed, std::memory_order_release);
}

}  // namespace tq
