// Gadget's precompiled constructor over its native members.
#include "bodies/Gadget.bodies.h"
#include "pctest/tq/pc/Gadget.h"

namespace pctest::impl {

void Gadget_ctor(pc::FrameOf<tq_pc::Gadget>&, NN<tq_pc::Gadget> self, int32_t size, String* label) {
  self.set_size(size);
  self.set_label(label);
}

}  // namespace pctest::impl
