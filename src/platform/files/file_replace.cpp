// The durable replace of FileSystem, implemented once over POSIX steps.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/file_errors.h"
#include "platform/files/file_system.h"

namespace tq {

namespace {

constexpr double kReplaceMinimumFree = 104857600.0;

std::atomic<uint64_t> replaceSequence{0};

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string describe(const char* step, const std::string& path, int error) {
  std::string s = step;
  s += " ";
  s += path;
  s += ": ";
  s += std::strerror(error);
  return s;
}

// A temporary left by a writer that no longer runs: its name is the stem,
// ".", a process id, "-", a sequence number, and that process is gone.
// A live writer's temporary is never touched (its rename would fail).
bool isStaleTemporary(const char* name, const std::string& stem) {
  if (std::strncmp(name, stem.c_str(), stem.size()) != 0 || name[stem.size()] != '.')
    return false;
  const char* digits = name + stem.size() + 1;
  char* end = nullptr;
  long pid = std::strtol(digits, &end, 10);
  if (end == digits || *end != '-' || pid <= 0) return false;
  return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Unlinks the stale temporaries of the stem in the open folder and closes
// it. The folder is read with getdents64 on the descriptor itself: a
// directory stream over it would check and flag it with three more system
// calls on every replace.
void removeStaleTemporaries(int folderFd, const std::string& stem) {
  alignas(8) char buffer[16384];
  std::vector<std::string> stale;
  for (;;) {
    long n = ::syscall(SYS_getdents64, folderFd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // d_ino (8), d_off (8), d_reclen (2), d_type (1), then the name.
      unsigned short length;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      const char* name = buffer + at + 19;
      if (isStaleTemporary(name, stem)) stale.emplace_back(name);
      at += length;
    }
  }
  for (const std::string& name : stale) unlinkat(folderFd, name.c_str(), 0);
  ::close(folderFd);
}

int openFolder(const std::string& folder, int* fd) {
  int f = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0) return errno;
  *fd = f;
  return 0;
}

}  // namespace

std::string FileSystem::replaceTemporaryStem(const std::string& target) {
  std::string name = nameOf(target);
  if (name.size() >= 2) name.replace(name.size() - 2, 2, "xx");
  else name += "xx";
  return name;
}

int FileSystem::replaceCreateTemporary(int folder, const std::string& name, int* fd) {
  // O_EXCL|O_NOFOLLOW: an item planted under the name (a link, a folder, a
  // stale file) is never opened or written through.
  int f = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (f < 0) return errno;
  *fd = f;
  return 0;
}

int FileSystem::replaceWrite(int fd, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = ::write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    count -= size_t(n);
  }
  return 0;
}

int FileSystem::replaceSyncFile(int fd) {
  // The bytes and what reading them back needs (the length, the blocks);
  // the times the file gets are of no use, the rename's durability is the
  // folder's sync.
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

int FileSystem::replaceRename(int folder, const std::string& from, const std::string& to) {
  return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

int FileSystem::replaceSyncFolder(int folder) {
  return ::fsync(folder) == 0 ? 0 : errno;
}

bool FileSystem::replaceFile(PathString& target, const void* data, size_t count,
                             std::string* failure) {
  const char* t = target.utf8();
  if (!t || !*t) {
    setLastError(kFileIllegalPath);
    if (failure) *failure = "no target path";
    return false;
  }
  const std::string path = t;
  const std::string folder = folderOf(path);
  const std::string targetName = nameOf(path);
  auto fail = [&](int32_t code, std::string line) {
    setLastError(code);
    if (failure) *failure = std::move(line);
    return false;
  };

  // One descriptor of the folder serves every later step: the temporary is
  // made, renamed and listed relative to it and it is what gets synced, so
  // the path is looked up once. A folder that is not there yet is made
  // first.
  int dir = -1;
  if (openFolder(folder, &dir) != 0) {
    // The levels missing now are the ones this replace makes: each new
    // entry is in its parent folder, which is synced, or a power loss
    // could take the new folder, and the file in it, away again.
    std::vector<std::string> made;
    for (std::string level = folder;;) {
      struct stat st;
      if (::stat(level.c_str(), &st) == 0 || errno != ENOENT) break;
      made.push_back(level);
      std::string up = folderOf(level);
      if (up == level) break;
      level = up;
    }
    PathString folderPath;
    folderPath.setUtf8(folder.c_str());
    if (!createDirectory(folderPath)) {
      int32_t code = getLastError() ? getLastError() : kFileIoError;
      return fail(code, "cannot create folder " + folder);
    }
    for (auto level = made.rbegin(); level != made.rend(); ++level) {
      const std::string parent = folderOf(*level);
      int pfd = -1;
      int rc = openFolder(parent, &pfd);
      if (rc == 0) {
        rc = replaceSyncFolder(pfd);
        ::close(pfd);
      }
      if (rc != 0) {
        // The made folders go again (they are empty), so the next replace
        // makes them, and syncs their parents, once more.
        for (const std::string& m : made) ::rmdir(m.c_str());
        return fail(errnoToFileError(rc), describe("cannot sync folder", parent, rc));
      }
    }
    int rc = openFolder(folder, &dir);
    if (rc != 0) return fail(errnoToFileError(rc), describe("cannot open folder", folder, rc));
  }
  {
    PathString folderPath;
    folderPath.setUtf8(folder.c_str());
    double freeBytes = 0;
    if (getFreeSpace(folderPath, &freeBytes) && freeBytes <= kReplaceMinimumFree) {
      ::close(dir);
      return fail(kFileNoSpace, describe("not enough free space for", path, ENOSPC));
    }
  }

  const std::string stem = replaceTemporaryStem(path);
  const std::string prefix = stem + "." + std::to_string(getpid()) + "-";
  std::string temporary;
  int fd = -1;
  int rc = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = prefix + std::to_string(replaceSequence.fetch_add(1));
    rc = replaceCreateTemporary(dir, temporary, &fd);
    if (rc != EEXIST) break;
  }
  if (rc != 0) {
    ::close(dir);
    return fail(errnoToFileError(rc), describe("cannot create", folder + "/" + temporary, rc));
  }

  const char* step = "cannot write";
  rc = replaceWrite(fd, data, count);
  if (rc == 0) {
    step = "cannot sync";
    rc = replaceSyncFile(fd);
  }
  if (::close(fd) != 0 && rc == 0) {
    step = "cannot close";
    rc = errno;
  }
  bool renaming = false;
  if (rc == 0) {
    step = "cannot rename onto";
    renaming = true;
    rc = replaceRename(dir, temporary, targetName);
  }
  if (rc != 0) {
    ::unlinkat(dir, temporary.c_str(), 0);
    ::close(dir);
    // A failed rename is the target's fault (a folder standing there, say):
    // name it, not the temporary that is gone now.
    return fail(errnoToFileError(rc),
                describe(step, renaming ? path : folder + "/" + temporary, rc));
  }
  // The rename is in the folder's entry; until the folder is synced a power
  // loss may bring the old entry back, so a failed sync is a failed replace
  // (the new bytes may or may not be there; either is a whole version).
  rc = replaceSyncFolder(dir);
  if (rc != 0) {
    ::close(dir);
    return fail(errnoToFileError(rc), describe("cannot sync folder", folder, rc));
  }
  removeStaleTemporaries(dir, stem);
  return true;
}

bool FileSystem::readWholeFile(PathString& path, std::string& out) {
  out.clear();
  const char* p = path.utf8();
  if (!p || !*p) {
    setLastError(kFileIllegalPath);
    return false;
  }
  int fd = ::open(p, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    setLastError(errno == ELOOP ? kFileNotAFile : errnoToFileError(errno));
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    setLastError(kFileNotAFile);
    return false;
  }
  out.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got != out.size()) {
    out.clear();
    setLastError(kFileIoError);
    return false;
  }
  return true;
}

}  // namespace tq
