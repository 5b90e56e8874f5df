// The player's activation, throttle and all-complete listener lists: weak
// references to the event dispatchers (script objects) that want
// "activate", "deactivate", "throttle" or "allComplete". A broadcast runs over a copy, so listeners
// may add or remove themselves while the event runs; a collected
// dispatcher reads as null and is skipped.
#pragma once

#include <cstdint>

#include "gc/collector/gc_bases.h"
#include "gc/lists/managed_lists.h"

namespace tq {

enum class BroadcastList : int { kActivate = 0, kDeactivate = 1, kThrottle = 2, kAllComplete = 3 };

class BroadcastListeners final : public GCTraceableObject {
 public:
  explicit BroadcastListeners(Collector* c)
      : lists_{WeakPointerList<>(c), WeakPointerList<>(c), WeakPointerList<>(c), WeakPointerList<>(c)} {}
  bool gcTrace(Collector* c, size_t) override {
    for (const auto& l : lists_) l.trace(c);
    return false;
  }
  // Adds a dispatcher once.
  void add(BroadcastList list, void* dispatcher);
  void remove(BroadcastList list, void* dispatcher);
  // Appends every live dispatcher of the list to `out`.
  void copy(BroadcastList list, PointerList<void>& out) const;
  uint32_t length(BroadcastList list) const { return lists_[int(list)].length(); }

 private:
  WeakPointerList<> lists_[4];
};

}  // namespace tq
