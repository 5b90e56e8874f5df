// JPEG XR files of bitmap pixels read back by our JPEG XR decoder: lossless
// bit-exact for opaque and transparent (premultiplied) bitmaps, an offset
// rectangle, the quantiser table and the colour-format settings.
#include "bitmap/codecs/jpegxr_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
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
