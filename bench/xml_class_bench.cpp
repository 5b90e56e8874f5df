// The XML classes on the declared library's toplevel: describeType of the
// class XML with its K3 members shown (flags 1534: about 50 members and
// bases over both sides) beside the two describeTypeJSON calls it makes
// (the trees the XML form is built from), and
// the 1 MB catalog of xml_bench read by `new XML(text)`, printed by
// `toXMLString()` (prettyPrinting off) and searched by `x..*::b`, beside the
// node-level parse the class calls (the class's own overhead). Node 20 has
// no XML, so there is no Node peer; xml_bench holds the libxml2 ratios.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "builtin_world.h"
#include "vm/builtins/describe/describe_type.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/builtins/xml/xml_parser.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"

namespace bench_xml_class {

namespace {

using namespace tq;

// A toplevel and a script frame that set the default XML namespace, as
// compiled code runs XML operations.
struct World : BuiltinWorld {
  World() {
    frame = std::make_unique<CallFrameScope>(&core, 0);
    frame->link().setDefaultXmlNamespace(t()->publicNamespace());
    Atom c = t()->builtinClass(XMLClass::kClassNumber)->toAtom();
    t()->setPublicProperty(c, "prettyPrinting", kFalseAtom);
  }
  ~World() { frame.reset(); }
  std::unique_ptr<CallFrameScope> frame;
};

World& world() {
  static World* w = new World();
  return *w;
}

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

String* source() {
  static GCRootRC<String>* root = nullptr;
  if (!root) {
    World& w = world();
    std::string d = catalog();
    root = new GCRootRC<String>(
        w.heap.c(), String::createUTF8(&w.core, reinterpret_cast<const uint8_t*>(d.data()), int32_t(d.size())));
  }
  return root->get();
}

Atom newXML(World& w, Atom text) {
  Atom argv[2] = {kUndefinedAtom, text};
  return w.t()->builtinClass(XMLClass::kClassNumber)->construct(1, argv);
}

Atom describeTypeFunction(World& w) {
  ScriptObject* g = w.t()->builtinGlobal();
  String* n = w.core.internStringLatin1("describeType");
  Namespace* ns = nullptr;
  g->traits()->fetchBindings()->findByName(n, &ns);
  return w.t()->getProperty(g->toAtom(), Multiname(ns, n), w.t()->vtableOf(g->toAtom()));
}

void BM_DescribeTypeXml(benchmark::State& state) {
  World& w = world();
  GCRootRC<ScriptObject> fn(w.heap.c(), static_cast<ScriptObject*>(atomPointer(describeTypeFunction(w))));
  GCRootRC<ScriptObject> x(w.heap.c(), w.t()->builtinClass(XMLClass::kClassNumber));
  Atom last = kUndefinedAtom;
  for (auto _ : state) {
    Atom argv[3] = {kUndefinedAtom, x->toAtom(), atomFromInt32(1534)};
    benchmark::DoNotOptimize(last = fn->call(2, argv));
  }
  // The elements of the description: one per member and base, on the class
  // side and in the factory (the instance side).
  if (XMLObject* d = XMLObject::asXML(last)) {
    const XMLTreeNode* n = d->node();
    const XMLTreeNode* factory = n->childAt(n->numChildren() - 1);
    state.counters["elements"] = double(n->numChildren() - 1 + factory->numChildren());
  }
}
BENCHMARK(BM_DescribeTypeXml)->Unit(benchmark::kMicrosecond);

void BM_DescribeTypeJSON(benchmark::State& state) {
  World& w = world();
  GCRootRC<ScriptObject> x(w.heap.c(), w.t()->builtinClass(XMLClass::kClassNumber));
  for (auto _ : state) {
    benchmark::DoNotOptimize(describeTypeJSON(w.t(), x->toAtom(), 1534));
    benchmark::DoNotOptimize(describeTypeJSON(w.t(), x->toAtom(), 1534 | describe_flags::kUseITraits));
  }
}
BENCHMARK(BM_DescribeTypeJSON)->Unit(benchmark::kMicrosecond);

void BM_NewXMLCatalog(benchmark::State& state) {
  World& w = world();
  String* s = source();
  for (auto _ : state) benchmark::DoNotOptimize(newXML(w, s->toAtom()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->length()));
}
BENCHMARK(BM_NewXMLCatalog)->Unit(benchmark::kMillisecond);

void BM_NodeParseCatalog(benchmark::State& state) {
  World& w = world();
  String* s = source();
  XMLParseOptions o;
  o.settings.prettyPrinting = false;
  o.defaultNamespace = w.t()->publicNamespace();
  o.publicNamespace = w.t()->publicNamespace();
  for (auto _ : state) benchmark::DoNotOptimize(parseXML(w.t(), s, o));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->length()));
}
BENCHMARK(BM_NodeParseCatalog)->Unit(benchmark::kMillisecond);

void BM_ToXMLStringCatalog(benchmark::State& state) {
  World& w = world();
  GCRootRC<ScriptObject> x(w.heap.c(), static_cast<ScriptObject*>(atomPointer(newXML(w, source()->toAtom()))));
  for (auto _ : state) benchmark::DoNotOptimize(XMLObject::asXML(x->toAtom())->toXMLString());
}
BENCHMARK(BM_ToXMLStringCatalog)->Unit(benchmark::kMillisecond);

void BM_DescendantsCatalog(benchmark::State& state) {
  World& w = world();
  GCRootRC<ScriptObject> x(w.heap.c(), static_cast<ScriptObject*>(atomPointer(newXML(w, source()->toAtom()))));
  // x..*::b (the catalog's elements are in its default namespace).
  Multiname b(static_cast<Namespace*>(nullptr), w.core.internStringLatin1("b"));
  for (auto _ : state) benchmark::DoNotOptimize(x->getDescendants(b));
}
BENCHMARK(BM_DescendantsCatalog)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_xml_class

BENCHMARK_MAIN();
