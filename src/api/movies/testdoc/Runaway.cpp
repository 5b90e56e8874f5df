// Runaway: a constructor that loops for ever, catching what it can;
// Spinner: one that loops for ever and catches nothing.
#include "bodies/Runaway.bodies.h"
#include "testdoc/tq/testdoc/Runaway.h"
#include "testdoc/tq/testdoc/Spinner.h"

namespace testdoc::impl {

using tq_testdoc::Runaway;
using tq_testdoc::Spinner;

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

void Spinner_ctor(pc::FrameOf<Spinner>& f, NN<Spinner> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  for (;;) f.poll();
}

}  // namespace testdoc::impl
