// The one enumeration with a computed constant: Context3DClearMask's ALL is
// the OR of the three masks as the class holds them.
#include "bodies/DisplayEnums.bodies.h"
#include "api/glint/display3D/Context3DClearMask.h"

namespace api::impl {

using namespace api::glint_display3D;

void Context3DClearMask_cinit_call(pc::Frame& f, NN<Context3DClearMask::Class> self) {
  init_ALL(self, self.COLOR() | self.DEPTH() | self.STENCIL());
}

}  // namespace api::impl
