#include "net/netconnection/group_event_queue.h"

namespace tq::netconnection {

void CoreGroupEvents::onGroupEvent(rtmfp::GroupEvent&& event) {
  std::shared_ptr<NetConnectionCore> core = core_.lock();
  if (!event.target || !core) return;
  DeferredNetEvent e;
  e.kind = event.kind;
  e.group = static_cast<NetGroupTarget*>(event.target);
  e.code = std::move(event.code);
  e.level = "status";
  e.name = std::move(event.name);
  e.neighbor = std::move(event.neighbor);
  e.text1 = std::move(event.text1);
  e.fromLocal = event.fromLocal;
  e.requestId = int32_t(event.requestId);
  e.index = event.index;
  e.data = std::move(event.data);
  core->postDeferredEvent(std::move(e));
}

void CoreGroupEvents::dropGroupEvents(void* target) {
  std::shared_ptr<NetConnectionCore> core = core_.lock();
  if (target && core) core->dropGroupEvents(static_cast<NetGroupTarget*>(target));
}

}  // namespace tq::netconnection
