// The seam between the script SharedObject class and the remote shared
// objects the network layer runs over a NetConnection: the class makes one
// remote object per getRemote identity, hands it connect, send, fps,
// close and the names setProperty/setDirty changed, and the object calls
// back with change lists, status codes and the handlers other clients
// send. The network layer fills it (net/netconnection/
// remote_shared_objects.h); a player without one refuses getRemote
// (Error 2134).
//
// Everything here runs on the player thread. The host keeps the owner
// (the SharedObject) and its data object rooted while the object lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "vm/core/values/atom.h"

namespace tq {

class ArrayObject;
class NetConnectionLink;
class ScriptObject;
class String;
class Toplevel;

// What the script object hears (the owner is the SharedObject).
class RemoteSharedObjectEvents {
 public:
  virtual ~RemoteSharedObjectEvents() = default;
  // A "sync" event with the change list.
  virtual void sync(ScriptObject* owner, ArrayObject* changeList) = 0;
  // A "netStatus" event with code and level.
  virtual void status(ScriptObject* owner, const std::string& code, const std::string& level) = 0;
  // The server relays another client's send: the handler of the client.
  virtual void message(ScriptObject* owner, String* handler, ArrayObject* args) = 0;
};

struct RemoteSharedObjectRequest {
  std::string name;
  // The remote path ("" for none) and the root URL of the caller's
  // security context, against which it is resolved on connect.
  std::string remotePath;
  std::string rootUrl;
  // 1 persistent, 2 persistent on the server, 4 with a local copy, 8 secure.
  uint32_t flags = 0;
  uint32_t objectEncoding = 3;
  // The player's frame period, the default send interval.
  double framePeriodMs = 1000.0 / 24;
};

class RemoteSharedObjectHost {
 public:
  virtual ~RemoteSharedObjectHost() = default;
  // A number for a new object (-1: refused), or the number of the live
  // one with the same name, remote path and secure flag (*existing true:
  // its owner is reused, whatever persistence it was made with).
  virtual int32_t create(Toplevel* toplevel, ScriptObject* owner, ScriptObject* data,
                         const RemoteSharedObjectRequest& request, RemoteSharedObjectEvents* events,
                         bool* existing) = 0;
  virtual ScriptObject* owner(int32_t id) = 0;
  // False when nothing was sent (no live connection, a URI mismatch).
  virtual bool connect(int32_t id, NetConnectionLink* connection,
                       const std::string* parameters) = 0;
  virtual bool send(int32_t id, String* handler, const Atom* args, uint32_t argc) = 0;
  virtual void setFps(int32_t id, double fps) = 0;
  // Sends what is pending and releases the object at the server.
  virtual void close(int32_t id) = 0;
  // setProperty or setDirty changed the property: it goes at the next send.
  virtual void changed(int32_t id, String* name) = 0;
  // clear replaced the data object.
  virtual void replaceData(int32_t id, ScriptObject* data) = 0;
  // The local copy of an object made with a persistence string: its data
  // as a file body in the encoding (0 or 3), each entry with the
  // property's change flags. False, with the reason, when a value cannot
  // be encoded (nothing of it may be stored).
  virtual bool encodeLocalCopy(int32_t /*id*/, Toplevel* /*toplevel*/, uint32_t /*encoding*/, std::string& /*out*/,
                               bool* /*wroteAny*/, std::string* error) {
    if (error) *error = "no local copies";
    return false;
  }
  // Sets the data from a whole body read back; a property stored with
  // change flags is changed again (it goes at the next send once
  // connected). False, with the reason and nothing tracked, when the body
  // does not check out (the data may then hold some values: the caller
  // replaces them).
  virtual bool decodeLocalCopy(int32_t /*id*/, Toplevel* /*toplevel*/, const std::string& /*body*/,
                               std::string* error) {
    if (error) *error = "no local copies";
    return false;
  }
  // Runs once, inside the player's collector scope, just before the
  // objects are released: the script class writes the local copies there,
  // while their change flags still exist, so no close path has to encode
  // them before it releases the objects.
  void setBeforeRelease(std::function<void()> step) { beforeRelease_ = std::move(step); }

 protected:
  void runBeforeRelease() {
    if (std::function<void()> step = std::exchange(beforeRelease_, nullptr)) step();
  }
  void dropBeforeRelease() { beforeRelease_ = nullptr; }

 private:
  std::function<void()> beforeRelease_;
};

}  // namespace tq

namespace api::natives {
// What every remote object of the script class hears ("sync" and
// "netStatus" events on the SharedObject, sends as calls on its client);
// it keeps no state.
tq::RemoteSharedObjectEvents& remoteSharedObjectEvents();
}  // namespace api::natives
