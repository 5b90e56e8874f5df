// KTF decode per texel: a coded texture (LZMA field streams and JPEG XR
// colour images) beside its raw twin holding the same blocks. The fixture is
// the 128 x 128 DXT1 + ETC2 texture with its eight levels from the KTF tests
// (src/gpu3d/ktf/testdata/tiled_*.ktf). Arguments: decode target, coded (1)
// or raw (0).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpu3d/ktf/ktf_decoder.h"

namespace bench_ktf_coded {

namespace {

std::vector<uint8_t> load(const char* name) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen((std::string(TQ_KTF_TESTDATA) + "/" + name).c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

void KtfDecodePerTexel(benchmark::State& state) {
  static const std::vector<uint8_t> coded = load("tiled_coded.ktf");
  static const std::vector<uint8_t> raw = load("tiled_raw.ktf");
  const std::vector<uint8_t>& file = state.range(1) ? coded : raw;
  const int target = int(state.range(0));
  uint64_t texels = 0;
  for (int level = 0; level < 8; ++level) texels += uint64_t(128 >> level) * uint64_t(128 >> level);
  for (auto _ : state) {
    tq::ktf::KTFDecoder d(file.data(), file.size(), true, 0, 46, 64u << 20);
    if (!d.decode(target)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(d.output());
  }
  // Seconds a texel (shown with SI prefixes: 3.2n is 3.2 ns).
  state.counters["per_texel"] =
      benchmark::Counter(double(texels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(KtfDecodePerTexel)
    ->ArgNames({"target", "coded"})
    ->ArgsProduct({{tq::ktf::kBlocksDxt, tq::ktf::kBlocksEtc2, tq::ktf::kDecodeDxt}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_ktf_coded
