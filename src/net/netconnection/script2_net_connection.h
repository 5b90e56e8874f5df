// The script-2 NetConnection class's native entry (class 2100). The
// class's object is a plain object its constructor marked as a connection
// (kind 15, "contentType" "application/x-gcs", "isConnected" false); its
// prototype carries "proxyType" "none" and the natives 0 to 10:
//
//   0 connect (uri, ...) -> bool: null (or undefined) makes the local
//     connection at once: "isConnected" true and "NetConnection.Connect.Success"
//     to the object's onStatus. Any other URI goes to the player's
//     connections (`ScriptConnections`, the script core's connection host)
//     as a `NetConnectionCore` with this object as its client, the further
//     arguments after the connect command object: true when it started.
//     The server's answer comes at a later frame's service; what the core
//     raises (".Success", ".Failed", ".Rejected", ".Closed", with the info
//     object it gives) reaches the object's onStatus, "isConnected"
//     following the core. A player without connections fails it ("uri"
//     set, "NetConnection.Connect.Failed", level "error").
//   1 close: "uri" undefined, "isConnected" false,
//     "NetConnection.Connect.Closed"; the connection's streams lose their
//     cores, a server connection's transport sends what was queued and
//     closes. Nothing from inside a status handler of the same connection.
//   2 call (name, responder, arguments...): over a server connection, the
//     call with the arguments; an object responder gets a transaction
//     number, and the answer calls its onResult or onStatus (an "_error"
//     it does not handle is raised on the connection). Nothing on the
//     local connection.
//   3 addHeader (name, mustUnderstand, value): a remoting connection's
//     header; nothing elsewhere.
//   4 connectedProxyType, 5 usingTLS: null, then while connected the
//     transport's ("none", "HTTP", "HTTPS", "CONNECT"; its TLS flag).
//   6 protocol: the transport's protocol while connected, else undefined.
//   7, 8 nearID, farID and 9, 10 nearNonce, farNonce: empty strings (no
//     peer glue).
//   200 (the constructor's work) turns a plain object (the first argument,
//     or the new object of a construction) into a connection object.
//
// A connected object's native peer is its `Script2Connection`, freed by the
// object's destroy callback (which ends its streams and closes its core
// silently), by close, or once its core has left the player's list (the
// transport went down: "Closed" or "Failed" was heard). An error status
// nobody handled reaches the global "System" object's onStatus. The
// server's calls on the client call the object's method of that name with
// the call's values; its return value is the answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/library/net/net_connection_host.h"
#include "gc/collector/gc_object.h"
#include "script2/objects/value.h"

namespace tq {
class CorePlayer;
}
namespace tq::script2 {
struct NativeCallRecord;
class Script2Object;
class Script2Runtime;
}  // namespace tq::script2

namespace tq::netconnection {

class NetConnectionCore;
class Script2ServerClient;
namespace script2_connection {
void connectServer(script2::NativeCallRecord* r, CorePlayer& player, script2::Script2Object* self,
                   const std::string& uri);
}

inline constexpr uint32_t kScript2NetConnectionClass = 2100;
inline constexpr uint8_t kScript2NetConnectionKind = 15;

enum Script2NetConnectionOp : uint32_t {
  kScript2NcConnect = 0,
  kScript2NcClose = 1,
  kScript2NcCall = 2,
  kScript2NcAddHeader = 3,
  kScript2NcConnectedProxyType = 4,
  kScript2NcUsingTls = 5,
  kScript2NcProtocol = 6,
  kScript2NcNearId = 7,
  kScript2NcFarId = 8,
  kScript2NcNearNonce = 9,
  kScript2NcFarNonce = 10,
  kScript2NcConstruct = 200,
};

// A stream made on a script-2 connection: told when the connection ends
// (closed, or its object collected); the stream then has no core.
class Script2ConnectionStream {
 public:
  virtual void connectionEnded() = 0;

 protected:
  ~Script2ConnectionStream() = default;
};

// The connection behind a connected script-2 object: the local one (the
// link the stream host opens local streams on) or a server connection
// (its core).
class Script2Connection final : public NetConnectionLink {
 public:
  Script2Connection(CorePlayer* player, script2::Script2Object* shadow);
  ~Script2Connection() override;
  Script2Connection(const Script2Connection&) = delete;
  Script2Connection& operator=(const Script2Connection&) = delete;

  // NetConnectionLink: a local connection sends nothing.
  bool call(const std::string&, std::shared_ptr<NetCallAnswer>, const std::string&) override {
    return false;
  }
  void addHeader(const std::string&, bool, const std::string&) override {}
  void close() override;
  bool connected() override;
  std::string uri() override { return core_ ? uri_ : std::string("null"); }
  std::string protocol() override;
  std::string connectedProxyType() override;
  // The server connection's core (null for the local connection).
  NetConnectionCore* serverCore() const { return core_.get(); }
  const std::shared_ptr<NetConnectionCore>& sharedServerCore() const { return core_; }

  void addStream(Script2ConnectionStream* s) { streams_.push_back(s); }
  void removeStream(Script2ConnectionStream* s);
  // The connection's object while it lives.
  script2::Script2Object* shadow() const;
  CorePlayer* player() const { return player_; }
  // The status dispatch of the connection: `info` to its object's
  // onStatus; an "error" nobody handled goes on to System's onStatus.
  // True when a handler was called.
  bool raiseStatus(const script2::Script2Value& info, bool error);
  bool inStatusDispatch() const { return inStatusDispatch_ > 0; }

 private:
  friend void endScript2Connection(Script2Connection* c, bool report);
  friend void script2_connection::connectServer(script2::NativeCallRecord* r, CorePlayer& player,
                                               script2::Script2Object* self, const std::string& uri);
  friend class Script2ServerClient;
  // "isConnected" of the object as the core has it.
  void syncConnected();
  CorePlayer* player_;
  std::string uri_;
  std::shared_ptr<NetConnectionCore> core_;
  std::shared_ptr<Script2ServerClient> client_;
  GCRoot<GCWeakRef> shadow_;
  std::vector<Script2ConnectionStream*> streams_;
  int inStatusDispatch_ = 0;
};

// The connection a script-2 object stands for: a connection object (kind
// 15) that is connected; null otherwise.
Script2Connection* script2ConnectionOf(script2::Script2Object* o);

// Serves class 2100 for the whole process (more calls change nothing).
void installScript2NetConnection();
void script2NetConnectionDispatch(script2::NativeCallRecord* r);

// Makes "NetConnection" on `global`: its constructor (method 200 of the
// class) and a prototype with "proxyType" and the natives 0 to 10 under
// their names. For whatever builds a player's script-2 globals.
void defineScript2NetConnectionClass(script2::Script2Runtime& rt, script2::Script2Object* global);

// Calls method `name` of `target` with the arguments, through the player's
// script-2 call path (first argument first; the result is dropped). False,
// and nothing called, when `target` has no function of that name.
// With `result`, the function's return value is stored there.
bool callScript2Method(CorePlayer& player, script2::Script2Object* target, const char* name,
                       const script2::Script2Value* args, uint32_t argc,
                       script2::Script2Value* result = nullptr);

// A status info object {code, level, description (when not empty)} of the
// global class "Object".
script2::Script2Value script2StatusInfo(script2::Script2Runtime& rt, const char* code,
                                        const char* level, const char* description);

}  // namespace tq::netconnection
