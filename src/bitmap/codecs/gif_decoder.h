// GifDecoder: decodes the first image of a GIF file (GIF87a or GIF89a) held
// in memory into an Indexed8 BitmapImage the size of the logical screen,
// with the GIF's colour table as the image's table. Later images are never
// read (no animation).
//
// The screen outside the image rectangle holds the background index. A
// graphic control block's transparent index becomes transparent black in the
// table. Pixel values are masked with the table size - 1. Codes that ends
// without an end code but with the zero-length terminator decode
// successfully; out-of-range codes, a full code table and a truncated
// sub-block fail (the pixels written so far stay).
//
// The host is asked about the screen size before the image is made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "surface/image/bitmap_image.h"

namespace tq {

class ImageDecodeHost;

class GifDecoder {
 public:
  GifDecoder(const uint8_t* data, size_t length, BitmapImage* image, ImageDecodeHost* host);

  bool readHeader();
  bool decodeFirstImage();
  // Header-only use: format 3, the screen size and hasAlpha true (whether a
  // colour is transparent is only known after decoding).
  void describeImage() const;

  int32_t screenWidth() const { return screenWidth_; }
  int32_t screenHeight() const { return screenHeight_; }
  uint16_t transparentIndex() const { return transparentIndex_; }

 private:
  // The block length (0 for the terminator) or -1 when it does not fit.
  int readSubBlock(uint8_t* buffer);
  bool readColorTable(ColorTable& table, uint32_t entries);
  bool decodeImage(int32_t left, int32_t top, int32_t width, int32_t height, bool interlaced,
                   ColorTable& table);
  // The next code: 1 with *code set, 0 when there are no more, -1 on error.
  int nextCode(int width, uint32_t* code);

  size_t pos_ = 0;
  size_t size_;
  const uint8_t* data_;
  BitmapImage* image_;
  ImageDecodeHost* host_;

  uint16_t prefix_[4096] = {};
  uint8_t suffix_[4096] = {};
  uint8_t stack_[4097] = {};
  uint8_t block_[255] = {};
  int blockLength_ = 0;
  int blockBit_ = 0;      // bit position in the block
  bool codesEnded_ = false;

  uint16_t transparentIndex_ = 0xFFFF;
  int32_t screenWidth_ = 0;
  int32_t screenHeight_ = 0;
  uint8_t background_ = 0;
  uint32_t globalSize_ = 0;
  ColorTable global_ = {};
};

}  // namespace tq
