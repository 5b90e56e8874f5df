// Test-only VP6 bitstream writer: the boolean encoder matching
// Vp6BoolDecoder (decisions and one-shift literals), so tests and fixture
// makers can build frames bit by bit. Not used by the decoder.
#pragma once

#include <cstdint>
#include <vector>

namespace tq::vp6test {

class BoolWriter {
 public:
  void decide(int bit, unsigned p) {
    const uint32_t split = 1 + (((range_ - 1) * p) >> 8);
    if (bit) {
      low_ += split;
      range_ -= split;
    } else {
      range_ = split;
    }
    while (range_ < 128) {
      range_ <<= 1;
      shiftOne();
    }
  }
  void literalBit(int bit) {
    const uint32_t split = (range_ + 1) >> 1;
    if (bit) {
      low_ += split;
      range_ = (range_ - split) << 1;
    } else {
      range_ = (range_ + 1) & ~1u;
    }
    shiftOne();
  }
  void literal(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) literalBit(int(value >> i & 1));
  }
  // Ends the data: enough bits that the decoder's 32-bit window is whole.
  std::vector<uint8_t> finish() {
    for (int i = 0; i < 32; ++i) shiftOne();
    return bytes_;
  }

 private:
  // low_ holds the interval start with the range aligned at bits 0..7; a
  // byte leaves every eight shifts, a carry above it goes into bytes out.
  void shiftOne() {
    low_ <<= 1;
    if (++shifts_ == 8) {
      shifts_ = 0;
      if (low_ >> 16) carry();
      bytes_.push_back(uint8_t(low_ >> 8));
      low_ &= 0xff;
    }
  }
  void carry() {
    for (size_t i = bytes_.size(); i-- > 0;) {
      if (++bytes_[i] != 0) break;
    }
  }

  std::vector<uint8_t> bytes_;
  uint64_t low_ = 0;
  uint32_t range_ = 255;
  int shifts_ = 0;
};

}  // namespace tq::vp6test
