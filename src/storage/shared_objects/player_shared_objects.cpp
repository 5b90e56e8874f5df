/*
 * Turns an object's identity (content URL, name, local path, secure flag) into paths and matches
 * these to a live core in the manager. Opening an unknown identity creates an entry that pairs the
 * encoded bytes with a new core, and the entry's index is the handle for later calls. Flush and
 * size first replace the stored bytes, then let the core work on them. Folder-wide calls bypass
 * the entries and go to the manager or the file system. The entries must outlive the last flush,
 * since a core writes from its entry's body.
 */
#include "storage/shared_objects/player_shared_objects.h"

#include "platform/files/file_system.h"
#include "platform/files/platform_file_system.h"

namespace tq {

// The body as the script side encoded it. Reading keeps the stored bytes
// (the script side decodes and checks the values and calls refuseBody
// when they do not decode); only the encoding word is checked here.
class PlayerSharedObjects::Body final : public SharedObjectBody {
 public:
  bool write(std::string& out, bool* wroteAny, std::string*) override {
    if (bytes.empty())
      out.append(4, '\0');
    else
      out += bytes;  // (a conditional expression would copy the body once more)
    *wroteAny = any;
    return true;
  }
  size_t sizeHint() const override { return bytes.empty() ? 4 : bytes.size(); }
  bool read(const uint8_t* body, size_t size, std::string* error) override {
    // The size test comes first so that the four byte reads stay in bounds. The word is
    // big-endian: 00 00 00 03 passes, 00 00 00 01 is refused.
    if (size < 4 || body[0] || body[1] || body[2] || (body[3] != 0 && body[3] != 3)) {
      if (error) *error = "unknown object encoding";
      reset();
      return false;
    }
    bytes.assign(reinterpret_cast<const char*>(body), size);
    // The encoding word alone takes 4 bytes, so a body of 4 has no entries and a longer one does.
    any = size > 4;
    return true;
  }
  void reset() override {
    bytes.clear();
    any = false;
  }
  std::string bytes;
  bool any = false;
};

// The manager deletes the core; the entry owns the body, to which the core keeps a plain pointer.
struct PlayerSharedObjects::Entry {
  Body body;
  SharedObjectCore* core = nullptr;
};

PlayerSharedObjects::PlayerSharedObjects(FileSystem& files, SharedObjectReporter* reporter, std::string appId,
                                         std::string publisherId)
    : manager_(files, reporter), appId_(std::move(appId)), publisherId_(std::move(publisherId)) {}

// The flush reads the bodies in entries_, so it cannot be left to the manager's destructor, which
// runs after entries_ is gone.
PlayerSharedObjects::~PlayerSharedObjects() {
  manager_.closeAll();
  manager_.destroyAll();
}

// Handles are indexes into entries_, which is appended to but not shortened, so a handle stays
// valid for this object's life. A negative or too large one gives null.
PlayerSharedObjects::Entry* PlayerSharedObjects::entry(int32_t handle) {
  if (handle < 0 || size_t(handle) >= entries_.size()) return nullptr;
  return entries_[size_t(handle)].get();
}

bool PlayerSharedObjects::pathsOf(const std::string& contentUrl, bool applicationContent, const std::string& name,
                                  const std::string* localPath, bool secure, const std::string* persistenceUri,
                                  SharedObjectPaths& paths) {
  SharedObjectRoots roots;
  if (applicationContent) {
    if (!applicationLocalStore(manager_.files(), appId_, publisherId_, roots)) {
      manager_.report("shared object " + name + " cannot be created: no local store for this application id");
      return false;
    }
  } else if (!manager_.storageRoots(roots)) {
    manager_.report("shared object " + name + " cannot be created: no storage folder");
    return false;
  }
  SharedObjectRequest request;
  request.contentUrl = contentUrl;
  request.name = name;
  request.secure = secure;
  request.applicationContent = applicationContent;
  request.reservedVendorDomain = reservedVendorDomain_;
  if (hasLegacyFolder_) request.legacyFolder = &legacyFolder_;
  if (localPath) {
    request.hasLocalPath = true;
    request.localPath = *localPath;
  }
  if (persistenceUri) {
    request.hasPersistenceUri = true;
    request.persistenceUri = *persistenceUri;
  }
  std::string why;
  return buildSharedObjectPaths(manager_.files(), roots, request, paths, &why);
}

int32_t PlayerSharedObjects::handleOf(const SharedObjectCore* core) const {
  for (size_t i = 0; core && i < entries_.size(); ++i)
    if (entries_[i] && entries_[i]->core == core) return int32_t(i);
  return -1;
}

int32_t PlayerSharedObjects::find(const std::string& contentUrl, bool applicationContent, const std::string& name,
                                  const std::string* localPath, bool secure) {
  SharedObjectPaths paths;
  if (!pathsOf(contentUrl, applicationContent, name, localPath, secure, nullptr, paths)) return -1;
  return handleOf(manager_.find(paths.key, secure, true));
}

SharedObjectHost::Opened PlayerSharedObjects::open(const std::string& contentUrl, bool applicationContent,
                                                   const std::string& name, const std::string* localPath,
                                                   bool secure, const std::string* persistenceUri) {
  Opened out;
  SharedObjectPaths paths;
  if (!pathsOf(contentUrl, applicationContent, name, localPath, secure, persistenceUri, paths)) return out;
  // An object already open is shared: its handle goes back with existing set and no body. With a
  // persistence URI the lookup asks for a non-local core, in line with the flags set below.
  if (const int32_t known = handleOf(manager_.find(paths.key, secure, !persistenceUri)); known >= 0) {
    out.handle = known;
    out.existing = true;
    return out;
  }
  // Held on the heap, so that the body address given to the core stays good when entries_ grows.
  auto e = std::make_unique<Entry>();
  // A secure local object gets 1 | 4 | 8 = 13; one with a persistence URI that is not secure gets
  // 1.
  uint16_t flags = kSharedObjectPersistent | (persistenceUri ? 0 : kSharedObjectLocal) |
                   (secure ? kSharedObjectSecure : 0);
  e->core = new SharedObjectCore(manager_, paths, flags, &e->body);
  e->core->load();
  out.body = e->body.bytes;
  out.handle = int32_t(entries_.size());
  entries_.push_back(std::move(e));
  return out;
}

void PlayerSharedObjects::refuseBody(int32_t handle, const std::string& reason) {
  if (Entry* e = entry(handle)) e->core->refuseLoaded(reason);
}

int PlayerSharedObjects::flush(int32_t handle, std::string&& body, bool wroteAny) {
  Entry* e = entry(handle);
  if (!e) return 0;
  // The body stays here after the call, so closeAll or the destructor can flush it without the
  // script side.
  e->body.bytes = std::move(body);
  e->body.any = wroteAny;
  return e->core->flush();
}

int64_t PlayerSharedObjects::size(int32_t handle, std::string&& body, bool wroteAny) {
  Entry* e = entry(handle);
  if (!e) return 0;
  // Measuring also replaces the stored body: nothing is written now, but a later closeAll would
  // write these bytes.
  e->body.bytes = std::move(body);
  e->body.any = wroteAny;
  return e->core->size();
}

// The stored body is left alone, so the one last handed in is what a flush at close would write.
// An unknown handle is still reported, with a question mark for the name.
void PlayerSharedObjects::encodingFailed(int32_t handle, const std::string& reason) {
  Entry* e = entry(handle);
  manager_.report("shared object " + (e ? e->core->paths().storedName : std::string("?")) +
                  " cannot be encoded: " + reason);
}

void PlayerSharedObjects::markDirty(int32_t handle) {
  if (Entry* e = entry(handle)) e->core->markDirty();
}

SharedObjectProtection PlayerSharedObjects::protectionFor(const SharedObjectRoots& roots) {
  SharedObjectProtection vendorOnly;
  vendorOnly.vendorDomain = reservedVendorDomain_;
  // A root outside the application keeps its objects in the storage
  // roots, which these operations over the local store never reach.
  std::string url;
  bool application = false;
  // The order matters: the source must be set before it is called, and must answer before its
  // application flag counts.
  if (!rootContent_ || !rootContent_(url, application) || !application) return vendorOnly;
  SharedObjectRequest root;
  root.contentUrl = url;
  root.applicationContent = application;
  root.reservedVendorDomain = reservedVendorDomain_;
  return sharedObjectProtectionFor(manager_.files(), roots, root);
}

int32_t PlayerSharedObjects::deleteAll(const std::string& url, bool applicationContent) {
  SharedObjectRoots roots;
  if (!applicationContent || !applicationLocalStore(manager_.files(), appId_, publisherId_, roots)) return -1;
  const SharedObjectProtection protection = protectionFor(roots);
  return manager_.deleteAll(roots, url, &protection);
}

int32_t PlayerSharedObjects::diskUsage(const std::string& url, bool applicationContent) {
  SharedObjectRoots roots;
  if (!applicationContent || !applicationLocalStore(manager_.files(), appId_, publisherId_, roots)) return -1;
  const SharedObjectProtection protection = protectionFor(roots);
  return manager_.diskUsage(roots, url, &protection);
}

std::vector<std::string> PlayerSharedObjects::backupFolders() {
  std::vector<std::string> out;
  SharedObjectRoots store, storage;
  if (isValidStoreId(appId_) && applicationLocalStore(manager_.files(), appId_, publisherId_, store))
    out.push_back(store.root0 + "/#SharedObjects");
  if (manager_.storageRoots(storage)) out.push_back(storage.root0 + "/#SharedObjects");
  return out;
}

bool PlayerSharedObjects::preventBackup() {
  auto* platform = dynamic_cast<PlatformFileSystem*>(&manager_.files());
  bool all = true;
  // One unmarked folder makes the answer false. With one folder marked and the other missing, the
  // stored value decides; it also stands in when the file system is not a PlatformFileSystem.
  for (const std::string& folder : backupFolders()) {
    PathString p;
    p.setUtf8(folder.c_str());
    const bool exists = manager_.files().isDirectory(p);
    all = all && (exists && platform ? platform->isExcludedFromBackup(p) : preventBackup_);
  }
  return all;
}

void PlayerSharedObjects::setPreventBackup(bool value, bool markFolders) {
  // Stored before the early return, so preventBackup can answer with it even when no folder was
  // marked.
  preventBackup_ = value;
  auto* platform = dynamic_cast<PlatformFileSystem*>(&manager_.files());
  if (!platform || !markFolders) return;
  for (const std::string& folder : backupFolders()) {
    PathString p;
    p.setUtf8(folder.c_str());
    if (manager_.files().isDirectory(p)) platform->setExcludedFromBackup(p, value);
  }
}

}  // namespace tq
