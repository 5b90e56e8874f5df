// Loading a library of the runtime API library's size (the synthetic
// pending library of tools/declgen/synthetic: 544 classes, 5963 methods)
// into a fresh core: reading its block through its record, and resolving
// every type with its link cells. Built when the build is configured with
// -DTQ_SYNTHETIC_LIBRARY.
#include <benchmark/benchmark.h>

#include <span>

#include "vm/core/model/model_world.h"
#include "vm/exec/loader/block_loader.h"

namespace synthetic::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace bench_precompiled_load {

namespace {

using namespace tq;

void BM_LoadApiSizedLibraryInAFreshCore(benchmark::State& state) {
  const pc::AotAbcInfo& record = synthetic::gen::kRecord;
  for (auto _ : state) {
    state.PauseTiming();
    testing::ModelWorld world;
    world.setUp();
    state.ResumeTiming();
    AbcLoadContext ctx = AbcLoadContext::forRecord(record, true);
    ConstantPool* pool =
        loadAbcBlock(world.env_.get(), std::span<const uint8_t>(record.block, size_t(record.blockLength)),
                     &world.raiser_, &ctx, 82);
    benchmark::DoNotOptimize(pool);
    state.PauseTiming();
    world.tearDown();
    state.ResumeTiming();
  }
  state.counters["methods"] = double(record.methodCount);
}
BENCHMARK(BM_LoadApiSizedLibraryInAFreshCore)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_precompiled_load
