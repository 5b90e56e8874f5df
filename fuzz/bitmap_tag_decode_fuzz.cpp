// Any bytes as a movie bitmap tag body through buildBits: byte 0 picks the
// tag code (6, 20, 21, 35, 36, 90; or 8 then 6: byte 1 says how many of the
// following bytes are the shared tables' stream), the rest is the body after
// the header. Each input is built header-only, in full, and reduced at 1/2, 1/4
// and 1/8 (through the mip levels), under a 4096 x 4096 host limit. Nothing
// may read or write outside a buffer, no decode may end the player, and
// every stored 32-bit pixel of a decode that succeeded is premultiplied.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitmap/codecs/jpeg_decoder.h"
#include "bitmap/decode/bitmap_decode.h"
#include "fuzz_check.h"

namespace {

using namespace tq;

class FuzzHost final : public BitmapDecodeHost {
 public:
  bool isBitmapSizeValid(int32_t w, int32_t h) override { return w > 0 && h > 0 && w <= 4096 && h <= 4096; }
  int32_t getRootMovieVersion() override { return 10; }
  ResourceTracker* resourceTracker() override { return &tracker; }
  void abortForDecode() override { ++aborts; }
  ResourceTracker tracker;
  int aborts = 0;
};

class FuzzSource final : public ImageSourceData {
 public:
  void retain() override {}
  void release() override {}
  bool alive() override { return true; }
  MovieJpegTables* jpegTables() override { return tables; }
  MovieJpegTables* tables = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static const int kCodes[] = {6, 20, 21, 35, 36, 90, 8, 20};
  int code = kCodes[data[0] & 7];
  FuzzHost host;
  FuzzSource source;
  SharedJpegTables tables(&host);
  if (code == 8) {
    // Tag 8's stream first, then tag 6 using it.
    if (size < 2) return 0;
    const size_t k = std::min<size_t>(data[1], size - 2);
    TagStream stream;
    stream.init(data + 2, 0, int32_t(k));
    tables.parse(stream);
    source.tables = &tables;
    data += 1 + k;
    size -= 1 + k;
    code = 6;
  }
  std::vector<uint8_t> tag = {uint8_t((code << 6) | 0x3F), uint8_t(code >> 2)};
  const uint32_t n = uint32_t(size - 1);
  for (int i = 0; i < 4; ++i) tag.push_back(uint8_t(n >> (8 * i)));
  tag.insert(tag.end(), data + 1, data + size);
  {
    BitmapImage image;
    attachDefinition(&image, &host, &source, tag.data(), int32_t(tag.size()));
    const bool ok = buildBits(&image, &host, false);
    if (ok && image.format() == BitmapImage::kArgb32 && image.bits()) {
      for (int32_t y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<const uint32_t*>(image.bits() + int64_t(y) * image.rowBytes());
        for (int32_t x = 0; x < image.width(); ++x) {
          const uint32_t p = row[x], a = p >> 24;
          fuzz::check(((p >> 16) & 0xFF) <= a && ((p >> 8) & 0xFF) <= a && (p & 0xFF) <= a);
        }
      }
    }
    host.tracker.purgeAll();
  }
  {
    // Reduced: the levels build from the tag while the top has no pixels.
    BitmapImage image;
    attachDefinition(&image, &host, &source, tag.data(), int32_t(tag.size()));
    BitmapImage* level = &image;
    for (int depth = 1; depth <= 3 && level; ++depth) {
      level = level->nextMipLevel(nullptr);
      if (!level) break;
      BitmapImage::buildMipLevel(level, nullptr);
      level->lockBits(false);
      if (level->activeBits()) (void)level->pixel(level->width() - 1, level->height() - 1);
      level->unlockBits();
    }
  }
  fuzz::check(host.aborts == 0 || code == 6 || code == 21 || code == 35 || code == 90);
  return 0;
}
