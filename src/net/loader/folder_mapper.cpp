/*
 * Turns app:/ and app-storage:/ URLs into a configured folder plus a decoded path inside it, and
 * opens that path without letting it lead out of the folder. openLocalFile asks the mapper for the
 * folder, then openInsideFolder walks the path one component at a time through descriptors and
 * resolves each symbolic link itself. URLs the mapper declines are opened through FileSystem by
 * their native path instead. The walk reports "missing" and "outside" as different results, so
 * openLocalFile can tell its caller when a path led out.
 */
#include "net/loader/folder_mapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <strings.h>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/platform_file.h"
#include "platform/text/cstring_helpers.h"
#include "platform/text/path_string.h"

namespace tq {
namespace {

// More links than this on one walk is a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;

// Empty components are kept: "a//b/" gives "a", "", "b", "". The walk skips them, so doubled and
// trailing slashes change nothing.
std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The descriptors from the folder's top down to the folder the walk is in.
class FolderChain {
 public:
  // Takes over top: the destructor closes it with the other descriptors, which covers the early
  // returns of the walk.
  explicit FolderChain(int top) { fds_.push_back(top); }
  ~FolderChain() {
    for (int fd : fds_) close(fd);
  }
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;
  int current() const { return fds_.back(); }
  bool atTop() const { return fds_.size() == 1; }
  void enter(int fd) { fds_.push_back(fd); }
  // Call only below the top: current() needs at least one descriptor left.
  void leave() {
    close(fds_.back());
    fds_.pop_back();
  }
  void backToTop() {
    while (!atTop()) leave();
  }

 private:
  std::vector<int> fds_;
};

// Lets "file/" and "file/." still open the file, while "file/x" and "file/.." do not.
bool onlyHere(const std::deque<std::string>& rest) {
  for (const std::string& part : rest)
    if (!part.empty() && part != ".") return false;
  return true;
}

// One decoding of percent escapes; false for an escaped NUL (it would end
// the path early and name another file).
bool percentDecoded(const char* text, std::string& out) {
  out.clear();
  for (const char* p = text; *p; ++p) {
    int hi, lo;
    // The second digit is looked at only after the first proved to be one, so a "%" at the end is
    // not read past. "%41" gives 4 * 16 + 1 = 65, an "A"; a "%" without two hex digits is copied
    // as it stands.
    if (*p == '%' && (hi = hexDigitValue(uint8_t(p[1]))) >= 0 && (lo = hexDigitValue(uint8_t(p[2]))) >= 0) {
      if (hi == 0 && lo == 0) return false;
      out.push_back(char(hi * 16 + lo));
      p += 2;
    } else {
      out.push_back(*p);
    }
  }
  return true;
}

const char* skipBlanks(const char* url) {
  while (*url == ' ' || *url == '\t' || *url == '\r' || *url == '\n') ++url;
  return url;
}

}  // namespace

FolderOpen openInsideFolder(const std::string& folder, const std::string& inside, int* fd) {
  *fd = -1;
  char real[PATH_MAX];
  if (folder.empty() || !realpath(folder.c_str(), real)) return FolderOpen::kMissing;
  // Absolute link targets are compared with this resolved path, since the given folder name may
  // itself run through links.
  const std::string top = real;
  int topFd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (topFd < 0) return FolderOpen::kMissing;
  FolderChain chain(topFd);
  std::deque<std::string> rest = componentsOf(inside);
  int links = 0;
  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    if (name.empty() || name == ".") continue;
    // Goes back to the descriptor the walk came from, without asking the disk for a parent. At the
    // top there is none, so "a/../.." is refused.
    if (name == "..") {
      if (chain.atTop()) return FolderOpen::kOutside;
      chain.leave();
      continue;
    }
    // O_PATH with O_NOFOLLOW gives a descriptor of the entry itself, even of a link, and does not
    // open its content, so a pipe cannot block here.
    int next = openat(chain.current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return FolderOpen::kMissing;
    struct stat st;
    if (fstat(next, &st) != 0) {
      close(next);
      return FolderOpen::kMissing;
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = readlinkat(next, "", target, sizeof target - 1);
      close(next);
      // The count runs over the whole walk: the 40th link is followed, the 41st gives kMissing.
      if (n <= 0 || ++links > kMaxLinks) return FolderOpen::kMissing;
      std::string to(target, size_t(n));
      if (to[0] == '/') {
        // An absolute target is inside only below the folder's real path.
        bool below = top == "/" || to == top || to.compare(0, top.size() + 1, top + "/") == 0;
        if (!below) return FolderOpen::kOutside;
        // With top "/data/app", the target "/data/app/lang" leaves "/lang", walked afresh from the
        // top. "/data/application" fails the test above because the comparison includes the slash.
        to.erase(0, top == "/" ? 1 : top.size());
        chain.backToTop();
      }
      // The target takes the link's place before the remaining components, so its own links and
      // ".." meet the same checks. A relative target goes on from the folder holding the link,
      // which is still current.
      std::deque<std::string> parts = componentsOf(to);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      chain.enter(next);
      continue;
    }
    close(next);
    // Not a folder: the walk ends here or nowhere ("file/x" names nothing).
    if (!onlyHere(rest)) return FolderOpen::kMissing;
    // The entry was no link a moment ago; O_NOFOLLOW refuses one swapped in
    // since, and O_NONBLOCK keeps a pipe from holding the open.
    int file = openat(chain.current(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return FolderOpen::kMissing;
    int flags = fcntl(file, F_GETFL);
    if (flags >= 0) fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
    *fd = file;
    return FolderOpen::kOpened;
  }
  // The walk ended on a folder (possibly the top).
  *fd = openat(chain.current(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The chain's descriptors are O_PATH and cannot be read, hence the fresh open of ".".
  return *fd < 0 ? FolderOpen::kMissing : FolderOpen::kOpened;
}

FolderUrlMapper::FolderUrlMapper(std::string appFolder, std::string storageFolder)
    : app_(std::move(appFolder)), storage_(std::move(storageFolder)) {}

// " app:/a%20b" gives app_ and "a b". An empty configured folder or an escaped NUL also gives
// false, with the outputs perhaps already changed, so use them only on true.
bool FolderUrlMapper::folderFor(const char* url, std::string& folder, std::string& inside) {
  if (!url) return false;
  url = skipBlanks(url);
  const char* rest = nullptr;
  if (strncasecmp(url, "app:/", 5) == 0) {
    folder = app_;
    rest = url + 5;
  } else if (strncasecmp(url, "app-storage:/", 13) == 0) {
    folder = storage_;
    rest = url + 13;
  } else {
    return false;
  }
  return !folder.empty() && percentDecoded(rest, inside);
}

bool FolderUrlMapper::toNativePath(const char* url, GlintString& path) {
  std::string folder, inside;
  if (!folderFor(url, folder, inside)) return false;
  std::string native = folder + "/" + inside;
  path.assign(native.c_str(), int32_t(native.size()));
  return true;
}

PlatformFile* openLocalFile(FileSystem* files, RuntimeUrlMapper* mapper, const char* url, const std::string& path,
                            bool* outside) {
  *outside = false;
  std::string folder, inside;
  if (mapper && url && mapper->folderFor(skipBlanks(url), folder, inside)) {
    int fd = -1;
    FolderOpen result = openInsideFolder(folder, inside, &fd);
    if (result == FolderOpen::kOutside) *outside = true;
    if (result != FolderOpen::kOpened) return nullptr;
    struct stat st;
    // openInsideFolder opens folders too, so they are sorted out here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      close(fd);
      return nullptr;
    }
    return new PlatformFile(files, fd, PathString(path.c_str()));
  }
  PathString native(path.c_str());
  if (!files || files->isDirectory(native)) return nullptr;
  return files->openFile(native, kOpenRead);
}

}  // namespace tq
