// Calls between precompiled methods: a typed call by dispatch id (the
// receiver's table, the method environment's installed entry, the invoker
// with its frame and argument check, the body) against the direct C++ call
// of the same body as the peer, and the same method called with value words
// through its atom entry (the native atom invoker converts them into the
// typed buffer and the result back), and a try scope around the typed call
// when nothing is thrown; a native's typed call past its thunk against the
// same call through the thunk; and a typed slot read through the generated
// handle against a C++ field load.
#include <benchmark/benchmark.h>

#include "bodies/Kinds.bodies.h"
#include "pctest/tq/pc/Gadget.h"
#include "vm/exec/pcrt/pc_world.h"

namespace bench_precompiled_calls {

namespace {

using namespace tq;
using pctest::tq_pc::Kinds;

struct World : testing::PcWorld {
  World() {
    load();
    runEntry();
  }
  ~World() { unload(); }
};

void BM_PrecompiledTypedCall(benchmark::State& state) {
  World w;
  pc::Frame f(w.mainEnv());
  NN<Kinds> k(f.construct<Kinds>().p);
  int32_t v = 0;
  for (auto _ : state) {
    v = k.echoInt(v + 1);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PrecompiledTypedCall);

void BM_PrecompiledCallThroughAtomInvoker(benchmark::State& state) {
  World w;
  pc::Frame f(w.mainEnv());
  NN<Kinds> k(f.construct<Kinds>().p);
  MethodEnv* echo = k.p->vtable()->methodEnv(
      pc::cellValue(pctest::tq_pc::link::tq_pc_Kinds[pctest::tq_pc::link::tq_pc_Kinds_at::L_echoInt]));
  Atom v = atomFromInt32(0);
  for (auto _ : state) {
    Atom argv[2] = {k.p->toAtom(), atomFromInt32(atomToInt32(v) + 1)};
    v = echo->invoke(1, argv);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PrecompiledCallThroughAtomInvoker);

void BM_DirectCppCall(benchmark::State& state) {
  World w;
  pc::FrameOf<Kinds> f(w.mainEnv());
  NN<Kinds> k(f.construct<Kinds>().p);
  int32_t v = 0;
  for (auto _ : state) {
    v = pctest::impl::Kinds_echoInt(f, k, v + 1);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DirectCppCall);

// A native's typed call (Gadget's size setter, no override): past its
// thunk while the receiver's table holds the thunk, beside the same call
// through the table's entry (the thunk with its own frame and count check).
void BM_NativeTypedCall(benchmark::State& state) {
  World w;
  pc::Frame f(w.mainEnv());
  NN<pctest::tq_pc::Gadget> g(f.construct<pctest::tq_pc::Gadget>(int32_t(1)).p);
  int32_t v = 0;
  for (auto _ : state) {
    g.set_size(v = (v + 1) & 1023);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NativeTypedCall);

void BM_NativeCallThroughItsThunk(benchmark::State& state) {
  World w;
  pc::Frame f(w.mainEnv());
  NN<pctest::tq_pc::Gadget> g(f.construct<pctest::tq_pc::Gadget>(int32_t(1)).p);
  const uint32_t id =
      pc::cellValue(pctest::tq_pc::link::tq_pc_Gadget[pctest::tq_pc::link::tq_pc_Gadget_at::L_set_size]);
  int32_t v = 0;
  for (auto _ : state) {
    uint64_t a[2] = {pc::toBits(g.p), pc::toBits(v = (v + 1) & 1023)};
    pc::callDispatch(g.p, id, 1, a);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NativeCallThroughItsThunk);

// A try scope around the same typed call when nothing is thrown (the try
// frame is linked and unlinked, the handlers never run), against the plain
// typed call above.
void BM_TryCatchWithoutThrow(benchmark::State& state) {
  World w;
  pc::Frame f(w.mainEnv());
  NN<Kinds> k(f.construct<Kinds>().p);
  int32_t v = 0;
  for (auto _ : state) {
    v = f.tryCatch([&] { return k.echoInt(v + 1); }, pc::onAny([&](pc::Value) { return int32_t(-1); }));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_TryCatchWithoutThrow);

// A typed slot read through the generated handle (the link cell's offset,
// then the load at it) against a C++ field load.
void BM_TypedSlotReadThroughHandle(benchmark::State& state) {
  World w;
  pc::Frame f(w.mainEnv());
  NN<Kinds> k(f.construct<Kinds>().p);
  [[maybe_unused]] volatile int32_t sink = 0;  // forces the load; both loops store it
  for (auto _ : state) {
    benchmark::DoNotOptimize(k.p);
    sink = k.i();
  }
}
BENCHMARK(BM_TypedSlotReadThroughHandle);

struct PlainFields {
  void* header[4];
  int32_t i;
};

void BM_CppFieldLoadPeer(benchmark::State& state) {
  PlainFields fields{};
  PlainFields* p = &fields;
  [[maybe_unused]] volatile int32_t sink = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    sink = p->i;
  }
}
BENCHMARK(BM_CppFieldLoadPeer);

}  // namespace

}  // namespace bench_precompiled_calls
