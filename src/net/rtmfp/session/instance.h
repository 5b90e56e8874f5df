#pragma once
// The peer-to-peer library instance, its packet path, the handshake
// pseudo-session and the sessions.
//
// Single-threaded: every call comes from the host's one network thread.
// Time comes only from the host (`PlatformAdapter::getCurrentTime`), so every
// timer runs on a virtual clock in tests. Objects live by shared ownership:
// the instance's tables, queued writers (weakly), timers and posted work keep
// them.
//
// Chunks that belong to flows (0x10/0x11 fragments, 0x50/0x51
// acknowledgements, 0x5e flow exceptions, 0x18 buffer probes) are parsed here
// and handed to a `FlowSeam`, which the flows layer (`net/rtmfp/flow`,
// `FlowEngine`) fills; acknowledgements and flow data are written in
// `Session::sendOn` through it. The session keeps what all its flows share:
// the congestion window, the in-flight table, loss detection and the
// acknowledgement timing.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/rtmfp/session/session_crypto.h"
#include "platform/net/socket_address.h"

namespace tq::rtmfp {

class Flow;
class RefObject;
class RtmfpInstance;
class Session;

// Key of an address in the instance's maps: family, port and address bytes
// (flow information and scope ignored).
std::string addressKey(const tq::SocketAddress& address);
// The address bytes (4 or 16) and the port; false for other families.
bool addressParts(const tq::SocketAddress& address, Bytes* bytes, uint16_t* port);
tq::SocketAddress addressFromParts(const uint8_t* bytes, size_t count, uint16_t port);

// Implemented by the host. Every slot has a harmless default so a host
// overrides only what it serves.
class PlatformAdapter {
 public:
  virtual ~PlatformAdapter() = default;
  virtual uint64_t getCurrentTime() { return 0; }
  virtual void onWakeTimeChanged() {}
  // Queues (code, object) and later calls `RtmfpInstance::onWorkItem` on the
  // network thread, in posting order. False when it cannot queue.
  virtual bool postWork(uint32_t code, void* object) {
    (void)code;
    (void)object;
    return false;
  }
  virtual void notifyWhenWritable(int kind) { (void)kind; }
  virtual void sendDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& to, int kind) {
    (void)bytes;
    (void)length;
    (void)to;
    (void)kind;
  }
  virtual void onInstanceClosed() {}
};

// The default listener of flows; every slot does nothing (the writable
// notice answers 0). Flows are the flows layer's `Flow` (`net/rtmfp/flow`);
// the user context is an opaque value the host gave the flow.
class FlowListener {
 public:
  virtual ~FlowListener() = default;
  virtual void onIncomingFlow(Flow* flow) { (void)flow; }
  virtual void onFlowMessage(Flow* flow, uint64_t userContext, const uint8_t* bytes, size_t length,
                             uint64_t firstSequence, uint32_t fragments) {
    (void)flow, (void)userContext, (void)bytes, (void)length, (void)firstSequence, (void)fragments;
  }
  virtual void onReceiveFlowClosed(Flow* flow, uint64_t userContext, int reason) {
    (void)flow, (void)userContext, (void)reason;
  }
  virtual int onFlowWritable(Flow* flow, uint64_t userContext) {
    (void)flow, (void)userContext;
    return 0;
  }
  virtual void onSendFlowClosed(Flow* flow, uint64_t userContext, int reason) {
    (void)flow, (void)userContext, (void)reason;
  }
  virtual void onUnmatchedHello(const uint8_t* discriminator, size_t length, const uint8_t* tag,
                                size_t tagLength, const tq::SocketAddress& from, int interfaceId) {
    (void)discriminator, (void)length, (void)tag, (void)tagLength, (void)from, (void)interfaceId;
  }
  virtual void onUnknownTag(const uint8_t* tag, size_t tagLength, const tq::SocketAddress& from) {
    (void)tag, (void)tagLength, (void)from;
  }
  virtual void onReceiveFlowAddressChanged(Flow* flow, uint64_t userContext) { (void)flow, (void)userContext; }
  virtual void onSendFlowAddressChanged(Flow* flow, uint64_t userContext) { (void)flow, (void)userContext; }
};

// A user-data fragment as the session parsed it.
struct UserFragment {
  uint64_t flowId = 0;
  uint64_t sequence = 0;
  uint64_t forwardSequence = 0;
  uint8_t flags = 0;
  bool refuse = false;     // an unknown option below 8192, or a group flow
  Bytes metadata;          // option 0 (the flow signature)
  bool hasReturnAssociation = false;
  uint64_t returnFlowId = 0;
  const uint8_t* data = nullptr;
  size_t length = 0;
};

class PacketWriter;

// What the flows work plugs in. Defaults: no flows, nothing to write.
class FlowSeam {
 public:
  virtual ~FlowSeam() = default;
  // A 0x10/0x11 fragment in an open session; false refuses the fragment
  // (ends the packet).
  virtual bool onUserData(Session& session, const UserFragment& fragment) {
    (void)session, (void)fragment;
    return true;
  }
  // 0x50/0x51: false only for a malformed payload.
  virtual bool onAcknowledgement(Session& session, uint8_t type, const uint8_t* payload, size_t length) {
    (void)session, (void)type, (void)payload, (void)length;
    return true;
  }
  virtual void onFlowException(Session& session, uint64_t flowId, uint64_t code) {
    (void)session, (void)flowId, (void)code;
  }
  virtual void onBufferProbe(Session& session, uint64_t flowId) { (void)session, (void)flowId; }
  // Whether this signature names a group flow (refused: no group overlay).
  virtual bool isGroupSignature(const uint8_t* bytes, size_t length) {
    (void)bytes, (void)length;
    return false;
  }
  // Written in `Session::sendOn`: acknowledgements first when they must go
  // now, then flow data of one priority. Each answers whether it wrote.
  virtual bool writeAcknowledgements(Session& session, PacketWriter& writer) {
    (void)session, (void)writer;
    return false;
  }
  virtual bool writeFlowData(Session& session, int priority, PacketWriter& writer) {
    (void)session, (void)priority, (void)writer;
    return false;
  }
  virtual bool needsAcknowledgement(Session& session) {
    (void)session;
    return false;
  }
  // Timing hooks.
  virtual void onRetransmitArmed(Session& session, uint32_t rto) { (void)session, (void)rto; }
  virtual void onAcknowledged(Session& session) { (void)session; }
  // Opened, or (again, for an open session) its peer address changed.
  virtual void onSessionOpened(Session& session) { (void)session; }
  virtual void onSessionClosed(Session& session) { (void)session; }
  // A fragment the session entered in its in-flight table left it without
  // an acknowledgement (declared lost, or the retransmission timer expired).
  virtual void fragmentLeftFlight(Session& session, RefObject* fragment) { (void)session, (void)fragment; }
  // Work items 11 and 12 (the flows' own), with the object they were posted with.
  virtual void onFlowWork(uint32_t code, void* object) { (void)code, (void)object; }
};

// Objects that travel through posted work items.
class WorkObject : public std::enable_shared_from_this<WorkObject> {
 public:
  virtual ~WorkObject() = default;
};

enum WorkItemCode : uint32_t {
  kWorkRelease = 0,
  kWorkBuildInitiatorKeying = 1,
  kWorkSendInitiatorKeying = 2,
  kWorkComputeResponderKeying = 3,
  kWorkCompleteResponderKeying = 4,
  kWorkBuildResponderKeying = 5,
  kWorkSendResponderKeying = 6,
  kWorkFinishInitiatorKeying = 7,
  kWorkKeysReady = 8,
  kWorkRebuildInitiatorKeying = 9,
  kWorkSendRebuiltKeying = 10,
  kWorkSendFlow = 11,
  kWorkReceiveFlow = 12,
  kWorkInstanceClosed = 13,
  kWorkAddressChanged = 14,
};

// Builds the plaintext of one packet and seals it.
class PacketWriter {
 public:
  static constexpr size_t kPlainRoom = 8192;
  static constexpr size_t kHeaderRoom = 8;
  static constexpr size_t kStartupLimit = 5000;

  explicit PacketWriter(RtmfpInstance& instance) : instance_(instance) {}
  void beginPacket(size_t limit, bool handshake);
  bool appendRaw(const uint8_t* bytes, size_t n);
  bool beginChunk(unsigned type);
  size_t chunkBodyLength() const { return length_ - mark_ - 3; }
  bool appendToChunk(const uint8_t* bytes, size_t n);
  bool appendVluToChunk(uint64_t value);
  bool cancelChunk();
  bool finishPacket(SessionKeys* keys, uint32_t farSessionId);

  uint8_t headerFlags = 0;
  uint16_t timestampEcho = 0;
  size_t length() const { return length_; }
  // Bytes a chunk may still take.
  size_t room() const { return open_ && limit_ > length_ ? limit_ - length_ : 0; }
  bool isOpen() const { return open_; }
  const uint8_t* output() const { return output_; }
  // The plaintext chunks written so far (length()).
  const uint8_t* chunks() const { return plain_ + kHeaderRoom; }
  size_t outputLength() const { return outputLength_; }

 private:
  RtmfpInstance& instance_;
  size_t length_ = 0;
  size_t mark_ = 0;
  size_t limit_ = 0;
  bool open_ = false;
  uint8_t plain_[kHeaderRoom + kPlainRoom + 16] = {};
  uint8_t output_[4 + kPlainRoom + 64] = {};
  size_t outputLength_ = 0;
};

class SessionBase : public WorkObject {
 public:
  explicit SessionBase(RtmfpInstance& instance) : instance_(instance) {}
  // 0 nothing sent, 1 sent and nothing left, 2 sent and more left.
  virtual int sendOn(int interfaceId, int kind, int priority) = 0;
  virtual SessionKeys* keyContext(uint32_t sessionId, int direction) = 0;
  virtual bool finishHeader(PacketWriter& writer, bool countAsSend) {
    (void)writer, (void)countAsSend;
    return true;
  }
  virtual void onPacket(const tq::SocketAddress& from, uint32_t sessionId, int interfaceId) = 0;
  virtual void onUndecryptablePacket(const tq::SocketAddress& from, int interfaceId, const uint8_t* bytes,
                                     size_t length) {
    (void)from, (void)interfaceId, (void)bytes, (void)length;
  }
  RtmfpInstance& instance() const { return instance_; }

 protected:
  RtmfpInstance& instance_;
};

// One outgoing single-chunk packet.
struct QueuedChunk {
  std::shared_ptr<SessionBase> session;  // null: the default keys
  uint32_t farSessionId = 0;
  int interfaceId = -1;
  uint8_t chunkType = 0;
  uint32_t echoTimestamp = 0;
  uint8_t flags = 0;  // 1 startup, 2 framed, 4 echo, 8 not a send
  tq::SocketAddress destination;
  Bytes payload;
};

// Handshake event records.
struct RHelloEvent : WorkObject {
  std::weak_ptr<Session> session;
  tq::SocketAddress address;
  int interfaceId = -1;
  Bytes cookie;
  Bytes certificate;
  Bytes keyingBody;
  Bytes component;
  SessionKeys* keys = nullptr;
  RtmfpInstance* instance = nullptr;
  ~RHelloEvent() override;
};

struct IIKeyingEvent : WorkObject {
  uint32_t initiatorSessionId = 0;
  Bytes certificate;
  Bytes component;
  Bytes payload;
  Bytes signature;
  tq::SocketAddress address;
  int interfaceId = -1;
  Bytes responderComponent;
  SessionKeys* keys = nullptr;
  RtmfpInstance* instance = nullptr;
  ~IIKeyingEvent() override;
};

struct RIKeyingEvent : WorkObject {
  std::weak_ptr<Session> session;
  Bytes signedBytes;
  Bytes component;
  Bytes signature;
};

struct CookieChangeEvent : WorkObject {
  std::weak_ptr<Session> session;
  Bytes newCookie;
  Bytes rebuilt;
};

class HandshakeSession : public SessionBase {
 public:
  static constexpr size_t kQueueCap = 256;

  explicit HandshakeSession(RtmfpInstance& instance) : SessionBase(instance) {}
  int sendOn(int interfaceId, int kind, int priority) override;
  SessionKeys* keyContext(uint32_t, int) override { return nullptr; }
  void onPacket(const tq::SocketAddress& from, uint32_t sessionId, int interfaceId) override;

  // `answer` marks chunks this end sends in reply to strangers (responder
  // hellos, cookie changes): they are dropped once the queue holds
  // kQueueCap entries, so spoofed hellos cannot grow it. Chunks of sessions
  // and of this end's own openings are always queued. A negative interface
  // means every interface. False when nothing was queued.
  bool enqueueChunk(uint8_t type, const uint8_t* payload, size_t length, const std::shared_ptr<SessionBase>& session,
                    uint32_t farSessionId, int interfaceId, const tq::SocketAddress& destination, uint8_t flags,
                    bool answer = false);
  bool isQueueEmpty() const { return queue_.empty(); }
  size_t queueSize() const { return queue_.size(); }

 private:
  std::deque<std::shared_ptr<QueuedChunk>> queue_;
};

enum class SessionState : int { New = -1, HelloSent = 1, KeyingSent = 2, Open = 3, OpenFailed = 4, NearClose = 5,
                                FarCloseLinger = 6, Closed = 7 };
enum class CloseKind : int { Near = 0, Far = 1, Abandon = 2, Acknowledged = 3 };

namespace session_flags {
constexpr uint16_t kKeysReady = 0x0001, kRttMeasured = 0x0002, kInitiator = 0x0004, kClosing = 0x0008,
                   kReleased = 0x0010, kAddressRegistered = 0x0020, kPingOutstanding = 0x0040,
                   kAwaitingResponse = 0x0080, kAckNow = 0x0100, kDataSinceAck = 0x0200, kLossRecovery = 0x0400,
                   kCookieChangeAllowed = 0x0800, kEndpointMatchedByRules = 0x1000;
}

// A timer of the instance: fires at `due` (wrap-around compared), then
// every `period` ms when non-zero; the callback answers false to stop.
struct InstanceTimer {
  uint64_t due = 0;
  uint32_t period = 0;
  bool cancelled = false;
  std::function<bool(uint64_t now)> callback;
  void cancel() { cancelled = true; }
};
using TimerHandle = std::shared_ptr<InstanceTimer>;

class Session : public SessionBase {
 public:
  static constexpr size_t kMaxEarlyPackets = 12;
  static constexpr size_t kMaxCandidates = 24;
  static constexpr uint32_t kOpeningLimit = 95000;
  static constexpr uint32_t kFarCloseLinger = 19000;
  static constexpr uint32_t kHelloBackoffStep = 1500;

  explicit Session(RtmfpInstance& instance);
  ~Session() override;

  int sendOn(int interfaceId, int kind, int priority) override;
  SessionKeys* keyContext(uint32_t sessionId, int direction) override;
  bool finishHeader(PacketWriter& writer, bool countAsSend) override;
  void onPacket(const tq::SocketAddress& from, uint32_t sessionId, int interfaceId) override;
  void onUndecryptablePacket(const tq::SocketAddress& from, int interfaceId, const uint8_t* bytes,
                             size_t length) override;

  // Opening as initiator.
  bool openAsInitiator(const Bytes& farEndpoint);
  bool addCandidate(const tq::SocketAddress& address, uint32_t firstDelay);
  void onRedirect(const tq::SocketAddress& source, const std::vector<tq::SocketAddress>& addresses);
  void onResponderHello(const Bytes& cookie, const Bytes& certificate, const tq::SocketAddress& from,
                        int interfaceId);
  void buildInitiatorKeying(RHelloEvent& event);
  void onInitiatorKeyingBuilt(RHelloEvent& event);
  void finishInitiatorKeying(RIKeyingEvent& event);
  void onKeysReady(RIKeyingEvent& event);
  void rebuildInitiatorKeying(CookieChangeEvent& event);
  void sendRebuiltKeying(CookieChangeEvent& event);
  // Responder side: takes a completed keying record; false leaves the session New.
  bool acceptAsResponder(IIKeyingEvent& record);
  bool onRepeatedInitiatorKeying(const Bytes& certificate, uint32_t farSessionId, const Bytes& component);

  void retainForFlow();
  void release();
  void close(CloseKind kind);
  void addressChanged();
  bool matchesAddress(const tq::SocketAddress& address) const;
  // One chunk in its own packet through the handshake queue.
  bool sendChunk(uint8_t type, const uint8_t* payload, size_t length);
  void sendPing();

  // Timing.
  void onPacketTiming(uint64_t now);
  // One round-trip sample in ms (from a timestamp echo).
  void takeRttSample(uint32_t rtt);
  void onTimeCritical(uint64_t now);
  void armRetransmitTimer();

  // The in-flight table: sent, unacknowledged fragments in transmission
  // order. An entry holds one reference to its fragment; the id is what the
  // fragment keeps to leave the table. -1 when refused.
  int64_t addInFlight(RefObject* fragment, uint64_t transmission, uint32_t bytes);
  // Takes the entry out (its reference released); false for an unknown id.
  bool removeInFlight(int64_t id);
  uint64_t bytesInFlight() const { return bytesInFlight_; }
  size_t inFlightCount() const { return inFlight_.size(); }
  // The flows note the highest transmission their acknowledgements covered
  // while a packet is read; loss detection runs once the packet is done.
  void noteAcknowledgedTransmission(uint64_t transmission) {
    if (transmission > ackedTransmission_) ackedTransmission_ = transmission;
  }
  // Loss detection and the window update for one packet's acknowledgements.
  void onAcknowledgements(uint64_t highestTransmission, uint64_t inFlightBefore);
  bool mayGrowAggressively(uint64_t now) const;
  // Whether a packet may take new fragments now.
  bool maySendData() const;
  // The retransmission timer's expiry.
  void onRetransmitTimeout(uint64_t now);
  // Acknowledgements owed: at once at priority 3 when ackNow is set, else
  // within 200 ms.
  void scheduleAck();
  void requestAckNow() { flags |= session_flags::kAckNow; }
  void setKeepaliveInterval(uint32_t ms);
  // Asks the instance for a send turn at each priority that has data (7 down to 0).
  void requestSend(uint8_t priorities);
  bool sendingTimeCritical() const { return bool(tcSendTimer_); }
  // Marks the packet being written time-critical (a flow above priority 3).
  void markTimeCritical();
  // Opaque per-session state of the flows layer, released with the session.
  RefObject* flowState = nullptr;

  void setPeerAddress(const tq::SocketAddress& address);
  void setInterface(int interfaceId);
  bool sendAddressCheck(const tq::SocketAddress& address, int interfaceId);
  bool checkAddressReply(const uint8_t* body, size_t length, const tq::SocketAddress& address);

  SessionState state = SessionState::New;
  uint16_t flags = session_flags::kCookieChangeAllowed;
  uint32_t localSessionId = 0;
  uint32_t farSessionId = 0;
  tq::SocketAddress peerAddress;
  int interfaceId = -1;
  int32_t refCount = 0;
  uint32_t ackTimeout, idleTimeout, nearCloseTimeout, keepaliveInterval;
  uint32_t rtoEstimate = 3000, rto = 3000, rttVariance = 0, srtt = 200;
  // Congestion control: one window for all sending flows of the session.
  uint64_t cwnd = 3072, ssthresh = 0x3fffffff, ackedBytes = 0;
  uint32_t burstCount = 0;
  uint64_t lastAckSendTime = 0;
  size_t packetSpace = 1195;
  uint64_t lastSendTime = 0;
  int32_t lastTimestampSent = -1, lastEchoSent = -1;
  uint16_t peerTimestamp = 0;
  uint64_t peerTimestampTime = 0;
  int32_t lastEchoSeen = -1;
  uint64_t lastAddressCheck = 0;
  uint64_t lastProbeTick = 0;
  uint64_t transmissionCounter = 1;
  uint64_t lastReceiveTime = 0;
  uint64_t retransmitDue = 0, firstUnackedTime = 0;
  uint64_t lastTcSend = 0, lastTcReceive = 0, lastTcrTime = 0;
  std::vector<tq::SocketAddress> candidates;
  Bytes farPeerId, tag, ownKeyComponent, farKeyComponent, keyingMessage, farCertificate, cookie;
  SessionKeys* keys = nullptr;
  std::deque<Bytes> earlyPackets;
  std::deque<std::pair<tq::SocketAddress, int>> earlyPacketSources;
  // Counters a host or test reads.
  uint32_t retransmitArms = 0, retransmitTimeouts = 0, lossesDetected = 0, pingsSent = 0, closeRequestsSent = 0, hellosSent = 0;

 private:
  friend class RtmfpInstance;
  std::shared_ptr<Session> self() { return std::static_pointer_cast<Session>(shared_from_this()); }
  void startOpenTimers();
  void startKeepaliveTimer(uint32_t firstDelay);
  void finalRelease();
  void releaseRegistrations(bool final);
  void startHelloSender(const tq::SocketAddress& address, uint32_t firstDelay);
  void startKeyingSender();
  bool handleUserData(const uint8_t* p, size_t n, bool first, const tq::SocketAddress& from);
  bool fromPeer(const tq::SocketAddress& from, int interfaceId) const;

  TimerHandle openingTimer_, idleTimer_, keepaliveTimer_, closeTimer_, lingerTimer_, retransmitTimer_;
  TimerHandle tcSendTimer_, tcReceiveTimer_;
  std::vector<TimerHandle> helloSenders_;
  TimerHandle keyingSender_;
  bool keyingFinished_ = false;
  struct InFlightEntry {
    RefObject* fragment;
    uint64_t transmission;
    uint32_t misses;
    uint32_t bytes;
  };
  std::map<int64_t, InFlightEntry> inFlight_;
  int64_t nextInFlightId_ = 0;
  uint64_t bytesInFlight_ = 0;
  uint64_t ackedTransmission_ = 0;
  TimerHandle ackTimer_;
  void clearInFlight(bool tellFlows);
  // Remembered between 0x10 and 0x11 chunks of one packet.
  bool haveUserData_ = false;
  uint64_t lastFlow_ = 0, lastSequence_ = 0, lastForward_ = 0;
};

// Why creation failed.
enum class CreateFailure { None, NoPlatform, NoListener, NoCrypto, NoDefaultKey, NoRandom };

struct InstanceCounters {
  uint64_t datagrams = 0, droppedShort = 0, droppedLong = 0, droppedUnknownId = 0, undecryptable = 0,
           droppedHeader = 0, handshakeAnswersDropped = 0, keyingsDropped = 0, datagramsSent = 0;
};

class RtmfpInstance {
 public:
  static constexpr size_t kMaxDatagram = 8196;  // 4-byte id + the 8192-byte workspace
  static constexpr size_t kWorkspace = 8192;
  static constexpr size_t kMaxPendingKeyings = 64;
  static constexpr uint32_t kIdleProbeDelay = 3600000;

  // Null with the reason when an adapter is missing, the crypto adapter has
  // no default key, or no random bytes can be had; the caller reports the
  // connection failed.
  static std::unique_ptr<RtmfpInstance> create(PlatformAdapter* platform, FlowListener* listener,
                                               SessionCrypto* crypto, FlowSeam* flows, CreateFailure* why);
  ~RtmfpInstance();

  void close(CloseKind mode = CloseKind::Abandon);
  bool isClosing() const { return closing_; }
  int addInterface(int kind);
  bool hasInterface(int id) const;
  bool requestWrite(const std::shared_ptr<SessionBase>& writer, int priority, int interfaceId);
  bool onInterfaceWritable(int interfaceId);
  void onDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& from, int interfaceId);
  uint32_t getTimeout(bool enteringWait);
  void fireTimers();
  void onWorkItem(uint32_t code, void* object);
  bool postWork(uint32_t code, const std::shared_ptr<WorkObject>& object, bool retain);
  uint64_t now() const { return platform_->getCurrentTime(); }
  TimerHandle startTimer(uint32_t firstDelay, uint32_t period, std::function<bool(uint64_t)> callback);
  void pingOpenSessions();
  // A rendezvous server's answer to a hello that names a peer it knows:
  // the hello's tag echoed and the addresses the peer may be reached at
  // (the initiator tries them). It counts as an answer to a stranger (the
  // handshake queue's cap). False when closing, with no address, or when
  // nothing was queued.
  bool sendRedirect(const uint8_t* tag, size_t tagLength, const std::vector<tq::SocketAddress>& addresses,
                    const tq::SocketAddress& to, int interfaceId);
  void setAckTimeout(uint32_t ms) { ackTimeout = ms ? ms : 120000; }
  void setKeepaliveInterval(uint32_t ms) { keepaliveInterval = ms ? ms : 3600000; }

  PlatformAdapter& platform() { return *platform_; }
  FlowListener& flowListener() { return *listener_; }
  SessionCrypto& crypto() { return *crypto_; }
  FlowSeam& flows() { return *flows_; }
  HandshakeSession& handshake() { return *handshake_; }
  PacketWriter& writer() { return *writer_; }
  const std::shared_ptr<HandshakeSession>& handshakePtr() { return handshake_; }

  // Packet being read.
  const uint8_t* readChunk(uint8_t* type, size_t* length);
  uint8_t headerFlags() const { return readFlags_; }
  uint16_t timestamp() const { return readTimestamp_; }
  uint16_t timestampEcho() const { return readEcho_; }
  bool readStoppedCleanly() const { return readClean_; }

  // Session registry.
  std::shared_ptr<Session> newSession();
  std::shared_ptr<Session> session(uint32_t id) const;
  void removeSession(uint32_t id);
  size_t sessionCount() const { return sessions_.size(); }
  Bytes registerInitiatorTag(const std::shared_ptr<Session>& session);
  std::shared_ptr<Session> findOpeningByTag(const uint8_t* tag, size_t length) const;
  void unregisterTag(const Bytes& tag);
  void registerAddress(const std::shared_ptr<Session>& session, const tq::SocketAddress& address);
  void unregisterAddress(const tq::SocketAddress& address, const Session* session);
  std::shared_ptr<Session> findSessionByAddress(const tq::SocketAddress& address) const;
  void addPeerSession(const std::shared_ptr<Session>& session, const Bytes& peerId);
  void removePeerSession(const Session* session, const Bytes& peerId);
  std::shared_ptr<Session> findSessionForPeer(const Bytes& peerId) const;
  // Opens (or finds) a session towards a peer id at the given addresses; a
  // new session counts the caller as one use (`Session::release` ends it).
  std::shared_ptr<Session> openSession(const Bytes& peerId, const std::vector<tq::SocketAddress>& addresses);

  // Responder handshake and cookies.
  Bytes makeCookie(const tq::SocketAddress& address, uint64_t back);
  bool isOwnCookie(const uint8_t* bytes, size_t length) const;
  bool onInitiatorHello(const uint8_t* discriminator, size_t discriminatorLength, const uint8_t* tag,
                        size_t tagLength, const tq::SocketAddress& address, int interfaceId, bool forwarded);
  bool routeResponderHello(const uint8_t* tag, size_t tagLength, const Bytes& cookie, const Bytes& certificate,
                           const tq::SocketAddress& address, int interfaceId);
  bool routeRedirect(const uint8_t* tag, size_t tagLength, const tq::SocketAddress& address,
                     const std::vector<tq::SocketAddress>& list);
  bool onInitiatorKeying(const uint8_t* payload, size_t payloadLength, uint32_t initiatorSessionId,
                         const Bytes& cookie, const Bytes& certificate, const Bytes& component,
                         const Bytes& signature, const tq::SocketAddress& address, int interfaceId);
  size_t pendingKeyings() const { return pendingKeyingCount_; }
  void keyingRecordDone(const IIKeyingEvent& record);

  // Settings copied into sessions at construction.
  uint32_t ackTimeout = 120000, idleTimeout = 300000, nearCloseTimeout = 90000, keepaliveInterval = 3600000;
  uint64_t secondsTick = 0;
  InstanceCounters counters;
  uint32_t timeCriticalSenders = 0, timeCriticalReceivers = 0;
  const uint8_t* cookieSecret() const { return cookieSecret_; }

 private:
  friend class HandshakeSession;
  RtmfpInstance(PlatformAdapter* platform, FlowListener* listener, SessionCrypto* crypto, FlowSeam* flows);
  void closedCheck();
  void insertTimer(const TimerHandle& timer);

  struct SocketInterface {
    int kind = 0;
    std::deque<std::weak_ptr<SessionBase>> queues[8];
    std::set<const SessionBase*> members[8];
  };

  PlatformAdapter* platform_;
  FlowListener* listener_;
  SessionCrypto* crypto_;
  FlowSeam* flows_;
  FlowSeam defaultFlows_;
  std::vector<std::unique_ptr<SocketInterface>> interfaces_;  // index 0 unused
  std::map<uint32_t, std::shared_ptr<Session>> sessions_;
  uint32_t nextSessionId_ = 1;
  std::deque<uint32_t> freeSessionIds_;
  std::map<Bytes, std::weak_ptr<Session>> openingByTag_;
  std::map<std::string, std::weak_ptr<Session>> sessionsByAddress_;
  std::map<Bytes, std::vector<std::weak_ptr<Session>>> sessionsByPeer_;
  std::vector<std::shared_ptr<WorkObject>> pendingWork_;
  std::multimap<uint64_t, TimerHandle> timers_;  // keyed by (due - base) to keep wrap-around order
  uint64_t timerBase_ = 0;
  std::shared_ptr<HandshakeSession> handshake_;
  std::unique_ptr<PacketWriter> writer_;
  uint8_t cookieSecret_[64] = {};
  uint8_t cookieTag_[32] = {};
  uint64_t lastWriteTime_ = 0;
  TimerHandle idleProbeTimer_;
  uint64_t lastProbeAt_ = 0;
  bool inWait_ = false;
  uint64_t wakeTime_ = 0;
  bool closing_ = false;
  bool closedNoticeSent_ = false;
  // Keyings being computed: at most one per far address and kMaxPendingKeyings in all.
  std::set<std::string> pendingKeyingAddresses_;
  size_t pendingKeyingCount_ = 0;
  // Packet being read.
  uint8_t plain_[kWorkspace + 16] = {};
  size_t readLength_ = 0, readMark_ = 0, readStart_ = 0;
  uint8_t readFlags_ = 0;
  uint16_t readTimestamp_ = 0, readEcho_ = 0;
  bool readClean_ = true;
};

}  // namespace tq::rtmfp
