// String benchmarks: intern-table lookups and building a long string from
// many small appends (std::string append is the peer figure).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_core_env.h"

namespace tq::bench_strings {
namespace {

using Env = BenchCoreEnv;

// Identifier-like names: 4 to 12 letters, digits and underscores from a
// fixed pseudo-random sequence (distinct by construction of the suffix).
std::vector<std::string> names(int n) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
  std::vector<std::string> v;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::string s;
    int len = 4 + int(x % 9);
    for (int j = 0; j < len; ++j) s += kChars[(x >> (j * 5 + 4)) % 52];
    s += kChars[52 + i % 11];
    s += std::to_string(i);
    v.push_back(s);
  }
  return v;
}

// Lookups of already-interned names by raw Latin-1 text (the usual case for
// names read from bytecode): no String is made.
void BM_InternLookupLatin1(benchmark::State& state) {
  Env env;
  std::vector<std::string> texts = names(int(state.range(0)));
  std::vector<String*> keep;
  for (const std::string& t : texts) keep.push_back(env.core->internStringLatin1(t.c_str()));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ % texts.size()];
    benchmark::DoNotOptimize(env.core->internStringLatin1(t.data(), int32_t(t.size())));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  benchmark::DoNotOptimize(keep.data());
}
BENCHMARK(BM_InternLookupLatin1)->Arg(1000)->Arg(100000);

// Interning an existing, not yet interned String equal to a table entry.
void BM_InternLookupString(benchmark::State& state) {
  Env env;
  std::vector<std::string> texts = names(1000);
  std::vector<String*> keep, probes;
  for (const std::string& t : texts) {
    keep.push_back(env.core->internStringLatin1(t.c_str()));
    probes.push_back(env.core->newStringLatin1(t.c_str()));
  }
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(env.core->internString(probes[i++ % probes.size()]));
  state.SetItemsProcessed(int64_t(state.iterations()));
  benchmark::DoNotOptimize(keep.data());
}
BENCHMARK(BM_InternLookupString);

// 1e6 appends of a four-character piece: s = s + piece.
void BM_StringAppend(benchmark::State& state) {
  Env env;
  String* piece = env.core->newStringLatin1("abcd");
  for (auto _ : state) {
    String* s = env.core->emptyString();
    for (int i = 0; i < 1000000; ++i) s = s->append(env.core, piece);
    benchmark::DoNotOptimize(s);
    if (s->length() != 4000000) state.SkipWithError("wrong length");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000000);
}
BENCHMARK(BM_StringAppend)->Unit(benchmark::kMillisecond);

void BM_StdStringAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 1000000; ++i) s.append("abcd", 4);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000000);
}
BENCHMARK(BM_StdStringAppend)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_strings
