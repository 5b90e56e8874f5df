// The boolean (binary arithmetic) decoder of the VP6 frame format, and the
// probability update every part of the frame's model shares.
//
// Reads past the end of the partition give zero bits; callers that must know
// whether data ran out ask exhausted(). Inline: the coefficient loop calls
// decide() for every token node.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class Vp6BoolDecoder {
 public:
  Vp6BoolDecoder() = default;
  Vp6BoolDecoder(const uint8_t* data, const uint8_t* end) { start(data, end); }

  void start(const uint8_t* data, const uint8_t* end) {
    pos_ = data;
    end_ = end;
    range_ = 255;
    value_ = 0;
    for (int i = 0; i < 4; ++i) value_ = value_ << 8 | nextByte();
    count_ = 8;
  }

  // A decision that yields 0 with probability about p / 256.
  int decide(unsigned p) {
    const uint32_t split = 1 + (((range_ - 1) * p) >> 8);
    const uint32_t big = split << 24;
    int bit;
    if (value_ >= big) {
      bit = 1;
      range_ -= split;
      value_ -= big;
    } else {
      bit = 0;
      range_ = split;
    }
    while (range_ < 128) {
      range_ <<= 1;
      shiftOne();
    }
    return bit;
  }

  // An equiprobable bit with exactly one shift; the range may reach 256.
  int literalBit() {
    const uint32_t split = (range_ + 1) >> 1;
    const uint32_t big = split << 24;
    int bit;
    if (value_ >= big) {
      bit = 1;
      value_ -= big;
      range_ = (range_ - split) << 1;
    } else {
      bit = 0;
      range_ = (range_ + 1) & ~1u;
    }
    shiftOne();
    return bit;
  }

  uint32_t literal(int bits) {
    uint32_t v = 0;
    while (bits-- > 0) v = v << 1 | uint32_t(literalBit());
    return v;
  }

  // The probability update shared by the vector, mode and coefficient
  // models: a decision with `updateProbability`; on 1 a 7-bit literal v
  // gives 2v, or 1 when v is 0. Returns whether the value was replaced.
  bool updateProbability(unsigned updateProbability, uint8_t& probability) {
    if (!decide(updateProbability)) return false;
    const uint32_t v = literal(7);
    probability = uint8_t(v ? v << 1 : 1);
    return true;
  }

  uint32_t range() const { return range_; }
  // True once the decoder has asked for bytes past the end of its data.
  bool exhausted() const { return overrun_ > 0; }

 private:
  uint32_t nextByte() {
    if (pos_ < end_) return *pos_++;
    ++overrun_;
    return 0;
  }
  void shiftOne() {
    value_ <<= 1;
    if (--count_ == 0) {
      value_ |= nextByte();
      count_ = 8;
    }
  }

  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint32_t range_ = 255;
  uint32_t value_ = 0;
  int count_ = 8;
  uint32_t overrun_ = 0;
};

}  // namespace tq
