// A run of code units read back as text and tested by character: what the
// text run device offers its callers beside measuring and drawing.
#pragma once

#include <cstdint>
#include <string>

namespace tq::text {

// U+0020, U+00A0, U+2000 to U+200B, U+202F, U+205F, U+3000 and U+FEFF.
bool isSpaceChar(char16_t unit);
// Every unit below 128 (true for an empty run).
bool isAsciiRun(const char16_t* units, int32_t count);
// The run as bytes: below movie version 6 one byte per unit below 256,
// else its high then its low byte; from 6 UTF-8 (a surrogate pair as one
// four-byte sequence).
std::string runText(const char16_t* units, int32_t count, uint32_t movieVersion);
// A copy of the code units.
std::u16string runUtf16(const char16_t* units, int32_t count);

}  // namespace tq::text
