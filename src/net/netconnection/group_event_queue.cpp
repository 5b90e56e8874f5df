#include "net/netconnection/group_event_queue.h"

namespace tq::netconnection {

void CoreGroupEvents::onGroupEvent(rtmfp::GroupEvent&& event) {
  if (!event.target) return;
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
  core_->postDeferredEvent(std::move(e));
}

void CoreGroupEvents::dropGroupEvents(void* target) {
  if (target) core_->dropGroupEvents(static_cast<NetGroupTarget*>(target));
}

}  // namespace tq::netconnection
