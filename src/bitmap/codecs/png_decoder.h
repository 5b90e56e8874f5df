// PngDecoder: a compact decoder of its own for PNG files held in memory,
// producing an Argb32 (premultiplied) BitmapImage.
//
// Every chunk's CRC is checked; a bad CRC or a truncated chunk ends the
// chunk sequence and decoding goes on with what was read (missing image data
// decodes as zero bytes). All standard colour types, bit depths and Adam7
// interlacing are read; 16-bit samples keep their high byte. gAMA becomes a
// lookup table whose rule depends on the governing movie version (13 and
// later: exponents within 0.05 of 1 are exactly 1, i / 255 scaling; earlier:
// i / 256 scaling). A tRNS key colour makes matching pixels transparent black;
// palette tRNS gives palette alpha. Premultiplication is c * a >> 8.
//
// The image data is inflated a row at a time straight into the image (two
// row buffers, no whole-image copy) and unfiltered as it comes. An inflate
// error fails the decode and frees the pixels; data beyond the image's rows
// is not read.
//
// The host is asked whether the size is allowed before anything is
// allocated; the row buffers are may-fail allocations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class BitmapImage;
class ImageDecodeHost;

class PngDecoder {
 public:
  PngDecoder(const uint8_t* data, size_t length, BitmapImage* image, ImageDecodeHost* host);

  // True when the signature, IHDR and the size are acceptable.
  bool readHeader();
  // After readHeader: true on success, including the cases that succeed
  // without pixels (no image data, or the image already has pixels).
  bool decodePixels();
  // Header-only use: format 5, width, height and hasAlpha, no pixels.
  void describeImage() const;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int colorType() const { return colorType_; }
  int bitDepth() const { return bitDepth_; }
  int interlaceMethod() const { return interlace_; }
  bool hasAlpha() const { return hasAlpha_; }

 private:
  struct Chunk {
    uint32_t type;
    uint32_t length;
    const uint8_t* data;
  };
  struct Pass {
    int32_t width = 0;
    int32_t rows = 0;
    int64_t rowBytes = 0;  // including the filter byte
    int64_t size = 0;      // 0 for an empty pass
  };

  class IdatStream;
  bool nextChunk(Chunk& chunk);
  static void unfilterRow(uint8_t type, uint8_t* row, const uint8_t* up, int64_t n, int bpp);
  static void premultiplyRow(uint32_t* px, int32_t count);
  static void premultiplyRgba8(const uint8_t* row, int32_t count, uint32_t* out);
  Pass passGeometry(int pass) const;
  void buildGamma(uint32_t value, int32_t movieVersion);
  void convertRow(const uint8_t* row, int32_t count, uint32_t* out) const;
  uint32_t storeValue(uint32_t argb) const;

  BitmapImage* image_;
  ImageDecodeHost* host_;
  size_t pos_ = 0;
  size_t size_;
  const uint8_t* data_;
  uint32_t keyColor_ = 0;
  int interlace_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int colorType_ = 0;
  int bitDepth_ = 0;
  int channels_ = 1;
  uint32_t palette_[256] = {};
  uint8_t gamma_[256] = {};
  bool hasAlpha_ = false;
  size_t afterHeader_ = 0;
  size_t checkedEnd_ = 0;  // chunks before this passed their CRC check
};

}  // namespace tq
