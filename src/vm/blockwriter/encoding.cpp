/*
 * Appends numbers, strings and byte runs to the caller's vector, low byte first. writeU30 and
 * writeS32 check or reinterpret their value and leave the encoding to writeU32; writeString gets
 * its prefix the same way. Range checks come before the first push, so a refused value leaves the
 * vector as it was.
 */
#include "vm/blockwriter/encoding.h"

#include <bit>
#include <stdexcept>

namespace tq::blockwriter {

void writeU8(Bytes& out, uint8_t value) {
  out.push_back(value);
}

void writeU16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void writeS24(Bytes& out, int32_t value) {
  if (value < -(1 << 23) || value >= (1 << 23)) {
    throw std::out_of_range("s24 value out of range");
  }
  const auto bits = static_cast<uint32_t>(value);
  out.push_back(static_cast<uint8_t>(bits));
  out.push_back(static_cast<uint8_t>(bits >> 8));
  out.push_back(static_cast<uint8_t>(bits >> 16));
}

void writeU32(Bytes& out, uint32_t value) {
  while (value >= 0x80) {
    // The cast drops the bits above the low eight: 300 gives 0xAC, then 300 >> 7 = 2 ends the loop
    // and goes out as 0x02.
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

void writeU30(Bytes& out, uint32_t value) {
  if (value >= (1u << 30)) throw std::out_of_range("u30 value out of range");
  writeU32(out, value);
}

void writeS32(Bytes& out, int32_t value) {
  writeU32(out, static_cast<uint32_t>(value));
}

void writeD64(Bytes& out, double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void writeF32(Bytes& out, float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void writeString(Bytes& out, std::string_view utf8) {
  // Tested as size_t, before the cast below could cut a huge length down to a small prefix.
  if (utf8.size() >= (size_t{1} << 30)) throw std::out_of_range("string too long");
  writeU30(out, static_cast<uint32_t>(utf8.size()));
  out.insert(out.end(), utf8.begin(), utf8.end());
}

void writeBytes(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace tq::blockwriter
