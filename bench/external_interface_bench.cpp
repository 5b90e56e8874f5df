// ExternalInterface's marshalling: `_toJS` of an object of 10^4 mixed
// members (numbers, strings, Booleans, nulls and two-element arrays) beside
// Node's JSON.stringify of the same data (external_interface_peer.js), and
// `_toAS` of that object's XML form, the text parsed by the XML class and
// walked back into values, beside Python's
// xml.etree.ElementTree.fromstring and a walk of the same text
// (external_interface_peer.py). Ours is timed in CPU time (process
// clock) per iteration, as the peers time theirs; run the three
// alternated and compare medians. Also describeType with and without the
// class alias it adds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "api/glint/external/ExternalInterface.h"
#include "api/library/api_library.h"
#include "bodies/ExternalInterface.bodies.h"
#include "bodies/Package.bodies.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "headless_player_world.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/pool/abc_names.h"

namespace bench_external_interface {

namespace {

using namespace tq;
using api::glint_external::ExternalInterface;

constexpr uint32_t kExternalInterfaceClass = 792;
constexpr uint32_t kXmlClass = 40;
constexpr int kMembers = 10000;

class World : public HeadlessPlayerWorld {
 public:
  World() {
    top_ = std::make_unique<GCRoot<Toplevel>>(player_->collector(), core()->createPlayerToplevel());
  }
  ~World() { top_.reset(); }
  Toplevel* top() { return top_->get(); }
  ClassClosure* cls() { return core()->apiClass(top(), kExternalInterfaceClass); }
  // `body` in a frame of the class; a script error it raises is printed
  // and ends the row.
  template <class Body>
  void run(Body body) {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      pc::Frame f(cls()->vtable()->methodEnv(0));
      body(f, pc::NN<ExternalInterface::Class>{cls()});
      frame.endTry();
    } catch (const ScriptException& x) {
      frame.beginCatch();
      std::fprintf(stderr, "script error: %s\n", utf8Text(core()->atomToString(x.exception->value())).c_str());
      frame.endTry();
    }
  }

 private:
  std::unique_ptr<GCRoot<Toplevel>> top_;
};

World& world() {
  static World* w = new World();  // never destroyed: the collector outlives the process's statics
  return *w;
}

// The peers build the same object: member "m<i>" by i % 5.
pc::Value mixedObject(pc::Frame& f) {
  pc::Value o = f.construct(pc::Value::ofObject(f.toplevel()->builtinClass(builtin_classes::kObject)));
  for (int i = 0; i < kMembers; ++i) {
    const std::string key = "m" + std::to_string(i);
    pc::Value v;
    switch (i % 5) {
      case 0: v = f.number(i * 1.5); break;
      case 1: v = pc::Value::of(f.core()->newStringUTF8(("s" + std::to_string(i)).c_str())); break;
      case 2: v = pc::Value::of(i % 2 == 0); break;
      case 3: v = pc::Value::null(); break;
      default: v = f.newArray(i, pc::Value::of(f.core()->newStringUTF8("x"))); break;
    }
    f.setByValue(o, pc::Value::of(f.core()->newStringUTF8(key.c_str())), v);
  }
  return o;
}

void BM_ToJsOfMixedObject(benchmark::State& state) {
  World& w = world();
  w.run([&](pc::Frame& f, pc::NN<ExternalInterface::Class> self) {
    GCRootRC<ScriptObject> o(f.core()->collector(), mixedObject(f).object());
    size_t bytes = 0;
    for (auto _ : state) {
      String* s = api::impl::ExternalInterface_static__toJS(f, self, pc::Value::ofObject(o.get()));
      bytes = size_t(s->length());
      benchmark::DoNotOptimize(s);
    }
    state.counters["chars"] = double(bytes);
  });
}
BENCHMARK(BM_ToJsOfMixedObject)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ToAsOfMixedObjectXml(benchmark::State& state) {
  World& w = world();
  w.run([&](pc::Frame& f, pc::NN<ExternalInterface::Class> self) {
    GCRootRC<String> text(f.core()->collector(),
                        api::impl::ExternalInterface_static__toXML(f, self, mixedObject(f)));
    pc::Value xmlClass = pc::Value::ofObject(f.toplevel()->builtinClass(kXmlClass));
    for (auto _ : state) {
      pc::Value xml = f.callValue(xmlClass, pc::Value::null(), pc::Value::of(text.get()));
      benchmark::DoNotOptimize(api::impl::ExternalInterface_static__toAS(f, self, xml));
    }
    state.counters["chars"] = double(text.get()->length());
  });
}
BENCHMARK(BM_ToAsOfMixedObjectXml)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The XML class's parse of the same text alone: what of the row above is
// not `_toAS`'s own walk.
void BM_XmlParseOfMixedObjectXml(benchmark::State& state) {
  World& w = world();
  w.run([&](pc::Frame& f, pc::NN<ExternalInterface::Class> self) {
    GCRootRC<String> text(f.core()->collector(),
                          api::impl::ExternalInterface_static__toXML(f, self, mixedObject(f)));
    pc::Value xmlClass = pc::Value::ofObject(f.toplevel()->builtinClass(kXmlClass));
    for (auto _ : state) benchmark::DoNotOptimize(f.callValue(xmlClass, pc::Value::null(), pc::Value::of(text.get())));
  });
}
BENCHMARK(BM_XmlParseOfMixedObjectXml)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// describeType of glint.utils of a TextField (its description lists the
// members of TextField and of its bases: the "members" counter), its class
// given an alias, beside the same call with no alias registered: the
// builtin description and a registry look-up that finds nothing, without
// the alias attribute's store.
constexpr uint32_t kTextFieldClass = 529;

template <bool kWithAlias>
void describe(benchmark::State& state) {
  World& w = world();
  w.run([&](pc::Frame& f, pc::NN<ExternalInterface::Class>) {
    Toplevel* top = f.toplevel();
    ClassClosure* textField = w.core()->apiClass(top, kTextFieldClass);
    if (kWithAlias)
      top->registerClassAlias(f.core()->newStringUTF8("bench.Field"), textField);
    else
      top->dropClassAliases([](Traits*) { return true; });
    GCRootRC<ScriptObject> field(f.core()->collector(), f.construct(pc::Value::ofObject(textField)).object());
    pc::ObjectHandle x;
    for (auto _ : state) {
      x = api::impl::fn_describeType(f, pc::Value::null(), pc::Value::ofObject(field.get()));
      benchmark::DoNotOptimize(x);
    }
    const std::string text = utf8Text(f.toString(pc::Value::ofObject(x.p)));
    size_t members = 0;
    for (const char* tag : {"<method ", "<accessor ", "<variable ", "<constant "})
      for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) ++members;
    state.counters["members"] = double(members);
    state.counters["alias"] = text.find("alias=\"bench.Field\"") != std::string::npos;
  });
}
void BM_DescribeTypeWithAlias(benchmark::State& state) { describe<true>(state); }
void BM_DescribeTypeWithoutAlias(benchmark::State& state) { describe<false>(state); }
BENCHMARK(BM_DescribeTypeWithAlias)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DescribeTypeWithoutAlias)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

}  // namespace bench_external_interface
