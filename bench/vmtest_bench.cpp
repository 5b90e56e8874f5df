// Calls from precompiled code in vmtest's core: an interface call through
// the generated typed call (the core's pool of the library, the receiver's
// bucket, the installed entry) against the same method by dispatch id and
// late-bound by name; a string literal from its own library's frame and
// from another library's; and f.tryCatch around a call that does not throw
// against the bare call. The four-thread runs give each thread its own core.
// Main.run whole, precompiled and as the twin's bytecode (verified once,
// then interpreted), and the twin's block read, verified and run once.
#include <benchmark/benchmark.h>

#include "vm/exec/vmtest/vmtest_twin.h"
#include "vm/exec/vmtest/vmtest_world.h"
#include "vmtest/tq/vmtest/IArea.h"
#include "vmtest/tq/vmtest/Shape.h"

namespace bench_vmtest {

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
// One core per thread, as workers run: the library's pool is found without a
// lock the threads share.
BENCHMARK(BM_VmtestInterfaceCall)->Threads(4);

// A string literal of the running method's own library, and one read with a
// frame of another library (the builtin library's script).
void BM_VmtestStringLiteral(benchmark::State& state) {
  World w;
  pc::Frame f(w.world.mainEnv());
  for (auto _ : state) benchmark::DoNotOptimize(f.str(","_s));
}
BENCHMARK(BM_VmtestStringLiteral);
BENCHMARK(BM_VmtestStringLiteral)->Threads(4);

void BM_VmtestStringLiteralOtherFrame(benchmark::State& state) {
  World w;
  Toplevel* top = w.world.top();
  pc::Frame f(top->scriptEnv(top->builtinEnv(), 0));
  for (auto _ : state) benchmark::DoNotOptimize(f.str(","_s));
}
BENCHMARK(BM_VmtestStringLiteralOtherFrame);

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

tq::blockwriter::Bytes twinBlock() {
  tq::blockwriter::BlockWriter w;
  testing::twin::declare(w, true);
  return w.finish();
}

void BM_VmtestMainRunPrecompiled(benchmark::State& state) {
  World w;
  for (auto _ : state) benchmark::DoNotOptimize(w.world.runMain());
}
BENCHMARK(BM_VmtestMainRunPrecompiled)->Unit(benchmark::kMicrosecond);

// After a first run (every body verified), each run interprets.
void BM_VmtestMainRunInterpreted(benchmark::State& state) {
  World w;
  tq::blockwriter::Bytes block = twinBlock();
  size_t loaded = w.world.loadBytecode(block);
  if (w.world.runBytecodeMain(loaded).rfind("made=0\n", 0) != 0) state.SkipWithError("the twin's log is wrong");
  for (auto _ : state) benchmark::DoNotOptimize(w.world.runBytecodeMain(loaded));
}
BENCHMARK(BM_VmtestMainRunInterpreted)->Unit(benchmark::kMicrosecond);

// A fresh read of the block, each method verified on its first call, one
// run: the verification cost is this less a run (the block stays loaded,
// so the iterations are bounded).
void BM_VmtestTwinReadVerifyRun(benchmark::State& state) {
  World w;
  tq::blockwriter::Bytes block = twinBlock();
  for (auto _ : state) benchmark::DoNotOptimize(w.world.runBytecode(block));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_VmtestTwinReadVerifyRun)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

}  // namespace bench_vmtest
