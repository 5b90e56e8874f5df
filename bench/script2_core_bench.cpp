// The script-2 language core on the sizes the peer comparisons use: the
// Array sort of 10^5 numbers (numeric option, and a comparator through the
// host), String split/indexOf/slice on 1 MB of text, Array join/slice of
// its pieces, toNumberSlow of 10^6 decimal texts, an inherited read up a
// 5-level prototype chain, and 10^6 getFullYear/getMonth calls. Each benchmark does the whole batch per
// iteration, as the peer's script does.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/heap/page_heap.h"
#include "script2/core/lookup.h"
#include "script2/natives/date_record.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/string.h"

namespace bench_script2_core {

namespace {

using namespace tq;
using namespace tq::script2;

// Calls native function objects through their dispatcher; the comparator
// function (peer 1) subtracts its two numbers.
class BenchHost : public Script2Host {
 public:
  Script2Runtime* rt = nullptr;
  int movieVersion() override { return 7; }
  bool callFunction(Script2Object* fn, Script2Object*, uint32_t argc) override {
    ValueStack& stack = rt->argumentStack();
    if (fn->extras() && fn->extras()->nativePeer == 1 && argc == 2) {
      uintptr_t a = stack.at(stack.length() - 1), b = stack.at(stack.length() - 2);
      double x = Script2Value::fromWord(a).doubleValue(), y = Script2Value::fromWord(b).doubleValue();
      stack.drop(2);
      stack.push(Script2Value::fromNumber(*rt, x - y));
      return false;
    }
    stack.drop(argc);
    return false;
  }
  Script2Value boxPrimitive(const Script2Value&) override { return Script2Value(); }
};

struct World {
  World() {
    if (!processHeap()) heapInit(HeapConfig());
    collector = std::make_unique<Collector>();
    scope = std::make_unique<CollectorEnterScope>(collector.get());
    runtime = std::make_unique<Script2Runtime>(collector.get(), &host);
    host.rt = runtime.get();
    runtime->setAccessChecked(false);
  }
  ~World() {
    runtime.reset();
    scope.reset();
    collector.reset();
  }
  BenchHost host;
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
  std::unique_ptr<Script2Runtime> runtime;
};

Script2Value callNative(Script2Runtime& rt, uint32_t classId, uint32_t method,
                        const Script2Value& self, std::vector<Script2Value> args) {
  Script2Value f;
  makeNativeFunction(rt, classId, method, false, &f);
  return callNativeFunction(rt, f.object(), self, args.data(), int32_t(args.size()), false);
}

void BM_SortNumeric(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  std::mt19937 rng(1);
  std::vector<double> xs(100000);
  for (double& x : xs) x = double(rng() % 1000000) / 7.0;
  for (auto _ : state) {
    state.PauseTiming();
    Script2Value a = Script2Value::newArray(rt);
    for (double x : xs) a.object()->push(Script2Value::fromNumber(rt, x));
    // Pushed elements wait as bare values; the sort writing them back makes
    // their records. Made here, so the sort alone is timed, as before.
    a.object()->used();
    state.ResumeTiming();
    callNative(rt, 252, 10, a, {Script2Value::fromInt(rt, 16)});
  }
}
BENCHMARK(BM_SortNumeric)->Unit(benchmark::kMillisecond);

void BM_SortComparator(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  std::mt19937 rng(1);
  std::vector<double> xs(100000);
  for (double& x : xs) x = double(rng() % 1000000) / 7.0;
  Script2Value cmp = Script2Value::newObject(rt);
  cmp.object()->setNativeDispatcher(&emptyNativeDispatch);
  cmp.object()->setNativePeer(1);
  for (auto _ : state) {
    state.PauseTiming();
    Script2Value a = Script2Value::newArray(rt);
    for (double x : xs) a.object()->push(Script2Value::fromNumber(rt, x));
    // Pushed elements wait as bare values; the sort writing them back makes
    // their records. Made here, so the sort alone is timed, as before.
    a.object()->used();
    state.ResumeTiming();
    callNative(rt, 252, 10, a, {cmp});
  }
}
BENCHMARK(BM_SortComparator)->Unit(benchmark::kMillisecond);

std::string megabyteText() {
  std::string t;
  std::mt19937 rng(2);
  while (t.size() < (1u << 20)) {
    int n = int(rng() % 12) + 1;
    for (int i = 0; i < n; ++i) t += char('a' + rng() % 26);
    t += ',';
  }
  return t;
}

// The 1 MB text and the separator of the split, join and slice benchmarks
// (on the stack, as every World is, where the collector sees the values).
struct TextWorld : World {
  Script2Runtime& rt = *runtime;
  Script2Value text = Script2Value::fromCString(rt, megabyteText().c_str(), 7);
  Script2Value comma = Script2Value::fromCString(rt, ",", 7);
};

void BM_StringSplit(benchmark::State& state) {
  TextWorld w;
  for (auto _ : state) benchmark::DoNotOptimize(callNative(w.rt, 251, 12, w.text, {w.comma}));
}
BENCHMARK(BM_StringSplit)->Unit(benchmark::kMillisecond);

// Array join and slice over split's result (the pieces of the 1 MB text).
void BM_ArrayJoin(benchmark::State& state) {
  TextWorld w;
  Script2Value parts = callNative(w.rt, 251, 12, w.text, {w.comma});
  for (auto _ : state) benchmark::DoNotOptimize(callNative(w.rt, 252, 7, parts, {w.comma}));
}
BENCHMARK(BM_ArrayJoin)->Unit(benchmark::kMillisecond);

void BM_ArraySlice(benchmark::State& state) {
  TextWorld w;
  Script2Value parts = callNative(w.rt, 251, 12, w.text, {w.comma});
  Script2Value a = Script2Value::fromInt(w.rt, 1000), b = Script2Value::fromInt(w.rt, -1000);
  for (auto _ : state) benchmark::DoNotOptimize(callNative(w.rt, 252, 6, parts, {a, b}));
}
BENCHMARK(BM_ArraySlice)->Unit(benchmark::kMillisecond);

void BM_StringIndexOf(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  Script2Value text = Script2Value::fromCString(rt, (megabyteText() + "needle").c_str(), 7);
  Script2Value needle = Script2Value::fromCString(rt, "needle", 7);
  for (auto _ : state) benchmark::DoNotOptimize(callNative(rt, 251, 8, text, {needle}));
}
BENCHMARK(BM_StringIndexOf)->Unit(benchmark::kMicrosecond);

void BM_StringSlice(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  Script2Value text = Script2Value::fromCString(rt, megabyteText().c_str(), 7);
  Script2Value a = Script2Value::fromInt(rt, 1000), b = Script2Value::fromInt(rt, -1000);
  for (auto _ : state) benchmark::DoNotOptimize(callNative(rt, 251, 10, text, {a, b}));
}
BENCHMARK(BM_StringSlice)->Unit(benchmark::kMicrosecond);

void BM_ToNumberSlow(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  std::mt19937 rng(3);
  // Strings are collected, not counted: a rooted value stack holds them.
  ValueStack held(rt.collector());
  for (int i = 0; i < 1000000; ++i) {
    std::string t = std::to_string(rng() % 100000) + "." + std::to_string(rng() % 1000);
    held.push(Script2Value::fromCString(rt, t.c_str(), 7));
  }
  for (auto _ : state) {
    double sum = 0;
    for (uint32_t i = 0; i < held.length(); ++i)
      sum += toNumberSlow(rt, Script2Value::fromWord(held.at(i)), 0);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ToNumberSlow)->Unit(benchmark::kMillisecond);

void BM_InheritedRead(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  Script2Value chain[5];
  for (int i = 0; i < 5; ++i) {
    chain[i] = Script2Value::newObject(rt);
    if (i) chain[i].object()->setProto(chain[i - 1]);
  }
  Script2Value name = Script2Value::fromName(rt.intern("deep"));
  chain[0].object()->setMember(name, Script2Value::fromInt(rt, 1));
  Script2Object* top = chain[4].object();
  Script2Value out;
  for (auto _ : state) {
    lookupMember(rt, top, name, &out, 0, nullptr);
    benchmark::DoNotOptimize(out.word());
  }
}
BENCHMARK(BM_InheritedRead);

void BM_DateFields(benchmark::State& state) {
  World w;
  Script2Runtime& rt = *w.runtime;
  Script2Value date = makeScript2Date(rt, 1e12);
  Script2Value year, month;
  makeNativeFunction(rt, 103, 0, false, &year);
  makeNativeFunction(rt, 103, 2, false, &month);
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < 500000; ++i) {
      sum += callNativeFunction(rt, year.object(), date, nullptr, 0, false).doubleValue();
      sum += callNativeFunction(rt, month.object(), date, nullptr, 0, false).doubleValue();
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DateFields)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_script2_core

