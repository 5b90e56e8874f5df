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
  // The URL access check (a network request); unset allows.
  std::function<bool(const std::string& url)> urlAllowed;
  // Test seam: makes the transports of each attempt (null: plain sockets).
  rtmp::RtmpTransportFactory* transportFactory = nullptr;
};

class NetConnectionList;
class ServerStream;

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
  // Any thread: a connection status event about one of its streams: the
  // info's "stream" names the stream's id (a code of the "NetStream"
  // family; any other names a "group", which this player has none of).
  // Dropped when no stream has that id by then; the client puts the
  // stream's script object in its place (onStatusAboutStream).
  void postStatusEvent(const std::string& code, const std::string& level, ServerStream* about);
  void dispatchDeferredEvents();

  bool isConnected() const { return connected_; }
  bool remotingMode() const { return remotingMode_; }
  bool nullConnection() const { return nullConnection_; }
  int32_t capabilities() const { return capabilities_.load(); }
  // Any thread (the receive thread asks for user control event 44).
  bool outlivesTransport() const { return !nullConnection_ && (capabilities_.load() & 0x20) != 0; }
  const std::string& normalizedUri() const { return normalizedUri_; }
  // "rtmp"/"rtmpt"/"rtmps" when connected, else "" (undefined to script).
  std::string protocol();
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
  // The frame's stop step: each stream whose stop was requested closes.
  void stopRequestedStreams();
  // The streams on this connection (ServerStream adds and removes itself;
  // the receive thread finds them by id under the list's lock).
  void addStream(ServerStream* stream);
  // The client's and every stream's script objects join the frame
  // service's keep-alive window.
  void keepAliveForFrame(NetKeepAlive& window);
  void removeStream(ServerStream* stream);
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

  struct DeferredStatus {
    std::string code, level, description, details;
    // A stream's own event (raised on it), else the connection's.
    ServerStream* stream = nullptr;
    std::vector<std::pair<std::string, CommandValue>> extras;
  };
  bool hasStream(ServerStream* stream);
  ServerStream* streamWithId(double id);
  std::mutex deferredMutex_;
  std::vector<DeferredStatus> deferred_;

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
