// Remoting answers from a server, through a remoting connection's
// delivery: headers and bodies to responders and the client, versions,
// cut and malformed envelopes. Each input answers one request of two
// calls with responders; nothing leaves the process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/netconnection/net_connection_core.h"

namespace {

using namespace tq;
using namespace tq::netconnection;

class Client final : public NetConnectionClient {
 public:
  bool onStatus(const CommandValue&) override { return true; }
  bool invokeClientMethod(const std::string& name, const std::vector<CommandValue>&, CommandValue*) override {
    return name.size() & 1;
  }
};

class Responder final : public CallResponder {
 public:
  bool onResult(const CommandValue&) override { return true; }
  bool onStatus(const CommandValue&) override { return true; }
};

class HeldPoster final : public RemotingPoster {
 public:
  bool post(const std::string&, std::vector<uint8_t>, double, std::function<void(const RemotingReply&)> d) override {
    done = std::move(d);
    return true;
  }
  std::function<void(const RemotingReply&)> done;
};

struct World {
  Client client;
  HeldPoster poster;
  NetConnectionList list;
  std::shared_ptr<NetConnectionCore> core;
  World() {
    list.remotingPoster = &poster;
    ConnectOptions options;
    options.objectEncoding = 3;
    bool result = false;
    core = list.connect(&client, "http://fuzz.invalid/gateway", false, {}, options, &result);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (!world->core) return 0;
  world->core->call("svc.a", std::make_shared<Responder>(), {CommandValue::of(1)});
  world->core->call("svc.b", std::make_shared<Responder>(), {});
  world->list.flushRemoting();
  if (!world->poster.done) return 0;
  RemotingReply r;
  r.transferred = true;
  r.status = 200;
  r.bytes.assign(reinterpret_cast<const char*>(data), size);
  auto done = std::move(world->poster.done);
  world->poster.done = nullptr;
  done(r);
  world->list.serviceAll();
  // Calls no answer named keep their responders: start afresh now and then.
  if (world->core->pendingResponderCount() > 64) {
    delete world;
    world = new World();
  }
  return 0;
}
