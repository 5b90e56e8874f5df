#include "media/video/video_keyframe.h"

#include "surface/image/bitmap_image.h"

namespace tq {

namespace {

// Bits of a Sorenson picture header, most significant first; false past the
// end.
bool readBits(const uint8_t* data, size_t length, size_t* bit, int n, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++*bit) {
    if (*bit / 8 >= length) return false;
    v = v << 1 | ((data[*bit / 8] >> (7 - *bit % 8)) & 1);
  }
  *out = v;
  return true;
}

}  // namespace

bool isKeyFrameForCodec(int32_t codecId, const uint8_t* data, size_t length) {
  if (codecId == 4) return length != 0 && (data[0] & 0x80) == 0;
  if (codecId != 2) return true;
  if (length < 5) return false;
  // Start code (17 bits), version (5), temporal reference (8), size code
  // (3), the custom size (two 8-bit or two 16-bit fields for codes 0 and
  // 1), then the picture type: 0 intra.
  size_t bit = 17 + 5 + 8;
  uint32_t sizeCode = 0, type = 0;
  if (!readBits(data, length, &bit, 3, &sizeCode)) return false;
  if (sizeCode == 0) bit += 16;
  if (sizeCode == 1) bit += 32;
  if (!readBits(data, length, &bit, 2, &type)) return false;
  return type == 0;
}

bool sorensonPictureSize(const uint8_t* data, size_t length, int32_t* width, int32_t* height) {
  size_t bit = 0;
  uint32_t start = 0, sizeCode = 0;
  if (!readBits(data, length, &bit, 17, &start) || start != 1) return false;
  bit += 5 + 8;
  if (!readBits(data, length, &bit, 3, &sizeCode)) return false;
  static const int32_t kSizes[8][2] = {{0, 0}, {0, 0}, {352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}, {0, 0}};
  uint32_t w = uint32_t(kSizes[sizeCode][0]), h = uint32_t(kSizes[sizeCode][1]);
  if (sizeCode <= 1) {
    const int n = sizeCode == 0 ? 8 : 16;
    if (!readBits(data, length, &bit, n, &w) || !readBits(data, length, &bit, n, &h)) return false;
  }
  if (w == 0 || h == 0) return false;
  *width = int32_t(w);
  *height = int32_t(h);
  return true;
}

bool pictureSizeAllowed(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width > kMaxPictureEdge || height > kMaxPictureEdge) return false;
  return width * 4 * height <= BitmapImage::kMaxBytes;
}

}  // namespace tq
