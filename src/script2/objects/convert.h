// Conversions of script-2 values: to numbers and integers (the fast paths
// shared with the coercions), to text, booleans, objects and names, by the
// version rules of the movie and the script code that runs.
#pragma once

#include <cstdint>
#include <string>

#include "script2/objects/value.h"

namespace tq::script2 {

// Flag of the number conversions: undefined and null give the default (NaN
// unless old-syntax code runs) whatever the movie version.
inline constexpr uint32_t kNumberKeepNaN = 1;
// Hints of toPrimitive: default ("toString" for dates, else "valueOf"),
// number ("valueOf"), string ("toString").
inline constexpr int kHintDefault = 0;
inline constexpr int kHintNumber = 1;
inline constexpr int kHintString = 2;

// The number of every kind but integers and doubles. The default D is NaN,
// or 0 while old-syntax code runs and flags are 0. Undefined and null give 0
// in case-insensitive movies (below 7) and D from 7 (D always with
// kNumberKeepNaN); booleans 0 and 1; clip references D. Texts: below a
// version-6 script context decimal only (lenient when D is 0); otherwise a
// leading "0x" is hexadecimal and "0" followed only by octal digits is
// octal (both strict, 32-bit), anything else strict decimal; a failed parse
// gives D. Objects convert through valueOf (toPrimitive, number hint).
double toNumberSlow(Script2Runtime& rt, const Script2Value& v, uint32_t flags);
// Integers and doubles directly, everything else through toNumberSlow.
inline double script2ToNumber(Script2Runtime& rt, const Script2Value& v, uint32_t flags = 0) {
  uintptr_t w = v.unwrapped();
  if ((w & 7) == kTagInt || (w & 7) == kTagDouble) return v.doubleValue();
  return toNumberSlow(rt, v, flags);
}
// Calls the object's valueOf or toString (by hint, found along its
// prototypes) with no arguments and leaves the result in out: true when it
// is not an object (an empty result is undefined and true). A value that is
// not an object is copied as it stands.
bool toPrimitive(Script2Runtime& rt, const Script2Value& v, Script2Value* out, int hint);
// The modulo-2^32 conversion: NaN and the infinities give 0.
uint32_t toUint32(double x);
// A native's number parameter: primitives as toNumberSlow; a Number wrapper
// gives its double; any other object warns and gives 0.
double toNumberParameter(Script2Runtime& rt, const Script2Value& v, uint32_t flags);
// The modular integer conversion: NaN and the infinities give 0.
int32_t script2ToInt32(Script2Runtime& rt, const Script2Value& v);
// A native's number parameter (toNumberParameter with flags 0).
double script2ToNumberStrict(Script2Runtime& rt, const Script2Value& v);
int32_t script2ToInt32Strict(Script2Runtime& rt, const Script2Value& v);

// New NUL-terminated text (std::free); never null.
char* toCString(Script2Runtime& rt, const Script2Value& v);
// The same text as a std::string.
std::string toText(Script2Runtime& rt, const Script2Value& v);
bool toBoolean(Script2Runtime& rt, const Script2Value& v);
// An object the caller does not own, or null.
Script2Object* toObject(Script2Runtime& rt, const Script2Value& v);
Script2Object* toObjectParameter(Script2Runtime& rt, const Script2Value& v);
char* toStringParameter(Script2Runtime& rt, const Script2Value& v);
void stringifyObjectInPlace(Script2Runtime& rt, Script2Value& v);
// The value itself when it is a name, else the interned name of its text.
Script2Value toNameString(Script2Runtime& rt, const Script2Value& v);
Script2Value script2ToStringValue(Script2Runtime& rt, const Script2Value& v);
void script2ConvertObjectToString(Script2Runtime& rt, Script2Value& slot);
void script2ConvertObjectToNumber(Script2Runtime& rt, Script2Value& slot);

// The text of a value as an interned name (integers through the index
// names, doubles through the number names).
Script2String* valueToName(Script2Runtime& rt, const Script2Value& v);

}  // namespace tq::script2
