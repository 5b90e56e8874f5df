// Encoding 1920 x 1080 bitmap pixels: our PNG writer beside libpng's at the
// same zlib settings (level 9, memory level 9, window 15, every filter with
// its adaptive choice; fast mode: level 1 without filters), on a
// photograph-like picture and a flat interface picture; and our JPEG
// encoder at quality 80 beside TurboJPEG's tjCompress2 from the same BGRX
// rows. Items are pixels; the "bytes" counter is the file size.
//
// libpng is timed two ways: from RGB rows made before the clock starts, and
// from the bitmap's own B, G, R, X words through its byte-order and filler
// transforms, the work our writer does. The deflate streams are the same
// (our file is libpng's without its 8 KB chunk headers), so at level 1 on
// the flat picture, where deflate is cheap, the row conversion is most of
// any difference. Wall times drift with the machine's load and with what
// the allocator was left holding by the previous run: compare the arms in
// rounds of shuffled order (or instruction counts), not run after run.
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "bitmap/codecs/jpeg_encoder.h"
#include "bitmap/codecs/png_encoder.h"
#include "bitmap/codecs/encode_test_support.h"

namespace tq::bench_bitmapdata_encode {
namespace {

constexpr int kW = 1920, kH = 1080;

std::vector<uint32_t> makePicture(bool photo) {
  std::vector<uint32_t> px(size_t(kW) * kH);
  uint32_t s = 99;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      s = s * 1103515245u + 12345u;
      uint32_t v;
      if (photo) {
        v = 0xFF000000u | uint32_t((x / 8 + (s >> 29)) & 255) << 16 | uint32_t((y / 5 + (s >> 30)) & 255) << 8 |
            uint32_t((x + y) / 16 & 255);
      } else {
        // Panels, bars and text-like strokes on a flat background.
        const bool panel = (x / 240 + y / 135) % 3 == 0;
        const bool stroke = (y % 24 < 2) && (x % 300 < 220);
        v = stroke ? 0xFF202020u : panel ? 0xFFE8ECF0u : 0xFFFFFFFFu;
      }
      px[size_t(y) * kW + size_t(x)] = v;
    }
  return px;
}

const std::vector<uint32_t>& picture(bool photo) {
  static const std::vector<uint32_t> a = makePicture(true), b = makePicture(false);
  return photo ? a : b;
}

void ourPng(benchmark::State& state) {
  const bool photo = state.range(0), fast = state.range(1);
  const auto& px = picture(photo);
  size_t bytes = 0;
  for (auto _ : state) {
    tq::testing::MemorySink sink;
    EncodeSource s{reinterpret_cast<const uint8_t*>(px.data()), int64_t(kW) * 4, kW, kH, false};
    if (!encodePng(s, &sink, fast)) state.SkipWithError("encode failed");
    bytes = sink.data.size();
    benchmark::DoNotOptimize(sink.data.data());
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

void libpngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void libpngFlush(png_structp) {}

void libpngPng(benchmark::State& state) {
  const bool photo = state.range(0), fast = state.range(1);
  const auto& px = picture(photo);
  // The same RGB rows our writer makes for an opaque bitmap.
  std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
  for (size_t i = 0; i < px.size(); ++i) {
    rgb[3 * i] = uint8_t(px[i] >> 16);
    rgb[3 * i + 1] = uint8_t(px[i] >> 8);
    rgb[3 * i + 2] = uint8_t(px[i]);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, libpngWrite, libpngFlush);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, fast ? 1 : 9);
    png_set_compression_mem_level(png, 9);
    png_set_compression_window_bits(png, 15);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, fast ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    // libpng's own choice with filters is Z_FILTERED; ours (and libpng's
    // without filters) is the default strategy.
    if (state.range(2)) png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_write_info(png, info);
    const bool words = state.range(3);
    if (words) {
      png_set_bgr(png);
      png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    for (int y = 0; y < kH; ++y)
      png_write_row(png, words ? reinterpret_cast<png_bytep>(const_cast<uint32_t*>(px.data() + size_t(y) * kW))
                               : rgb.data() + size_t(y) * kW * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

void ourJpeg(benchmark::State& state) {
  const auto& px = picture(true);
  size_t bytes = 0;
  for (auto _ : state) {
    tq::testing::MemorySink sink;
    EncodeSource s{reinterpret_cast<const uint8_t*>(px.data()), int64_t(kW) * 4, kW, kH, false};
    if (!encodeJpeg(s, &sink, 80)) state.SkipWithError("encode failed");
    bytes = sink.data.size();
    benchmark::DoNotOptimize(sink.data.data());
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

void turboJpeg(benchmark::State& state) {
  const auto& px = picture(true);
  tjhandle tj = tjInitCompress();
  size_t bytes = 0;
  for (auto _ : state) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, reinterpret_cast<const unsigned char*>(px.data()), kW, kW * 4, kH, TJPF_BGRX, &out, &size,
                    TJSAMP_420, 80, 0) != 0)
      state.SkipWithError("tjCompress2 failed");
    bytes = size;
    tjFree(out);
  }
  tjDestroy(tj);
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

// Arguments: photo (1) or interface picture (0), fast mode.
BENCHMARK(ourPng)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond);
// Third: libpng at the default strategy, as ours (its own default with
// filters is Z_FILTERED). Fourth: from the bitmap's words (1) or ready RGB
// rows (0).
BENCHMARK(libpngPng)
    ->Args({1, 0, 0, 0})
    ->Args({0, 0, 0, 0})
    ->Args({1, 1, 0, 0})
    ->Args({0, 1, 0, 0})
    ->Args({1, 0, 1, 0})
    ->Args({0, 0, 1, 0})
    ->Args({1, 1, 0, 1})
    ->Args({0, 1, 0, 1})
    ->Args({1, 0, 1, 1})
    ->Args({0, 0, 1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ourJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(turboJpeg)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_bitmapdata_encode
