#pragma once
// The peer groups' events as the connection's deferred records: the
// glue's `GroupEvent`s (network thread) go onto the core's queue with
// their kind's fields, to be raised on their `NetGroupTarget` at the start
// of the next frame; a group that was left drops what it still had queued.

#include <memory>
#include <string>

#include "net/netconnection/net_connection_core.h"
#include "net/rtmfp/glue/net_group_glue.h"

namespace tq::netconnection {

// The groups know a peer by its peer-id discriminator (option 0x0f and
// the 32-byte id: "210f" and 64 digits); script knows it by the 64 digits
// of its connection's nearID. Any other text is left as it is.
std::string peerIdOfDiscriminator(const std::string& text);
std::string discriminatorOfPeerId(const std::string& text);

class CoreGroupEvents final : public rtmfp::GroupEventSink {
 public:
  // Held weakly: the core's transport keeps this sink, and a core that
  // has gone takes no more records.
  explicit CoreGroupEvents(const std::shared_ptr<NetConnectionCore>& core) : core_(core) {}
  // The event's target is the NetGroupTarget the group was joined for.
  void onGroupEvent(rtmfp::GroupEvent&& event) override;
  void dropGroupEvents(void* target) override;

 private:
  std::weak_ptr<NetConnectionCore> core_;
};

}  // namespace tq::netconnection
