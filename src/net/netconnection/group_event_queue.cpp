/*
 * Copies group events arriving from the network side into the core's deferred records and converts
 * between the two texts of a peer id. Records are only appended or dropped here; the core raises
 * them when it dispatches its deferred queue. Both sink methods first lock the weak core pointer
 * and do nothing once the core has gone.
 */
#include "net/netconnection/group_event_queue.h"

#include <cctype>

namespace tq::netconnection {

std::string peerIdOfDiscriminator(const std::string& text) {
  // The tail is not checked for hex digits: 4 + 64 = 68 characters and the prefix decide alone.
  if (text.size() == 68 && (text.compare(0, 4, "210f") == 0 || text.compare(0, 4, "210F") == 0)) return text.substr(4);
  return text;
}

std::string discriminatorOfPeerId(const std::string& text) {
  if (text.size() != 64) return text;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return text;
  return "210f" + text;
}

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
  // A neighbour's "peerID" is the peer id its connection shows as nearID:
  // the 64 digits of its peer-id discriminator.
  if (e.kind == DeferredNetEvent::kGroupNeighbor) e.text1 = peerIdOfDiscriminator(e.text1);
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
