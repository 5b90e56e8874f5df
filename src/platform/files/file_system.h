// The file-system service: the one object through which the player, local
// storage, settings and log code and the script file API reach files and
// directories. Paths are PathStrings in UTF-8. Failures are reported by the
// result and the service's last error (a FileError code), which a successful
// operation never clears; callers clear it with setLastError when needed.
//
// Each player holds one service; a background thread makes its own. The
// service holds no lock and its last error is a plain field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text/path_string.h"

namespace tq {

class PlatformFile;

// Open flags.
enum OpenFlags : uint32_t {
  kOpenRead = 0x01,
  kOpenWrite = 0x02,
  kOpenCreate = 0x10,
  kOpenTruncate = 0x20,
  kOpenAppend = 0x40,
  kOpenTemporary = 0x80,  // ignore the path and open a new temporary file
};

// One entry of a directory enumeration.
struct FileEntry {
  int32_t isDirectory = 0;
  PathString name;
};

// Where appending writers (logs, settings) write. Deleting it closes the file.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Appends the bytes (refused when the file system is nearly full).
  virtual bool writeBytes(const void* data, size_t count) = 0;
};

// Walks one directory, one level deep.
class DirectoryEnumerator {
 public:
  virtual ~DirectoryEnumerator() = default;
  virtual bool next(FileEntry* entry) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  int32_t getLastError() const { return lastError_; }
  void setLastError(int32_t code) { lastError_ = code; }

  // Directories.
  virtual bool getLogsDirectory(PathString& out) = 0;
  virtual bool getStorageDirectory(PathString& out) = 0;
  virtual bool getPlayerDataDirectory(PathString& out) = 0;
  virtual bool getCurrentDirectory(PathString& out) = 0;
  virtual bool getHomeDirectory(PathString& out) = 0;
  virtual bool getUserDirectory(PathString& out) = 0;
  virtual bool getDesktopDirectory(PathString& out) = 0;
  virtual bool getDocumentsDirectory(PathString& out) = 0;
  virtual bool getApplicationSupportDirectory(PathString& out) = 0;
  virtual bool getCachesDirectory(PathString& out) = 0;
  virtual bool getTemporaryDirectory(PathString& out) = 0;

  // Opening.
  virtual PlatformFile* openTemporaryFile() = 0;
  virtual OutputStream* openOutputStream(PathString& path, int mode) = 0;
  virtual PlatformFile* openForReading(PathString& path) = 0;
  virtual PlatformFile* openFile(PathString& path, uint32_t flags) = 0;

  // Queries.
  virtual bool exists(PathString& path) = 0;
  virtual bool isDirectory(PathString& path) = 0;
  virtual bool getFileSize(PathString& path, uint64_t* size) = 0;
  virtual bool getLength(PathString& path, uint64_t* length) = 0;
  virtual bool getFileTimes(PathString& path, double* creationMs, double* modificationMs) = 0;
  virtual int getAccess(PathString& path) = 0;
  virtual bool isHidden(PathString& path) = 0;
  virtual bool isSymbolicLink(PathString& path) = 0;
  virtual bool readSymbolicLink(PathString& path, PathString& out) = 0;
  virtual bool getSpace(PathString& path, double* freeBytes, double* totalBytes) = 0;
  virtual bool getFreeSpace(PathString& path, double* freeBytes) = 0;
  virtual bool getCanonicalPath(PathString& path) = 0;
  virtual bool toNativePath(PathString& path, PathString& out) = 0;
  virtual uint32_t getCreatorCode(PathString& path) = 0;

  // Changes.
  virtual bool createDirectory(PathString& path) = 0;
  virtual bool createParentDirectory(PathString& path) = 0;
  virtual bool deleteFile(PathString& path) = 0;
  virtual bool deletePath(PathString& path) = 0;
  virtual bool deleteTree(PathString& path) = 0;
  virtual bool deleteIfPresent(PathString& path) = 0;
  virtual bool rename(PathString& target, PathString& source) = 0;
  virtual bool copy(PathString& source, PathString& destination, bool overwrite) = 0;
  virtual bool move(PathString& source, PathString& destination, bool overwrite) = 0;
  virtual bool createSymbolicLink(PathString& target, PathString& linkPath) = 0;
  virtual bool redirectStandardError(PathString& path, bool truncate) = 0;

  // Enumeration.
  virtual DirectoryEnumerator* findFirst(PathString& path, FileEntry* entry) = 0;
  virtual bool findNext(DirectoryEnumerator* enumerator, FileEntry* entry) = 0;
  virtual bool findClose(DirectoryEnumerator* enumerator) = 0;
  virtual DirectoryEnumerator* findFirstVolume(FileEntry* entry) = 0;

  // Temporary items.
  virtual bool createTempFile(PathString& out) = 0;
  virtual bool createTempDirectory(PathString& out) = 0;
  virtual bool createTempFileIn(PathString& directory, PathString& out) = 0;
  virtual bool createTempDirectoryIn(PathString& directory, PathString& out) = 0;
  virtual bool makeTemporaryFileName(PathString& out) = 0;

  // File URLs.
  virtual bool pathToFileUrl(PathString& path, PathString& out) = 0;
  virtual bool pathToFileUrlNative(PathString& path, PathString& out) = 0;
  virtual bool fileUrlToPath(PathString& url, PathString& out) = 0;
  virtual bool urlToPath(PathString& url, PathString& out) = 0;

  // Durable replace: after a true result the target holds exactly the bytes
  // and survives a crash or power loss; after a false result (or a crash at
  // any point) the target is what it was before, byte for byte. The bytes go
  // to a new temporary beside the target (created exclusively, so two
  // writers never share one: the target's name with its last two
  // characters replaced by "xx", then "." and the writer's process id and a
  // sequence number), whose data are synced (fdatasync), renamed onto the
  // target, and the folder synced. The target is never deleted first.
  // Missing folders are created, and the folder holding each new one synced
  // so that the new entries last too; 104,857,600 bytes or less free on the
  // volume refuses the write.
  // After a success, temporaries of the same target left by writers that no
  // longer run are removed. A false result sets the last error and, when
  // asked, a line naming the failed step and the system's error.
  bool replaceFile(PathString& target, const void* data, size_t count,
                   std::string* failure = nullptr);
  // The temporary's name without the writer's suffix ("a.sol" -> "a.sxx").
  static std::string replaceTemporaryStem(const std::string& target);

  // The whole of a regular file. A final name that is a link or not a
  // regular file is refused (3006), so a link planted where a file is
  // expected is never read through; a missing file gives 3003.
  bool readWholeFile(PathString& path, std::string& out);

  // Operations implemented once here over the virtual ones:
  // The bytes as a file of their own (mode 1 empties it first, any other
  // mode appends), through the checked append (refused with 104,857,600
  // bytes or less free). False when the open or the write failed.
  bool writeFile(PathString& path, const void* data, size_t count, int mode);
  // Exactly count bytes from the start of the file.
  bool readFileExact(PathString& path, void* buffer, size_t count);
  // The file as UTF-8 text by its byte-order mark: EF BB BF (UTF-8),
  // FE FF and FF FE (UTF-16 big- and little-endian), else the system code
  // page. The text ends at a NUL of its encoding. False when the file cannot
  // be read (readWholeFile's refusals).
  bool readTextFile(PathString& path, std::string& out);
  // Writes (mode 1) or appends the text to the named file of the logs
  // folder; an empty text with an appending mode writes nothing (false).
  bool writeLogFile(const char* name, const std::string& text, int mode);
  // getCanonicalPath repeated until it no longer changes the path (at most
  // 30 passes); the fixed point is written back. False, the path unchanged,
  // when a pass fails or no fixed point is reached.
  bool canonicalizePath(PathString& path);
  // The application-support folder of the user (the id does not change it
  // on this platform).
  bool getAppStorageFolder(PathString& out, const std::string& applicationId);
  // Marks the object as made for one thread's use (0xBDC401CE), or a
  // stretch of work on an object the caller did not make (the tag, then 0
  // after it). No effect on the files; the last tag is kept for checks.
  void attachThread(uint32_t tag) { attachedTag_ = tag; }
  uint32_t attachedTag() const { return attachedTag_; }

  // The steps of replaceFile, each answering 0 or the system's error number
  // (errno). They are virtual so that a test double can fail a chosen one.
  // The temporary and the target are names in the folder open as `folder`;
  // the folder sync also syncs the parent of each folder a replace made.
  virtual int replaceCreateTemporary(int folder, const std::string& name, int* fd);
  virtual int replaceWrite(int fd, const void* data, size_t count);
  virtual int replaceSyncFile(int fd);
  virtual int replaceRename(int folder, const std::string& from, const std::string& to);
  virtual int replaceSyncFolder(int folder);

 private:
  int32_t lastError_ = 0;
  uint32_t attachedTag_ = 0;
};

// The tag of a file-system object made for one thread.
inline constexpr uint32_t kFileSystemThreadTag = 0xBDC401CE;

// The value clamped to [0, 2,147,483,647] (or [0, 4,294,967,295]); true
// when it did not fit.
bool narrowToInt32(int64_t value, int32_t* out);
bool narrowToUint32(int64_t value, uint32_t* out);

}  // namespace tq
