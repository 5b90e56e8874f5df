// The player's net monitors: a weak reference to each live monitor's native
// half, in the order they registered, so a monitor script drops can still
// be collected. A new stream is told to a snapshot of the live ones; only
// the snapshot compacts the list (entries of collected monitors keep their
// places until then). The list is an exact root of the player's collector,
// so its storage lives as long as the registry. Player thread only.
#pragma once

#include <cstdint>

#include "gc/lists/managed_lists.h"

namespace tq {

class Collector;
class CorePlayer;

class NetMonitorRegistry {
 public:
  static constexpr uint32_t kInitialCapacity = 128;

  NetMonitorRegistry(CorePlayer* owner, Collector* collector);
  ~NetMonitorRegistry();
  NetMonitorRegistry(const NetMonitorRegistry&) = delete;
  NetMonitorRegistry& operator=(const NetMonitorRegistry&) = delete;

  // The player that owns the registry (null once it is being destroyed).
  CorePlayer* ownerPlayer() const { return owner_; }
  // Appends a weak reference to `monitor`, a collected object; no duplicate
  // check (a monitor added twice is in each snapshot twice).
  void add(void* monitor);
  // Drops the first entry naming `monitor`; nothing when there is none.
  void remove(const void* monitor);
  // Compacts the list, then appends the live monitors, in registration
  // order, to `out`.
  void snapshot(PointerList<void>& out);
  // Every entry gone (the player stopped); storage back to minimal.
  void clear();
  // Entries, collected ones included until the next snapshot.
  uint32_t entries() const { return monitors_.length(); }

 private:
  CorePlayer* owner_;
  RootedList<WeakPointerList<void>> monitors_;
};

}  // namespace tq
