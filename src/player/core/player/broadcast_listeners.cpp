/*
 * Each broadcast kind has its own list, picked by the enum's value; adding and removing search
 * that list first, so neither needs the caller to check membership.
 */
#include "player/core/player/broadcast_listeners.h"

namespace tq {

void BroadcastListeners::add(BroadcastList list, void* dispatcher) {
  WeakPointerList<>& l = lists_[int(list)];
  // 0xFFFFFFFF is indexOf's "absent" answer, so adding twice changes nothing.
  if (dispatcher && l.indexOf(dispatcher) == 0xFFFFFFFFu) l.add(dispatcher);
}

void BroadcastListeners::remove(BroadcastList list, void* dispatcher) {
  WeakPointerList<>& l = lists_[int(list)];
  uint32_t i = l.indexOf(dispatcher);
  if (dispatcher && i != 0xFFFFFFFFu) l.removeAt(i);
}

void BroadcastListeners::copy(BroadcastList list, PointerList<void>& out) const {
  const WeakPointerList<>& l = lists_[int(list)];
  for (uint32_t i = 0; i < l.length(); ++i)
    if (void* d = l.get(i)) out.add(d);
}

}  // namespace tq
