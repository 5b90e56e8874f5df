// Counter: two closures share the activation of the call that made them.
#include "bodies/Counter.bodies.h"
#include "vmtest/tq/vmtest/Counter.h"

namespace vmtest::impl {

using tq_vmtest::Counter;

pc::Value Counter_make(pc::Frame& f, NN<Counter> self, int32_t start) {
  pc::Value act = f.newActivation();
  f.set(act, "count"_n, pc::Value::of(start));
  self.set_reader(f.newClosure(kFn_Counter_make_peek, act));
  return f.newClosure(kFn_Counter_make_inc, act);
}

int32_t Counter_make_inc(pc::Frame& f, pc::Value, int32_t by) {
  pc::Value act = f.closureScope();
  int32_t n = f.toInt32(f.get(act, "count"_n)) + by;
  f.set(act, "count"_n, pc::Value::of(n));
  return n;
}

int32_t Counter_make_peek(pc::Frame& f, pc::Value) { return f.toInt32(f.get(f.closureScope(), "count"_n)); }

}  // namespace vmtest::impl
