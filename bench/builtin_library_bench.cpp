// The declared builtin library: making a toplevel over it against reading
// its block alone (both in a fresh core each iteration), and Math.abs and
// Math.max called through the generated thunk (the class object's method
// closure, as script calls a static by name) against the native handler
// called directly; Error.throwError raised and caught by precompiled code's
// tryCatch (peer: bench/builtin_error_peer.js, Node's throw and catch of a
// TypeError).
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
#include "builtin_world.h"
#include "vm/exec/pc/frame.h"
#include "builtin_classes.h"

namespace bench_builtin_library {

namespace {

using namespace tq;

// A core with the declared library as its builtin; the toplevel is made
// only when asked.
struct World : BuiltinWorld {
  explicit World(bool toplevel) : BuiltinWorld(toplevel) {}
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

// Error.throwError(TypeError, 1034, "Number", "String") through its method
// closure inside f.tryCatch: the arguments formatted into the message, the
// error constructed (its stack trace taken: this core's code runs with
// compatibility bit 19) and thrown, the handler matching by class.
void BM_ThrowErrorCaught(benchmark::State& state) {
  World w(true);
  Toplevel* top = w.top->get();
  pc::Frame f(top->scriptEnv(top->builtinEnv(), 0));
  Atom error = top->builtinClass(19)->toAtom();
  Atom typeError = top->builtinClass(26)->toAtom();
  auto* throwError = static_cast<ScriptObject*>(atomPointer(top->getPublicProperty(error, "throwError")));
  Atom a = w.core.internStringLatin1("Number")->toAtom(), b = w.core.internStringLatin1("String")->toAtom();
  int64_t caught = 0;
  for (auto _ : state) {
    caught += f.tryCatch(
        [&] {
          Atom argv[5] = {error, typeError, atomFromInt32(1034), a, b};
          throwError->call(4, argv);
          return int32_t(0);
        },
        pc::on<builtin::TypeError>([&](NN<builtin::TypeError> e) { return e.errorID(); }));
  }
  if (caught != int64_t(state.iterations()) * 1034) state.SkipWithError("not caught as a TypeError 1034");
}
BENCHMARK(BM_ThrowErrorCaught);

}  // namespace

}  // namespace bench_builtin_library
