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

// One coefficient value through the boolean token tree (magnitude categories
// with their extra bits, then the sign), as the decoder reads it.
inline void writeTokenValue(BoolWriter& w, const uint8_t* q, int value) {
  static const struct {
    int base, bits;
    uint8_t p[11];
  } cats[6] = {{5, 1, {159}},
               {7, 2, {165, 145}},
               {11, 3, {173, 148, 140}},
               {19, 4, {176, 155, 140, 135}},
               {35, 5, {180, 157, 141, 134, 130}},
               {67, 11, {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129}}};
  const int m = value < 0 ? -value : value;
  if (m == 1) {
    w.decide(0, q[2]);
  } else {
    w.decide(1, q[2]);
    if (m <= 4) {
      w.decide(0, q[3]);
      w.decide(m != 2, q[4]);
      if (m != 2) w.decide(m == 4, q[5]);
    } else {
      int c = 0;
      while (c < 5 && m >= cats[c + 1].base) ++c;
      w.decide(1, q[3]);
      w.decide(c >= 2, q[6]);
      if (c < 2) {
        w.decide(c == 1, q[7]);
      } else {
        w.decide(c >= 4, q[8]);
        w.decide(c == 3 || c == 5, c >= 4 ? q[10] : q[9]);
      }
      for (int i = cats[c].bits - 1; i >= 0; --i)
        w.decide((m - cats[c].base) >> i & 1, cats[c].p[cats[c].bits - 1 - i]);
    }
  }
  w.literalBit(value < 0);
}

}  // namespace tq::vp6test
