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

// Array's private statics (receiver: the class object; the object worked on
// comes first, untyped): the toplevel's ArrayClass natives in the shape
// the thunks call. Array-typed arguments arrive untyped (this layer cannot
// name the library's Array handle) and must be Arrays (TypeError 1034).
pc::Value arrayStaticPopNative(ScriptObject* cls, pc::Value o);
pc::Value arrayStaticReverseNative(ScriptObject* cls, pc::Value o);
pc::Value arrayStaticShiftNative(ScriptObject* cls, pc::Value o);
pc::Value arrayStaticConcatNative(ScriptObject* cls, pc::Value o, pc::Value args);
pc::Value arrayStaticSliceNative(ScriptObject* cls, pc::Value o, double start, double end);
uint32_t arrayStaticUnshiftNative(ScriptObject* cls, pc::Value o, pc::Value args);
pc::Value arrayStaticSpliceNative(ScriptObject* cls, pc::Value o, pc::Value args);
pc::Value arrayStaticSortNative(ScriptObject* cls, pc::Value o, pc::Value args);
pc::Value arrayStaticSortOnNative(ScriptObject* cls, pc::Value o, pc::Value names, pc::Value options);
int32_t arrayStaticIndexOfNative(ScriptObject* cls, pc::Value o, pc::Value value, int32_t from);
int32_t arrayStaticLastIndexOfNative(ScriptObject* cls, pc::Value o, pc::Value value, int32_t from);
bool arrayStaticEveryNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject);
bool arrayStaticSomeNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject);
pc::Value arrayStaticFilterNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject);
pc::Value arrayStaticMapNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject);
void arrayStaticForEachNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject);

class ArrayObject;

// The length store from a raw value and the same value already converted
// to uint: a value of type uint (a whole number 0 to 4294967295) sets it;
// any other raises RangeError 2108 when the calling code has fix 661330,
// else sets the fallback.
void arraySetLengthFromValue(ArrayObject* a, uint64_t value, uint32_t fallback);

}  // namespace tq
