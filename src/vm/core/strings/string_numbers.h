// String forms of the number conversions: number to String and String to
// number, over the char-buffer algorithms of vm/core/values.
#pragma once

#include <cstdint>
#include <optional>

#include "vm/core/strings/string.h"
#include "vm/core/values/number_to_text.h"

namespace tq {

// compatibilityFlags: the flag word of the running code.
String* numberToString(StringCore* core, NumberTextMode mode, int32_t digits, double x,
                       uint32_t compatibilityFlags);
// The default conversion (shortest text that reads back as x).
String* doubleToString(StringCore* core, double x);
String* intToString(StringCore* core, int32_t value, bool isUnsigned = false);
// Radix 2-36; null for any other radix.
String* integerToString(StringCore* core, int64_t value, int32_t radix, bool isUnsigned);
String* doubleToRadixString(StringCore* core, int32_t radix, double x);

bool parseDecimal(const String* s, double& value, bool strict, uint32_t compatibilityFlags);
double parseInteger(const String* s, int32_t radix, bool strict);

}  // namespace tq
