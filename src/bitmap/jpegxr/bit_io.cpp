#include "bitmap/jpegxr/bit_io.h"

namespace tq {

uint32_t JpegXrBitReader::bits(int n) {
  uint32_t v = 0;
  for (int i = 0; i < n;) {
    uint64_t byte = bitPos_ >> 3;
    int inByte = int(bitPos_ & 7);
    int take = 8 - inByte < n - i ? 8 - inByte : n - i;
    uint32_t b = byte < size_ ? data_[byte] : 0xFF;
    uint32_t chunk = (b >> (8 - inByte - take)) & ((1u << take) - 1);
    v = take == 32 ? chunk : (v << take) | chunk;
    i += take;
    bitPos_ += uint64_t(take);
  }
  return v;
}

void JpegXrBitWriter::bits(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    acc_ = acc_ << 1 | ((value >> i) & 1);
    if (++count_ == 8) {
      uint8_t b = uint8_t(acc_);
      if (out_->write(&b, 1) != 1) failed_ = true;
      ++written_;
      acc_ = 0;
      count_ = 0;
    }
  }
}

void JpegXrBitWriter::align() {
  if (count_) bits(0, 8 - count_);
}

}  // namespace tq
