/*
 * Copies and moves files and folders by building the new item in a reserved folder beside the
 * destination and renaming it into place. Both copy and move begin with check, which compares
 * resolved paths, then make the parent folders and test confinement again. copyInto opens the
 * source and copyFd walks it by descriptor; replace then swaps the finished item in. The reserved
 * folder is removed at the end whether or not the transfer worked, so whatever it still holds goes
 * with it.
 */
#include "storage/files/file_transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/files/file_errors.h"
#include "platform/files/open_beneath.h"

namespace tq {

namespace {

// Deeper folder trees than this are refused rather than recursed into.
constexpr int kMaxTransferDepth = 256;

// Compares whole segments: "/a/b" is within "/a" because a slash follows the folder's text, while
// "/ab" is not. "/" needs its own case, since the character after it is the start of a name.
bool within(const std::string& folder, const std::string& item) {
  return item == folder || folder == "/" ||
         (item.size() > folder.size() && item.compare(0, folder.size(), folder) == 0 && item[folder.size()] == '/');
}

// "/a/b" gives "/a" and "/a" gives "/", so the result can be opened or resolved as a folder.
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A name beside `path` that nothing uses yet ("<path>.tq-<tag>-XXXXXX"),
// reserved as an empty folder.
bool reserveBeside(const std::string& path, const char* tag, std::string* name) {
  std::string pattern = path + ".tq-" + tag + "-XXXXXX";
  // mkdtemp fills in the letters in the pattern's own buffer and creates the folder in the same
  // step, so two transfers cannot get the same name. On failure errno is left for the caller.
  if (!mkdtemp(pattern.data())) return false;
  *name = pattern;
  return true;
}

// A path that is already gone counts as removed. Links in the tree are deleted themselves, not
// what they point to.
int32_t removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec ? errnoToFileError(ec.value()) : 0;
}

// Closes its descriptor on every way out of a function. A failed open may be stored too, as a
// negative number is not closed. In "return errnoToFileError(errno)" the error is read before the
// destructor's close could change it.
class ClosingFd {
 public:
  explicit ClosingFd(int fd) : fd_(fd) {}
  ~ClosingFd() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same number twice, the second time perhaps for a file opened since.
  ClosingFd(const ClosingFd&) = delete;
  ClosingFd& operator=(const ClosingFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// One write may take only part of the bytes, so it goes on from where the last one stopped. The
// result is an errno, not a file error; copyFd converts it.
int FileTransfer::writeAll(int fd, const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error is told as a full disk, otherwise the loop would
    // not end.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    bytes += n;
    count -= size_t(n);
  }
  return 0;
}

int32_t FileTransfer::check(const TransferRequest& r, bool* destinationExists) {
  if (checkPathName(r.source) || checkPathName(r.destination) || r.source.empty() || r.destination.empty() ||
      r.source[0] != '/' || r.destination[0] != '/')
    return kFileIllegalPath;
  // Both paths must end in a real name, as later steps rename that name or build new ones from it.
  // "/a/b/" ends in an empty one and "/a/.." in "..", so both are refused.
  for (const std::string* path : {&r.source, &r.destination}) {
    std::string last = path->substr(path->find_last_of('/') + 1);
    if (last.empty() || last == "." || last == "..") return kFileIllegalPath;
  }
  // Tested before looking for the source, so a path outside the folder gets the same answer
  // whether or not something exists there.
  if (!r.sourceFolder.empty() && !realPathIsWithin(r.sourceFolder, r.source)) return kFileAccessDenied;
  if (!r.destinationFolder.empty() && !realPathIsWithin(r.destinationFolder, r.destination))
    return kFileAccessDenied;
  struct stat st;
  if (lstat(r.source.c_str(), &st) != 0) return errno == ENOENT ? kFileNotFound : errnoToFileError(errno);
  std::string source, destination;
  // The source itself may be a link: it is the link that is copied.
  if (!resolveRealPath(folderOf(r.source), source) || !resolveRealPath(r.destination, destination))
    return kFileIllegalPath;
  // The link's own name is put back on its resolved folder; resolving the whole path would compare
  // the link's target instead. The root already ends in a slash.
  source += (source == "/" ? "" : "/") + r.source.substr(r.source.find_last_of('/') + 1);
  // Both directions matter: "/a" into "/a/b" would copy its own output, and "/a/b" onto "/a" would
  // replace the folder that holds the source.
  if (within(source, destination) || within(destination, source)) return kFileCopyIntoItself;
  *destinationExists = lstat(r.destination.c_str(), &st) == 0;
  if (*destinationExists && !r.overwrite) return kFileCannotDelete;
  return 0;
}

// Copies one open file or folder to `name` in the target folder and calls itself for the children.
// On an error it leaves what was made so far; copy and move remove that with the work folder.
int32_t FileTransfer::copyFd(int sourceFd, int targetDirFd, const char* name, int depth) {
  struct stat st;
  if (fstat(sourceFd, &st) != 0) return errnoToFileError(errno);
  if (S_ISREG(st.st_mode)) {
    // The name must be new and is not followed if it is a link. Only the plain permission bits are
    // carried over, so set-user-id and the like are lost.
    ClosingFd out(openat(targetDirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    if (out.get() < 0) return errnoToFileError(errno);
    char buffer[65536];
    for (;;) {
      ssize_t n = read(sourceFd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errnoToFileError(errno);
      if (n == 0) break;
      if (int error = writeAll(out.get(), buffer, size_t(n))) return errnoToFileError(error);
    }
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) return kFileNotAFile;
  // The top item has depth 0, so 256 levels below it are still copied and the next is refused.
  if (depth > kMaxTransferDepth) return kFileIllegalPath;
  if (mkdirat(targetDirFd, name, st.st_mode & 0777) != 0) return errnoToFileError(errno);
  ClosingFd target(openat(targetDirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (target.get() < 0) return errnoToFileError(errno);
  // closedir closes the descriptor it was given, but sourceFd belongs to the caller and is still
  // needed to open the children. The listing therefore gets its own.
  int listing = dup(sourceFd);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (!dir) {
    if (listing >= 0) close(listing);
    return errnoToFileError(errno);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  // A duplicated descriptor shares its reading position with the original, so the listing is set
  // to the start.
  rewinddir(dir);
  while (struct dirent* entry = readdir(dir)) {
    const char* child = entry->d_name;
    // "." and ".." would lead back into this folder and its parent.
    if (child[0] == '.' && (child[1] == 0 || (child[1] == '.' && child[2] == 0))) continue;
    struct stat cs;
    if (fstatat(sourceFd, child, &cs, AT_SYMLINK_NOFOLLOW) != 0) return errnoToFileError(errno);
    if (S_ISLNK(cs.st_mode)) {
      // Copied as a link: what it points to is neither read nor written.
      char to[4096];
      ssize_t n = readlinkat(sourceFd, child, to, sizeof to - 1);
      if (n < 0) return errnoToFileError(errno);
      to[n] = 0;
      if (symlinkat(to, target.get(), child) != 0) return errnoToFileError(errno);
      continue;
    }
    // Not waiting keeps a named pipe from blocking the open; copyFd then refuses it by type. If
    // the entry has become a link since it was looked at, the open fails.
    ClosingFd in(openat(sourceFd, child, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) return errnoToFileError(errno);
    if (int32_t error = copyFd(in.get(), target.get(), child, depth + 1)) return error;
  }
  return 0;
}

int32_t FileTransfer::copyInto(const std::string& source, const std::string& target) {
  // `target` is a reserved empty folder; the copy is made as its "item".
  ClosingFd targetDir(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (targetDir.get() < 0) return errnoToFileError(errno);
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return errnoToFileError(errno);
  // A source that is a link is made again with the same text, even when its target does not exist.
  if (S_ISLNK(st.st_mode)) {
    char to[4096];
    ssize_t n = readlink(source.c_str(), to, sizeof to - 1);
    if (n < 0) return errnoToFileError(errno);
    to[n] = 0;
    return symlinkat(to, targetDir.get(), "item") == 0 ? 0 : errnoToFileError(errno);
  }
  ClosingFd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return errnoToFileError(errno);
  return copyFd(in.get(), targetDir.get(), "item", 0);
}

int32_t FileTransfer::replace(const std::string& made, const std::string& destination, bool destinationExists) {
  if (!destinationExists) return ::rename(made.c_str(), destination.c_str()) == 0 ? 0 : errnoToFileError(errno);
  struct stat st;
  bool destinationIsFolder = lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  struct stat ms;
  bool madeIsFolder = lstat(made.c_str(), &ms) == 0 && S_ISDIR(ms.st_mode);
  // Between two items that are not folders one rename replaces the old with the new in a single
  // step. It cannot put a folder over a file or over a folder with contents.
  if (!destinationIsFolder && !madeIsFolder)
    return ::rename(made.c_str(), destination.c_str()) == 0 ? 0 : errnoToFileError(errno);
  // A folder is involved: the old item is set aside, the new one put in its
  // place, and the old removed once that worked (put back if it did not).
  std::string aside;
  if (!reserveBeside(destination, "old", &aside)) return errnoToFileError(errno);
  std::string oldItem = aside + "/item";
  if (::rename(destination.c_str(), oldItem.c_str()) != 0) {
    // Read before rmdir, which may set errno itself.
    int32_t error = errnoToFileError(errno);
    rmdir(aside.c_str());
    return error;
  }
  if (::rename(made.c_str(), destination.c_str()) != 0) {
    int32_t error = errnoToFileError(errno);
    ::rename(oldItem.c_str(), destination.c_str());
    // Removes only an empty folder: if the old item could not be put back, it stays there and is
    // not deleted.
    rmdir(aside.c_str());
    return error;
  }
  // The new item is already in place, so a failure to clear the old one does not fail the
  // transfer.
  removeTree(aside);
  return 0;
}

int32_t FileTransfer::copy(const TransferRequest& r) {
  bool destinationExists = false;
  if (int32_t error = check(r, &destinationExists)) return error;
  std::string parent = folderOf(r.destination);
  std::filesystem::create_directories(parent);
  // The parents just made must still be inside the destination's folder.
  if (!r.destinationFolder.empty() && !realPathIsWithin(r.destinationFolder, r.destination))
    return kFileAccessDenied;
  std::string work;
  if (!reserveBeside(r.destination, "new", &work)) return errnoToFileError(errno);
  int32_t error = copyInto(r.source, work);
  if (!error) error = replace(work + "/item", r.destination, destinationExists);
  removeTree(work);
  return error;
}

int32_t FileTransfer::move(const TransferRequest& r) {
  bool destinationExists = false;
  if (int32_t error = check(r, &destinationExists)) return error;
  std::filesystem::create_directories(folderOf(r.destination));
  if (!r.destinationFolder.empty() && !realPathIsWithin(r.destinationFolder, r.destination))
    return kFileAccessDenied;
  // On one file system a rename moves it whole; across file systems it is
  // copied beside the destination first and the source removed last.
  struct stat st;
  bool sourceIsFolder = lstat(r.source.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // A folder going over an existing item skips the direct rename and takes the way through
  // replace.
  if (!destinationExists || !sourceIsFolder) {
    if (::rename(r.source.c_str(), r.destination.c_str()) == 0) return 0;
    // These errors mean another file system or an item of another kind in the way, which the steps
    // below handle. Others end the move with the source untouched.
    if (errno != EXDEV && !(errno == EISDIR || errno == ENOTDIR || errno == ENOTEMPTY || errno == EEXIST))
      return errnoToFileError(errno);
  }
  std::string work;
  if (!reserveBeside(r.destination, "new", &work)) return errnoToFileError(errno);
  int32_t error = 0;
  std::string made = work + "/item";
  if (::rename(r.source.c_str(), made.c_str()) != 0) {
    if (errno != EXDEV) {
      error = errnoToFileError(errno);
    } else {
      error = copyInto(r.source, work);
      made = work + "/item";
    }
    if (!error) error = replace(made, r.destination, destinationExists);
    // Only after the copy has its place is the source deleted. If that fails, the error is
    // returned although the destination is complete.
    if (!error) error = removeTree(r.source);
  } else {
    error = replace(made, r.destination, destinationExists);
    // Put back where it came from when it could not take its new place.
    if (error) ::rename(made.c_str(), r.source.c_str());
  }
  removeTree(work);
  return error;
}

}  // namespace tq
