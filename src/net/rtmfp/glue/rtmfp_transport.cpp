/*
 * Connects one RtmpConnection to one RtmfpConnection, so that the media code can use RTMFP through
 * the general PeerTransport interface. Calls from the media side go down into the connection,
 * either directly, posted without waiting, or run on the network thread when the caller needs the
 * result. Statuses, messages and peer events come back up through the RtmfpConnectionOwner
 * callbacks and are handed to the RtmpConnection. Group support is added on demand: the first
 * request builds a NetGroupGlue, whose events pass through a sink that can be swapped while the
 * network thread runs. The free functions at the end install the factory and reach the group
 * features from a plain PeerTransport pointer.
 */
#include "net/rtmfp/glue/rtmfp_transport.h"

#include <cstdio>
#include <mutex>

#include "net/rtmfp/glue/net_group_glue.h"
#include "net/rtmfp/glue/rtmfp_connection.h"

namespace tq::rtmfp {

namespace {

// The groups' events go to the sink the player thread set last; the
// network thread reads it under the lock.
class ForwardingSink final : public GroupEventSink {
 public:
  void set(std::shared_ptr<GroupEventSink> sink) {
    std::lock_guard<std::mutex> hold(lock_);
    sink_ = std::move(sink);
  }
  // The target is copied under the lock but called outside it. The copy keeps the sink alive if
  // set() replaces it meanwhile, and a sink that calls set() from its handler does not deadlock on
  // the non-recursive mutex. With no sink set, the event is dropped.
  void onGroupEvent(GroupEvent&& event) override {
    std::shared_ptr<GroupEventSink> s = current();
    if (s) s->onGroupEvent(std::move(event));
  }
  void dropGroupEvents(void* target) override {
    std::shared_ptr<GroupEventSink> s = current();
    if (s) s->dropGroupEvents(target);
  }

 private:
  std::shared_ptr<GroupEventSink> current() {
    std::lock_guard<std::mutex> hold(lock_);
    return sink_;
  }
  std::mutex lock_;
  std::shared_ptr<GroupEventSink> sink_;
};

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
  // An object encoding of 3 announces the addresses in AMF3 form, 0 in AMF0 form. The flag is
  // captured by value because the posted call runs after this method has returned.
  void connectAnswered(int objectEncoding) override {
    const bool amf3 = objectEncoding >= 3;
    glue_.post([this, amf3] { glue_.announceAddresses(amf3); });
  }

  void networkChanged() override { glue_.onNetworkChange(); }
  void pingSessions() override { glue_.pingSessions(); }
  void closeStreamFlows(uint32_t streamId) override {
    // The settings stay for what the stream queued last; a stream that
    // takes the id afterwards sets its own, which stay.
    const uint64_t mark = glue_.streamSettingsMark(streamId);
    glue_.post([this, streamId, mark] {
      glue_.closeStreamFlows(streamId);
      glue_.forgetStreamSettings(streamId, mark);
    });
  }
  void setStreamSettings(uint32_t streamId, const rtmp::PeerStreamSettings& settings) override {
    glue_.setStreamSettings(streamId, settings);
  }

  void closeCommandFlow() override {
    glue_.runOnNetworkThread([this] { glue_.closeCommandFlow(); });
  }

  // Success is the one code that brings the connection up; every other status, whatever its text,
  // counts as the end of the connection.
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
  NetGroupGlue* groups(std::shared_ptr<GroupEventSink> sink) {
    // Once made, the glue answers for its handles whatever the state.
    if (!groups_ && glue_.state() != RtmfpConnection::kRunning) return nullptr;
    // Set before the glue exists, so that events raised while it is being set up already have
    // somewhere to go.
    sink_.set(std::move(sink));
    if (!groups_) {
      auto made = std::make_unique<NetGroupGlue>(
          [this](const std::function<void()>& call) { return glue_.runOnNetworkThread(call); }, &sink_);
      NetGroupGlue* g = made.get();
      // The glue is kept in groups_ only after the network thread has given it its manager. If
      // that call is refused, `made` frees it on return and a later call starts afresh.
      if (!glue_.runOnNetworkThread([this, g] {
            g->setManager(glue_.groups());
            g->setGroupsReady(true);
          }))
        return nullptr;
      groups_ = std::move(made);
    }
    return groups_.get();
  }
  bool running() const { return glue_.state() == RtmfpConnection::kRunning; }

  // Direct peer streams: a peer's own flow waits for the NetConnection's
  // answer at its next frame; the answers run on the network thread.
  bool onIncomingPeer(uint64_t token, const std::string& peerId, uint32_t streamId) override {
    (void)streamId;
    return connection_.peerIncoming(token, peerId);
  }
  void onIncomingPeerGone(uint64_t token) override { connection_.peerIncomingGone(token); }
  void onPeerStreamState(uint32_t streamId, int state) override { connection_.peerStreamState(streamId, state); }
  // `took` is captured by reference, so the call has to be over before this method reads it. It
  // starts false, which makes a call that does not run read as "not accepted".
  bool acceptPeer(uint64_t token, uint32_t streamId) override {
    bool took = false;
    glue_.runOnNetworkThread([&] { took = glue_.acceptPeer(token, streamId); });
    // The stream's replies may already wait in the channels.
    if (took) glue_.wakeWriters();
    return took;
  }
  void refusePeer(uint64_t token) override {
    glue_.post([this, token] { glue_.refusePeer(token); });
  }
  int32_t acceptedPeerStreams() override {
    int32_t n = 0;
    glue_.runOnNetworkThread([&] { n = glue_.acceptedPeerStreams(); });
    return n;
  }
  void setStreamPeer(uint32_t streamId, const std::string& peerId) override { glue_.setStreamPeer(streamId, peerId); }

 private:
  rtmp::RtmpConnection& connection_;
  std::function<void(const std::string&)> console_;
  // The groups outlive the connection: its teardown closes them through
  // their glue's callbacks.
  ForwardingSink sink_;
  std::unique_ptr<NetGroupGlue> groups_;
  // Members are destroyed in reverse order of declaration, so being last makes this one go first,
  // while groups_ and sink_ still exist. Moving it up would let its teardown call into destroyed
  // objects.
  RtmfpConnection glue_;
};

}  // namespace

RtmfpTransportFactory::RtmfpTransportFactory(std::string sessionKeyHex,
                                             std::function<void(const std::string&)> console, std::string turnProxy)
    : key_(std::move(sessionKeyHex)), turnProxy_(std::move(turnProxy)), console_(std::move(console)) {}

// Each connection gets a transport of its own; the factory's settings are only read here, so one
// factory serves many connections.
std::unique_ptr<rtmp::PeerTransport> RtmfpTransportFactory::create(rtmp::RtmpConnection& connection) {
  return std::make_unique<PeerTransportOverFlows>(connection, key_, console_, turnProxy_);
}

void installRtmfpTransport(const std::string& sessionKeyHex, std::function<void(const std::string&)> console,
                          const std::string& turnProxy) {
  // Connections may still hold the previous factory: it is never freed.
  static std::mutex lock;
  // Keeps two concurrent installs from interleaving. Each call allocates another factory that
  // stays for the life of the process.
  std::lock_guard<std::mutex> hold(lock);
  rtmp::setPeerTransportFactory(new RtmfpTransportFactory(sessionKeyHex, std::move(console), turnProxy));
}

// The cast gives null both for a null pointer and for a transport of another kind, so callers may
// pass whatever transport the connection has. The sink is moved on only when the cast succeeds.
NetGroupGlue* transportGroups(rtmp::PeerTransport* transport, std::shared_ptr<GroupEventSink> sink) {
  auto* t = dynamic_cast<PeerTransportOverFlows*>(transport);
  return t ? t->groups(std::move(sink)) : nullptr;
}

bool transportRunning(rtmp::PeerTransport* transport) {
  auto* t = dynamic_cast<PeerTransportOverFlows*>(transport);
  return t && t->running();
}

}  // namespace tq::rtmfp
