// FixedMalloc against the C library allocator: steady-state allocation and
// free with a window of live blocks, so the size classes neither start empty
// nor give their chunks back at every step. FixedMalloc hands out zeroed
// memory (it clears an item when it is freed), so calloc is the like-for-like
// peer for the larger sizes, where clearing dominates.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "gc/fixed/fixed_malloc.h"
#include "gc/fixed/small_alloc.h"
#include "gc/heap/page_heap.h"

namespace bench_fixed_malloc {

namespace {

constexpr int kWindow = 64;

void ensureHeap() {
  if (tq::processHeap() == nullptr) {
    tq::HeapConfig cfg;
    cfg.initialSize = 256;
    tq::heapInit(cfg);
  }
}

// With write, the user writes every byte it asked for before the free.
template <typename Alloc, typename Free>
void churn(benchmark::State& state, Alloc alloc, Free release, bool write = false) {
  const size_t size = static_cast<size_t>(state.range(0));
  void* window[kWindow];
  for (void*& p : window) p = alloc(size);
  int i = 0;
  for (auto _ : state) {
    release(window[i]);
    window[i] = alloc(size);
    benchmark::DoNotOptimize(window[i]);
    if (write) {
      std::memset(window[i], 0x5A, size);
      benchmark::ClobberMemory();
    }
    i = (i + 1) % kWindow;
  }
  for (void* p : window) release(p);
}

void BM_FixedMalloc(benchmark::State& state) {
  ensureHeap();
  churn(
      state, [](size_t s) { return tq::fixedAlloc(s); }, [](void* p) { tq::fixedFree(p); });
}

// The same with the requested bytes written: FixedMalloc then clears them on
// the free, which malloc does not.
void BM_FixedMallocWritten(benchmark::State& state) {
  ensureHeap();
  churn(
      state, [](size_t s) { return tq::fixedAlloc(s); }, [](void* p) { tq::fixedFree(p); }, true);
}

void BM_SystemMallocWritten(benchmark::State& state) {
  churn(
      state, [](size_t s) { return std::malloc(s); }, [](void* p) { std::free(p); }, true);
}

// The C-library-shaped zeroed allocation, against calloc+free.
void BM_SmallCalloc(benchmark::State& state) {
  ensureHeap();
  churn(
      state, [](size_t s) { return tq::smallCalloc(1, s); }, [](void* p) { tq::smallFree(p); });
}

void BM_SystemMalloc(benchmark::State& state) {
  churn(
      state, [](size_t s) { return std::malloc(s); }, [](void* p) { std::free(p); });
}

void BM_SystemCalloc(benchmark::State& state) {
  churn(
      state, [](size_t s) { return std::calloc(1, s); }, [](void* p) { std::free(p); });
}

// The floor under any allocator that hands out zeroed items: clearing the
// item FixedMalloc gives for the request (its class size, the window's items
// reused in turn) and nothing else. From 1 KB this alone costs more than
// malloc+free, which clear nothing.
void clearItems(benchmark::State& state, int window) {
  const size_t size = tq::FixedMalloc::sizeClassFor(static_cast<size_t>(state.range(0)));
  alignas(64) static char items[kWindow][2048];
  int i = 0;
  for (auto _ : state) {
    std::memset(items[i], 0, size);
    benchmark::ClobberMemory();
    i = (i + 1) % window;
  }
  state.counters["item_bytes"] = double(size);
}

void BM_ClearItemOnly(benchmark::State& state) {
  clearItems(state, kWindow);
}

// The same clear with the items in the first-level cache (8 items): the
// rate of the store unit itself, the least any clear of the item can cost.
// The window above is larger than that cache at 1 KB and up, as it is for
// FixedMalloc in the churn, whose freed items were last touched 64 steps
// before.
void BM_ClearItemHot(benchmark::State& state) {
  clearItems(state, 8);
}

}  // namespace

BENCHMARK(BM_ClearItemOnly)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(2016);
BENCHMARK(BM_ClearItemHot)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(2016);
BENCHMARK(BM_FixedMalloc)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(2016);
BENCHMARK(BM_SystemMalloc)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(2016);
BENCHMARK(BM_FixedMallocWritten)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(2016);
BENCHMARK(BM_SystemMallocWritten)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(2016);
BENCHMARK(BM_SmallCalloc)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(2016);
BENCHMARK(BM_SystemCalloc)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(2016);

}  // namespace bench_fixed_malloc
