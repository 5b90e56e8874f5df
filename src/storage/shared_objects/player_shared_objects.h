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
// At the content's close the class hands in every live object's data once
// more (api_library::closeLiveSharedObjects) and `closeAll` flushes them;
// the destructor flushes what is left with the body last handed in.
//
// Application content's files are written through the player's script
// file-system object (`setScriptFiles`), everything else through the
// player's own.
//
// deleteAll and getDiskUsage answer application content only (over its
// local store), leaving out the protected folders of the player's root
// content (`setRootContent`) and of the reserved vendor domain; preventBackup is the backup-exclusion mark of the
// "#SharedObjects" folders of the local store and of the storage root
// (the stored value where a folder does not exist yet).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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
              const std::string* localPath, bool secure, const std::string* persistenceUri = nullptr) override;
  int32_t find(const std::string& contentUrl, bool applicationContent, const std::string& name,
               const std::string* localPath, bool secure) override;
  void refuseBody(int32_t handle, const std::string& reason) override;
  int flush(int32_t handle, std::string&& body, bool wroteAny) override;
  int64_t size(int32_t handle, std::string&& body, bool wroteAny) override;
  void encodingFailed(int32_t handle, const std::string& reason) override;
  void markDirty(int32_t handle) override;
  int32_t deleteAll(const std::string& url, bool applicationContent) override;
  int32_t diskUsage(const std::string& url, bool applicationContent) override;
  bool preventBackup() override;
  void setPreventBackup(bool value, bool markFolders) override;

  // The reserved vendor domain (a setting; empty: none), whose own pages
  // get no objects outside the application.
  void setReservedVendorDomain(std::string domain) { reservedVendorDomain_ = std::move(domain); }
  // The player's script file-system object (writes of application
  // content's objects); none: the player's own.
  void setScriptFiles(FileSystem* files) { manager_.setScriptFiles(files); }
  // Asked at each deleteAll and getDiskUsage: the player's root content
  // (its URL and whether it is application content; false: none yet),
  // whose folder those leave alone.
  using RootContentSource = std::function<bool(std::string& url, bool& applicationContent)>;
  void setRootContentSource(RootContentSource source) { rootContent_ = std::move(source); }
  // The application's names for linking a folder of an older release
  // (none set: no link).
  void setLegacyFolderNames(LegacyFolderNames names) {
    legacyFolder_ = std::move(names);
    hasLegacyFolder_ = true;
  }

  bool closeAll() { return manager_.closeAll(); }
  SharedObjectManager& manager() { return manager_; }

 private:
  class Body;
  struct Entry;
  Entry* entry(int32_t handle);
  // The roots and paths of an identity; false (reported when no root) when
  // it names no object.
  bool pathsOf(const std::string& contentUrl, bool applicationContent, const std::string& name,
               const std::string* localPath, bool secure, const std::string* persistenceUri,
               SharedObjectPaths& paths);
  int32_t handleOf(const SharedObjectCore* core) const;
  std::vector<std::string> backupFolders();
  SharedObjectProtection protectionFor(const SharedObjectRoots& roots);

  SharedObjectManager manager_;
  std::string appId_, publisherId_;
  std::string reservedVendorDomain_;
  RootContentSource rootContent_;
  LegacyFolderNames legacyFolder_;
  bool hasLegacyFolder_ = false;
  std::vector<std::unique_ptr<Entry>> entries_;
  bool preventBackup_ = false;
};

}  // namespace tq
