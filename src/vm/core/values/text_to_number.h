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
//
// Design note: the classic conversion accumulates short digit strings in
// double arithmetic and scales them by a computed power of ten, which rounds
// twice and can land one double off (and gives up on texts whose big-integer
// product outgrows its fixed size). Here every decimal text reads as the
// nearest double: that is what the script language defines, and it is what
// makes every number printed in the shortest form read back as itself.
// Common texts go through the standard library's correctly rounded reader;
// the exact big-integer path takes the rest with the same answers.
//
// Where the script conversion differs from the reference engine's Number():
// a dangling exponent mark ("1e", "1e+" give 1), a sign before a
// hexadecimal prefix ("-0x1A" is -26), a sign and white space before
// Infinity ("- Infinity"), anything after Infinity and white space, a NUL
// ending the text ("12" NUL "x" is 12), no binary or octal prefix, and the
// white space set below (U+00A0, U+1680, U+202F and U+FEFF are not white
// space; U+200B is). The differential test against the reference engine
// keeps this list exact.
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
