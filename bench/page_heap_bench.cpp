// Page-heap block allocation and free. A freed block is cleared at once, so
// the cost grows with the block's size.
#include <benchmark/benchmark.h>

#include "gc/heap/page_heap.h"

namespace bench_page_heap {

namespace {

tq::CollectorHeap& heap() {
  static tq::CollectorHeap* h = [] {
    tq::HeapConfig cfg;
    cfg.initialSize = 1024;
    return new tq::CollectorHeap(cfg);
  }();
  return *h;
}

void BM_PageHeapAllocFree(benchmark::State& state) {
  const size_t pages = static_cast<size_t>(state.range(0));
  tq::CollectorHeap& h = heap();
  void* keep = h.allocBlock(3, tq::kHeapExpand);  // the freed block has a neighbour in use
  for (auto _ : state) {
    void* p = h.allocBlock(pages, tq::kHeapExpand);
    benchmark::DoNotOptimize(p);
    h.freeBlock(p);
  }
  h.freeBlock(keep);
}

}  // namespace

BENCHMARK(BM_PageHeapAllocFree)->Arg(1)->Arg(8)->Arg(64);

}  // namespace bench_page_heap
