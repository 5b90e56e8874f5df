#include "outputs.h"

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

bool writeIfChanged(const std::string& path, std::string_view content) {
  namespace fs = std::filesystem;
  // An output of another size has changed; one of the same size is read
  // and compared.
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (!ec && size == content.size()) {
    std::ifstream in(path, std::ios::binary);
    if (in && readAll(in, size) == content) return false;
  }
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // Write beside and rename, so a reader never sees half a file.
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  fs::rename(tmp, path);
  return true;
}

}  // namespace tq::declgen
