// Command message bodies from a server, through the NetConnection's
// per-frame command handling: answers, status events, calls on the
// client, connect replies, malformed values. The connection has no
// network (every transport attempt is refused); replies it would send are
// dropped each round.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/netconnection/net_connection_core.h"

namespace {

using namespace tq;
using namespace tq::netconnection;

class NoTransports final : public rtmp::RtmpTransportFactory {
 public:
  std::unique_ptr<rtmp::RtmpTransport> create(const rtmp::TransportAttempt&) override { return nullptr; }
};

class Client final : public NetConnectionClient {
 public:
  bool onStatus(const CommandValue&) override { return true; }
  bool invokeClientMethod(const std::string& name, const std::vector<CommandValue>& args,
                          CommandValue* result) override {
    if (name.size() & 1) return false;
    *result = args.empty() ? CommandValue::null() : args[0];
    return true;
  }
};

struct World {
  NoTransports factory;
  Client client;
  NetConnectionList list;
  std::shared_ptr<NetConnectionCore> core;
  World() {
    ConnectOptions options;
    options.transportFactory = &factory;
    bool result = false;
    core = list.connect(&client, "rtmp://fuzz.invalid/app", false, {}, options, &result);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (!world->core || size < 1) return 0;
  const uint8_t type = data[0] % 3 == 0 ? 20 : data[0] % 3 == 1 ? 17 : 19;
  rtmp::RtmpStream* channel = world->core->commandChannel();
  rtmp::MediaMessage* m = channel->createMessage(type, data + 1, uint32_t(size - 1), 0);
  if (!m) return 0;
  if (!channel->appendReceived(m)) return 0;
  world->core->receiveCommands();
  world->core->receiveSharedObjectMessages();
  world->core->raisePendingStatusCodes();
  channel->clearOutgoing();
  while (rtmp::MediaMessage* left = channel->takeReceived(-1)) left->release();
  return 0;
}
