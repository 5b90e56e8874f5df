// Compiled by ctest with -DCASE=n: case 0 must compile, the others must fail
// with the named diagnostic (see CMakeLists.txt).
#include "vm/exec/pc/errno.h"

template <class... A>
int32_t raise(tq::pc::ErrNo<sizeof...(A)> n, A...) {
  return n.number;
}

int32_t use() {
#if CASE == 0
  // Known numbers with at most their placeholders, fewer allowed.
  return raise(1034, 1, 2) + raise(1034, 1) + raise(1009) + raise(1063, 1, 2, 3);
#elif CASE == 1
  return raise(1036);  // a gap in the table
#elif CASE == 2
  return raise(1009, 1);  // 1009 has no placeholder
#elif CASE == 3
  return raise(1034, 1, 2, 3);  // 1034 has two
#endif
}
