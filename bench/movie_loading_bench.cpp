// Movie loading: a movie of 1, 10 and 50 MB (plain and zlib bodies) read
// from a file through the local URL stream's reading thread (started for the
// load, or one of the kept reading threads), the URL loader
// and the movie consumer, beside the image builder fed 64 KB chunks from
// memory, and beside the floor of a plain load (the image's clear and the
// 64 KB reads alone); the longest single chunk's handling (the frame step
// gives the message queue a third of a 16.67 ms period); a steady frame of a
// 1,000-frame movie placing 20 objects a frame on the recording display
// list.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "ios/url_stream/local_stream.h"
#include "minor_faults.h"
#include "movie_writer.h"
#include "netbase/loader/test_support.h"
#include "platform/files/platform_file_system.h"
#include "platform/threads/test_support.h"
#include "player/movie/loading/movie_loading.h"
#include "player/movie/timeline/display_list_recorder.h"

namespace bench_movie_loading {

namespace {

using namespace tq;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

Collector* collector() {
  static Collector* c = [] {
    if (!processHeap()) {
      HeapConfig config;
      config.heapLimit = 1 << 20;  // pages: room for a 50 MB image and more
      heapInit(config);
    }
    return new Collector(CollectorConfig());
  }();
  static CollectorEnterScope scope(c);
  return c;
}

class Host final : public TimelineHost, public MovieLoadHost {
 public:
  Collector* timelineCollector() override { return collector(); }
  ObjectArray<TimelineThread>& timelines() override { return timelines_; }
  void abortPlayer() override { aborted = true; }
  bool isAborting() const override { return aborted; }
  void setStageBackground(uint32_t, int) override {}
  void setScriptLimits(int32_t, int32_t) override {}
  DisplayListOps* displayList() override { return list; }
  DisplayListOps* list = nullptr;
  bool aborted = false;

 private:
  ObjectArray<TimelineThread> timelines_;
};

// The player's side of a load: a posted message that makes the queue
// non-empty wakes the player thread, as the platform's service request does;
// between messages it sleeps (a spinning waiter would take the reading
// thread's core when both share one).
class WakingPlayer final : public testing::FakePlayer {
 public:
  using FakePlayer::FakePlayer;
  void enqueueMessage(NetworkASyncMessageImpl* message) override {
    if (queue.push(message)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_ = true;
      }
      // After unlocking: woken under the lock, the player would run only to
      // wait for it (one more switch per chunk when both share a core).
      wake_.notify_one();
    }
  }
  void enqueueMessages(NetworkASyncMessageImpl* first, NetworkASyncMessageImpl* last) override {
    if (queue.push(first, last)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_ = true;
      }
      wake_.notify_one();
    }
  }
  void waitForMessages() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return posted_; });
    posted_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool posted_ = false;
};

// A movie of about `bytes` bytes: shapes, then binary data tags of noise (so
// zlib has work), a few frames.
// CPU time of the whole process (every thread, user and system) in ms: the
// reading thread's reads count too, and waiting for a busy core does not.
double processCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Context switches of the whole process so far: voluntary (a thread blocked)
// and involuntary (a thread was preempted).
std::pair<long, long> processSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {u.ru_nvcsw, u.ru_nivcsw};
}

// CPU time of the calling thread in ms.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::vector<uint8_t> movieOf(size_t bytes, BodyForm form) {
  MovieWriter w(13);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 10).rectangleShape(1, 0, 100, 0, 100, 0xff0000ff);
  std::mt19937 random(1);
  std::vector<uint8_t> block(256 * 1024);
  uint16_t id = 2;
  for (size_t written = 0; written < bytes; written += block.size()) {
    // Half noise, half runs: compresses to about 60 %.
    for (size_t i = 0; i < block.size(); ++i) block[i] = (i & 0x400) ? uint8_t(random()) : uint8_t(i >> 11);
    moviewriter::TagBody b;
    b.u16(id++).u32(0).bytes(block);
    w.tag(87, b);
    if (id % 4 == 0) w.showFrame();
  }
  w.showFrame().end();
  return w.file(form);
}

// The movie files made for this run, removed at its exit (left behind, each
// run leaves 61 MB or more in the temporary folder).
struct MadeFiles {
  ~MadeFiles() {
    std::error_code ignored;
    for (const auto& [key, path] : paths) std::filesystem::remove(path, ignored);
  }
  std::map<std::pair<size_t, int>, std::string> paths;
};

std::string fileFor(size_t megabytes, BodyForm form) {
  static MadeFiles files;
  std::map<std::pair<size_t, int>, std::string>& made = files.paths;
  auto key = std::make_pair(megabytes, int(form));
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  std::string path = (std::filesystem::temp_directory_path() /
                      ("tq-loadbench-" + std::to_string(::getpid()) + "-" + std::to_string(megabytes) +
                       (form == BodyForm::kZlib ? "z" : "p") + ".qpv"))
                         .string();
  std::vector<uint8_t> bytes = movieOf(megabytes << 20, form);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  made[key] = path;
  return path;
}

// One load of the file through stream, loader and consumer; the player
// thread sleeps until a message comes.
// Not inlined: instruction counts are collected per call.
[[gnu::noinline]] void loadOnce(Collector* c, PlatformFileSystem& files, AsyncMessageTargetList& list, WakingPlayer& player,
              const std::string& path, const std::shared_ptr<LocalReadingThreads>& threads, benchmark::State& state) {
  Host host;
  GCRoot<LoadedMovie> movie(c, new (c) LoadedMovie(&host));
  GCRoot<MovieLoadConsumer> consumer(c, new (c) MovieLoadConsumer(&host, movie.get(), true));
  struct Giving final : testing::RecordingLoaderHost {
    Giving(Collector* col, LoadConsumer* l) : RecordingLoaderHost(col), given(l) {}
    LoadConsumer* createConsumer(UrlLoader&, ConsumerChoice) override { return given; }
    LoadConsumer* given;
  } loaderHost(c, consumer.get());
  auto* stream = new CocoaURLStreamProvider(&player, c, &files, nullptr);
  if (threads) stream->setReadingThreads(threads);
  GCRoot<UrlLoader> loader(c, new (c) UrlLoader(&loaderHost, stream));
  consumer->bindLoader(loader.get());
  loader->open(ParsedUrl(("file://" + path).c_str(), nullptr, false), nullptr, 0, 0, 2, false, nullptr, 13);
  loader->createConsumer();
  loader->start();
  while (!loader->closed()) {
    player.waitForMessages();
    player.deliverQueuedMessages();
  }
  if (!movie->wholeFilePresent()) state.SkipWithError("load did not complete");
  movie->destroy();
  list.sweep(&player);
}

void BM_LoadThroughTheStream(benchmark::State& state) {
  const size_t mb = size_t(state.range(0));
  const BodyForm form = state.range(1) ? BodyForm::kZlib : BodyForm::kPlain;
  const std::string path = fileFor(mb, form);
  // With 1, the loads read on kept threads (as the player's stream factory
  // gives them), else each on a thread started and joined for it.
  const std::shared_ptr<LocalReadingThreads> threads =
      state.range(2) ? std::make_shared<LocalReadingThreads>() : nullptr;
  Collector* c = collector();
  PlatformFileSystem files;
  AsyncMessageTargetList list;
  WakingPlayer player(list);
  double longestChunkMs = 0;
  double longestChunkCpuMs = 0;
  const long faults = bench::minorFaults();
  const auto switches = processSwitches();
  double collectMs = 0;
  const double cpu = processCpuMs();
  for (auto _ : state) {
    loadOnce(c, files, list, player, path, threads, state);
    // The unloaded movie's image goes back to the page heap when the movie
    // is collected; collecting here, inside the timing, gives the next load
    // the freed region, as the builder's own free gives it to the next
    // builder. (When the load's image charge began a mark, this collection
    // finishes that mark, which found the movie live: it goes at the next,
    // and the next load takes another region.)
    const double c0 = threadCpuMs();
    c->collect();
    collectMs += threadCpuMs() - c0;
  }
  state.counters["collect_ms"] = collectMs / double(state.iterations());
  state.counters["process_cpu_ms"] = (processCpuMs() - cpu) / double(state.iterations());
  state.counters["faults"] = double(bench::minorFaults() - faults) / double(state.iterations());
  const auto switched = processSwitches();
  state.counters["switches_vol"] = double(switched.first - switches.first) / double(state.iterations());
  state.counters["switches_invol"] = double(switched.second - switches.second) / double(state.iterations());

  // The longest one chunk takes (measured apart, chunk by chunk).
  {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    Host host;
    GCRoot<LoadedMovie> movie(c, new (c) LoadedMovie(&host));
    GCRoot<MovieLoadConsumer> consumer(c, new (c) MovieLoadConsumer(&host, movie.get(), true));
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      auto t0 = std::chrono::steady_clock::now();
      const double cpu0 = threadCpuMs();
      consumer->write(bytes.data() + at, std::min<size_t>(65536, bytes.size() - at));
      longestChunkCpuMs = std::max(longestChunkCpuMs, threadCpuMs() - cpu0);
      longestChunkMs = std::max(
          longestChunkMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    movie->destroy();
  }
  state.counters["longest_chunk_ms"] = longestChunkMs;
  // The same without the time other processes took the core.
  state.counters["longest_chunk_cpu_ms"] = longestChunkCpuMs;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_LoadThroughTheStream)
    ->ArgsProduct({{1, 10, 50}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

[[gnu::noinline]] void buildOnce(const std::vector<uint8_t>& bytes, benchmark::State& state) {
  MovieImageBuilder builder(processHeap());
  for (size_t at = 0; at < bytes.size(); at += 65536) builder.feed(bytes.data() + at, std::min<size_t>(65536, bytes.size() - at));
  if (!builder.complete()) state.SkipWithError("not complete");
}

void BM_BuilderFromMemory(benchmark::State& state) {
  const size_t mb = size_t(state.range(0));
  const BodyForm form = state.range(1) ? BodyForm::kZlib : BodyForm::kPlain;
  const std::string path = fileFor(mb, form);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // The page heap the stream's loads use (made with the collector): run on
  // its own, the builder would otherwise take the system allocator.
  collector();
  const long faults = bench::minorFaults();
  const double cpu = processCpuMs();
  for (auto _ : state) buildOnce(bytes, state);
  state.counters["process_cpu_ms"] = (processCpuMs() - cpu) / double(state.iterations());
  state.counters["faults"] = double(bench::minorFaults() - faults) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_BuilderFromMemory)
    ->ArgsProduct({{1, 10, 50}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What a plain load through the stream cannot go under: the image's clear
// and the file read with read(2) in the stream's 64 KB chunks straight into
// it, on one thread, without messages, builder or loader. The builder's
// reference copies from memory instead; the two differ by what the kernel's
// copy out of the page cache costs over a memcpy.
void BM_ClearAndReadFloor(benchmark::State& state) {
  const std::string path = fileFor(size_t(state.range(0)), BodyForm::kPlain);
  const size_t size = size_t(std::filesystem::file_size(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open the movie file");
    return;
  }
  // Page-aligned, as the image is: the kernel's copy is much slower into a
  // destination off a cache line.
  constexpr std::align_val_t kPage{4096};
  std::unique_ptr<uint8_t[], void (*)(uint8_t*)> image(new (kPage) uint8_t[size],
                                                         [](uint8_t* p) { ::operator delete[](p, std::align_val_t{4096}); });
  std::memset(image.get(), 1, size);
  const double cpu = processCpuMs();
  for (auto _ : state) {
    std::memset(image.get(), 0, size);
    for (size_t at = 0; at < size;) {
      const ssize_t n = ::pread(fd, image.get() + at, std::min<size_t>(65536, size - at), off_t(at));
      if (n <= 0) {
        state.SkipWithError("short read");
        break;
      }
      at += size_t(n);
    }
    benchmark::DoNotOptimize(image.get());
  }
  ::close(fd);
  state.counters["process_cpu_ms"] = (processCpuMs() - cpu) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_ClearAndReadFloor)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// A steady frame: 1,000 frames, each moving 20 objects (and replacing one).
void BM_SteadyFrameWithTwentyPlacements(benchmark::State& state) {
  MovieWriter w(10);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 1000).rectangleShape(1, 0, 100, 0, 100, 0xff0000ff);
  w.rectangleShape(2, 0, 50, 0, 50, 0x00ff00ff);
  for (int d = 1; d <= 20; ++d) {
    MovieWriter::Placement p;
    p.depth = uint16_t(d);
    p.character = 1;
    w.placeObject2(p);
  }
  w.showFrame();
  for (int f = 1; f < 1000; ++f) {
    for (int d = 1; d <= 20; ++d) {
      MovieWriter::Placement p;
      p.depth = uint16_t(d);
      p.move = true;
      moviewriter::TagBody::Matrix m;
      m.tx = f * 3 + d;
      m.ty = d * 20;
      p.matrix = m;
      if (d == f % 20 + 1) p.character = uint16_t(1 + f % 2);
      w.placeObject2(p);
    }
    w.showFrame();
  }
  w.end();
  const std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  Collector* c = collector();
  Host host;
  testing::RecordingDisplayList list;
  host.list = &list;
  GCRoot<LoadedMovie> movie(c, new (c) LoadedMovie(&host));
  movie->receiveWhole(file.data(), file.size());
  for (auto _ : state) {
    movie->advance(1);
    if (list.calls.size() > 4096) list.calls.clear();
  }
  movie->destroy();
}
BENCHMARK(BM_SteadyFrameWithTwentyPlacements)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_movie_loading
