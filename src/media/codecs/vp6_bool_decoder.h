// The boolean (binary arithmetic) decoder of the VP6 frame format, and the
// probability update every part of the frame's model shares.
//
// Reads past the end of the partition give zero bits; callers that must know
// whether data ran out ask exhausted(). Inline: the coefficient loop calls
// decide() for every token node. The coded bits sit in a 64-bit window read
// ahead a byte at a time and normalisation shifts once per decision; what
// it decodes is what a 32-bit window taking one byte per eight shifts
// decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tq {

class Vp6BoolDecoder {
 public:
  Vp6BoolDecoder() = default;
  Vp6BoolDecoder(const uint8_t* data, const uint8_t* end) { start(data, end); }

  void start(const uint8_t* data, const uint8_t* end) {
    pos_ = data;
    end_ = end;
    size_ = uint64_t(end - data);
    range_ = 255;
    window_ = 0;
    valid_ = 0;
    loaded_ = 0;
    refill();
  }

  // A decision that yields 0 with probability about p / 256.
  int decide(unsigned p) {
    const uint32_t split = 1 + (((range_ - 1) * p) >> 8);
    const uint64_t big = uint64_t(split) << 56;
    int bit;
    if (window_ >= big) {
      bit = 1;
      range_ -= split;
      window_ -= big;
    } else {
      bit = 0;
      range_ = split;
    }
    // Doubles the range until it reaches 128, in one step.
    const int n = __builtin_clz(range_) - 24;
    range_ <<= n;
    advance(n);
    return bit;
  }

  // An equiprobable bit with exactly one shift; the range may reach 256.
  int literalBit() {
    const uint32_t split = (range_ + 1) >> 1;
    const uint64_t big = uint64_t(split) << 56;
    int bit;
    if (window_ >= big) {
      bit = 1;
      window_ -= big;
      range_ = (range_ - split) << 1;
    } else {
      bit = 0;
      range_ = (range_ + 1) & ~1u;
    }
    advance(1);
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
  // True once the decoder has needed bytes past the end of its data: a
  // 32-bit window that takes a byte after every eighth shift has read
  // 4 + shifts / 8 bytes (the window here reads ahead, which changes nothing
  // it decodes).
  bool exhausted() const { return 4 + (loaded_ * 8 - uint64_t(valid_)) / 8 > size_; }

 private:
  // The window holds the coded bits from the current position on, left
  // aligned, with `valid_` bits read in (at least 32 between calls); bits
  // past the end of the data are zeros.
  void refill() {
    if (end_ - pos_ >= 8) {
      // Whole bytes up to 57-64 valid bits from one eight-byte load.
      uint64_t w;
      std::memcpy(&w, pos_, 8);
      w = __builtin_bswap64(w);
      const int bytes = (64 - valid_) >> 3;
      window_ |= (w >> valid_) & (~uint64_t(0) << (64 - valid_ - 8 * bytes));
      pos_ += bytes;
      loaded_ += uint64_t(bytes);
      valid_ += 8 * bytes;
      return;
    }
    while (valid_ <= 56) {
      window_ |= uint64_t(pos_ < end_ ? *pos_++ : 0) << (56 - valid_);
      valid_ += 8;
      ++loaded_;
    }
  }
  void advance(int n) {
    window_ <<= n;
    valid_ -= n;
    if (valid_ < 32) refill();
  }

  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t size_ = 0;
  uint64_t window_ = 0;
  uint64_t loaded_ = 0;  // bytes taken into the window, zeros past the end too
  uint32_t range_ = 255;
  int valid_ = 0;
};

}  // namespace tq
