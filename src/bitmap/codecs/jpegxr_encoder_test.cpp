// JPEG XR files of bitmap pixels read back by our JPEG XR decoder: lossless
// bit-exact for opaque and transparent (premultiplied) bitmaps, an offset
// rectangle, the quantiser table and the colour-format settings.
#include "bitmap/codecs/jpegxr_encoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <random>
#include <vector>

#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/pixel_formats.h"
#include "bitmap/codecs/encode_test_support.h"

// The system's JPEG XR library loses the working storage of an interleaved
// alpha plane's encoder context at the end of every such encode, as it does
// decoding; leak checks leave the library's allocations out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjpegxr.so\n"; }

namespace tq {
namespace jpegxr_encoder_test {

// The encoder writes forward only here.
struct JxrSink : testing::MemorySink {
  JxrSink() { seekable = false; }
};

struct JxrPixels {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<int32_t> samples;
};

void jxrCollect(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  auto* im = static_cast<JxrPixels*>(codec->userData());
  for (int32_t j = 0; j < 16; ++j)
    for (int32_t i = 0; i < 16; ++i) {
      const uint32_t x = uint32_t(column * 16 + i), y = uint32_t(row * 16 + j);
      if (x >= im->width || y >= im->height) continue;
      std::memcpy(&im->samples[(size_t(y) * im->width + x) * im->channels], buffer + (j * 16 + i) * im->channels,
                  sizeof(int32_t) * im->channels);
    }
}

bool jxrDecode(const std::vector<uint8_t>& file, JxrPixels* out, int* format) {
  JpegXrContainer container;
  if (container.parse(file.data(), file.size()) != 0) return false;
  *format = container.pixelFormat(0);
  out->width = container.imageWidth(0);
  out->height = container.imageHeight(0);
  out->channels = kJpegXrPixelFormats[*format].samples;
  out->samples.assign(size_t(out->width) * out->height * out->channels, -1);
  JpegXrCodec* codec = JpegXrCodec::createDecoder();
  codec->setUserData(out)->setOutputCallback(jxrCollect);
  codec->setExpectedImage(*format, out->width, out->height, false, false);
  const int32_t rc = codec->decode(file.data() + container.imageOffset(0), container.imageByteCount(0), false);
  JpegXrCodec::destroy(codec);
  return rc == 0;
}

std::vector<uint32_t> jxrImage(int w, int h, bool alpha) {
  std::mt19937 rng(8);
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t a = alpha ? (rng() & 255) : 255;
      const uint32_t r = uint32_t(x * 7 + y) % 256 * a / 255, g = uint32_t(y * 5) % 256 * a / 255,
                     b = (rng() & 255) * a / 255;
      px[size_t(y * w + x)] = a << 24 | r << 16 | g << 8 | b;
    }
  return px;
}

TEST(JpegXrEncoder, LosslessFilesDecodeToTheStoredBytes) {
  for (bool alpha : {false, true}) {
    const int W = 45, H = 37;
    auto px = jxrImage(W, H, alpha);
    // The rectangle (3, 2) 33 x 30: macroblocks past its edges are padding.
    EncodeSource s{reinterpret_cast<const uint8_t*>(px.data() + 2 * W + 3), int64_t(W) * 4, 33, 30, alpha};
    JxrSink sink;
    JpegXrEncodeSettings settings;
    settings.quantization = 0;
    // Trimmed flexbits lose low bits; a transparent bitmap forces them to 0.
    settings.trimFlexBits = alpha ? 5 : 0;
    ASSERT_TRUE(encodeJpegXr(s, &sink, settings, int64_t(W) * H)) << alpha;
    JxrPixels out;
    int format = -1;
    ASSERT_TRUE(jxrDecode(sink.data, &out, &format)) << alpha;
    EXPECT_EQ(format, alpha ? 17 : 1);
    ASSERT_EQ(out.width, 33u);
    ASSERT_EQ(out.height, 30u);
    int bad = 0;
    for (uint32_t y = 0; y < 30; ++y)
      for (uint32_t x = 0; x < 33; ++x) {
        const uint32_t p = px[size_t(y + 2) * W + x + 3];
        const int32_t* got = &out.samples[(size_t(y) * 33 + x) * out.channels];
        // Samples red, green, blue (and alpha), as stored.
        const int32_t want[4] = {int32_t((p >> 16) & 255), int32_t((p >> 8) & 255), int32_t(p & 255),
                                 int32_t(p >> 24)};
        for (uint32_t k = 0; k < out.channels; ++k) bad += got[k] != want[k];
      }
    EXPECT_EQ(bad, 0) << alpha;
  }
}

// The reference decoder's pixels of one of our files (JxrDecApp from
// libjxr-tools): RGB through PNM for an opaque file; a transparent one in
// its own (premultiplied) format through BMP, bytes blue, green, red,
// alpha; empty when it refuses the file.
JxrPixels jxrPeerDecode(const std::vector<uint8_t>& file, bool alpha) {
  char dir[] = "/tmp/tq_jxr_bitmapdata_XXXXXX";
  JxrPixels im;
  if (!mkdtemp(dir)) return im;
  const std::string in = std::string(dir) + "/in.jxr", out = std::string(dir) + (alpha ? "/out.bmp" : "/out.pnm");
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  const std::string cmd = "JxrDecApp -i " + in + " -o " + out + (alpha ? "" : " -c 9") + " >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream f(out, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  if (rc != 0 || b.size() < 54) return im;
  if (alpha) {
    auto u32 = [&b](size_t at) { return uint32_t(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; };
    im.width = u32(18), im.height = u32(22), im.channels = 4;
    const uint32_t at = u32(10);
    if (b.size() < at + size_t(im.width) * im.height * 4) return JxrPixels{};
    im.samples.resize(size_t(im.width) * im.height * 4);
    for (uint32_t y = 0; y < im.height; ++y)
      for (uint32_t x = 0; x < im.width; ++x) {
        const uint8_t* p = &b[at + (size_t(im.height - 1 - y) * im.width + x) * 4];
        int32_t* d = &im.samples[(size_t(y) * im.width + x) * 4];
        d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = p[3];
      }
    return im;
  }
  unsigned maxval = 0;
  int consumed = 0;
  if (std::sscanf(reinterpret_cast<const char*>(b.data()), "P6 %u %u %u%n", &im.width, &im.height, &maxval,
                  &consumed) != 3)
    return JxrPixels{};
  im.channels = 3;
  const size_t start = size_t(consumed) + 1;
  if (b.size() < start + size_t(im.width) * im.height * 3) return JxrPixels{};
  im.samples.assign(b.begin() + long(start), b.begin() + long(start + size_t(im.width) * im.height * 3));
  return im;
}

// A peer nobody here wrote reads our lossless files to the pixels our
// decoder gives, opaque and transparent (premultiplied) alike.
TEST(JpegXrEncoder, TheReferenceDecoderReadsOurLosslessFiles) {
  if (std::system("command -v JxrDecApp >/dev/null 2>&1") != 0) GTEST_SKIP() << "JxrDecApp (libjxr-tools) not installed";
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    const int W = 40, H = 21;
    auto px = jxrImage(W, H, alpha);
    EncodeSource s{reinterpret_cast<const uint8_t*>(px.data()), int64_t(W) * 4, W, H, alpha};
    JxrSink sink;
    JpegXrEncodeSettings settings;
    settings.quantization = 0;
    ASSERT_TRUE(encodeJpegXr(s, &sink, settings, int64_t(W) * H));
    JxrPixels ours, peer = jxrPeerDecode(sink.data, alpha);
    int format = -1;
    ASSERT_TRUE(jxrDecode(sink.data, &ours, &format));
    ASSERT_EQ(peer.width, ours.width);
    ASSERT_EQ(peer.height, ours.height);
    int exact = 0;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
      bool same = true;
      for (uint32_t k = 0; k < peer.channels; ++k) same = same && ours.samples[i * ours.channels + k] == peer.samples[i * peer.channels + k];
      exact += same;
    }
    EXPECT_EQ(exact, W * H);
    EXPECT_EQ(peer.channels, ours.channels);
  }
}

TEST(JpegXrEncoder, QuantiserTableSettingsAndLimits) {
  struct Row {
    uint32_t q;
    int qp;
  };
  for (const Row& r : {Row{1, 2}, Row{15, 30}, Row{16, 34}, Row{20, 38}, Row{48, 66}, Row{49, 69}, Row{100, 120}})
    EXPECT_EQ(jpegXrQuantizerFor(r.q), r.qp) << r.q;
  auto px = jxrImage(32, 32, false);
  EncodeSource s{reinterpret_cast<const uint8_t*>(px.data()), 128, 32, 32, false};
  // Lossy files decode, smaller than lossless; 4:2:0 smaller again.
  size_t sizes[3] = {};
  const uint32_t qs[3] = {0, 40, 40};
  const int formats[3] = {3, 3, 1};
  for (int i = 0; i < 3; ++i) {
    JxrSink sink;
    JpegXrEncodeSettings settings;
    settings.quantization = qs[i];
    settings.colorFormat = formats[i];
    ASSERT_TRUE(encodeJpegXr(s, &sink, settings, 32 * 32)) << i;
    JxrPixels out;
    int format = -1;
    EXPECT_TRUE(jxrDecode(sink.data, &out, &format)) << i;
    sizes[i] = sink.data.size();
  }
  EXPECT_LT(sizes[1], sizes[0]);
  EXPECT_LT(sizes[2], sizes[1]);
  JxrSink sink;
  EncodeSource none{};
  EXPECT_FALSE(encodeJpegXr(none, &sink, JpegXrEncodeSettings{}, 1 << 20));
}

}  // namespace jpegxr_encoder_test
}  // namespace tq
