// A base version called from a precompiled body: through the typed view
// (f.super_, the base table by dispatch id) against the call by name
// (f.callSuper: the name looked up in the base's bindings, arguments and
// result as value words). Each iteration is a typed call of Tier2's body,
// which calls Tier1's name(); the plain typed call of name() on a Tier1 is
// the floor.
#include <benchmark/benchmark.h>

#include "pctest/tq/pc/Tier1.h"
#include "pctest/tq/pc/Tier2.h"
#include "vm/exec/pcrt/pc_world.h"

namespace bench_super_calls {

namespace {

using namespace tq;
using pctest::tq_pc::Tier1;
using pctest::tq_pc::Tier2;

struct World : testing::PcWorld {
  World() {
    load();
    runEntry();
  }
  ~World() { unload(); }
};

void BM_BaseVersionThroughTheView(benchmark::State& state) {
  World w;
  pc::Frame f(w.mainEnv());
  NN<Tier2> t(f.construct<Tier2>().p);
  for (auto _ : state) benchmark::DoNotOptimize(t.baseName());
}
BENCHMARK(BM_BaseVersionThroughTheView);

void BM_BaseVersionByName(benchmark::State& state) {
  World w;
  pc::Frame f(w.mainEnv());
  NN<Tier2> t(f.construct<Tier2>().p);
  for (auto _ : state) benchmark::DoNotOptimize(t.baseNameByName());
}
BENCHMARK(BM_BaseVersionByName);

void BM_PlainTypedCallOfTheBaseVersion(benchmark::State& state) {
  World w;
  pc::Frame f(w.mainEnv());
  NN<Tier1> t(f.construct<Tier1>().p);
  for (auto _ : state) benchmark::DoNotOptimize(t.name());
}
BENCHMARK(BM_PlainTypedCallOfTheBaseVersion);

}  // namespace

}  // namespace bench_super_calls
