// Dial's native class: the turns kept in a C++ field behind the accessor
// pair, a reading made from optional parameters of each kind, and a
// class-side native.
#pragma once

#include <cmath>
#include <cstdint>

#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/objects/script_core.h"
#include "vmnative_handles.h"

namespace vmnative {

class DialObject : public tq::ScriptObject {
 public:
  DialObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}

  // base + steps * scale, rounded half up when asked, followed by the unit
  // ("null" for a null unit, as script concatenation writes it).
  tq::String* read(int32_t base, int32_t steps, double scale, tq::String* unit, bool round) {
    double v = base + steps * scale;
    if (round) v = std::floor(v + 0.5);
    tq::ScriptCore* c = core();
    return c->concatStrings(c->doubleToString(v), unit ? unit : c->newStringFromCString("null"));
  }
  // The other dial's turns; -1 for none.
  int32_t follow(tq_vmnative::Dial other) {
    return other.p ? static_cast<DialObject*>(other.p)->turns_ : -1;
  }
  int32_t get_turns() { return turns_; }
  void set_turns(int32_t v) { turns_ = v; }

 private:
  int32_t turns_ = 0;
};

class DialClass : public tq::ClassClosure {
 public:
  DialClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  double span(int32_t from, double to) { return to - from; }
};

}  // namespace vmnative
