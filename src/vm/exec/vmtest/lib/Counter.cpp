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

// `function fact(n) {...}` as an expression: a scope object holds the
// function under its name, and the function closes over that scope.
pc::Value Counter_factorial(pc::Frame& f, NN<Counter> self) {
  pc::Value scope = f.newActivation();
  // An untyped slot of a new scope holds undefined until it is stored.
  self.set_reader(f.get(scope, "fact"_n));
  pc::Value fact = f.newClosure(kFn_Counter_factorial_fact, scope);
  f.set(scope, "fact"_n, fact);
  return fact;
}

double Counter_factorial_fact(pc::Frame& f, pc::Value, int32_t n) {
  if (n <= 1) return 1;
  pc::Value fact = f.get(f.closureScope(), "fact"_n);
  return n * f.toNumber(f.callValue(fact, pc::Value::null(), int32_t(n - 1)));
}

}  // namespace vmtest::impl
