// Owned byte strings, UTF conversions and the chunked byte buffer: the paths
// every protocol line, path and TCP send goes through.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/containers/byte_stream_buffer.h"
#include "platform/containers/native_memory.h"
#include "platform/text/glint_string.h"
#include "platform/text/utf.h"

namespace tq::bench_platform_text {
namespace {

// The string is built inside the timed loop, so each pass pays for growth from empty; items are
// characters.
void BM_GlintStringAppendChar(benchmark::State& state) {
  for (auto _ : state) {
    GlintString s;
    for (int i = 0; i < state.range(0); ++i) s.appendChar('x');
    benchmark::DoNotOptimize(s.text());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GlintStringAppendChar)->Arg(64)->Arg(4096);

void BM_GlintStringFormat(benchmark::State& state) {
  GlintString s;
  for (auto _ : state) {
    // Arguments pair with the fields in order: 17 fills the first %d, 9, 5 and 0 the time, '+' the
    // %c.
    s.format("%3 %3 %d %2:%2:%2 GMT%c%2%2 %d", "Thu", "Dec", 17, 9, 5, 0, '+', 1, 0, 2026);
    benchmark::DoNotOptimize(s.text());
  }
}
BENCHMARK(BM_GlintStringFormat);

std::string sampleText(bool ascii) {
  std::string s;
  // Whole pieces are appended, so no UTF-8 sequence is cut and the size overshoots slightly: 216 ×
  // 19 = 4104 bytes for ASCII, 293 × 14 = 4102 otherwise.
  while (s.size() < 4096)
    s += ascii ? "plain path/segment " : "caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD ";
  return s;
}

void BM_NewUtf16FromUtf8(benchmark::State& state) {
  std::string text = sampleText(state.range(0) != 0);
  for (auto _ : state) {
    char16_t* u = newUtf16FromUtf8(text.c_str());
    benchmark::DoNotOptimize(u);
    // The caller owns the converted text, so allocation and release are both timed.
    nativeFree(u);
  }
  // Counts UTF-8 input bytes, not UTF-16 output.
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_NewUtf16FromUtf8)->Arg(1)->Arg(0);

void BM_ChunkedByteBufferStream(benchmark::State& state) {
  ChunkedByteBuffer b;
  std::vector<uint8_t> chunk(size_t(state.range(0)), 7);
  std::vector<uint8_t> out(chunk.size());
  b.write(chunk.data(), 1);  // keep one byte back so the blocks are recycled
  for (auto _ : state) {
    // Equal write and read sizes keep the backlog steady: at 1460, 1461 bytes after the write, 1
    // after the read.
    b.write(chunk.data(), uint32_t(chunk.size()));
    benchmark::DoNotOptimize(b.read(out.data(), uint32_t(out.size()), false));
  }
  // Each byte counts once, though it is written and read.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChunkedByteBufferStream)->Arg(1460)->Arg(65536);

}  // namespace
}  // namespace tq::bench_platform_text
