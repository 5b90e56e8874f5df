// Runaway: a constructor that loops for ever, catching what it can.
#include "bodies/Runaway.bodies.h"
#include "testdoc/tq/testdoc/Runaway.h"

namespace testdoc::impl {

using tq_testdoc::Runaway;

void Runaway_ctor(pc::FrameOf<Runaway>& f, NN<Runaway> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  for (;;) {
    f.tryCatch(
        [&] {
          for (;;) f.poll();
        },
        pc::onAny([&](pc::Value) {}));
  }
}

}  // namespace testdoc::impl
