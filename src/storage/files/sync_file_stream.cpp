#include "storage/files/sync_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/file_errors.h"
#include "platform/files/open_beneath.h"

namespace tq {

namespace {

int systemFlagsOf(uint32_t flags) {
  bool r = flags & kOpenRead, w = flags & kOpenWrite;
  int out = r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  if (flags & kOpenCreate) out |= O_CREAT;
  if (flags & kOpenTruncate) out |= O_TRUNC;
  // Append mode seeks to the end before each write itself (the position
  // must follow), so O_APPEND is not used.
  return out;
}

// Reads at the offset from the descriptor itself, so a file another writer
// grew or cut reads as it is now.
bool readAt(int fd, int64_t offset, void* buffer, size_t count, size_t* got) {
  ssize_t n;
  do {
    n = pread(fd, buffer, count, offset);
  } while (n < 0 && errno == EINTR);
  *got = n > 0 ? size_t(n) : 0;
  return n >= 0;
}

// How many of a stream's bytes one look at the free space covers: a file
// system fills up to this much later than a check before every block would
// see, for a system call saved per 4 KB written.
constexpr uint64_t kRoomCheckBytes = uint64_t(1) << 20;

std::string parentOfPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

SyncFileStream::SyncFileStream(FileSystem* files, FileStreamOwner* owner)
    : files_(files), owner_(owner), buffer_(new uint8_t[kStreamBlockSize]) {}

SyncFileStream::~SyncFileStream() { close(); }

int32_t openStreamFile(FileSystem* files, const std::string& path, uint32_t flags, const std::string& folder,
                       int* fd) {
  *fd = -1;
  if (!isValidOpenFlags(flags) || (flags & kOpenTemporary)) return kFileIllegalPath;
  if (int32_t bad = checkPathName(path)) return bad;
  const bool confined = !folder.empty();
  std::string relative;
  if (confined) {
    // The check before making folders; the open below is the binding one.
    if (!realPathIsWithin(folder, path)) return kFileAccessDenied;
    // The name below the folder as given, so that the open itself meets
    // every link on the way; a path reaching the folder another way is
    // taken by its real path.
    std::string top = folder, item = path;
    if (!(item.size() >= top.size() && item.compare(0, top.size(), top) == 0 &&
          (item.size() == top.size() || item[top.size()] == '/'))) {
      resolveRealPath(folder, top);
      resolveRealPath(path, item);
    }
    relative = item.substr(std::min(item.size(), top.size()));
  }
  if (flags & kOpenWrite) {
    if (confined && !realPathIsWithin(folder, parentOfPath(path))) return kFileAccessDenied;
    PathString parent(path.c_str());
    files->createParentDirectory(parent);
  }
  int opened = -1;
  int32_t error = confined ? openBeneath(folder, relative, systemFlagsOf(flags), 0666, &opened)
                           : openChecked(path, systemFlagsOf(flags), 0666, &opened);
  if (error == 0) {
    struct stat st;
    if (fstat(opened, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(opened);
      error = kFileNotAFile;
    }
  }
  if (error) {
    files->setLastError(error);
    return error;
  }
  *fd = opened;
  return 0;
}

int32_t SyncFileStream::open(const std::string& path, uint32_t flags, const std::string& folder) {
  close();
  pendingError_ = 0;
  int fd = -1;
  if (int32_t error = openStreamFile(files_, path, flags, folder, &fd)) return error;
  adopt(new PlatformFile(files_, fd, PathString(path.c_str())), flags);
  return 0;
}

void SyncFileStream::adopt(PlatformFile* file, uint32_t flags) {
  close();
  handle_.reset(file);
  flags_ = flags;
  position_ = 0;
  cursor_ = end_ = 0;
  dirty_ = false;
  pendingError_ = 0;
  refreshSize();
  if (flags & kOpenAppend) position_ = size_;
  handle_->seek(position_, PlatformFile::kFromStart, nullptr);
}

int32_t SyncFileStream::handleError() const {
  int32_t error = handle_ ? handle_->getLastError() : 0;
  // A refusal for lack of free space sets no error of its own.
  return error ? error : kFileNoSpace;
}

// Writes at the offset through the descriptor itself (a single call per
// piece, the file's own length kept by the system), once more than
// PlatformFile::kMinimumFreeBytes are free on the file's file system.
int32_t SyncFileStream::writeAt(int64_t offset, const void* buffer, size_t count) {
  if (roomChecked_ < count) {
    struct statvfs vfs;
    if (fstatvfs(handle_->descriptor(), &vfs) != 0) return kFileNoSpace;
    const double free = double(vfs.f_bavail) * double(vfs.f_frsize);
    if (free <= PlatformFile::kMinimumFreeBytes) return kFileNoSpace;
    roomChecked_ = std::min<uint64_t>(uint64_t(free - PlatformFile::kMinimumFreeBytes), kRoomCheckBytes);
    roomChecked_ = std::max<uint64_t>(roomChecked_, count);
  }
  roomChecked_ -= count;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(handle_->descriptor(), bytes + done, count - done, offset + int64_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errnoToFileError(n < 0 ? errno : ENOSPC);
    done += size_t(n);
  }
  return 0;
}

int32_t SyncFileStream::takePendingError() {
  int32_t error = pendingError_;
  pendingError_ = 0;
  return error;
}

void SyncFileStream::refreshSize() {
  // From the descriptor: another writer may have changed the file.
  struct stat st;
  if (handle_ && fstat(handle_->descriptor(), &st) == 0) size_ = st.st_size;
}

uint32_t SyncFileStream::bytesAvailable() {
  if (!handle_ || !(flags_ & kOpenRead)) return 0;
  if (position_ >= size_) refreshSize();
  int64_t left = size_ - position_;
  if (left <= 0) return 0;
  return left > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(left);
}

int32_t SyncFileStream::flush() {
  if (!dirty_) return 0;
  uint32_t count = cursor_;
  int64_t start = bufferStart();
  dirty_ = false;
  cursor_ = end_ = 0;
  if (flags_ & kOpenAppend) {
    refreshSize();
    start = size_;
    position_ = size_ + count;
  }
  if (int32_t error = writeAt(start, buffer_.get(), count)) {
    position_ -= count;
    return error;
  }
  // The bytes are the system's now and visible to every reader; no sync
  // to the disk per block (that would cost a device flush each 4 KB).
  size_ = std::max(size_, start + int64_t(count));
  return 0;
}

void SyncFileStream::runDeferredFlush() {
  flushPosted_ = false;
  if (!handle_) return;
  if (int32_t error = flush()) {
    pendingError_ = error;
    if (owner_) owner_->flushFailed(this, error);
  }
}

int32_t SyncFileStream::readBytes(void* buffer, size_t count) {
  if (!handle_ || !(flags_ & kOpenRead)) return kStreamNotOpen;
  if (bytesAvailable() < count) return kStreamEndOfFile;
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t before = position_;
  while (count > 0) {
    if (dirty_) {
      if (int32_t error = flush()) return error;
    }
    if (cursor_ == end_) {
      cursor_ = end_ = 0;
      const int fd = handle_->descriptor();
      if (count > kStreamBlockSize) {
        // Straight into the caller's memory.
        size_t got = 0;
        while (got < count) {
          size_t n = 0;
          if (!readAt(fd, position_ + int64_t(got), out + got, count - got, &n) || n == 0) {
            position_ = before;
            refreshSize();
            return kStreamEndOfFile;
          }
          got += n;
        }
        position_ += int64_t(count);
        return 0;
      }
      size_t want = kStreamBlockSize - size_t(position_ % kStreamBlockSize);
      size_t n = 0;
      if (!readAt(fd, position_, buffer_.get(), want, &n) || n == 0) {
        // The file was cut under the stream: nothing is consumed.
        position_ = before;
        refreshSize();
        return kStreamEndOfFile;
      }
      end_ = uint32_t(n);
    }
    size_t take = std::min<size_t>(end_ - cursor_, count);
    std::memcpy(out, buffer_.get() + cursor_, take);
    cursor_ += uint32_t(take);
    position_ += int64_t(take);
    out += take;
    count -= take;
  }
  return 0;
}

int32_t SyncFileStream::writeBytes(const void* buffer, size_t count) {
  if (!handle_ || !(flags_ & kOpenWrite)) return kStreamNotOpen;
  if (int32_t error = takePendingError()) return error;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    if (dirty_ && count > kStreamBlockSize) {
      if (int32_t error = flush()) return error;
    }
    if (!dirty_) {
      cursor_ = 0;
      end_ = kStreamBlockSize - uint32_t(position_ % kStreamBlockSize);
      if (count > kStreamBlockSize) {
        if (flags_ & kOpenAppend) {
          refreshSize();
          position_ = size_;
        }
        if (int32_t error = writeAt(position_, in, count)) return error;
        end_ = 0;
        position_ += int64_t(count);
        size_ = std::max(size_, position_);
        return 0;
      }
    }
    size_t take = std::min<size_t>(end_ - cursor_, count);
    std::memcpy(buffer_.get() + cursor_, in, take);
    cursor_ += uint32_t(take);
    dirty_ = true;
    position_ += int64_t(take);
    size_ = std::max(size_, position_);
    in += take;
    count -= take;
    if (cursor_ == end_) {
      if (int32_t error = flush()) return error;
    }
  }
  if (dirty_ && !flushPosted_ && owner_) {
    flushPosted_ = true;
    owner_->postFlush(this);
  }
  return 0;
}

int32_t SyncFileStream::setPosition(uint64_t position) {
  if (!handle_) return kStreamNotOpen;
  if (flags_ & kOpenAppend) return kStreamInvalidCall;
  if (int32_t error = takePendingError()) return error;
  if (int32_t error = flush()) return error;
  const int64_t target = position > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(position);
  const int64_t start = bufferStart();
  if (end_ > 0 && target >= start && target - start < int64_t(end_)) {
    cursor_ = uint32_t(target - start);
    position_ = target;
    return 0;
  }
  cursor_ = end_ = 0;
  int64_t now = 0;
  if (!handle_->seek(target, PlatformFile::kFromStart, &now)) return handleError();
  position_ = now;
  refreshSize();
  return 0;
}

int32_t SyncFileStream::truncate() {
  if (!handle_ || !(flags_ & kOpenWrite)) return kStreamNotOpen;
  if (int32_t error = flush()) return error;
  cursor_ = end_ = 0;
  if (!handle_->seek(position_, PlatformFile::kFromStart, nullptr) || !handle_->truncate()) return handleError();
  refreshSize();
  return 0;
}

int32_t SyncFileStream::close() {
  if (!handle_) return 0;
  int32_t error = flush();
  if (!error) error = takePendingError();
  handle_.reset();
  flags_ = 0;
  pendingError_ = 0;
  return error;
}

}  // namespace tq
