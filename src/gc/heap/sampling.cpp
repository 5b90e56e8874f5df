#include "gc/heap/sampling.h"

#include <atomic>

namespace tq {

namespace {
std::atomic<void (*)(void*, size_t)> g_allocated{nullptr};
std::atomic<void (*)(void*, size_t)> g_freed{nullptr};
}  // namespace

void setAllocationSampler(AllocationSampler sampler) {
  g_allocated.store(sampler.allocated, std::memory_order_release);
  g_freed.store(sampler.freed, std::memory_order_release);
}

void sampleAllocation(void* address, size_t size) {
  if (auto fn = g_allocated.load(std::memory_order_acquire)) fn(address, size);
}

void sampleDeallocation(void* address, size_t size) {
  if (auto fn = g_freed.load(std::memory_order_acquire)) fn(address, size);
}

}  // namespace tq
