// Bodies of Gadget's precompiled members (the natives are GadgetObject's).
#include "bodies/Gadget.bodies.h"

namespace tqtest::impl {

void Gadget_ctor(pc::FrameOf<tq_test::Gadget>& f, NN<tq_test::Gadget> self, int32_t size, String* label) {
  self.resize(size, size, 1.0);
  f.call(Value::of(label), "toUpperCase"_n);
  (void)f.str("gadget"_s);
}

}  // namespace tqtest::impl
