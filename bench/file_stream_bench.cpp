// The file stream and the containment open against the system calls under
// them: openBeneath (kernel resolution and the component walk) beside open
// on a 10-component path; SyncFileStream reads and writes of 100 MB in
// 1-byte, 4 KB and 1 MB pieces beside read(2)/write(2) in the same pieces
// (the 1-byte system rows move 4 MB: one call per byte, compare bytes per
// second); an openAsync stream reading 100 MB; 10^6 one-byte writes queued
// to an openAsync stream beside as many write(2). file_stream_peer.sh
// alternates rounds of these with Node's fs.readSync/writeSync and
// fs.createReadStream (file_stream_peer.js) in one run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/open_beneath.h"
#include "platform/files/platform_file_system.h"
#include "storage/files/async_file_stream.h"
#include "storage/files/sync_file_stream.h"

#include <mutex>

namespace bench_file_stream {

namespace {

constexpr size_t kStreamBytes = size_t(100) << 20;

// One system call per piece: 1-byte pieces move less, so a row ends in
// seconds; the rates per byte stay comparable.
size_t systemBytes(size_t piece) { return piece == 1 ? size_t(4) << 20 : kStreamBytes; }

struct BenchFolder {
  std::string root;
  std::string relative;  // ten components below root
  BenchFolder() {
    char tmpl[] = "/tmp/tq-file-bench.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    root = tmpl;
    std::string dir = root;
    for (int i = 0; i < 9; ++i) {
      relative += "level" + std::to_string(i) + "/";
      dir += "/level" + std::to_string(i);
    }
    std::filesystem::create_directories(dir);
    relative += "file";
    close(open((root + "/" + relative).c_str(), O_WRONLY | O_CREAT, 0600));
    std::vector<char> data(kStreamBytes, 'x');
    int fd = open((root + "/big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (write(fd, data.data(), data.size()) != ssize_t(data.size())) std::abort();
    close(fd);
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

BenchFolder& folder() {
  static BenchFolder f;
  return f;
}

void BM_OpenPlain(benchmark::State& state) {
  const std::string path = folder().root + "/" + folder().relative;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(fd);
    close(fd);
  }
}
BENCHMARK(BM_OpenPlain);

void BM_OpenBeneath(benchmark::State& state) {
  tq::forceOpenBeneathWalkForTesting(state.range(0) != 0);
  int top = open(folder().root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    int fd = -1;
    tq::openBeneath(top, folder().relative, O_RDONLY, 0, &fd);
    benchmark::DoNotOptimize(fd);
    close(fd);
  }
  close(top);
  tq::forceOpenBeneathWalkForTesting(false);
}
BENCHMARK(BM_OpenBeneath)->Arg(0)->Arg(1)->ArgName("walk");

void BM_ReadSystem(benchmark::State& state) {
  const size_t piece = size_t(state.range(0));
  std::vector<char> buffer(piece);
  const size_t total = systemBytes(piece);
  for (auto _ : state) {
    int fd = open((folder().root + "/big").c_str(), O_RDONLY | O_CLOEXEC);
    for (size_t done = 0; done < total; done += piece)
      if (read(fd, buffer.data(), piece) <= 0) std::abort();
    close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_ReadSystem)->Arg(1)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_ReadStream(benchmark::State& state) {
  const size_t piece = size_t(state.range(0));
  std::vector<char> buffer(piece);
  tq::PlatformFileSystem files("tq-bench", ".");
  for (auto _ : state) {
    tq::SyncFileStream stream(&files, nullptr);
    if (stream.open(folder().root + "/big", tq::kOpenRead) != 0) std::abort();
    for (size_t done = 0; done < kStreamBytes; done += piece)
      if (stream.readBytes(buffer.data(), piece) != 0) std::abort();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamBytes));
}
BENCHMARK(BM_ReadStream)->Arg(1)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_WriteSystem(benchmark::State& state) {
  const size_t piece = size_t(state.range(0));
  std::vector<char> buffer(piece, 'y');
  const size_t total = systemBytes(piece);
  for (auto _ : state) {
    int fd = open((folder().root + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (size_t done = 0; done < total; done += piece)
      if (write(fd, buffer.data(), piece) <= 0) std::abort();
    close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_WriteSystem)->Arg(1)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_WriteStream(benchmark::State& state) {
  const size_t piece = size_t(state.range(0));
  std::vector<char> buffer(piece, 'y');
  tq::PlatformFileSystem files("tq-bench", ".");
  for (auto _ : state) {
    tq::SyncFileStream stream(&files, nullptr);
    if (stream.open(folder().root + "/out", tq::kOpenWrite | tq::kOpenCreate | tq::kOpenTruncate) != 0) std::abort();
    for (size_t done = 0; done < kStreamBytes; done += piece)
      if (stream.writeBytes(buffer.data(), piece) != 0) std::abort();
    stream.close();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamBytes));
}
BENCHMARK(BM_WriteStream)->Arg(1)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The player's queue reduced to a list the benchmark thread drains.
class BenchAsyncOwner final : public tq::AsyncFileStreamOwner {
 public:
  void postService(std::shared_ptr<tq::AsyncFileStream> stream) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(stream));
  }
  void streamIoError(int32_t) override { std::abort(); }
  void streamProgress(uint64_t, uint64_t) override {}
  void streamOutputProgress(uint64_t, uint64_t) override {}
  void streamComplete() override { complete = true; }
  void streamClosed() override {}
  void pump() {
    std::vector<std::shared_ptr<tq::AsyncFileStream>> now;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now.swap(queued_);
    }
    for (auto& s : now) s->service();
  }
  bool complete = false;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<tq::AsyncFileStream>> queued_;
};

// openAsync reading the whole file as script would: take what has arrived
// at each service, until "complete".
void BM_ReadAsync(benchmark::State& state) {
  std::vector<char> buffer(kStreamBytes);
  for (auto _ : state) {
    BenchAsyncOwner owner;
    auto stream = tq::AsyncFileStream::create(&owner, folder().root + "/big", tq::kOpenRead);
    if (!stream->start()) std::abort();
    size_t taken = 0;
    while (taken < kStreamBytes) {
      owner.pump();
      uint32_t n = stream->bytesAvailable();
      if (n && stream->readBytes(buffer.data() + taken, n) == 0) taken += n;
    }
    stream->close();
    stream->waitFinished(10000);
    owner.pump();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamBytes));
}
BENCHMARK(BM_ReadAsync)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10^6 queued 1-byte writes of an openAsync stream, then close: the queue
// merges them into blocks; the time until the thread has written the last.
void BM_AsyncOneByteWrites(benchmark::State& state) {
  constexpr int kWrites = 1000000;
  for (auto _ : state) {
    BenchAsyncOwner owner;
    auto stream = tq::AsyncFileStream::create(&owner, folder().root + "/bytes",
                                              tq::kOpenWrite | tq::kOpenCreate | tq::kOpenTruncate);
    if (!stream->start()) std::abort();
    const char byte = 'b';
    for (int i = 0; i < kWrites; ++i)
      if (stream->writeBytes(&byte, 1) != 0) std::abort();
    stream->close();
    if (!stream->waitFinished(60000)) std::abort();
    owner.pump();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWrites);
}
BENCHMARK(BM_AsyncOneByteWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes as 10^6 write(2) calls.
void BM_OneByteWriteSystem(benchmark::State& state) {
  constexpr int kWrites = 1000000;
  for (auto _ : state) {
    int fd = open((folder().root + "/bytes").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const char byte = 'b';
    for (int i = 0; i < kWrites; ++i)
      if (write(fd, &byte, 1) != 1) std::abort();
    close(fd);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWrites);
}
BENCHMARK(BM_OneByteWriteSystem)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace bench_file_stream
