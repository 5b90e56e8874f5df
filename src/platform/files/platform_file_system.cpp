/*
 * Carries out the file service with POSIX calls and std::filesystem. Folder getters derive their
 * paths from the environment and the home directory, with the storage and log folders placed below
 * the data folder. Opening goes through openWithFlags, while copying, moving and deleting share a
 * few helpers that return an error code for the caller to store. Methods that take a path first
 * ask for its UTF-8 form and give up when there is none. Failure is a false or null result, in
 * many cases with the service's last error set; success does not clear that error here.
 */
#include "platform/files/platform_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/files/file_errors.h"
#include "platform/files/file_url.h"
#include "platform/files/platform_file.h"
#include "platform/text/cstring_helpers.h"

namespace tq {

namespace fs = std::filesystem;

namespace {

// A variable set to nothing counts as unset, so callers fall back to their default. The pointer
// belongs to the environment and lasts only until the variable is changed.
const char* envOr(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Tries HOME, then the account entry of the effective user, then "/". getpwuid returns storage
// that its next call may overwrite, so the path is copied into the string at once.
std::string homeDirectory() {
  if (const char* home = envOr("HOME")) return home;
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_dir;
  return "/";
}

std::string temporaryDirectory() {
  const char* tmp = envOr("TMPDIR");
  // Trailing slashes are cut so that names can be joined on: "/var/tmp//" becomes "/var/tmp". The
  // size test keeps a lone "/" from becoming empty.
  std::string dir = tmp ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Adds a slash only where one is missing: "/tmp" and "/tmp/" give the same result. An empty base
// gives a path from the root, "/name".
std::string joinPath(std::string base, const char* name) {
  if (base.empty() || base.back() != '/') base += '/';
  return base + name;
}

int32_t codeOf(const std::error_code& ec) {
  return ec ? errnoToFileError(ec.value()) : 0;
}

// Makes (or checks) a directory that only the current user may use: created
// with mode 0700 when missing, then opened without following links and
// refused unless it is a directory owned by the user with no group or other
// rights. Returns the open descriptor or -1.
int openPrivateDirectory(int parentFd, const char* path) {
  // An existing item is no failure yet; the open and the checks below decide whether it is
  // acceptable.
  if (mkdirat(parentFd, path, 0700) != 0 && errno != EEXIST) return -1;
  int fd = openat(parentFd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // The checks look at the open descriptor and not at the path, so they concern the very folder
  // that was opened. Mode 0755 leaves 055 under the mask 077 and is refused; 0700 leaves 0.
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Owns the DIR stream from opendir and closes it in its destructor, so the stream lives exactly as
// long as the enumerator.
class PosixDirectoryEnumerator final : public DirectoryEnumerator {
 public:
  explicit PosixDirectoryEnumerator(DIR* dir) : dir_(dir) {}
  ~PosixDirectoryEnumerator() override { closedir(dir_); }

  bool next(FileEntry* entry) override {
    while (dirent* e = readdir(dir_)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      bool isDir = e->d_type == DT_DIR;
      // Some file systems do not fill in the type, so it is looked up relative to the open folder.
      // Links are not followed, which makes a link to a folder count as no directory, just as it
      // does when d_type is given.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        isDir =
            fstatat(dirfd(dir_), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      // The walk stays one level deep: directories are reported, not entered.
      entry->isDirectory = isDir ? 1 : 0;
      entry->name.setUtf8(e->d_name);
      return true;
    }
    // readdir returns null at the end and on an error alike, so both end the listing.
    return false;
  }

 private:
  DIR* dir_;
};

// The single volume of this platform, "/".
class RootVolumeIterator final : public DirectoryEnumerator {
 public:
  // findFirstVolume has already handed out "/", so nothing is left to report.
  bool next(FileEntry*) override { return false; }
};

}  // namespace

// The application name is stored unchecked; getStorageDirectory validates it each time before
// building a path from it.
PlatformFileSystem::PlatformFileSystem(std::string applicationName, std::string bundlePath)
    : applicationName_(std::move(applicationName)), bundlePath_(std::move(bundlePath)) {}

bool PlatformFileSystem::getHomeDirectory(PathString& out) {
  out.setUtf8(homeDirectory().c_str());
  return true;
}

bool PlatformFileSystem::getUserDirectory(PathString& out) {
  return getHomeDirectory(out);
}

bool PlatformFileSystem::getDocumentsDirectory(PathString& out) {
  const char* d = envOr("XDG_DOCUMENTS_DIR");
  // The string joinPath returns lives until the whole statement ends, so its c_str() stays valid
  // during setUtf8.
  out.setUtf8(d ? d : joinPath(homeDirectory(), "Documents").c_str());
  return true;
}

bool PlatformFileSystem::getDesktopDirectory(PathString& out) {
  const char* d = envOr("XDG_DESKTOP_DIR");
  out.setUtf8(d ? d : joinPath(homeDirectory(), "Desktop").c_str());
  return true;
}

bool PlatformFileSystem::getCachesDirectory(PathString& out) {
  const char* d = envOr("XDG_CACHE_HOME");
  out.setUtf8(d ? d : joinPath(homeDirectory(), ".cache").c_str());
  return true;
}

bool PlatformFileSystem::getApplicationSupportDirectory(PathString& out) {
  const char* d = envOr("XDG_DATA_HOME");
  out.setUtf8(d ? d : joinPath(homeDirectory(), ".local/share").c_str());
  return true;
}

// Accepts 1 to 212 ASCII letters, digits, dots and hyphens. With no slash or NUL possible, an
// accepted id is a single path component.
bool isValidApplicationFolderName(const std::string& id) {
  if (id.empty() || id.size() > 212) return false;
  bool onlyDots = true;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
    // An id needs at least one character other than a dot, since "." and ".." would name the data
    // folder itself and its parent.
    if (c != '.') onlyDots = false;
  }
  return !onlyDots;
}

// The name is checked before out is touched, so a refused name leaves out as it was. With
// HOME=/home/u, no XDG_DATA_HOME and the id "tq-play" the result is /home/u/.local/share/tq-play.
bool PlatformFileSystem::getStorageDirectory(PathString& out) {
  if (!isValidApplicationFolderName(applicationName_)) {
    setLastError(kFileIllegalPath);
    return false;
  }
  getApplicationSupportDirectory(out);
  out.appendPathComponentUtf8(applicationName_.c_str());
  return true;
}

bool PlatformFileSystem::getTemporaryDirectory(PathString& out) {
  out.setUtf8(temporaryDirectory().c_str());
  return true;
}

bool PlatformFileSystem::getPlayerDataDirectory(PathString& out) {
  // A fixed name under the shared temporary folder could be planted by any
  // user; the folder is per user, private, and checked before use.
  std::string base = temporaryDirectory();
  // Each level is opened relative to the descriptor of the one above, so renaming a folder in
  // between cannot redirect the next step. For user 1000 under /tmp the path is
  // /tmp/.kelvo-1000/Glint_Player.
  int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return false;
  std::string mine = ".kelvo-" + std::to_string(geteuid());
  int top = openPrivateDirectory(baseFd, mine.c_str());
  // The parent is closed before the result is tested, so the early return does not leak it.
  close(baseFd);
  if (top < 0) return false;
  int leaf = openPrivateDirectory(top, "Glint_Player");
  close(top);
  if (leaf < 0) return false;
  close(leaf);
  out.setUtf8(joinPath(joinPath(base, mine.c_str()), "Glint_Player").c_str());
  return true;
}

bool PlatformFileSystem::getCurrentDirectory(PathString& out) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // The home directory stands in when the current directory cannot be read, for instance because
  // it was removed, and also when it is "/".
  if (ec || cwd == "/") return getHomeDirectory(out);
  out.setUtf8(cwd.c_str());
  return true;
}

bool PlatformFileSystem::getLogsDirectory(PathString& out) {
  if (!getStorageDirectory(out)) return false;
  out.appendPathComponentUtf8("Logs");
  // The result is not passed on: true means that the path is known, not that the folder exists.
  createDirectory(out);
  return true;
}

bool PlatformFileSystem::getBundlePath(PathString& out) {
  out.setUtf8(bundlePath_.c_str());
  return true;
}

namespace {
// Linux lets ordinary users set attributes on their files only under names that begin with
// "user.".
constexpr char kExcludeAttribute[] = "user.exclude-from-backup";
}  // namespace

bool PlatformFileSystem::setExcludedFromBackup(PathString& path, bool excluded) {
  const char* p = path.utf8();
  if (!p) return false;
  if (excluded) return setxattr(p, kExcludeAttribute, "1", 1, 0) == 0;
  // ENODATA means the mark was not there, which is the wanted state, so clearing it twice succeeds
  // both times.
  return removexattr(p, kExcludeAttribute) == 0 || errno == ENODATA;
}

bool PlatformFileSystem::isExcludedFromBackup(PathString& path) {
  const char* p = path.utf8();
  char value[4];
  // Needs at least one byte of value, as setExcludedFromBackup writes. A missing attribute, or a
  // value too long for the buffer, gives -1 and counts as not excluded.
  return p && getxattr(p, kExcludeAttribute, value, sizeof value) > 0;
}

bool PlatformFileSystem::toNativePath(PathString& path, PathString& out) {
  out.assign(path);
  return true;
}

PlatformFile* PlatformFileSystem::openTemporaryFile() {
  // An anonymous file: it has no name at all, so nothing can reach it and
  // nothing is left behind.
  std::string dir = temporaryDirectory();
  // Not every file system supports O_TMPFILE, so any failure here leads to the named file below.
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // The empty path matches the missing name: PlatformFile has nothing to unlink for it on closing.
  if (fd >= 0) return new PlatformFile(this, fd, PathString(""));
  PathString path;
  // The empty path is not used: with kOpenTemporary openWithFlags makes its own unique name. That
  // file does have a name, so it is marked for deletion when closed.
  PlatformFile* file = openWithFlags(this, path, kOpenRead | kOpenWrite | kOpenTemporary);
  if (file) file->setDeleteOnClose(true);
  return file;
}

OutputStream* PlatformFileSystem::openOutputStream(PathString& path, int mode) {
  // Mode 1 empties an existing file, other modes keep its content. In both cases writeBytes moves
  // to the end of the file before writing.
  uint32_t flags = mode == 1 ? (kOpenWrite | kOpenCreate | kOpenTruncate | kOpenAppend)
                             : (kOpenWrite | kOpenCreate | kOpenAppend);
  return openWithFlags(this, path, flags);
}

PlatformFile* PlatformFileSystem::openForReading(PathString& path) {
  return openWithFlags(this, path, kOpenRead);
}

PlatformFile* PlatformFileSystem::openFile(PathString& path, uint32_t flags) {
  // Asked before the flags are looked at, so a folder gives kFileNotAFile even with invalid flags,
  // for which openWithFlags leaves the last error alone.
  if (isDirectory(path)) {
    setLastError(kFileNotAFile);
    return nullptr;
  }
  return openWithFlags(this, path, flags);
}

// stat follows links, so a link whose target is missing counts as not existing. Methods that must
// also handle such a link ask isSymbolicLink as well. On false, *isDir is left unwritten.
bool PlatformFileSystem::existsWithKind(PathString& path, bool* isDir) {
  const char* p = path.utf8();
  struct stat st;
  if (!p || stat(p, &st) != 0) return false;
  if (isDir) *isDir = S_ISDIR(st.st_mode);
  return true;
}

bool PlatformFileSystem::exists(PathString& path) {
  return existsWithKind(path, nullptr);
}

bool PlatformFileSystem::isDirectory(PathString& path) {
  bool dir = false;
  return existsWithKind(path, &dir) && dir;
}

// Needs no right to read the file itself, unlike getLength, which opens it. For a folder this
// gives whatever size the file system reports, where getLength gives 0.
bool PlatformFileSystem::getFileSize(PathString& path, uint64_t* size) {
  const char* p = path.utf8();
  struct stat st;
  if (!p || stat(p, &st) != 0) return false;
  *size = uint64_t(st.st_size);
  return true;
}

bool PlatformFileSystem::getLength(PathString& path, uint64_t* length) {
  PlatformFile* file = openForReading(path);
  if (file) {
    int64_t n = 0;
    file->getLength(&n);
    delete file;
    *length = uint64_t(n);
    return true;
  }
  if (isDirectory(path)) {
    *length = 0;
    return true;
  }
  return false;
}

bool PlatformFileSystem::getFileTimes(PathString& path, double* creationMs,
                                      double* modificationMs) {
  const char* p = path.utf8();
  if (!p) return false;
  struct statx sx;
  // Whatever the reason for the failure, the error stored is kFileNotFound.
  if (statx(AT_FDCWD, p, 0, STATX_MTIME | STATX_BTIME, &sx) != 0) {
    setLastError(kFileNotFound);
    return false;
  }
  // Milliseconds since the epoch with the fraction kept: 2 s and 500,000,000 ns give 2500. Where
  // the file system records no creation time, the mask lacks STATX_BTIME and the modification time
  // is used for both.
  auto ms = [](const statx_timestamp& t) { return double(t.tv_sec) * 1000.0 + t.tv_nsec / 1e6; };
  *modificationMs = ms(sx.stx_mtime);
  *creationMs = (sx.stx_mask & STATX_BTIME) ? ms(sx.stx_btime) : *modificationMs;
  return true;
}

// 0 is missing, 1 present but unreadable, 2 readable, 3 readable and writable. A file that can be
// written but not read gives 1, because reading is tested first. access judges by the real user,
// not the effective one.
int PlatformFileSystem::getAccess(PathString& path) {
  const char* p = path.utf8();
  if (!p || access(p, F_OK) != 0) return 0;
  if (access(p, R_OK) != 0) return 1;
  return access(p, W_OK) != 0 ? 2 : 3;
}

bool PlatformFileSystem::isHidden(PathString& path) {
  const char* p = path.utf8();
  if (!p) return false;
  if (!exists(path)) {
    setLastError(kFileNotFound);
    return false;
  }
  // Trailing slashes are dropped to reach the last name: "/a/.b/" becomes "/a/.b", whose last
  // slash is at 2, and the character at 3 is the dot. For "/" the index equals the length, which
  // std::string answers with a NUL.
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  size_t slash = s.rfind('/');
  return s[slash == std::string::npos ? 0 : slash + 1] == '.';
}

// lstat looks at the link itself, so the answer is true even when the target does not exist.
bool PlatformFileSystem::isSymbolicLink(PathString& path) {
  const char* p = path.utf8();
  struct stat st;
  return p && lstat(p, &st) == 0 && S_ISLNK(st.st_mode);
}

bool PlatformFileSystem::readSymbolicLink(PathString& path, PathString& out) {
  const char* p = path.utf8();
  if (!p) return false;
  // One byte more than the longest accepted target: a result of 1025 shows that the target may
  // have been cut and is refused, while 1024 still leaves room for the terminator readlink does
  // not write.
  char target[1025];
  ssize_t n = readlink(p, target, sizeof target);
  if (n < 0) {
    setLastError(errnoToFileError(errno));
    return false;
  }
  if (n > 1024) {
    setLastError(errnoToFileError(ENAMETOOLONG));
    return false;
  }
  target[n] = 0;
  out.setUtf8(target);
  return true;
}

bool PlatformFileSystem::getSpace(PathString& path, double* freeBytes, double* totalBytes) {
  const char* p = path.utf8();
  if (!p) return false;
  // The file system that holds the path (or its nearest existing parent).
  std::string probe = *p ? p : ".";
  struct statvfs vfs;
  // Climbs one component at a time until a call succeeds: /data/new/file, then /data/new, then
  // /data. A relative path that runs out of slashes gives false, as does a failure at "/".
  while (statvfs(probe.c_str(), &vfs) != 0) {
    size_t slash = probe.rfind('/');
    if (slash == std::string::npos || probe == "/") return false;
    probe = slash == 0 ? "/" : probe.substr(0, slash);
  }
  // f_bavail counts the blocks open to ordinary users, so space reserved for the superuser is left
  // out of the free figure but is part of the total.
  if (freeBytes) *freeBytes = double(vfs.f_bavail) * double(vfs.f_frsize);
  if (totalBytes) *totalBytes = double(vfs.f_blocks) * double(vfs.f_frsize);
  return true;
}

bool PlatformFileSystem::getFreeSpace(PathString& path, double* freeBytes) {
  return getSpace(path, freeBytes, nullptr);
}

uint32_t PlatformFileSystem::getCreatorCode(PathString& path) {
  // This platform keeps no creator codes: an existing file has none (0).
  if (!exists(path)) {
    // The result is 0 either way; only the last error tells a missing file from one without a
    // code.
    setLastError(kFileNotFound);
    return 0;
  }
  return 0;
}

// Rewrites path in place, and only on success. A link is replaced by its target, one hop and
// without checking that the target exists; another path has each component matched to the spelling
// on disk.
bool PlatformFileSystem::getCanonicalPath(PathString& path) {
  const char* p = path.utf8();
  if (!p) return false;
  fs::path given(p);
  std::error_code ec;
  if (fs::is_symlink(given, ec)) {
    fs::path target = fs::read_symlink(given, ec);
    if (ec) return false;
    // A relative target counts from the link's folder: /a/link pointing to ../b gives /a/../b,
    // which normalizes to /b.
    if (target.is_relative()) target = given.parent_path() / target;
    path.setUtf8(target.lexically_normal().c_str());
    return true;
  }
  fs::path normal = given.lexically_normal();
  std::vector<std::string> parts;
  for (const fs::path& part : normal) parts.push_back(part.string());
  // A single part, such as "/" or a bare file name, is returned without looking at the disk, so
  // its case is not corrected.
  if (parts.size() <= 1) {
    path.setUtf8(normal.c_str());
    return true;
  }
  fs::path built;
  for (const std::string& part : parts) {
    fs::path next = built.empty() ? fs::path(part) : built / part;
    // An exact match wins over one that differs in case. The empty part comes from a trailing
    // slash and is joined on unchanged, which keeps that slash. With "data" on disk, /Data/x
    // continues as /data/x.
    if (part != "/" && part != "" && !fs::exists(next, ec)) {
      // Find the entry whose name matches without regard to case.
      fs::path parent = built.empty() ? fs::path(".") : built;
      bool found = false;
      // The error code form ends the loop when the folder cannot be read, and the part then counts
      // as not found. With several names differing only in case, the first one listed is taken.
      for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (equalsNoCase(name.c_str(), part.c_str())) {
          next = built.empty() ? fs::path(name) : built / name;
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    built = next;
  }
  path.setUtf8(built.c_str());
  return true;
}

bool PlatformFileSystem::createDirectory(PathString& path) {
  const char* p = path.utf8();
  if (!p || !*p) return false;
  bool dir = false;
  // An existing folder is success and an existing file failure, in neither case with a new last
  // error.
  if (existsWithKind(path, &dir)) return dir;
  std::string prefix;
  std::string s = p;
  size_t at = 0;
  // Takes ever longer prefixes: "/a/b" gives "", "/a" and "/a/b". The empty one, and those ending
  // in a slash because of a doubled slash, are skipped. Folders already made stay when a later one
  // fails.
  while (at <= s.size()) {
    size_t slash = s.find('/', at);
    if (slash == std::string::npos) slash = s.size();
    prefix = s.substr(0, slash);
    at = slash + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    // The new directory takes its parent's owner, group and permissions;
    // the permissions pass through the file-creation mask (mkdir applies
    // it), so a world-writable parent such as the temporary folder does not
    // hand its rights on. The mask is never read by setting it: that would
    // leave it open for an instant to every other thread's new files.
    size_t cut = prefix.rfind('/');
    std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : prefix.substr(0, cut);
    struct stat ps;
    const bool parentKnown = stat(parent.c_str(), &ps) == 0;
    // Only the nine permission bits are taken: a parent with mode 01777 gives 0777, which a mask
    // of 022 turns into 0755. When the parent cannot be examined, 0777 under the mask is used.
    if (mkdir(prefix.c_str(), parentKnown ? (ps.st_mode & 0777) : 0777) != 0) {
      // Another thread or process (a worker's player) made it meanwhile.
      if (errno == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      setLastError(errnoToFileError(errno));
      return false;
    }
    if (parentKnown && lchown(prefix.c_str(), ps.st_uid, ps.st_gid) != 0) {
      // Only the owner may give a file away; keeping our own is fine.
    }
  }
  return true;
}

bool PlatformFileSystem::createParentDirectory(PathString& path) {
  // Works on a copy because parentPath changes the object it is called on.
  PathString parent(path);
  if (!parent.parentPath(nullptr)) return false;
  return createDirectory(parent);
}

bool PlatformFileSystem::deleteFile(PathString& path) {
  const char* p = path.utf8();
  if (!p) return false;
  // unlink removes a link and not its target, and fails on a folder.
  if (unlink(p) != 0) {
    setLastError(errnoToFileError(errno));
    return false;
  }
  return true;
}

bool PlatformFileSystem::removeItem(const std::string& path, int32_t* code) {
  std::error_code ec;
  // remove_all does not follow links, and a path that does not exist is no error to it. *code is
  // written only on failure.
  fs::remove_all(path, ec);
  if (ec) *code = codeOf(ec);
  return !ec;
}

bool PlatformFileSystem::deletePath(PathString& path) {
  const char* p = path.utf8();
  if (!p) return false;
  struct stat st;
  // Links are handled first because rmdir refuses them, even when they lead to an empty folder.
  // Only the link goes.
  if (lstat(p, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (unlink(p) == 0) return true;
    setLastError(errnoToFileError(errno));
    return false;
  }
  // rmdir removes only an empty directory: a full one gives 3010, a file
  // 3007, whatever the text of the path.
  if (rmdir(p) != 0) {
    setLastError(errnoToFileError(errno));
    return false;
  }
  return true;
}

bool PlatformFileSystem::deleteTree(PathString& path) {
  const char* p = path.utf8();
  if (!p) return false;
  // remove_all would report success for a missing path, so that case is caught here. The second
  // test lets a link with a missing target through to be deleted.
  if (!exists(path) && !isSymbolicLink(path)) {
    setLastError(kFileNotFound);
    return false;
  }
  int32_t code = 0;
  if (!removeItem(p, &code)) {
    setLastError(code);
    return false;
  }
  return true;
}

bool PlatformFileSystem::removeExisting(PathString& path) {
  // A link to a folder counts as a directory here and goes to deleteTree, where remove_all takes
  // the link and leaves the folder's contents alone.
  return isDirectory(path) ? deleteTree(path) : deleteFile(path);
}

bool PlatformFileSystem::deleteIfPresent(PathString& path) {
  if (!path.utf8()) return false;
  if (!exists(path) && !isSymbolicLink(path)) {
    setLastError(kFileNotFound);
    return false;
  }
  removeExisting(path);
  // Looks again rather than using removeExisting's result, so an item that someone else removed in
  // the meantime also counts as gone.
  return !exists(path) && !isSymbolicLink(path);
}

bool PlatformFileSystem::moveItem(const std::string& source, const std::string& destination,
                                  int32_t* code) {
  // The leading :: is needed because the member function rename hides the system call. Within one
  // file system this is a single step and replaces an existing destination file.
  if (::rename(source.c_str(), destination.c_str()) == 0) return true;
  if (errno != EXDEV) {
    *code = errnoToFileError(errno);
    return false;
  }
  // Across file systems: copy, then remove the source.
  std::error_code ec;
  fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  // The source is removed only after the whole copy succeeded, so a failed copy leaves it
  // complete, though parts may remain at the destination. A failed removal is reported as failure
  // even though the copy exists.
  if (!ec) fs::remove_all(source, ec);
  if (ec) *code = codeOf(ec);
  return !ec;
}

// The new name comes first, the existing item second.
bool PlatformFileSystem::rename(PathString& target, PathString& source) {
  const char* t = target.utf8();
  const char* s = source.utf8();
  if (!t || !s || !*t || !*s) return false;
  std::string destination = t;
  // A bare name keeps the item in its folder: renaming /a/old.txt to "new.txt" gives /a/new.txt. A
  // target with any slash is used as it stands.
  if (!std::strchr(t, '/')) {
    const char* slash = std::strrchr(s, '/');
    if (slash) destination = std::string(s, size_t(slash - s + 1)) + t;
  }
  int32_t code = 0;
  if (!moveItem(s, destination, &code)) {
    setLastError(code);
    return false;
  }
  return true;
}

bool PlatformFileSystem::copy(PathString& source, PathString& destination, bool overwrite) {
  const char* s = source.utf8();
  const char* d = destination.utf8();
  if (!s || !d) return false;
  if (!exists(source)) {
    setLastError(kFileNotFound);
    return false;
  }
  if (overwrite && (exists(destination) || isSymbolicLink(destination)))
    removeExisting(destination);
  // Asked again after the removal, so one test covers both a destination that may not be
  // overwritten and one that could not be removed. Without it the copy could merge into a folder
  // still in place.
  if (exists(destination) || isSymbolicLink(destination)) {
    setLastError(kFileCannotDelete);
    return false;
  }
  // The result is ignored because without the parent folder the copy itself fails and supplies the
  // error.
  createParentDirectory(destination);
  std::error_code ec;
  // Folders are copied with their contents, and links are copied as links with the same target
  // text.
  fs::copy(s, d, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    setLastError(codeOf(ec));
    return false;
  }
  return true;
}

bool PlatformFileSystem::move(PathString& source, PathString& destination, bool overwrite) {
  const char* s = source.utf8();
  const char* d = destination.utf8();
  if (!s || !d) return false;
  // Unlike copy, this accepts a link whose target is missing, since moving needs only the link
  // itself.
  if (!exists(source) && !isSymbolicLink(source)) {
    setLastError(kFileNotFound);
    return false;
  }
  if (overwrite && (exists(destination) || isSymbolicLink(destination)))
    removeExisting(destination);
  // As in copy, this catches both a forbidden overwrite and a failed removal; moveItem's rename
  // would otherwise replace an existing file even when overwrite is false.
  if (exists(destination) || isSymbolicLink(destination)) {
    setLastError(kFileCannotDelete);
    return false;
  }
  createParentDirectory(destination);
  int32_t code = 0;
  if (!moveItem(s, d, &code)) {
    setLastError(code);
    return false;
  }
  return true;
}

bool PlatformFileSystem::createSymbolicLink(PathString& target, PathString& linkPath) {
  const char* t = target.utf8();
  const char* l = linkPath.utf8();
  if (!t || !l) return false;
  // The target is stored as text and need not exist; a relative one counts from the link's folder,
  // not the current directory.
  if (symlink(t, l) != 0) {
    setLastError(errnoToFileError(errno));
    return false;
  }
  return true;
}

bool PlatformFileSystem::redirectStandardError(PathString& path, bool truncate) {
  const char* p = path.utf8();
  if (!p) return false;
  // The trace log lives in the log folder: a symlink planted there must not
  // redirect it, so open without following and move the descriptor onto 2.
  int fd = open(p, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND), 0666);
  if (fd < 0) {
    setLastError(errnoToFileError(errno));
    return false;
  }
  // Text still in the stream's buffer must go to the old destination before descriptor 2 changes.
  // The stream object itself stays the same, so an error state from the old destination is cleared
  // afterwards.
  std::fflush(stderr);
  bool ok = dup2(fd, STDERR_FILENO) >= 0;
  close(fd);
  if (ok) std::clearerr(stderr);
  return ok;
}

// Returns the first entry together with the enumerator, which the caller must release with
// findClose. Null covers a missing path, a folder that cannot be opened and an empty one, and then
// nothing is left to close.
DirectoryEnumerator* PlatformFileSystem::findFirst(PathString& path, FileEntry* entry) {
  const char* p = path.utf8();
  if (!p || !exists(path)) return nullptr;
  DIR* dir = opendir(p);
  if (!dir) return nullptr;
  auto* e = new PosixDirectoryEnumerator(dir);
  if (e->next(entry)) return e;
  delete e;
  return nullptr;
}

bool PlatformFileSystem::findNext(DirectoryEnumerator* enumerator, FileEntry* entry) {
  return enumerator && enumerator->next(entry);
}

bool PlatformFileSystem::findClose(DirectoryEnumerator* enumerator) {
  // Deleting through the base class runs the enumerator's own destructor, which closes a directory
  // stream if it has one. Null is allowed.
  delete enumerator;
  return true;
}

DirectoryEnumerator* PlatformFileSystem::findFirstVolume(FileEntry* entry) {
  entry->isDirectory = 1;
  entry->name.setUtf8("/");
  // Allocated like a directory listing, so it too has to go through findClose.
  return new RootVolumeIterator();
}

// The file already exists, empty and closed, when its name is returned; removing it is up to the
// caller.
bool PlatformFileSystem::createTempFile(PathString& out) {
  PathString dir;
  getTemporaryDirectory(dir);
  return makeTempItem(this, dir, out, false);
}

bool PlatformFileSystem::createTempDirectory(PathString& out) {
  PathString dir;
  getTemporaryDirectory(dir);
  return makeTempItem(this, dir, out, true);
}

bool PlatformFileSystem::createTempFileIn(PathString& directory, PathString& out) {
  // The folder is made when missing; if that fails, creating the file below fails too and reports
  // it. createTempDirectoryIn has no such step and needs an existing folder.
  createDirectory(directory);
  return makeTempItem(this, directory, out, false);
}

bool PlatformFileSystem::createTempDirectoryIn(PathString& directory, PathString& out) {
  return makeTempItem(this, directory, out, true);
}

// Reserves the name by creating an empty file under it, so no second call can get the same one
// while the file exists. On failure the last error is left alone, unlike in the GlintTmp methods.
bool PlatformFileSystem::makeTemporaryFileName(PathString& out) {
  std::string name;
  if (!createUniqueItem(temporaryDirectory().c_str(), kTemporaryFilePrefix, false, &name, nullptr))
    return false;
  out.setUtf8(name.c_str());
  return true;
}

namespace {
std::string expandTilde(const char* p) {
  // Only the current user's home is expanded: "~/x" gives /home/u/x when that home is /home/u,
  // while "~other/x" stays as written. Skipping one character keeps the slash after the tilde.
  if (p[0] == '~' && (p[1] == 0 || p[1] == '/')) return homeDirectory() + (p + 1);
  return p;
}
}  // namespace

bool PlatformFileSystem::pathToFileUrl(PathString& path, PathString& out) {
  const char* p = path.utf8();
  if (!p) return false;
  out.setUtf8(("file://" + encodeFilePath(expandTilde(p))).c_str());
  return true;
}

bool PlatformFileSystem::pathToFileUrlNative(PathString& path, PathString& out) {
  const char* p = path.utf8();
  if (!p) return false;
  std::string url = "file://" + encodeFilePath(expandTilde(p));
  if (url.size() > 8 && url.back() == '/') url.pop_back();  // not for "file:///"
  out.setUtf8(url.c_str());
  return true;
}

bool PlatformFileSystem::fileUrlToPath(PathString& url, PathString& out) {
  const char* u = url.utf8();
  std::string path;
  // out is written only once the path part has been extracted, so a refused URL leaves it
  // unchanged.
  if (!u || !urlPathPart(u, &path)) return false;
  out.setUtf8(path.c_str());
  return true;
}

bool PlatformFileSystem::urlToPath(PathString& url, PathString& out) {
  return fileUrlToPath(url, out);
}

}  // namespace tq
