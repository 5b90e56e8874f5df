// The declared builtin library: making a toplevel over it against reading
// its block alone (both in a fresh core each iteration), and Math.abs and
// Math.max called through the generated thunk (the class object's method
// closure, as script calls a static by name) against the native handler
// called directly.
#include <benchmark/benchmark.h>

#include <span>

#include "vm/builtins/core/core_classes.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace {

using namespace tq;

// A core with the declared library as its builtin; the toplevel is made
// only when asked.
struct World {
  testing::ThreadHeap heap;
  exec::ExecutionManager exec;
  testing::WorkerTestCore core{heap.c(), nullptr, &exec};
  explicit World(bool toplevel) {
    installRecordBuiltinLibraryLoader();
    builtin_library::initBuiltinsOf(core);
    if (toplevel) top = std::make_unique<GCRoot<Toplevel>>(heap.c(), createBuiltinToplevel(&core, nullptr));
  }
  ~World() { top.reset(); }
  std::unique_ptr<GCRoot<Toplevel>> top;
};

void BM_ReadBlockOnly(benchmark::State& state) {
  for (auto _ : state) {
    World w(false);
    benchmark::DoNotOptimize(&w.core);
  }
}
BENCHMARK(BM_ReadBlockOnly);

void BM_CreateBuiltinToplevel(benchmark::State& state) {
  for (auto _ : state) {
    World w(true);
    benchmark::DoNotOptimize(w.top->get());
  }
}
BENCHMARK(BM_CreateBuiltinToplevel);

void mathThroughThunk(benchmark::State& state, const char* name, int32_t argc) {
  World w(true);
  Toplevel* top = w.top->get();
  Atom math = top->builtinClass(MathClass::kClassNumber)->toAtom();
  auto* fn = static_cast<ScriptObject*>(atomPointer(top->getPublicProperty(math, name)));
  for (auto _ : state) {
    Atom argv[3] = {math, atomFromInt32(-3), atomFromInt32(4)};
    benchmark::DoNotOptimize(fn->call(argc, argv));
  }
}
void BM_MathAbsThroughThunk(benchmark::State& state) { mathThroughThunk(state, "abs", 1); }
void BM_MathMaxThroughThunk(benchmark::State& state) { mathThroughThunk(state, "max", 2); }
BENCHMARK(BM_MathAbsThroughThunk);
BENCHMARK(BM_MathMaxThroughThunk);

void BM_MathHandlersDirect(benchmark::State& state) {
  World w(true);
  MathClass* math = mathClassOf(w.top->get());
  double x = -3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(math->abs(x));
    benchmark::DoNotOptimize(math->max(x, 4, 0, nullptr));
  }
}
BENCHMARK(BM_MathHandlersDirect);

}  // namespace
