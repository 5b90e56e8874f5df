// Main: the arguments array of `uses arguments`, and the entry script's tail.
#include "bodies/Main.bodies.h"
#include "pctest/tq/pc/Kinds.h"
#include "pctest/tq/pc/Main.h"

namespace pctest::impl {

int32_t Main_run(pc::FrameOf<tq_pc::Main>& f, NN<tq_pc::Main>, pc::Value, bool, pc::Value, NN<builtin::Array> arguments) {
  int32_t n = 0;
  while (!arguments.at(uint32_t(n)).isUndefined()) ++n;
  return n;
}

void script_Main_call(pc::Frame& f, NN<Script_Main> self) {
  // This script's own class, while its initializer still runs.
  (void)f.classOf<tq_pc::Main>();
  // The other script's class, found (and that script run) on first use.
  auto cls = f.classOf<tq_pc::Kinds>();
  cls.set_made(cls.made() + 100 * self.VERSION());
}

}  // namespace pctest::impl
