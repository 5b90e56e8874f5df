// Collector figures: allocation throughput against glibc malloc, marking rate
// and pause lengths on a 100 MB live heap of linked objects, and the same
// workload on the Boehm collector (through its public API) as a peer figure.
#include <benchmark/benchmark.h>
#include <gc.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/heap/page_heap.h"

namespace bench_collector {

namespace {

using namespace tq;

constexpr size_t kSmall = 32;
constexpr int kBatch = 10000;

void ensureHeap() {
  if (!processHeap()) heapInit(HeapConfig());
}

// Small collected objects that die young (the budget drives collections).
void BM_CollectorAllocSmall(benchmark::State& state) {
  ensureHeap();
  Collector c;
  CollectorEnterScope scope(&c);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(c.alloc(kSmall, kGCContainsPointers));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CollectorAllocSmall);

// The same object count with malloc, freed in batches.
void BM_MallocSmall(benchmark::State& state) {
  std::vector<void*> batch(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) batch[i] = std::malloc(kSmall);
    benchmark::DoNotOptimize(batch.data());
    for (int i = 0; i < kBatch; ++i) std::free(batch[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MallocSmall);

void BM_BoehmAllocSmall(benchmark::State& state) {
  GC_INIT();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(GC_MALLOC(kSmall));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BoehmAllocSmall);

// --- wrapper stores ---------------------------------------------------------

// Stores of uncounted objects through a field and a root typed by a base of
// the counted objects (the interface-table buckets are such fields): the
// store looks at the target's block for the counted flag.
struct BaseTypedSlots : GCTraceableObject {
  bool gcTrace(Collector* c, size_t) override {
    for (auto& f : fields) f.trace(c);
    return false;
  }
  GCMember<GCTraceableObject> fields[64];
};
struct PlainLeaf : GCTraceableObject {
  bool gcTrace(Collector*, size_t) override { return false; }
};

void BM_BaseTypedMemberStore(benchmark::State& state) {
  ensureHeap();
  Collector c;
  CollectorEnterScope scope(&c);
  GCRoot<BaseTypedSlots> slots(&c, new (&c) BaseTypedSlots);
  GCRoot<GCTraceableObject> root(&c);
  GCTraceableObject* leaves[16];
  for (auto*& l : leaves) l = new (&c) PlainLeaf;
  uint32_t i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 64; ++k, ++i) {
      slots->fields[k] = leaves[i & 15];
      root = leaves[(i + 7) & 15];
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_BaseTypedMemberStore);

// --- a 100 MB live heap of linked 64-byte objects --------------------------

constexpr size_t kNode = 64;
constexpr size_t kLiveBytes = size_t(100) << 20;
constexpr size_t kNodes = kLiveBytes / kNode;
constexpr int kChains = 64;

// Builds kChains linked lists hung off a root array; word 0 links, the rest
// holds payload. Every pointer store goes through the barrier.
void buildHeap(Collector& c, void** heads) {
  for (size_t i = 0; i < kNodes; ++i) {
    auto** n = static_cast<void**>(c.alloc(kNode, kGCContainsPointers));
    int chain = int(i % kChains);
    gcWriteBarrier(&c, n, &n[0], heads[chain]);
    n[1] = reinterpret_cast<void*>(i);
    heads[chain] = n;
  }
}

// Full (non-incremental) mark of the live heap: MB/s of marked bytes.
void BM_CollectorMarkRate100MB(benchmark::State& state) {
  ensureHeap();
  CollectorConfig config;
  config.mode = 4;  // non-incremental: each collect() is one full mark
  Collector c(config);
  CollectorEnterScope scope(&c);
  void* heads[kChains] = {};
  CollectorRoot root(&c, heads, sizeof heads);
  buildHeap(c, heads);
  c.collect(true, true);
  double seconds = 0;
  for (auto _ : state) {
    uint64_t t0 = gcfloor::ticks();
    c.collect(true, true);
    seconds += double(gcfloor::ticks() - t0) / double(gcfloor::ticksPerSecond());
  }
  state.counters["MB/s"] = double(kLiveBytes >> 20) * double(state.iterations()) / seconds;
}
BENCHMARK(BM_CollectorMarkRate100MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// Incremental cycles with 5 ms slices while a mutator allocates garbage and
// rewires the live heap: longest slice and final pause in milliseconds.
void BM_CollectorIncrementalPauses100MB(benchmark::State& state) {
  ensureHeap();
  Collector c;
  c.setSliceSeconds(0.005);
  CollectorEnterScope scope(&c);
  void* heads[kChains] = {};
  CollectorRoot root(&c, heads, sizeof heads);
  buildHeap(c, heads);
  c.collect(true, true);
  c.resetPauseStats();
  uint64_t maxPause = 0;
  uint32_t cycles = 0;
  std::vector<uint64_t> slices;  // every slice's length, for percentiles
  uint64_t seen = c.sliceCount();
  for (auto _ : state) {
    uint32_t start = c.sweepCount();
    uint64_t i = 0;
    while (c.sweepCount() == start) {
      if (c.sliceCount() != seen) {
        seen = c.sliceCount();
        slices.push_back(c.lastSliceTicks());
      }
      auto** n = static_cast<void**>(c.alloc(kNode, kGCContainsPointers));
      if ((++i & 1023) == 0) {  // now and then a new node joins a chain
        int chain = int(i % kChains);
        gcWriteBarrier(&c, n, &n[0], heads[chain]);
        heads[chain] = n;
      }
    }
    maxPause = std::max(maxPause, c.lastFinalPauseTicks());
    ++cycles;
  }
  double ms = 1000.0 / double(gcfloor::ticksPerSecond());
  std::sort(slices.begin(), slices.end());
  if (!slices.empty()) {
    state.counters["p50_slice_ms"] = double(slices[slices.size() / 2]) * ms;
    state.counters["p99_slice_ms"] = double(slices[slices.size() * 99 / 100]) * ms;
  }
  // The maximum includes any time the thread was descheduled on a busy host.
  state.counters["max_slice_ms"] = double(c.maxSliceTicks()) * ms;
  state.counters["max_final_pause_ms"] = double(maxPause) * ms;
  state.counters["slices"] = double(c.sliceCount());
}
BENCHMARK(BM_CollectorIncrementalPauses100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 100 MB heap of finalized 64-byte objects held by small tables (16
// entries each, so a store re-grays 128 bytes, not the whole heap's index). The
// mutator makes plain garbage and now and then a finalized object that
// replaces a random table entry, so every cycle's dead finalized objects lie
// scattered over the whole heap and each sweep visits all of its blocks.
struct FinalNode : GCFinalizedObject {
  static inline uint64_t finalized = 0;
  ~FinalNode() override { ++finalized; }
  uint64_t payload[7] = {};
};
static_assert(sizeof(FinalNode) == kNode);

void BM_CollectorIncrementalPausesFinalized100MB(benchmark::State& state) {
  ensureHeap();
  Collector c;
  c.setSliceSeconds(0.005);
  CollectorEnterScope scope(&c);
  constexpr size_t kPerTable = 16;
  constexpr size_t kTables = kNodes / kPerTable;
  void* index = nullptr;
  CollectorRoot root(&c, &index, sizeof index);
  index = c.alloc(kTables * sizeof(void*), kGCContainsPointers);
  auto** tables = static_cast<void***>(index);
  for (size_t t = 0; t < kTables; ++t) {
    auto** table = static_cast<void**>(c.alloc(kPerTable * sizeof(void*), kGCContainsPointers));
    gcWriteBarrier(&c, index, &tables[t], table);
    for (size_t i = 0; i < kPerTable; ++i) gcWriteBarrier(&c, table, &table[i], new (&c) FinalNode);
  }
  c.collect(true, true);
  c.resetPauseStats();
  std::vector<uint64_t> pauses, slices;
  uint64_t seen = c.sliceCount();
  uint64_t rng = 88172645463325252ull;
  for (auto _ : state) {
    uint32_t start = c.sweepCount();
    uint64_t i = 0;
    while (c.sweepCount() == start) {
      if (c.sliceCount() != seen) {
        seen = c.sliceCount();
        slices.push_back(c.lastSliceTicks());
      }
      if ((++i & 15) == 0) {
        rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
        void** table = tables[(rng >> 8) % kTables];
        gcWriteBarrier(&c, table, &table[rng % kPerTable], new (&c) FinalNode);
      } else {
        benchmark::DoNotOptimize(c.alloc(kNode, kGCContainsPointers));
      }
    }
    pauses.push_back(c.lastFinalPauseTicks());
  }
  double ms = 1000.0 / double(gcfloor::ticksPerSecond());
  std::sort(slices.begin(), slices.end());
  std::sort(pauses.begin(), pauses.end());
  if (!slices.empty()) {
    state.counters["p50_slice_ms"] = double(slices[slices.size() / 2]) * ms;
    state.counters["p99_slice_ms"] = double(slices[slices.size() * 99 / 100]) * ms;
  }
  // The maxima include any time the thread was descheduled on a busy host.
  state.counters["max_slice_ms"] = double(c.maxSliceTicks()) * ms;
  state.counters["median_final_pause_ms"] = double(pauses[pauses.size() / 2]) * ms;
  state.counters["max_final_pause_ms"] = double(pauses.back()) * ms;
  state.counters["slices"] = double(c.sliceCount());
}
BENCHMARK(BM_CollectorIncrementalPausesFinalized100MB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Peer: the same heap on the Boehm collector, full collections.
void BM_BoehmMarkRate100MB(benchmark::State& state) {
  GC_INIT();
  static void** heads = static_cast<void**>(GC_MALLOC(kChains * sizeof(void*)));
  for (size_t i = 0; i < kNodes; ++i) {
    auto** n = static_cast<void**>(GC_MALLOC(kNode));
    int chain = int(i % kChains);
    n[0] = heads[chain];
    n[1] = reinterpret_cast<void*>(i);
    heads[chain] = n;
  }
  GC_gcollect();
  double seconds = 0;
  for (auto _ : state) {
    uint64_t t0 = gcfloor::ticks();
    GC_gcollect();
    seconds += double(gcfloor::ticks() - t0) / double(gcfloor::ticksPerSecond());
  }
  state.counters["MB/s"] = double(kLiveBytes >> 20) * double(state.iterations()) / seconds;
}
BENCHMARK(BM_BoehmMarkRate100MB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

}  // namespace bench_collector
