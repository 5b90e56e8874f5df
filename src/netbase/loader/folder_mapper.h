#pragma once
// The folders behind "app:" and "app-storage:" URLs, and the open that keeps
// a runtime URL's file inside its folder.
//
// The loader's lexical checks refuse every spelling of "..", but a path
// that is lexically inside can still leave through a symbolic link (a file
// link to "../outside", a linked folder, a link put there after the check).
// So the file is opened with the file classes' containment open
// (platform/files/open_beneath.h): relative to the folder's descriptor, the
// kernel refusing any step of the resolution that leaves it. What is read
// is the descriptor that open gave, so a link swapped in after any check
// cannot redirect it. Relative links that stay inside (to a sibling, into a
// subfolder) still resolve; an absolute link is refused even when it points
// back inside, and so is a loop of links, as for every File.

#include <string>

#include "netbase/url/parsed_url.h"

namespace tq {

class FileSystem;
class PlatformFile;

enum class FolderOpen {
  kOpened,
  kMissing,  // no such file, a component is not a folder, a bad name, a pipe or device
  kOutside,  // the path, through its links, leaves the folder (or loops)
};

// Opens `inside` ('/'-separated, relative to `folder`) for reading. On
// kOpened *fd is a descriptor of the file or folder reached (close-on-exec);
// otherwise *fd is -1.
FolderOpen openInsideFolder(const std::string& folder, const std::string& inside, int* fd);

// "app:/p" is p inside the application folder, "app-storage:/p" p inside
// the storage folder (percent escapes decoded once; a decoded NUL maps to
// nothing). An empty folder maps none of its URLs. Other URLs: none.
class FolderUrlMapper final : public RuntimeUrlMapper {
 public:
  FolderUrlMapper(std::string appFolder, std::string storageFolder);
  bool toNativePath(const char* url, GlintString& path) override;
  bool folderFor(const char* url, std::string& folder, std::string& inside) override;
  const std::string& appFolder() const { return app_; }
  const std::string& storageFolder() const { return storage_; }

 private:
  std::string app_;
  std::string storage_;
};

// What a local stream opens for a URL whose checked native path is `path`:
// a runtime URL its mapper places in a folder is opened inside that folder
// (*outside set when it would leave it); any other URL through the file
// system. Folders are not opened. Null when nothing is opened.
PlatformFile* openLocalFile(FileSystem* files, RuntimeUrlMapper* mapper, const char* url, const std::string& path,
                            bool* outside);

}  // namespace tq
