// The instance natives of the five vector families as the builtin library
// binds them: free functions of the receiver and the declared parameters
// (a `*` parameter or result is a pc::Value, a rest parameter its count and
// words). A receiver that is no vector raises TypeError 1034.
#pragma once

#include <cstdint>

#include "vm/exec/pc/value.h"

namespace tq {

class ScriptObject;

uint32_t vectorLengthNative(ScriptObject* self);
void vectorSetLengthNative(ScriptObject* self, uint32_t length);
bool vectorFixedNative(ScriptObject* self);
void vectorSetFixedNative(ScriptObject* self, bool fixed);
uint32_t vectorPushNative(ScriptObject* self, int32_t count, const uint64_t* values);
uint32_t vectorUnshiftNative(ScriptObject* self, int32_t count, const uint64_t* values);
pc::Value vectorPopNative(ScriptObject* self);
pc::Value vectorShiftNative(ScriptObject* self);
void vectorInsertAtNative(ScriptObject* self, int32_t index, pc::Value element);
pc::Value vectorRemoveAtNative(ScriptObject* self, int32_t index);
// Vector$uint's: the index is a uint (no counting from the end).
pc::Value vectorUintRemoveAtNative(ScriptObject* self, uint32_t index);
bool vectorIncludesNative(ScriptObject* self, pc::Value element);
bool vectorIsEmptyNative(ScriptObject* self);
void vectorReverseNative(ScriptObject* self);
void vectorSpliceHelperNative(ScriptObject* self, uint32_t insertPoint, uint32_t insertCount,
                              uint32_t deleteCount, pc::Value args, int32_t offset);
// The private natives the script half forwards to: a new empty vector of
// the receiver's class; filter and map into a new vector of that class
// (the callback a function or null, as the K3 methods pass it).
pc::Value vectorNewThisTypeNative(ScriptObject* self);
pc::Value vectorFilterNative(ScriptObject* self, pc::Value callback, pc::Value thisObject);
pc::Value vectorMapNative(ScriptObject* self, pc::Value callback, pc::Value thisObject);
// The family classes' private statics (receiver: the class object): the
// generic algorithms of Array over the vector given first; `_sort` takes
// the Array of sort arguments.
bool vectorEveryNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject);
void vectorForEachNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject);
bool vectorSomeNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject);
pc::Value vectorSortNative(ScriptObject* cls, pc::Value o, pc::Value args);

}  // namespace tq
