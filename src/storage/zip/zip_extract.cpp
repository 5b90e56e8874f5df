#include "storage/zip/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/open_beneath.h"
#include "platform/files/platform_file.h"

namespace tq::zip {
namespace {

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// A link target taken from the link's folder (components below the
// extraction folder) stays inside it by text; since no link is ever
// followed on the way to an entry, the text is what the link resolves by.
bool linkStaysInside(const std::vector<std::string>& linkFolder, const std::string& target) {
  if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) return false;
  size_t depth = linkFolder.size();
  for (const std::string& c : components(target)) {
    if (c == ".") continue;
    if (c == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

// Gathers the 8 KiB pieces into larger writes: one system call a piece
// costs more than the inflation that made it.
class FdSink final : public DataSink {
 public:
  FdSink(Extractor& owner, int fd) : owner_(owner), fd_(fd) { buffer_.reserve(kBuffer); }
  bool put(const uint8_t* bytes, size_t count) override {
    if (buffer_.size() + count > kBuffer && !flush()) return false;
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    return true;
  }
  bool flush() {
    if (buffer_.empty()) return true;
    error = owner_.writeAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return error == 0;
  }
  int error = 0;

 private:
  static constexpr size_t kBuffer = 256 * 1024;
  Extractor& owner_;
  int fd_;
  std::vector<uint8_t> buffer_;
};

void setTimes(int dirFd, const std::string& leaf, int fd, const CentralEntry& entry) {
  int64_t t = timeFromDos(entry.dosDate, entry.dosTime);
  if (t < 0) return;
  struct timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
  if (fd >= 0)
    futimens(fd, times);
  else
    utimensat(dirFd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

bool entryNameIsSafe(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
  if (checkPathName(name) != 0) return false;
  for (const std::string& c : components(name))
    if (c == "..") return false;
  return true;
}

bool Extractor::open(const std::string& folder) {
  if (folderFd_ >= 0) close(folderFd_);
  folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folderFd_ >= 0;
}

Extractor::~Extractor() {
  if (folderFd_ >= 0) close(folderFd_);
}

int Extractor::writeAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

double Extractor::freeBytes(int fd) {
  struct statvfs vfs;
  if (fstatvfs(fd, &vfs) != 0) return -1;
  return double(vfs.f_bavail) * double(vfs.f_frsize);
}

// The folder that holds the entry's last component, opened (and, with
// create, made) one component at a time from the extraction folder without
// following a link; -1 when a component is a link, no folder, or fails.
int Extractor::openParent(const std::string& name, std::string* leaf, bool create) {
  std::vector<std::string> parts = components(name);
  if (parts.empty()) return -1;
  *leaf = parts.back();
  parts.pop_back();
  int fd = dup(folderFd_);
  for (const std::string& c : parts) {
    if (c == ".") continue;
    if (create && mkdirat(fd, c.c_str(), 0755) != 0 && errno != EEXIST) {
      close(fd);
      return -1;
    }
    int next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    if (next < 0) return -1;
    fd = next;
  }
  return fd;
}

ExtractResult Extractor::extract(const uint8_t* archive, size_t size, const CentralEntry& entry) {
  if (folderFd_ < 0 || !entryNameIsSafe(entry.name)) return ExtractResult::kSkipped;
  std::string leaf;
  bool folder = flagsAreFolder(entry.flags);
  bool link = flagsAreLink(entry.flags);

  EntrySpan span;
  bool located = locateEntry(archive, size, entry, span);
  if (folder || entry.name.back() == '/') {
    int parent = openParent(entry.name + "/.", &leaf, true);
    if (parent < 0) return ExtractResult::kSkipped;
    setTimes(parent, ".", -1, entry);
    close(parent);
    return ExtractResult::kCounted;
  }
  // A stored empty file has no data but is still a file.
  bool empty = located && entry.method == 0 && span.compressedSize == 0 && span.uncompressedSize == 0;
  if (!located || (span.compressedSize == 0 && !empty) || (entry.method != 0 && entry.method != 8))
    return ExtractResult::kSkipped;

  int dirFd = openParent(entry.name, &leaf, true);
  if (dirFd < 0) return ExtractResult::kSkipped;
  if (leaf == ".") {
    close(dirFd);
    return ExtractResult::kSkipped;
  }

  if (link) {
    std::vector<uint8_t> target;
    ExtractResult r = ExtractResult::kSkipped;
    if (readEntryData(archive, size, entry, target) == DataResult::kOk && target.size() <= 4096) {
      std::string text(target.begin(), target.end());
      std::vector<std::string> where = components(entry.name);
      where.pop_back();
      if (linkStaysInside(where, text)) {
        unlinkat(dirFd, leaf.c_str(), 0);
        if (symlinkat(text.c_str(), dirFd, leaf.c_str()) == 0) r = ExtractResult::kLinkMade;
      }
    }
    close(dirFd);
    return r;
  }

  if (freeBytes(dirFd) <= PlatformFile::kMinimumFreeBytes) {
    close(dirFd);
    return ExtractResult::kWriteFailed;
  }
  // Written beside the target under a name no entry can have, then renamed.
  std::string temp = ".tq-extract-" + std::to_string(getpid()) + "-" + std::to_string(++serial_);
  int fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    close(dirFd);
    return ExtractResult::kWriteFailed;
  }
  FdSink sink(*this, fd);
  DataResult r = empty ? (entry.crc == 0 ? DataResult::kOk : DataResult::kCorrupt)
                       : readEntryData(archive, size, entry, sink);
  if (r == DataResult::kOk && !sink.flush()) r = DataResult::kSinkFailed;
  bool ok = r == DataResult::kOk;
  if (ok) {
    fchmod(fd, (entry.flags >> 16) & 0777);
    setTimes(dirFd, leaf, fd, entry);
  }
  if (close(fd) != 0 && ok) ok = false, r = DataResult::kSinkFailed;
  // A folder of the same name stays; renameat refuses to replace it.
  if (ok && renameat(dirFd, temp.c_str(), dirFd, leaf.c_str()) != 0) ok = false, r = DataResult::kSinkFailed;
  if (!ok) unlinkat(dirFd, temp.c_str(), 0);
  close(dirFd);
  if (ok) return ExtractResult::kCounted;
  return r == DataResult::kSinkFailed ? ExtractResult::kWriteFailed : ExtractResult::kSkipped;
}

}  // namespace tq::zip
