// The transport behind one NetConnection that talks to a media server: the
// connect thread (attempts in a fixed order, then the paced send loop), the
// receive thread (transport -> chunk reader -> channels), close, and the
// hand-over to the list of closing connections whose threads are left to
// finish.
//
// Threads. The connect thread opens a transport (through the factory, one
// call per attempt), hands the connect command to the owner, starts the
// receive thread and runs the send loop until the connection closes. No
// thread is ever cancelled: close() shuts the transport down (a blocked
// read returns) and signals the send event (a waiting send loop wakes), so
// both loops end promptly and reapClosed destroys the connection once they
// have.
//
// Lock order: destroyLock_, stateLock_, the writer's lock, a channel's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/rtmp/chunk_reader.h"
#include "net/rtmp/chunk_writer.h"
#include "net/rtmp/proxy_discovery.h"
#include "net/rtmp/rtmp_stream.h"
#include "platform/sync/critical_section.h"
#include "platform/threads/safe_thread.h"

namespace tq::rtmp {

// Protocol numbers of the connect URI's scheme.
enum RtmpProtocol : int { kProtocolRtmp = 1, kProtocolRemoting = 2, kProtocolRtmpt = 3, kProtocolRtmps = 4,
                          kProtocolRtmfp = 7 };
// Proxy type codes ("proxyType", compared without case).
enum ProxyType : int { kProxyNone = 0, kProxyHttp = 1, kProxyConnect = 2, kProxyBest = 3, kProxyConnectOnly = 4 };
// Transport kinds.
enum TransportKind : int { kTransportSocket = 0, kTransportTunnel = 1, kTransportSecureTunnel = 2,
                           kTransportProxySocket = 3 };

int defaultPort(int protocol);
int proxyTypeCode(const char* text);

// One attempt of the connect order.
struct TransportAttempt {
  int protocol = 0;
  int port = 0;
  bool secure = false;        // a TLS socket (rtmps through a CONNECT-capable proxy type)
  bool throughProxy = false;  // opened through the HTTP proxy by CONNECT
  // The NetConnection's "combinePackets": the socket keeps the kernel's
  // coalescing of small writes (no TCP_NODELAY).
  bool combinePackets = false;
  friend bool operator==(const TransportAttempt&, const TransportAttempt&) = default;
};

// A byte transport: blocking reads and writes, close from any thread.
class RtmpTransport {
 public:
  virtual ~RtmpTransport() = default;
  // Connects; false on failure. close() from another thread makes an
  // open in progress give up.
  virtual bool open(const std::string& host, const TransportAttempt& attempt) = 0;
  // Bytes read (> 0) or -1 at the end or on failure.
  virtual int32_t read(uint8_t* buffer, int32_t count) = 0;
  // Bytes written (>= 0) or -1.
  virtual int32_t write(const uint8_t* bytes, int32_t count) = 0;
  // Ends the transport; a blocked read or write returns. Any thread.
  virtual void close() = 0;
  // Ends the sending direction, the peer told that nothing more comes
  // (false: the transport cannot, close it instead). Any thread.
  virtual bool finishWrites() { return false; }
  virtual int kind() const { return kTransportSocket; }
  virtual bool usingTls() const { return false; }
  // The local address is loopback or link-local (survives a network change).
  virtual bool localAddressIsLocal() const { return false; }
  // Send thread, between writes: a tunnel's poll when its server has been
  // quiet for the hinted time. -1: the transport failed.
  virtual int32_t poll() { return 0; }
  // Connect thread, once the send loop and the receive thread have ended:
  // an orderly goodbye (a tunnel's "/close").
  virtual void farewell() {}
  // The file version of the movie that governs the player (0: unknown,
  // taken as the newest); set before open. It picks the CONNECT line form.
  void setRootMovieVersion(int version) { rootMovieVersion_ = version; }
  // The Content-Type of a tunnel's POSTs; set before open.
  void setContentType(const std::string& type) { contentType_ = type; }
  // The event that wakes the connection's send loop (a tunnel's poll).
  void setWaker(TEvent* event) { waker_ = event; }

 protected:
  int rootMovieVersion_ = 0;
  std::string contentType_;
  TEvent* waker_ = nullptr;
};

// The status a failed TLS connect raises on the NetConnection, for a
// handshake outcome (null: a failure that raises none, such as no
// connection at all).
const char* secureStatusCode(int32_t tlsOutcome);

// Makes the transport of one attempt (null: this kind of attempt is not
// available, it fails at once).
class RtmpTransportFactory {
 public:
  virtual ~RtmpTransportFactory() = default;
  virtual std::unique_ptr<RtmpTransport> create(const TransportAttempt& attempt) = 0;
  // A status code a failed open wants raised (TLS failures), or null.
  virtual const char* failureStatus(const RtmpTransport&) { return nullptr; }
};

// The transports of the real connect order: plain TCP for rtmp straight to
// the host or through the system's HTTP proxy by CONNECT (a 401 answer
// raises the proxy's status), TLS sockets for rtmps (directly or started
// on a socket the proxy opened), and the HTTP and HTTPS tunnels. TLS of
// both kinds is verified against the URL session's authorities (the CA
// file of the player's settings); a failed TLS connect raises its status.
RtmpTransportFactory& socketTransportFactory();

// A peer-to-peer flow that carries a stream's messages (the peer glue
// makes them): how much of what was sent it delivered, and the order it
// hands messages on in (0 in order, 1 as each arrives).
class StreamFlow {
 public:
  virtual ~StreamFlow() = default;
  virtual double deliveryRatio() = 0;
  virtual int deliveryMode() = 0;
  virtual void setDeliveryMode(int mode) = 0;
};

class RtmpConnection;

// How a stream's messages go over peer-to-peer flows: reliably, or given
// up when not sent in time and never sent twice. Voice audio follows
// audioReliable (2: reliable only while the stream has a buffer time, 0
// never, 1 always); video (its partially reliable codecs) and data follow
// their flags.
struct PeerStreamSettings {
  int audioReliable = 2;
  bool videoReliable = true;
  bool dataReliable = true;
  uint32_t bufferTimeMs = 0;
};

// The peer-to-peer side of an "rtmfp:" URI. The peer glue fills it (this
// layer cannot reach the glue); the player installs the factory at start-up.
// The connect thread makes it, calls connect and then stays in run until the
// connection closes: it becomes the glue's network thread. It carries the
// channels' whole messages (RtmpConnection::takeForPeer) and hands what
// arrives to receiveFromFlow.
class PeerTransport {
 public:
  virtual ~PeerTransport() = default;
  // Connect thread: false fails the connect.
  virtual bool connect(const std::string& host, int port, const std::string& uri) = 0;
  // Connect thread, after a successful connect: the network loop.
  virtual int run() = 0;
  // Any thread, without waiting: the loop begins its close and run returns
  // once the peers have been told (or could not be).
  virtual void beginClose() = 0;
  // Any thread: a channel has something to send.
  virtual void wakeWriters() = 0;
  // This end's and the server's peer ids (64 lower-case hex digits; empty
  // when not running or not known).
  virtual std::string nearId() = 0;
  virtual std::string farId() = 0;
  // The server session's near and far nonces (lower-case hex; empty when
  // there is none).
  virtual std::string nearNonce() { return std::string(); }
  virtual std::string farNonce() { return std::string(); }
  // Any thread: the server accepted the connect (the transport tells it
  // this end's addresses; the command form follows the encoding).
  virtual void connectAnswered(int objectEncoding) { (void)objectEncoding; }
  // Any thread, without waiting: the stream left the connection; its flows
  // close once what it queued last has gone onto them.
  virtual void closeStreamFlows(uint32_t streamId) { (void)streamId; }
  // Any thread, without waiting: the stream's settings for the messages it
  // queues from now on (they hold until the stream's flows close).
  virtual void setStreamSettings(uint32_t streamId, const PeerStreamSettings& settings) {
    (void)streamId, (void)settings;
  }
  // Player thread, waiting for it: the connection's owner is going; what
  // the channels queued goes out, then the connection's own command flow
  // ends (before the transport closes with the rest).
  virtual void closeCommandFlow() {}
  // Any thread, without waiting: the device's network changed (the
  // transport keeps the connection and tells the peers), or the server
  // said this end's address changed (the sessions are pinged).
  virtual void networkChanged() {}
  virtual void pingSessions() {}
  // Direct peer streams. Player thread, waiting for the network thread: a
  // peer waiting for an answer (`token`, as the owner heard it) is taken
  // for the stream `streamId` (false when it has gone or the id has a
  // peer already), or refused; the peer streams accepted and still open.
  virtual bool acceptPeer(uint64_t token, uint32_t streamId) {
    (void)token, (void)streamId;
    return false;
  }
  virtual void refusePeer(uint64_t token) { (void)token; }
  virtual int32_t acceptedPeerStreams() { return 0; }
  // Any thread, before the stream's first message: the stream plays from
  // the peer with this 64-digit id (its flows open to that peer, found
  // through the server), not from the server.
  virtual void setStreamPeer(uint32_t streamId, const std::string& peerId) { (void)streamId, (void)peerId; }
};

class PeerTransportFactory {
 public:
  virtual ~PeerTransportFactory() = default;
  // Connect thread. Null: the connect fails (the factory has said why).
  virtual std::unique_ptr<PeerTransport> create(RtmpConnection& connection) = 0;
};

// The factory of "rtmfp:" connections (null, the default: they fail).
void setPeerTransportFactory(PeerTransportFactory* factory);
PeerTransportFactory* peerTransportFactory();

// What the connection needs of the NetConnection that owns it. Called on
// the connection's threads except where noted; implementations lock.
//
// The connection's threads call the owner only under the connection's
// destroy lock, which detachOwner takes: once it returns, no thread of the
// connection touches the owner again.
class RtmpConnectionOwner {
 public:
  virtual ~RtmpConnectionOwner() = default;
  // A status code to raise on the player thread at the next frame.
  virtual void queueStatusCode(const char* code) = 0;
  // The connect command chosen by the connect thread (ownership passes).
  virtual void setConnectMessage(MediaMessage* message) = 0;
  // Asked by every channel's source before it yields: a message (returned,
  // the slot then awaits the answer), kAwaiting (nothing may leave) or
  // kNone (go on).
  virtual ConnectSlot takeConnectMessage(MediaMessage** message) = 0;
  // The proxy type code, read at each attempt.
  virtual int proxyType() = 0;
  // The command channel (stream id 0).
  virtual RtmpStream* commandChannel() = 0;
  // A message for a non-zero stream id: true when a stream took it
  // (ownership passes), false when no stream has that id yet. A message a
  // peer flow carried names the flow and, through boundStreamId (0: none),
  // the stream the flow is bound to.
  virtual bool routeStreamMessage(MediaMessage*, StreamFlow* /*flow*/ = nullptr, int32_t /*boundStreamId*/ = 0) {
    return false;
  }
  // User control events about a stream (begin, end, dry, recorded, buffer,
  // time); the payload stays the caller's.
  virtual void onStreamControl(int, uint32_t, const MediaMessage&) {}
  // Receive thread: it stops reading (false) while it is suspended (the
  // application in the background), and takes up again (true).
  virtual void setReceptionActive(bool) {}
  // A serverless "rtmfp:" connection is up (no server answers a connect
  // command); network thread.
  virtual void onServerlessConnected() {}
  // Network thread: a peer opened a stream of its own towards this end;
  // true holds it until the player thread answers (PeerTransport::
  // acceptPeer or refusePeer with the token), false refuses it at once.
  virtual bool onIncomingPeer(uint64_t token, const std::string& peerId) {
    (void)token, (void)peerId;
    return false;
  }
  // Network thread: the waiting peer went before it was answered.
  virtual void onIncomingPeerGone(uint64_t token) { (void)token; }
  // Network thread: a direct peer stream's path to its peer came up
  // (kPeerStreamUp), could not be opened (kPeerStreamFailed), or ended
  // after it was up (kPeerStreamClosed).
  virtual void onPeerStreamState(uint32_t streamId, int state) { (void)streamId, (void)state; }
};

enum PeerStreamState { kPeerStreamUp = 0, kPeerStreamFailed = 1, kPeerStreamClosed = 2 };

// Proxy auto-discovery before the transports (the NetConnection's
// "gpadPort", "uri", "gpadZone", "gpadOnly", "gpadWait"); a zone of -1
// means none. The addresses are where the request goes.
struct DiscoveryOptions {
  int port = 67;
  std::string uri;
  int32_t zone = -1;
  bool only = false;
  int32_t waitMs = 100;
  std::string broadcastAddress = "255.255.255.255";
  std::string multicastAddress = "ff02::1";
};

// The millisecond clock of every connection (monotonic): the time base of
// the writer and of the timestamps of messages queued on a channel.
uint32_t connectionTimeMs();

class RtmpConnection {
 public:
  static constexpr int32_t kReceiveBufferSize = 4096;
  static constexpr int32_t kSendBufferSize = 8192;
  static constexpr uint64_t kPendingByteLimit = 1ull << 20;

  explicit RtmpConnection(RtmpConnectionOwner* owner, RtmpTransportFactory* factory = nullptr);
  ~RtmpConnection();
  RtmpConnection(const RtmpConnection&) = delete;
  RtmpConnection& operator=(const RtmpConnection&) = delete;

  // Player thread. The two prepared connect commands (with and without a
  // discovered proxy); ownership passes. Either may be null.
  void setConnectMessages(MediaMessage* withGpad, MediaMessage* plain);
  // Player thread, before startConnect: the root movie's file version,
  // handed to every transport.
  void setRootMovieVersion(int version) { rootMovieVersion_ = version; }
  // Player thread, before startConnect: proxy auto-discovery, and the
  // Content-Type of the tunnels' POSTs (empty: none).
  void setDiscovery(const DiscoveryOptions& options) { discovery_ = options; }
  // Player thread, before startConnect: every socket of the attempts keeps
  // coalescing small writes.
  void setCombinePackets(bool combine) { combinePackets_ = combine; }
  void setTunnelContentType(const std::string& type) { contentType_ = type; }
  // The proxy auto-discovery chose (false: none was used). Any thread once
  // connected.
  bool discoveredProxy(ProxyRecord* out);
  // Player thread: starts the connect thread. port -1: the protocol's default.
  bool startConnect(const std::string& host, int port, int protocol);
  // Player thread, before startConnect: the URI of an "rtmfp:" connect as
  // the script gave it (the server is named by it).
  void setPeerUri(const std::string& uri) { peerUri_ = uri; }

  // The peer transport's network thread: the next whole message a channel
  // queued (ownership passes), or null. The chunk protocol's own control
  // messages are not carried over flows and never come out.
  MediaMessage* takeForPeer();
  // The peer transport's network thread: the connection has ended (the
  // server went, or never answered).
  void peerClosed() { close(1); }
  // The peer transport's network thread: a serverless connection is up.
  void peerServerlessUp();
  // The peer transport's network thread: what it hears of direct peer
  // streams, for the owner (RtmpConnectionOwner's three peer notices).
  bool peerIncoming(uint64_t token, const std::string& peerId);
  void peerIncomingGone(uint64_t token);
  void peerStreamState(uint32_t streamId, int state);
  // Player thread: the transport's answers to waiting peers and the peer
  // streams it holds (nothing without an "rtmfp:" transport).
  bool peerAccept(uint64_t token, uint32_t streamId) {
    PeerTransport* p = peerRaw_.load();
    return p && p->acceptPeer(token, streamId);
  }
  void peerRefuse(uint64_t token) {
    if (PeerTransport* p = peerRaw_.load()) p->refusePeer(token);
  }
  int32_t peerAcceptedStreams() {
    PeerTransport* p = peerRaw_.load();
    return p ? p->acceptedPeerStreams() : 0;
  }
  void peerStreamAddress(uint32_t streamId, const std::string& peerId) {
    if (PeerTransport* p = peerRaw_.load()) p->setStreamPeer(streamId, peerId);
  }
  // Whether an "rtmfp:" transport carries the connection now.
  bool hasPeerTransport() const { return peerRaw_.load() != nullptr; }
  // The server accepted the connect: an "rtmfp:" transport hears it.
  void peerConnectAnswered(int objectEncoding) {
    if (PeerTransport* p = peerRaw_.load()) p->connectAnswered(objectEncoding);
  }
  // The server said this end's address changed: an "rtmfp:" transport
  // pings its sessions.
  void peerPingSessions() {
    if (PeerTransport* p = peerRaw_.load()) p->pingSessions();
  }
  // A stream left the connection: an "rtmfp:" transport closes its flows.
  void peerStreamClosed(uint32_t streamId) {
    if (PeerTransport* p = peerRaw_.load()) p->closeStreamFlows(streamId);
  }
  // A stream's reliability or buffer time changed (or it has its id).
  void peerStreamSettings(uint32_t streamId, const PeerStreamSettings& settings) {
    if (PeerTransport* p = peerRaw_.load()) p->setStreamSettings(streamId, settings);
  }
  // The NetConnection is going: an "rtmfp:" transport sends what its
  // command channel queued and ends the command flow (waits for it).
  void peerCloseCommandFlow() {
    if (PeerTransport* p = peerRaw_.load()) p->closeCommandFlow();
  }
  // The peer transport's ids (empty without one).
  std::string peerNearId();
  std::string peerFarId();
  std::string peerNonce(bool near) {
    PeerTransport* p = peerRaw_.load();
    return p ? (near ? p->nearNonce() : p->farNonce()) : std::string();
  }

  // Any thread. mark 1 closes for good.
  void close(int mark = 1);
  // Closes once what is queued has gone out (or after limitMs of the
  // connection's clock, for a peer that reads nothing): a script's close
  // right after its last sends still delivers them.
  void closeWhenSent(uint32_t limitMs);
  bool isOpen();
  bool threadsStopped() const { return !connectThread_.isRunning() && !receiveThread_.isRunning(); }
  // Waits up to ms per thread for both to end.
  bool waitForThreads(uint32_t ms);
  // "rtmfp" for a peer-to-peer connection, "rtmps" over the HTTPS tunnel,
  // "rtmpt" over the HTTP tunnel, else "rtmp".
  const char* protocolName();
  int transportKind();
  bool usingTls();
  // The platform's network changed: a socket whose local address is not
  // loopback or link-local closes; tunnels stay.
  void networkChanged();

  ChunkWriter& writer() { return writer_; }
  ChunkReader& reader() { return reader_; }
  // The "rtmfp:" transport once the connect thread made it (null before,
  // and for every other protocol). It lives as long as this connection.
  PeerTransport* peerTransport() const { return peerRaw_.load(); }
  // Wakes the send loop (and an "rtmfp:" transport's writers).
  void wake() {
    sendEvent_.signal();
    if (PeerTransport* p = peerRaw_.load()) p->wakeWriters();
  }
  RtmpConnectionOwner* owner() { return owner_.load(); }
  // Forgets the owner (its NetConnection is going); the loops then end.
  void detachOwner();

  // One whole message a peer flow delivered (the peer glue's receive
  // path, on its thread): protocol control messages (types 1 to 6) are
  // handled as the chunk reader handles its own, anything else is routed
  // as the receive loop routes (to the stream the flow is bound to when
  // boundStreamId is not 0). Ownership passes.
  void receiveFromFlow(MediaMessage* message, StreamFlow* flow, int32_t boundStreamId);

  // Unlinks the first pending message for the stream id (or null).
  MediaMessage* takePending(int32_t streamId);
  size_t pendingCount();
  uint64_t pendingBytes();

  // The receive thread's suspension controls (the player's thread
  // registry marks it; tests too).
  ThreadControl* receiveControl() const { return receiveThread_.control(); }

  // The attempts made so far (for diagnostics and tests).
  std::vector<TransportAttempt> attempts();

  // Runs the connect order for host/port/protocol through the factory, as
  // the connect thread does (exposed for the attempt-order tests).
  bool connectInOrder(const std::string& host, int port, bool portGiven, int protocol);

 private:
  static void connectMain(void* self);
  static void receiveMain(void* self);
  void connectSequence();
  void peerSequence();
  bool tryTransport(const std::string& host, int port, int protocol, bool secure, bool throughProxy);
  void receiveLoop();
  void processReceived();
  void route(MediaMessage* m, StreamFlow* flow = nullptr, int32_t boundStreamId = 0);
  void sendLoop();
  bool flush();
  void markClosed();
  bool closedNow();
  static int32_t feedReader(void* data, uint8_t* destination, int32_t count, bool* more);
  static int32_t acceptOutput(void* data, const uint8_t* bytes, int32_t count);
  static bool onChunkEvent(void* data, const ChunkEvent& event);
  static uint32_t clock(void* data);
  bool handleUserControl(const MediaMessage& m);

  std::atomic<RtmpConnectionOwner*> owner_;
  RtmpTransportFactory* factory_;
  ChunkReader reader_;
  ChunkWriter writer_;
  int rootMovieVersion_ = 0;
  TSafeThread connectThread_;
  TSafeThread receiveThread_;
  TEvent sendEvent_;

  TMutex destroyLock_;
  TMutex stateLock_;  // guards closed_, closeWhenSent_, closeDeadline_, transport_, pending_, attempts_
  int closed_ = 0;
  bool closeWhenSent_ = false;
  uint32_t closeDeadline_ = 0;
  std::unique_ptr<RtmpTransport> transport_;  // the open one, or the one being opened
  std::vector<TransportAttempt> attempts_;
  MediaMessage* pendingHead_ = nullptr;
  MediaMessage* pendingTail_ = nullptr;
  size_t pendingCount_ = 0;
  uint64_t pendingBytes_ = 0;

  std::string host_;
  DiscoveryOptions discovery_;
  std::string contentType_;
  bool combinePackets_ = false;
  bool hasProxy_ = false;  // under stateLock_, with proxy_
  ProxyRecord proxy_;
  ProxyDiscovery* discovering_ = nullptr;  // under stateLock_: a close wakes its wait
  int port_ = -1;
  int protocol_ = 0;
  MediaMessage* connectWithGpad_ = nullptr;
  MediaMessage* connectPlain_ = nullptr;
  std::string peerUri_;
  // The "rtmfp:" transport: set once by the connect thread under
  // stateLock_, destroyed with the connection (after its threads ended).
  std::unique_ptr<PeerTransport> peer_;
  std::atomic<PeerTransport*> peerRaw_{nullptr};

  // Receive side (receive thread only).
  uint8_t receiveBuffer_[kReceiveBufferSize] = {};
  int32_t receivePos_ = 0;
  int32_t receiveLength_ = 0;
  // Send side (connect thread only).
  uint8_t sendBuffer_[kSendBufferSize] = {};
  int64_t sendLength_ = 0;
  int32_t sendBufferLimit_ = 4096;
  uint32_t lastFlushTime_ = 0;
  uint32_t flushInterval_ = 40;
  bool yieldAfterFlush_ = false;
};

// The player's list of closing connections: closed transports wait here
// until both their threads have ended, then are destroyed.
class ClosingConnections {
 public:
  ~ClosingConnections();
  // Closes the connection and keeps it until its threads end.
  void retire(std::unique_ptr<RtmpConnection> connection);
  // Destroys every connection whose threads have ended. With wait, repeats
  // until the list is empty, giving each thread up to waitMs to end; a
  // connection whose threads do not end stays listed and false is returned.
  bool reapClosed(bool wait, uint32_t waitMs = 1000);
  size_t size() const { return list_.size(); }

 private:
  std::vector<std::unique_ptr<RtmpConnection>> list_;
};

}  // namespace tq::rtmp
