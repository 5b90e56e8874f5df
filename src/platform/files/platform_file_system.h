// The file-system service of this platform: POSIX calls and std::filesystem,
// with the standard folders taken from XDG and HOME.
//
// Folders (each may be redirected through the environment, which tests use):
//   home            $HOME (else the password database)
//   documents       $XDG_DOCUMENTS_DIR, else $HOME/Documents
//   desktop         $XDG_DESKTOP_DIR, else $HOME/Desktop
//   caches          $XDG_CACHE_HOME, else $HOME/.cache
//   app support     $XDG_DATA_HOME, else $HOME/.local/share
//   storage         <app support>/<application name>
//   temporary       $TMPDIR, else /tmp
//   player data     <temporary>/.kelvo-<uid>/Glint_Player, private to the user
#pragma once

#include <string>

#include "platform/files/file_system.h"

namespace tq {

class PlatformFileSystem : public FileSystem {
 public:
  // The application bundle is a folder given at start-up.
  // The application name becomes a folder name (getStorageDirectory): one
  // that isValidApplicationFolderName refuses gives no storage folder.
  explicit PlatformFileSystem(std::string applicationName = "tq", std::string bundlePath = ".");
  ~PlatformFileSystem() override = default;

  bool getLogsDirectory(PathString& out) override;
  bool getStorageDirectory(PathString& out) override;
  bool getPlayerDataDirectory(PathString& out) override;
  bool getCurrentDirectory(PathString& out) override;
  bool getHomeDirectory(PathString& out) override;
  bool getUserDirectory(PathString& out) override;
  bool getDesktopDirectory(PathString& out) override;
  bool getDocumentsDirectory(PathString& out) override;
  bool getApplicationSupportDirectory(PathString& out) override;
  bool getCachesDirectory(PathString& out) override;
  bool getTemporaryDirectory(PathString& out) override;

  PlatformFile* openTemporaryFile() override;
  OutputStream* openOutputStream(PathString& path, int mode) override;
  PlatformFile* openForReading(PathString& path) override;
  PlatformFile* openFile(PathString& path, uint32_t flags) override;

  bool exists(PathString& path) override;
  bool isDirectory(PathString& path) override;
  bool getFileSize(PathString& path, uint64_t* size) override;
  bool getLength(PathString& path, uint64_t* length) override;
  bool getFileTimes(PathString& path, double* creationMs, double* modificationMs) override;
  int getAccess(PathString& path) override;
  bool isHidden(PathString& path) override;
  bool isSymbolicLink(PathString& path) override;
  bool readSymbolicLink(PathString& path, PathString& out) override;
  bool getSpace(PathString& path, double* freeBytes, double* totalBytes) override;
  bool getFreeSpace(PathString& path, double* freeBytes) override;
  bool getCanonicalPath(PathString& path) override;
  bool toNativePath(PathString& path, PathString& out) override;
  uint32_t getCreatorCode(PathString& path) override;

  bool createDirectory(PathString& path) override;
  bool createParentDirectory(PathString& path) override;
  bool deleteFile(PathString& path) override;
  bool deletePath(PathString& path) override;
  bool deleteTree(PathString& path) override;
  bool deleteIfPresent(PathString& path) override;
  bool rename(PathString& target, PathString& source) override;
  bool copy(PathString& source, PathString& destination, bool overwrite) override;
  bool move(PathString& source, PathString& destination, bool overwrite) override;
  bool createSymbolicLink(PathString& target, PathString& linkPath) override;
  bool redirectStandardError(PathString& path, bool truncate) override;

  DirectoryEnumerator* findFirst(PathString& path, FileEntry* entry) override;
  bool findNext(DirectoryEnumerator* enumerator, FileEntry* entry) override;
  bool findClose(DirectoryEnumerator* enumerator) override;
  DirectoryEnumerator* findFirstVolume(FileEntry* entry) override;

  bool createTempFile(PathString& out) override;
  bool createTempDirectory(PathString& out) override;
  bool createTempFileIn(PathString& directory, PathString& out) override;
  bool createTempDirectoryIn(PathString& directory, PathString& out) override;
  bool makeTemporaryFileName(PathString& out) override;

  bool pathToFileUrl(PathString& path, PathString& out) override;
  bool pathToFileUrlNative(PathString& path, PathString& out) override;
  bool fileUrlToPath(PathString& url, PathString& out) override;
  bool urlToPath(PathString& url, PathString& out) override;

  // The existence test with the directory answer (null when not wanted).
  bool existsWithKind(PathString& path, bool* isDirectory);
  bool getBundlePath(PathString& out);
  // Marks a file or folder for backup tools to leave out (an extended
  // attribute, "user.exclude-from-backup"); false where the file system
  // keeps no such attributes.
  bool setExcludedFromBackup(PathString& path, bool excluded);
  bool isExcludedFromBackup(PathString& path);

 private:
  bool removeItem(const std::string& path, int32_t* code);
  bool moveItem(const std::string& source, const std::string& destination, int32_t* code);
  bool removeExisting(PathString& path);

  std::string applicationName_;
  std::string bundlePath_;
};

// An application id fit to be a folder name: 1 to 212 ASCII letters,
// digits, "." and "-", and not made of dots alone ("." and ".." would name
// the folder itself or its parent).
bool isValidApplicationFolderName(const std::string& id);

}  // namespace tq
