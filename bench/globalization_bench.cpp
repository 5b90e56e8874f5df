// The locale services' cores (not yet their script classes): sorting 10^5
// words with the collator, 10^5 number formats, 10^5 date formats, and a
// property change followed by one format beside a plain format. The Node
// peer is bench/globalization_peer.js (Intl.Collator, Intl.NumberFormat,
// Intl.DateTimeFormat on the same inputs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ios/locale/collator.h"
#include "ios/locale/date_format.h"
#include "ios/locale/numeric_format.h"

namespace bench_globalization {

namespace {

using namespace tq::ios;

// The same word list as the peer: 10^5 words of 3-10 letters from a small
// Latin alphabet with accents, from one linear congruential sequence.
std::vector<std::u16string> words() {
  const char16_t letters[] = u"abcdefghijklmnopqrstuvwxyzAEOU\u00E9\u00E8\u00FC\u00F6\u00E4\u00E7";
  const uint32_t count = sizeof(letters) / sizeof(letters[0]) - 1;
  std::vector<std::u16string> out;
  uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
  for (int i = 0; i < 100000; ++i) {
    std::u16string w;
    int n = 3 + static_cast<int>(next() % 8);
    for (int k = 0; k < n; ++k) w += letters[next() % count];
    out.push_back(std::move(w));
  }
  return out;
}

void BM_CollatorSort100k(benchmark::State& state) {
  LocaleStatus s = 0;
  LocaleRecordPtr req = createLocaleRecord("de-DE", &s);
  auto c = createCollatorCore(req.get(), &s);
  const std::vector<std::u16string> base = words();
  for (auto _ : state) {
    std::vector<std::u16string> v = base;
    std::sort(v.begin(), v.end(), [&](const std::u16string& a, const std::u16string& b) {
      LocaleStatus cs = 0;
      return compareStrings(c.get(), a.data(), static_cast<int64_t>(a.size()), b.data(),
                            static_cast<int64_t>(b.size()), &cs) < 0;
    });
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_CollatorSort100k)->Unit(benchmark::kMillisecond);

void BM_FormatNumber100k(benchmark::State& state) {
  LocaleStatus s = 0;
  LocaleRecordPtr req = createLocaleRecord("de-DE", &s);
  auto c = createNumericFormatCore(req.get(), kNumberFormatKind, &s);
  for (auto _ : state) {
    size_t sum = 0;
    for (int i = 0; i < 100000; ++i) sum += formatDouble(c.get(), i * 1.25 - 5000, &s).size();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FormatNumber100k)->Unit(benchmark::kMillisecond);

void BM_FormatDate100k(benchmark::State& state) {
  LocaleStatus s = 0;
  LocaleRecordPtr req = createLocaleRecord("de-DE", &s);
  auto c = createDateTimeFormatCore(req.get(), kDateStyleMedium, kDateStyleMedium, &s);
  for (auto _ : state) {
    size_t sum = 0;
    for (int i = 0; i < 100000; ++i) sum += formatDateTime(c.get(), 1.7e12 + i * 61000.0, true, &s).size();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FormatDate100k)->Unit(benchmark::kMillisecond);

// One property change then one format, beside one plain format.
void BM_PropertyChangeThenFormat(benchmark::State& state) {
  LocaleStatus s = 0;
  LocaleRecordPtr req = createLocaleRecord("de-DE", &s);
  auto c = createNumericFormatCore(req.get(), kNumberFormatKind, &s);
  int i = 0;
  for (auto _ : state) {
    setNumericProperty(c.get(), kNumFractionalDigits, 1 + (i++ & 3), &s);
    benchmark::DoNotOptimize(formatDouble(c.get(), 1234.5678, &s));
  }
}
BENCHMARK(BM_PropertyChangeThenFormat);

void BM_PlainFormat(benchmark::State& state) {
  LocaleStatus s = 0;
  LocaleRecordPtr req = createLocaleRecord("de-DE", &s);
  auto c = createNumericFormatCore(req.get(), kNumberFormatKind, &s);
  for (auto _ : state) benchmark::DoNotOptimize(formatDouble(c.get(), 1234.5678, &s));
}
BENCHMARK(BM_PlainFormat);

}  // namespace

}  // namespace bench_globalization
