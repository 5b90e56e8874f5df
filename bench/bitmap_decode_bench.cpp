// Decoding a 2048 x 2048 lossless 32-bit tag through buildBits beside bare
// zlib inflating the same stream into one buffer (the decode inflates
// straight into the image rows, then swaps them to native order), and the
// tracker's per-frame tick over 100,000 idle resources (the oldest is young
// enough, so a tick is a counter step and one comparison). Items are pixels
// for the decodes and resources for the tick.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bitmap/decode/decode_test_support.h"

namespace tq::bench_bitmap_decode {
namespace {

using namespace tq::testing;

constexpr int kSide = 2048;

const Bytes& rawPixels() {
  static const Bytes raw = [] {
    Bytes b(size_t(kSide) * kSide * 4);
    uint32_t s = 12345;
    for (size_t i = 0; i < b.size(); i += 4) {
      s = s * 1103515245u + 12345u;
      // A photograph-like mix: smooth gradients with some noise.
      b[i] = 255;
      b[i + 1] = uint8_t((i / 4) % kSide / 8 + (s >> 28));
      b[i + 2] = uint8_t((i / 4) / kSide / 8 + (s >> 29));
      b[i + 3] = uint8_t(((i / 4) % 97) + (s >> 30));
    }
    return b;
  }();
  return raw;
}

const Bytes& losslessTag() {
  static const Bytes t = tag(20, losslessBody(5, kSide, kSide, rawPixels()));
  return t;
}

void BM_LosslessDecode2048(benchmark::State& state) {
  TestDecodeHost host;
  TestSource source(losslessTag());
  BitmapImage image;
  define(image, host, source);
  for (auto _ : state) {
    buildBits(&image, &host, false);
    benchmark::DoNotOptimize(image.bits());
    state.PauseTiming();
    host.tracker.purgeAll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_LosslessDecode2048)->Unit(benchmark::kMillisecond);

// The peer: zlib's inflate of the same stream into one buffer.
void BM_ZlibInflate2048(benchmark::State& state) {
  const Bytes& t = losslessTag();
  const size_t header = 6 + 7;  // tag header, id, format, width, height
  Bytes out(rawPixels().size());
  for (auto _ : state) {
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<uint8_t*>(t.data() + header);
    z.avail_in = uInt(t.size() - header);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_ZlibInflate2048)->Unit(benchmark::kMillisecond);

// The same with fresh storage each time, as a decode must have: the pages
// of a new 16 MB buffer are faulted in by the inflate.
void BM_ZlibInflateFresh2048(benchmark::State& state) {
  const Bytes& t = losslessTag();
  const size_t header = 6 + 7;
  const size_t size = rawPixels().size();
  for (auto _ : state) {
    auto* out = static_cast<uint8_t*>(std::malloc(size));
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<uint8_t*>(t.data() + header);
    z.avail_in = uInt(t.size() - header);
    z.next_out = out;
    z.avail_out = uInt(size);
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_ZlibInflateFresh2048)->Unit(benchmark::kMillisecond);

class IdleResource final : public TrackedResource {
 public:
  explicit IdleResource(ResourceTracker* t) : TrackedResource(t) {}
  int32_t category() const override { return 3; }
  int64_t byteSize() const override { return 4096; }
  bool canPurge() override { return false; }
  void purge() override {}
};

void BM_TrackerTickIdle100k(benchmark::State& state) {
  ResourceTracker tracker;
  std::vector<std::unique_ptr<IdleResource>> resources;
  for (int i = 0; i < 100000; ++i) {
    resources.push_back(std::make_unique<IdleResource>(&tracker));
    resources.back()->track();
  }
  // None falls due during the run: a tick is the counter step and the one
  // comparison with the least recently used resource.
  tracker.setAgeLimit(0x7FFFFFFF);
  for (auto _ : state) tracker.tick();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackerTickIdle100k);

}  // namespace
}  // namespace tq::bench_bitmap_decode
