// Movie images built from compressed files in 64 KB chunks, beside the
// one-shot decoders on the same bytes; a tag walk over a 10 MB image.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>

#include "movie/file/movie_image.h"
#include "movie/file/tag_stream.h"
#include "movie_writer.h"
#include "platform/lzma/lzma_sdk.h"

namespace bench_movie_file {

namespace {

using tq::moviewriter::BodyForm;
using tq::moviewriter::MovieWriter;

// About 4 MB of tags with text-like, compressible bodies.
const MovieWriter& sampleMovie() {
  // Built on first use and then shared, so the plain, zlib and LZMA runs all pack the same movie;
  // the fixed seed keeps its bytes equal from run to run.
  static MovieWriter w = [] {
    MovieWriter m(14);
    m.frameHeader(0, 11000, 0, 8000).fileAttributes(8);
    std::mt19937 random(7);
    std::vector<uint8_t> body;
    for (int i = 0; i < 2000; ++i) {
      // Lengths run from 0 to 3999, about 2000 on average, so 2000 tags come to roughly 4 MB.
      body.resize(random() % 4000);
      // The literal has 18 characters, so the remainder never picks its terminating zero.
      for (auto& b : body) b = uint8_t("abcdefghij klmnop\n"[random() % 18]);
      // Codes fall in 1 to 90, leaving 0 to the end tag.
      m.tag(uint16_t(random() % 90 + 1), body);
    }
    m.end();
    return m;
  }();
  return w;
}

void build(benchmark::State& state, BodyForm form) {
  const std::vector<uint8_t> file = sampleMovie().file(form);
  for (auto _ : state) {
    tq::MovieImageBuilder builder;
    for (size_t at = 0; at < file.size(); at += 65536) {
      // The last chunk is whatever remains: a file of 150000 bytes is fed as 65536, 65536 and
      // 18928.
      builder.feed(file.data() + at, std::min<size_t>(65536, file.size() - at));
    }
    if (!builder.complete()) state.SkipWithError("incomplete");
    benchmark::DoNotOptimize(builder.image());
  }
  // Counts bytes of the unpacked image, not of the file, so rates compare across the three forms
  // and with the one-shot decoders.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sampleMovie().image().size()));
}

void BM_BuildPlain(benchmark::State& state) { build(state, BodyForm::kPlain); }
void BM_BuildZlibChunks(benchmark::State& state) { build(state, BodyForm::kZlib); }
void BM_BuildLzmaChunks(benchmark::State& state) { build(state, BodyForm::kLzma); }

void BM_ZlibUncompressOneShot(benchmark::State& state) {
  const std::vector<uint8_t> file = sampleMovie().file(BodyForm::kZlib);
  const size_t length = sampleMovie().image().size();
  std::vector<uint8_t> out(length);
  for (auto _ : state) {
    // Holds the room in the output on entry and the decoded length on return, so it is set anew
    // each round. The first 8 bytes of the file are not compressed and are left out on both sides.
    uLongf n = uLongf(length - 8);
    if (uncompress(out.data(), &n, file.data() + 8, uLong(file.size() - 8)) != Z_OK) {
      state.SkipWithError("uncompress");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}

void BM_LzmaDecodeOneShot(benchmark::State& state) {
  const std::vector<uint8_t> file = sampleMovie().file(BodyForm::kLzma);
  const size_t length = sampleMovie().image().size();
  std::vector<uint8_t> out(length);
  for (auto _ : state) {
    // The coded data starts at byte 17, after the five property bytes at 12 to 16 that are passed
    // separately.
    size_t outLength = length - 8, inLength = file.size() - 17;
    tq::lzma::Status status;
    if (tq::lzma::decodeOneShot(out.data(), &outLength, file.data() + 17, &inLength,
                                file.data() + 12, tq::lzma::Finish::kEnd, &status) != tq::lzma::kOk) {
      state.SkipWithError("decode");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}

void BM_TagWalk10MB(benchmark::State& state) {
  static const std::vector<uint8_t> image = [] {
    MovieWriter m(14);
    m.frameHeader(0, 100, 0, 100);
    std::mt19937 random(3);
    size_t total = 0;
    while (total < (10u << 20)) {
      std::vector<uint8_t> body(random() % 300);
      total += body.size() + 6;
      m.tag(uint16_t(random() % 90 + 1), body);
    }
    m.end();
    return m.image();
  }();
  tq::MovieDataBuffer* buffer = tq::MovieDataBuffer::create(image.data(), int32_t(image.size()));
  int64_t tags = 0;
  for (auto _ : state) {
    tq::TagStream s;
    s.reset(buffer, 8, -1);
    tq::SRECT frame;
    // The rectangle's packed size varies, so it has to be read to find where the tags begin, four
    // bytes past it.
    s.readRect(frame);
    s.skip(4);
    for (;;) {
      int code = s.readTagHeader(int32_t(image.size()));
      if (code <= 0) break;
      ++tags;
      // The body is never read, so without this jump the next header would be taken from body
      // bytes.
      s.setPosition(s.tagEnd());
    }
  }
  buffer->release();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
  // The count runs over all iterations, and the rate flag divides it by the elapsed time to give
  // tags per second.
  state.counters["tags"] = benchmark::Counter(double(tags), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_BuildPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildZlibChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompressOneShot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildLzmaChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzmaDecodeOneShot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagWalk10MB)->Unit(benchmark::kMillisecond);

}  // namespace bench_movie_file
