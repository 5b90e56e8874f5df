// An open file. It keeps its own position and length beside the descriptor,
// so reads, writes, seeks and truncation behave alike wherever the
// descriptor stands; the descriptor is moved only when the two differ or
// after an error. Belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files/file_system.h"
#include "platform/text/path_string.h"

namespace tq {

class PlatformFile : public OutputStream {
 public:
  // Takes the descriptor; the handle is moved to the end, the position is 0.
  PlatformFile(FileSystem* owner, int fd, const PathString& path);
  ~PlatformFile() override;
  PlatformFile(const PlatformFile&) = delete;
  PlatformFile& operator=(const PlatformFile&) = delete;

  // Seek origins.
  enum Origin { kFromCurrent = 0, kFromStart = 1, kFromEnd = 2 };

  bool getPosition(int64_t* out) const;
  bool getLength(int64_t* out) const;
  // The position may lie beyond the length; a position before the start
  // fails with 2038 and resets the position to 0.
  bool seek(int64_t offset, int origin, int64_t* out);
  // Reading at or beyond the end gives count 0 and true.
  bool read(void* buffer, size_t size, size_t* count);
  // The same read, made only when it need not wait for the device (the
  // bytes are in the system's file cache): otherwise *ready is false and
  // nothing is read, also where the system cannot tell. A read that finds
  // part of the bytes there takes that part.
  bool readIfReady(void* buffer, size_t size, size_t* count, bool* ready);
  const PathString& getPath() const { return path_; }
  int32_t getLastError() const { return lastError_; }
  // Cuts the file at the position.
  bool truncate();
  // Writes only when more than 100 MiB are free on the file's file system.
  bool writeChecked(const void* buffer, size_t count);
  bool flush();
  bool appendChecked(const void* buffer, size_t count);
  // Writes at the position (extending the file after a seek beyond its end).
  bool write(const void* buffer, size_t count);
  // Writes at the end of the file.
  bool append(const void* buffer, size_t count);
  void setDeleteOnClose(bool flag) { deleteOnClose_ = flag; }

  bool writeBytes(const void* data, size_t count) override { return appendChecked(data, count); }

  int descriptor() const { return fd_; }
  FileSystem* owner() const { return owner_; }

  static constexpr double kMinimumFreeBytes = 104857600.0;

 private:
  bool moveHandle(int64_t to);
  bool fail(int error);
  bool enoughSpace();

  FileSystem* owner_;
  int fd_;
  PathString path_;
  bool deleteOnClose_ = false;
  int64_t position_ = 0;
  int64_t handlePosition_ = 0;
  int64_t length_ = 0;
  int32_t lastError_ = 0;
};

// A set of open flags is valid when read or write is set, create, truncate,
// append and temporary come only with write, and no other bit is set.
bool isValidOpenFlags(uint32_t flags);

// The common open behind the service's open operations: a new file, or null
// with the service's last error set (3001, 3003, 3006 or 2038; invalid flags
// and platform failures with sufficient rights leave it untouched).
PlatformFile* openWithFlags(FileSystem* service, PathString& path, uint32_t flags);

// The name form of makeTemporaryFileName and of files opened with
// kOpenTemporary: "temp.XXXXXX" in the temporary directory.
inline constexpr const char kTemporaryFilePrefix[] = "temp.";

// Creates "<directory>/<prefix>XXXXXX" with the Xs made unique by the system:
// a file (mode 0600; with keepFd it stays open and its descriptor is handed
// over) or a directory (mode 0700). The name goes to *name.
bool createUniqueItem(const char* directory, const char* prefix, bool isDirectory,
                      std::string* name, int* keepFd);

// Creates a uniquely named "GlintTmp.XXXXXX" file (mode 0600) or directory
// (mode 0700) in the directory. With keepFd, a created file stays open and
// its descriptor is handed over instead of being reopened by name later.
bool makeTempItem(FileSystem* service, PathString& directory, PathString& out, bool isDirectory,
                  int* keepFd = nullptr);

}  // namespace tq
