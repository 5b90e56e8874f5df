// Compiled by ctest with -DCASE=n: case 0 must compile, the others must fail
// with the named diagnostic (see CMakeLists.txt). f.super_<B> takes only the
// direct base of self's class.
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
#endif
}
