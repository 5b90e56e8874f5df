// VM printing and pattern-cache benchmarks: a hit in the core's compiled
// pattern cache versus compiling the same pattern with PCRE2, and 10^6
// integers and doubles written through TextPrinter versus std::to_chars
// into a plain byte string (the peer figures).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_core_env.h"
#include "vm/core/regexp/compiled_pattern.h"

namespace tq::bench_vm_printing {
namespace {

using Env = BenchCoreEnv;

// The doubled backslashes are C++ escapes, so PCRE2 receives single ones. Both pattern benchmarks
// compile this text with options 0, so the cached entry stands for the same compile that the other
// one times.
const char kPattern[] = "^([a-z0-9_.-]+)@([\\da-z.-]+)\\.([a-z.]{2,6})$";
constexpr int kCount = 1000000;

// The entry is filled before the loop, so only the lookup is timed. The fill and the lookups use
// the same two strings, and the check on found proves that each pass really hit.
void BM_PatternCacheHit(benchmark::State& state) {
  Env env;
  String* pattern = env.core->newStringUTF8(kPattern);
  String* flags = env.core->newStringUTF8("gi");
  RegExpCache& cache = env.core->regExpCache();
  bool found = false;
  RegExpCache::Entry& e = cache.lookup(pattern, flags, found);
  cache.fill(e, pattern, flags,
             CompiledPattern::create(env.collector.get(), PatternCode::compile(kPattern, 0)));
  for (auto _ : state) {
    RegExpCache::Entry& hit = cache.lookup(pattern, flags, found);
    benchmark::DoNotOptimize(hit.compiled);
    if (!found) state.SkipWithError("missed");
  }
}
BENCHMARK(BM_PatternCacheHit);

void BM_Pcre2Compile(benchmark::State& state) {
  for (auto _ : state) {
    PatternCode code = PatternCode::compile(kPattern, 0);
    benchmark::DoNotOptimize(code.get());
  }
}
BENCHMARK(BM_Pcre2Compile);

// A xorshift generator with a fixed seed: each call returns the same list, so TextPrinter and
// to_chars print the same numbers. The seed must not be zero, as the state would then stay zero.
std::vector<int32_t> ints() {
  std::vector<int32_t> v(kCount);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int32_t& i : v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The upper half is taken as signed and shifted right by 0 to 23 bits: 0x80000000 gives
    // -2147483648 at shift 0 and -256 at shift 23.
    i = int32_t(x >> 32) >> int(x % 24);  // a spread of lengths and signs
  }
  return v;
}

std::vector<double> doubles() {
  std::vector<double> v(kCount);
  uint64_t x = 0x2545F4914F6CDD1Dull;
  for (double& d : v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // x >> 11 leaves 53 bits, which a double holds exactly, and the power of two changes only the
    // exponent: 5 with x % 40 == 1 gives 2.5. The 1 is 64 bits wide because the shift reaches 39.
    d = double(int64_t(x >> 11)) / double(uint64_t(1) << (x % 40));
  }
  return v;
}

void BM_TextPrinterInts(benchmark::State& state) {
  Env env;
  const std::vector<int32_t> values = ints();
  TextPrinter out(env.core);
  for (auto _ : state) {
    // Without this the text would grow by a million numbers per iteration.
    out.buffer().clear();
    for (int32_t i : values) {
      out.writeInt(i);
      out.writeChar(' ');
    }
    benchmark::DoNotOptimize(out.buffer().data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_TextPrinterInts)->Unit(benchmark::kMillisecond);

void BM_ToCharsInts(benchmark::State& state) {
  const std::vector<int32_t> values = ints();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (int32_t i : values) {
      // The longest int32_t, -2147483648, takes 11 characters, so the conversion cannot run out of
      // room.
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, i);
      out.append(buf, r.ptr);
      out += ' ';
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ToCharsInts)->Unit(benchmark::kMillisecond);

void BM_TextPrinterDoubles(benchmark::State& state) {
  Env env;
  const std::vector<double> values = doubles();
  TextPrinter out(env.core);
  for (auto _ : state) {
    out.buffer().clear();
    for (double d : values) {
      out.writeDouble(d);
      out.writeChar(' ');
    }
    benchmark::DoNotOptimize(out.buffer().data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_TextPrinterDoubles)->Unit(benchmark::kMillisecond);

void BM_ToCharsDoubles(benchmark::State& state) {
  const std::vector<double> values = doubles();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (double d : values) {
      // The shortest round-trip form of a double needs at most 24 characters.
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, r.ptr);
      out += ' ';
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ToCharsDoubles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_vm_printing
