// AMF0 of script-2 values: serializing and reading back an object graph of
// 10,000 members (each an object of three members, one a reference to one
// of 100 shared objects), the shape bench/amf_rtmp_peer.js gives Node's
// binary, reference-keeping graph serializer. The RTMP chunk throughput
// (writer, reader, memcpy ceiling) is measured by tq_bench_rtmp_chunks.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "net/amf/amf_host.h"
#include "net/amf/amf_serializer.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"

namespace bench_amf_rtmp {

namespace {

using namespace tq;
using namespace tq::script2;
using namespace tq::amf;

class BenchHost : public Script2Host {
 public:
  int movieVersion() override { return 8; }
  bool callFunction(Script2Object*, Script2Object*, uint32_t) override { return false; }
  Script2Value boxPrimitive(const Script2Value&) override { return Script2Value(); }
};

struct World {
  World() {
    if (!processHeap()) heapInit(HeapConfig());
    collector = std::make_unique<Collector>();
    scope = std::make_unique<CollectorEnterScope>(collector.get());
    runtime = std::make_unique<Script2Runtime>(collector.get(), &host);
    runtime->setAccessChecked(false);
  }
  ~World() {
    runtime.reset();
    scope.reset();
    collector.reset();
  }
  BenchHost host;
  AmfHost amfHost;
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
  std::unique_ptr<Script2Runtime> runtime;
};

constexpr int kMembers = 10000;
constexpr int kShared = 100;

// root = {m0: {i: 0, name: "item 0", ref: shared0}, ...}; shared k = {k, tag}.
Script2Value buildGraph(Script2Runtime& rt) {
  Script2Value root = Script2Value::fromObject(rt, Script2Object::create(rt, kMembers));
  // The shared objects are held by a script-2 array (collected memory), not
  // by a native container the collector cannot see.
  Script2Value shared = Script2Value::newArray(rt);
  for (int k = 0; k < kShared; ++k) {
    Script2Value s = Script2Value::newObject(rt);
    s.object()->setMemberByName("k", Script2Value::fromInt(rt, k));
    s.object()->setStringMemberByName("tag", "shared");
    shared.object()->push(s);
  }
  for (int i = 0; i < kMembers; ++i) {
    Script2Value o = Script2Value::newObject(rt);
    o.object()->setMemberByName("i", Script2Value::fromInt(rt, i));
    o.object()->setStringMemberByName("name", ("item " + std::to_string(i)).c_str());
    Script2Value ref;
    shared.object()->getElement(i % kShared, &ref);
    o.object()->setMemberByName("ref", ref);
    root.object()->setMemberByName(("m" + std::to_string(i)).c_str(), o);
  }
  return root;
}

std::vector<uint8_t> writeGraph(World& w, const Script2Value& root) {
  AmfSerializer s(*w.runtime, w.amfHost, false);
  Script2Value v = root;
  s.serialize(v, true);
  return {s.stream().buffer(), s.stream().buffer() + s.stream().position()};
}

void BM_Amf0WriteGraph(benchmark::State& state) {
  World w;
  Script2Value root = buildGraph(*w.runtime);
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out = writeGraph(w, root);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Amf0WriteGraph)->Unit(benchmark::kMillisecond);

void BM_Amf0ReadGraph(benchmark::State& state) {
  World w;
  std::vector<uint8_t> data;
  {
    Script2Value root = buildGraph(*w.runtime);
    data = writeGraph(w, root);
  }
  for (auto _ : state) {
    AmfSerializer s(data.data(), uint32_t(data.size()), *w.runtime, w.amfHost, false);
    Script2Value v;
    s.serialize(v, true);
    if (s.stream().error() || !v.object()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(v.word());
  }
  state.counters["bytes"] = double(data.size());
}
BENCHMARK(BM_Amf0ReadGraph)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_amf_rtmp
