// JPEG XR files written by the reference encoder decoded into images, pixel
// for pixel against the reference decoder's output of the same files (the
// committed PNM and BMP pictures beside them), and damaged or refused files
// that leave no pixels.
#include "bitmap/codecs/jpegxr_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/image_file_decode.h"
#include "bitmap/image/bitmap_image.h"
#include "bitmap/jpegxr/pixel_formats.h"
#include "bitmap/jpegxr/reference_pictures.h"

namespace tq {
namespace jpegxr_decoder_test {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string fixture(const std::string& name) { return std::string(TQ_JXR_TESTDATA) + "/" + name; }

std::vector<uint32_t> pixelsOf(BitmapImage& image) {
  std::vector<uint32_t> out;
  if (!image.bits()) return out;
  for (int32_t y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.bits() + int64_t(y) * image.rowBytes());
    out.insert(out.end(), row, row + image.width());
  }
  return out;
}

TEST(JpegXrImage, ReferenceEncoderFilesDecodeToTheReferenceDecodersPixels) {
  const char* const names[] = {
      "rgb20x17_lossless",           "rgb20x17_q40_420_spatial",    "rgb100x40_tiled2x2",
      "bgra20x17_interleaved",       "rgb100x40_q20_422_spatial_o0", "rgb100x40_q8_444_spatial_o1",
      "rgb100x40_q30_420_freq_o2",   "rgb100x40_lossless_spatial_o0_tiled", "grey40x24_q12",
      "bgra100x40_planar_q10",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const bool bgra = std::strncmp(name, "bgra", 4) == 0;
    const testing::ReferencePicture want = testing::readReferencePicture(fixture(std::string("expected/") + name + (bgra ? ".bmp" : ".pnm")));
    ASSERT_GT(want.width, 0);
    EXPECT_EQ(want.translucent, bgra);  // the alpha fixtures have translucent pixels
    const Bytes file = readFile(fixture(std::string(name) + ".jxr"));
    FixedImageDecodeHost host(8192, 8192, 30);

    // The header alone: size, format, and alpha known only after the decode.
    BitmapImage header;
    bool fatal = false;
    ASSERT_TRUE(decodeImageFile(ImageFileKind::kJpegXr, file.data(), file.size(), &header, &host, true, &fatal));
    EXPECT_EQ(header.width(), want.width);
    EXPECT_EQ(header.height(), want.height);
    EXPECT_EQ(header.format(), BitmapImage::kArgb32);
    EXPECT_EQ(header.bits(), nullptr);
    EXPECT_EQ(header.hasAlpha(), bgra);
    EXPECT_EQ(header.alphaKnownAfterDecode(), bgra);

    BitmapImage image;
    ASSERT_TRUE(decodeImageFile(ImageFileKind::kJpegXr, file.data(), file.size(), &image, &host, false, &fatal));
    EXPECT_FALSE(fatal);
    ASSERT_EQ(image.width(), want.width);
    ASSERT_EQ(image.height(), want.height);
    const std::vector<uint32_t> got = pixelsOf(image);
    ASSERT_EQ(got.size(), want.argb.size());
    size_t first = 0;
    while (first < got.size() && got[first] == want.argb[first]) ++first;
    EXPECT_EQ(first, got.size()) << "first difference at pixel " << first << ": " << std::hex << got[first]
                                 << " not " << want.argb[first];
    EXPECT_EQ(image.hasAlpha(), want.translucent);
    EXPECT_FALSE(image.alphaKnownAfterDecode());
  }
}

TEST(JpegXrImage, DamagedRefusedAndUnreadFilesLeaveNoPixels) {
  const Bytes good = readFile(fixture("rgb100x40_tiled2x2.jxr"));
  ASSERT_GT(good.size(), 200u);
  // An unread pixel format: the GUID's last byte names 48-bit RGB.
  Bytes wide = good;
  bool patched = false;
  for (size_t i = 0; i + 16 <= wide.size() && !patched; ++i)
    if (std::memcmp(&wide[i], kJpegXrGuidPrefix, 15) == 0) wide[i + 15] = 0x15, patched = true;
  ASSERT_TRUE(patched);

  struct Case {
    const char* name;
    Bytes file;
    int32_t maxSide;
    bool headerReads;
  } cases[] = {
      {"empty", Bytes(), 8192, false},
      {"signature only", Bytes{'I', 'I', 0xBC, 0x01}, 8192, false},
      {"cut in the directory", Bytes(good.begin(), good.begin() + 40), 8192, false},
      {"cut in the codestream", Bytes(good.begin(), good.end() - long(good.size() / 3)), 8192, false},
      {"codestream bytes zeroed", [&] { Bytes b = good; std::fill(b.end() - long(b.size() / 2), b.end(), 0); return b; }(), 8192, true},
      {"size refused by the host", good, 64, false},
      {"48-bit samples", wide, 8192, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedImageDecodeHost host(c.maxSide, c.maxSide, 30);
    BitmapImage header;
    bool headerRead = true;
    EXPECT_EQ(decodeJpegXrImage(c.file.data(), c.file.size(), &header, &host, true, &headerRead), c.headerReads);
    BitmapImage image;
    EXPECT_FALSE(decodeJpegXrImage(c.file.data(), c.file.size(), &image, &host, false, &headerRead));
    EXPECT_EQ(headerRead, c.headerReads);
    EXPECT_EQ(image.bits(), nullptr);
  }
  // The script decode and web pages never take JPEG XR.
  EXPECT_EQ(imageFileKind(good.data(), good.size()), ImageFileKind::kNone);
}

}  // namespace jpegxr_decoder_test
}  // namespace tq
