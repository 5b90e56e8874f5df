#include "vm/builtins/array/array_natives.h"

#include "vm/builtins/array/array_object.h"
#include <cmath>

#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"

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

void arraySetLengthFromValue(ArrayObject* a, uint64_t value, uint32_t fallback) {
  Atom v = Atom(value);
  double d = atomIsNumber(v) ? atomToNumber(v) : -1;
  if (d >= 0 && d <= 4294967295.0 && d == double(uint32_t(d)) && !(d == 0 && std::signbit(d)) )
    return a->setLength(uint32_t(d));
  Toplevel* top = a->toplevel();
  if (top->bugzilla(661330)) top->throwRangeError(2108, {a->core()->atomToString(v)});
  a->setLength(fallback);
}

}  // namespace tq
