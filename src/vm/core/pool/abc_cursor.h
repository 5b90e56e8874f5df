// Bounds-checked reading of the primitive encodings of a bytecode block.
// Every read that would start outside the block or pass its end raises the
// corrupt-data VerifyError (1107) through the cursor's raiser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vm/core/pool/verify_error.h"

namespace tq {

class AbcCursor {
 public:
  AbcCursor(const uint8_t* begin, const uint8_t* end, const uint8_t* pos, ErrorRaiser* raiser)
      : begin_(begin), end_(end), pos_(pos), raiser_(raiser) {}

  const uint8_t* pos() const { return pos_; }
  void seek(const uint8_t* p) { pos_ = p; }
  size_t remaining() const { return pos_ < end_ ? size_t(end_ - pos_) : 0; }
  const uint8_t* begin() const { return begin_; }
  const uint8_t* end() const { return end_; }

  uint8_t u8();
  uint16_t u16();
  // 1 to 5 bytes, 7 bits each, least significant first; the fifth byte gives
  // bits 28-31. The result is 32 bits; larger inputs wrap.
  uint32_t u30();
  int32_t s32() { return static_cast<int32_t>(u30()); }
  // A u16 then a signed byte for bits 16-23.
  int32_t s24();
  double d64();
  float f32();
  // Skips n bytes; they must lie inside the block.
  void skip(size_t n);
  // A count of entries that each take at least one byte: more than the bytes
  // left is corrupt.
  uint32_t count();

  [[noreturn]] void corrupt() const;

 private:
  const uint8_t* begin_;
  const uint8_t* end_;
  const uint8_t* pos_;
  ErrorRaiser* raiser_;
};

// Decodes a u30 from a buffer without checks beyond `end`; returns the
// number of bytes used, 0 when the encoding runs past `end`. The one-byte
// form (most counts and indexes) is decoded inline: every interpreted call
// reads its callee's body header through here.
size_t decodeU30Multibyte(const uint8_t* p, const uint8_t* end, uint32_t* out);
inline size_t decodeU30(const uint8_t* p, const uint8_t* end, uint32_t* out) {
  if (p < end && *p < 0x80) [[likely]] {
    *out = *p;
    return 1;
  }
  return decodeU30Multibyte(p, end, out);
}

}  // namespace tq
