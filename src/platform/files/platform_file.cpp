#include "platform/files/platform_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/file_errors.h"

namespace tq {

PlatformFile::PlatformFile(FileSystem* owner, int fd, const PathString& path)
    : owner_(owner), fd_(fd), path_(path) {
  off_t end = lseek(fd_, 0, SEEK_END);
  handlePosition_ = length_ = end < 0 ? 0 : end;
}

PlatformFile::~PlatformFile() {
  if (fd_ >= 0) close(fd_);
  if (deleteOnClose_) {
    const char* p = path_.utf8();
    if (p && *p) unlink(p);  // the result is of no use to anyone here
  }
}

bool PlatformFile::fail(int error) {
  lastError_ = errnoToFileError(error);
  return false;
}

bool PlatformFile::moveHandle(int64_t to) {
  if (lseek(fd_, to, SEEK_SET) < 0) return fail(errno);
  handlePosition_ = to;
  return true;
}

bool PlatformFile::getPosition(int64_t* out) const {
  *out = position_;
  return true;
}

bool PlatformFile::getLength(int64_t* out) const {
  *out = length_;
  return true;
}

bool PlatformFile::seek(int64_t offset, int origin, int64_t* out) {
  int64_t base = origin == kFromStart ? 0 : origin == kFromEnd ? length_ : position_;
  int64_t target;
  bool bad = __builtin_add_overflow(base, offset, &target) || target < 0;
  if (bad) {
    lastError_ = kFileIoError;
    position_ = 0;
    if (out) *out = 0;
    return false;
  }
  position_ = target;
  lastError_ = 0;
  if (out) *out = target;
  return true;
}

bool PlatformFile::read(void* buffer, size_t size, size_t* count) {
  int32_t previous = lastError_;
  lastError_ = 0;
  *count = 0;
  if (position_ >= length_) return true;
  if ((previous || handlePosition_ != position_) && !moveHandle(position_)) return false;
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(errno);
  *count = size_t(n);
  position_ += n;
  handlePosition_ += n;
  return true;
}

bool PlatformFile::readIfReady(void* buffer, size_t size, size_t* count, bool* ready) {
  int32_t previous = lastError_;
  lastError_ = 0;
  *count = 0;
  *ready = true;
  if (position_ >= length_) return true;
  if ((previous || handlePosition_ != position_) && !moveHandle(position_)) return false;
  iovec part{buffer, size};
  ssize_t n;
  do {
    // At the descriptor's own offset (-1), which it moves as read(2) does.
    n = ::preadv2(fd_, &part, 1, -1, RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
      *ready = false;
      return true;
    }
    return fail(errno);
  }
  *count = size_t(n);
  position_ += n;
  handlePosition_ += n;
  return true;
}

bool PlatformFile::write(const void* buffer, size_t count) {
  int32_t previous = lastError_;
  lastError_ = 0;
  if (length_ < position_) {
    // After a seek beyond the end: extend the file up to the position.
    if (ftruncate(fd_, position_) != 0) return fail(errno);
    length_ = position_;
    if (!moveHandle(position_)) return false;
  } else if ((previous || handlePosition_ != position_) && !moveHandle(position_)) {
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Keep the object's view in step with what reached the file, and make
      // the next call move the handle first.
      position_ += int64_t(done);
      handlePosition_ = -1;
      off_t end = lseek(fd_, 0, SEEK_END);
      if (end >= 0) length_ = end;
      return fail(n < 0 ? errno : ENOSPC);
    }
    done += size_t(n);
  }
  position_ += int64_t(count);
  off_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) return fail(errno);
  handlePosition_ = length_ = end;
  return true;
}

bool PlatformFile::append(const void* buffer, size_t count) {
  lastError_ = 0;
  off_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) return fail(errno);
  position_ = handlePosition_ = length_ = end;
  return write(buffer, count);
}

bool PlatformFile::truncate() {
  lastError_ = 0;
  if (ftruncate(fd_, position_) != 0) return fail(errno);
  handlePosition_ = -1;  // the descriptor is not moved: seek before the next use
  length_ = position_;
  return true;
}

bool PlatformFile::flush() {
  lastError_ = 0;
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return fail(errno);
  return true;
}

bool PlatformFile::enoughSpace() {
  // The file system that holds the open file itself, which also serves
  // anonymous files that have no path.
  struct statvfs vfs;
  if (fstatvfs(fd_, &vfs) != 0) return false;
  return double(vfs.f_bavail) * double(vfs.f_frsize) > kMinimumFreeBytes;
}

bool PlatformFile::writeChecked(const void* buffer, size_t count) {
  return enoughSpace() && write(buffer, count);
}

bool PlatformFile::appendChecked(const void* buffer, size_t count) {
  return enoughSpace() && append(buffer, count);
}

bool isValidOpenFlags(uint32_t flags) {
  if (!(flags & (kOpenRead | kOpenWrite))) return false;
  if ((flags & (kOpenCreate | kOpenTruncate | kOpenAppend | kOpenTemporary)) &&
      !(flags & kOpenWrite))
    return false;
  return (flags & ~uint32_t(0xF3)) == 0;
}

namespace {
int accessModeOf(uint32_t flags) {
  bool r = flags & kOpenRead, w = flags & kOpenWrite;
  return r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
}
}  // namespace

PlatformFile* openWithFlags(FileSystem* service, PathString& path, uint32_t flags) {
  if (!isValidOpenFlags(flags)) return nullptr;
  PathString opened(path);
  if (flags & kOpenTemporary) {
    // A new temporary file of the form makeTemporaryFileName gives, kept
    // open from its creation on (instead of being closed and opened again by
    // name) so that no one can swap another file in under its name.
    PathString dir;
    std::string name;
    int fd = -1;
    if (!service->getTemporaryDirectory(dir) || !dir.utf8() ||
        !createUniqueItem(dir.utf8(), kTemporaryFilePrefix, false, &name, &fd))
      return nullptr;
    opened.setUtf8(name.c_str());
    if (accessModeOf(flags) != O_RDWR) {
      int again = open(opened.utf8(), accessModeOf(flags) | O_CLOEXEC | O_NOFOLLOW);
      close(fd);
      if (again < 0) return nullptr;
      fd = again;
    }
    return new PlatformFile(service, fd, opened);
  }
  const char* p = opened.utf8();
  if (!p) return nullptr;
  // A name of the old colon-separated form is taken as it is: rewriting it
  // into an absolute path would let outside names escape where they point.
  struct stat st;
  bool exists = stat(p, &st) == 0;
  int fd = -1;
  if (exists && S_ISDIR(st.st_mode)) {
    service->setLastError(kFileNotAFile);
    return nullptr;
  }
  if (exists && (flags & kOpenTruncate)) {
    fd = open(p, accessModeOf(flags) | O_TRUNC | O_CLOEXEC);
  } else if (!exists && (flags & kOpenCreate)) {
    fd = open(p, accessModeOf(flags) | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      service->setLastError(kFileIoError);
      return nullptr;
    }
    exists = true;
  } else if (exists) {
    fd = open(p, accessModeOf(flags) | O_CLOEXEC);
  }
  if (fd >= 0) return new PlatformFile(service, fd, path);
  if (!exists) {
    service->setLastError(kFileNotFound);
    return nullptr;
  }
  // No descriptor: when the rights were there it was a platform failure.
  int need = ((flags & kOpenRead) ? R_OK : 0) | ((flags & kOpenWrite) ? W_OK : 0);
  if (access(p, need) == 0) return nullptr;
  service->setLastError(kFileAccessDenied);
  return nullptr;
}

bool createUniqueItem(const char* directory, const char* prefix, bool isDirectory,
                      std::string* name, int* keepFd) {
  *name = directory;
  if (name->empty() || name->back() != '/') *name += '/';
  *name += prefix;
  *name += "XXXXXX";
  if (isDirectory) return mkdtemp(name->data()) != nullptr;  // mode 0700
  // mkostemp creates the file with mode 0600 and opens it exclusively.
  const int fd = mkostemp(name->data(), O_CLOEXEC);
  if (fd < 0) return false;
  if (keepFd)
    *keepFd = fd;
  else
    close(fd);
  return true;
}

bool makeTempItem(FileSystem* service, PathString& directory, PathString& out, bool isDirectory,
                  int* keepFd) {
  const char* dir = directory.utf8();
  std::string name;
  if (!dir || !createUniqueItem(dir, "GlintTmp.", isDirectory, &name, keepFd)) {
    service->setLastError(kFileIoError);
    return false;
  }
  out.setUtf8(name.c_str());
  return true;
}

}  // namespace tq
