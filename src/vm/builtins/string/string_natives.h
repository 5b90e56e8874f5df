// The natives of String and of the global functions in the shape the
// declared builtin library's thunks call: instance natives take the string
// itself (a string is no object; the core is the calling thread's), statics
// the class object, global functions the global object.
//
// Positions count UTF-16 code units. The Number forms convert through
// ToInteger (NaN 0, truncation toward zero, infinities kept) before they
// clamp; the int forms clamp the int as given. Sequence classes clamp
// differently and have their own helpers.
#pragma once

#include <cstdint>

#include "vm/exec/pc/value.h"

namespace tq {

class ScriptObject;
class String;
class Toplevel;

int32_t stringLengthNative(String* self);
int32_t stringIndexOfIntNative(String* self, String* s, int32_t start);
int32_t stringIndexOfNative(String* self, String* s, double start);
int32_t stringLastIndexOfIntNative(String* self, String* s, int32_t start);
int32_t stringLastIndexOfNative(String* self, String* s, double start);
String* stringCharAtNative(String* self, double position);
double stringCharCodeAtNative(String* self, double position);
int32_t stringLocaleCompareNative(String* self, pc::Value other);
String* stringSliceIntNative(String* self, int32_t start, int32_t end);
String* stringSliceNative(String* self, double start, double end);
String* stringSubstringIntNative(String* self, int32_t start, int32_t end);
String* stringSubstringNative(String* self, double start, double end);
String* stringSubstrIntNative(String* self, int32_t start, int32_t count);
String* stringSubstrNative(String* self, double start, double count);
bool stringStartsWithNative(String* self, String* prefix);
bool stringEndsWithNative(String* self, String* suffix);
String* stringToLowerCaseNative(String* self);
String* stringToUpperCaseNative(String* self);

// Statics (receiver: String's class object).
String* stringFromCharCodeNative(ScriptObject* cls, int32_t count, const uint64_t* codes);
pc::Value stringMatchNative(ScriptObject* cls, String* s, pc::Value pattern);
String* stringReplaceNative(ScriptObject* cls, String* s, pc::Value pattern, pc::Value replacement);
int32_t stringSearchNative(ScriptObject* cls, String* s, pc::Value pattern);
pc::Value stringSplitNative(ScriptObject* cls, String* s, pc::Value delimiter, uint32_t limit);

// The same operations for C++ callers holding a toplevel.
String* stringReplace(Toplevel* toplevel, String* s, pc::Value pattern, pc::Value replacement);
pc::Value stringSplit(Toplevel* toplevel, String* s, pc::Value delimiter, uint32_t limit);

// Global functions (receiver: the global object). A null String is the
// text "null".
String* decodeURINative(ScriptObject* global, String* uri);
String* decodeURIComponentNative(ScriptObject* global, String* uri);
String* encodeURINative(ScriptObject* global, String* uri);
String* encodeURIComponentNative(ScriptObject* global, String* uri);
String* escapeNative(ScriptObject* global, String* s);
String* unescapeNative(ScriptObject* global, String* s);
bool isNaNNative(ScriptObject* global, double n);
bool isFiniteNative(ScriptObject* global, double n);
double parseIntNative(ScriptObject* global, String* s, int32_t radix);
double parseFloatNative(ScriptObject* global, String* s);
bool isXMLNameNative(ScriptObject* global, pc::Value value);

// Compatibility flags of the calling code read here.
inline constexpr uint32_t kCompatLocaleCompareNullText = 1u << 13;
inline constexpr uint32_t kCompatDecodeFourByteUtf8 = 1u << 15;

}  // namespace tq
