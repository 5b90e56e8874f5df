// Inline reference counting; needs the complete Collector.
//
// The count word is reached by address rather than through the object's
// type: a finalizer may release references held by other objects that die in
// the same sweep, whose destructors may already have run (their memory is
// intact until the sweep ends).
#pragma once

#include "gc/collector/collector.h"

namespace tq {

inline void rcIncrement(RcObjectBase* o) {
  if (!o) return;
  uint32_t& word = rcWord(o);
  uint32_t w = word;
  if (w == 0 || (w & kRcSticky)) return;
  w += 1;
  if ((w & kRcCountMask) == 0xFF) {
    word = w | kRcSticky;
    return;
  }
  if (w & kRcInZct) {
    rcCollectorOf(o)->zct().remove(w);
    w &= 0x700000FF;
  }
  word = w;
}

inline void rcDecrement(RcObjectBase* o) {
  if (!o) return;
  uint32_t& word = rcWord(o);
  uint32_t w = word;
  if ((w & kRcCountMask) == 1 || w == 0 || (w & kRcSticky)) return;
  word = w - 1;
  if ((w & kRcCountMask) == 2) rcCollectorOf(o)->zct().enter(o, w - 1);
}

inline void rcStick(RcObjectBase* o) {
  if (!o) return;
  uint32_t& word = rcWord(o);
  uint32_t w = word;
  if (w == 0) return;
  if (w & kRcInZct) {
    rcCollectorOf(o)->zct().remove(w);
    w &= 0x700000FF;
  }
  word = w | kRcSticky;
}

inline RcObjectBase::RcObjectBase(Collector* c) : composite_(1) {
  c->zct().enter(this, 1);
  if (Sampler* s = c->sampler()) s->rcObjectCreated(this);
}

inline void RcObjectBase::incrementRef() {
  rcIncrement(this);
}
inline void RcObjectBase::decrementRef() {
  rcDecrement(this);
}
inline void RcObjectBase::stick() {
  rcStick(this);
}

}  // namespace tq
