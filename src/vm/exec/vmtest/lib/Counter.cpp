// Counter: two closures share the activation of the call that made them.
#include "bodies/Counter.bodies.h"
#include "vmtest/tq/vmtest/Counter.h"

namespace vmtest::impl {

using tq_vmtest::Counter;

pc::Value Counter_make(pc::FrameOf<Counter>& f, NN<Counter> self, int32_t start) {
  auto act = f.newActivation<Counter_make_Act>();
  act.set_count(start);
  self.set_reader(f.newClosure(kFn_Counter_make_peek, act));
  return f.newClosure(kFn_Counter_make_inc, act);
}

int32_t Counter_make_inc(pc::Frame& f, pc::Value, int32_t by) {
  auto act = f.closureScope<Counter_make_Act>();
  act.set_count(act.count() + by);
  return act.count();
}

int32_t Counter_make_peek(pc::Frame& f, pc::Value) { return f.closureScope<Counter_make_Act>().count(); }

// `function fact(n) {...}` as an expression: a scope object holds the
// function under its name, and the function closes over that scope.
pc::Value Counter_factorial(pc::FrameOf<Counter>& f, NN<Counter> self) {
  auto scope = f.newActivation<Counter_factorial_Act>();
  // An untyped slot of a new scope holds undefined until it is stored.
  self.set_reader(scope.fact());
  pc::Value fact = f.newClosure(kFn_Counter_factorial_fact, scope);
  scope.set_fact(fact);
  return fact;
}

double Counter_factorial_fact(pc::Frame& f, pc::Value, int32_t n) {
  if (n <= 1) return 1;
  pc::Value fact = f.closureScope<Counter_factorial_Act>().fact();
  return n * f.toNumber(f.callValue(fact, pc::Value::null(), int32_t(n - 1)));
}

}  // namespace vmtest::impl
