#pragma once
// The player-side host of one peer-to-peer instance: the datagram sockets
// (one IPv4, one IPv6), the wake-up events, the millisecond clock, the queue
// of deferred work and the network thread's loop. The library runs on that
// one thread without locks; other threads only post work, signal events and
// wait for marshalled calls, never calling the library themselves.
//
// Over it the connection's messages travel as flow messages (one byte of
// message type, a 32-bit timestamp, the payload): commands on the command
// flow to the server, a stream's audio, video and data each on a flow of its
// own opened beside the flow the server opened back. What arrives is turned
// back into messages for the owner. A flow a peer opens on its own (a
// direct peer stream) waits for the owner to take it for a stream or refuse
// it.
//
// The transport that owns this object (`RtmfpConnectionOwner`) gives the
// messages to send, takes the ones that arrive and hears the outcome.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/rtmfp/flow/flow_engine.h"
#include "net/rtmfp/group/net_group_manager.h"
#include "net/rtmfp/session/crypto_bridge.h"
#include "net/rtmfp/session/instance.h"
#include "net/rtmfp/session/turn_client.h"
#include "net/rtmfp/support/timer_list.h"
#include "net/rtmp/media_message.h"
#include "net/rtmp/rtmp_connection.h"
#include "platform/net/sockets.h"
#include "standin/host/host_clock.h"

namespace tq::rtmfp {

// What the owning transport gives and hears; called on the network thread.
class RtmfpConnectionOwner {
 public:
  virtual ~RtmfpConnectionOwner() = default;
  // "NetConnection.Connect.Success" (serverless), "NetConnection.Connect.Failed"
  // (the server never answered) or "NetConnection.Connect.Closed" (it went).
  virtual void onStatus(const std::string& code) { (void)code; }
  // One console line (a configuration fault the user should see).
  virtual void onConsoleLine(const std::string& line) { (void)line; }
  // The instance has closed; the loop ends after this wake-up.
  virtual void onInstanceClosed() {}
  // The next whole message to send (ownership passes), or null.
  virtual rtmp::MediaMessage* takeOutgoing() { return nullptr; }
  // A message that arrived on a flow (ownership passes).
  virtual void onReceived(rtmp::MediaMessage* message) { message->release(); }
  // A peer opened a flow of its own towards this end (a direct peer
  // stream): `token` names it to acceptPeer and refusePeer, `peerId` is the
  // peer's 64-digit id, `streamId` the stream its signature names. The flow
  // holds what arrives until it is answered. False refuses it at once (the
  // default: an owner that makes no peer streams).
  virtual bool onIncomingPeer(uint64_t token, const std::string& peerId, uint32_t streamId) {
    (void)token, (void)peerId, (void)streamId;
    return false;
  }
  // The peer's flow of a pending `token` ended before it was answered.
  virtual void onIncomingPeerGone(uint64_t token) { (void)token; }
  // A stream addressed to a peer (setStreamPeer): its first flow became
  // writable (rtmp::kPeerStreamUp), or its flows ended before
  // (kPeerStreamFailed) or after (kPeerStreamClosed); an accepted peer's
  // stream: its peer's flow ended (kPeerStreamClosed). Once each.
  virtual void onPeerStreamState(uint32_t streamId, int state) { (void)streamId, (void)state; }
};

// How one message is sent: reliably, or given up when it has not gone out
// within its first limit and never sent twice.
using StreamReliability = rtmp::PeerStreamSettings;
// True when the message (its kind, its codec from the first payload byte)
// is partially reliable. `stream` null: a message of the connection itself.
bool isPartiallyReliable(int kind, int codecId, const StreamReliability* stream);

class RtmfpConnection final : public PlatformAdapter, public FlowListener {
 public:
  enum State : int32_t { kNew = 0, kRunning = 1, kClosing = 2, kClosed = 3 };
  // How long `requestClose` holds the calling thread before it hands the
  // connection to the owner's closing list.
  static constexpr uint32_t kCloseWaitMs = 1000;
  static constexpr size_t kDatagramLimit = 5000;
  // Receive buffer of the flows this end takes.
  static constexpr uint64_t kIncomingCapacity = 0xfffc00;
  // Send buffer of a stream's audio, video and class-3 flows (data and
  // commands are not bounded).
  static constexpr uint32_t kStreamFlowBuffer = 131072;
  static constexpr uint32_t kUnlimited = 0xFFFFFFFFu;

  // `sessionKeyHex`: the default packet key, 32 hexadecimal digits (the
  // configuration key "RTMFPSessionKey"); none is compiled in. `clock`:
  // milliseconds, read at each wake-up (null: the monotonic clock).
  RtmfpConnection(RtmfpConnectionOwner* owner, const std::string& sessionKeyHex,
                  std::function<uint64_t()> clock = nullptr);
  ~RtmfpConnection() override;
  RtmfpConnection(const RtmfpConnection&) = delete;
  RtmfpConnection& operator=(const RtmfpConnection&) = delete;

  // Before connect: the TURN server (the configuration key
  // "RTMFPTURNProxy", a host name; port 3478, another only in tests)
  // through which the connection
  // also reaches peers, as a third interface; empty (the default): none.
  // A name that does not resolve, or a relay socket that does not open,
  // leaves the connection without the relay.
  void setTurnProxy(const std::string& host, int port = kTurnPort) {
    turnHost_ = host;
    turnPort_ = port;
  }
  static constexpr int kTurnPort = 3478;

  // Network thread. True when running (at once when already running). The
  // URI "rtmfp:" (any case) is serverless and succeeds without a server.
  bool connect(const std::string& host, int port, const std::string& uri);
  // Network thread, after a successful connect: 0, or -1 when a wait failed.
  int run();

  // Any thread, without waiting: the loop begins its close.
  void signalClose() { closeEvent_.wake(); }
  // Any other thread. Signals the close and waits at most kCloseWaitMs for
  // the instance to close; false when it did not (the owner then keeps the
  // object until the network thread has ended).
  bool requestClose();
  // Runs `call` on the network thread between two loop steps and waits for
  // it; false without running it when the connection is not running, or
  // when it closes before the call ran. One caller at a time. A script
  // thread waits (for the call and for another caller) as a safe thread: a
  // collection or other safepoint proceeds while it waits.
  bool runOnNetworkThread(const std::function<void()>& call);
  // Queues `call` for the network thread without waiting.
  bool post(std::function<void()> call);
  // Something may be ready to send.
  void wakeWriters();

  // Marshalled; empty when not running.
  std::string nearId();
  std::string farId();
  std::string nearNonce();
  std::string farNonce();

  // Whether the connection holds the host's virtual clock still (work
  // items, a marshalled call, due timers or queued datagrams wait).
  bool holdsClock() const;

  State state() const { return state_.load(); }
  bool serverless() const { return serverless_; }
  bool sessionReady() const { return sessionReady_.load(); }
  // The IPv4 socket's port (0 when closed); for tests and the tools.
  int localPort() const { return ipv4Socket_.localPort(); }
  RtmfpInstance* instance() const { return instance_.get(); }
  FlowEngine& engine() { return *engine_; }
  SendFlow* controlFlow() const { return controlFlow_; }
  // Network thread: the keepalive the server asked for (90,000 ms until it
  // says).
  uint32_t serverKeepalive() const { return serverKeepalive_; }
  // Network thread: the flows this end opened (the command flow and the
  // streams' flows).
  size_t openFlowCount() const { return flows_.size(); }
  // Network thread: the stream's flow of that kind, or null.
  SendFlow* streamFlowOf(uint32_t streamId, int kind) const {
    auto it = streamFlows_.find(contextOf(streamId, kind));
    return it == streamFlows_.end() ? nullptr : it->second;
  }

  // Network thread, while running: the connection's peer groups (made on
  // first use; null before the instance exists or once closed). With a
  // server, its session's address is the groups' server address once the
  // session is up. Their IP
  // multicast addresses get sockets of their own (address reuse, bound to
  // the group's port, joined on every interface); announcements go out
  // from the connection's own socket of that family, so peers that hear
  // them reach this end at that socket's address.
  NetGroupManager* groups();
  // Network thread: the multicast sockets open now.
  size_t lanSocketCount() const;

  // Network thread: tells the server this end's addresses ("setPeerInfo"
  // on the command flow: an AMF3-form command when `amf3`).
  void sendPeerInfo(bool amf3);
  // Network thread: the server accepted the connect; the announcement goes
  // now, and again after network changes, in that command form.
  void announceAddresses(bool amf3);
  // Network thread: the TURN relay: whether it was ever allocated, the
  // server it asks now, and the relayed address's text ("" without one).
  bool turnAllocated() const { return turnAllocated_; }
  tq::SocketAddress turnServer() const {
    return turnAddresses_.empty() ? tq::SocketAddress() : turnAddresses_[turnCurrent_];
  }
  std::string relayedAddress() const;

  // Network thread: every address of this device's interfaces that a peer
  // may reach, with the port of the socket of its family ("a.b.c.d:port",
  // "[v6]:port"); loopback and link-local addresses are left out.
  std::vector<std::string> announcedAddresses() const;

  // Any thread, without waiting. The device's network changed: open
  // sessions are pinged (their far ends learn the new address) and, 5 s
  // later, the address announcement goes again when the server had
  // accepted the connect. A change while a resend is pending adds nothing.
  void onNetworkChange();
  // Any thread, without waiting: pings every open session (the server said
  // this end's address changed).
  void pingSessions();
  // How long after a network change the announcement goes again.
  static constexpr uint32_t kAddressRefreshMs = 5000;

  // Network thread: the stream left the connection. What the channels
  // queued goes onto the flows first (its last commands); then the stream's
  // sending flows close (each still delivers what it holds, then its final
  // fragment) and so do the flows the far end opened for it. A later
  // message of that stream opens new flows.
  void closeStreamFlows(uint32_t streamId);
  // Network thread: the NetConnection is going. What the channels queued
  // goes onto the flows first (its last commands); then the command flow
  // closes (it still delivers what it holds, then its final fragment) and
  // leaves the connection without an end: the owner hears no status for
  // it, and later messages of the connection itself are dropped. The
  // sessions stay until the connection closes.
  void closeCommandFlow();

  // Any thread: the stream's reliability and buffer time for what it sends
  // from now on (a stream without settings is sent as one with the
  // defaults). The answer marks this setting for forgetStreamSettings.
  uint64_t setStreamSettings(uint32_t streamId, const StreamReliability& settings);
  // Any thread: the stream's settings now (the defaults without any), and
  // the mark of the last setting (0: none).
  StreamReliability streamSettings(uint32_t streamId) const;
  uint64_t streamSettingsMark(uint32_t streamId) const;
  // Any thread: the stream's settings go, unless they were set again after
  // the setting `mark` names (a new stream that took the same id).
  void forgetStreamSettings(uint32_t streamId, uint64_t mark);

  // Any thread, before the stream's first message: the stream is
  // addressed to the peer with this 64-digit id. Its flows open to that
  // peer, found through the server's session (the server redirects the
  // hello); an id that is not 64 hex digits opens nothing, and the owner
  // hears the stream failed at its first message.
  void setStreamPeer(uint32_t streamId, const std::string& peerId);

  // Network thread: frames and writes one message on the flow of its
  // stream and kind (ownership passes); false when it had no flow.
  bool sendMessage(rtmp::MediaMessage* message);

  // Network thread: the pending peer flow `token` is taken for the stream
  // `streamId`. What it held and what follows reaches the owner with that
  // stream id, in the order its signature asks; the stream's own flows open
  // beside it and answer it. False when the token is unknown or its flow
  // has gone (the owner heard onIncomingPeerGone), or the stream id
  // already has a peer.
  bool acceptPeer(uint64_t token, uint32_t streamId);
  // Network thread: the pending peer flow is refused (the peer hears its
  // flow closed); an unknown token does nothing.
  void refusePeer(uint64_t token);
  // Peers' flows one session may have waiting for an answer; past it a
  // peer's further flows are refused at once and the owner never hears
  // them (each waiting flow may hold up to kIncomingCapacity bytes).
  static constexpr size_t kMaxWaitingPeerFlows = 16;
  // Network thread: peer streams accepted and still open, and peers waiting
  // for an answer.
  int32_t acceptedPeerStreams() const { return int32_t(acceptedPeers_.size()); }
  size_t pendingPeerCount() const { return pendingPeers_.size(); }

  // PlatformAdapter.
  uint64_t getCurrentTime() override { return clock_; }
  bool postWork(uint32_t code, void* object) override;
  void notifyWhenWritable(int kind) override;
  void sendDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& to, int kind) override;
  void onInstanceClosed() override;

  // FlowListener.
  void onIncomingFlow(Flow* flow) override;
  void onFlowMessage(Flow* flow, uint64_t userContext, const uint8_t* bytes, size_t length, uint64_t firstSequence,
                     uint32_t fragments) override;
  void onReceiveFlowClosed(Flow* flow, uint64_t userContext, int reason) override;
  int onFlowWritable(Flow* flow, uint64_t userContext) override;
  void onSendFlowClosed(Flow* flow, uint64_t userContext, int reason) override;

  // Two lower-case digits per byte, high nibble first.
  static std::string hexEncode(const uint8_t* bytes, size_t length);
  // The 64-digit peer id text of a peer-id discriminator (what the crypto
  // layer's peerIdOf answers: option 0x0f and the 32-byte id); "" for
  // anything else.
  static std::string peerIdText(const Bytes& discriminator);

 private:
  struct WorkItem {
    uint32_t code = 0;
    void* object = nullptr;
    std::function<void()> call;  // set: the connection's own deferred call
  };
  // A flow's user context: 0 the command channel, else one of a stream's
  // channels (its id and the message kind).
  static uint64_t contextOf(uint32_t streamId, int kind) { return 1 + (uint64_t(streamId) << 2 | uint64_t(kind)); }
  static uint32_t streamOf(uint64_t context) { return context ? uint32_t((context - 1) >> 2) : 0; }
  // The context of a peer's flow while it waits for its answer (it
  // delivers nothing then): the bit and the token.
  static constexpr uint64_t kPendingPeerContext = uint64_t(1) << 63;
  class TurnTimers;
  class TurnRelay;
  uint64_t readClock() const;
  void startTurn();
  bool openTurnSocket();
  void onTurnAllocated();
  void onTurnFailed();
  void scheduleAddressRefresh();
  void beginClose();
  void tearDown();
  void receiveDatagram(PlatformDatagramSocket& socket, int interfaceId);
  bool openCommandFlow(const std::string& uri);
  SendFlow* flowFor(uint32_t streamId, int kind);
  void sendStreamSync(uint32_t streamId);
  bool writeOne(SendFlow* flow);
  void flushWriters();
  void forgetFlow(SendFlow* flow);
  void dropUnbound(SendFlow* flow);
  void releaseRetired();
  void releaseWaiter();
  void holdClock();
  void settleClock();
  std::string nonce(bool near);

  RtmfpConnectionOwner* owner_;
  std::function<uint64_t()> clockSource_;
  uint64_t clock_ = 0;
  std::atomic<State> state_{kNew};
  bool serverless_ = false;
  std::atomic<bool> sessionReady_{false};
  std::string host_;
  int port_ = 0;
  std::string nearId_;

  CryptoAdapter* crypto_ = nullptr;  // one reference
  std::unique_ptr<CryptoAdapterBridge> bridge_;
  std::unique_ptr<FlowSignatureByteCodec> codec_;
  std::unique_ptr<FlowEngine> engine_;
  std::unique_ptr<RtmfpInstance> instance_;
  SendFlow* controlFlow_ = nullptr;   // one reference, also in flows_
  ReceiveFlow* serverFlow_ = nullptr;  // one reference, also in incoming_
  std::vector<SendFlow*> flows_;       // retained: every flow this end opened
  std::vector<ReceiveFlow*> incoming_;  // retained: every flow this end took
  std::map<uint64_t, SendFlow*> streamFlows_;  // by context; also in flows_
  // The streams' settings with the mark of each; the player thread sets
  // them while the network thread reads them.
  mutable std::mutex settingsLock_;
  std::map<uint32_t, std::pair<StreamReliability, uint64_t>> streamSettings_;
  uint64_t lastSettingsMark_ = 0;
  // Streams addressed to a peer (by stream id, the peer's id; set under
  // settingsLock_) and what their owner heard of each (network thread).
  std::map<uint32_t, std::string> streamPeers_;
  std::map<uint32_t, int> peerStreamStates_;
  std::string streamPeer(uint32_t streamId) const;
  void notePeerStream(uint32_t streamId, int state);
  std::map<uint64_t, ReceiveFlow*> pendingPeers_;  // by token; retained
  std::map<uint32_t, ReceiveFlow*> acceptedPeers_;  // by stream id; also in incoming_
  uint64_t nextPeerToken_ = 1;
  std::vector<Flow*> retired_;  // closed flows, released after the loop turn
  // 1 after a data message was sent, 2 after any other (a change of class
  // on a stream with several flows sends a synchronisation first).
  int lastMessageClass_ = 0;
  uint32_t syncCounter_ = 0;
  uint32_t serverKeepalive_ = 90000;
  bool announced_ = false, announceAmf3_ = false;  // network thread
  TimerHandle refreshTimer_;  // the pending resend of the announcement
  rtmp::MediaMessage* held_ = nullptr;  // taken but its flow was not writable
  // Messages for flows to peers whose sessions are not up yet, in order.
  std::map<SendFlow*, std::deque<rtmp::MediaMessage*>> unboundQueue_;

  PlatformDatagramSocket ipv4Socket_, ipv6Socket_;
  int ipv4Interface_ = 0, ipv6Interface_ = 0;
  bool ipv4WantsWrite_ = false, ipv6WantsWrite_ = false;

  // The TURN relay (interface 3): its server's addresses (the current one
  // is asked), the client with its own timer list on the connection's
  // clock, and the relay socket.
  std::string turnHost_;
  int turnPort_ = kTurnPort;
  std::vector<tq::SocketAddress> turnAddresses_;
  size_t turnCurrent_ = 0;
  TurnTimers* turnTimers_ = nullptr;  // one reference each
  TurnRelay* turnRelay_ = nullptr;
  TurnClient* turnClient_ = nullptr;
  PlatformDatagramSocket turnSocket_;
  int turnInterface_ = 0;
  bool turnWantsWrite_ = false, turnAllocated_ = false;

  class LanService;
  struct LanSocket {
    PlatformDatagramSocket socket;
    SocketEntry event;
    tq::SocketAddress group;
    size_t binding = 0;
    bool open = false;
  };
  int joinLan(const MulticastAddressRecord& record, size_t binding);
  void leaveLan(int socket);
  void sendLan(const uint8_t* datagram, size_t length, int socket);
  bool receiveLan(int ready);
  void closeGroups();
  std::unique_ptr<LanService> lanService_;
  GroupOverlayManager* overlays_ = nullptr;  // one reference each
  NetGroupManager* groups_ = nullptr;
  std::vector<std::unique_ptr<LanSocket>> lanSockets_;

  SocketSelectSet eventSet_;
  SocketWakePipe closeEvent_, workEvent_, flushEvent_, callEvent_;
  SocketEntry ipv4Event_, ipv6Event_, turnEvent_;

  std::mutex workLock_;
  std::deque<WorkItem> workQueue_;

  // The pending marshalled call: the caller waits on callDone_ until the
  // network thread ran it or released it unrun.
  std::mutex callLock_;
  std::condition_variable callDone_;
  const std::function<void()>* callFunction_ = nullptr;
  bool callFinished_ = false, callRan_ = false;
  std::mutex callerLock_;  // one marshalled call at a time

  std::mutex closeLock_;
  std::condition_variable closed_;

  // Under the virtual clock (headless runs) time must not move on while
  // this thread has work in hand, or a run would depend on its speed: the
  // token is taken by whoever queues work or a call (under that queue's
  // lock) and let go after a loop turn that leaves nothing waiting.
  mutable std::mutex busyLock_;  // inner to workLock_ and callLock_
  standin::host::BusyToken busy_;

  uint8_t receiveBuffer_[kDatagramLimit];
};

}  // namespace tq::rtmfp
