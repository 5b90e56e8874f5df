#include "vm/core/pool/abc_cursor.h"

#include <cstring>

namespace tq {

size_t decodeU30Multibyte(const uint8_t* p, const uint8_t* end, uint32_t* out) {
  uint32_t v = 0;
  for (size_t i = 0; i < 5; ++i) {
    if (p + i >= end) return 0;
    uint8_t b = p[i];
    v |= uint32_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80) || i == 4) {
      *out = v;
      return i + 1;
    }
  }
  return 0;
}

void AbcCursor::corrupt() const {
  raiseOrDie(raiser_, ErrorClass::VerifyError, error_ids::kCorrupt);
}

uint8_t AbcCursor::u8() {
  if (pos_ < begin_ || pos_ >= end_) corrupt();
  return *pos_++;
}

uint16_t AbcCursor::u16() {
  if (pos_ < begin_ || end_ - pos_ < 2) corrupt();
  uint16_t v = uint16_t(pos_[0] | (pos_[1] << 8));
  pos_ += 2;
  return v;
}

uint32_t AbcCursor::u30() {
  if (pos_ < begin_) corrupt();
  uint32_t v;
  size_t n = decodeU30(pos_, end_, &v);
  if (n == 0) corrupt();
  pos_ += n;
  return v;
}

int32_t AbcCursor::s24() {
  if (pos_ < begin_ || end_ - pos_ < 3) corrupt();
  int32_t v = int32_t(uint32_t(pos_[0]) | (uint32_t(pos_[1]) << 8)) |
              (int32_t(static_cast<int8_t>(pos_[2])) * 65536);
  pos_ += 3;
  return v;
}

double AbcCursor::d64() {
  if (pos_ < begin_ || end_ - pos_ < 8) corrupt();
  double d;
  std::memcpy(&d, pos_, 8);  // the block is little-endian, like the target
  pos_ += 8;
  return d;
}

float AbcCursor::f32() {
  if (pos_ < begin_ || end_ - pos_ < 4) corrupt();
  float f;
  std::memcpy(&f, pos_, 4);
  pos_ += 4;
  return f;
}

void AbcCursor::skip(size_t n) {
  if (pos_ < begin_ || size_t(end_ - pos_) < n) corrupt();
  pos_ += n;
}

uint32_t AbcCursor::count() {
  uint32_t n = u30();
  if (n > remaining()) corrupt();
  return n;
}

}  // namespace tq
