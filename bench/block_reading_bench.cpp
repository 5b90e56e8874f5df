// Reading blocks whose shape once made reading cost grow faster than the
// block: a long inheritance chain, deeply nested Vector names, many type
// names, interfaces that each extend all earlier ones, and a long chain whose
// classes each add an interface, a class implementing many interfaces
// through names over one large namespace set, and many slots typed by one
// name over such a set; a chain resolved from its deepest class, a chain of
// interfaces each extending the last, and one name defined in many
// namespaces, each resolved from its last type, and a chain whose classes each
// add a slot and a method, resolved from its deepest class. Each shape is read at about
// 10 KB, 100 KB, 1 MB and 4 MB; the time and the collected bytes per input
// byte should stay flat across the sizes. Levels of interface diamonds,
// resolved from a class implementing the top level, are sized by levels.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "gc/collector/gc_floor.h"
#include "vm/exec/reader/block_shapes.h"

namespace bench_block_reading {

namespace {

using tq::testing::BlockFixture;
namespace bw = tq::blockwriter;

using Shape = std::function<bw::Bytes(int n)>;

// The smallest size parameter whose block reaches `bytes`.
bw::Bytes blockOfSize(const Shape& shape, size_t bytes) {
  int lo = 1, hi = 1;
  while (shape(hi).size() < bytes) hi *= 2;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (shape(mid).size() < bytes)
      lo = mid + 1;
    else
      hi = mid;
  }
  return shape(lo);
}

// What the collector has marked and the time its cycles took (marking,
// final pauses, sweeps and reaps; not the sweeping done by allocation).
struct CollectorWork {
  uint64_t bytesMarked = 0;
  uint64_t ticks = 0;
  static CollectorWork of(tq::Collector& c) {
    const tq::CollectionPolicy& p = c.policy();
    CollectorWork w;
    w.bytesMarked = p.bytesMarkedTotal;
    for (uint64_t b : p.bytesMarked) w.bytesMarked += b;
    for (int e : {tq::kEndStartIncrementalMark, tq::kEndIncrementalMark, tq::kEndFinalRootAndStackScan,
                  tq::kEndFinalizeAndSweep, tq::kEndFinalizeAndSweepNoShrink, tq::kEndReapZCT})
      w.ticks += p.counters[e].total;
    return w;
  }
};

// `resolve`, when given, names a public type the measure resolves after the
// read (for names only resolution looks up).
void readBlock(benchmark::State& state, const bw::Bytes& block, const char* resolve) {
  uint64_t allocated = 0, marked = 0, collectorTicks = 0;
  for (auto _ : state) {
    // The fixture's builtin library and its teardown are not part of the
    // measure.
    state.PauseTiming();
    auto f = std::make_unique<BlockFixture>();
    state.ResumeTiming();
    uint64_t before = f->collector.bytesAllocatedTotal();
    CollectorWork work = CollectorWork::of(f->collector);
    benchmark::DoNotOptimize(f->read(block));
    if (resolve) f->type(resolve)->resolveWithBases(&f->raiser);
    allocated = f->collector.bytesAllocatedTotal() - before;
    CollectorWork done = CollectorWork::of(f->collector);
    marked += done.bytesMarked - work.bytesMarked;
    collectorTicks += done.ticks - work.ticks;
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
  state.counters["block_bytes"] = double(block.size());
  // Collected bytes made per byte of input while reading.
  state.counters["gc_bytes_per_byte"] = double(allocated) / double(block.size());
  // Bytes the collector marked per byte of input, and the share of the
  // measured time its cycles took: the collector's policy lowers its load
  // factor as the heap grows, so larger blocks pay more marking per byte.
  double iterations = double(state.iterations());
  state.counters["marked_per_byte"] = double(marked) / iterations / double(block.size());
  state.counters["gc_ns_per_byte"] = double(collectorTicks) / double(tq::gcfloor::ticksPerSecond()) * 1e9 /
                                     iterations / double(block.size());
  state.counters["sec_per_byte"] =
      benchmark::Counter(double(block.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

void readShape(benchmark::State& state, const Shape& shape, const char* resolve = nullptr) {
  readBlock(state, blockOfSize(shape, size_t(state.range(0))), resolve);
}

namespace shapes = tq::testing::shapes;

// C1 extends Object, ..., Cn-1, "Last": each class adds a slot and a method
// of its own, so every class's bindings build looks names up along the chain
// and inherits the slot and method tables of all above it.
bw::Bytes chainWithMembers(int n) {
  bw::BlockWriter w;
  auto& p = w.pool();
  std::string base = "Object";
  for (int i = 1; i <= n; ++i) {
    std::string name = i == n ? "Last" : "C" + std::to_string(i);
    bw::ClassDesc c = BlockFixture::newClass(w, name, base);
    c.instanceTrait(bw::Trait::slot(p.publicName("s" + std::to_string(i)), 0));
    c.instanceTrait(bw::Trait::method(p.publicName("m" + std::to_string(i)),
                                      w.addMethod(bw::MethodDesc())));
    w.addClass(c);
    base = name;
  }
  BlockFixture::addScript(w);
  return w.finish();
}

void BM_ReadChain(benchmark::State& state) {
  readShape(state, shapes::chain);
}
void BM_ReadNestedVectors(benchmark::State& state) {
  readShape(state, shapes::nestedVectors);
}
void BM_ReadTypeNames(benchmark::State& state) {
  readShape(state, shapes::typeNames);
}
void BM_ReadInterfaces(benchmark::State& state) {
  readShape(state, shapes::interfaces);
}
void BM_ReadChainWithInterfaces(benchmark::State& state) {
  readShape(state, shapes::chainWithInterfaces);
}
void BM_ReadSetInterfaces(benchmark::State& state) {
  readShape(state, shapes::setInterfaces);
}
void BM_ResolveSetSlots(benchmark::State& state) {
  readShape(state, shapes::setSlots, "C");
}
void BM_ResolveChainToLast(benchmark::State& state) {
  readShape(state, shapes::chainToLast, "Last");
}
void BM_ResolveInterfaceChain(benchmark::State& state) {
  readShape(state, shapes::interfaceChain, "Impl");
}
void BM_ResolveSameNameInterfaces(benchmark::State& state) {
  readShape(state, shapes::sameNameInterfaces, "C");
}
void BM_ResolveChainWithMembers(benchmark::State& state) {
  readShape(state, chainWithMembers, "Last");
}
// Sized by levels, not bytes: 1,000 to 8,000 levels of two interfaces
// each extending both of the level below; sec_per_byte should stay within
// 2x across the levels.
void BM_ResolveInterfaceDiamonds(benchmark::State& state) {
  readBlock(state, shapes::interfaceDiamonds(int(state.range(0))), "Impl");
}

#define SIZES Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ReadChain)->SIZES;
BENCHMARK(BM_ReadNestedVectors)->SIZES;
BENCHMARK(BM_ReadTypeNames)->SIZES;
BENCHMARK(BM_ReadInterfaces)->SIZES;
BENCHMARK(BM_ReadChainWithInterfaces)->SIZES;
BENCHMARK(BM_ReadSetInterfaces)->SIZES;
BENCHMARK(BM_ResolveSetSlots)->SIZES;
BENCHMARK(BM_ResolveChainToLast)->SIZES;
BENCHMARK(BM_ResolveInterfaceChain)->SIZES;
BENCHMARK(BM_ResolveSameNameInterfaces)->SIZES;
BENCHMARK(BM_ResolveChainWithMembers)->SIZES;
BENCHMARK(BM_ResolveInterfaceDiamonds)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_block_reading
