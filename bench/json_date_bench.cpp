// JSON parse and stringify of one 1.36 MB document, and 4096 Date
// constructions from components with their toUTCString text, on the
// declared library's toplevel. The Node peer (json_date_peer.js) times the
// same work on the same document, which this program writes to
// $TMPDIR/tq_json_bench_doc.json when it starts. Goals: JSON at most 1.0x
// Node, Date at most 2x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>

#include "vm/builtins/date/date_core.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/json/json.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "builtin_world.h"

namespace bench_json_date {

namespace {

using namespace tq;

using World = BuiltinWorld;

// Records of ids, names (some with escapes and non-ASCII text), numbers,
// flags, tag lists and nested points: about 1.36 MB.
std::string document() {
  std::mt19937 rng(1360);
  std::string d = "[";
  for (int i = 0; d.size() < 1360000; ++i) {
    if (i) d += ",";
    d += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(rng() % 100000);
    if (i % 7 == 0) d += " \\\"quoted\\\" caf\xC3\xA9";
    if (i % 11 == 0) d += "\\n\\u00e9";
    d += "\",\"score\":" + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 1000);
    d += ",\"ratio\":" + std::to_string(double(rng() % 1000000) / 7.0);
    d += ",\"active\":" + std::string(rng() % 2 ? "true" : "false") + ",\"parent\":null";
    d += ",\"tags\":[\"alpha\",\"beta" + std::to_string(rng() % 10) + "\",\"gamma\"]";
    d += ",\"at\":{\"x\":" + std::to_string(int(rng() % 2000) - 1000) + ",\"y\":" + std::to_string(rng() % 500) + "}}";
  }
  return d + "]";
}

const std::string& doc() {
  static const std::string d = [] {
    std::string s = document();
    std::ofstream(std::filesystem::temp_directory_path() / "tq_json_bench_doc.json", std::ios::binary) << s;
    return s;
  }();
  return d;
}

void BM_JsonParse(benchmark::State& state) {
  World w;
  String* text = w.core.newStringUTF8(doc().data(), int32_t(doc().size()));
  GCRootRC<String> keep(w.heap.c(), text);
  for (auto _ : state) benchmark::DoNotOptimize(jsonParse(w.top->get(), text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc().size()));
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

void BM_JsonStringify(benchmark::State& state) {
  World w;
  Atom value = parseJSONText(w.top->get(), doc());
  ScriptObject* holder = static_cast<ScriptObject*>(atomPointer(value));
  GCRootRC<ScriptObject> keep(w.heap.c(), holder);
  for (auto _ : state)
    benchmark::DoNotOptimize(jsonStringify(w.top->get(), value, nullptr, nullptr, nullptr, nullptr));
}
BENCHMARK(BM_JsonStringify)->Unit(benchmark::kMillisecond);

// 4096 dates from components (local time) and their UTC text.
void BM_Date4096ToUTCString(benchmark::State& state) {
  size_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) {
      double t = date::timeClip(date::fromComponents(false, 1990 + i % 40, i % 12, 1 + i % 28, i % 24, i % 60, i % 60, i));
      total += date::format(t, 6).size();
    }
  }
  benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_Date4096ToUTCString)->Unit(benchmark::kMillisecond);

// The same through the declared class, as script does it: new Date(...)
// with seven arguments, then the toUTCString found on the instance.
void BM_DateClass4096ToUTCString(benchmark::State& state) {
  World w;
  Toplevel* top = w.top->get();
  ClassClosure* dc = top->builtinClass(DateObject::kClassNumber);
  size_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) {
      double c[7] = {double(1990 + i % 40), double(i % 12), double(1 + i % 28), double(i % 24), double(i % 60),
                     double(i % 60), double(i)};
      Atom argv[8] = {kNullObjectAtom};
      for (int k = 0; k < 7; ++k) argv[k + 1] = atomFromDouble(w.heap.c(), c[k]);
      Atom d = dc->construct(7, argv);
      Atom fn = top->getPublicProperty(d, "toUTCString");
      Atom self[1] = {d};
      total += size_t(static_cast<String*>(atomPointer(static_cast<ScriptObject*>(atomPointer(fn))->call(0, self)))
                          ->length());
    }
  }
  benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_DateClass4096ToUTCString)->Unit(benchmark::kMillisecond);

// 300,000 rounds of getFullYear, getHours and getDate on one date, in
// local time, through the declared class as script calls them (each method
// found once on the instance, as a script's loop keeps it): the zone
// offset and the calendar fields per call.
void BM_DateLocalGetters(benchmark::State& state) {
  World w;
  Toplevel* top = w.top->get();
  ClassClosure* dc = top->builtinClass(DateObject::kClassNumber);
  Atom argv[2] = {kNullObjectAtom, atomFromDouble(w.heap.c(), 1e12)};
  Atom d = dc->construct(1, argv);
  GCRootRC<ScriptObject> keep(w.heap.c(), static_cast<ScriptObject*>(atomPointer(d)));
  ScriptObject* getters[3];
  const char* names[3] = {"getFullYear", "getHours", "getDate"};
  for (int k = 0; k < 3; ++k) getters[k] = static_cast<ScriptObject*>(atomPointer(top->getPublicProperty(d, names[k])));
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < 300000; ++i) {
      for (ScriptObject* g : getters) {
        Atom self[1] = {d};
        Atom r = g->call(0, self);
        sum += atomIsInteger(r) ? double(atomGetInt(r)) : atomDoubleValue(r);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DateLocalGetters)->Unit(benchmark::kMillisecond);

// The same three getters as the instance's own natives, which typed code
// binds to (no look-up, no call through a function object).
void BM_DateObjectLocalGetters(benchmark::State& state) {
  World w;
  Toplevel* top = w.top->get();
  ClassClosure* dc = top->builtinClass(DateObject::kClassNumber);
  Atom argv[2] = {kNullObjectAtom, atomFromDouble(w.heap.c(), 1e12)};
  auto* d = static_cast<DateObject*>(atomPointer(dc->construct(1, argv)));
  GCRootRC<ScriptObject> keep(w.heap.c(), d);
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < 300000; ++i) {
      sum += d->getFullYear() + d->getHours() + d->getDate();
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DateObjectLocalGetters)->Unit(benchmark::kMillisecond);

// The same fields from the date core alone (no call through the class).
void BM_DateCoreLocalFields(benchmark::State& state) {
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < 300000; ++i)
      sum += date::component(1e12, 8) + date::component(1e12, 12) + date::component(1e12, 10);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DateCoreLocalFields)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_json_date
