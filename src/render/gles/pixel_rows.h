// Small pixel helpers of the GPU side: a nearest-neighbour copy between two
// images reached row by row (used to shrink an image too large for a
// texture, or to enlarge one), the 4x4 ordered dither applied to 32-bit
// pixels before they lose bits per channel, and the reset of a growable byte
// buffer.
#pragma once

#include <cstdint>

namespace tq::gles {

// An image of 4-byte pixels reached a row span at a time.
class RowImage {
 public:
  virtual ~RowImage() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  virtual void readPixels(int32_t x, int32_t y, uint32_t* out, int32_t count) const = 0;
  virtual void writePixels(int32_t x, int32_t y, const uint32_t* in, int32_t count) = 0;
};

// Copies `source` onto `destination` with nearest-neighbour sampling:
// destination row i takes source row (i * sh) / dh and column j source
// column (j * sw) / dw, both products in 64 bits so that wide images
// (20,000 columns stored at 16,384) reach their last column and enlargements
// beyond 256x still step through the source rows. Answers 1; nothing is
// done when either image is empty.
int32_t scaleCopyRows(const RowImage& source, RowImage& destination);

// The ordered threshold matrix, row by row.
extern const uint8_t kDitherMatrix[16];

// Adds the threshold of (x + k, y) to each 8-bit channel of pixel k (k <
// count), each channel limited to 255.
void ditherRow(uint32_t* pixels, int32_t x, int32_t y, int32_t count);

// A growable byte buffer (the GPU triangle meshes' vertex bytes).
struct ByteBuffer {
  uint8_t* data = nullptr;
  uint64_t capacity = 0;
  uint64_t length = 0;
};

// Frees the storage (malloc'd) and sets capacity and length to 0.
void resetByteBuffer(ByteBuffer& buffer);

}  // namespace tq::gles
