#include "vm/builtins/array/array_natives.h"

#include "vm/builtins/array/array_object.h"
#include "vm/core/model/toplevel.h"

namespace tq {

namespace {

// A K3 method's receiver is an Array (the method is a trait of the class).
ArrayObject* arrayOf(ScriptObject* self) {
  ArrayObject* a = self->toArrayObject();
  if (!a) {
    Toplevel* top = self->toplevel();
    top->throwTypeError(1034, {top->valueText(self->toAtom()), top->text("Array")});
  }
  return a;
}

}  // namespace

uint32_t arrayLengthNative(ScriptObject* self) { return arrayOf(self)->get_length(); }
void arraySetLengthNative(ScriptObject* self, uint32_t length) { arrayOf(self)->set_length(length); }
uint32_t arrayPushNative(ScriptObject* self, int32_t count, const uint64_t* values) {
  return arrayOf(self)->push(count, values);
}
uint32_t arrayUnshiftNative(ScriptObject* self, int32_t count, const uint64_t* values) {
  return arrayOf(self)->unshift(count, values);
}
pc::Value arrayPopNative(ScriptObject* self) { return pc::Value::fromWord(arrayOf(self)->pop()); }
void arrayInsertAtNative(ScriptObject* self, int32_t index, pc::Value element) {
  arrayOf(self)->insertAt(index, element.word());
}
pc::Value arrayRemoveAtNative(ScriptObject* self, int32_t index) {
  return pc::Value::fromWord(arrayOf(self)->removeAt(index));
}
bool arrayIncludesNative(ScriptObject* self, pc::Value element) {
  return arrayOf(self)->includes(element.word());
}
bool arrayIsEmptyNative(ScriptObject* self) { return arrayOf(self)->isEmpty(); }

}  // namespace tq
