// Error's constructor: the VM constructs every error class with
// (message, id), and the subclasses pass both on.
#include "bodies/Errors.bodies.h"

namespace minbuiltin::impl {

void Error_ctor(pc::Frame& f, NN<minbuiltin::Error> self, pc::Value message, pc::Value id) {
  self.set_message(message);
  set__errorID(self, f.toInt32(id));
}

}  // namespace minbuiltin::impl
