// The player's remote shared objects: fills the API library's host
// (api/library/net/remote_shared_object_host.h) with one protocol object
// (net/amf/remote_shared_object.h) per getRemote identity, bound on
// connect to the NetConnection's core. The player's connections
// (script_connections.h) hand it the shared-object messages the server
// sends, run its send pass after each frame's service and tell it when a
// connection ends; a connection whose objects wait for the server's answer
// holds the headless clock like a call does.
//
// An object bound to a connection is held by it; one that is not goes
// once nobody holds its SharedObject.
//
// Only properties that setProperty or setDirty named are tracked and sent
// (a plain assignment to data is not). A remote object made with a
// persistence string has a local copy, a file the script class keeps
// through the storage host; its body is encoded and read here, because
// its entries carry the tracked properties' change flags.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/library/net/remote_shared_object_host.h"
#include "net/amf/amf_host.h"

namespace tq {
class Collector;
}
namespace tq::script2 {
class Script2Runtime;
}

namespace tq::netconnection {

// The name a server's shared-object message is for (its first value; the
// AMF3 forms, types 15 and 16, after their leading 0 byte); false when the
// message is too damaged to name one. The protocol object checks the rest.
bool remoteSharedObjectMessageName(uint8_t type, const uint8_t* bytes, uint32_t length, std::string* name);

class NetConnectionCore;
class ScriptConnections;

class RemoteSharedObjects final : public RemoteSharedObjectHost {
 public:
  // `nowMs`: the player's clock (milliseconds), which paces the sends.
  RemoteSharedObjects(Collector* collector, script2::Script2Runtime& rt,
                      ScriptConnections& connections, std::function<double()> nowMs);
  ~RemoteSharedObjects() override;
  RemoteSharedObjects(const RemoteSharedObjects&) = delete;
  RemoteSharedObjects& operator=(const RemoteSharedObjects&) = delete;

  int32_t create(Toplevel* toplevel, ScriptObject* owner, ScriptObject* data,
                 const RemoteSharedObjectRequest& request, RemoteSharedObjectEvents* events,
                 bool* existing) override;
  ScriptObject* owner(int32_t id) override;
  bool connect(int32_t id, NetConnectionLink* connection, const std::string* parameters) override;
  bool send(int32_t id, String* handler, const Atom* args, uint32_t argc) override;
  void setFps(int32_t id, double fps) override;
  void close(int32_t id) override;
  void changed(int32_t id, String* name) override;
  void replaceData(int32_t id, ScriptObject* data) override;
  bool encodeLocalCopy(int32_t id, Toplevel* toplevel, uint32_t encoding, std::string& out, bool* wroteAny,
                       std::string* error) override;
  bool decodeLocalCopy(int32_t id, Toplevel* toplevel, const std::string& body, std::string* error) override;

  // From the connections: a server message of a core; the frame's send
  // pass; a core that ended; how many objects of a core wait on the server.
  void dispatch(NetConnectionCore* core, uint8_t type, const uint8_t* bytes, uint32_t length);
  void service();
  void connectionEnded(NetConnectionCore* core);
  size_t awaiting(NetConnectionCore* core) const;
  // Whether the object is bound to a live connection.
  bool connected(int32_t id) const;
  // The player closes: the release step runs (the local copies are
  // written), then every object lets go of its script objects.
  void releaseAll();

  struct Entry;

 private:
  Entry* find(int32_t id) const;
  void detachEnded();
  void unbind(Entry& e);
  void pruneCollected();
  Collector* collector_;
  script2::Script2Runtime& rt_;
  ScriptConnections& connections_;
  std::function<double()> nowMs_;
  amf::AmfHost amfHost_;
  std::vector<std::unique_ptr<Entry>> entries_;
  int32_t nextId_ = 0;
};

}  // namespace tq::netconnection
