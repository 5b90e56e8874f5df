// Bit reading and writing of JPEG XR codestreams, most significant bit
// first.
//
// The reader delivers 1-bits once the data is exhausted (so the last bits of
// a stream may be read past its end), but it counts them: once more than 64
// bits have come from beyond the end it reports overrun(), and the codec
// stops with -4 instead of decoding a whole image from padding. Nothing is
// ever read outside the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/jpegxr/memory_stream.h"

namespace tq {

class JpegXrBitReader {
 public:
  JpegXrBitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint32_t bits(int n);  // n from 0 to 32
  uint32_t bit() { return bits(1); }
  void align() { bitPos_ = (bitPos_ + 7) & ~uint64_t(7); }
  uint64_t bytePosition() const { return (bitPos_ + 7) >> 3; }
  // Seeks to a byte offset from the base (set by setBase, the first byte of
  // the tile data).
  void seekFromBase(uint64_t offset) { bitPos_ = (base_ + offset) * 8; }
  void setBase() {
    align();
    base_ = bitPos_ >> 3;
  }
  uint64_t base() const { return base_; }
  bool overrun() const { return bitPos_ > uint64_t(size_) * 8 + 64; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t bitPos_ = 0;
  uint64_t base_ = 0;
};

class JpegXrBitWriter {
 public:
  explicit JpegXrBitWriter(JpegXrMemoryStream* out) : out_(out) {}

  void bits(uint32_t value, int n);  // the low n bits, n from 0 to 32
  void align();                      // zero bits up to the next byte
  uint64_t bytesWritten() const { return written_; }
  void resetCount() { written_ = 0; }
  bool failed() const { return failed_; }

 private:
  JpegXrMemoryStream* out_;
  uint32_t acc_ = 0;
  int count_ = 0;
  uint64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace tq
