#pragma once
// Test helpers of the bitmap decoding tests (header only): tag builders, a
// host with a tracker, and counted source data over a byte vector.

#include <zlib.h>

#include <cstring>
#include <vector>

#include "bitmap/decode/bitmap_decode.h"

namespace tq::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes deflated(const Bytes& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  Bytes z(n);
  compress(z.data(), &n, raw.data(), uLong(raw.size()));
  z.resize(n);
  return z;
}

// A whole tag: long-form header (code, length), then the body.
inline Bytes tag(int code, const Bytes& body) {
  Bytes t = {uint8_t((code << 6) | 0x3F), uint8_t(code >> 2)};
  const uint32_t n = uint32_t(body.size());
  for (int i = 0; i < 4; ++i) t.push_back(uint8_t(n >> (8 * i)));
  t.insert(t.end(), body.begin(), body.end());
  return t;
}

// A lossless body: id 1, format, size, (formats 0-3) colour count - 1,
// then the raw bytes deflated (colour table first).
inline Bytes losslessBody(int format, int w, int h, const Bytes& raw, int colours = 0) {
  Bytes b = {1, 0, uint8_t(format), uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
  if (format <= 3) b.push_back(uint8_t(colours - 1));
  Bytes z = deflated(raw);
  b.insert(b.end(), z.begin(), z.end());
  return b;
}

// Tags 35 and 90: id, alpha offset, (90) deblocking, image file, plane.
inline Bytes alphaBody(int code, const Bytes& file, const Bytes& plane, uint16_t deblocking = 0) {
  const uint32_t offset = uint32_t(file.size()) + (code == 90 ? 2 : 0);
  Bytes b = {1, 0, uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16), uint8_t(offset >> 24)};
  if (code == 90) {
    b.push_back(uint8_t(deblocking));
    b.push_back(uint8_t(deblocking >> 8));
  }
  b.insert(b.end(), file.begin(), file.end());
  b.insert(b.end(), plane.begin(), plane.end());
  return b;
}

inline Bytes withId(const Bytes& file) {
  Bytes b = {1, 0};
  b.insert(b.end(), file.begin(), file.end());
  return b;
}

class TestDecodeHost final : public BitmapDecodeHost {
 public:
  explicit TestDecodeHost(int32_t maxSide = 8191) : maxSide_(maxSide) {}
  bool isBitmapSizeValid(int32_t w, int32_t h) override {
    return w > 0 && h > 0 && w <= maxSide_ && h <= maxSide_;
  }
  int32_t getRootMovieVersion() override { return 10; }
  ResourceTracker* resourceTracker() override { return &tracker; }
  void abortForDecode() override { ++aborts; }

  ResourceTracker tracker;
  int aborts = 0;

 private:
  int32_t maxSide_;
};

// Source data over owned bytes; alive until closed.
class TestSource final : public ImageSourceData {
 public:
  explicit TestSource(Bytes bytes) : bytes(std::move(bytes)) {}
  void retain() override { ++count; }
  void release() override { --count; }
  bool alive() override { return open; }
  MovieJpegTables* jpegTables() override { return tables; }
  Bytes bytes;
  int count = 0;
  bool open = true;
  MovieJpegTables* tables = nullptr;
};

// An image defined by the tag (header read, nothing decoded).
inline void define(BitmapImage& image, TestDecodeHost& host, TestSource& source) {
  attachDefinition(&image, &host, &source, source.bytes.data(), int32_t(source.bytes.size()));
}

inline std::vector<uint32_t> argbPixels(BitmapImage& image) {
  std::vector<uint32_t> out;
  image.lockBits(false);
  if (image.activeBits())
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) out.push_back(image.pixel(x, y).toArgb());
  image.unlockBits();
  return out;
}

}  // namespace tq::testing
