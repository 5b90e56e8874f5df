// The typed vector element entries of precompiled code, and the lookup of a
// specialised vector type. The body has made its own null check; the first
// argument is unused. Reads and stores follow the vectors' own accessors:
// RangeError 1125 out of range (the index printed unsigned, or signed for
// the "Signed" entries), a store at the length appends unless the vector is
// fixed; the Number-index entries raise as the calling code's compatibility
// bits say (ReferenceError 1069/1056 for content without bit 2).
#pragma once

#include <cstdint>

#include "vm/builtins/vector/vector_object.h"
#include "vm/core/errors/call_stack.h"

namespace tq {

class Namespace;
class ScriptObject;
class Traits;

// The unsigned-index entries are inline: a read loop of precompiled code
// then keeps the vector's length and block in registers.
inline int32_t aotIntVectorGet(CallFrameLink*, ScriptObject* v, uint32_t index) {
  return static_cast<IntVectorObject*>(v)->getAtUintIndex(index);
}
int32_t aotIntVectorGetSigned(CallFrameLink*, ScriptObject* v, int32_t index);
int32_t aotIntVectorGetByNumber(CallFrameLink*, ScriptObject* v, double index);
inline uint32_t aotUintVectorGet(CallFrameLink*, ScriptObject* v, uint32_t index) {
  return static_cast<UIntVectorObject*>(v)->getAtUintIndex(index);
}
uint32_t aotUintVectorGetSigned(CallFrameLink*, ScriptObject* v, int32_t index);
inline double aotDoubleVectorGet(CallFrameLink*, ScriptObject* v, uint32_t index) {
  return static_cast<DoubleVectorObject*>(v)->getAtUintIndex(index);
}
double aotDoubleVectorGetSigned(CallFrameLink*, ScriptObject* v, int32_t index);
double aotDoubleVectorGetByNumber(CallFrameLink*, ScriptObject* v, double index);
inline void aotIntVectorSet(CallFrameLink*, ScriptObject* v, uint32_t index, int32_t value) {
  static_cast<IntVectorObject*>(v)->setAtUintIndex(index, value);
}
void aotIntVectorSetSigned(CallFrameLink*, ScriptObject* v, int32_t index, int32_t value);
void aotIntVectorSetByNumber(CallFrameLink*, ScriptObject* v, double index, int32_t value);
inline void aotUintVectorSet(CallFrameLink*, ScriptObject* v, uint32_t index, uint32_t value) {
  static_cast<UIntVectorObject*>(v)->setAtUintIndex(index, value);
}
inline void aotDoubleVectorSet(CallFrameLink*, ScriptObject* v, uint32_t index, double value) {
  static_cast<DoubleVectorObject*>(v)->setAtUintIndex(index, value);
}
void aotDoubleVectorSetSigned(CallFrameLink*, ScriptObject* v, int32_t index, double value);

// The instance type of Vector.<element>: the vector type name looked up in
// the namespace in the element type's domain; null when it was never made
// (null element: Vector.<*>'s name).
Traits* aotFindVectorTraits(CallFrameLink*, Traits* element, Namespace* ns);

}  // namespace tq
