// Our JPEG files beside libjpeg's own compression of the same rows at the
// same quality (both decoded by libjpeg), premultiplied colours encoded as
// stored, and the failures: a sink that stops, sides past the limit.
#include "bitmap/codecs/jpeg_encoder.h"
#include "bitmap/codecs/jpeg_peer_test_support.h"
#include "bitmap/codecs/encode_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <random>
#include <vector>

namespace tq {
namespace jpeg_encoder_test {

// The encoder writes forward only here.
struct JpegVectorSink : testing::MemorySink {
  JpegVectorSink() { seekable = false; }
};

// libjpeg's decode as RGB bytes.
std::vector<uint8_t> peerDecode(const std::vector<uint8_t>& file, int* w, int* h) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  // Set between the header and the start: reading the header picks a default output space, and the
  // start fixes the output format.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *w = int(d.output_width);
  *h = int(d.output_height);
  std::vector<uint8_t> out(size_t(*w) * size_t(*h) * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + size_t(d.output_scanline) * size_t(*w) * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// libjpeg's own compression of the rows as RGB.
std::vector<uint8_t> peerEncode(const std::vector<uint32_t>& px, int w, int h, int quality) {
  std::vector<uint8_t> rgb(px.size() * 3);
  for (size_t i = 0; i < px.size(); ++i) {
    // The pixel is 0xAARRGGBB and alpha is dropped: 0x80800000 gives 80, 00, 00.
    rgb[3 * i] = uint8_t(px[i] >> 16);
    rgb[3 * i + 1] = uint8_t(px[i] >> 8);
    rgb[3 * i + 2] = uint8_t(px[i]);
  }
  // No baseline limit, as in the shim's jpeg_set_quality call. With it, the quantizers at quality
  // 0 would stop at 255 and the decoded pixels could differ.
  return testing::peerJpeg(w, h, rgb, quality, false);
}

// A red ramp across, a green ramp down and noise in blue, with alpha 255 or 128 and the colours
// premultiplied. The fixed seed repeats the same picture on every run.
std::vector<uint32_t> jpegTestImage(int w, int h) {
  std::mt19937 rng(21);
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t a = (rng() & 1) ? 255 : 128;
      // With w = 45, x = 22 and a = 128, red is 22 * 255 / 45 = 124, then 124 * 128 / 255 = 62.
      const uint32_t r = uint32_t(x * 255 / w) * a / 255, g = uint32_t(y * 255 / h) * a / 255, b = (rng() & 255) * a / 255;
      px[size_t(y * w + x)] = a << 24 | r << 16 | g << 8 | b;
    }
  return px;
}

// Neither 45 nor 29 is a multiple of 8, so the partial blocks at the right and bottom edges are
// compared too. The same library works on both sides, so the pixels must match exactly.
TEST(JpegEncoder, DecodesAsLibjpegsOwnCompressionOfTheSameRows) {
  const int w = 45, h = 29;
  auto px = jpegTestImage(w, h);
  for (int quality : {0, 30, 80, 100}) {
    JpegVectorSink sink;
    EncodeSource s{reinterpret_cast<const uint8_t*>(px.data()), int64_t(w) * 4, w, h, true};
    ASSERT_TRUE(encodeJpeg(s, &sink, quality)) << quality;
    int ow = 0, oh = 0, pw = 0, ph = 0;
    auto ours = peerDecode(sink.data, &ow, &oh);
    auto theirs = peerDecode(peerEncode(px, w, h, quality), &pw, &ph);
    EXPECT_EQ(ow, w);
    EXPECT_EQ(oh, h);
    EXPECT_EQ(ours, theirs) << quality;
  }
}

TEST(JpegEncoder, PremultipliedColoursAreEncodedAsStored) {
  // Alpha 0x80 over full red is stored as red 0x80.
  std::vector<uint32_t> px(16 * 16, 0x80800000u);
  JpegVectorSink sink;
  EncodeSource s{reinterpret_cast<const uint8_t*>(px.data()), 64, 16, 16, true};
  ASSERT_TRUE(encodeJpeg(s, &sink, 90));
  int w = 0, h = 0;
  auto rgb = peerDecode(sink.data, &w, &h);
  // JPEG is lossy, hence the tolerance of 3. Had the colour been divided by its alpha, red would
  // be near 0xFF.
  EXPECT_NEAR(int(rgb[0]), 0x80, 3);
  EXPECT_NEAR(int(rgb[1]), 0, 3);
}

TEST(JpegEncoder, FailuresReportFalse) {
  auto px = jpegTestImage(64, 64);
  EncodeSource s{reinterpret_cast<const uint8_t*>(px.data()), 256, 64, 64, false};
  for (int64_t cut : {int64_t(0), int64_t(100), int64_t(600)}) {
    JpegVectorSink sink;
    sink.failAfter = cut;
    EXPECT_FALSE(encodeJpeg(s, &sink, 80)) << cut;
  }
  JpegVectorSink sink;
  EncodeSource wide = s;
  // Only the sides change. The call is refused before a pixel is read, so the 64 x 64 buffer is
  // not overrun.
  wide.width = kJpegMaxSide + 1;
  wide.height = 1;
  EXPECT_FALSE(encodeJpeg(wide, &sink, 80));
  EncodeSource none{};
  EXPECT_FALSE(encodeJpeg(none, &sink, 80));
  // Both refused calls shared this sink, and neither got as far as writing.
  EXPECT_TRUE(sink.data.empty());
}

}  // namespace jpeg_encoder_test
}  // namespace tq
