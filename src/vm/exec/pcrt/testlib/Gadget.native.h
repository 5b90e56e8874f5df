// Gadget's native class: a size kept in C++ (never negative), set through
// optional parameters, and a class-side counter of the rest arguments.
#pragma once

#include <cstdint>

#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"

namespace pctest {

class GadgetObject : public tq::ScriptObject {
 public:
  GadgetObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool resize(int32_t w, int32_t h, double scale) {
    size_ = int32_t(w * h * scale);
    lastScale_ = scale;
    return scale > 0;
  }
  int32_t get_size() { return size_; }
  // A negative size is refused (RangeError 1125), from inside the native.
  void set_size(int32_t v) {
    if (v < 0) vtable()->toplevel()->throwRangeError(1125);
    size_ = v;
  }
  double lastScale() const { return lastScale_; }

 private:
  int32_t size_ = 0;
  double lastScale_ = 0;
};

class GadgetClass : public tq::ClassClosure {
 public:
  GadgetClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // The number of rest arguments; the first, when there is one, must be an int.
  int32_t made(int32_t count, const uint64_t* rest) { return count > 0 && (rest[0] & 7) == 6 ? count : -count; }
};

}  // namespace pctest
