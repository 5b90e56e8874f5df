// Path arithmetic, file URLs and the containment open over arbitrary text.
// Whatever the input: a normalised path is absolute and holds no "." or
// ".." component; a file made from an "app-storage:" or "app:" URL stays
// inside its folder; and whatever openBeneath opens lies inside the folder
// by real path (checked through the descriptor itself), with the kernel's
// resolution and with the component walk alike.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/files/open_beneath.h"
#include "storage/files/file_paths.h"

namespace {

using tq::fuzz::check;

// A folder with a file, a subfolder and links inside and out, made once.
struct Fixture {
  std::string root;
  std::string store;
  Fixture() {
    char tmpl[] = "/tmp/tq-fuzz-paths.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    root = tmpl;
    store = root + "/store";
    mkdir(store.c_str(), 0700);
    mkdir((store + "/sub").c_str(), 0700);
    mkdir((root + "/out").c_str(), 0700);
    close(open((store + "/f").c_str(), O_WRONLY | O_CREAT, 0600));
    close(open((root + "/out/s").c_str(), O_WRONLY | O_CREAT, 0600));
    symlink("../out", (store + "/o").c_str());
    symlink("sub", (store + "/i").c_str());
    symlink("../f", (store + "/sub/up").c_str());
    symlink("/", (store + "/r").c_str());
    char real[4096];
    if (!realpath(store.c_str(), real)) std::abort();
    store = real;
  }
};

bool insideByDescriptor(int fd, const std::string& folder) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  std::string path(target, size_t(n));
  return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

std::vector<std::string> splitComponents(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    parts.emplace_back(text, start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size < 1 || size > 8192) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::vector<std::string> parts = splitComponents(text);
  const std::string normal = tq::normalizePath(text, &parts, mode & 1);
  check(!normal.empty() && normal[0] == '/');
  for (const std::string& part : splitComponents(normal.substr(1))) check(part != "." && part != "..");

  const tq::FileFolders folders = tq::makeFileFolders("/app/bundle", "/data/Local Store");
  for (const char* scheme : {"app-storage:/", "app:/", "app-storage://localhost/", "file://"}) {
    tq::FileInfo file;
    if (tq::fileInfoFromUrl(scheme + text, folders, &file) != 0) continue;
    check(file.path.find('\0') == std::string::npos);
    if (scheme[0] == 'a') {
      const tq::FileInfo& top = scheme[3] == '-' ? folders.storage : folders.application;
      check(tq::pathHasPrefix(file.path, top.path));
      std::string url;
      check(tq::urlOfFile(file, folders, &url) == 0);
      tq::FileInfo again;
      check(tq::fileInfoFromUrl(url, folders, &again) == 0 && again.path == file.path);
    }
  }

  tq::forceOpenBeneathWalkForTesting(mode & 2);
  int fd = -1;
  if (tq::openBeneath(fixture.store, text, O_RDONLY, 0, &fd) == 0) {
    check(fd >= 0);
    check(insideByDescriptor(fd, fixture.store));
    close(fd);
  } else {
    check(fd == -1);
  }
  tq::forceOpenBeneathWalkForTesting(false);
  return 0;
}
