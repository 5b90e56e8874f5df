// The synchronous file stream behind FileStream.open: reads and writes
// through one 4,096-byte buffer aligned to the file's 4,096-byte blocks
// (requests above 4,096 bytes bypass it), written bytes reaching the file
// at the latest when the owner's message queue next runs the flush the
// stream posts, or at the next read, position change, truncate or close.
//
// A deferred flush that fails has no script to throw into: the stream
// keeps the error, tells the owner (which dispatches "ioError"), and the
// next write, position change or close reports it.
//
// Results are 0 or an error number: 2029 no open stream for the access,
// 2030 end of file, 2037 a position change in append mode, else the file
// error of the failing system call. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/file_system.h"
#include "platform/files/platform_file.h"

namespace tq {

inline constexpr int32_t kStreamNotOpen = 2029;
inline constexpr int32_t kStreamEndOfFile = 2030;
inline constexpr int32_t kStreamInvalidCall = 2037;
inline constexpr uint32_t kStreamBlockSize = 4096;

class SyncFileStream;

// The open both streams make: the parents of a file opened for writing are
// made first (inside the folder when one is given: then the file must lie
// in it by real path and is opened beneath it). 0 and *fd a descriptor of a
// regular file, or an error number (the service's last error is set).
int32_t openStreamFile(FileSystem* files, const std::string& path, uint32_t flags, const std::string& folder,
                       int* fd);

// What the stream asks of its owner.
class FileStreamOwner {
 public:
  virtual ~FileStreamOwner() = default;
  // Run stream->runDeferredFlush() from the message queue later.
  virtual void postFlush(SyncFileStream* stream) = 0;
  // A deferred flush failed with the error ("ioError").
  virtual void flushFailed(SyncFileStream* stream, int32_t error) = 0;
};

class SyncFileStream {
 public:
  SyncFileStream(FileSystem* files, FileStreamOwner* owner);
  ~SyncFileStream();
  SyncFileStream(const SyncFileStream&) = delete;
  SyncFileStream& operator=(const SyncFileStream&) = delete;

  // Opens the path with the open flags (kOpenRead...). With a folder, the
  // path must lie inside it by real path (its folders made inside it).
  int32_t open(const std::string& path, uint32_t flags, const std::string& folder = std::string());
  // Takes an open file (tests, and callers that opened it themselves).
  void adopt(PlatformFile* file, uint32_t flags);

  bool isOpen() const { return handle_ != nullptr; }
  uint32_t openFlags() const { return flags_; }

  uint32_t bytesAvailable();
  int32_t readBytes(void* buffer, size_t count);
  int32_t writeBytes(const void* buffer, size_t count);
  uint64_t position() const { return uint64_t(position_); }
  int32_t setPosition(uint64_t position);
  int32_t truncate();
  // Closes; a pending flush error, or the last flush's, is the result.
  int32_t close();

  // The owner's queue runs this for a posted flush.
  void runDeferredFlush();
  bool flushPosted() const { return flushPosted_; }

 private:
  int32_t flush();
  int32_t handleError() const;
  int32_t writeAt(int64_t offset, const void* buffer, size_t count);
  int32_t takePendingError();
  void refreshSize();
  int64_t bufferStart() const { return position_ - int64_t(cursor_); }

  FileSystem* files_;
  FileStreamOwner* owner_;
  std::unique_ptr<PlatformFile> handle_;
  uint32_t flags_ = 0;
  int64_t position_ = 0;
  int64_t size_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t cursor_ = 0;
  uint32_t end_ = 0;
  bool dirty_ = false;
  bool flushPosted_ = false;
  int32_t pendingError_ = 0;
  // Bytes this stream may still write before it asks the system again how
  // much room is left.
  uint64_t roomChecked_ = 0;
};

}  // namespace tq
