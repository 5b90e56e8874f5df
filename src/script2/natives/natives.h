// The native class table: 68 rows {class id, dispatcher}. A native function
// object is a plain object whose extras carry its row's dispatcher and its
// method number as native peer; calling it builds a NativeCallRecord for
// the dispatcher. Rows whose families are not built yet point to
// emptyNativeDispatch (their calls yield undefined).
#pragma once

#include <cstdint>
#include <string>

#include "script2/objects/native_call.h"
#include "script2/objects/value.h"

namespace tq::script2 {

class Script2Runtime;

using NativeDispatcher = void (*)(NativeCallRecord* record);

struct NativeClassRow {
  uint32_t classId;
  NativeDispatcher dispatcher;
};

inline constexpr int kNativeClassCount = 68;
extern const NativeClassRow kNativeClassTable[kNativeClassCount];

// The row index of a class id, -1 when the table has none (a constant
// sorted index: no search per call).
int nativeClassRow(uint32_t classId);

// Makes a native function object for (class id, method) into out; out is
// left as it was for an id outside the table. withPrototype adds a
// "prototype" object whose "constructor" leads back to the function.
void makeNativeFunction(Script2Runtime& rt, uint32_t classId, uint32_t method, bool withPrototype,
                        Script2Value* out);

// A family built above this layer serves its class (a row listed as later):
// its entry, for the whole process, set before the first function object
// of the class is made (any thread; null gives the row back to the empty
// entry). The entry finds its player's state through the runtime's host.
void setFamilyDispatcher(uint32_t classId, NativeDispatcher dispatcher);

// "ASnative" (method 0) and "ASconstructor" (method 1).
void asNativeDispatch(NativeCallRecord* r);
void emptyNativeDispatch(NativeCallRecord* r);

// The dispatchers of the language core.
void objectNativeDispatch(NativeCallRecord* r);        // 101
void memberFlagsNativeDispatch(NativeCallRecord* r);   // 1
void nativeMemberInstallDispatch(NativeCallRecord* r); // 4
void conversionNativeDispatch(NativeCallRecord* r);    // 3
void globalFunctionNativeDispatch(NativeCallRecord* r);// 100
void caseNativeDispatch(NativeCallRecord* r);          // 102
void numberNativeDispatch(NativeCallRecord* r);        // 106
void booleanNativeDispatch(NativeCallRecord* r);       // 107
void mathNativeDispatch(NativeCallRecord* r);          // 200
void stringNativeDispatch(NativeCallRecord* r);        // 251
void arrayNativeDispatch(NativeCallRecord* r);         // 252
void dateNativeDispatch(NativeCallRecord* r);          // 103

// Shared routines of the dispatchers.
// The 16 blend-mode names (index 15 is empty).
const char* blendModeName(int index);
// undefined and null give 1 ("normal"); a number's integer part in 1..15;
// a name compared byte for byte with the 15 names.
bool parseBlendMode(Script2Runtime& rt, const Script2Value& v, int* out);
// Cuts trailing tab, line feed, carriage return and blank bytes in place.
void trimTrailingWhitespace(char* text);
// The global unescape's decoding of URL-encoded text ("+" a blank, "%hh"
// that byte) under the governing version and the player's code-page
// switch, as UTF-8 text.
std::string urlUnescapedText(Script2Runtime& rt, const char* text);
// Replaces a string value by a clip reference to the clip its text names
// from the record's calling timeline, or by null.
void resolveClipTargetInPlace(NativeCallRecord* r, Script2Value& v);

// Whether argument i exists and is not undefined.
inline bool argumentPresent(NativeCallRecord* r, int i) {
  return i < r->argc && r->args[i].kind() != kKindUndefined;
}

// Text results: a string value with the governing movie version.
Script2Value nativeText(Script2Runtime& rt, const char* text);

}  // namespace tq::script2
