// Inline reference counting; needs the complete Collector.
#pragma once

#include "gc/collector/collector.h"

namespace tq {

inline void RcObjectBase::incrementRef() {
  uint32_t w = composite_;
  if (w == 0 || (w & kRcSticky)) return;
  w += 1;
  if ((w & kRcCountMask) == 0xFF) {
    composite_ = w | kRcSticky;
    return;
  }
  if (w & kRcInZct) {
    rcCollectorOf(this)->zct().remove(w);
    w &= 0x700000FF;
  }
  composite_ = w;
}

inline void RcObjectBase::decrementRef() {
  uint32_t w = composite_;
  if ((w & kRcCountMask) == 1 || w == 0 || (w & kRcSticky)) return;
  composite_ = w - 1;
  if ((w & kRcCountMask) == 2) rcCollectorOf(this)->zct().enter(this, w - 1);
}

inline void RcObjectBase::stick() {
  uint32_t w = composite_;
  if (w == 0) return;
  if (w & kRcInZct) {
    rcCollectorOf(this)->zct().remove(w);
    w &= 0x700000FF;
  }
  composite_ = w | kRcSticky;
}

inline void rcIncrement(RcObjectBase* o) {
  if (o) o->incrementRef();
}
inline void rcDecrement(RcObjectBase* o) {
  if (o) o->decrementRef();
}
inline void rcStick(RcObjectBase* o) {
  if (o) o->stick();
}

}  // namespace tq
