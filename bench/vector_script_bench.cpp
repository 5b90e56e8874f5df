// The vector classes' script half in the declared builtin library, called as
// script calls a typed method (the K3 method by name): join of 10^5 ints in
// a Vector.<int> and in an Array, and indexOf of a missing value over 10^6
// Numbers in a Vector.<Number>. The peers are Node's Array join and
// Float64Array indexOf in bench/vector_peer.js.
#include <benchmark/benchmark.h>

#include <memory>

#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/json/json_class.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "builtin_world.h"

namespace bench_vector_script {

namespace {

using namespace tq;

struct World : BuiltinWorld {
  // The K3 method `name` of the receiver, called with the arguments.
  Atom k3(Atom receiver, const char* name, Atom arg = kUndefinedAtom, int32_t argc = 0) {
    Namespace* ns = dynamic_cast<JSONClass*>(t()->builtinClass(38))->toJSONNamespace();
    Multiname m(ns, core.internStringLatin1(name));
    Atom argv[2] = {receiver, arg};
    return t()->callProperty(receiver, m, argc, argv);
  }
};

void BM_VectorIntJoin1e5(benchmark::State& state) {
  World w;
  VectorInstanceBase* v = newVectorOf(w.t(), w.t()->builtinClass(builtin_classes::kInt), 0);
  GCRootRC<ScriptObject> keep(w.heap.c(), v);
  for (int32_t k = 0; k < 100000; ++k) v->setUintProperty(uint32_t(k), atomFromInt32(k));
  for (auto _ : state) benchmark::DoNotOptimize(w.k3(v->toAtom(), "join"));
}
BENCHMARK(BM_VectorIntJoin1e5)->Unit(benchmark::kMillisecond);

void BM_ArrayJoin1e5(benchmark::State& state) {
  World w;
  ArrayObject* a = arrayClassOf(w.t())->newArray();
  GCRootRC<ScriptObject> keep(w.heap.c(), a);
  for (int32_t k = 0; k < 100000; ++k) a->setUintProperty(uint32_t(k), atomFromInt32(k));
  for (auto _ : state) benchmark::DoNotOptimize(w.k3(a->toAtom(), "join"));
}
BENCHMARK(BM_ArrayJoin1e5)->Unit(benchmark::kMillisecond);

void BM_VectorNumberIndexOf1e6(benchmark::State& state) {
  World w;
  VectorInstanceBase* v = newVectorOf(w.t(), w.t()->builtinClass(builtin_classes::kNumber), 0);
  GCRootRC<ScriptObject> keep(w.heap.c(), v);
  for (int32_t k = 0; k < 1000000; ++k) v->setUintProperty(uint32_t(k), atomFromDouble(w.heap.c(), k + 0.5));
  Atom missing = atomFromDouble(w.heap.c(), -1);
  for (auto _ : state) benchmark::DoNotOptimize(w.k3(v->toAtom(), "indexOf", missing, 1));
}
BENCHMARK(BM_VectorNumberIndexOf1e6)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_vector_script
