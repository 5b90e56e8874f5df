// The Array class object: the instance creators, allocation of new arrays,
// and the static natives the script half of Array calls with `this` as their
// first argument. Those work on any object through its index operations and
// length, and take block shortcuts when the receiver is an array; a receiver
// that is not an object gives each its stated default.
//
// Binding: the class-object creator and the native sizes form the native
// class record of class 10 (`kArrayNativeClassRecord`); every native is a
// plain member function taking the receiver and its typed arguments, so a
// generated thunk calls it directly.
#pragma once

#include <cstdint>

#include "vm/builtins/array/array_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/exec/pc/record.h"

namespace tq {

// Sort options (the class's constants).
namespace array_sort {
inline constexpr int32_t kCaseInsensitive = 1;
inline constexpr int32_t kDescending = 2;
inline constexpr int32_t kUniqueSort = 4;
inline constexpr int32_t kReturnIndexedArray = 8;
inline constexpr int32_t kNumeric = 16;
}  // namespace array_sort

class ArrayClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 10;

  // The class-object creator: installs the instance creator and makes the
  // prototype, an empty array.
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  // The instance creator of Array and of every class derived from it: the
  // builtin class and dynamic subclasses get arrays; a non-dynamic subclass
  // gets an array without index properties for content of level 4 on and a
  // sealed array for older content.
  static ScriptObject* createInstance(ClassClosure* cls);
  // The values creator of the builtin Array's instances (DispatchTable).
  static ScriptObject* createWithValues(ClassClosure* cls, const Atom* values, int32_t count);

  ArrayClass(DispatchTable* classTable, ScriptObject* delegate);

  // Construction as the generic path does it, under the sampler's "Array"
  // pseudo-frame when the core has a sampler (none is pushed otherwise).
  Atom construct(int32_t argc, Atom* argv) override;

  ArrayObject* newArray(uint32_t capacity = 0);
  ArrayObject* newArrayFromValues(const Atom* values, uint32_t count);

  // --- static natives ------------------------------------------------------
  Atom _pop(Atom o);
  Atom _reverse(Atom o);
  ArrayObject* _concat(Atom o, ArrayObject* args);
  Atom _shift(Atom o);
  ArrayObject* _slice(Atom o, double start, double end);
  uint32_t _unshift(Atom o, ArrayObject* args);
  ArrayObject* _splice(Atom o, ArrayObject* args);
  Atom _sort(Atom o, ArrayObject* args);
  Atom _sortOn(Atom o, Atom names, Atom options);
  // The index found, or -1. A Number: an array may be longer than 2^31.
  double _indexOf(Atom o, Atom element, int32_t fromIndex);
  double _lastIndexOf(Atom o, Atom element, int32_t fromIndex);
  bool _every(Atom o, ScriptObject* callback, Atom thisObject);
  ArrayObject* _filter(Atom o, ScriptObject* callback, Atom thisObject);
  void _forEach(Atom o, ScriptObject* callback, Atom thisObject);
  ArrayObject* _map(Atom o, ScriptObject* callback, Atom thisObject);
  bool _some(Atom o, ScriptObject* callback, Atom thisObject);

 private:
  // Appends b's elements to r: a block copy when both are dense enough,
  // else element by element.
  void appendArray(ArrayObject* r, ArrayObject* b);
  // The callback check of the iteration natives (1510), and the call.
  void checkCallback(ScriptObject* callback, Atom thisObject);
};

static_assert(sizeof(ArrayClass) == kClassClosureSize, "Array's class slots follow the class object");

// The native class record of Array (class 10).
extern const NativeClassRecord kArrayNativeClassRecord;

// The Array class of a toplevel.
ArrayClass* arrayClassOf(Toplevel* toplevel);

}  // namespace tq
