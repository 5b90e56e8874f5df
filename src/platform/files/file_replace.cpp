// The durable replace of FileSystem, implemented once over POSIX steps.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
bool isStaleTemporary(const std::string& name, const std::string& stem) {
  if (name.size() <= stem.size() + 1 || name.compare(0, stem.size(), stem) != 0 ||
      name[stem.size()] != '.')
    return false;
  const char* digits = name.c_str() + stem.size() + 1;
  char* end = nullptr;
  long pid = std::strtol(digits, &end, 10);
  if (end == digits || *end != '-' || pid <= 0) return false;
  return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

void removeStaleTemporaries(const std::string& folder, const std::string& stem) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(dir)) {
    if (isStaleTemporary(e->d_name, stem)) stale.emplace_back(e->d_name);
  }
  closedir(dir);
  for (const std::string& name : stale) unlink((folder + "/" + name).c_str());
}

}  // namespace

std::string FileSystem::replaceTemporaryStem(const std::string& target) {
  std::string name = nameOf(target);
  if (name.size() >= 2) name.replace(name.size() - 2, 2, "xx");
  else name += "xx";
  return name;
}

int FileSystem::replaceCreateTemporary(const std::string& path, int* fd) {
  // O_EXCL|O_NOFOLLOW: an item planted under the name (a link, a folder, a
  // stale file) is never opened or written through.
  int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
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
  return ::fsync(fd) == 0 ? 0 : errno;
}

int FileSystem::replaceRename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FileSystem::replaceSyncFolder(const std::string& folder) {
  int f = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0) return errno;
  int rc = ::fsync(f) == 0 ? 0 : errno;
  ::close(f);
  return rc;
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
  auto fail = [&](int32_t code, std::string line) {
    setLastError(code);
    if (failure) *failure = std::move(line);
    return false;
  };

  PathString folderPath;
  folderPath.setUtf8(folder.c_str());
  if (!createDirectory(folderPath)) {
    int32_t code = getLastError() ? getLastError() : kFileIoError;
    return fail(code, "cannot create folder " + folder);
  }
  double freeBytes = 0;
  if (getFreeSpace(folderPath, &freeBytes) && freeBytes <= kReplaceMinimumFree)
    return fail(kFileNoSpace, describe("not enough free space for", path, ENOSPC));

  const std::string stem = replaceTemporaryStem(path);
  std::string temporary;
  int fd = -1;
  int rc = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder + "/" + stem + "." + std::to_string(getpid()) + "-" +
                std::to_string(replaceSequence.fetch_add(1));
    rc = replaceCreateTemporary(temporary, &fd);
    if (rc != EEXIST) break;
  }
  if (rc != 0) return fail(errnoToFileError(rc), describe("cannot create", temporary, rc));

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
    rc = replaceRename(temporary, path);
  }
  if (rc != 0) {
    ::unlink(temporary.c_str());
    // A failed rename is the target's fault (a folder standing there, say):
    // name it, not the temporary that is gone now.
    return fail(errnoToFileError(rc), describe(step, renaming ? path : temporary, rc));
  }
  // The rename is in the folder's entry; until the folder is synced a power
  // loss may bring the old entry back, so a failed sync is a failed replace
  // (the new bytes may or may not be there; either is a whole version).
  rc = replaceSyncFolder(folder);
  if (rc != 0) return fail(errnoToFileError(rc), describe("cannot sync folder", folder, rc));
  removeStaleTemporaries(folder, stem);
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
