// Vectors and dictionaries: push of 10^6 ints into a Vector.<int>, the
// precompiled code's typed read loop, includes over 10^6 Numbers, the
// NUMERIC sort of 10^5 Numbers in a Vector.<Number> (the typed in-place
// sort, and the generic engine it must match for comparison), and Dictionary stores and reads with
// object keys; std::vector as the floor for push and reads. The peer is bench/vector_peer.js
// (Node's Array push, Int32Array reads, Float64Array sort and includes, Map).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/dictionary/dictionary.h"
#include "vm/builtins/vector/aot_vector.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/model_world.h"

namespace bench_vector {

namespace {

using namespace tq;

// The benchmarks share one World, built on first use with the native class records they need. Each
// takes its element count n from Arg. The push, sort and dictionary benchmarks make a new
// collection in each pass, while the read and includes ones fill theirs once and time only the
// access. Collector objects that must outlast a call are held in an RcRoot.
constexpr uint32_t kDictionarySlot = 37;

struct World : testing::ModelWorld {
  World() {
    // Static because the table below keeps its address. It is a copy with its own class number, so
    // the shared dictionary record stays unchanged.
    static const NativeClassRecord dictionary = [] {
      NativeClassRecord r = kDictionaryNativeClassRecord;
      r.classNumber = int32_t(kDictionarySlot);
      return r;
    }();
    nativeClassRecords = {{ArrayClass::kClassNumber, &kArrayNativeClassRecord},
                          {VectorClass::kClassNumber, &kVectorNativeClassRecord},
                          {ObjectVectorClass::kClassNumber, &kObjectVectorNativeClassRecord},
                          {IntVectorClass::kClassNumber, &kIntVectorNativeClassRecord},
                          {UIntVectorClass::kClassNumber, &kUIntVectorNativeClassRecord},
                          {DoubleVectorClass::kClassNumber, &kDoubleVectorNativeClassRecord},
                          {FloatVectorClass::kClassNumber, &kFloatVectorNativeClassRecord},
                          {kDictionarySlot, &dictionary}};
    // Runs after the table is filled, so the records are in place when the world is set up.
    setUp();
  }
  ~World() { tearDown(); }
  VectorFamilyClass* family(uint32_t n) { return vectorFamilyOf(top(), n); }
};

World& world() {
  // Allocated once and never deleted, so tearDown does not run for this shared instance and later
  // benchmarks can go on using it.
  static World* w = new World();
  return *w;
}

// The same 64-bit LCG as the peer.
std::vector<double> numbers(uint32_t n) {
  std::vector<double> out(n);
  // The fixed seed gives the same sequence on each call, so the typed and generic sorts work on
  // equal data.
  uint64_t x = 12345;
  for (uint32_t k = 0; k < n; ++k) {
    // Unsigned overflow wraps, which supplies the generator's modulus of 2^64.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // Dropping 11 bits leaves 53, which a double holds exactly. Dividing by 2^53 gives a value
    // from 0 up to but not including 1, then scaled to a range below 1e6.
    out[k] = double(x >> 11) / 9007199254740992.0 * 1e6;
  }
  return out;
}

void BM_IntVectorPush(benchmark::State& state) {
  World& w = world();
  const uint32_t n = uint32_t(state.range(0));
  for (auto _ : state) {
    // Created inside the loop, so each pass starts from an empty vector and its growth is timed.
    // Letting go of the root at the end of the pass is timed too.
    testing::RcRoot<ScriptObject> v(w.c(), w.family(IntVectorClass::kClassNumber)->createVector());
    auto* iv = static_cast<IntVectorObject*>(v.get());
    for (uint32_t k = 0; k < n; ++k) {
      Atom a = atomFromInt32(int32_t(k));
      iv->push(1, &a);
    }
    benchmark::DoNotOptimize(iv->length());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_IntVectorPush)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_StdVectorPush(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  for (auto _ : state) {
    // No reserve here, so the floor also pays for growing from empty.
    std::vector<int32_t> v;
    for (uint32_t k = 0; k < n; ++k) v.push_back(int32_t(k));
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_StdVectorPush)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_AotIntVectorGet(benchmark::State& state) {
  World& w = world();
  const uint32_t n = uint32_t(state.range(0));
  testing::RcRoot<ScriptObject> v(w.c(), w.family(IntVectorClass::kClassNumber)->createVector(n));
  // A precompiled body holds the vector in a local, as here.
  ScriptObject* o = v.get();
  for (auto _ : state) {
    // A 64-bit sum cannot overflow: 10^6 values of 32 bits stay near 2 * 10^15 at most. Using it
    // afterwards keeps the reads from being optimised away.
    int64_t sum = 0;
    // k stays below the vector's length, so only in-range reads are measured.
    for (uint32_t k = 0; k < n; ++k) sum += aotIntVectorGet(nullptr, o, k);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_AotIntVectorGet)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_StdVectorRead(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  std::vector<int32_t> v(n);
  for (auto _ : state) {
    int64_t sum = 0;
    for (uint32_t k = 0; k < n; ++k) sum += v[k];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_StdVectorRead)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_DoubleVectorIncludes(benchmark::State& state) {
  World& w = world();
  const uint32_t n = uint32_t(state.range(0));
  std::vector<double> data = numbers(n);
  testing::RcRoot<ScriptObject> v(w.c(), w.family(DoubleVectorClass::kClassNumber)->createVector(n));
  auto* dv = static_cast<DoubleVectorObject*>(v.get());
  for (uint32_t k = 0; k < n; ++k) dv->setAtUintIndex(k, data[k]);
  // numbers() yields nothing below zero, so -1 is never found and each search has to cover all n
  // elements.
  Atom missing = atomFromDouble(w.c(), -1.0);
  for (auto _ : state) benchmark::DoNotOptimize(dv->includes(missing));
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_DoubleVectorIncludes)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The family class's sort (typed) or Array's generic engine on the same vector.
void doubleVectorNumericSort(benchmark::State& state, bool generic) {
  World& w = world();
  const uint32_t n = uint32_t(state.range(0));
  std::vector<double> data = numbers(n);
  VectorFamilyClass* cls = w.family(DoubleVectorClass::kClassNumber);
  for (auto _ : state) {
    // The sort works in place, so a second pass over the same vector would get sorted input. Each
    // pass therefore refills a new vector with the unsorted data while the clock is stopped.
    state.PauseTiming();
    testing::RcRoot<ScriptObject> v(w.c(), cls->createVector(n));
    auto* dv = static_cast<DoubleVectorObject*>(v.get());
    for (uint32_t k = 0; k < n; ++k) dv->setAtUintIndex(k, data[k]);
    Atom option = atomFromInt32(16);
    // Both engines get the same one-element argument array, so they differ only in the code that
    // sorts.
    ArrayObject* args = arrayClassOf(w.top())->newArrayFromValues(&option, 1);
    state.ResumeTiming();
    if (generic)
      arrayClassOf(w.top())->_sort(dv->toAtom(), args);
    else
      cls->_sort(dv->toAtom(), args);
    // Reading an element back uses the sorted result. The root is released after this, with the
    // clock running, in both variants.
    benchmark::DoNotOptimize(dv->getAtUintIndex(0));
  }
}
void BM_DoubleVectorNumericSort(benchmark::State& state) {
  doubleVectorNumericSort(state, false);
}
void BM_DoubleVectorNumericSortGeneric(benchmark::State& state) {
  doubleVectorNumericSort(state, true);
}
BENCHMARK(BM_DoubleVectorNumericSort)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleVectorNumericSortGeneric)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DictionaryObjectKeys(benchmark::State& state) {
  World& w = world();
  const uint32_t n = uint32_t(state.range(0));
  ClassClosure* o = w.top()->objectClass();
  // The rooted array keeps the key objects reachable through all passes, and making them stays
  // outside the timed loop.
  testing::RcRoot<ScriptObject> keys(w.c(), arrayClassOf(w.top())->newArray(n));
  auto* ka = keys->toArrayObject();
  for (uint32_t k = 0; k < n; ++k) {
    // Built straight from Object's instance vtable and prototype, without calling a constructor
    // from here.
    Atom key = ScriptObject::create(o->instanceVTable(), o->prototype())->toAtom();
    ka->push(1, &key);
  }
  // With argc 0 the array still needs its receiver slot, which is null here.
  Atom argv[1] = {kNullObjectAtom};
  for (auto _ : state) {
    // A new dictionary per pass means the stores include the growth of its table, and construction
    // is timed as well.
    testing::RcRoot<ScriptObject> d(w.c(), static_cast<ScriptObject*>(atomPointer(
                                               w.top()->builtinClass(kDictionarySlot)->construct(0, argv))));
    auto* dict = static_cast<DictionaryObject*>(d.get());
    dict->init(false);
    for (uint32_t k = 0; k < n; ++k) dict->setAtomProperty(ka->getUintProperty(k), atomFromInt32(int32_t(k)));
    // Values run up to 99,999 and 100,000 of them are added, which can exceed 32 bits.
    int64_t sum = 0;
    for (uint32_t k = 0; k < n; ++k) sum += atomGetInt(dict->getAtomProperty(ka->getUintProperty(k)));
    benchmark::DoNotOptimize(sum);
  }
  // Each key counts twice, once for the store and once for the read: n = 100,000 reports 200,000
  // items per pass.
  state.SetItemsProcessed(int64_t(state.iterations()) * n * 2);
}
BENCHMARK(BM_DictionaryObjectKeys)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_vector

// Defines main for the program, so it may appear in only one of the files linked together. It runs
// the benchmarks registered in the others too.
BENCHMARK_MAIN();
