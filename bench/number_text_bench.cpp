// Number text conversions: the exact shortest printer against the standard
// library's shortest formatting, and the script's text-to-number conversion
// against the standard library's reader, on the same random doubles.
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "vm/core/values/number_to_text.h"
#include "vm/core/values/text_to_number.h"

namespace {

// Random finite doubles over the whole range (random bit patterns), or
// "everyday" values between 1e-3 and 1e6.
std::vector<double> sample(bool wholeRange) {
  std::mt19937_64 rng(42);
  std::vector<double> xs;
  while (xs.size() < 4096) {
    double x = wholeRange ? std::bit_cast<double>(rng())
                          : std::ldexp(static_cast<double>(rng() >> 11), -53) *
                                std::pow(10.0, static_cast<int>(rng() % 9) - 3);
    if (std::isfinite(x)) xs.push_back(x);
  }
  return xs;
}

std::vector<std::string> texts(bool wholeRange) {
  std::vector<std::string> out;
  for (double x : sample(wholeRange)) {
    tq::NumberTextBuffer buffer;
    out.emplace_back(tq::numberToText(buffer, tq::NumberTextMode::kShortest, 15, x, 0x3FFFFF));
  }
  return out;
}

void BM_PrintShortest(benchmark::State& state) {
  auto xs = sample(state.range(0));
  size_t i = 0;
  tq::NumberTextBuffer buffer;
  for (auto _ : state) {
    auto text =
        tq::numberToText(buffer, tq::NumberTextMode::kShortest, 15, xs[i++ & 4095], 0x3FFFFF);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_PrintShortest)->Arg(1)->Arg(0)->ArgName("wholeRange");

void BM_StdToChars(benchmark::State& state) {
  auto xs = sample(state.range(0));
  size_t i = 0;
  char buffer[64];
  for (auto _ : state) {
    auto r = std::to_chars(buffer, buffer + sizeof buffer, xs[i++ & 4095]);
    benchmark::DoNotOptimize(r.ptr);
  }
}
BENCHMARK(BM_StdToChars)->Arg(1)->Arg(0)->ArgName("wholeRange");

void BM_TextToNumber(benchmark::State& state) {
  auto ts = texts(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    double d = tq::textToNumber(std::string_view(ts[i++ & 4095]));
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_TextToNumber)->Arg(1)->Arg(0)->ArgName("wholeRange");

void BM_StdFromChars(benchmark::State& state) {
  auto ts = texts(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = ts[i++ & 4095];
    double d = 0;
    std::from_chars(t.data(), t.data() + t.size(), d);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_StdFromChars)->Arg(1)->Arg(0)->ArgName("wholeRange");

}  // namespace
