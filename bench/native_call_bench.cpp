// A call of one precompiled method three ways: a direct C++ call of its
// body (the peer), its typed entry (the generated invoker), and its atom
// entry (the native atom invoker: value words converted to the typed buffer
// and the result back to a value word). Beside the typed entry, the same
// call whose native first runs three checks of the check layer (null,
// negative, argument count): what the checks cost on the passing path.
#include <benchmark/benchmark.h>

#include <memory>

#include "player/script/native_checks.h"
#include "vm/exec/invoke/typed_entry.h"
#include "vm/exec/manager/library_world.h"

namespace bench_native_call {

namespace {

using namespace tq;
namespace bw = tq::blockwriter;

// The body: scale(a:int, b:Number):Number.
__attribute__((noinline)) double scaleBody(int32_t a, double b) {
  return a * b;
}

uint64_t scaleInvoker(MethodEnv*, int32_t, uint64_t* a) {
  return typed::fromDouble(scaleBody(typed::toInt32(a[1]), typed::toDouble(a[2])));
}

const bw::Bytes& scaleLibrary() {
  static const bw::Bytes bytes = [] {
    bw::BlockWriter w;
    auto& p = w.pool();
    bw::MethodDesc scale;
    scale.params({p.publicName("int"), p.publicName("Number")}).returns(p.publicName("Number"));
    scale.name = p.string("scale");
    w.addMethod(scale);
    w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
    return w.finish();
  }();
  return bytes;
}

// The same native with the checks a native runs before it acts (the
// toplevel is looked up from the environment only to raise).
uint64_t checkedScaleInvoker(MethodEnv* env, int32_t argc, uint64_t* a) {
  int32_t count = typed::toInt32(a[1]);
  throwIfNull(env, reinterpret_cast<void*>(a[0]), "receiver");
  throwIfNegative(env, count, "a");
  throwIfTooFewArguments(env, argc, 2);
  return typed::fromDouble(scaleBody(count, typed::toDouble(a[2])));
}

const PrecompiledFn kFunctions[2] = {scaleInvoker, nullptr};
const PrecompiledFn kCheckedFunctions[2] = {checkedScaleInvoker, nullptr};

struct World : testing::LibraryWorld {
  MethodEnv* env;
  explicit World(const PrecompiledFn* functions = kFunctions) {
    setUpLibrary(scaleLibrary(), functions, 2, nullptr);
    env = newEnv(0);
  }
  ~World() {
    tearDownLibrary();
    tearDown();
  }
};

void BM_DirectCall(benchmark::State& state) {
  int32_t a = 3;
  double b = 2.5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(scaleBody(a, b));
  }
}
BENCHMARK(BM_DirectCall);

void BM_TypedEntry(benchmark::State& state) {
  World w;
  MethodEnv* env = w.env;
  uint64_t buf[3] = {kNullObjectAtom, typed::fromInt32(3), typed::fromDouble(2.5)};
  for (auto _ : state) benchmark::DoNotOptimize(env->callTyped(2, buf));
}
BENCHMARK(BM_TypedEntry);

void BM_TypedEntryThreeChecks(benchmark::State& state) {
  World w(kCheckedFunctions);
  MethodEnv* env = w.env;
  uint64_t buf[3] = {kNullObjectAtom, typed::fromInt32(3), typed::fromDouble(2.5)};
  for (auto _ : state) benchmark::DoNotOptimize(env->callTyped(2, buf));
}
BENCHMARK(BM_TypedEntryThreeChecks);

// Argument 0: 3 * 2.5 comes back as a fresh double box (collected as the
// run goes); 1: 3 * 2.0 comes back as an integer word, no allocation.
void BM_NativeAtomInvoker(benchmark::State& state) {
  World w;
  MethodEnv* env = w.env;
  Atom argv[3] = {kNullObjectAtom, atomFromInt32(3), w.num(state.range(0) ? 2.0 : 2.5)};
  for (auto _ : state) benchmark::DoNotOptimize(env->invoke(2, argv));
}
BENCHMARK(BM_NativeAtomInvoker)->Arg(0)->Arg(1);

}  // namespace

}  // namespace bench_native_call
