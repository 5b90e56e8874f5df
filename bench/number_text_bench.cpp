// Number text conversions side by side with the standard library, on the
// same 10^6 doubles and their texts:
//  - the script's shortest printing against std::to_chars (shortest);
//  - the script's text-to-number conversion against std::from_chars.
// Two sets: "mixed" everyday values (a quarter each of full-precision values
// between 1e-3 and 1e6, short decimals such as 12.5 or 0.07, small integers,
// and full-precision values from 1e-30 to 1e30) and "bits" (random finite bit
// patterns over the whole range). Each iteration converts one value; the
// goal is at most 1.2x the standard library's time per value.
//
// The exact big-integer forms (fixed, precision, exponential) are measured
// too, for reference only.
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "vm/core/values/number_to_text.h"
#include "vm/core/values/text_to_number.h"

namespace bench_number_text {

namespace {

constexpr size_t kValues = 1000000;

double mixedValue(std::mt19937_64& rng, size_t i) {
  auto unit = [&] { return std::ldexp(static_cast<double>(rng() >> 11), -53); };
  switch (i % 4) {
    case 0:
      return unit() * std::pow(10.0, static_cast<int>(rng() % 9) - 3);
    case 1:
      return static_cast<double>(rng() % 100000) / std::pow(10.0, static_cast<int>(rng() % 4));
    case 2:
      return static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000);
    default:
      return unit() * std::pow(10.0, static_cast<int>(rng() % 61) - 30);
  }
}

const std::vector<double>& sample(bool randomBits) {
  static std::vector<double> sets[2];
  std::vector<double>& xs = sets[randomBits];
  if (xs.empty()) {
    std::mt19937_64 rng(42);
    while (xs.size() < kValues) {
      double x = randomBits ? std::bit_cast<double>(rng()) : mixedValue(rng, xs.size());
      if (std::isfinite(x)) xs.push_back(x);
    }
  }
  return xs;
}

// The script's own texts of the sample (what a round trip reads back).
const std::vector<std::string>& texts(bool randomBits) {
  static std::vector<std::string> sets[2];
  std::vector<std::string>& out = sets[randomBits];
  if (out.empty()) {
    for (double x : sample(randomBits)) {
      tq::NumberTextBuffer buffer;
      out.emplace_back(tq::numberToText(buffer, tq::NumberTextMode::kShortest, 15, x, 0x3FFFFF));
    }
  }
  return out;
}

void setLabel(benchmark::State& state) {
  state.SetLabel(state.range(0) ? "random bits" : "mixed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_PrintShortest(benchmark::State& state) {
  const auto& xs = sample(state.range(0));
  size_t i = 0;
  tq::NumberTextBuffer buffer;
  for (auto _ : state) {
    auto text = tq::numberToText(buffer, tq::NumberTextMode::kShortest, 15, xs[i], 0x3FFFFF);
    benchmark::DoNotOptimize(text.data());
    if (++i == kValues) i = 0;
  }
  setLabel(state);
}

void BM_StdToChars(benchmark::State& state) {
  const auto& xs = sample(state.range(0));
  size_t i = 0;
  char buffer[64];
  for (auto _ : state) {
    auto r = std::to_chars(buffer, buffer + sizeof buffer, xs[i]);
    benchmark::DoNotOptimize(r.ptr);
    if (++i == kValues) i = 0;
  }
  setLabel(state);
}

void BM_TextToNumber(benchmark::State& state) {
  const auto& ts = texts(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    double d = tq::textToNumber(std::string_view(ts[i]));
    benchmark::DoNotOptimize(d);
    if (++i == kValues) i = 0;
  }
  setLabel(state);
}

void BM_StdFromChars(benchmark::State& state) {
  const auto& ts = texts(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = ts[i];
    double d = 0;
    std::from_chars(t.data(), t.data() + t.size(), d);
    benchmark::DoNotOptimize(d);
    if (++i == kValues) i = 0;
  }
  setLabel(state);
}

// Side by side: each pair runs on the same set before the next set.
BENCHMARK(BM_PrintShortest)->Arg(0)->ArgName("randomBits");
BENCHMARK(BM_StdToChars)->Arg(0)->ArgName("randomBits");
BENCHMARK(BM_PrintShortest)->Arg(1)->ArgName("randomBits");
BENCHMARK(BM_StdToChars)->Arg(1)->ArgName("randomBits");
BENCHMARK(BM_TextToNumber)->Arg(0)->ArgName("randomBits");
BENCHMARK(BM_StdFromChars)->Arg(0)->ArgName("randomBits");
BENCHMARK(BM_TextToNumber)->Arg(1)->ArgName("randomBits");
BENCHMARK(BM_StdFromChars)->Arg(1)->ArgName("randomBits");

// The exact forms, for reference: 15 significant digits (the older script
// engine's printing), two digits after the point, and the exponential form.
void BM_PrintExact(benchmark::State& state) {
  const auto& xs = sample(false);
  const auto mode = static_cast<tq::NumberTextMode>(state.range(0));
  const int32_t digits = static_cast<int32_t>(state.range(1));
  size_t i = 0;
  tq::NumberTextBuffer buffer;
  for (auto _ : state) {
    auto text = tq::numberToText(buffer, mode, digits, xs[i], 0x3FFFFF);
    benchmark::DoNotOptimize(text.data());
    if (++i == kValues) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PrintExact)->Args({2, 15})->Args({1, 2})->Args({3, 6})->ArgNames({"mode", "digits"});

}  // namespace

}  // namespace bench_number_text
