// The folder-wide operations behind deleteAll and getDiskUsage.
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "storage/shared_objects/shared_object_core.h"
#include "storage/shared_objects/shared_object_paths.h"

namespace tq {

namespace {

PathString folderPathText(const std::string& s) {
  PathString p;
  p.setUtf8(s.c_str());
  return p;
}

// The path is the listed folder's text, "/" and the entry name, so it can be handed back as the
// folder of the next level. A link to a directory has folder false, which is what keeps the walks
// from descending into it.
struct FolderEntry {
  std::string path;
  bool folder;
};

// One level of the folder; links are entries of their own (never followed).
std::vector<FolderEntry> listFolder(FileSystem& fs, const std::string& folder) {
  std::vector<FolderEntry> out;
  PathString p = folderPathText(folder);
  FileEntry e;
  // findFirst already fills the first entry, hence the do loop. A null enumerator gives an empty
  // list, the same as a folder without entries.
  DirectoryEnumerator* it = fs.findFirst(p, &e);
  if (!it) return out;
  do {
    std::string path = folder + "/" + (e.name.utf8() ? e.name.utf8() : "");
    PathString entry = folderPathText(path);
    out.push_back({path, e.isDirectory != 0 && !fs.isSymbolicLink(entry)});
  } while (fs.findNext(it, &e));
  // Closed before the caller sees the list, so entries are deleted with no enumeration of their
  // folder still open.
  fs.findClose(it);
  return out;
}

bool isBelowRoots(const SharedObjectRoots& roots, const std::string& folder) {
  for (const std::string* root : {&roots.root0, &roots.root1}) {
    // The root itself and the root plus "/" are both refused. With root "/s", "/s/" is too short
    // at 3 bytes, while "/s/a" goes on to the component checks.
    if (root->empty() || folder.size() <= root->size() + 1) continue;
    if (isPathPrefixNoCase(folder, *root + "/") && isPlainRelativePath(folder.substr(root->size() + 1)) &&
        !relativePathClimbsOut(folder.substr(root->size() + 1)))
      return true;
  }
  return false;
}

// Clamps instead of truncating: 3000000000 becomes 2147483647, where a bare cast would not keep
// the value.
int32_t narrowUsage(int64_t v) { return v < 0 ? 0 : v > 2147483647 ? 2147483647 : int32_t(v); }

// The domain folders (root 1 and root 0) of the objects of a URL, by the
// paths of an object named "dummy". "file:///" stands for both local
// sandboxes' folders.
std::vector<std::string> domainFoldersOf(FileSystem& fs, const SharedObjectRoots& roots, const std::string& url) {
  std::vector<std::string> out;
  std::vector<SharedObjectRequest> requests;
  SharedObjectRequest r;
  r.name = "dummy";
  if (url == "file:///") {
    // Only the localWithNetwork flag decides the domain folder of file content: "localhost" for
    // this request, "#localWithNet" for the next. The paths in the two URLs play no part in it.
    r.contentUrl = "file:///local";
    requests.push_back(r);
    r.contentUrl = "file:///localWithNet";
    r.localWithNetwork = true;
    requests.push_back(r);
  } else {
    r.contentUrl = url.rfind("http://a.", 0) == 0 ? "http://" + url.substr(9) : url;
    requests.push_back(r);
  }
  for (const SharedObjectRequest& q : requests) {
    SharedObjectPaths paths;
    // A URL whose paths are refused adds no folder, so deleteAll then removes nothing and the
    // usage is 0.
    if (!buildSharedObjectPaths(fs, roots, q, paths)) continue;
    out.push_back(paths.domainFolder);
    // The same stored domain part in root 0.
    if (roots.root0 != roots.root1) out.push_back(roots.root0 + paths.domainFolder.substr(roots.root1.size()));
  }
  return out;
}

}  // namespace

// Recurses through itself, so the root and protection checks run again at every level, not just
// for the folder first asked for. True means at least one removal reported success.
bool deleteSharedObjectFolder(FileSystem& fs, const SharedObjectRoots& roots, const std::string& folder,
                              bool recursive, const SharedObjectProtection* protection) {
  if (!isBelowRoots(roots, folder)) return false;
  if (protection && isProtectedSharedObjectFolder(roots, *protection, folder)) return false;
  PathString self = folderPathText(folder);
  if (fs.isSymbolicLink(self) || !fs.isDirectory(self)) return false;
  // The |= below evaluates its right side each time; a short-circuiting || would stop deleting
  // after the first success.
  bool any = false;
  for (const FolderEntry& e : listFolder(fs, folder)) {
    PathString p = folderPathText(e.path);
    if (e.folder) {
      if (recursive) any |= deleteSharedObjectFolder(fs, roots, e.path, true, protection);
    } else {
      any |= fs.deleteFile(p);  // a link itself, never what it names
    }
  }
  any |= fs.deletePath(self);
  return any;
}

int64_t sharedObjectDiskUsage(FileSystem& fs, const SharedObjectRoots& roots, const std::string& folder,
                              const std::string* excluded, bool recursive,
                              const SharedObjectProtection* protection) {
  if (!isBelowRoots(roots, folder)) return 0;
  if (protection && isProtectedSharedObjectFolder(roots, *protection, folder)) return 0;
  // A link planted at the folder names files that are not ours.
  PathString self = folderPathText(folder);
  if (fs.isSymbolicLink(self)) return 0;
  int64_t sum = 0;
  for (const FolderEntry& e : listFolder(fs, folder)) {
    PathString p = folderPathText(e.path);
    if (e.folder) {
      if (recursive) sum += sharedObjectDiskUsage(fs, roots, e.path, excluded, true, protection);
      continue;
    }
    if (fs.isSymbolicLink(p)) continue;  // not a file of ours
    // Equal length plus a prefix match amounts to equality without ASCII case.
    if (excluded && e.path.size() == excluded->size() && isPathPrefixNoCase(e.path, *excluded)) continue;
    uint64_t size = 0;
    if (!fs.getFileSize(p, &size)) continue;
    // An empty file adds 1024 and one of 1500 bytes adds 1500.
    sum += size < 1024 ? 1024 : int64_t(size);
  }
  return sum;
}

int32_t SharedObjectManager::diskUsage(const SharedObjectRoots& roots, const std::string& url,
                                       const SharedObjectProtection* protection) {
  int64_t sum = 0;
  std::vector<std::string> seen;
  for (const std::string& folder : domainFoldersOf(files_, roots, url)) {
    bool again = false;
    // A folder that comes up twice is counted once.
    for (const std::string& s : seen) again |= s == folder;
    if (again) continue;
    seen.push_back(folder);
    sum += sharedObjectDiskUsage(files_, roots, folder, nullptr, true, protection);
  }
  return narrowUsage(sum);
}

int32_t SharedObjectManager::deleteAll(const SharedObjectRoots& roots, const std::string& url,
                                       const SharedObjectProtection* protection) {
  for (const std::string& folder : domainFoldersOf(files_, roots, url)) {
    deleteSharedObjectFolder(files_, roots, folder, true, protection);
    // The live objects of that folder write their data again at their next flush.
    for (SharedObjectCore* c = head_; c; c = c->next_) {
      // This is the root 1 folder, so an object is matched on that pass of the loop; the root 0
      // folder matches only when both roots are the same.
      const std::string& d = c->paths().domainFolder;
      if (d.size() == folder.size() && isPathPrefixNoCase(d, folder)) c->markDirty();
    }
  }
  // Measured again after the deletion, so the result is what remains, less the protected folders,
  // which count 0.
  return diskUsage(roots, url, protection);
}

}  // namespace tq
