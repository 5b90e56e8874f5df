// Dial's precompiled constructor: its arguments go through the native
// setter and the label slot.
#include "bodies/Dial.bodies.h"
#include "vmnative/tq/vmnative/Dial.h"

namespace vmnative::impl {

void Dial_ctor(pc::FrameOf<tq_vmnative::Dial>&, NN<tq_vmnative::Dial> self, int32_t turns, String* label) {
  self.set_turns(turns);
  self.set_label(label);
}

}  // namespace vmnative::impl
