// The native object behind a NetConnection: connect and URI handling, the
// connect command, calls with responders, the commands the server sends
// (answers, status events, calls on the client), the status codes the
// transport threads queue, and the per-frame service and shutdown of all
// connections of a player.
//
// The script side is reached through NetConnectionClient (status events,
// client calls) and CallResponder (a call's answer); both run on the
// player thread only, inside NetConnectionList::serviceAll or a connect.
// Status events of one connection never nest: one raised while another is
// being delivered is dropped.
//
// Ownership: the list holds every live core; a core leaves it (its
// transport handed to the list's closing connections, which destroy it
// once its threads end) when its transport is down and the drop has been
// reported, when a null connection's client is gone, or at shutdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/amf/remote_shared_object.h"
#include "net/netconnection/command_value.h"
#include "net/netconnection/remoting_call.h"
#include "net/rtmp/rtmp_connection.h"
#include "player/core/runtime/telemetry_span.h"

namespace tq {
class ParsedUrl;
class NetKeepAlive;
}

namespace tq::netconnection {

class ServerStream;
class NetGroupTarget;

// What the client made for an incoming peer (NetConnectionClient::
// makePeerStream).
enum class PeerStreamMade {
  kNoScriptObject,  // nothing done; the peer stays unanswered
  kThrew,           // the constructor threw: the walk ends for this frame
  kMade,            // *stream is the new stream (null: not found)
};

// The script object of a NetConnection, as the core sees it.
class NetConnectionClient {
 public:
  virtual ~NetConnectionClient() = default;
  // A "netStatus"/"onStatus" event with this info object; true when handled.
  virtual bool onStatus(const CommandValue& info) = 0;
  // A status event about one of the connection's streams, whose id is the
  // info's "stream": a client with script objects names the stream's
  // there. False when not handled (the stream's object gone).
  virtual bool onStatusAboutStream(const CommandValue& info, ServerStream& stream) {
    (void)stream;
    return onStatus(info);
  }
  // The server calls a method of the client object: true when one was
  // called, *result its return value.
  virtual bool invokeClientMethod(const std::string& name, const std::vector<CommandValue>& args,
                                  CommandValue* result) = 0;
  // False once the script object is gone (collected).
  virtual bool alive() { return true; }
  // The idle time-out (ms, 0: none) of each remoting request, read as it
  // is sent.
  virtual double httpIdleTimeoutMs() { return 0; }
  // A remote shared object message from the server (type 19, or 16 for
  // AMF3 objects), for the shared objects bound to this connection.
  virtual void onSharedObjectMessage(uint8_t, const uint8_t*, uint32_t) {}
  // The frame's service starts: the script objects behind the client join
  // the service's keep-alive window.
  virtual void keepAliveForFrame(NetKeepAlive&) {}
  // A status event about one of the connection's groups, whose id is the
  // info's "group": a client with script objects names the group's there.
  virtual bool onStatusAboutGroup(const CommandValue& info, NetGroupTarget& group) {
    (void)group;
    return onStatus(info);
  }
  // Incoming peers: the most peer connections the script object allows
  // (its "maxPeerConnections"; 8 when it has none or is gone).
  virtual int32_t maxPeerConnections() { return 8; }
  // A NetStream made by the script object for an incoming peer (script
  // runs: the constructor with the connection and "LocalPublisher").
  virtual PeerStreamMade makePeerStream(ServerStream** stream);
  // A direct peer stream joins the script object's unconnected peer
  // streams.
  virtual void addUnconnectedPeerStream(ServerStream&) {}
  // The server accepted a connection made through the proxy that
  // auto-discovery found: the script object shows that proxy's record.
  virtual void showDiscoveredProxy(const rtmp::ProxyRecord&) {}
};

// The responder of a call: true when the function it has for the answer ran.
class CallResponder {
 public:
  virtual ~CallResponder() = default;
  virtual bool onResult(const CommandValue& value) = 0;
  virtual bool onStatus(const CommandValue& info) = 0;
};

// Where messages for a stream id other than 0 go (the NetStream side):
// called on the connection's receive thread; true when it took the message
// (ownership passes). The router outlives the connection or is cleared.
class StreamRouter {
 public:
  virtual ~StreamRouter() = default;
  virtual bool take(rtmp::MediaMessage* message) = 0;
};

struct ConnectOptions {
  // The URL of the movie that connects (relative URIs resolve against it).
  std::string securityUrl;
  // The player's version text ("glintVer" of the connect command).
  std::string versionText = "IOS 51,1,3,6";
  std::string pageUrl;
  // The script-3 object's objectEncoding; -1 for a script-2 connection.
  int objectEncoding = -1;
  int apiVersion = 10;
  // The file version of the movie that governs the player (0: unknown).
  int rootMovieVersion = 0;
  // "proxyType" of the NetConnection.
  std::string proxyType = "none";
  // "contentType": the Content-Type of the tunnels' POSTs (empty: none).
  std::string contentType;
  // "gpadPort", "uri", "gpadZone", "gpadOnly", "gpadWait": proxy
  // auto-discovery before the transports (zone -1: none).
  rtmp::DiscoveryOptions discovery;
  // "combinePackets": the sockets keep coalescing small writes.
  bool combinePackets = false;
  // The URL access check (a network request); unset allows.
  std::function<bool(const std::string& url)> urlAllowed;
  // Test seam: makes the transports of each attempt (null: plain sockets).
  rtmp::RtmpTransportFactory* transportFactory = nullptr;
};

class NetConnectionList;
class ServerStream;

// The native half of a NetGroup as its connection sees it: what the group
// status events posted for the connection are raised on. The groups'
// natives fill it; this player makes none yet (peer-to-peer connections,
// which groups run over, are not available), so only tests register one.
class NetGroupTarget {
 public:
  virtual ~NetGroupTarget() = default;
  // The group's id, as the connection's events about groups name it.
  virtual int32_t groupId() = 0;
  // False once the group's script object is gone (its events are dropped).
  virtual bool alive() = 0;
  // The group's own status operation: a "netStatus" with this info.
  virtual void raiseStatus(const CommandValue& info) = 0;
  // The connection is going (closed, dropped or shut down): the group
  // leaves while its transport is still there. No event is raised.
  virtual void connectionClosing() {}
};

// A peer that asked the transport for a connection of its own, waiting for
// the player thread to give it a stream (or refuse it). The glue that made
// the record reads `token`; the player thread only marks it handled.
struct IncomingPeer {
  std::string peerId;
  uint64_t token = 0;
  bool handled = false;
};

// The peer-to-peer side of a connection, set by the transport that carries
// one. None exists on this player ("rtmfp:" connects fail), so only tests
// install one; the deferred events it would post are handled already.
class PeerGlue {
 public:
  virtual ~PeerGlue() = default;
  // The connection's groups are joined (a failed server connection then
  // closes the transport instead of failing the NetConnection).
  virtual bool groupsReady() = 0;
  // Tells the server the peer's addresses again.
  virtual void sendPeerInfo() = 0;
  // Incoming peer streams accepted so far.
  virtual int32_t acceptedPeerStreams() = 0;
  virtual void reject(IncomingPeer& peer) = 0;
  // Binds the peer to the stream made for it; true when the stream is a
  // direct peer stream (not one of a group's).
  virtual bool accept(IncomingPeer& peer, ServerStream& stream) = 0;
  virtual void closeTransport(int how) = 0;
};

// A record another thread leaves for the player thread: turned into a
// status event at the start of the next frame's commands, in the order
// posted. Targets that have gone by then drop their events.
struct DeferredNetEvent {
  enum Kind : int32_t {
    kGroupIndex = 0,      // group: "index"
    kGroupRequest = 1,    // group: "index", "requestID"
    kGroupObject = 2,     // group: "index", "object" (decoded data)
    kMulticastReset = 3,  // stream: "NetStream.MulticastStream.Reset", then its playback restarts
    kGroupPosting = 4,    // group: "message" (decoded data), "messageID" (its SHA-256)
    kGroupMessage = 5,    // group: "message", "from" (text1), "fromLocal"
    kStreamError = 6,     // stream: code, "error"
    kGroupName = 7,       // group: "name"
    kGroupPlain = 8,      // group: no extra field
    kGroupNeighbor = 9,   // group: "neighbor", "peerID" (text1)
    kConnection = 10,     // the connection: code, level, extras
    kSendPeerInfo = 11,   // no event: the glue sends the peer's addresses
    kStream = 12,         // stream: code, level, extras
  };
  int32_t kind = kConnection;
  ServerStream* stream = nullptr;
  NetGroupTarget* group = nullptr;
  std::string code, level, name, text1, neighbor;
  // A connection event's "description" and "details" (after the extras).
  std::string description, details;
  bool fromLocal = false;
  int32_t requestId = 0;
  double index = 0;
  // An AMF-encoded value in the connection's object encoding (kinds 2, 4, 5).
  std::vector<uint8_t> data;
  // Kinds 10 and 12: the info's extra fields after code and level (at most
  // three). For kind 10 a first field "stream" or "group" holds the id of
  // what the event is about, and no other first field is raised.
  std::vector<std::pair<std::string, CommandValue>> extras;
};

class NetConnectionCore final : public rtmp::RtmpConnectionOwner, public amf::SharedObjectConnection {
 public:
  static constexpr int kCommandsPerFrame = 16;
  static constexpr int kSharedObjectMessagesPerFrame = 16;
  static constexpr uint32_t kMaxCommandValues = 64;

  NetConnectionCore(NetConnectionList& list, NetConnectionClient* client, const ConnectOptions& options);
  ~NetConnectionCore() override;
  NetConnectionCore(const NetConnectionCore&) = delete;
  NetConnectionCore& operator=(const NetConnectionCore&) = delete;

  // Sends a call; a responder gets the next transaction number. False when
  // nothing could be sent (no connection, or a null connection).
  bool call(const std::string& method, std::shared_ptr<CallResponder> responder,
            const std::vector<CommandValue>& args);
  // Script closes the connection: "NetConnection.Connect.Closed" unless a
  // status event of this connection is being delivered (then nothing). A
  // remoting connection sends what is queued, raises a "status" with an
  // empty code and takes no more calls.
  void close();
  // A remoting connection's header, sent with every later request; a null
  // value removes it. A name the envelope cannot carry raises
  // "NetConnection.Call.Failed" at the next frame and changes nothing.
  void addHeader(const std::string& name, bool mustUnderstand, const CommandValue* value);

  // Any thread: a status event raised on the player thread at the next
  // frame, before the frame's commands, in the order posted. A
  // "NetConnection.Connect.Success" marks the connection connected.
  void postStatusEvent(const std::string& code, const std::string& level, const std::string& description = {},
                       const std::string& details = {});
  // Any thread: a status event of one of this connection's streams,
  // raised on the stream at the next frame (before the frame's commands,
  // in the order posted), `extras` after code and level; dropped when the
  // stream has gone by then.
  void postStreamStatus(ServerStream* stream, const std::string& code, const std::string& level,
                        std::vector<std::pair<std::string, CommandValue>> extras = {});
  // Any thread: a connection status event about one of its streams or
  // groups: a code of the "NetStream" family names the target's id in the
  // info's "stream", any other in its "group". Dropped when nothing of that
  // kind has the id by then; the client puts the script object in the
  // id's place (onStatusAboutStream, onStatusAboutGroup).
  void postStatusEvent(const std::string& code, const std::string& level, ServerStream* about);
  void postStatusEvent(const std::string& code, const std::string& level, NetGroupTarget* about);
  // Any thread: any record (the peer-to-peer glue posts group events).
  void postDeferredEvent(DeferredNetEvent event);
  // The start of a frame's commands: the deferred records, then the peer
  // glue's flags and the incoming peers.
  void dispatchDeferredEvents();

  // The groups on this connection (their natives add and remove them; a
  // group that goes takes its queued events along).
  void addGroup(NetGroupTarget* group);
  void removeGroup(NetGroupTarget* group);
  // Any thread: the group's queued events are dropped (it left its group).
  void dropGroupEvents(NetGroupTarget* group);
  // The first group with that id, or null.
  NetGroupTarget* findGroup(int32_t id);
  // The transport's peer-to-peer side (null: none). Player thread.
  void setPeerGlue(PeerGlue* glue) { glue_ = glue; }
  // Any thread: the glue's connection with the server ended; the peer's
  // addresses changed.
  void notePeerConnectFailed() { peerConnectFailed_.store(true); }
  void notePeerInfoChanged() { peerInfoChanged_.store(true); }
  // Any thread: a peer asks for a connection; answered at the next frame.
  void queueIncomingPeer(std::shared_ptr<IncomingPeer> peer);
  // Incoming peers waiting, handled or not (the glue takes answered ones
  // off with dropIncomingPeer).
  size_t incomingPeerCount();
  void dropIncomingPeer(const IncomingPeer* peer);

  bool isConnected() const { return connected_; }
  bool remotingMode() const { return remotingMode_; }
  bool nullConnection() const { return nullConnection_; }
  int32_t capabilities() const { return capabilities_.load(); }
  // Any thread (the receive thread asks for user control event 44).
  bool outlivesTransport() const { return !nullConnection_ && (capabilities_.load() & 0x20) != 0; }
  const std::string& normalizedUri() const { return normalizedUri_; }
  // "rtmp"/"rtmpt"/"rtmps" when connected, else "" (undefined to script).
  std::string protocol();
  // This end's (near) or the server's (far) peer id over "rtmfp:"; "" when
  // not connected or not such a connection.
  std::string peerId(bool near);
  // The server session's nonces over "rtmfp:" (lower-case hex), else "".
  std::string peerNonce(bool near);
  // "none", "HTTP", "HTTPS" or "CONNECT" when connected, else "" (null).
  std::string connectedProxyType();
  size_t pendingResponderCount() const { return responders_.size(); }
  rtmp::RtmpConnection* transport() { return connection_.get(); }
  NetConnectionClient* client() { return client_; }

  // amf::SharedObjectConnection: remote shared objects send through the
  // command channel of a connected RTMP connection.
  bool alive() override;
  int32_t objectEncoding() override { return options_.objectEncoding < 0 ? 0 : options_.objectEncoding; }
  std::string uri() override { return uriText_; }
  void sendMessage(uint8_t type, const std::vector<uint8_t>& body) override;

  // Per-frame work (NetConnectionList::serviceAll).
  void receiveCommands();
  void receiveSharedObjectMessages();
  void raisePendingStatusCodes();
  // Raises a status event unless one is being delivered; true when handled.
  // With `about`, the event is about that stream of the connection.
  bool raiseStatus(const CommandValue& info, ServerStream* about = nullptr);
  void notifyConnectResult(bool success);
  void notifyClosed();
  // Remoting: sends the queued calls as one request (once a frame, after
  // the frame's script work, and at close); the answer is delivered when
  // the poster reports it. Requests still unanswered.
  void flushRemoting(const std::shared_ptr<NetConnectionCore>& self);
  int32_t remotingInFlight() const { return inFlight_; }
  void deliverRemotingReply(const RemotingReply& reply, const std::vector<int32_t>& transactions);

  // rtmp::RtmpConnectionOwner (transport threads).
  void queueStatusCode(const char* code) override;
  // Any thread: status codes queued and not yet raised.
  bool hasPendingStatusCodes();
  void setConnectMessage(rtmp::MediaMessage* message) override;
  rtmp::ConnectSlot takeConnectMessage(rtmp::MediaMessage** message) override;
  int proxyType() override { return proxyType_; }
  rtmp::RtmpStream* commandChannel() override { return channel_.get(); }
  bool routeStreamMessage(rtmp::MediaMessage* message, rtmp::StreamFlow* flow = nullptr,
                          int32_t boundStreamId = 0) override;
  void onStreamControl(int type, uint32_t streamId, const rtmp::MediaMessage& message) override;
  void setReceptionActive(bool active) override;
  void onServerlessConnected() override { serverlessUp_.store(true); }
  // A peer's own stream towards this end waits for the next frame's answer
  // (a torn-down connection refuses it); one that goes first is forgotten.
  bool onIncomingPeer(uint64_t token, const std::string& peerId) override;
  void onIncomingPeerGone(uint64_t token) override;
  // A direct peer stream's path: "NetStream.Connect.Success" once it is
  // up, "NetStream.Connect.Failed" when it never was, "Closed" when its
  // peer went; on the connection, naming the stream.
  void onPeerStreamState(uint32_t streamId, int state) override;
  // Stream ids this end gives its direct peer streams (no server names
  // them): from 2^23 on, apart from the small ids servers give.
  int32_t takePeerStreamId();
  static constexpr int32_t kFirstPeerStreamId = 1 << 23;
  // A stream made for an incoming peer tells the core so while the
  // client's makePeerStream runs (the stream it answers is that one).
  void notePeerStreamMade(ServerStream* stream) { madePeerStream_ = stream; }
  // The id of the peer whose stream is being made (player thread).
  const std::string& incomingPeerId() const { return incomingPeerId_; }
  // The frame's stop step: each stream whose stop was requested closes.
  void stopRequestedStreams();
  // The streams on this connection (ServerStream adds and removes itself;
  // the receive thread finds them by id under the list's lock).
  void addStream(ServerStream* stream);
  // The client's and every stream's script objects join the frame
  // service's keep-alive window.
  void keepAliveForFrame(NetKeepAlive& window);
  void removeStream(ServerStream* stream);
  // The connection closes or the player shuts its connections down: every
  // stream still on it is ended (it sends nothing more, its script object
  // is no longer named by it, its listener is told), newest first, one at
  // a time; the list is empty afterwards. A second call finds nothing.
  void deleteStreams();
  size_t streamCount();
  // Commands of its streams whose status is still due (the clock hold
  // counts them as calls).
  size_t streamStatusesDue();
  // Any thread: a stream's data channel holds something not yet taken.
  bool streamDataArrived();
  // The frame's stream work: each stream's data and status messages, then
  // its media; true when any stream had media.
  void receiveStreamData();
  bool receiveStreamMedia();
  // Player thread; the receive thread sees it under the connection's lock.
  void setStreamRouter(StreamRouter* router);

  // The connect command's bytes as they would be sent (tests compare them).
  std::vector<uint8_t> connectCommandBytes(bool gpad);

 private:
  friend class NetConnectionList;
  bool connect(const std::string& uriText, const std::vector<CommandValue>& args, bool nullUri);
  rtmp::MediaMessage* buildConnectMessage(bool gpad);
  bool sendCommand(const std::vector<CommandValue>& values);
  // Hands one command message; false when it was malformed (dropped).
  bool handleCommand(rtmp::MediaMessage* m);
  void handleConnectReply(const std::string& name, const std::vector<CommandValue>& values);
  // Teardown: the transport goes to the list's closing connections.
  void teardown();
  bool clientAlive() { return client_ && client_->alive(); }
  bool remotingCall(const std::string& method, std::shared_ptr<CallResponder> responder,
                    const std::vector<CommandValue>& args);
  void deliverRemotingEntry(const RemotingEntry& entry, std::vector<int32_t>* answered);
  void raiseCallFailed(const std::string& description);
  // A remoting connection with nothing more to do leaves the list.
  bool remotingFinished();

  NetConnectionList& list_;
  NetConnectionClient* client_;
  ConnectOptions options_;
  std::unique_ptr<rtmp::RtmpConnection> connection_;
  std::unique_ptr<rtmp::RtmpStream> channel_;
  std::vector<std::pair<int32_t, std::shared_ptr<CallResponder>>> responders_;  // newest last
  std::vector<CommandValue> connectArgs_;
  std::string uriText_;
  std::string normalizedUri_;
  std::string app_;
  int32_t transactionCounter_ = 1;
  std::atomic<int32_t> capabilities_{0};
  int proxyType_ = 0;
  bool remotingMode_ = false;
  bool nullConnection_ = false;
  bool connected_ = false;
  bool inStatusDispatch_ = false;
  bool closeNotified_ = false;
  bool closedByScript_ = false;
  bool tornDown_ = false;

  // Remoting: the batch being filled, the requests unanswered, and the
  // transactions each of them carries.
  std::unique_ptr<RemotingBatch> batch_;
  std::vector<int32_t> batchTransactions_;
  int32_t inFlight_ = 0;
  bool remotingClosing_ = false;

  bool hasStream(ServerStream* stream);
  ServerStream* streamWithId(double id);
  bool hasGroup(NetGroupTarget* group);
  void dispatchDeferred(DeferredNetEvent& e);
  void dispatchGroupEvent(DeferredNetEvent& e);
  CommandValue decodeEventData(const std::vector<uint8_t>& data);
  void handlePeerConnectFailed();
  void answerIncomingPeers();
  std::mutex deferredMutex_;
  std::vector<DeferredNetEvent> deferred_;
  std::mutex groupsMutex_;
  std::vector<NetGroupTarget*> groups_;
  PeerGlue* glue_ = nullptr;
  // Without a glue of its own, an "rtmfp:" transport answers the peers.
  class TransportPeers;
  std::unique_ptr<PeerGlue> transportPeers_;
  ServerStream* madePeerStream_ = nullptr;
  std::string incomingPeerId_;
  std::atomic<int32_t> nextPeerStreamId_{kFirstPeerStreamId};
  std::atomic<bool> peerConnectFailed_{false};
  // A serverless "rtmfp:" transport is up: the connect succeeds at the next
  // frame (no server answers a connect command).
  std::atomic<bool> serverlessUp_{false};
  std::atomic<bool> peerInfoChanged_{false};
  std::mutex peersMutex_;
  std::vector<std::shared_ptr<IncomingPeer>> incomingPeers_;
  // The script object's "isConnected" exists once a connect result or a
  // success event was heard (a failed glue connection tells the two apart).
  bool connectAnswered_ = false;

  std::mutex routerMutex_;
  StreamRouter* router_ = nullptr;
  std::mutex streamsMutex_;
  std::vector<ServerStream*> streams_;
  std::mutex statusMutex_;
  std::vector<std::string> pendingStatusCodes_;
  std::mutex connectMutex_;
  rtmp::ConnectSlot connectSlot_ = rtmp::ConnectSlot::kNone;
  rtmp::MediaMessage* connectMessage_ = nullptr;
};

// The connections of one player.
class NetConnectionList {
 public:
  NetConnectionList() = default;
  ~NetConnectionList();
  NetConnectionList(const NetConnectionList&) = delete;
  NetConnectionList& operator=(const NetConnectionList&) = delete;

  // NetConnection.connect: the new core, or null when nothing was made (the
  // client then got "NetConnection.Connect.Failed"). A null uri is the
  // local playback connection. *result is connect's return value. `made`
  // hears the core before it connects: the local connection's success is
  // raised inside connect, and its handler must already find the core.
  std::shared_ptr<NetConnectionCore> connect(
      NetConnectionClient* client, const std::string& uri, bool nullUri, const std::vector<CommandValue>& args,
      const ConnectOptions& options, bool* result,
      const std::function<void(const std::shared_ptr<NetConnectionCore>&)>& made = nullptr);
  // The enter-frame service of every connection.
  void serviceAll();
  // After the frame's script work: each remoting connection's request.
  void flushRemoting();
  // Carries remoting requests (none: each request fails).
  RemotingPoster* remotingPoster = nullptr;
  // Where a frame's receive work is timed (none: it is not).
  PlayerTelemetryOutlet* telemetry = nullptr;
  // The keep-alive window while serviceAll runs (else null).
  NetKeepAlive* keepAliveWindow() const { return keepAlive_; }
  // Player shutdown: closes everything and waits up to perCoreMs per
  // connection in all for the transports' threads. False when some did
  // not end (they are left running, not destroyed).
  bool closeAllAtShutdown(uint32_t perCoreMs = 3000);
  size_t size() const { return cores_.size(); }
  const std::vector<std::shared_ptr<NetConnectionCore>>& cores() const { return cores_; }
  rtmp::ClosingConnections& closing() { return closing_; }

 private:
  friend class NetConnectionCore;
  void remove(NetConnectionCore* core);
  void flushOne(NetConnectionCore* core);
  std::vector<std::shared_ptr<NetConnectionCore>> cores_;  // newest first
  rtmp::ClosingConnections closing_;
  NetKeepAlive* keepAlive_ = nullptr;
};

// Rewrites a relative streaming or HTTP URI against the movie's URL
// ("rtmp:/app" -> "rtmp://host/app"); false when it cannot be used.
bool normalizeUri(ParsedUrl& url, const ParsedUrl& base);
// False for the encrypted schemes this player does not speak.
bool isAllowedRtmpScheme(const char* text);

}  // namespace tq::netconnection
