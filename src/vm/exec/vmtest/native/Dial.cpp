// Dial's precompiled constructor: its arguments go through the native
// setter and the label slot. dialTotal: a package function other libraries
// call through their imports header.
#include "bodies/Dial.bodies.h"
#include "vmnative/tq/vmnative/Dial.h"

namespace vmnative::impl {

void Dial_ctor(pc::FrameOf<tq_vmnative::Dial>&, NN<tq_vmnative::Dial> self, int32_t turns, String* label) {
  self.set_turns(turns);
  self.set_label(label);
}

int32_t fn_dialTotal(pc::Frame& f, pc::Value, int32_t base, tq_vmnative::Dial more, NN<builtin::Array> extra) {
  return base + (more.isNull() ? 0 : f.deref(more).turns()) + int32_t(extra.length());
}

}  // namespace vmnative::impl
