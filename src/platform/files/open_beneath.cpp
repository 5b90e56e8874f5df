#include "platform/files/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/files/file_errors.h"

namespace tq {

namespace {

std::atomic<bool> gForceWalk{false};

// More links than this on one walk is a loop (the kernel's own limit).
constexpr int kMaxBeneathLinks = 40;

int32_t beneathError(int error) {
  switch (error) {
    case EXDEV:   // a step would leave the folder
    case ELOOP:   // a loop of links, or a magic link
    case EACCES:
    case EPERM:
      return kFileAccessDenied;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kFileNotADirectory;
    case EISDIR:
    case ENXIO:   // a pipe without a reader, a device without a driver
      return kFileNotAFile;
    case ENAMETOOLONG:
      return kFileIllegalPath;
    default:
      return errnoToFileError(error);
  }
}

std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path, start, slash - start);
    start = slash + 1;
  }
  return parts;
}

bool onlyDotsLeft(const std::deque<std::string>& rest) {
  for (const std::string& part : rest)
    if (part != ".") return false;
  return true;
}

bool writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// The opened item must be a regular file, or a folder opened for reading.
int32_t acceptOpened(int opened, int flags, int* fd) {
  struct stat st;
  if (fstat(opened, &st) != 0) {
    int error = errno;
    close(opened);
    return beneathError(error);
  }
  bool regular = S_ISREG(st.st_mode);
  if (!regular && !(S_ISDIR(st.st_mode) && !writes(flags))) {
    close(opened);
    return kFileNotAFile;
  }
  // O_NONBLOCK stays: it only kept a pipe or device from holding the open,
  // and Linux ignores it for the regular files and folders let through.
  *fd = opened;
  return kFileOk;
}

int openFlagsFor(int flags) { return flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK; }

// The folders entered so far; the first is a duplicate of the top.
class BeneathChain {
 public:
  explicit BeneathChain(int top) { fds_.push_back(top); }
  ~BeneathChain() {
    for (int fd : fds_) close(fd);
  }
  BeneathChain(const BeneathChain&) = delete;
  BeneathChain& operator=(const BeneathChain&) = delete;
  int current() const { return fds_.back(); }
  bool atTop() const { return fds_.size() == 1; }
  void enter(int fd) { fds_.push_back(fd); }
  void leave() {
    close(fds_.back());
    fds_.pop_back();
  }

 private:
  std::vector<int> fds_;
};

// Reads the link `name` of `dirFd`; false when it is none or unreadable.
bool readLinkAt(int dirFd, const char* name, std::string& out) {
  char target[PATH_MAX];
  ssize_t n = readlinkat(dirFd, name, target, sizeof target - 1);
  if (n <= 0) return false;
  out.assign(target, size_t(n));
  return true;
}

int32_t walkBeneath(int folderFd, const std::string& relative, int flags, mode_t mode, int* fd) {
  int top = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (top < 0) return beneathError(errno);
  BeneathChain chain(top);
  std::deque<std::string> rest = componentsOf(relative);
  int links = 0;
  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (chain.atTop()) return kFileAccessDenied;
      chain.leave();
      continue;
    }
    std::string target;
    if (!onlyDotsLeft(rest)) {
      int next = openat(chain.current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return beneathError(errno);
      struct stat st;
      if (fstat(next, &st) != 0) {
        int error = errno;
        close(next);
        return beneathError(error);
      }
      if (S_ISDIR(st.st_mode)) {
        chain.enter(next);
        continue;
      }
      bool link = S_ISLNK(st.st_mode);
      bool read = link && readLinkAt(next, "", target);
      close(next);
      if (!link) return kFileNotADirectory;
      if (!read) return kFileAccessDenied;
    } else {
      // The last component. O_NOFOLLOW makes a link here fail with ELOOP
      // instead of being followed; it is then resolved by the walk.
      int opened = openat(chain.current(), name.c_str(), openFlagsFor(flags) | O_NOFOLLOW, mode);
      if (opened >= 0) {
        if (!rest.empty()) {
          // "file/." names a folder only.
          struct stat st;
          if (fstat(opened, &st) == 0 && !S_ISDIR(st.st_mode)) {
            close(opened);
            return kFileNotADirectory;
          }
        }
        return acceptOpened(opened, flags, fd);
      }
      int error = errno;
      if (error != ELOOP || !readLinkAt(chain.current(), name.c_str(), target)) return beneathError(error);
    }
    // A link: its target is walked in its place, from the link's folder.
    if (++links > kMaxBeneathLinks) return kFileAccessDenied;
    if (target.empty() || target[0] == '/') return kFileAccessDenied;
    std::deque<std::string> parts = componentsOf(target);
    rest.insert(rest.begin(), parts.begin(), parts.end());
  }
  // The walk ended on a folder (possibly the top).
  if (writes(flags)) return kFileNotAFile;
  int opened = openat(chain.current(), ".", openFlagsFor(flags & ~(O_CREAT | O_TRUNC | O_EXCL)) | O_DIRECTORY);
  if (opened < 0) return beneathError(errno);
  return acceptOpened(opened, flags, fd);
}

}  // namespace

int32_t checkPathName(const std::string& path) {
  if (path.size() > kMaxPathBytes) return kFileIllegalPath;
  size_t run = 0;
  for (char c : path) {
    if (c == '\0') return kFileIllegalPath;
    run = c == '/' ? 0 : run + 1;
    if (run > kMaxComponentBytes) return kFileIllegalPath;
  }
  return kFileOk;
}

void forceOpenBeneathWalkForTesting(bool on) { gForceWalk.store(on, std::memory_order_relaxed); }

int32_t openBeneath(int folderFd, const std::string& relative, int flags, mode_t mode, int* fd) {
  *fd = -1;
  if (int32_t bad = checkPathName(relative)) return bad;
  size_t first = relative.find_first_not_of('/');
  std::string inside = first == std::string::npos ? std::string(".") : relative.substr(first);
  if (!gForceWalk.load(std::memory_order_relaxed)) {
    struct open_how how = {};
    how.flags = uint64_t(unsigned(openFlagsFor(flags)));
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long opened = syscall(SYS_openat2, folderFd, inside.c_str(), &how, sizeof how);
    if (opened >= 0) return acceptOpened(int(opened), flags, fd);
    if (errno != ENOSYS) return beneathError(errno);
  }
  return walkBeneath(folderFd, inside, flags, mode, fd);
}

int32_t openBeneath(const std::string& folder, const std::string& relative, int flags, mode_t mode, int* fd) {
  *fd = -1;
  if (int32_t bad = checkPathName(folder)) return bad;
  if (folder.empty()) return kFileNotFound;
  int top = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return errno == ENOENT ? kFileNotFound : beneathError(errno);
  int32_t result = openBeneath(top, relative, flags, mode, fd);
  close(top);
  return result;
}

int32_t openChecked(const std::string& path, int flags, mode_t mode, int* fd) {
  *fd = -1;
  if (int32_t bad = checkPathName(path)) return bad;
  if (path.empty()) return kFileNotFound;
  int opened = open(path.c_str(), openFlagsFor(flags), mode);
  if (opened < 0) return beneathError(errno);
  return acceptOpened(opened, flags, fd);
}

bool resolveRealPath(const std::string& path, std::string& out) {
  if (path.empty() || path[0] != '/' || checkPathName(path) != kFileOk) return false;
  std::string resolved = "/";
  bool missing = false;
  for (const std::string& name : componentsOf(path)) {
    if (name == ".") continue;
    if (name == "..") {
      size_t slash = resolved.rfind('/');
      resolved.erase(slash == 0 ? 1 : slash);
      continue;
    }
    std::string next = resolved == "/" ? "/" + name : resolved + "/" + name;
    if (!missing) {
      struct stat st;
      if (lstat(next.c_str(), &st) == 0) {
        char real[PATH_MAX];
        if (!realpath(next.c_str(), real)) {
          // A dangling link: where it points does not exist yet, and what
          // would be made through it is decided by its target.
          if (errno != ENOENT || !S_ISLNK(st.st_mode)) return false;
          std::string target;
          if (!readLinkAt(AT_FDCWD, next.c_str(), target)) return false;
          std::string through = target[0] == '/' ? target : resolved + "/" + target;
          std::string deeper;
          if (through == path || !resolveRealPath(through, deeper)) return false;
          resolved = deeper;
          continue;
        }
        resolved = real;
        continue;
      }
      if (errno != ENOENT) return false;
      missing = true;
    }
    resolved = next;
  }
  out = resolved;
  return true;
}

bool realPathIsWithin(const std::string& folder, const std::string& path) {
  std::string top, item;
  if (!resolveRealPath(folder, top) || !resolveRealPath(path, item)) return false;
  if (top == "/") return true;
  return item == top || (item.size() > top.size() && item.compare(0, top.size(), top) == 0 && item[top.size()] == '/');
}

}  // namespace tq
