// Compiled by ctest with -DCASE=n as the body file Kinds.cpp is (with
// TQ_PC_BODY_Kinds): case 0 uses literals the tool read in Kinds.cpp and
// compiles; case 1 uses one it did not read (as when the scan reads a
// literal form otherwise than C++) and must fail naming the rule.
#include "bodies/Kinds.bodies.h"

namespace pctest::impl {
String* use(pc::Frame& f);
String* use(pc::Frame& f) {
#if CASE == 0
  return f.concat(f.str("type error"_s), f.str(","_s));
#elif CASE == 1
  return f.str("never in Kinds.cpp"_s);
#endif
}
}  // namespace pctest::impl
