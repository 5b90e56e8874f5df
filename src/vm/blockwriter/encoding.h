// Primitive encoders of the bytecode block format. Every value is appended to
// a byte vector, little-endian. The variable-length integer form stores 7 bits
// per byte, least significant group first, with bit 7 set on every byte but
// the last; a 32-bit value takes at most 5 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tq::blockwriter {

using Bytes = std::vector<uint8_t>;

void writeU8(Bytes& out, uint8_t value);
void writeU16(Bytes& out, uint16_t value);

// Three bytes: the low 16 bits, then bits 16 to 23 as a signed byte. Throws
// std::out_of_range for a value outside [-2^23, 2^23).
void writeS24(Bytes& out, int32_t value);

// Variable-length unsigned value of up to 32 bits. Every index and count of
// the writer goes through this form, so tests can write values no reader
// accepts (indexes of 2^30 and more, huge counts).
void writeU32(Bytes& out, uint32_t value);

// The same encoding limited to 30 bits. Throws std::out_of_range for a value
// of 2^30 or more; used where a real length is written.
void writeU30(Bytes& out, uint32_t value);

// Variable-length signed value: the two's-complement bits in the unsigned
// form, never sign-extended, so every negative value takes 5 bytes.
void writeS32(Bytes& out, int32_t value);

// IEEE doubles and floats, bit for bit (NaN payloads and -0 survive).
void writeD64(Bytes& out, double value);
void writeF32(Bytes& out, float value);

// A u30 byte length followed by the bytes as given. The bytes are meant to be
// UTF-8 but are not checked, so malformed text can be written on purpose.
void writeString(Bytes& out, std::string_view utf8);

void writeBytes(Bytes& out, const Bytes& bytes);

}  // namespace tq::blockwriter
