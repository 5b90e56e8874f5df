/*
 * Boxes doubles and floats in collector memory, storing doubles that are exact int32 values as
 * integer words instead.
 */
#include "vm/core/values/atom.h"

namespace tq {

Atom atomBoxDouble(Collector* c, double d) {
  void* box = c->alloc(8, 0);
  std::memcpy(box, &d, sizeof d);
  return reinterpret_cast<Atom>(box) | kAtomDouble;
}

Atom atomBoxFloat(Collector* c, float f) {
  void* box = c->allocFromAllocator(c->boxedFloatAllocator);
  // The float covers only four of these eight bytes; the rest stay zero.
  std::memset(box, 0, 8);
  std::memcpy(box, &f, sizeof f);
  return reinterpret_cast<Atom>(box) | kAtomSpecial;
}

Atom atomFromDouble(Collector* c, double d) {
  int32_t i = numeric::saturatingDoubleToInt32(d);
  // 3.0 gives the word 30 (3 << 3 | 6); 2.5, NaN and -0 fail here and are boxed.
  if (double(i) == d && (i != 0 || !std::signbit(d))) return atomFromInt32(i);
  return atomBoxDouble(c, d);
}

}  // namespace tq
