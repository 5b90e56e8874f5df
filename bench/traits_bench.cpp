// Subtype tests (display, secondary list with its caches) and reading and
// resolving a block of classes.
#include <benchmark/benchmark.h>

#include <string>

#include "vm/exec/reader/block_fixture.h"

namespace bench_traits {

namespace {

using tq::Traits;
using tq::testing::BlockFixture;
namespace bw = tq::blockwriter;

// Object <- C1 <- ... <- C12, with C3 implementing I1 and I2.
bw::Bytes chainBlock(int depth, int slotsPerClass) {
  bw::BlockWriter w;
  auto& p = w.pool();
  w.addClass(BlockFixture::newClass(w, "I1").withFlags(bw::instance_flags::kInterface));
  w.addClass(BlockFixture::newClass(w, "I2").withFlags(bw::instance_flags::kInterface));
  std::string base = "Object";
  // Each class extends the one written just before it, so base must be updated at the end of the
  // pass. With depth 12 the last class, C12, has twelve steps up to Object.
  for (int d = 1; d <= depth; ++d) {
    std::string name = "C" + std::to_string(d);
    bw::ClassDesc c = BlockFixture::newClass(w, name, base);
    if (d == 3) c.implements({p.publicName("I1"), p.publicName("I2")});
    for (int s = 0; s < slotsPerClass; ++s) {
      // Slot types cycle by index: two slots give int and String, six give int, String and Number
      // twice over.
      const char* type = s % 3 == 0 ? "int" : s % 3 == 1 ? "String" : "Number";
      c.instanceTrait(bw::Trait::slot(p.publicName(name + "_" + std::to_string(s)), 0,
                                      p.publicName(type)));
    }
    // Method names carry the class name (C1_m, C2_m), so no class in the chain overrides a method
    // of its base.
    c.instanceTrait(bw::Trait::method(p.publicName(name + "_m"), w.addMethod({})));
    w.addClass(c);
    base = name;
  }
  BlockFixture::addScript(w);
  return w.finish();
}

// The twelve-class chain, two slots a class, that the subtype benchmarks share. Each builds its
// own before the timed loop, so reading the block is not measured.
struct Chain {
  BlockFixture f;
  Chain() { f.read(chainBlock(12, 2)); }
};

void BM_SubtypeDisplay(benchmark::State& state) {
  Chain c;
  // C7 lies five levels below C2, so the answer is yes from class inheritance alone, with no
  // interface involved.
  Traits* sub = c.f.type("C7");
  Traits* super = c.f.type("C2");
  for (auto _ : state) benchmark::DoNotOptimize(sub->subtypeOf(super));
}
BENCHMARK(BM_SubtypeDisplay);

void BM_SubtypeDeepHitCache(benchmark::State& state) {
  Chain c;
  // The same pair is asked on each pass, C9 being three levels above C12, so a remembered hit can
  // answer from the second pass on.
  Traits* sub = c.f.type("C12");
  Traits* super = c.f.type("C9");
  for (auto _ : state) benchmark::DoNotOptimize(sub->subtypeOf(super));
}
BENCHMARK(BM_SubtypeDeepHitCache);

void BM_SubtypeInterfaceAlternating(benchmark::State& state) {
  // Two interfaces in turn: the hit cache misses every time and the
  // secondary list is scanned.
  Chain c;
  Traits* sub = c.f.type("C12");
  Traits* i1 = c.f.type("I1");
  Traits* i2 = c.f.type("I2");
  for (auto _ : state) {
    benchmark::DoNotOptimize(sub->subtypeOf(i1));
    benchmark::DoNotOptimize(sub->subtypeOf(i2));
  }
}
BENCHMARK(BM_SubtypeInterfaceAlternating);

void BM_SubtypeMissCache(benchmark::State& state) {
  Chain c;
  // C2 is above C3, the class that brings in I1, so the answer here is no each time.
  Traits* sub = c.f.type("C2");
  Traits* i1 = c.f.type("I1");
  for (auto _ : state) benchmark::DoNotOptimize(sub->subtypeOf(i1));
}
BENCHMARK(BM_SubtypeMissCache);

void BM_ReadBlock(benchmark::State& state) {
  // The bytes are made once, outside the timing. Making and destroying the fixture falls inside
  // it, since each pass needs a fixture that has not read the block yet.
  bw::Bytes block = chainBlock(int(state.range(0)), 6);
  for (auto _ : state) {
    BlockFixture f;
    benchmark::DoNotOptimize(f.read(block));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_ReadBlock)->Arg(12)->Arg(100);

void BM_ReadAndResolve(benchmark::State& state) {
  bw::Bytes block = chainBlock(int(state.range(0)), 6);
  // The deepest class, C12 or C100 by the argument. Asking for it with its bases takes in the
  // whole chain of classes.
  std::string last = "C" + std::to_string(state.range(0));
  for (auto _ : state) {
    BlockFixture f;
    f.read(block);
    f.type(last)->resolveWithBases(&f.raiser);
  }
}
BENCHMARK(BM_ReadAndResolve)->Arg(12)->Arg(100);

}  // namespace

}  // namespace bench_traits
