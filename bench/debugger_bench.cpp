// The script debugger's cost in running code: the interpreter's integer
// loop (as bench/interpreter_bench.cpp's, with a line instruction at the
// loop body and one at its condition, as a debug build of the loop has)
// run with no debugger, with one attached and no breakpoint, and with a
// breakpoint on a line the loop never reaches. Each round alternates the
// three in one process (BM_..._Detached / _Attached / _AttachedBreakpoint).
// Then a precompiled method called through its typed entry, installed
// with and without the debugger's call wrapper (BM_PrecompiledCall_*).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "vm/blockwriter/code_assembler.h"
#include "vm/core/model/method_env.h"
#include "vm/exec/debug/script_debugger.h"
#include "vm/exec/manager/library_world.h"

namespace bench_debugger {

namespace {

using namespace tq;
namespace bw = tq::blockwriter;

// loop(n): s = 0; for (i = 0; i < n; i++) s = (s + i*3) | 0; return s
std::vector<uint8_t> debugLoop() {
  bw::CodeAssembler a;
  auto top = a.newLabel(), check = a.newLabel();
  a.op(0xF1, 1).op(0xF0, 1);
  a.op(0x24).u8(0).op(0xD6).op(0x24).u8(0).op(0xD7);
  a.branch(0x10, check);
  a.bind(top).op(0x09).op(0xF0, 3);
  a.op(0xD2).op(0xD3).op(0x24).u8(3).op(0xA2).op(0xA0).op(0x24).u8(0).op(0xA9).op(0xD6);
  a.op(0xC2, 3);
  a.bind(check).op(0xF0, 2).op(0xD3).op(0xD1).branch(0x15, top);
  a.op(0xF0, 5).op(0xD2).op(0x48);
  return a.finish();
}

class QuietDebugger : public ScriptDebugger {
 public:
  using ScriptDebugger::ScriptDebugger;
  void enterDebugger() override { ++stops; }
  int64_t stops = 0;
};

// twice(x) = x * 2, as precompiled code.
uint64_t twice(MethodEnv*, int32_t, uint64_t* a) { return uint64_t(atomFromInt32(int32_t(atomGetInt(Atom(a[1])) * 2))); }

struct World : testing::LibraryWorld {
  std::vector<PrecompiledFn> fns;
  bw::Bytes block;
  World() {
    bw::BlockWriter w;
    auto& p = w.pool();
    p.string("loop.as");
    bw::MethodDesc d;
    d.name = p.string("loop");
    d.paramTypes = {bw::kNone};
    uint32_t m = w.addMethod(d);
    bw::BodyDesc b(m, debugLoop());
    b.limits(4, 4, 0, 1);
    w.addBody(b);
    bw::MethodDesc t;
    t.name = p.string("twice");
    t.paramTypes = {bw::kNone};
    w.addMethod(t);
    uint32_t init = w.addMethod(bw::MethodDesc());
    w.addBody(bw::BodyDesc(init, {0x47}));
    w.addScript(bw::ScriptDesc(init));
    block = w.finish();
    fns.assign(3, nullptr);
    fns[1] = twice;
    setUpLibrary(block, fns.data(), 3, nullptr);
  }
  ~World() {
    tearDownLibrary();
    tearDown();
  }
};

enum Mode { kDetached, kAttached, kAttachedBreakpoint };

void runLoop(benchmark::State& state, Mode mode) {
  World w;
  std::unique_ptr<QuietDebugger> debugger;
  if (mode != kDetached) {
    debugger = std::make_unique<QuietDebugger>(w.core(), 0);
    debugger->attach();
    debugger->registerBlock(w.pool_, w.block.size());
    if (mode == kAttachedBreakpoint) debugger->blockInfoAt(0)->findSource("loop.as")->setBreakpoint(5);
  }
  MethodEnv* env = w.newEnv(0);
  const int64_t n = state.range(0);
  for (auto _ : state) {
    Atom argv[2] = {kUndefinedAtom, atomFromInt32(int32_t(n))};
    benchmark::DoNotOptimize(env->invoke(1, argv));
  }
  if (debugger && debugger->stops != state.iterations() * (mode == kAttachedBreakpoint))
    state.SkipWithError("unexpected stops");
  debugger.reset();
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_DebugLoop_Detached(benchmark::State& s) { runLoop(s, kDetached); }
void BM_DebugLoop_Attached(benchmark::State& s) { runLoop(s, kAttached); }
void BM_DebugLoop_AttachedBreakpoint(benchmark::State& s) { runLoop(s, kAttachedBreakpoint); }
BENCHMARK(BM_DebugLoop_Detached)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DebugLoop_Attached)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DebugLoop_AttachedBreakpoint)->Arg(1000000)->Unit(benchmark::kMillisecond);

void runCalls(benchmark::State& state, bool wrapped) {
  World w;
  w.core_->debuggerAttached = wrapped;  // decides the entry installed
  MethodEnv* env = w.newEnv(1);
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      uint64_t args[2] = {0, uint64_t(atomFromInt32(i))};
      sum += atomGetInt(Atom(env->callTyped(1, args)));
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_PrecompiledCall_Direct(benchmark::State& s) { runCalls(s, false); }
void BM_PrecompiledCall_Wrapped(benchmark::State& s) { runCalls(s, true); }
BENCHMARK(BM_PrecompiledCall_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrecompiledCall_Wrapped)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_debugger
