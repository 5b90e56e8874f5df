#include "net/rtmfp/glue/rtmfp_transport.h"

#include <cstdio>
#include <mutex>

#include "net/rtmfp/glue/rtmfp_connection.h"

namespace tq::rtmfp {

namespace {

class PeerTransportOverFlows final : public rtmp::PeerTransport, public RtmfpConnectionOwner {
 public:
  PeerTransportOverFlows(rtmp::RtmpConnection& connection, const std::string& key,
                         const std::function<void(const std::string&)>& console, const std::string& turnProxy)
      : connection_(connection), console_(console), glue_(this, key) {
    glue_.setTurnProxy(turnProxy);
  }

  bool connect(const std::string& host, int port, const std::string& uri) override {
    return glue_.connect(host, port, uri);
  }
  int run() override { return glue_.run(); }
  void beginClose() override { glue_.signalClose(); }
  void wakeWriters() override { glue_.wakeWriters(); }
  std::string nearId() override { return glue_.nearId(); }
  std::string farId() override { return glue_.farId(); }
  std::string nearNonce() override { return glue_.nearNonce(); }
  std::string farNonce() override { return glue_.farNonce(); }
  void connectAnswered(int objectEncoding) override {
    const bool amf3 = objectEncoding >= 3;
    glue_.post([this, amf3] { glue_.announceAddresses(amf3); });
  }

  void networkChanged() override { glue_.onNetworkChange(); }
  void pingSessions() override { glue_.pingSessions(); }
  void closeStreamFlows(uint32_t streamId) override {
    glue_.post([this, streamId] { glue_.closeStreamFlows(streamId); });
  }

  void closeCommandFlow() override {
    glue_.runOnNetworkThread([this] { glue_.closeCommandFlow(); });
  }

  void onStatus(const std::string& code) override {
    if (code == "NetConnection.Connect.Success")
      connection_.peerServerlessUp();
    else
      connection_.peerClosed();
  }
  void onConsoleLine(const std::string& line) override {
    if (console_)
      console_(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  }
  rtmp::MediaMessage* takeOutgoing() override { return connection_.takeForPeer(); }
  void onReceived(rtmp::MediaMessage* message) override { connection_.receiveFromFlow(message, nullptr, 0); }
  // Peers' own flows keep the owner's default and are refused: nothing on
  // the NetConnection's side makes a stream for an incoming peer yet (its
  // peer-stream maker answers none), and a flow held for an answer that
  // never comes would only keep the peer's data.

 private:
  rtmp::RtmpConnection& connection_;
  std::function<void(const std::string&)> console_;
  RtmfpConnection glue_;
};

}  // namespace

RtmfpTransportFactory::RtmfpTransportFactory(std::string sessionKeyHex,
                                             std::function<void(const std::string&)> console, std::string turnProxy)
    : key_(std::move(sessionKeyHex)), turnProxy_(std::move(turnProxy)), console_(std::move(console)) {}

std::unique_ptr<rtmp::PeerTransport> RtmfpTransportFactory::create(rtmp::RtmpConnection& connection) {
  return std::make_unique<PeerTransportOverFlows>(connection, key_, console_, turnProxy_);
}

void installRtmfpTransport(const std::string& sessionKeyHex, std::function<void(const std::string&)> console,
                          const std::string& turnProxy) {
  // Connections may still hold the previous factory: it is never freed.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  rtmp::setPeerTransportFactory(new RtmfpTransportFactory(sessionKeyHex, std::move(console), turnProxy));
}

}  // namespace tq::rtmfp
