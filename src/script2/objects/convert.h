// Conversions of script-2 values: to numbers and integers (the fast paths
// shared with the coercions), to text, booleans, objects and names, by the
// version rules of the movie and the script code that runs.
#pragma once

#include <cstdint>

#include "script2/objects/value.h"

namespace tq::script2 {

// Integers and doubles directly; anything else by the general rule: strings
// as decimal text (NaN when they are not one), booleans 0 and 1, null 0,
// undefined NaN from version 7 and 0 below, objects NaN.
double script2ToNumber(Script2Runtime& rt, const Script2Value& v, uint32_t flags = 0);
// The modular integer conversion: NaN and the infinities give 0.
int32_t script2ToInt32(Script2Runtime& rt, const Script2Value& v);
// Strict: objects other than Number wrappers convert to NaN.
double script2ToNumberStrict(Script2Runtime& rt, const Script2Value& v);
int32_t script2ToInt32Strict(Script2Runtime& rt, const Script2Value& v);

// New NUL-terminated text (std::free); never null.
char* toCString(Script2Runtime& rt, const Script2Value& v);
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
