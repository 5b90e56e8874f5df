// BitmapData.decode's pixel step over the decoders' fuzz seeds and the
// system's image files (the second bytes nobody here wrote): each decodes
// into a core of its header's size with premultiplied pixels, or is
// refused; an indexed GIF equals its table entries stored one by one; a
// core of another size is refused.
#include "bitmap/codecs/bitmapdata_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap/codecs/image_decode_host.h"
#include "surface/image/bitmap_image.h"
#include "render/bitmapdata/bitmapdata_test_support.h"

namespace tq {
namespace bitmapdata_decode_test {

namespace fs = std::filesystem;

std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// What BitmapData.decode does with bytes: -1 not an image, 0 refused, 1
// decoded (and checked).
int decodeLikeTheNative(const std::vector<uint8_t>& bytes) {
  const ImageFileKind kind = imageFileKind(bytes.data(), bytes.size());
  if (kind == ImageFileKind::kNone) return -1;
  FixedImageDecodeHost host(4096, 4096, 13);
  bool fatal = false;
  BitmapImage header;
  if (!decodeImageFile(kind, bytes.data(), bytes.size(), &header, &host, true, &fatal)) return 0;
  const int32_t w = header.width(), h = header.height();
  if (w <= 0 || h <= 0) return 0;
  EXPECT_LE(w, 4096);
  EXPECT_LE(h, 4096);
  TestBitmapHost bitmaps;
  CorePtr core = makeCore(bitmaps, w, h, true, 0);
  if (!decodeImageFileIntoCore(kind, bytes.data(), bytes.size(), &host, core.get(), &fatal)) return 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t p = core->row(y)[x], a = p >> 24;
      if (((p >> 16) & 255) > a || ((p >> 8) & 255) > a || (p & 255) > a) {
        ADD_FAILURE() << "not premultiplied at " << x << "," << y;
        return 1;
      }
    }
  // A core of another size is refused.
  CorePtr wrong = makeCore(bitmaps, w + 1, h, true, 0);
  EXPECT_FALSE(decodeImageFileIntoCore(kind, bytes.data(), bytes.size(), &host, wrong.get(), &fatal));
  return 1;
}

TEST(BitmapDataDecode, EverySeedAndSystemImageDecodesOrIsRefused) {
  int decoded = 0;
  for (const char* dir : {"png_decode_fuzz", "gif_decode_fuzz", "jpeg_decode_fuzz"}) {
    const fs::path seeds = fs::path(TQ_FUZZ_SEEDS_DIR) / dir;
    if (!fs::is_directory(seeds)) continue;
    for (const auto& e : fs::directory_iterator(seeds)) {
      SCOPED_TRACE(e.path().string());
      std::vector<uint8_t> bytes = slurp(e.path());
      // The PNG target's first byte picks a version: the file follows it;
      // the JPEG target's three give a mode and the file's length.
      int r = decodeLikeTheNative(bytes);
      if (r < 0 && !bytes.empty()) r = decodeLikeTheNative(std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
      if (r < 0 && bytes.size() > 3) {
        const size_t split = std::min<size_t>(size_t(bytes[1]) << 8 | bytes[2], bytes.size() - 3);
        r = decodeLikeTheNative(std::vector<uint8_t>(bytes.begin() + 3, bytes.begin() + 3 + long(split ? split : bytes.size() - 3)));
      }
      decoded += r > 0;
    }
  }
  for (const char* path : {"/usr/share/pixmaps/debian-logo.png", "/usr/share/doc/libxslt1-dev/html/node.gif",
                           "/usr/share/doc/nodejs/thin-white-stripe.jpg"}) {
    if (!fs::exists(path)) continue;
    SCOPED_TRACE(path);
    EXPECT_EQ(decodeLikeTheNative(slurp(path)), 1);
  }
  EXPECT_GT(decoded, 0) << "no seed decoded";
}

// A two-colour GIF with a transparent entry: whole rows equal to the table
// entries stored through setPixel32.
TEST(BitmapDataDecode, AnIndexedGifEqualsItsEntriesStoredOneByOne) {
  // 2 x 1, global table {red, green}, entry 1 transparent, pixels 0 1.
  const std::vector<uint8_t> gif = {
      'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,  // screen, 2-entry table
      0xFF, 0, 0, 0, 0xFF, 0,                               // red, green
      0x21, 0xF9, 4, 1, 0, 0, 1, 0,                         // transparent index 1
      0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0,                      // image 2 x 1
      2, 2, 0x44, 0x0A, 0,                                  // LZW: clear, 0, 1, end
      0x3B};
  FixedImageDecodeHost host(4096, 4096, 13);
  bool fatal = false;
  TestBitmapHost bitmaps;
  CorePtr core = makeCore(bitmaps, 2, 1, true, 0x12345678);
  ASSERT_TRUE(decodeImageFileIntoCore(ImageFileKind::kGif, gif.data(), gif.size(), &host, core.get(), &fatal));
  CorePtr byHand = makeCore(bitmaps, 2, 1, true, 0);
  byHand->setPixel32(0, 0, 0xFFFF0000u);
  byHand->setPixel32(1, 0, 0x0000FF00u);
  EXPECT_EQ(core->row(0)[0], byHand->row(0)[0]);
  EXPECT_EQ(core->row(0)[1], byHand->row(0)[1]);
}

}  // namespace bitmapdata_decode_test
}  // namespace tq
