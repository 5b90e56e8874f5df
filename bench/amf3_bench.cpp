// AMF3: writeObject and readObject of an array of 10^4 objects of one shape
// (an int, a string, a double, a Date and a short array each), the shared
// traits and repeated strings going by reference. amf3_peer.js times Node's
// v8.serialize/deserialize on the same graph (reported beside, no goal).
#include <benchmark/benchmark.h>

#include <string>

#include "builtin_world.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace bench_amf3 {

namespace {

using namespace tq;

// Owns the graph that both benchmarks serialize. The call frame is entered before the graph is
// built and left only after the graph's root is dropped, so the graph's whole life falls inside
// it.
struct World : BuiltinWorld {
  World() {
    frame = std::make_unique<CallFrameScope>(&core, 0);
    graph = std::make_unique<GCRootRC<ScriptObject>>(heap.c(), makeGraph(10000));
  }
  ~World() {
    graph.reset();
    frame.reset();
  }
  ArrayObject* newArray() {
    ClassClosure* a = t()->builtinClass(builtin_classes::kArray);
    return ArrayObject::create(a->instanceVTable(), a->prototype());
  }
  // Every object gets the same five names in the same order, so all share one shape. For i = 9: id
  // 9, name "grace" (9 % 8 = 1), score 2.35, when 1.6e12 + 9, tags [2, "t"].
  ScriptObject* makeGraph(uint32_t n) {
    ArrayObject* all = newArray();
    ClassClosure* oc = t()->objectClass();
    static const char* names[] = {"ada", "grace", "alan", "edsger", "barbara", "ken", "dennis", "niklaus"};
    for (uint32_t i = 0; i < n; ++i) {
      ScriptObject* o = ScriptObject::create(oc->instanceVTable(), oc->prototype());
      Atom v = o->toAtom();
      t()->setPublicProperty(v, "id", atomFromInt32(int32_t(i)));
      t()->setPublicProperty(v, "name", core.internStringLatin1(names[i % 8])->toAtom());
      // The 0.1 keeps every score fractional (0.1, 0.35, 0.6, 0.85, 1.1 and so on), so none could
      // be held as an integer.
      t()->setPublicProperty(v, "score", atomFromDouble(heap.c(), i * 0.25 + 0.1));
      t()->setPublicProperty(v, "when", DateObject::create(t(), 1.6e12 + i)->toAtom());
      // A new array for each object: the tags of i = 0 and i = 7 have equal contents but are
      // separate objects, unlike the repeated names.
      ArrayObject* tags = newArray();
      tags->setUintProperty(0, atomFromInt32(int32_t(i % 7)));
      tags->setUintProperty(1, core.internStringLatin1("t")->toAtom());
      t()->setPublicProperty(v, "tags", tags->toAtom());
      all->setUintProperty(i, v);
    }
    return all;
  }
  std::unique_ptr<CallFrameScope> frame;
  std::unique_ptr<GCRootRC<ScriptObject>> graph;
};

// Built on the first call and never deleted. Both benchmarks call it ahead of their loops, so
// building the graph is not timed.
World& world() {
  static World* w = new World();
  return *w;
}

void BM_Amf3Write10k(benchmark::State& state) {
  World& w = world();
  size_t bytes = 0;
  for (auto _ : state) {
    // A fresh byte array for each pass, so its construction and growth are part of the timed
    // write.
    ByteArrayObject* out = byteArrayClassOf(w.t())->constructNoArgs();
    out->writeObject(pc::Value::ofObject(w.graph->get()));
    bytes = out->get_length();
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Amf3Write10k)->Unit(benchmark::kMillisecond);

void BM_Amf3Read10k(benchmark::State& state) {
  World& w = world();
  ByteArrayObject* in = byteArrayClassOf(w.t())->constructNoArgs();
  // Roots the byte array for the whole run, since the reads below allocate and a collection must
  // not take it.
  GCRootRC<ScriptObject> keep(w.heap.c(), in);
  in->writeObject(pc::Value::ofObject(w.graph->get()));
  for (auto _ : state) {
    // Reading moves the position to the end of the object; without the rewind the second pass
    // would find no data left.
    in->set_position(0);
    benchmark::DoNotOptimize(in->readObject());
  }
}
BENCHMARK(BM_Amf3Read10k)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_amf3

BENCHMARK_MAIN();
