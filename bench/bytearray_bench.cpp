// ByteArray: 2^20 writeInt then readInt in both byte orders (the natives as
// script reaches them) beside a memcpy-and-byte-swap loop, 16 MB zlib and
// LZMA compress/uncompress beside the libraries' one-call forms on the same
// bytes, 1 MB writeBytes/readBytes beside memcpy, and 16 MB Base64 both
// ways. bytearray_peer.js times Node on the same work (run it beside).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/lzma/lzma_sdk.h"
#include "vm/builtins/bytearray/byte_array_codecs.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "builtin_world.h"
#include "minor_faults.h"

namespace bench_bytearray {

namespace {

using namespace tq;

struct World : BuiltinWorld {
  ByteArrayObject* make() { return byteArrayClassOf(top->get())->constructNoArgs(); }
};

World& world() {
  static World* w = new World();
  return *w;
}

// Text-like bytes: compressible, not trivially.
std::vector<uint8_t> corpus(size_t n) {
  std::mt19937 g(7);
  static const char* words[] = {"seven ", "plus ", "eight ", "makes ", "fifteen ", "apples, ", "and ", "then\n"};
  std::vector<uint8_t> v;
  v.reserve(n);
  while (v.size() < n) {
    const char* w = words[g() % 8];
    v.insert(v.end(), w, w + std::strlen(w));
  }
  v.resize(n);
  return v;
}

void BM_IntWriteRead(benchmark::State& state) {
  World& w = world();
  ByteArrayObject* a = w.make();
  a->set_endian(w.core.newStringLatin1(state.range(0) ? "littleEndian" : "bigEndian"));
  int64_t sink = 0;
  for (auto _ : state) {
    a->set_position(0);
    for (int32_t i = 0; i < (1 << 20); ++i) a->writeInt(i);
    a->set_position(0);
    for (int32_t i = 0; i < (1 << 20); ++i) sink += a->readInt();
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_IntWriteRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_IntSwapFloor(benchmark::State& state) {
  std::vector<uint8_t> block(4u << 20);
  int64_t sink = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < (1u << 20); ++i) {
      uint32_t v = __builtin_bswap32(i);
      std::memcpy(block.data() + 4 * i, &v, 4);
    }
    for (uint32_t i = 0; i < (1u << 20); ++i) {
      uint32_t v;
      std::memcpy(&v, block.data() + 4 * i, 4);
      sink += int32_t(__builtin_bswap32(v));
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_IntSwapFloor)->Unit(benchmark::kMillisecond);

void BM_ZlibCompress(benchmark::State& state) {
  World& w = world();
  std::vector<uint8_t> input = corpus(16u << 20);
  String* zlib = w.core.newStringLatin1("zlib");
  for (auto _ : state) {
    state.PauseTiming();
    ByteArrayObject* a = w.make();
    a->bytes().write(input.data(), uint32_t(input.size()));
    state.ResumeTiming();
    a->_compress(zlib);
  }
}
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Compress2(benchmark::State& state) {
  std::vector<uint8_t> input = corpus(16u << 20);
  std::vector<uint8_t> out(compressBound(input.size()));
  for (auto _ : state) {
    uLongf n = out.size();
    compress2(out.data(), &n, input.data(), input.size(), 9);
  }
}
BENCHMARK(BM_Compress2)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ZlibUncompress(benchmark::State& state) {
  World& w = world();
  std::vector<uint8_t> input = corpus(16u << 20);
  std::vector<uint8_t> packed(compressBound(input.size()));
  uLongf n = packed.size();
  compress2(packed.data(), &n, input.data(), input.size(), 9);
  packed.resize(n);
  String* zlib = w.core.newStringLatin1("zlib");
  for (auto _ : state) {
    state.PauseTiming();
    ByteArrayObject* a = w.make();
    a->bytes().write(packed.data(), uint32_t(packed.size()));
    state.ResumeTiming();
    a->_uncompress(zlib);
  }
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Uncompress(benchmark::State& state) {
  std::vector<uint8_t> input = corpus(16u << 20);
  std::vector<uint8_t> packed(compressBound(input.size()));
  uLongf n = packed.size();
  compress2(packed.data(), &n, input.data(), input.size(), 9);
  std::vector<uint8_t> out(input.size());
  for (auto _ : state) {
    uLongf m = out.size();
    uncompress(out.data(), &m, packed.data(), n);
  }
}
BENCHMARK(BM_Uncompress)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same into a fresh block each time (its pages faulted in as the output
// lands, as a new array's are): the like-for-like floor of BM_ZlibUncompress.
void BM_UncompressFresh(benchmark::State& state) {
  std::vector<uint8_t> input = corpus(16u << 20);
  std::vector<uint8_t> packed(compressBound(input.size()));
  uLongf n = packed.size();
  compress2(packed.data(), &n, input.data(), input.size(), 9);
  for (auto _ : state) {
    // A new mapping: the C library would hand back the last one warm.
    void* out = mmap(nullptr, input.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uLongf m = input.size();
    uncompress(static_cast<uint8_t*>(out), &m, packed.data(), n);
    benchmark::DoNotOptimize(out);
    munmap(out, input.size());
  }
}
BENCHMARK(BM_UncompressFresh)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LzmaRoundTrip(benchmark::State& state) {
  World& w = world();
  std::vector<uint8_t> input = corpus(4u << 20);
  String* lzma = w.core.newStringLatin1("lzma");
  for (auto _ : state) {
    state.PauseTiming();
    ByteArrayObject* a = w.make();
    a->bytes().write(input.data(), uint32_t(input.size()));
    state.ResumeTiming();
    a->_compress(lzma);
    a->_uncompress(lzma);
  }
}
BENCHMARK(BM_LzmaRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LzmaOneCallRoundTrip(benchmark::State& state) {
  std::vector<uint8_t> input = corpus(4u << 20);
  lzma::EncodeOptions options;
  options.level = 9;
  options.endMarker = false;
  for (auto _ : state) {
    std::vector<uint8_t> packed;
    uint8_t props[lzma::kPropsSize];
    lzma::encode(input.data(), input.size(), options, packed, props);
    std::vector<uint8_t> out(input.size());
    size_t outLen = out.size(), inLen = packed.size();
    lzma::Status status;
    lzma::decodeOneShot(out.data(), &outLen, packed.data(), &inLen, props, lzma::Finish::kAny, &status);
  }
}
BENCHMARK(BM_LzmaOneCallRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BytesCopy(benchmark::State& state) {
  World& w = world();
  std::vector<uint8_t> input = corpus(1u << 20);
  ByteArrayObject* src = w.make();
  src->bytes().write(input.data(), uint32_t(input.size()));
  ByteArrayObject* dst = w.make();
  for (auto _ : state) {
    dst->set_position(0);
    dst->writeBytes(pc::Value::ofObject(src), 0, 0);
    src->set_position(0);
    src->readBytes(pc::Value::ofObject(dst), 0, 0);
  }
}
BENCHMARK(BM_BytesCopy)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFloor(benchmark::State& state) {
  std::vector<uint8_t> a = corpus(1u << 20), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    std::memcpy(a.data(), b.data(), a.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMicrosecond);

void BM_Base64(benchmark::State& state) {
  World& w = world();
  std::vector<uint8_t> input = corpus(16u << 20);
  ByteArrayObject* a = w.make();
  a->bytes().write(input.data(), uint32_t(input.size()));
  const long faults = bench::minorFaults();
  for (auto _ : state) {
    String* text = a->toBase64();
    ByteArrayObject* b = w.make();
    b->writeBase64(text);
  }
  state.counters["faults"] = double(bench::minorFaults() - faults) / double(state.iterations());
}
BENCHMARK(BM_Base64)->Unit(benchmark::kMillisecond)->Iterations(5);

// The steady state of a program that converts repeatedly: a collection
// (untimed) between rounds frees the last round's string and array, whose
// regions the next round then gets back already mapped. BM_Base64 above is
// the fresh figure: nothing is freed between its rounds, so every round's
// blocks are new mappings, as in a process that converts once.
void BM_Base64Steady(benchmark::State& state) {
  World& w = world();
  std::vector<uint8_t> input = corpus(16u << 20);
  ByteArrayObject* a = w.make();
  GCRootRC<ScriptObject> keep(w.heap.c(), a);
  a->bytes().write(input.data(), uint32_t(input.size()));
  auto round = [&] {
    String* text = a->toBase64();
    ByteArrayObject* b = w.make();
    b->writeBase64(text);
  };
  round();
  w.heap.c()->collect();
  const long faults = bench::minorFaults();
  for (auto _ : state) {
    round();
    state.PauseTiming();
    w.heap.c()->collect();
    state.ResumeTiming();
  }
  state.counters["faults"] = double(bench::minorFaults() - faults) / double(state.iterations());
}
BENCHMARK(BM_Base64Steady)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same encoding and decoding into blocks already touched: the codecs'
// own cost, without the first touch of a fresh string and array.
void BM_Base64WarmFloor(benchmark::State& state) {
  std::vector<uint8_t> input = corpus(16u << 20), back(input.size() + 16);
  std::vector<char> text(base64EncodedLength(input.size()));
  for (auto _ : state) {
    base64EncodeInto(input.data(), input.size(), text.data());
    size_t size = 0;
    const uint8_t* t = reinterpret_cast<const uint8_t*>(text.data());
    if (!base64DecodedSize(t, text.size(), &size)) state.SkipWithError("refused");
    base64DecodeInto(t, text.size(), back.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Base64WarmFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

}  // namespace bench_bytearray
