// The seam between the script-3 SharedObject class and the storage of
// local shared objects: the class encodes and decodes its data object as a
// file body (the object encoding word and the entries) through the host's
// body codec, and the host keeps the cores that decide what reaches the
// files. The storage layer fills it
// (storage/shared_objects/player_shared_objects.h); a player without one
// refuses every getLocal (Error 2134).
//
// Handles are small numbers the host hands out, one per live object; the
// same identity (URL, name, local path, secure) gives the same handle while
// the host lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tq {

class Collector;
class CorePlayer;
class RemoteSharedObjectHost;
class ScriptObject;
class Toplevel;

// The one serializer of data bodies (the network layer's dual-mode AMF
// writer and reader fill it, so files and remote messages encode values
// alike). A player whose host has none refuses every getLocal.
class SharedObjectBodyCodec {
 public:
  virtual ~SharedObjectBodyCodec() = default;
  // The body of data in the encoding (0 or 3) for the owner (the
  // SharedObject). False, with the reason, when a value cannot be encoded
  // (a throwing getter, a name of 65,536 bytes or more, nesting too deep):
  // nothing of it may be stored. *wroteAny: at least one entry written.
  virtual bool encode(Toplevel* toplevel, ScriptObject* owner, ScriptObject* data, uint32_t encoding,
                      std::string& out, bool* wroteAny, std::string* error) = 0;
  // Sets data's properties from a whole body; false, with the reason, when
  // it does not check out to its last byte (data may then hold some
  // values: the caller replaces it).
  virtual bool decode(Toplevel* toplevel, ScriptObject* owner, const std::string& body, ScriptObject* data,
                      uint32_t* encoding, std::string* error) = 0;
};

// The script-2 class's objects of the host's player (filled above the
// player), found again by that class's native entry.
class Script2SharedObjectTable {
 public:
  virtual ~Script2SharedObjectTable() = default;
};

class SharedObjectHost {
 public:
  SharedObjectHost();
  virtual ~SharedObjectHost();
  SharedObjectBodyCodec* bodyCodec() const { return codec_; }
  void setBodyCodec(SharedObjectBodyCodec* codec) { codec_ = codec; }
  // Remote objects over NetConnections (the network layer's, declared in
  // api/library/net/remote_shared_object_host.h); none refuses getRemote.
  RemoteSharedObjectHost* remoteHost() const { return remote_; }
  void setRemoteHost(RemoteSharedObjectHost* remote) { remote_ = remote; }
  Script2SharedObjectTable* script2Objects() const { return script2_; }
  void setScript2Objects(Script2SharedObjectTable* table) { script2_ = table; }
  struct Opened {
    int32_t handle = -1;  // -1: refused
    bool existing = false;  // a live object: its script object is reused
    std::string body;       // the stored body (empty: no data)
  };
  // With a persistence URI: the local copy of the remote object made for
  // that connection URI (its file is named by the URI too, and its
  // entries keep the properties' change flags).
  virtual Opened open(const std::string& contentUrl, bool applicationContent, const std::string& name,
                      const std::string* localPath, bool secure, const std::string* persistenceUri = nullptr) = 0;
  // The handle of the live local object of that identity, -1 when there is
  // none (nothing is made or read).
  virtual int32_t find(const std::string& /*contentUrl*/, bool /*applicationContent*/, const std::string& /*name*/,
                       const std::string* /*localPath*/, bool /*secure*/) {
    return -1;
  }
  // The stored body did not decode: the object starts empty and its file is
  // reported damaged and set aside before the next write.
  virtual void refuseBody(int32_t handle, const std::string& reason) = 0;
  // 1 when the file holds the body (written or unchanged), 0 when not.
  // The host keeps the body (it is taken, not copied: it may be 1 MB).
  virtual int flush(int32_t handle, std::string&& body, bool wroteAny) = 0;
  // The length of the file such a flush writes; 0 for no entries.
  virtual int64_t size(int32_t handle, std::string&& body, bool wroteAny) = 0;
  // A failed encoding: reported, nothing written.
  virtual void encodingFailed(int32_t handle, const std::string& reason) = 0;
  virtual void markDirty(int32_t handle) = 0;
  // deleteAll and getDiskUsage: the bytes left or used by the objects of
  // url; -1 when the caller may not ask (only application content may).
  virtual int32_t deleteAll(const std::string& /*url*/, bool /*applicationContent*/) { return -1; }
  virtual int32_t diskUsage(const std::string& /*url*/, bool /*applicationContent*/) { return -1; }
  // Whether the shared-object folders are kept out of device backups: the
  // stored setting, and with markFolders the mark of each folder that
  // exists (content below the level that knows the mark only stores it).
  virtual bool preventBackup() { return false; }
  virtual void setPreventBackup(bool /*value*/, bool /*markFolders*/) {}

  // The script objects of the live handles, held by collector roots until
  // the content closes: then the class encodes each one's data once more,
  // so values changed after the last flush are written at quit. Keep and
  // release on the player's thread, inside its collector scope.
  void keepLive(Collector* collector, int32_t handle, ScriptObject* object);
  int32_t liveCount() const;
  int32_t liveHandle(int32_t i) const;
  ScriptObject* liveObject(int32_t i) const;
  void releaseLive();

 private:
  struct Live;
  SharedObjectBodyCodec* codec_ = nullptr;
  RemoteSharedObjectHost* remote_ = nullptr;
  Script2SharedObjectTable* script2_ = nullptr;
  std::vector<std::unique_ptr<Live>> live_;
};

// A shared object that could not be made: in the player's own security
// context, the script-2 global "System" object's onStatus hears
// {code "SharedObject.Failed", level "error", description "Could not
// create shared object."} (nothing when it has none).
void reportSharedObjectFailed(CorePlayer& player);

// A worker's player gets a shared-object host of its own when whoever set
// up the main player installed a maker: the worker's thread calls it once
// the worker's script core exists, before its movie loads, and keeps what
// it made until the worker's player has closed; `close` (the player's
// thread, in its entry, before the player closes; once or more) writes
// what changed since the objects' last flush. What it makes
// must not refer to the main player's objects: a worker may end after the
// main player's owner has gone. Main and worker objects of one name share
// one file; each player writes it whole, the last write wins.
class WorkerSharedObjects {
 public:
  virtual ~WorkerSharedObjects() = default;
  virtual SharedObjectHost* host() = 0;
  virtual void close(CorePlayer& worker) = 0;
};
using WorkerSharedObjectsMaker = std::function<std::unique_ptr<WorkerSharedObjects>(CorePlayer& worker)>;
// Any thread; null removes the maker (workers made later have no host and
// refuse getLocal with Error 2134).
void setWorkerSharedObjectsMaker(WorkerSharedObjectsMaker maker);
std::unique_ptr<WorkerSharedObjects> makeWorkerSharedObjects(CorePlayer& worker);

}  // namespace tq
