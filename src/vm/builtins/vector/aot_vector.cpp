/*
 * Gives precompiled code plain functions for typed vector element access, each a cast and one
 * accessor call, so bounds, growth and errors are decided in the vector classes. The type lookup
 * is separate and shares nothing with them.
 */
#include "vm/builtins/vector/aot_vector.h"

#include "vm/builtins/vector/vector_class.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/traits/traits.h"

namespace tq {

namespace {

// The body's static type says which family the object is; the casts are
// unchecked as a slot load would be.
IntVectorObject* ints(ScriptObject* v) { return static_cast<IntVectorObject*>(v); }
// A body that passes another family would have its elements read with the wrong layout, as nothing
// here checks.
UIntVectorObject* uints(ScriptObject* v) { return static_cast<UIntVectorObject*>(v); }
DoubleVectorObject* doubles(ScriptObject* v) { return static_cast<DoubleVectorObject*>(v); }

}  // namespace

int32_t aotIntVectorGetSigned(CallFrameLink*, ScriptObject* v, int32_t index) {
  return ints(v)->getAtIntIndex(index);
}
int32_t aotIntVectorGetByNumber(CallFrameLink*, ScriptObject* v, double index) {
  return ints(v)->getAtNumberIndex(index);
}
uint32_t aotUintVectorGetSigned(CallFrameLink*, ScriptObject* v, int32_t index) {
  return uints(v)->getAtIntIndex(index);
}
double aotDoubleVectorGetSigned(CallFrameLink*, ScriptObject* v, int32_t index) {
  return doubles(v)->getAtIntIndex(index);
}
double aotDoubleVectorGetByNumber(CallFrameLink*, ScriptObject* v, double index) {
  return doubles(v)->getAtNumberIndex(index);
}
// Keeping the index signed lets the accessor report -1 as -1; the unsigned entry would see
// 4294967295.
void aotIntVectorSetSigned(CallFrameLink*, ScriptObject* v, int32_t index, int32_t value) {
  ints(v)->setAtIntIndex(index, value);
}
void aotIntVectorSetByNumber(CallFrameLink*, ScriptObject* v, double index, int32_t value) {
  ints(v)->setAtNumberIndex(index, value);
}
void aotDoubleVectorSetSigned(CallFrameLink*, ScriptObject* v, int32_t index, double value) {
  doubles(v)->setAtIntIndex(index, value);
}

Traits* aotFindVectorTraits(CallFrameLink*, Traits* element, Namespace* ns) {
  // Must precede the next step, which reads the element's pool.
  if (!element) return nullptr;
  // The same text the Vector class names its specialisations with.
  TypeEnv* env = element->pool()->env();
  // Only searches and creates nothing, so callers have to handle null for a type not yet applied.
  return env->findType(ns, Traits::vectorTypeName(element));
}

}  // namespace tq
