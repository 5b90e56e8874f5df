// The Number natives' text over 4096 seeded doubles, as the builtin's
// toString() and toFixed(2) produce it (text and the collected String):
// compared with Node's String(x) and x.toFixed(2) on the same values
// (builtin_number_peer.js). The goal is at most 1.0x Node.
// Also Math.abs and Math.max's natives called directly, for the thunk
// comparison once the declared library binds them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_core_env.h"
#include "vm/builtins/core/number_natives.h"
#include "vm/core/strings/string_numbers.h"
#include "vm/core/values/number_to_text.h"

namespace bench_builtin_number {

namespace {

// The peer's generator: same seed, same values.
std::vector<double> values() {
  std::vector<double> xs;
  uint32_t s = 0x9E3779B9u;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  while (xs.size() < 4096) {
    double unit = next() / 4294967296.0;
    int exponent = static_cast<int>(next() % 12) - 4;
    xs.push_back(unit * std::pow(10.0, exponent) * ((next() & 1) ? -1 : 1));
  }
  return xs;
}

void BM_NumberToString(benchmark::State& state) {
  tq::BenchCoreEnv env;
  const std::vector<double> xs = values();
  for (auto _ : state) {
    for (double x : xs) benchmark::DoNotOptimize(env.core->doubleToString(x));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(xs.size()));
}
BENCHMARK(BM_NumberToString);

void BM_NumberToFixed2(benchmark::State& state) {
  tq::BenchCoreEnv env;
  const std::vector<double> xs = values();
  for (auto _ : state) {
    for (double x : xs) {
      // What Number's toFixed native makes (numberConvert).
      benchmark::DoNotOptimize(tq::numberToString(env.core, tq::NumberTextMode::kFixed, 2, x,
                                                  tq::kCompatFixedRoundsOnlyPlacedDigits));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(xs.size()));
}
BENCHMARK(BM_NumberToFixed2);

void BM_MathMaxDirect(benchmark::State& state) {
  const std::vector<double> xs = values();
  for (auto _ : state) {
    double m = -INFINITY;
    for (size_t i = 0; i + 1 < xs.size(); ++i) m = tq::foldMax(m, std::fabs(xs[i]), nullptr, 0);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(xs.size()));
}
BENCHMARK(BM_MathMaxDirect);

}  // namespace

}  // namespace bench_builtin_number
