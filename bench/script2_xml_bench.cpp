// The older engine's XML documents: parsing and printing a 20 MB text
// with the script-2 document records (`net/script2xml`) beside libxml2's
// xmlReadMemory + xmlDocDumpMemory on the same bytes. Python's minidom
// does the same in script2_xml_peer.py (its own CPU time, median of its
// rounds), over the text BM_WriteDocument leaves in /tmp.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "net/script2xml/xml_node_core.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace {

using namespace tq;
using namespace tq::script2;

// Times a parse followed by a full print of one generated catalog, through the script-2 document
// records and through libxml2. Both sides read the same cached string and count throughput on its
// input bytes, so their rates compare directly. The script-2 side runs in a World built on first
// use, whose host runs no script: it drops call arguments and returns empty values.
class BenchHost final : public Script2Host {
 public:
  int movieVersion() override { return 8; }
  bool callFunction(Script2Object*, Script2Object*, uint32_t argc) override {
    // The arguments must leave the stack though nothing is called; the clamp keeps argc 3 over 2
    // entries from dropping more than is there.
    rt->argumentStack().drop(std::min(argc, rt->argumentStack().length()));
    return false;
  }
  Script2Value boxPrimitive(const Script2Value&) override { return Script2Value(); }
  Script2Runtime* rt = nullptr;
};

struct World {
  World() {
    heapInit(HeapConfig());
    collector = new Collector();
    scope = new CollectorEnterScope(collector);
    runtime = new Script2Runtime(collector, &host);
    // The runtime takes the host's address first, so the host's pointer back can only be set here;
    // callFunction dereferences it.
    host.rt = runtime;
  }
  Collector* collector;
  CollectorEnterScope* scope;
  BenchHost host;
  Script2Runtime* runtime;
};

World& world() {
  // Never deleted, so the collector and its enter scope last for the whole process.
  static World* w = new World();
  return *w;
}

// Records with attributes, entities, CDATA and nesting, to 20 MB.
const std::string& text() {
  static const std::string t = [] {
    std::string s = "<?xml version=\"1.0\"?><catalog>";
    // The size is tested before each record, so the text passes 20,971,520 bytes by less than one
    // record, plus the closing tag.
    for (int i = 0; s.size() < (20u << 20); ++i) {
      s += "<book id=\"bk" + std::to_string(i) + "\" lang=\"en\"><title>XML &amp; You, part " + std::to_string(i) +
           "</title><author>Gambardella, Matthew</author><price cur=\"USD\">44.95</price>"
           "<notes><![CDATA[<raw> & text]]></notes><empty/></book>";
    }
    return s + "</catalog>";
  }();
  return t;
}

void BM_Script2DocumentParsePrint(benchmark::State& state) {
  World& w = world();
  Script2Runtime& rt = *w.runtime;
  const std::string& t = text();
  // Rooted because every iteration reads this string again while allocating a new document.
  GCRoot<Script2String> source(w.collector, Script2String::fromUtf8(rt, t.c_str(), 8));
  size_t printed = 0;
  for (auto _ : state) {
    script2xml::XmlDocumentCore* doc = script2xml::XmlDocumentCore::create(rt);
    script2xml::parseDocument(rt, doc, source.get(), false, 8, false);
    printed = script2xml::serializeNode(rt, doc).size();
    benchmark::DoNotOptimize(printed);
  }
  state.counters["printed"] = double(printed);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_Script2DocumentParsePrint)->Unit(benchmark::kMillisecond);

void BM_Libxml2ParsePrint(benchmark::State& state) {
  const std::string& t = text();
  int printed = 0;
  for (auto _ : state) {
    xmlDoc* x = xmlReadMemory(t.data(), int(t.size()), "b.xml", nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    xmlChar* out = nullptr;
    xmlDocDumpMemory(x, &out, &printed);
    benchmark::DoNotOptimize(out);
    // The dump buffer is the caller's and separate from the tree, so both are freed each round,
    // inside the timing.
    xmlFree(out);
    xmlFreeDoc(x);
  }
  state.counters["printed"] = double(printed);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_Libxml2ParsePrint)->Unit(benchmark::kMillisecond);

// Leaves the text for the minidom peer.
void BM_WriteDocument(benchmark::State& state) {
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // iteration ends.
  for (auto _ : state) std::ofstream("/tmp/script2_xml_bench.xml", std::ios::binary) << text();
}
BENCHMARK(BM_WriteDocument)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
