// Calls from precompiled code in vmtest's core: an interface call through
// the generated typed call (the core's pool of the library, the receiver's
// bucket, the installed entry) against the same method by dispatch id and
// late-bound by name; and f.tryCatch around a call that does not throw
// against the bare call.
#include <benchmark/benchmark.h>

#include "vm/exec/vmtest/vmtest_world.h"
#include "vmtest/tq/vmtest/IArea.h"
#include "vmtest/tq/vmtest/Shape.h"

namespace {

using namespace tq;
using namespace vmtest::lit;
using vmtest::tq_vmtest::IArea;
using vmtest::tq_vmtest::Shape;

struct World {
  World() : heap(), world(heap.c()) {}
  testing::ThreadHeap heap;
  testing::VmtestWorld world;
};

void BM_VmtestInterfaceCall(benchmark::State& state) {
  World w;
  pc::Frame f(w.world.mainEnv());
  NN<Shape> s = f.construct<Shape>();
  NN<IArea> a = f.deref(IArea(s));
  for (auto _ : state) benchmark::DoNotOptimize(a.area());
}
BENCHMARK(BM_VmtestInterfaceCall);

void BM_VmtestDispatchIdCall(benchmark::State& state) {
  World w;
  pc::Frame f(w.world.mainEnv());
  NN<Shape> s = f.construct<Shape>();
  for (auto _ : state) benchmark::DoNotOptimize(s.area());
}
BENCHMARK(BM_VmtestDispatchIdCall);

void BM_VmtestLateBoundCall(benchmark::State& state) {
  World w;
  pc::Frame f(w.world.mainEnv());
  NN<Shape> s = f.construct<Shape>();
  for (auto _ : state) benchmark::DoNotOptimize(f.call(s, "area"_n).word());
}
BENCHMARK(BM_VmtestLateBoundCall);

void BM_VmtestTryCatchNoThrow(benchmark::State& state) {
  World w;
  pc::Frame f(w.world.mainEnv());
  NN<Shape> s = f.construct<Shape>();
  for (auto _ : state)
    benchmark::DoNotOptimize(f.tryCatch([&] { return s.area(); }, pc::onAny([](pc::Value) { return 0.0; })));
}
BENCHMARK(BM_VmtestTryCatchNoThrow);

}  // namespace
