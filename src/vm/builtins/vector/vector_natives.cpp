/*
 * These functions adapt the library's calling convention to the vector methods: check the
 * receiver, unwrap words into atoms, call one method and wrap the result. Instance natives go
 * through vectorOf, while the statics of the class objects go through familyOf. Range,
 * fixed-length and conversion rules are left to the methods called, so errors other than the type
 * checks come from there.
 */
#include "vm/builtins/vector/vector_natives.h"

#include "vm/builtins/array/array_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

// Does not return null, because the throw does not come back. The callers therefore use the result
// without a test.
VectorInstanceBase* vectorOf(ScriptObject* self) {
  VectorInstanceBase* v = asVector(self->toAtom());
  if (!v) {
    Toplevel* top = self->toplevel();
    top->throwTypeError(1034, {top->valueText(self->toAtom()), top->text("Vector")});
  }
  return v;
}

pc::Value value(Atom a) { return pc::Value::fromWord(a); }

// Accepts the builtin families and the on-demand Vector.<T> classes, but refuses the generic
// Vector class with TypeError 1034.
VectorFamilyClass* familyOf(ScriptObject* cls) {
  auto* c = dynamic_cast<VectorFamilyClass*>(cls);
  if (!c) {
    Toplevel* top = cls->toplevel();
    top->throwTypeError(1034, {top->valueText(cls->toAtom()), top->text("Vector")});
  }
  return c;
}

// Null and primitives both become a null pointer, and the methods handle that case: _map without a
// callback gives a vector of zeros.
ScriptObject* callbackOf(pc::Value callback) { return callback.isObject() ? callback.object() : nullptr; }

}  // namespace

uint32_t vectorLengthNative(ScriptObject* self) { return vectorOf(self)->get_length(); }
void vectorSetLengthNative(ScriptObject* self, uint32_t length) { vectorOf(self)->set_length(length); }
bool vectorFixedNative(ScriptObject* self) { return vectorOf(self)->get_fixed(); }
void vectorSetFixedNative(ScriptObject* self, bool fixed) { vectorOf(self)->set_fixed(fixed); }
uint32_t vectorPushNative(ScriptObject* self, int32_t count, const uint64_t* values) {
  return vectorOf(self)->push(count, values);
}
uint32_t vectorUnshiftNative(ScriptObject* self, int32_t count, const uint64_t* values) {
  return vectorOf(self)->unshift(count, values);
}
pc::Value vectorPopNative(ScriptObject* self) { return value(vectorOf(self)->pop()); }
pc::Value vectorShiftNative(ScriptObject* self) { return value(vectorOf(self)->shift()); }
void vectorInsertAtNative(ScriptObject* self, int32_t index, pc::Value element) {
  vectorOf(self)->insertAt(index, element.word());
}
pc::Value vectorRemoveAtNative(ScriptObject* self, int32_t index) {
  return value(vectorOf(self)->removeAt(index));
}
// Unsigned, 4294967295 is an index far past the end. Through the signed version the same bits
// would be -1 and remove the last element.
pc::Value vectorUintRemoveAtNative(ScriptObject* self, uint32_t index) {
  return value(vectorOf(self)->removeAtUnsigned(index));
}
bool vectorIncludesNative(ScriptObject* self, pc::Value element) {
  return vectorOf(self)->includes(element.word());
}
bool vectorIsEmptyNative(ScriptObject* self) { return vectorOf(self)->isEmpty(); }
void vectorReverseNative(ScriptObject* self) { vectorOf(self)->_reverse(); }
void vectorSpliceHelperNative(ScriptObject* self, uint32_t insertPoint, uint32_t insertCount,
                              uint32_t deleteCount, pc::Value args, int32_t offset) {
  // Unlike push and pop, the helper does not raise 1126 for a fixed vector, so the caller has to
  // check the flag before it comes here.
  vectorOf(self)->_spliceHelper(insertPoint, insertCount, deleteCount, args.word(), offset);
}

pc::Value vectorNewThisTypeNative(ScriptObject* self) { return pc::Value::ofObject(vectorOf(self)->newThisType()); }
pc::Value vectorFilterNative(ScriptObject* self, pc::Value callback, pc::Value thisObject) {
  return pc::Value::ofObject(vectorOf(self)->_filter(callbackOf(callback), thisObject.word()));
}
pc::Value vectorMapNative(ScriptObject* self, pc::Value callback, pc::Value thisObject) {
  return pc::Value::ofObject(vectorOf(self)->_map(callbackOf(callback), thisObject.word()));
}

bool vectorEveryNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject) {
  // Only the class object is checked here. The first argument is passed on as it is, to be handled
  // by Array's algorithm.
  return familyOf(cls)->_every(o.word(), callbackOf(callback), thisObject.word());
}
void vectorForEachNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject) {
  familyOf(cls)->_forEach(o.word(), callbackOf(callback), thisObject.word());
}
bool vectorSomeNative(ScriptObject* cls, pc::Value o, pc::Value callback, pc::Value thisObject) {
  return familyOf(cls)->_some(o.word(), callbackOf(callback), thisObject.word());
}
pc::Value vectorSortNative(ScriptObject* cls, pc::Value o, pc::Value args) {
  VectorFamilyClass* c = familyOf(cls);
  // _sort itself tolerates null arguments, but this entry insists on an Array and raises 1034 for
  // anything else. The receiver is checked before, so its error wins when both are wrong.
  auto* a = args.isObject() ? dynamic_cast<ArrayObject*>(args.object()) : nullptr;
  if (!a) {
    Toplevel* top = cls->toplevel();
    top->throwTypeError(1034, {top->valueText(args.word()), top->text("Array")});
  }
  return value(c->_sort(o.word(), a));
}

}  // namespace tq
