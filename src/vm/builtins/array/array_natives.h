// Array's instance natives as the builtin library binds them: free
// functions of the receiver and the declared parameters (a `*` parameter or
// result is a pc::Value, a rest parameter its count and words).
#pragma once

#include <cstdint>

#include "vm/exec/pc/value.h"

namespace tq {

class ScriptObject;

uint32_t arrayLengthNative(ScriptObject* self);
void arraySetLengthNative(ScriptObject* self, uint32_t length);
uint32_t arrayPushNative(ScriptObject* self, int32_t count, const uint64_t* values);
uint32_t arrayUnshiftNative(ScriptObject* self, int32_t count, const uint64_t* values);
pc::Value arrayPopNative(ScriptObject* self);
void arrayInsertAtNative(ScriptObject* self, int32_t index, pc::Value element);
pc::Value arrayRemoveAtNative(ScriptObject* self, int32_t index);
bool arrayIncludesNative(ScriptObject* self, pc::Value element);
bool arrayIsEmptyNative(ScriptObject* self);

class ArrayObject;

// The length store from a raw value and the same value already converted
// to uint: a value of type uint (a whole number 0 to 4294967295) sets it;
// any other raises RangeError 2108 when the calling code has fix 661330,
// else sets the fallback.
void arraySetLengthFromValue(ArrayObject* a, uint64_t value, uint32_t fallback);

}  // namespace tq
