// String and RegExp over one seeded 1 MB text of words, commas and white
// space, as script calls them (public methods through the declared
// library): split by "," and by /,/, indexOf of a needle near the end,
// replace(/\s+/g, " ") and match(/\w+/g). string_regexp_peer.js runs the same
// operations on the same text in Node. Goals: split by a String and indexOf
// at most 1.0x Node; the RegExp operations at most 5x (the engine runs
// without a JIT).
#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "vm/builtins/regexp/regexp_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "builtin_world.h"

namespace bench_string_regexp {

namespace {

using namespace tq;

struct World : BuiltinWorld {
  Atom call(Atom receiver, const char* name, std::initializer_list<Atom> args) {
    Atom fn = t()->getPublicProperty(receiver, name);
    Atom argv[4] = {receiver};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return static_cast<ScriptObject*>(atomPointer(fn))->call(argc, argv);
  }
  Atom regexp(const char* source, const char* flags) {
    Atom argv[3] = {kUndefinedAtom, core.newStringLatin1(source)->toAtom(), core.newStringLatin1(flags)->toAtom()};
    return t()->builtinClass(RegExpObject::kClassNumber)->construct(2, argv);
  }
};

// The peer's generator: the same xorshift, the same text (1 MB, ASCII).
std::string text() {
  std::string s;
  uint32_t x = 0x2545F491u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  static const char* const kSeparators[] = {",", ", ", " ", "  ", "\t", ",\n"};
  while (s.size() < 1000000) {
    uint32_t n = 1 + next() % 8;
    for (uint32_t i = 0; i < n; ++i) s += char('a' + next() % 26);
    s += kSeparators[next() % 6];
  }
  s += "needle!";
  return s;
}

template <class F>
void run(benchmark::State& state, F&& op) {
  World w;
  std::string t = text();
  GCRootRC<String> subject(w.heap.c(), w.core.newStringLatin1(t.data(), int32_t(t.size())));
  for (auto _ : state) benchmark::DoNotOptimize(op(w, subject.get()->toAtom()));
}

void BM_SplitByString(benchmark::State& state) {
  run(state, [](World& w, Atom s) { return w.call(s, "split", {w.core.newStringLatin1(",")->toAtom()}); });
}
BENCHMARK(BM_SplitByString)->Unit(benchmark::kMillisecond);

void BM_IndexOfLateNeedle(benchmark::State& state) {
  run(state, [](World& w, Atom s) { return w.call(s, "indexOf", {w.core.newStringLatin1("needle!")->toAtom()}); });
}
BENCHMARK(BM_IndexOfLateNeedle)->Unit(benchmark::kMillisecond);

void BM_SplitByRegExp(benchmark::State& state) {
  run(state, [](World& w, Atom s) { return w.call(s, "split", {w.regexp(",", "")}); });
}
BENCHMARK(BM_SplitByRegExp)->Unit(benchmark::kMillisecond);

void BM_ReplaceWhiteSpace(benchmark::State& state) {
  run(state, [](World& w, Atom s) {
    return w.call(s, "replace", {w.regexp("\\s+", "g"), w.core.newStringLatin1(" ")->toAtom()});
  });
}
BENCHMARK(BM_ReplaceWhiteSpace)->Unit(benchmark::kMillisecond);

void BM_MatchWords(benchmark::State& state) {
  run(state, [](World& w, Atom s) { return w.call(s, "match", {w.regexp("\\w+", "g")}); });
}
BENCHMARK(BM_MatchWords)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_string_regexp
