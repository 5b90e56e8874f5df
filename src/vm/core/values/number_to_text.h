// Number to text: the script's default conversion (the shortest text that
// reads back as the same double), the fixed, precision and exponential forms
// of the Number class, and integers in any radix from 2 to 36.
//
// Everything here writes into a caller-provided buffer and returns a view of
// the text inside it (or of a static literal for NaN and the infinities), so
// no allocation happens. The collected-String forms are thin wrappers still to
// come with the string layer:
//   numberToString(core, mode, digits, x)  = make a String from numberToText(...)
//                                            with core->currentCompatibility()
//   intToString(core, value, unsigned)     = ... from intToText(...)
//   integerToString(core, value, radix, unsigned) = ... from integerToText(...)
//   doubleToRadixString(core, radix, x)    = ... from doubleToRadixText(...),
//                                            null String for a bad radix
//
// Design notes: where these conversions deliberately part from the classic
// free-format digit generation they are modelled on, and why.
//  - Subnormal gaps. The classic method normalises every value to a 53-bit
//    significand before measuring the gaps to its neighbours; for a
//    subnormal that makes the gaps far narrower than they are, and the
//    "shortest" text comes out much too long. Subnormals keep their own
//    significand at exponent -1074, so the gap is the true 2^-1074 and
//    5e-324 prints as 5e-324.
//  - Exact ties in the shortest form. When two shortest candidates are
//    equally near the value, the classic method takes the upper one; the
//    default conversion takes the even digit (1580837332167924.25 prints
//    ...924.2). That is the script language's own reading of "nearest", the
//    answer other engines give, and the standard library's shortest
//    formatting's; shortest_decimal.h finds these digits without big
//    integers (the tests hold it to the standard library over millions of
//    doubles).
//  - Rounding in the fixed and precision forms. The digit that decides the
//    rounding is the exact next digit of the value. The generator may
//    already have rounded that digit up when the rest of the value lies
//    within its margins (4 followed by a long run of nines comes out as 5),
//    and rounding on it would turn 4.4999999999999999e-11 with one digit
//    into 5e-11 instead of 4e-11. The precision form with N digits is thus
//    the correctly rounded (half up on the exact value) N-digit text.
//  - Radix text at or above 2^53. The classic method divides in double
//    arithmetic; there a rounded quotient can be one too large, leaving a
//    negative remainder and a wrong digit. Those integer parts are divided
//    exactly with big integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tq {

enum class NumberTextMode : int32_t {
  kShortest = 0,     // default conversion; the digit count is ignored
  kFixed = 1,        // digits after the point (0-20)
  kPrecision = 2,    // significant digits (1-21)
  kExponential = 3,  // digits after the point of the exponential form (0-20)
};

// Compatibility flag read by the fixed form of values below 1 (the flag set
// of the running code, see the script core). When set, such a value is
// rounded only when a significant digit was placed, and "0." loses its point
// when no digits follow; when clear, the first significant digit always
// decides the rounding (0.0006 with two digits gives 0.01).
inline constexpr uint32_t kCompatFixedRoundsOnlyPlacedDigits = 1u << 5;

struct NumberTextBuffer {
  static constexpr int32_t kCapacity = 380;
  char chars[kCapacity];
};

// The precision mode (kPrecision, 1-21 digits) is the entry point for
// correctly rounded N-significant-digit text; its signature is stable.
// The digit count must lie in the range given for its mode (the Number
// natives check it and raise their RangeError first); anything else is a
// programming error and ends the process.
std::string_view numberToText(NumberTextBuffer& buffer, NumberTextMode mode, int32_t digits,
                              double x, uint32_t compatibilityFlags);

// The default text (kShortest): what numberToText gives in that mode, by a
// shorter way for finite values.
std::string_view shortestNumberText(NumberTextBuffer& buffer, double x);

// The default text of a finite x that is not an int32 value, in two steps
// so that it can be written straight into a String's own characters: its
// shortest digits and length first, then the text. planShortestText is
// false (and leaves plan as it was) for other values.
struct ShortestPlan {
  uint64_t digits;  // no trailing zero
  int32_t count;    // of digits
  int32_t k;        // the value is 0.d1 d2 ... dn x 10^k
  int32_t length;   // of the text, when direct
  bool negative;
  // writeShortestText can lay the text out (the common plain and "0.00d"
  // forms of sixteen or seventeen digits).
  bool direct;
};
bool planShortestText(double x, ShortestPlan& plan);
// Writes the plan's text, exactly plan.length characters (no byte past
// them is touched, none is read); plan.direct only.
void writeShortestText(const ShortestPlan& plan, char* out);
// Any plan's text, as shortestNumberText gives it.
std::string_view layoutShortestText(NumberTextBuffer& buffer, const ShortestPlan& plan);

// Writes value in radix 2-36 right-aligned into buffer[0, length), with the
// NUL at buffer[length - 1]; on success returns the first character and sets
// length to the text length. Returns null for a radix outside 2-36 or when
// the buffer is too small. Digits above 9 are lower case. Without isUnsigned
// a negative value gets a leading '-'.
char* formatInteger(int64_t value, char* buffer, int32_t& length, int32_t radix, bool isUnsigned);

struct IntegerTextBuffer {
  // 64 binary digits, a sign and the NUL.
  static constexpr int32_t kCapacity = 66;
  char chars[kCapacity];
};

// Decimal text of a signed 32-bit value, or of its unsigned reading.
std::string_view intToText(IntegerTextBuffer& buffer, int32_t value, bool isUnsigned);
// A 64-bit value in radix 2-36; nothing for a radix outside that range.
std::optional<std::string_view> integerToText(IntegerTextBuffer& buffer, int64_t value,
                                              int32_t radix, bool isUnsigned);

struct RadixTextBuffer {
  // The integer part of the largest double has 1024 binary digits.
  static constexpr int32_t kCapacity = 1026;
  char chars[kCapacity];
};

// The integer part of x in radix 2-36 (the fraction is dropped; |x| < 1 gives
// "0"); nothing for a radix outside that range. NaN and the infinities give
// their usual names.
std::optional<std::string_view> doubleToRadixText(RadixTextBuffer& buffer, int32_t radix, double x);

}  // namespace tq
