// Local shared objects at the storage layer: a flush of a 10 KB object of
// 200 properties (serialize, compare, durable replace) beside the same
// bytes written by plain C calls (open, write, fsync, rename, folder
// fsync); an unchanged flush of a 1 MB object (serialize and compare, no
// write); the load of a 1 MB file. The script-side encoding of values is
// not in these figures (the body is the test body of named numbers).
// Figures and ratios: storage/shared_objects/README.md.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files/platform_file_system.h"
#include "storage/shared_objects/shared_object_core.h"
#include "storage/shared_objects/test_body.h"

namespace {

using namespace tq;

struct Folder {
  Folder() {
    char tmpl[] = "/tmp/tq-so-bench.XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

SharedObjectPaths pathsIn(const std::string& folder) {
  SharedObjectPaths p;
  p.key = "/bench";
  p.storedName = "bench";
  p.filePath = folder + "/bench.sol";
  return p;
}

// 200 properties of about 50 bytes each: about 10 KB.
void fill(testing::NumberBody& body, int count, double base) {
  body.entries.clear();
  for (int i = 0; i < count; ++i)
    body.set("property_with_a_longish_name_number_" + std::to_string(1000000 + i), base + i);
}

void BM_FlushChanged10K(benchmark::State& state) {
  Folder folder;
  PlatformFileSystem files;
  SharedObjectManager m(files, nullptr);
  testing::NumberBody body;
  auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
  fill(body, 200, 0);
  double n = 0;
  for (auto _ : state) {
    body.entries[0].value = ++n;
    if (core->flush() != 1) state.SkipWithError("flush failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * core->size());
}
BENCHMARK(BM_FlushChanged10K)->Unit(benchmark::kMicrosecond);

void BM_PlainWriteSyncRename10K(benchmark::State& state) {
  Folder folder;
  PlatformFileSystem files;
  SharedObjectManager m(files, nullptr);
  testing::NumberBody body;
  auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
  fill(body, 200, 0);
  std::string image;
  bool empty = false;
  core->serialize(image, &empty, nullptr);
  const std::string target = folder.path + "/plain.sol", temp = folder.path + "/plain.sxx";
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (::write(fd, image.data(), image.size()) != ssize_t(image.size())) state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), target.c_str());
    int dir = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_PlainWriteSyncRename10K)->Unit(benchmark::kMicrosecond);

void BM_FlushUnchanged1M(benchmark::State& state) {
  Folder folder;
  PlatformFileSystem files;
  SharedObjectManager m(files, nullptr);
  testing::NumberBody body;
  auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
  fill(body, 20000, 0);  // about 1 MB
  core->flush();
  for (auto _ : state) {
    if (core->flush() != 1) state.SkipWithError("flush failed");
  }
}
BENCHMARK(BM_FlushUnchanged1M)->Unit(benchmark::kMillisecond);

void BM_Load1M(benchmark::State& state) {
  Folder folder;
  PlatformFileSystem files;
  {
    SharedObjectManager m(files, nullptr);
    testing::NumberBody body;
    auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
    fill(body, 20000, 0);
    core->flush();
  }
  SharedObjectPaths p = pathsIn(folder.path);
  p.existingFile = p.filePath;
  for (auto _ : state) {
    SharedObjectManager m(files, nullptr);
    testing::NumberBody body;
    auto* core = new SharedObjectCore(m, p, kSharedObjectPersistent | kSharedObjectLocal, &body);
    core->load();
    benchmark::DoNotOptimize(body.entries.size());
  }
}
BENCHMARK(BM_Load1M)->Unit(benchmark::kMillisecond);

}  // namespace
