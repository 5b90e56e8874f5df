// Lookups in the VM's value hash tables and name tables against
// std::unordered_map, and the cost of entering and leaving a try frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/names/name_table.h"
#include "vm/core/strings/string.h"
#include "vm/core/tables/atom_table_object.h"

namespace bench_value_tables {

namespace {

using namespace tq;

// Benchmarks that need a collector build their own Env, so no table or core carries over from one
// to the next. Tables are filled before the timed loop, which then cycles through the same 1,000
// keys and always hits; misses are not measured.
struct Env {
  Env() {
    if (!processHeap()) heapInit(HeapConfig());
    collector = std::make_unique<Collector>();
    scope = std::make_unique<CollectorEnterScope>(collector.get());
  }
  ~Env() {
    // The scope was opened on this collector, so it has to end before the collector is destroyed.
    scope.reset();
    collector.reset();
  }
  Collector* c() { return collector.get(); }
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
};

constexpr int kKeys = 1000;

void BM_AtomHashtableGet(benchmark::State& state) {
  Env env;
  AtomTableObject* t = AtomTableObject::create(env.c(), 8);
  for (int i = 0; i < kKeys; ++i) t->put(atomFromInt32(i * 7), atomFromInt32(i));
  int i = 0;
  for (auto _ : state) {
    // The index wraps at kKeys: i = 1001 looks up key 7. The map benchmark does the same
    // arithmetic, so its cost falls on both sides.
    benchmark::DoNotOptimize(t->get(atomFromInt32((i % kKeys) * 7)));
    ++i;
  }
  // Keeps t live to this point, so the compiler cannot drop the last stack reference while the
  // loop still runs.
  gcKeepAlive(t);
}
BENCHMARK(BM_AtomHashtableGet);

void BM_UnorderedMapGet(benchmark::State& state) {
  std::unordered_map<uint64_t, uint64_t> m;
  for (int i = 0; i < kKeys; ++i) m[atomFromInt32(i * 7)] = atomFromInt32(i);
  int i = 0;
  for (auto _ : state) {
    // The result is dereferenced without comparing it to end(), which holds only because every key
    // asked for was stored above.
    benchmark::DoNotOptimize(m.find(atomFromInt32((i % kKeys) * 7))->second);
    ++i;
  }
}
BENCHMARK(BM_UnorderedMapGet);

void BM_NameTableGet(benchmark::State& state) {
  Env env;
  StringCore core(env.c());
  String* empty = String::createLatin1(&core, "", 0);
  Namespace* pub = Namespace::create(env.c(), kUndefinedAtom, empty, kNamespacePublic, 0);
  NameTable* t = NameTable::create(env.c(), 8);
  std::vector<String*> names;  // the strings also stay on the stack through t
  String* keep[kKeys];
  for (int i = 0; i < kKeys; ++i) {
    std::string s = "name" + std::to_string(i);
    keep[i] = String::createLatin1(&core, s.c_str());
    // The shift binds tighter than the or, so i = 5 stores 42: the index above three low bits that
    // hold 2.
    t->put(keep[i], pub, uintptr_t(i) << 3 | 2);
  }
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t->get(keep[i % kKeys], pub));
    ++i;
  }
  gcKeepAlive(keep);
}
BENCHMARK(BM_NameTableGet);

class BenchCore final : public CallStackCore {
 public:
  // The root spans the whole object, base part included. As a member it is built after the base
  // and destroyed before it.
  explicit BenchCore(Collector* c) : CallStackCore(c), root_(c, this, sizeof(BenchCore)) {}

 private:
  CollectorRoot root_;
};

void BM_TryFrameEnterLeave(benchmark::State& state) {
  Env env;
  BenchCore core(env.c());
  // Nested inside an outer frame, as in a running script.
  TryFrame outer;
  outer.beginTry(&core);
  int x = 0;
  for (auto _ : state) {
    // The body never throws, so the loop measures the path without an exception and the empty
    // handler does not run.
    runTryCatch(
        &core, [&] { benchmark::DoNotOptimize(++x); }, [](Exception*) {});
  }
  outer.endTry();
}
BENCHMARK(BM_TryFrameEnterLeave);

}  // namespace

}  // namespace bench_value_tables
