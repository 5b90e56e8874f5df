// Number text of the script-2 runtime: the 15-digit text of a double (used
// for every number that becomes a string or a member name), integer text in a
// radix, the two integer parsers and the decimal parser, the small character
// helpers behind them, and the lead-byte test of the system code page.
//
// Whitespace for every scanner here is exactly tab, line feed, carriage
// return and space. Texts returned as char* are new NUL-terminated
// allocations the caller releases with std::free.
#pragma once

#include <cstdint>

namespace tq::script2 {

// Units a formatNumberUtf16 buffer must hold (longest text plus terminator).
inline constexpr int kNumberTextUtf16Units = 24;

// The text of x with 15 significant digits: "NaN", "Infinity", "-Infinity";
// integral values in the 32-bit range as plain digits ("0" for -0); else the
// correctly rounded 15 digits without trailing zeros, positional for decimal
// exponents -5 to 14 and d.ddd e+-x beyond.
char* numberToText(double x);
// The same text in UTF-16 with `digits` significant digits (1 to 15; every
// caller passes 15) into a buffer of kNumberTextUtf16Units units.
void formatNumberUtf16(char16_t* buffer, int digits, double x);

// Digits of value in radix 2..36 ('a'-'z' above 9) with a leading '-' for a
// negative value in every radix; null for a radix outside 2..36.
char* formatIntWithRadix(int64_t value, int radix);
// The same for a 32-bit value into a buffer of at least 34 units; false (and
// nothing written) for a radix outside 2..36.
bool formatIntUtf16(int32_t value, char16_t* buffer, int radix);

// Integer parse: whitespace, one optional sign, then digits of the radix,
// accumulated in 32-bit arithmetic that wraps. At the end of the text the
// value is stored and the parse succeeds. At any other character a strict
// parse fails without storing; a lenient one stores what was read and
// answers whether a digit was read. A radix outside 2..36, an empty text, or
// only whitespace and a sign fail.
bool parseIntWithRadix(const char* text, int32_t* out, int radix, bool strict);
// The UTF-16 form reads `count` units at most (a NUL before them ends the
// text too), so it takes a script string's units and length as they stand.
bool parseIntWithRadixUtf16(const char16_t* text, uint32_t count, int32_t* out, int radix,
                            bool strict);

// Integer text in a radix as a double (the script-2 parseInt and the
// storage's hexadecimal names): NaN for a radix outside 2..36. After
// whitespace and one optional sign ('-' negates), digits whose value is
// below the radix ('a'-'z' and 'A'-'Z' are 10-35) are read up to the first
// other character, each step value * radix + digit rounded once (fused);
// NaN when no such digit comes first. Never wraps: a long text grows to
// Infinity.
double parseRadixInteger(const char* text, int radix);
// After one optional sign: "0x" or "0X".
bool hasHexPrefix(const char* text);
// After one optional sign: '0' and then only digits 0-7 to the end.
bool isOctalLiteral(const char* text);

// Decimal number: whitespace, sign, digits, optional '.' and digits, optional
// exponent. Fails without a digit on either side of the point, or (strict)
// when anything follows. Hexadecimal, "Infinity" and "NaN" are not read.
bool decimalTextToNumber(const char* text, double* out, bool strict);

// x times 10^n by repeated squaring of the factor (division for n < 0).
double scaleByPowerOfTen(int32_t n, double x);

const char* skipWhitespace(const char* text);
const char* readSign(const char* text, bool* negative);
int digitValue36(int c);
int hexDigitValue(int c);

bool isMultiByteSystemCodePage();
bool isSystemCodePageLeadByte(uint8_t byte);
// Replaces the cached system code page (tests; -1 asks the system again).
void setSystemCodePageForTesting(int codePage);

}  // namespace tq::script2
