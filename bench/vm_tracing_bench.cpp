// Mark rate of a heap of script objects (slots, dynamic tables, dispatch
// tables with their method environments) against a heap of plain linked
// 64-byte objects of the same size, both under full non-incremental marks.
// Run both in one process so the ratio compares like with like:
//   build/bench/tq_bench_vm_tracing
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_floor.h"
#include "vm/core/model/model_world.h"

namespace bench_vm_tracing {

namespace {

using namespace tq;
namespace bw = tq::blockwriter;

// Both heaps deal their objects out over this many chains, so the marker meets the same number of
// list heads in each. 200,000 script objects make 3,125 per chain.
constexpr int kChains = 64;
constexpr int kObjects = 200000;
constexpr int kTables = 60;
constexpr uint32_t kMethods = 600;

// Obj (dynamic): slots next:Object and n:int. Big: 600 methods.
struct VmHeap : testing::ModelWorld {
  ConstantPool* pool = nullptr;
  // The roots are held by pointer because they need the collector, which exists only once setUp
  // has run in the constructor body.
  std::unique_ptr<GCRoot<AbcEnv>> env;
  std::unique_ptr<GCRoot<ScopeChain>> scope;
  std::unique_ptr<testing::RcRoot<ClassClosure>> obj, big;
  std::vector<std::unique_ptr<testing::RcRoot<ScriptObject>>> heads;
  std::vector<std::unique_ptr<GCRoot<DispatchTable>>> tables;
  uint64_t heapBytes = 0;

  VmHeap() {
    CollectorConfig config;
    config.mode = 4;  // each collect() is one full mark
    setUp(config);
    c()->setVerifyHeap(false);
    bw::BlockWriter w;
    auto& p = w.pool();
    // Obj is added before Big, and the newClass calls below rely on that order: instanceTraits[0]
    // is Obj and instanceTraits[1] is Big.
    bw::ClassDesc oc(p.publicName("Obj"), w.addMethod({}), w.addMethod({}));
    oc.extends(p.publicName("Object"));
    oc.instanceTrait(bw::Trait::slot(p.publicName("next"), 1, p.publicName("Object")));
    oc.instanceTrait(bw::Trait::slot(p.publicName("n"), 2, p.publicName("int")));
    w.addClass(oc);
    bw::ClassDesc bc(p.publicName("Big"), w.addMethod({}), w.addMethod({}));
    bc.extends(p.publicName("Object"));
    for (uint32_t i = 0; i < kMethods; ++i)
      bc.instanceTrait(bw::Trait::method(p.publicName("m" + std::to_string(i)), w.addMethod({})));
    w.addClass(bc);
    w.addScript(bw::ScriptDesc(w.addMethod({})));
    pool = read(w.finish());
    env = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    scope = std::make_unique<GCRoot<ScopeChain>>(
        c(), ScopeChain::create(b->vtable(), env->get(), b->shape(), b, top()->publicNamespace()));
    obj = std::make_unique<testing::RcRoot<ClassClosure>>(
        c(), top()->newClass(pool->instanceTraits[0], top()->objectClass(), scope->get()));
    big = std::make_unique<testing::RcRoot<ClassClosure>>(
        c(), top()->newClass(pool->instanceTraits[1], top()->objectClass(), scope->get()));
    for (int i = 0; i < kChains; ++i) heads.push_back(std::make_unique<testing::RcRoot<ScriptObject>>(c()));
    Atom argv[1] = {kNullObjectAtom};
    Atom keys[4] = {str("a"), str("b"), str("c"), str("d")};
    for (int i = 0; i < kObjects; ++i) {
      auto* o = static_cast<ScriptObject*>(atomPointer(obj->get()->construct(0, argv)));
      auto& head = *heads[size_t(i % kChains)];
      // The new object points at the chain's current head, so object 64 links to object 0. The
      // first 64 objects find an empty head and store null.
      top()->setPublicProperty(o->toAtom(), "next", head.get() ? head->toAtom() : kNullObjectAtom);
      top()->setPublicProperty(o->toAtom(), "n", atomFromInt32(i));
      // Even keys (a and c) repeat the reference to the previous object and odd keys (b and d)
      // hold the integer, so the dynamic table mixes pointers with plain values.
      for (int k = 0; k < 4; ++k)
        o->setAtomProperty(keys[k], k & 1 ? atomFromInt32(i) : (head.get() ? head->toAtom() : kNullObjectAtom));
      // The head moves only after the links are stored. Moved earlier, the object would link to
      // itself and the rest of its chain would be lost.
      head = o;
    }
    DispatchTable* itable = big->get()->instanceVTable();
    for (int i = 0; i < kTables; ++i) {
      // Each pass builds a separate table from Big's traits and base. It shares Big's init, but
      // its method environments are resolved against a scope cloned for the new table. The root in
      // tables keeps it alive for the marks.
      DispatchTable* t = DispatchTable::create(top(), itable->traits(), itable->base());
      ScopeChain* s = itable->init()->scope();
      t->setInit(itable->init());
      t->resolveMethodEnvs(s->cloneWithNewVTable(t, s->abcEnv(), nullptr));
      tables.push_back(std::make_unique<GCRoot<DispatchTable>>(c(), t));
    }
    // Garbage left by the construction is collected first, so heapBytes counts what the timed
    // marks will find.
    c()->collect(true, true);
    heapBytes = c()->bytesInUse();
  }
  // The roots go before tearDown. Left to the members' own destructors, they would be released
  // only after tearDown had run.
  ~VmHeap() {
    tables.clear();
    heads.clear();
    big.reset();
    obj.reset();
    scope.reset();
    env.reset();
    tearDown();
  }
};

// Written by the script-object benchmark and read by the linked one, which is registered after it
// and sizes its heap to match.
uint64_t gVmHeapBytes = 0;

double timeCollect(Collector* c) {
  uint64_t t0 = gcfloor::ticks();
  c->collect(true, true);
  return double(gcfloor::ticks() - t0) / double(gcfloor::ticksPerSecond());
}

// The rate divides the bytes of all marks by the seconds timeCollect measured: a 100 MB heap
// marked 5 times in 0.5 s gives 1000 MB/s. Building the heap is not counted.
void BM_MarkRateScriptObjects(benchmark::State& state) {
  VmHeap heap;
  gVmHeapBytes = heap.heapBytes;
  double seconds = 0;
  for (auto _ : state) seconds += timeCollect(heap.c());
  state.counters["heapMB"] = double(heap.heapBytes) / double(1 << 20);
  state.counters["MB/s"] = double(heap.heapBytes) / double(1 << 20) * double(state.iterations()) / seconds;
}
BENCHMARK(BM_MarkRateScriptObjects)->Unit(benchmark::kMillisecond)->Iterations(5);

// The collector benchmark's heap: linked 64-byte objects on 64 chains, as
// many bytes as the script-object heap above.
void BM_MarkRateLinkedObjects(benchmark::State& state) {
  if (!processHeap()) heapInit(HeapConfig());
  CollectorConfig config;
  config.mode = 4;
  Collector c(config);
  CollectorEnterScope scope(&c);
  void* heads[kChains] = {};
  // The array is registered as a root because the chains hang from it alone. It is declared before
  // the root, so it outlives it.
  CollectorRoot root(&c, heads, sizeof heads);
  constexpr size_t kNode = 64;
  // The 64 MB fallback applies when the script-object benchmark has not run in this process, for
  // example under a filter. It gives 1,048,576 nodes, 16,384 per chain.
  size_t bytes = gVmHeapBytes ? gVmHeapBytes : size_t(64) << 20;
  for (size_t i = 0; i < bytes / kNode; ++i) {
    auto** n = static_cast<void**>(c.alloc(kNode, kGCContainsPointers));
    int chain = int(i % kChains);
    // The first word links to the chain's previous head and is stored through the write barrier.
    // The second holds only the index.
    gcWriteBarrier(&c, n, &n[0], heads[chain]);
    n[1] = reinterpret_cast<void*>(i);
    heads[chain] = n;
  }
  c.collect(true, true);
  double seconds = 0;
  for (auto _ : state) seconds += timeCollect(&c);
  state.counters["heapMB"] = double(c.bytesInUse()) / double(1 << 20);
  state.counters["MB/s"] = double(c.bytesInUse()) / double(1 << 20) * double(state.iterations()) / seconds;
}
BENCHMARK(BM_MarkRateLinkedObjects)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

}  // namespace bench_vm_tracing
