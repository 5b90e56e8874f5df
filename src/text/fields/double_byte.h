// Byte text of the system's double-byte code page (movies of version 5 and
// below) held as 16-bit units: a two-byte character is (lead << 8) | trail.
#pragma once

#include <cstdint>

namespace tq::text {

// Units before the first 0 unit.
int32_t wideLength(const char16_t* units);
// A new NUL-terminated unit array (free()); a lone lead byte at the end is
// dropped, a 0 byte ends the text.
char16_t* doubleByteToWide(const uint8_t* bytes, int32_t start, int32_t byteCount);
// A new NUL-terminated byte array (free()), or null when memory is short;
// a count with bit 30 set ends the process.
uint8_t* wideToDoubleByte(const char16_t* units, int32_t start, int32_t count);

}  // namespace tq::text
