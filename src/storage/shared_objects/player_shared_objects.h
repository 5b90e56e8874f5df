// The shared-object host of one player: the script-3 SharedObject class's
// requests (player/script/shared_object_host.h) served by a
// SharedObjectManager over the player's file-system object. The class
// hands in the encoded body of its data at every flush, size and close;
// the core compares it with the file and writes only changes.
//
// Application content keeps its objects in the application's local store,
// named by the application id (and publisher id) given here; an id that
// is not a safe folder name refuses every such object. Other content uses
// the player's storage roots.
//
// At the end (`closeAll`, and the destructor) each object is flushed with
// the body last handed in: data changed after their last flush, size or
// close are not seen there (the class does not yet encode at player
// close).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/script/shared_object_host.h"
#include "storage/shared_objects/shared_object_core.h"

namespace tq {

class PlayerSharedObjects final : public SharedObjectHost {
 public:
  PlayerSharedObjects(FileSystem& files, SharedObjectReporter* reporter, std::string appId = std::string(),
                      std::string publisherId = std::string());
  ~PlayerSharedObjects() override;

  Opened open(const std::string& contentUrl, bool applicationContent, const std::string& name,
              const std::string* localPath, bool secure) override;
  void refuseBody(int32_t handle, const std::string& reason) override;
  int flush(int32_t handle, const std::string& body, bool wroteAny) override;
  int64_t size(int32_t handle, const std::string& body, bool wroteAny) override;
  void encodingFailed(int32_t handle, const std::string& reason) override;
  void markDirty(int32_t handle) override;

  bool closeAll() { return manager_.closeAll(); }
  SharedObjectManager& manager() { return manager_; }

 private:
  class Body;
  struct Entry;
  Entry* entry(int32_t handle);

  SharedObjectManager manager_;
  std::string appId_, publisherId_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace tq
