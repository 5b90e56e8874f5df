// Text to number: the script's conversion of a string to a number and the
// parsers behind parseFloat and parseInt.
//
// The parsers read 8-bit (Latin-1) or 16-bit (UTF-16) code units. The
// collected-String forms are thin wrappers still to come with the string
// layer:
//   String::toNumber()                 = textToNumber(the string's units)
//   parseDecimal(string, value, strict)= parseDecimal(units, value, strict,
//                                        core->currentCompatibility())
//   parseInteger(string, radix, strict)= parseInteger(units, radix, strict)
//
// Decimal text converts to the nearest double (ties to even), however many
// digits and exponent digits it has; a value beyond the double range gives
// an infinity or a zero of the text's sign.
#pragma once

#include <cstdint>
#include <string_view>

namespace tq {

// Compatibility flag read by lenient decimal parsing (parseFloat). When set,
// the digits converted are those of the number found; when clear, the
// conversion runs on to the first unit that is neither a digit nor a point,
// each further point starting a new fraction ("1.5.3" gives 15.3).
inline constexpr uint32_t kCompatParseStopsAtNumberEnd = 1u << 4;

// White space for both parsers: U+0009-U+000D, U+0020, U+2000-U+200B,
// U+2028, U+2029, U+205F and U+3000 (not U+00A0, not U+FEFF).
bool isNumberWhitespace(uint32_t unit);

// The first position at or after position that is not white space (the
// length when there is none).
int32_t skipWhitespace(std::string_view latin1, int32_t position);
int32_t skipWhitespace(std::u16string_view utf16, int32_t position);

// Decimal text with optional sign, fraction and exponent, or [sign] Infinity.
// Strict: only white space may follow the number (all-white-space text gives
// +0 and succeeds); lenient: anything may follow (all-white-space text
// fails, with value set to +0). Returns false on failure.
bool parseDecimal(std::string_view latin1, double& value, bool strict, uint32_t compatibilityFlags);
bool parseDecimal(std::u16string_view utf16, double& value, bool strict,
                  uint32_t compatibilityFlags);

// Integer text in radix 2-36; radix 0 means 10, or 16 after a 0x / 0X
// prefix (which radix 16 also accepts). NaN on failure.
double parseInteger(std::string_view latin1, int32_t radix, bool strict);
double parseInteger(std::u16string_view utf16, int32_t radix, bool strict);

// The script's string-to-number conversion: empty text is +0, then strict
// decimal, then strict integer with radix 0, else NaN.
double textToNumber(std::string_view latin1);
double textToNumber(std::u16string_view utf16);

}  // namespace tq
