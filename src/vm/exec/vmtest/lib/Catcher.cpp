// Catcher: what a body catches, what it lets through, and that the state
// after a catch is the state before the try.
#include "bodies/Catcher.bodies.h"
#include "vmtest/tq/vmtest/Catcher.h"
#include "vmtest/tq/vmtest/Shape.h"

namespace vmtest::impl {

using tq_vmtest::Catcher;
using tq_vmtest::Shape;

String* Catcher_fromNull(pc::FrameOf<Catcher>& f, NN<Catcher> self, Shape s) {
  return f.tryCatch([&] { return f.toString(f.deref(s).id()); },
                    pc::on<builtin::TypeError>([&](NN<builtin::TypeError> e) {
                      self.set_caught(self.caught() + 1);
                      return f.toString(e);
                    }));
}

// The inner try takes only TypeErrors: anything else reaches the outer one.
String* Catcher_rethrown(pc::FrameOf<Catcher>& f, NN<Catcher> self, pc::Value v) {
  return f.tryCatch(
      [&] {
        // A lambda that only throws needs no declared type: throwValue
        // answers pc::Never, which becomes the handlers' String*.
        return f.tryCatch([&] { return f.throwValue(v); },
                          pc::on<builtin::TypeError>([&](NN<builtin::TypeError>) { return f.str("inner"_s); }));
      },
      pc::onAny([&](pc::Value e) {
        self.set_caught(self.caught() + 1);
        return f.concat(f.str("outer "_s), f.toString(e));
      }));
}

// A handler that throws again is caught by the enclosing try.
String* Catcher_nested(pc::FrameOf<Catcher>& f, NN<Catcher>) {
  return f.tryCatch(
      [&] {
        return f.tryCatch([&] { return f.throwValue(pc::Value::of(int32_t(1))); },
                          pc::onAny([&](pc::Value e) { return f.throwValue(pc::Value::of(f.toInt32(e) + 1)); }));
      },
      pc::onAny([&](pc::Value e) { return f.toString(e); }));
}

int32_t Catcher_inLoop(pc::FrameOf<Catcher>& f, NN<Catcher> self, int32_t n) {
  int32_t sum = 0;
  // `for (i = 0; i < n; i++)`: a negative count runs no step (as an
  // unsigned count it would run four billion).
  for (uint32_t i : f.loop(n > 0 ? uint32_t(n) : 0)) {
    sum += f.tryCatch(
        [&] {
          if (i % 2) f.throwValue(pc::Value::of(int32_t(i)));
          return int32_t(0);
        },
        pc::onAny([&](pc::Value e) {
          self.set_caught(self.caught() + 1);
          return f.toInt32(e);
        }));
  }
  return sum;
}

pc::Value Catcher_hook(pc::FrameOf<Catcher>& f, NN<Catcher>) { return f.newClosure(kFn_Catcher_hook_host); }

// Host code stands in for this body in tests.
void Catcher_hook_host(pc::Frame&, pc::Value) {}

String* Catcher_guard(pc::FrameOf<Catcher>& f, NN<Catcher> self, pc::Value fn) {
  return f.tryCatch(
      [&] {
        f.callValue(fn, pc::Value::null());
        return f.str("returned"_s);
      },
      pc::onAny([&](pc::Value) {
        self.set_caught(self.caught() + 1);
        return f.str("caught"_s);
      }));
}

}  // namespace vmtest::impl
