// Image decoders beside their peers on one 2048 x 2048 synthetic photo
// (smooth gradients with fine noise), every decode ending in 32-bit
// premultiplied pixels: our PNG decoder beside libpng (+ a premultiply
// pass), our GIF decoder (+ the colour-table expansion) beside giflib (+ the
// same expansion), and our JPEG decoder beside TurboJPEG decoding the same
// file to BGRA at the same scale; the JPEG with an alpha plane (tag 35) is
// reported beside them. Every decode, ours and the peers', delivers a newly
// allocated, zero-filled image, as a bitmap decode does. Items are pixels.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "bitmap/codecs/gif_decoder.h"
#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/jpeg_decoder.h"
#include "bitmap/codecs/png_decoder.h"
#include "surface/image/bitmap_image.h"
#include "movie/file/tag_stream.h"

namespace tq::bench_image_codecs {
namespace {

using Bytes = std::vector<uint8_t>;
// Rows of the RGBA photo are 8192 bytes and a whole image is 4,194,304 pixels. The side divides
// evenly by the JPEG scale factors registered below, 1 and 4.
constexpr int kSide = 2048;

// RGBA samples of the photo (alpha varies smoothly for the PNG).
const Bytes& photo() {
  // Built at the first call and kept, so the PNG, GIF, JPEG and alpha-plane inputs are all encoded
  // from identical samples.
  static const Bytes px = [] {
    Bytes p(size_t(kSide) * kSide * 4);
    uint32_t h = 99;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        // The unsigned multiply wraps modulo 2^32, and the fixed seed gives the same noise in
        // every run. The top four bits, 0 to 15, less 8 give n from -8 to 7, and the same n is
        // added to red, green and blue of a pixel.
        h = h * 1103515245u + 12345u;
        int n = int(h >> 28) - 8;
        uint8_t* q = &p[(size_t(y) * kSide + x) * 4];
        q[0] = uint8_t(std::clamp(int(128 + 100 * std::sin(x / 97.0) * std::cos(y / 131.0)) + n, 0, 255));
        q[1] = uint8_t(std::clamp((x + y) / 16 + n, 0, 255));
        q[2] = uint8_t(std::clamp(int(200 - y / 12) + n, 0, 255));
        // Alpha falls from 255 in the first 40 columns to 204 at x = 2047 (2047 / 40 = 51), so
        // most pixels take the premultiply path and none is fully transparent.
        q[3] = uint8_t(std::clamp(255 - x / 40, 0, 255));
      }
    }
    return p;
  }();
  return px;
}

// libpng hands over the encoded file in pieces; the I/O pointer is the Bytes given to
// png_set_write_fn, and each piece is appended to it.
void writeToBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

const Bytes& pngFile() {
  static const Bytes file = [] {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, writeToBytes, nullptr);
    // PNG stores colour that is not multiplied by alpha, so both PNG benchmarks have that
    // multiplication to do after decoding.
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, 0, 0, 0);
    png_write_info(png, info);
    for (int y = 0; y < kSide; ++y)
      png_write_row(png, const_cast<uint8_t*>(&photo()[size_t(y) * kSide * 4]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
  }();
  return file;
}

// giflib takes the returned count as the bytes written, and a count other than n as a failed
// write.
int gifWrite(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

const Bytes& gifFile() {
  static const Bytes file = [] {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    GifColorType colors[256];
    // The index bits are RRRGGGBB. Index 204 has red 6, green 3 and blue 0, which gives the colour
    // (216, 108, 0).
    for (int i = 0; i < 256; ++i)  // 3-3-2 palette
      colors[i] = {GifByteType((i >> 5) * 36), GifByteType(((i >> 2) & 7) * 36), GifByteType((i & 3) * 85)};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    EGifPutScreenDesc(gif, kSide, kSide, 8, 0, map);
    // The null map means the image has no table of its own and uses the screen's, which is why the
    // giflib benchmark reads SColorMap.
    EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr);
    std::vector<GifPixelType> row(kSide);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const uint8_t* q = &photo()[(size_t(y) * kSide + x) * 4];
        // Keeps the top 3, 3 and 2 bits of the channels, matching the palette's layout: (200, 100,
        // 50) becomes 192 + 12 + 0 = 204.
        row[x] = GifPixelType((q[0] >> 5) << 5 | (q[1] >> 5) << 2 | q[2] >> 6);
      }
      EGifPutLine(gif, row.data(), kSide);
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    return out;
  }();
  return file;
}

const Bytes& jpegFile() {
  static const Bytes file = [] {
    tjhandle tj = tjInitCompress();
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // A null buffer with size 0 lets TurboJPEG allocate the output, which tjFree must release
    // after the copy. Pitch 0 means tightly packed rows, and RGBX ignores the photo's alpha byte.
    tjCompress2(tj, photo().data(), kSide, 0, kSide, TJPF_RGBX, &mem, &size, TJSAMP_420, 85, 0);
    Bytes out(mem, mem + size);
    tjFree(mem);
    tjDestroy(tj);
    return out;
  }();
  return file;
}

FixedImageDecodeHost& host() {
  static FixedImageDecodeHost h(4096, 4096, 13);
  return h;
}

void BM_PngOurs(benchmark::State& state) {
  // Fetched before the loop so that encoding the photo is not timed; the other benchmarks do the
  // same with their inputs.
  const Bytes& f = pngFile();
  for (auto _ : state) {
    BitmapImage image;
    PngDecoder d(f.data(), f.size(), &image, &host());
    if (!d.readHeader() || !d.decodePixels()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.bits());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// A read cursor over a borrowed file, used by both the libpng and the giflib callbacks. Each
// decode makes a new one at position 0.
struct Reader {
  const Bytes* in;
  size_t pos;
};

void pngRead(png_structp png, png_bytep data, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  std::memcpy(data, r->in->data() + r->pos, n);
  r->pos += n;
}

void BM_PngLibpng(benchmark::State& state) {
  const Bytes& f = pngFile();
  for (auto _ : state) {
    std::vector<uint32_t> out(size_t(kSide) * kSide);  // a new image, as ours makes
    Reader r{&f, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &r, pngRead);
    png_read_info(png, info);
    // Must come before png_read_update_info, which fixes the row format. The loop below relies on
    // the order, taking alpha from the top byte of each little-endian word.
    png_set_bgr(png);  // B, G, R, A in memory, as our words
    png_read_update_info(png, info);
    for (int y = 0; y < kSide; ++y) {
      auto* row = reinterpret_cast<png_bytep>(&out[size_t(y) * kSide]);
      png_read_row(png, row, nullptr);
      for (int x = 0; x < kSide; ++x) {
        // Each channel becomes channel * alpha >> 8: 200 at alpha 204 gives 40800 >> 8 = 159.
        // Opaque pixels skip this because the shift would darken them, 255 * 255 >> 8 being 254.
        uint32_t p = out[size_t(y) * kSide + x], a = p >> 24;
        if (a != 255)
          p = a ? a << 24 | (((p >> 16) & 0xFF) * a >> 8) << 16 | (((p >> 8) & 0xFF) * a >> 8) << 8 |
                      ((p & 0xFF) * a >> 8)
                : 0;
        out[size_t(y) * kSide + x] = p;
      }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// Shared by both GIF benchmarks so that this step costs the same on each side. The table must have
// an entry for every index value that occurs.
void expandIndexed(const uint8_t* indices, const uint32_t* table, uint32_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = table[indices[i]];
}

void BM_GifOurs(benchmark::State& state) {
  const Bytes& f = gifFile();
  std::vector<uint32_t> out(size_t(kSide) * kSide);
  for (auto _ : state) {
    BitmapImage image;
    GifDecoder d(f.data(), f.size(), &image, &host());
    if (!d.readHeader() || !d.decodeFirstImage()) state.SkipWithError("decode failed");
    // Goes row by row, stepping by rowBytes(), so the result does not depend on the image's rows
    // being exactly kSide bytes apart.
    for (int y = 0; y < kSide; ++y)
      expandIndexed(image.bits() + size_t(y) * image.rowBytes(), image.colorTable()->entries,
                    &out[size_t(y) * kSide], kSide);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

int gifRead(GifFileType* gif, GifByteType* data, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  std::memcpy(data, r->in->data() + r->pos, size_t(n));
  r->pos += size_t(n);
  return n;
}

void BM_GifGiflib(benchmark::State& state) {
  const Bytes& f = gifFile();
  std::vector<uint32_t> out(size_t(kSide) * kSide);
  for (auto _ : state) {
    std::vector<uint8_t> indices(size_t(kSide) * kSide);  // a new image, as ours makes
    Reader r{&f, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&r, gifRead, &error);
    // Decodes the whole file into memory owned by gif, filling SavedImages, which is read below.
    DGifSlurp(gif);
    uint32_t table[256];
    for (int i = 0; i < 256; ++i) {
      GifColorType c = gif->SColorMap->Colors[i];
      table[i] = 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
    }
    // The indices must be copied before DGifCloseFile, which frees the raster. The single image
    // covers the full screen, so the raster has exactly indices.size() bytes.
    std::memcpy(indices.data(), gif->SavedImages[0].RasterBits, indices.size());
    DGifCloseFile(gif, &error);
    expandIndexed(indices.data(), table, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_JpegOurs(benchmark::State& state) {
  const Bytes& f = jpegFile();
  int factor = int(state.range(0));
  for (auto _ : state) {
    TagStream stream;
    stream.init(f.data(), 0, int32_t(f.size()));
    JpegDecoder d(&host());
    bool fatal = false;
    BitmapImage image;
    if (!d.open(&stream, &fatal) || d.decode(&image, &fatal, 0, factor) < 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.bits());
  }
  // Items are output pixels: factor 4 counts 512 * 512 = 262,144 per decode, although the input is
  // still the full-size file.
  state.SetItemsProcessed(state.iterations() * (kSide / factor) * (kSide / factor));
}

void BM_JpegTurbo(benchmark::State& state) {
  const Bytes& f = jpegFile();
  int factor = int(state.range(0));
  // TurboJPEG has no factor argument here; it picks its scaling from the requested width and
  // height, so a side of 512 selects 1/4.
  int side = kSide / factor;
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    std::vector<uint32_t> out(size_t(side) * side);  // a new image, as ours makes
    // A fresh handle per decode would add set-up; TurboJPEG users keep one.
    if (tjDecompress2(tj, f.data(), f.size(), reinterpret_cast<unsigned char*>(out.data()), side, 0, side,
                      TJPF_BGRA, 0) != 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
  state.SetItemsProcessed(state.iterations() * side * side);
}

void BM_JpegOursWithAlphaPlane(benchmark::State& state) {
  const Bytes& jpeg = jpegFile();
  // Joins the JPEG and the zlib-compressed alpha plane, one byte per pixel. The variable n goes
  // into compress as the buffer's capacity and comes back as the length used, so only the first n
  // bytes of z are appended.
  static const Bytes tag = [&] {
    Bytes alpha(size_t(kSide) * kSide);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = photo()[4 * i + 3];
    uLongf n = compressBound(uLong(alpha.size()));
    Bytes z(n);
    compress(z.data(), &n, alpha.data(), uLong(alpha.size()));
    Bytes t = jpeg;
    t.insert(t.end(), z.begin(), z.begin() + long(n));
    return t;
  }();
  for (auto _ : state) {
    TagStream stream;
    stream.init(tag.data(), 0, int32_t(tag.size()));
    // The stream is set to the JPEG's part of the tag alone. The alpha plane lies from imageEnd to
    // tagEnd, so those two must agree with how the tag was joined above.
    stream.reset(stream.buffer(), 0, int32_t(jpeg.size()));
    BitmapImage image;
    JpegDecodeJob job;
    job.stream = &stream;
    job.imageEnd = int32_t(jpeg.size());
    job.tagEnd = int32_t(tag.size());
    job.tagCode = 35;
    job.image = &image;
    job.host = &host();
    decodeJpegWithAlpha(job);
    if (job.failed) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.bits());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(BM_PngOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifGiflib)->Unit(benchmark::kMillisecond);
// The arguments are the scale factors, full size and a quarter of each side. Keep them equal to
// those of BM_JpegTurbo, or the rows no longer pair up.
BENCHMARK(BM_JpegOurs)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegTurbo)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegOursWithAlphaPlane)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_image_codecs
