// Bit reading and writing, the variable-length code lookups and the inverse
// transform shared by the Sorenson H.263 decoder and encoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tq {

// Most significant bit first. Reads past the end give zero bits and set
// ended(); callers check it at the points where a field must be whole.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t length)
      : data_(data), length_(length), bits_(uint64_t(length) * 8) {}
  // n is 0 to 32. Eight bytes are loaded at once where they lie inside the
  // data; near the end the missing bytes count as zero.
  uint32_t peek(int n) const {
    if (n == 0) return 0;
    const uint64_t byte = pos_ >> 3;
    uint64_t w = 0;
    if (byte < length_ && length_ - byte >= 8) {
      std::memcpy(&w, data_ + byte, 8);
      w = __builtin_bswap64(w);
    } else {
      for (uint64_t i = 0; i < 8; ++i) w = w << 8 | (byte + i < length_ ? data_[byte + i] : 0u);
    }
    return uint32_t((w << (pos_ & 7)) >> (64 - n));
  }
  void skip(int n) {
    pos_ += uint64_t(n);
    if (pos_ > bits_) ended_ = true;
  }
  uint32_t read(int n) {
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
  bool ended() const { return ended_; }
  int64_t bitsLeft() const { return int64_t(bits_) - int64_t(pos_); }
  uint64_t position() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t length_;
  uint64_t bits_;
  uint64_t pos_ = 0;
  bool ended_ = false;
};

class BitWriter {
 public:
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if ((count_ & 7) == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (count_ & 7));
      ++count_;
    }
  }
  void putCode(const char* bits) {
    for (const char* p = bits; *p; ++p) put(*p == '1', 1);
  }
  uint64_t bitCount() const { return count_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t count_ = 0;
};

namespace h263 {

void ensureTables();
// A direct lookup over the longest code's bits: value (-2 where no code
// starts) and length of the code the bits begin with.
struct VlcTable {
  int maxBits;
  const int16_t* value;
  const uint8_t* length;
};
// The coefficient table (built by ensureTables), for decoders that read the
// code and its sign bit with one look.
const VlcTable& tcoefTable();
// Each returns the code's value, or -2 for an invalid code (-1 is the
// coefficient escape).
int decodeIntraMcbpc(BitReader& br);
int decodeInterMcbpc(BitReader& br);
int decodeCbpy(BitReader& br);
int decodeMvd(BitReader& br);
int decodeTcoef(BitReader& br);

// 8x8 inverse DCT in 32-bit integers (14-bit constants, three fractional
// bits kept between the passes), within the IEEE 1180 accuracy limits of the
// reference below. Output is not clipped. Decoder and encoder both
// reconstruct with it.
void inverseDct(const int16_t in[64], int16_t out[64]);
// The same transform in plain C++ (inverseDct runs it in SSE2 lanes, value
// for value).
void inverseDctPortable(const int16_t in[64], int16_t out[64]);
// The double-precision reference transform, rounded (what the accuracy of
// inverseDct is measured against).
void referenceInverseDct(const int16_t in[64], int16_t out[64]);
// The matching forward transform (rounded coefficients).
void forwardDct(const int16_t in[64], int16_t out[64]);

// Half-pixel prediction of a w x h block at vector (mvx, mvy) in half
// pixels from `ref` (the block's own position in the reference), averages
// rounded up. The encoder predicts exactly as the decoder reconstructs.
void predictHalfPixel(const uint8_t* ref, int stride, int mvx, int mvy, int w, int h, uint8_t* dst,
                      int dstStride);
inline int median3(int a, int b, int c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace h263
}  // namespace tq
