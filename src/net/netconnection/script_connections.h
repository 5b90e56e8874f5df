// The player's NetConnections as the script class sees them: fills the
// API library's host (api/library/net/net_connection_host.h) over a
// NetConnectionList, and is the player core's network service
// (player/core/player/player_net_service.h): serviceAll each frame,
// closeAllAtShutdown when the player closes. tq-play installs one per
// player.
//
// Each connection has a record here while its core is in the list: the
// adapter the core calls (its client) and the script object's link. A
// record goes after the frame in which its core left the list, and its
// peer hears connectionEnded then; a link whose script object went first
// forgets its peer and closes its core without events.
//
// Headless runs replay the same whatever the network's speed: after a
// frame's service, while a connection waits for the server (a connect in
// progress, or calls whose answers are due) and nothing has arrived, a
// busy token holds the virtual clock. A watcher thread lets go when a
// message or status code arrives or the transport goes down. A connection
// whose wait (the same connect, the same calls due) has lasted 10 s of
// real time holds the clock no more until its state changes: a silent
// server cannot hang a run. The next frame's service stops the watch
// before it touches any connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/library/net/net_connection_host.h"
#include "net/netconnection/net_connection_core.h"
#include "player/core/player/player_net_service.h"

namespace tq::netconnection {

class RemoteSharedObjects;

// The script-2 class's remote shared objects, as the connections drive
// them: the server's shared-object messages of a core, the frame's send
// pass, a core that ended, and how many of a core's objects wait on the
// server (they hold the headless clock like calls).
class Script2RemoteObjectTraffic {
 public:
  virtual void dispatchRemote(NetConnectionCore* core, uint8_t type, const uint8_t* bytes, uint32_t length) = 0;
  virtual void serviceRemote() = 0;
  virtual void remoteConnectionEnded(NetConnectionCore* core) = 0;
  virtual size_t remoteAwaiting(NetConnectionCore* core) const = 0;

 protected:
  ~Script2RemoteObjectTraffic() = default;
};

// A connection's client that is no NetConnectionPeer (the script-2 class
// keeps its own): the connections keep it while its core is in the list
// (the core calls it until then) and tell it once the core has left.
class KeptConnectionClient : public NetConnectionClient {
 public:
  virtual void connectionEnded() = 0;
};

class ScriptConnections final : public NetConnectionHost, public PlayerNetService {
 public:
  ScriptConnections();
  ~ScriptConnections() override;
  ScriptConnections(const ScriptConnections&) = delete;
  ScriptConnections& operator=(const ScriptConnections&) = delete;

  // NetConnectionHost.
  std::unique_ptr<NetConnectionLink> open(NetConnectionPeer* peer) override;
  NetConnectRefusal connect(NetConnectionLink& link, const NetConnectRequest& request) override;
  // PlayerNetService.
  void serviceFrame() override;
  void afterFrameScripts() override;
  void shutdown() override;
  // "NetConnection" on a new script-2 global, its natives served.
  void defineScript2Classes(script2::Script2Runtime& rt, script2::Script2Object* global) override;
  // What carries remote calls over HTTP (the player's URL loading).
  void setRemotingPoster(RemotingPoster* poster) { list_.remotingPoster = poster; }
  // Where each frame's receive work is timed (the player's telemetry).
  void setTelemetry(PlayerTelemetryOutlet* telemetry) { list_.telemetry = telemetry; }

  // The URL access check of connects (unset allows); the player's version
  // text and API version for the connect command.
  std::function<bool(const std::string& url)> urlAllowed;
  int apiVersion = 10;
  // Test seam: the transports of every attempt.
  rtmp::RtmpTransportFactory* transportFactory = nullptr;
  // Test seam: where auto-discovery's requests go (empty: the defaults).
  std::string discoveryBroadcast;
  std::string discoveryMulticast;

  // A connect for a kept client, checked and made as the core's connect
  // does (the URL access check, transport factory and API version are
  // this host's unless the options carry their own): the core, or null
  // when nothing was made; *started is connect's result. `made` hears the
  // core before it connects (a status raised inside connect finds it).
  std::shared_ptr<NetConnectionCore> connectClient(
      std::shared_ptr<KeptConnectionClient> client, const std::string& uri, const std::vector<CommandValue>& args,
      ConnectOptions options, bool* started,
      const std::function<void(const std::shared_ptr<NetConnectionCore>&)>& made);

  NetConnectionList& list() { return list_; }
  // The remote shared objects that hear the server's shared-object
  // messages (remote_shared_objects.h registers itself).
  void setRemoteSharedObjects(RemoteSharedObjects* objects) { remoteObjects_ = objects; }
  // The script-2 ones (script2_shared_objects.h); the script-2 connection's
  // client hands them its core's messages through script2SharedObjectMessage.
  void setScript2RemoteObjects(Script2RemoteObjectTraffic* objects) { script2Objects_ = objects; }
  void script2SharedObjectMessage(NetConnectionCore* core, uint8_t type, const uint8_t* bytes, uint32_t length) {
    if (script2Objects_ && core) script2Objects_->dispatchRemote(core, type, bytes, length);
  }
  // The core behind a script object's link (null when none or not ours).
  std::shared_ptr<NetConnectionCore> coreOf(NetConnectionLink* link) const;
  size_t recordCount() const { return records_.size() + kept_.size(); }

  struct Record;
  struct KeptRecord;
  // How long one unchanged wait may hold the clock (real time).
  int waitLimitMs = 10000;
  // Whether the clock is held for a connection now (tests).
  bool holdingClock();

 private:
  // Ends the records whose core left the list.
  void sweep();
  // Holds the clock for the connections that wait on the server.
  void startWatch();
  void stopWatch();
  void watchLoop();
  NetConnectionList list_;
  std::vector<std::unique_ptr<Record>> records_;
  std::vector<std::unique_ptr<KeptRecord>> kept_;
  RemoteSharedObjects* remoteObjects_ = nullptr;
  Script2RemoteObjectTraffic* script2Objects_ = nullptr;

  // Read by the watcher under watchMutex_ only; the transports and
  // channels stay alive until stopWatch (player thread) returns.
  struct Watch {
    NetConnectionCore* core;
    rtmp::RtmpConnection* transport;
    rtmp::RtmpStream* channel;
    std::chrono::steady_clock::time_point deadline;
  };
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  std::vector<Watch> watches_;
  std::shared_ptr<void> hold_;  // the busy token while watching
  bool watcherEnds_ = false;
  std::thread watcher_;
};

// Command values as AMF0 bytes, one after the other, and back (at most
// `limit` values; false when the bytes are malformed).
std::string amf0Bytes(const std::vector<CommandValue>& values);
bool amf0Values(const std::string& bytes, uint32_t limit, std::vector<CommandValue>* values);

}  // namespace tq::netconnection
