// What the image encoders read and write: the pixels of a rectangle of a
// bitmap (32-bit premultiplied words, bytes B, G, R, A in memory) and a
// byte sink the encoded file goes to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

// Where an encoder writes. position and seek are byte offsets of the sink's
// own (seek only goes back to an offset it reported).
class ByteSink {
 public:
  virtual bool begin() { return true; }
  virtual bool write(const uint8_t* bytes, size_t count) = 0;
  virtual int64_t position() = 0;
  virtual bool seek(int64_t position) = 0;
  virtual bool finish() { return true; }

 protected:
  ~ByteSink() = default;
};

struct EncodeSource {
  // The rectangle's first pixel and the distance between rows in bytes
  // (negative for a bottom-up buffer).
  const uint8_t* firstPixel = nullptr;
  int64_t rowStride = 0;
  int32_t width = 0;
  int32_t height = 0;
  // Whether the bitmap keeps alpha (else every pixel is written opaque).
  bool transparent = false;
};

}  // namespace tq
