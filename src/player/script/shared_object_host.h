// The seam between the script-3 SharedObject class and the storage of
// local shared objects: the class encodes and decodes its data object as a
// file body (the object encoding word and the entries) and the host keeps
// the cores that decide what reaches the files. The storage layer fills it
// (storage/shared_objects/player_shared_objects.h); a player without one
// refuses every getLocal (Error 2134).
//
// Handles are small numbers the host hands out, one per live object; the
// same identity (URL, name, local path, secure) gives the same handle while
// the host lives.
#pragma once

#include <cstdint>
#include <string>

namespace tq {

class SharedObjectHost {
 public:
  virtual ~SharedObjectHost() = default;
  struct Opened {
    int32_t handle = -1;  // -1: refused
    bool existing = false;  // a live object: its script object is reused
    std::string body;       // the stored body (empty: no data)
  };
  virtual Opened open(const std::string& contentUrl, bool applicationContent, const std::string& name,
                      const std::string* localPath, bool secure) = 0;
  // The stored body did not decode: the object starts empty and its file is
  // reported damaged and set aside before the next write.
  virtual void refuseBody(int32_t handle, const std::string& reason) = 0;
  // 1 when the file holds the body (written or unchanged), 0 when not.
  virtual int flush(int32_t handle, const std::string& body, bool wroteAny) = 0;
  // The length of the file such a flush writes; 0 for no entries.
  virtual int64_t size(int32_t handle, const std::string& body, bool wroteAny) = 0;
  // A failed encoding: reported, nothing written.
  virtual void encodingFailed(int32_t handle, const std::string& reason) = 0;
  virtual void markDirty(int32_t handle) = 0;
};

}  // namespace tq
