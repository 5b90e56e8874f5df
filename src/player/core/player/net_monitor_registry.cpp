#include "player/core/player/net_monitor_registry.h"

namespace tq {

NetMonitorRegistry::NetMonitorRegistry(CorePlayer* owner, Collector* collector)
    : owner_(owner), monitors_(collector, kInitialCapacity) {}

NetMonitorRegistry::~NetMonitorRegistry() { owner_ = nullptr; }

void NetMonitorRegistry::add(void* monitor) { monitors_.add(monitor); }

void NetMonitorRegistry::remove(const void* monitor) {
  // An entry whose monitor was collected reads null and names nothing.
  if (!monitor) return;
  const uint32_t at = monitors_.indexOf(monitor);
  if (at != 0xFFFFFFFFu) monitors_.removeAt(at);
}

void NetMonitorRegistry::snapshot(PointerList<void>& out) {
  monitors_.removeCollected();
  for (uint32_t i = 0; i < monitors_.length(); ++i)
    if (void* m = monitors_.get(i)) out.add(m);
}

void NetMonitorRegistry::clear() { monitors_.clear(); }

}  // namespace tq
