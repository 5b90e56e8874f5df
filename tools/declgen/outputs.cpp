#include "outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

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

bool writeIfChanged(const std::string& path, std::string_view content) {
  namespace fs = std::filesystem;
  // An output of another size has changed; one of the same size is read
  // and compared.
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISREG(st.st_mode) && uintmax_t(st.st_size) == content.size()) {
    std::ifstream in(path, std::ios::binary);
    if (in && readAll(in, uintmax_t(st.st_size)) == content) return false;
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

}  // namespace tq::declgen
