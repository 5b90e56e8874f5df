// Compiled by ctest with -DCASE=n: case 0 must compile, the others must fail
// with the named diagnostic (see CMakeLists.txt). f.super_<B> takes only the
// direct base of self's class; a body's own frame (FrameOf<C>) also knows
// the running method's class, so B must be C's base and self a C.
#include "pctest/tq/pc/Tier2.h"
#include "pctest/tq/pc/Tier3.h"
#include "vm/exec/pc/frame.h"

using pctest::tq_pc::Tier1;
using pctest::tq_pc::Tier2;
using pctest::tq_pc::Tier3;

String* use(pc::Frame& f, NN<Tier2> two, NN<Tier3> three) {
#if CASE == 0
  // The direct base, of a non-null self and of a nullable handle.
  return f.concat(f.super_<Tier1>(two).name(), f.super_<Tier2>(Tier3(three)).name());
#elif CASE == 1
  (void)three;
  return f.super_<builtin::Object>(two).name();  // a base, but not the direct one
#elif CASE == 2
  (void)two;
  return f.super_<Tier1>(three).name();  // Tier3's base is Tier2
#else
  (void)f, (void)two, (void)three;
  return nullptr;
#endif
}

// Bodies of Tier2 and Tier3, with the frames their invokers give them.
String* tier2Body(pc::FrameOf<Tier2>& f, NN<Tier2> self, NN<Tier3> other) {
#if CASE == 0
  // Tier2's base, on self and on a Tier3 (also a Tier2), and the base
  // constructor.
  f.superConstruct<Tier1>(self);
  return f.concat(f.super_<Tier1>(self).name(), f.super_<Tier1>(other).name());
#elif CASE == 3
  (void)self;
  return f.super_<Tier2>(other).name();  // Tier3's base, but the running method is Tier2's
#elif CASE == 4
  (void)other;
  f.superConstruct<builtin::Object>(self);  // not Tier2's base
  return nullptr;
#else
  (void)f, (void)self, (void)other;
  return nullptr;
#endif
}

String* tier3Body(pc::FrameOf<Tier3>& f, NN<Tier3> self, NN<Tier2> other) {
#if CASE == 5
  (void)self;
  return f.super_<Tier2>(other).name();  // a Tier2 is no Tier3
#else
  (void)other;
  return f.super_<Tier2>(self).name();
#endif
}
