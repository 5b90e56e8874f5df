// XML: parse, print (prettyPrinting off), deep copy and a walk for the
// elements named "b", each beside libxml2 doing the same on the same bytes
// (xmlReadMemory, xmlNodeDump, xmlCopyNode, a child-pointer walk). Two
// documents: a 1 MB catalog (attributes, entities, two namespaces), a
// 5 MB wide and deep one and a chain of 40,000 namespace declarations. Our parse reads a String made once; libxml2 reads
// the UTF-8 bytes.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "netbase/markup/xml_tag_scanner.h"
#include "netbase/markup/xml_tag_scanner16.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/builtins/xml/xml_parser.h"
#include "vm/builtins/xml/xml_printer.h"
#include "vm/core/model/model_world.h"
#include "minor_faults.h"

namespace bench_xml {

namespace {

using namespace tq;

struct World : testing::ModelWorld {
  World() {
    setUp();
    collector_->setVerifyHeap(false);  // the tests' re-marking check
  }
};

// Made on first use and never deleted, so the collector outlives the static roots that source()
// registers with it.
World& world() {
  static World* w = new World();
  return *w;
}

// The size is tested before each book, so the text passes 1,048,576 bytes by less than one book
// plus the closing tag. Elements without a prefix, b included, fall in the default namespace
// urn:catalog, while p:price and p:currency fall in urn:price. The character reference is spelled
// in ASCII, which keeps the source bytes ASCII.
std::string catalog() {
  std::string s = "<catalog xmlns=\"urn:catalog\" xmlns:p=\"urn:price\">";
  for (int i = 0; s.size() < (1u << 20); ++i) {
    s += "<book id=\"bk" + std::to_string(i) + "\" lang=\"en\" p:currency=\"USD\">"
         "<title>XML &amp; You, part " + std::to_string(i) + "</title>"
         "<author>Gambardella, Matthew</author><p:price>44.95</p:price>"
         "<b>An in-depth look &lt;at&gt; creating applications &#x263A;.</b></book>";
  }
  return s + "</catalog>";
}

// Sections of chains 40 deep with three leaves at every level.
std::string wideDeep() {
  std::string s = "<root>";
  // Size is tested once per section, so a section is never cut short. Each one holds 40 levels and
  // 120 leaves, of which 80 are named b (one with text and one empty per level).
  for (int sec = 0; s.size() < (5u << 20); ++sec) {
    s += "<section n=\"" + std::to_string(sec) + "\">";
    for (int d = 0; d < 40; ++d)
      s += "<level d=\"" + std::to_string(d) + "\"><b>x</b><c k=\"v\">y</c><b/>";
    // Closing only after all 40 levels are open is what nests them; closing inside the loop above
    // would make them siblings.
    for (int d = 0; d < 40; ++d) s += "</level>";
    s += "</section>";
  }
  return s + "</root>";
}

// 40,000 nested elements, each in a namespace it declares itself (1.6 MB):
// the printer looks up every element's URI among all those in scope.
std::string nestedNamespaces() {
  // For i = 2 the loop opens p2:e and binds p2 to urn:2 on the same tag. No prefix or URI repeats,
  // so the innermost element has 40,000 declarations in scope.
  constexpr int kDepth = 40000;
  std::string s;
  for (int i = 0; i < kDepth; ++i) {
    std::string n = std::to_string(i);
    s += "<p" + n + ":e xmlns:p" + n + "=\"urn:" + n + "\">";
  }
  // End tags must run from the innermost outwards, or the text would not be well formed.
  for (int i = kDepth - 1; i >= 0; --i) s += "</p" + std::to_string(i) + ":e>";
  return s;
}

// The index is the benchmark's Arg: 0 catalog, 1 wide and deep, 2 namespaces. It is not checked,
// so register no other value. The first call builds all three texts, whichever is asked for, so
// call it before the timed loop.
const std::string& doc(int which) {
  static const std::string docs[3] = {catalog(), wideDeep(), nestedNamespaces()};
  return docs[which];
}

// Each String is made once and held by a root that is never freed, so the returned pointer may be
// used across collections caused by the benchmarks.
String* source(int which) {
  static GCRootRC<String>* roots[3] = {};
  if (!roots[which]) {
    World& w = world();
    const std::string& d = doc(which);
    roots[which] = new GCRootRC<String>(
        w.c(), String::createUTF8(w.core(), reinterpret_cast<const uint8_t*>(d.data()),
                                  int32_t(d.size())));
  }
  return roots[which]->get();
}

XMLParseOptions options() {
  XMLParseOptions o;
  o.settings.prettyPrinting = false;
  return o;
}

void BM_ParseOurs(benchmark::State& state) {
  World& w = world();
  String* s = source(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parseXML(w.top(), s, options()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc(int(state.range(0))).size()));
}
BENCHMARK(BM_ParseOurs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ParseLibxml2(benchmark::State& state) {
  const std::string& d = doc(int(state.range(0)));
  for (auto _ : state) {
    // XML_PARSE_HUGE lifts the default nesting limit, without which the 40,000 levels of document
    // 2 would be refused. The name b.xml only labels the input; no file is opened.
    xmlDoc* x = xmlReadMemory(d.data(), int(d.size()), "b.xml", nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    benchmark::DoNotOptimize(x);
    // Freeing is inside the timed loop, so this figure covers releasing the tree as well as
    // building it.
    xmlFreeDoc(x);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_ParseLibxml2)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PrintOurs(benchmark::State& state) {
  World& w = world();
  // The tree is parsed before timing starts and rooted because every print allocates on the same
  // heap.
  GCRoot<XMLTreeNode> tree(w.c(), parseXML(w.top(), source(int(state.range(0))), options()));
  // Read after the parse, so the counter reports only the printing loop's faults, averaged per
  // iteration.
  const long faults = bench::minorFaults();
  for (auto _ : state) benchmark::DoNotOptimize(xmlToXMLString(w.top(), tree.get(), options().settings));
  state.counters["faults"] = double(bench::minorFaults() - faults) / double(state.iterations());
}
BENCHMARK(BM_PrintOurs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PrintLibxml2(benchmark::State& state) {
  const std::string& d = doc(int(state.range(0)));
  xmlDoc* x = xmlReadMemory(d.data(), int(d.size()), "b.xml", nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
  const long faults = bench::minorFaults();
  for (auto _ : state) {
    // A fresh buffer per iteration makes its growth part of the measured work.
    xmlBuffer* b = xmlBufferCreate();
    // The two zeros are the indent level and the format switch: no indentation is added, matching
    // prettyPrinting off.
    xmlNodeDump(b, x, xmlDocGetRootElement(x), 0, 0);
    benchmark::DoNotOptimize(xmlBufferContent(b));
    xmlBufferFree(b);
  }
  state.counters["faults"] = double(bench::minorFaults() - faults) / double(state.iterations());
  xmlFreeDoc(x);
}
BENCHMARK(BM_PrintLibxml2)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CopyOurs(benchmark::State& state) {
  World& w = world();
  GCRoot<XMLTreeNode> tree(w.c(), parseXML(w.top(), source(int(state.range(0))), options()));
  for (auto _ : state)
    benchmark::DoNotOptimize(tree->deepCopy(w.top(), w.top()->publicNamespace(), true, true));
}
BENCHMARK(BM_CopyOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CopyLibxml2(benchmark::State& state) {
  const std::string& d = doc(int(state.range(0)));
  xmlDoc* x = xmlReadMemory(d.data(), int(d.size()), "b.xml", nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
  for (auto _ : state) {
    // The 1 asks for a recursive copy. The copy is not linked into the document, so xmlFreeDoc
    // would not release it and it needs its own xmlFreeNode.
    xmlNode* c = xmlCopyNode(xmlDocGetRootElement(x), 1);
    benchmark::DoNotOptimize(c);
    xmlFreeNode(c);
  }
  xmlFreeDoc(x);
}
BENCHMARK(BM_CopyLibxml2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FindBOurs(benchmark::State& state) {
  World& w = world();
  GCRoot<XMLTreeNode> tree(w.c(), parseXML(w.top(), source(int(state.range(0))), options()));
  String* b = w.core()->internStringLatin1("b");
  for (auto _ : state) {
    PointerList<const XMLTreeNode> work(w.c(), 64);
    work.add(tree.get());
    size_t found = 0;
    while (!work.isEmpty()) {
      const XMLTreeNode* n = work.removeLast();
      // Children are pushed last to first, so removeLast() visits them in document order: a book's
      // title is popped before its author. Testing i before the decrement lets the unsigned index
      // stop at 0 without wrapping.
      for (uint32_t i = n->numChildren(); i-- > 0;) {
        const XMLTreeNode* ch = n->childAt(i);
        if (!ch || !ch->isElement()) continue;
        // This compares pointers, not characters, so it relies on the tree's names being interned
        // as b is. The namespace is ignored, so the catalog's b elements count.
        if (ch->localName() == b) ++found;
        work.add(ch);
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindBOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Counts below n, not n itself, as the loop in BM_FindBOurs does. It takes one stack frame per
// nesting level: about 40 for document 1, but 40,000 if document 2 were registered.
size_t countB(xmlNode* n) {
  size_t found = 0;
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (xmlStrEqual(c->name, BAD_CAST "b")) ++found;
    found += countB(c);
  }
  return found;
}

void BM_FindBLibxml2(benchmark::State& state) {
  const std::string& d = doc(int(state.range(0)));
  xmlDoc* x = xmlReadMemory(d.data(), int(d.size()), "b.xml", nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
  for (auto _ : state) benchmark::DoNotOptimize(countB(xmlDocGetRootElement(x)));
  xmlFreeDoc(x);
}
BENCHMARK(BM_FindBLibxml2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The older engine's tag scanners over the same documents: the 16-bit
// member (UTF-16 units, positions, decoded attribute pairs) beside the
// 8-bit one (bytes, decoded copies), each reading every token.
void BM_Scan8Bit(benchmark::State& state) {
  const std::string& d = doc(int(state.range(0)));
  net::XmlTagScanner scanner;
  net::XmlToken token;
  for (auto _ : state) {
    // Starting again from the first byte each iteration; no length is passed, hence the
    // zero-terminated c_str().
    scanner.init(d.c_str(), 9, false, false, false);
    size_t tokens = 0;
    while (scanner.next(token, net::defaultXmlEntities()) == net::kXmlTokenRead) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_Scan8Bit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Scan16Bit(benchmark::State& state) {
  const std::string& d = doc(int(state.range(0)));
  // Widened outside the timed loop, one unit per byte, which is right only while the documents
  // stay ASCII.
  const std::u16string units(d.begin(), d.end());  // the documents are ASCII
  net::XmlTagScanner16 scanner;
  net::XmlToken16 token;
  for (auto _ : state) {
    scanner.init(units.data(), units.size(), 9, false, false);
    size_t tokens = 0;
    while (scanner.next(token) == net::kXmlTokenRead) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  // Counts source bytes, not the two bytes each unit occupies, so the rate compares directly with
  // BM_Scan8Bit.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_Scan16Bit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_xml
