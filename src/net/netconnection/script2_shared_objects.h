// The script-2 SharedObject class's native entry (class 2106) for local
// objects, over the player's shared-object host (the storage the script-3
// class uses: the same paths, files and failure rules). The class's
// script half calls it by operation number:
//
//   202 find local (name, local path, secure) -> the live object of that
//       identity made by 204, or null;
//   204 create local (new plain object, name, local path, secure) -> bool:
//       the object becomes a shared object (kind 19) whose "data" (kind 20)
//       holds what its file held; refused: false, and the script-2 global
//       "System" hears "SharedObject.Failed" through its onStatus;
//   2 flush (minimum disk space) -> bool; 3 close; 4 size -> bytes of the
//       file a flush writes (0 for no members); 6 clear (the data emptied,
//       the file removed);
//   206 delete all (url) and 207 disk usage (url) -> number, application
//       content only (else nothing: undefined).
//
// Values are encoded in AMF0 (encoding 0), as every script-2 object's
// file is. The objects stay live until the content closes: `closeAll`
// then hands every one's data to the host once more, so what changed
// since its last flush is written.
//
// Remote objects (a server holds their data; the protocol is
// amf::Script2RemoteSharedObject), over a connected script-2 NetConnection
// (script2_net_connection.h):
//
//   203 find remote (name, remote path, persistence, secure) -> the live
//       object of that identity (name without a leading "/", path, secure)
//       made by 205, or null;
//   205 create remote (new plain object, name, remote path, persistence,
//       secure) -> bool: the object becomes a shared object whose empty
//       "data" the server fills; refused (no name, no path, persistence
//       neither boolean nor string, secure from content not loaded over
//       HTTPS, no networking): false and "SharedObject.Failed" to System;
//   0 connect (connection, parameters) -> bool: binds it to the server
//       connection behind a connected NetConnection object and asks the
//       server to use it; 1 send (handler, arguments...) -> bool; 3 close
//       (release; from inside one of its handlers, at the next service
//       pass); 5 fps (sends per second: 0 never, below 0 once a frame).
//
// The server's change lists go to the object's onSync, its statuses to
// onStatus (an "error" nobody took to the connection's), its sends to the
// object's method of that name, each run in the object's security context.
// Changes below "data" (the change tracking flags the members) go to the
// server in the send pass after each frame's service. A persistence string
// makes no local copy here (flush answers false, size 0).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/amf/amf_host.h"
#include "net/netconnection/script_connections.h"
#include "player/core/player/core_player.h"
#include "player/script/shared_object_host.h"

namespace tq {
class CorePlayer;
}
namespace tq::script2 {
struct NativeCallRecord;
class Script2Object;
}  // namespace tq::script2

namespace tq::netconnection {

inline constexpr uint32_t kScript2SharedObjectClass = 2106;

enum Script2SharedObjectOp : uint32_t {
  kScript2SoConnect = 0,
  kScript2SoSend = 1,
  kScript2SoFlush = 2,
  kScript2SoClose = 3,
  kScript2SoSize = 4,
  kScript2SoFps = 5,
  kScript2SoClear = 6,
  kScript2SoFindLocal = 202,
  kScript2SoFindRemote = 203,
  kScript2SoCreateLocal = 204,
  kScript2SoCreateRemote = 205,
  kScript2SoDeleteAll = 206,
  kScript2SoDiskUsage = 207,
};

class Script2SharedObjects final : public Script2SharedObjectTable,
                                   public Script2SharedObjectChanges,
                                   public Script2RemoteObjectTraffic {
 public:
  // Installs itself on the host (and the class's entry, process-wide).
  Script2SharedObjects(CorePlayer* player, SharedObjectHost* host);
  ~Script2SharedObjects() override;
  Script2SharedObjects(const Script2SharedObjects&) = delete;
  Script2SharedObjects& operator=(const Script2SharedObjects&) = delete;

  // The player's thread, inside its entry, before the host closes; the
  // objects' roots go (with write false, after a heap failure, nothing is
  // encoded).
  void closeAll(bool write);

  static void dispatch(script2::NativeCallRecord* r);

  // A change below a live object's data: the object is dirty, so its next
  // flush writes even when the bytes come out the same.
  void sharedObjectCoreChanged(script2::Script2Object* sharedObject) override;
  bool sharedObjectIsRemote(script2::Script2Object* sharedObject) override;

  // The clock (milliseconds) that paces the remote objects' sends.
  void setClock(std::function<double()> nowMs) { nowMs_ = std::move(nowMs); }
  // Script2RemoteObjectTraffic: the player's connections drive the remote
  // objects (ScriptConnections::setScript2RemoteObjects).
  void dispatchRemote(NetConnectionCore* core, uint8_t type, const uint8_t* bytes, uint32_t length) override;
  void serviceRemote() override;
  void remoteConnectionEnded(NetConnectionCore* core) override;
  size_t remoteAwaiting(NetConnectionCore* core) const override;

 private:
  struct Live;
  struct Remote;
  Remote* remoteOf(script2::Script2Object* o) const;
  Remote* remoteById(int32_t id) const;
  void createRemote(script2::NativeCallRecord* r);
  void findRemote(script2::NativeCallRecord* r);
  void remoteOp(Remote& remote, script2::NativeCallRecord* r);
  void closeRemote(Remote& remote);
  void unbind(Remote& remote);
  double now() const { return nowMs_ ? nowMs_() : 0.0; }
  Live* liveOf(script2::Script2Object* o);
  void createLocal(script2::NativeCallRecord* r);
  void findLocal(script2::NativeCallRecord* r);
  // The data body of a live object; false (reported) when it cannot be
  // encoded.
  bool encode(Live& live, std::string& body, bool& wroteAny);
  void refused(script2::NativeCallRecord* r);

  CorePlayer* player_;
  SharedObjectHost* host_;
  amf::AmfHost amfHost_;
  std::vector<std::unique_ptr<Live>> live_;
  std::vector<std::unique_ptr<Remote>> remote_;
  int32_t nextRemoteId_ = 0;
  std::function<double()> nowMs_;
};

}  // namespace tq::netconnection
