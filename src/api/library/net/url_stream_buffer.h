// The receive buffer of a URLStream: bytes appended as they arrive, read
// from the front while the transfer goes on. In memory by default; a
// disk-backed buffer keeps the bytes in a file of its own in a folder
// beneath the application's cache folder instead, read back from there,
// and removes the file when it goes.
//
// A disk-backed buffer whose file could not be made, or whose write
// failed, refuses the append (false): its owner reports it; nothing is
// dropped unseen. Taken bytes are let go of: the memory copy drops them
// once they are most of it, the file starts again empty once all it holds
// has been read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tq {
class FileSystem;
class PlatformFile;
}  // namespace tq

namespace api::natives {

class URLStreamBuffer {
 public:
  URLStreamBuffer();
  ~URLStreamBuffer();
  URLStreamBuffer(const URLStreamBuffer&) = delete;
  URLStreamBuffer& operator=(const URLStreamBuffer&) = delete;

  // Makes the buffer disk-backed: a new file in `folder` (created when
  // missing). False when the file cannot be made; the buffer stays
  // disk-backed and refuses every append.
  bool openOnDisk(tq::FileSystem* files, const std::string& folder);
  bool diskBacked() const { return disk_; }
  // The file of a disk-backed buffer (empty: none was made).
  const std::string& path() const { return path_; }

  size_t available() const { return end_ - read_; }
  // False when the bytes could not be kept (a disk-backed buffer's write).
  bool append(const uint8_t* bytes, size_t length);
  // Copies `count` unread bytes (at most `available()`) into `out` without
  // taking them; false when the file could not be read.
  bool peek(void* out, size_t count) const;
  // Takes `count` bytes (at most `available()`).
  void consume(size_t count);

  // The folder beneath the application's cache folder where disk-backed
  // buffers of this file system's application keep their files (empty:
  // the file system names no cache or storage folder).
  static std::string diskFolder(tq::FileSystem* files);

 private:
  void closeFile();

  bool disk_ = false;
  std::string memory_;  // memory_.size() == end_ - base_ in memory
  tq::FileSystem* files_ = nullptr;
  tq::PlatformFile* file_ = nullptr;
  std::string path_;
  // Stream offsets: [read_, end_) is unread; base_ is where memory_ starts.
  size_t base_ = 0;
  size_t read_ = 0;
  size_t end_ = 0;
};

}  // namespace api::natives
