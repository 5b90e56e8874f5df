// MediaByteSource: what file playback reads a file through. A source can be
// read by the playback's reading thread while the network side appends at its
// end, so each carries a recursive lock and a saved read position: the reader
// brackets a pass with lock(restore) / unlock(save) and keeps its place across
// the appends made in between; the appender locks without restoring, seeks to
// the end and writes.
//
// Four kinds: a paged in-memory buffer (pages of 256 KiB that never move, at
// most 16,384 of them; a write that would pass them fails and writes
// nothing), a temporary file, a file opened by path (read-only), and a window
// that bounds reads to one box of an MP4 file.
//
// Every operation reports failure by its result; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/sync/critical_section.h"
#include "platform/text/path_string.h"

namespace tq {

class FileSystem;
class PlatformFile;

class MediaByteSource {
 public:
  enum Whence { kFromCurrent = 0, kFromStart = 1, kFromEnd = 2 };

  MediaByteSource() = default;
  MediaByteSource(const MediaByteSource&) = delete;
  MediaByteSource& operator=(const MediaByteSource&) = delete;
  virtual ~MediaByteSource() = default;

  // With restore: records the position when none is saved, else seeks to it.
  virtual void lock(bool restore);
  // With save: records the current position; then releases the lock.
  virtual void unlock(bool save);
  virtual bool open() = 0;
  // Other whence values leave the position and fail.
  virtual bool seek(int64_t offset, int whence, int64_t* newPosition) = 0;
  virtual bool read(void* buffer, size_t count, size_t* countRead) = 0;
  virtual bool write(const void* buffer, size_t count) = 0;
  virtual bool tell(int64_t* position) = 0;
  virtual bool size(int64_t* size) = 0;
  virtual bool isOpen() = 0;
  virtual int64_t savedPosition() const { return savedPosition_; }
  virtual bool isWindow() const { return false; }

 protected:
  PlainCriticalSection lock_;
  int64_t savedPosition_ = -1;
};

class PagedMemoryByteSource final : public MediaByteSource {
 public:
  static constexpr int64_t kPageSize = 262144;
  static constexpr int64_t kMaxPages = 16384;

  PagedMemoryByteSource();
  ~PagedMemoryByteSource() override;

  bool open() override;
  bool seek(int64_t offset, int whence, int64_t* newPosition) override;
  bool read(void* buffer, size_t count, size_t* countRead) override;
  bool write(const void* buffer, size_t count) override;
  bool tell(int64_t* position) override;
  bool size(int64_t* size) override;
  bool isOpen() override { return opened_; }

 private:
  std::unique_ptr<std::unique_ptr<uint8_t[]>[]> pages_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  bool opened_ = true;
};

// Shared by the two file kinds: operations go to the open file. Small reads
// (the box walk reads its fields a few bytes at a time) are served from a
// read-ahead buffer of the bytes that follow, one system read per 64 KiB
// instead of one per field; a write drops it, large reads go to the file.
class FileBackedByteSource : public MediaByteSource {
 public:
  ~FileBackedByteSource() override;
  bool seek(int64_t offset, int whence, int64_t* newPosition) override;
  bool read(void* buffer, size_t count, size_t* countRead) override;
  bool write(const void* buffer, size_t count) override;
  bool tell(int64_t* position) override;
  bool size(int64_t* size) override;
  bool isOpen() override { return file_ != nullptr; }

 protected:
  void closeFile();
  PlatformFile* file_ = nullptr;

 private:
  static constexpr size_t kReadAhead = 64 * 1024;
  std::unique_ptr<uint8_t[]> readAhead_;
  int64_t readAheadStart_ = 0;
  size_t readAheadLength_ = 0;
};

class TempFileByteSource final : public FileBackedByteSource {
 public:
  explicit TempFileByteSource(FileSystem* fileSystem) : fileSystem_(fileSystem) {}
  bool open() override;
  // Closes an open file, then opens a new temporary one.
  bool reopen();

 private:
  FileSystem* fileSystem_;
};

class PathFileByteSource final : public FileBackedByteSource {
 public:
  PathFileByteSource(FileSystem* fileSystem, const PathString& path)
      : path_(path), fileSystem_(fileSystem) {}
  // A file the player opened beforehand (its name resolved and checked
  // there): `open` takes the descriptor instead of opening the path again.
  PathFileByteSource(FileSystem* fileSystem, const PathString& path, int openedDescriptor)
      : path_(path), fileSystem_(fileSystem), descriptor_(openedDescriptor) {}
  ~PathFileByteSource() override;
  bool open() override;
  bool write(const void*, size_t) override { return false; }

 private:
  PathString path_;
  FileSystem* fileSystem_;
  int descriptor_ = -1;
};

// Bounds reads to [inner position at construction, + length). Made and used
// by one thread inside a lock of its inner source.
class WindowByteSource final : public MediaByteSource {
 public:
  WindowByteSource(MediaByteSource* parent, int64_t length);

  void lock(bool restore) override { inner_->lock(restore); }
  void unlock(bool save) override { inner_->unlock(save); }
  bool open() override { return inner_->open(); }
  bool seek(int64_t offset, int whence, int64_t* newPosition) override {
    return inner_->seek(offset, whence, newPosition);
  }
  // A read that would pass the end moves the position by count, reads
  // nothing and fails.
  bool read(void* buffer, size_t count, size_t* countRead) override;
  bool write(const void* buffer, size_t count) override { return inner_->write(buffer, count); }
  bool tell(int64_t* position) override { return inner_->tell(position); }
  bool size(int64_t* size) override { return inner_->size(size); }
  bool isOpen() override { return inner_->isOpen(); }
  bool isWindow() const override { return true; }
  int64_t end() const { return end_; }
  MediaByteSource* inner() const { return inner_; }

 private:
  int64_t end_ = 0;
  MediaByteSource* inner_;
};

}  // namespace tq
