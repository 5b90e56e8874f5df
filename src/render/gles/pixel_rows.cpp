/*
 * Resamples and dithers 32-bit pixels in place or between two row-reached images, and empties a
 * byte buffer. The functions share only the threshold matrix and keep no state between calls, so
 * they can be used in any order.
 */
#include "render/gles/pixel_rows.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tq::gles {

const uint8_t kDitherMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

int32_t scaleCopyRows(const RowImage& source, RowImage& destination) {
  const int64_t sw = source.width(), sh = source.height();
  const int64_t dw = destination.width(), dh = destination.height();
  if (dh <= 0 || dw <= 0 || sw <= 0 || sh <= 0) return 1;
  constexpr int32_t kChunk = 256;
  // Rows of equal width pass through this fixed stack buffer in spans, so the two row vectors stay
  // empty; they are sized only when columns must be picked.
  uint32_t chunk[kChunk];
  std::vector<uint32_t> srcRow, dstRow;
  if (sw != dw) {
    srcRow.resize(static_cast<size_t>(sw));
    dstRow.resize(static_cast<size_t>(dw));
  }
  for (int64_t i = 0; i < dh; ++i) {
    const int32_t sy = static_cast<int32_t>((i * sh) / dh);
    const int32_t dy = static_cast<int32_t>(i);
    if (sw == dw) {
      for (int64_t x = 0; x < sw; x += kChunk) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(kChunk, sw - x));
        source.readPixels(static_cast<int32_t>(x), sy, chunk, n);
        destination.writePixels(static_cast<int32_t>(x), dy, chunk, n);
      }
      continue;
    }
    source.readPixels(0, sy, srcRow.data(), static_cast<int32_t>(sw));
    for (int64_t j = 0; j < dw; ++j) dstRow[static_cast<size_t>(j)] = srcRow[static_cast<size_t>((j * sw) / dw)];
    destination.writePixels(0, dy, dstRow.data(), static_cast<int32_t>(dw));
  }
  return 1;
}

void ditherRow(uint32_t* pixels, int32_t x, int32_t y, int32_t count) {
  // Masking with 3 repeats the matrix every four pixels, for negative coordinates too: y = 6 uses
  // row 2, which starts at entry 8.
  const uint8_t* row = kDitherMatrix + (y & 3) * 4;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t t = row[(x + k) & 3];
    uint32_t p = pixels[k], out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      // Each channel is widened and limited by itself, so 0xFF + 11 stays 0xFF and carries nothing
      // into its neighbour.
      const uint32_t c = std::min<uint32_t>(((p >> shift) & 0xFFu) + t, 255u);
      out |= c << shift;
    }
    pixels[k] = out;
  }
}

void resetByteBuffer(ByteBuffer& buffer) {
  std::free(buffer.data);
  buffer.data = nullptr;
  buffer.capacity = 0;
  buffer.length = 0;
}

}  // namespace tq::gles
