// The script library's XMLDocument parsing and printing a 20 MB text in a
// movie's toplevel (new XMLDocument(text), then toString), beside
// libxml2's xmlReadMemory + xmlDocDumpMemory on the same bytes. Python's
// minidom is timed by script2_xml_peer.py on the text BM_WriteDocument
// leaves in /tmp (its path as the first argument).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/library/api_library.h"
#include "document_movie.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace bench_xml_document {

namespace {

using namespace tq;

constexpr uint32_t kXmlDocument = 387;

// The text of script2_xml_bench.cpp: records with attributes, entities,
// CDATA and nesting, to 20 MB.
const std::string& text() {
  static const std::string t = [] {
    std::string s = "<?xml version=\"1.0\"?><catalog>";
    for (int i = 0; s.size() < (20u << 20); ++i) {
      s += "<book id=\"bk" + std::to_string(i) + "\" lang=\"en\"><title>XML &amp; You, part " + std::to_string(i) +
           "</title><author>Gambardella, Matthew</author><price cur=\"USD\">44.95</price>"
           "<notes><![CDATA[<raw> & text]]></notes><empty/></book>";
    }
    return s + "</catalog>";
  }();
  return t;
}

struct World {
  World() {
    if (!processHeap()) heapInit(HeapConfig());
    api_library::registerWithPlayer();
    registerMovieRecord(&testdoc::gen::kRecord);
    platform = std::make_unique<HeadlessPlatformPlayer>(&clock);
    player = createPlayer(&globals, nullptr, nullptr, platform.get(), makePlayerScriptCore);
    scope = std::make_unique<CollectorEnterScope>(player->collector());
    file = tq::bench_support::documentMovie(testdoc::gen::kRecord, "tq.testdoc.Doc");
    player->loadRootMovie(file.data(), file.size());
    runToFrame(*player->rootTimeline(), 0);
  }
  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player->scriptCore()); }
  Toplevel* top() { return core()->movieToplevel(player->rootTimeline()); }

  VirtualClock clock;
  CoreGlobals globals;
  std::unique_ptr<HeadlessPlatformPlayer> platform;
  CorePlayer* player = nullptr;
  std::unique_ptr<CollectorEnterScope> scope;
  std::vector<uint8_t> file;
};

World& world() {
  static World* w = new World();  // lives for the process
  return *w;
}

void BM_XmlDocumentParsePrint(benchmark::State& state) {
  World& w = world();
  const std::string& t = text();
  Atom source = w.core()->newStringUTF8(t.data(), int32_t(t.size()))->toAtom();
  // toString is called as a script's doc.toString() calls it, by its
  // binding: reading it as a value would make a method closure, which the
  // toplevel's recent-closure list keeps (and with it the whole document)
  // until the player's next frame prunes it, and this loop has no frames.
  const Multiname toString(w.core()->publicNamespace(), w.core()->internStringLatin1("toString"));
  Collector* gc = w.player->collector();
  int32_t printed = 0;
  for (auto _ : state) {
    Atom argv[2] = {kNullObjectAtom, source};
    Atom doc = w.core()->apiClass(w.top(), kXmlDocument)->construct(1, argv);
    Atom self[1] = {doc};
    Atom out = w.top()->callProperty(doc, toString, 0, self);
    printed = w.core()->atomToString(out)->length();
    benchmark::DoNotOptimize(out);
  }
  state.counters["printed"] = double(printed);
  // What the collector still holds after the last repetition: one document
  // and its text, not one per repetition.
  state.counters["heapMB"] = double(gc->bytesInUse()) / 1048576.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_XmlDocumentParsePrint)->Unit(benchmark::kMillisecond);

void BM_Libxml2ParsePrint(benchmark::State& state) {
  const std::string& t = text();
  int printed = 0;
  for (auto _ : state) {
    xmlDoc* x = xmlReadMemory(t.data(), int(t.size()), "b.xml", nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    xmlChar* out = nullptr;
    xmlDocDumpMemory(x, &out, &printed);
    benchmark::DoNotOptimize(out);
    xmlFree(out);
    xmlFreeDoc(x);
  }
  state.counters["printed"] = double(printed);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_Libxml2ParsePrint)->Unit(benchmark::kMillisecond);

// Leaves the text for the minidom peer.
void BM_WriteDocument(benchmark::State& state) {
  for (auto _ : state) std::ofstream("/tmp/xml_document_bench.xml", std::ios::binary) << text();
}
BENCHMARK(BM_WriteDocument)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_xml_document
