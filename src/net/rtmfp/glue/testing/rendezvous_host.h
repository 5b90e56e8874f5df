#pragma once
// Test support: a rendezvous server on 127.0.0.1 over one instance and its
// flows, on a thread of its own. It answers hellos that name it by its URI
// ("rtmfp://127.0.0.1:PORT/APP", `uri`), takes the command flows clients open,
// answers "connect" (the success status, description "ok"), "echo" (its
// arguments back) and "drop" (it closes that client's session), keeps the
// addresses "setPeerInfo" announces, and logs each command it heard as
// "cmd NAME TRANSACTION" and each connect's "tcUrl"; a client's command
// flow that ends in order (not with its session) logs "commands ended".
//
// A hello that names the peer id of a connected client (not this server)
// is answered with a redirect to the address that client's session is seen
// at, so one peer reaches another by its id alone ("redirect PEERID" in the
// log). The announced addresses are kept but not handed out: on one machine
// the address a client is seen at reaches it, and the interfaces' own
// addresses are no test's target.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/rtmfp/flow/flow_engine.h"
#include "net/rtmfp/session/crypto_bridge.h"
#include "net/rtmfp/session/testing/loopback_host.h"

namespace tq::rtmfp {

class RendezvousHost final : public FlowListener {
 public:
  // `key`: the default packet key (16 bytes) its clients share; `app`: the
  // path of the URI it serves.
  explicit RendezvousHost(const uint8_t key[16], std::string app = "live");
  ~RendezvousHost() override;
  RendezvousHost(const RendezvousHost&) = delete;
  RendezvousHost& operator=(const RendezvousHost&) = delete;

  // Binds 127.0.0.1 on a free port (start does when this was not called).
  bool open();
  // Starts the thread; false when the socket or the instance could not be
  // had. `publicPort`: the port clients reach it on (a relay's), 0: its own.
  bool start(uint16_t publicPort = 0);
  void stop();
  uint16_t port() const { return host_.port(); }
  tq::SocketAddress address() const { return host_.address(); }
  std::string peerIdHex() const { return peerIdHex_; }
  const std::string& uri() const { return uri_; }
  std::vector<std::string> log();
  // Before start: each answer to a connect is preceded by damaged messages
  // (cut short, undecodable commands, short control events).
  void setDamaged(bool damaged) { damaged_ = damaged; }
  // The addresses the peer (by its peer id in hex) announced last.
  std::vector<std::string> peerAddresses(const std::string& peerIdHex);

  void onIncomingFlow(Flow* flow) override;
  void onFlowMessage(Flow* flow, uint64_t userContext, const uint8_t* bytes, size_t length, uint64_t firstSequence,
                     uint32_t fragments) override;
  void onReceiveFlowClosed(Flow* flow, uint64_t userContext, int reason) override;
  void onSendFlowClosed(Flow* flow, uint64_t userContext, int reason) override;
  void onUnmatchedHello(const uint8_t* discriminator, size_t length, const uint8_t* tag, size_t tagLength,
                        const tq::SocketAddress& from, int interfaceId) override;

 private:
  struct Client {
    ReceiveFlow* in = nullptr;  // retained
    SendFlow* out = nullptr;    // retained
    std::string peerIdHex;
  };
  void loop();
  void note(const std::string& line);
  void reply(Client& client, const std::vector<uint8_t>& command);
  void dropClosed();

  uint8_t key_[16];
  std::string app_, uri_;
  std::unique_ptr<CryptoAdapterBridge> crypto_;
  std::string peerIdHex_;
  LoopbackHost host_{false};
  FlowEngine engine_;
  std::unique_ptr<RtmfpInstance> instance_;
  std::map<uint64_t, Client> clients_;  // by the command flow's user context
  uint64_t nextContext_ = 1;
  bool damaged_ = false;
  bool opened_ = false;
  std::vector<uint64_t> dropping_;  // sessions to close after this pump
  double nextStreamId_ = 1;  // "createStream" answers
  std::vector<Flow*> retired_;      // released after this pump
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::mutex lock_;  // guards log_ and addresses_
  std::vector<std::string> log_;
  std::map<std::string, std::vector<std::string>> addresses_;
};

}  // namespace tq::rtmfp
