// Greeter: the package's class, answering with a fixed text.
#include "bodies/Lib.bodies.h"
#include "extlib/tq/extlib/Greeter.h"

namespace extlib::impl {

using tq_extlib::Greeter;

String* Greeter_greet(pc::FrameOf<Greeter>& f, NN<Greeter>) { return f.str("greetings from the package"_s); }

}  // namespace extlib::impl
