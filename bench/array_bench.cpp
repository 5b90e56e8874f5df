// Array: appending to and reading the dense part, and the sort engine on
// 100 000 numbers with the default (string) order and with NUMERIC. The
// peer is Node's Array.prototype.sort on the same data, timed separately
// (see the closing note of the Array work for the figures). The public push
// path (script's `a.push(v)` on an untyped receiver: the prototype's push
// function fetched by name and called with a rest Array) runs on the
// declared builtin library; its peer is bench/array_push_peer.js.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "builtin_world.h"
#include "vm/builtins/array/array_class.h"
#include "vm/core/model/model_world.h"

namespace bench_array {

namespace {

using namespace tq;

struct World : testing::ModelWorld {
  World() {
    nativeClassRecords = {{ArrayClass::kClassNumber, &kArrayNativeClassRecord}};
    setUp();
  }
  ~World() { tearDown(); }
  ArrayClass* arrays() { return arrayClassOf(top()); }
};

World& world() {
  static World* w = new World();
  return *w;
}

void BM_DensePush(benchmark::State& state) {
  World& w = world();
  const uint32_t n = uint32_t(state.range(0));
  for (auto _ : state) {
    testing::RcRoot<ArrayObject> a(w.c(), w.arrays()->newArray());
    for (uint32_t k = 0; k < n; ++k) {
      Atom v = atomFromInt32(int32_t(k));
      a->push(1, &v);
    }
    benchmark::DoNotOptimize(a->getLength());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_DensePush)->Arg(1000)->Arg(100000);

// n calls of the public push on a fresh Array, each through the call site's
// binding (none: push is a dynamic property of Array.prototype) as the
// interpreter and precompiled code keep it.
void BM_PublicPushPath(benchmark::State& state) {
  static BuiltinWorld* bw = new BuiltinWorld();
  Toplevel* top = bw->t();
  const uint32_t n = uint32_t(state.range(0));
  Multiname push(top->publicNamespace(), bw->core.internStringLatin1("push"));
  ArrayClass* arrays = arrayClassOf(top);
  for (auto _ : state) {
    testing::RcRoot<ArrayObject> a(bw->heap.c(), arrays->newArray());
    Atom receiver = a->toAtom();
    DispatchTable* vt = a->vtable();
    Binding b = top->getBinding(vt->traits(), push);
    for (uint32_t k = 0; k < n; ++k) {
      Atom argv[2] = {receiver, atomFromInt32(int32_t(k))};
      top->callPropertyByBinding(receiver, push, 1, argv, vt, b);
    }
    if (a->getLength() != n) state.SkipWithError("wrong length");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_PublicPushPath)->Arg(1000)->Arg(100000);

void BM_DenseRead(benchmark::State& state) {
  World& w = world();
  const uint32_t n = uint32_t(state.range(0));
  testing::RcRoot<ArrayObject> a(w.c(), w.arrays()->newArray(n));
  for (uint32_t k = 0; k < n; ++k) {
    Atom v = atomFromInt32(int32_t(k));
    a->push(1, &v);
  }
  ScriptObject* o = a.get();
  for (auto _ : state) {
    int64_t sum = 0;
    for (uint32_t k = 0; k < n; ++k) sum += atomGetInt(o->getUintProperty(k));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_DenseRead)->Arg(1000)->Arg(100000);

// 100 000 doubles in [0, 1e6) with a fixed seed: the same data the Node
// peer sorts (mulberry-free: a plain LCG both sides can reproduce).
void fill(World& w, ArrayObject* a, uint32_t n) {
  uint64_t x = 12345;
  for (uint32_t k = 0; k < n; ++k) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    double d = double(x >> 11) / double(uint64_t(1) << 53) * 1e6;
    Atom v = atomFromDouble(w.c(), d);
    a->push(1, &v);
  }
}

void sortBench(benchmark::State& state, int32_t options) {
  World& w = world();
  const uint32_t n = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    testing::RcRoot<ArrayObject> a(w.c(), w.arrays()->newArray(n));
    fill(w, a.get(), n);
    Atom opt = atomFromInt32(options);
    testing::RcRoot<ArrayObject> args(w.c(), w.arrays()->newArrayFromValues(&opt, options ? 1 : 0));
    state.ResumeTiming();
    benchmark::DoNotOptimize(w.arrays()->_sort(a->toAtom(), args.get()));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_SortDefault(benchmark::State& state) { sortBench(state, 0); }
void BM_SortNumeric(benchmark::State& state) { sortBench(state, array_sort::kNumeric); }
BENCHMARK(BM_SortDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortNumeric)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_array
