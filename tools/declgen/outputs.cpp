#include "outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tq::declgen {

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

namespace {

// The whole stream in one read of its expected size (a file that grew since
// is read to its end all the same).
std::string readAll(std::ifstream& in, uintmax_t expected) {
  std::string text(size_t(expected), '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  if (in) text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return text;
}

}  // namespace

std::optional<std::string> readFileText(const std::string& path) {
  // Only regular files: a FIFO or device a manifest names would block the
  // build or never end. Declaration and body files are small; a larger one
  // is a mistake, refused before it fills memory.
  namespace fs = std::filesystem;
  constexpr uintmax_t kLimit = uintmax_t(64) << 20;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  if (size > kLimit) throw std::runtime_error(path + " is larger than 64 MiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return readAll(in, size);
}

namespace {

// All of `content` to `fd`; false on an error.
bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(size_t(n));
  }
  return true;
}

// Whether what `fd` holds from here to its end is exactly `content`.
bool readMatches(int fd, std::string_view content) {
  std::string text(content.size() + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
    if (got == content.size()) break;  // short of the byte more: the end (fstat gave the size)
  }
  return got == content.size() && std::string_view(text.data(), got) == content;
}

// A new file appears whole: written unnamed in its directory and linked
// under its name once complete (one directory entry made, where writing
// beside and renaming makes two and removes one). Returns 0, or the error
// of the step that failed: the caller then writes beside and renames.
int linkWhole(const std::string& path, std::string_view content) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = 0;
  if (!writeAll(fd, content)) err = errno ? errno : EIO;
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (!err && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
    err = errno;
  ::close(fd);
  return err;
}

}  // namespace

namespace {

// What is known of a file about to be written.
enum class Known { Unknown, Absent, Present };

bool writeKnown(const std::string& path, std::string_view content, Known known) {
  namespace fs = std::filesystem;
  // An output of another size has changed; one of the same size is read
  // and compared.
  // Opened once (no separate look-up), and read in one call: asking one
  // byte more than expected tells a file that grew meanwhile.
  bool exists = false;
  if (known != Known::Absent) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0) {
      exists = ::fstat(fd, &st) == 0;
      bool same = exists && S_ISREG(st.st_mode) && uintmax_t(st.st_size) == content.size() &&
                  readMatches(fd, content);
      ::close(fd);
      if (same) return false;
    } else {
      exists = errno != ENOENT && ::stat(path.c_str(), &st) == 0;  // there, but not readable
    }
  }
  fs::path p(path);
  // Directories are made only when the first write into them fails.
  auto makeParent = [&] {
    if (!p.has_parent_path()) return false;
    std::error_code ec;
    return fs::create_directories(p.parent_path(), ec) && !ec;
  };
  if (!exists) {
    int err = linkWhole(path, content);
    if (err == ENOENT && makeParent()) err = linkWhole(path, content);
    if (err == 0) return true;
  }
  // Write beside and rename, so a reader never sees half a file.
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ENOENT && makeParent())
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp);
  bool ok = writeAll(fd, content);
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write " + tmp);
  }
  fs::rename(tmp, path);
  return true;
}

// A directory's entry names, or nullopt when there is no such directory.
std::optional<std::unordered_set<std::string>> listDirectory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // to be made
    throw std::runtime_error("cannot read " + dir);
  }
  std::unordered_set<std::string> names;
  while (dirent* e = ::readdir(d)) names.insert(e->d_name);
  ::closedir(d);
  return names;
}

// Whether `path` is a directory; false when nothing is there. Something
// else in the way fails the run before anything is staged for it.
bool isDirectory(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error("cannot write " + path + ": not a directory");
  return true;
}

}  // namespace

bool writeIfChanged(const std::string& path, std::string_view content) {
  return writeKnown(path, content, Known::Unknown);
}

OutputWriter::OutputWriter(std::string root) : root_(std::move(root)) {
  if (root_.empty()) root_ = ".";
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

OutputWriter::~OutputWriter() {
  // Not finished (an error on the way): what was staged never takes its name.
  for (const auto& [dir, path] : staged_) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

std::string OutputWriter::real(const std::string& dir) const {
  return dir.empty() ? root_ : root_ + "/" + dir.substr(0, dir.size() - 1);
}

std::optional<std::string> OutputWriter::stagedPathOf(const std::string& dir) const {
  for (const auto& [d, path] : staged_)
    if (dir.starts_with(d))
      return dir.size() == d.size() ? path
                                    : path + "/" + dir.substr(d.size(), dir.size() - d.size() - 1);
  return std::nullopt;
}

bool OutputWriter::write(const std::string& name, std::string_view content) {
  namespace fs = std::filesystem;
  std::string dir = directoryOf(name), base = name.substr(dir.size());
  auto known = listed_.find(dir);
  if (known == listed_.end()) {
    std::optional<std::string> into = stagedPathOf(dir);
    std::optional<std::unordered_set<std::string>> names;
    if (!into) names = listDirectory(real(dir));
    // An empty directory (the build tool makes the directories of declared
    // outputs before the run) is staged too: the rename replaces it.
    if (!into && (!names || names->size() <= 2)) {
      // The outermost directory missing on the way down is built whole under
      // a staging name and renamed into place by finish().
      std::string missing = dir;
      for (size_t at = 0; at < dir.size();) {
        size_t slash = dir.find('/', at);
        std::string prefix = dir.substr(0, slash + 1);
        if (!isDirectory(real(prefix))) {
          missing = prefix;
          break;
        }
        at = slash + 1;
      }
      std::string path = real(missing) + ".declgen-new";
      std::error_code ec;
      fs::remove_all(path, ec);  // left by a run that was stopped
      staged_.emplace_back(missing, path);
      into = stagedPathOf(dir);
    }
    Dir entry;
    if (into) {
      std::error_code ec;
      fs::create_directories(*into, ec);
      entry.stagedFd = ::open(into->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (ec || entry.stagedFd < 0) throw std::runtime_error("cannot write " + *into);
      entry.path = *into;
    } else {
      entry.names = std::move(*names);
    }
    known = listed_.emplace(dir, std::move(entry)).first;
  }
  Dir& d = known->second;
  if (d.stagedFd < 0)
    return writeKnown(root_ + "/" + name, content,
                      d.names.count(base) ? Known::Present : Known::Absent);
  // Nothing sees a staged directory's files before it takes its name: plain
  // creation, and an error ends the run before the rename.
  int fd = ::openat(d.stagedFd, base.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = fd >= 0 && writeAll(fd, content);
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + d.path + "/" + base);
  return true;
}

void OutputWriter::finish() {
  for (auto& [dir, d] : listed_)
    if (d.stagedFd >= 0) {
      ::close(d.stagedFd);
      d.stagedFd = -1;
    }
  // Outer directories first: an inner staged one never sits inside another.
  while (!staged_.empty()) {
    const auto& [dir, path] = staged_.front();
    if (::rename(path.c_str(), real(dir).c_str()) != 0)
      throw std::runtime_error("cannot write " + real(dir));
    staged_.erase(staged_.begin());
  }
}

OutputWriter::Dir::~Dir() {
  if (stagedFd >= 0) ::close(stagedFd);
}

size_t writeOutputs(const std::string& root, const std::map<std::string, std::string>& outputs) {
  OutputWriter writer(root);
  size_t written = 0;
  for (const auto& [name, text] : outputs) written += writer.write(name, text);
  writer.finish();
  return written;
}

}  // namespace tq::declgen
