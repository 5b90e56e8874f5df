#include "ios/url_stream/local_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gc/collector/test_support.h"
#include "netbase/loader/test_support.h"
#include "platform/files/platform_file_system.h"
#include "platform/threads/test_support.h"
#include "standin/host/host_clock.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::AppFolder;

// Records every write with its length, and how the load ended. Given a
// place, it names it after its first write as where the next bytes go (as a
// movie's image is named), and counts the writes already there.
class RecordingConsumer final : public LoadConsumer {
 public:
  void write(const uint8_t* bytes, size_t length) override {
    writes.push_back(length);
    if (writes.size() == 1 && onFirstWrite) onFirstWrite();
    data.append(reinterpret_cast<const char*>(bytes), length);
    if (filled < place.size()) {
      const size_t n = std::min(length, place.size() - filled);
      if (bytes == place.data() + filled)
        ++inPlace;
      else
        std::memmove(place.data() + filled, bytes, n);
      filled += n;
    }
  }
  uint8_t* directTarget(size_t* room, std::shared_ptr<void>* keep) override {
    *room = 0;
    if (filled == 0 || filled >= place.size()) return nullptr;
    *room = place.size() - filled;
    *keep = placeKeep;
    return place.data() + filled;
  }
  void finish(bool success) override {
    finished = true;
    succeeded = success;
  }
  std::vector<size_t> writes;
  std::string data;
  std::vector<uint8_t> place;
  size_t filled = 0;
  int inPlace = 0;
  std::shared_ptr<void> placeKeep = std::make_shared<int>(0);
  std::function<void()> onFirstWrite;
};

class ConsumerHost final : public testing::RecordingLoaderHost {
 public:
  explicit ConsumerHost(Collector* c) : RecordingLoaderHost(c), last(c) {}
  LoadConsumer* createConsumer(UrlLoader&, ConsumerChoice) override {
    last = new (collector()) RecordingConsumer;
    last->place.resize(placeBytes);
    return last.get();
  }
  size_t placeBytes = 0;
  Collector* collector() { return c_; }
  GCRoot<RecordingConsumer> last;
  Collector* c_ = nullptr;
};

// Fails its second read.
class FailingReader final : public LocalFileReader {
 public:
  bool size(int64_t* out) override {
    *out = 200000;
    return true;
  }
  bool read(void* buffer, size_t capacity, size_t* count) override {
    if (reads++ > 0) return false;
    std::memset(buffer, 'x', capacity);
    *count = capacity;
    return true;
  }
  int reads = 0;
};

// A file that shrinks or grows while it is read: its size said one thing,
// its reads give `bytes` in all.
class ChangingReader final : public LocalFileReader {
 public:
  ChangingReader(int64_t claimed, size_t bytes) : claimed_(claimed), left_(bytes) {}
  bool size(int64_t* out) override {
    *out = claimed_;
    return true;
  }
  bool read(void* buffer, size_t capacity, size_t* count) override {
    *count = std::min(capacity, left_);
    std::memset(buffer, 'y', *count);
    left_ -= *count;
    return true;
  }

 private:
  int64_t claimed_;
  size_t left_;
};

// A file whose reads wait until the test opens the gate (so the test sees
// the reading thread at work, however fast the machine).
class GatedReader final : public LocalFileReader {
 public:
  GatedReader(const std::atomic<bool>* gate, size_t bytes) : gate_(gate), left_(bytes) {}
  bool size(int64_t* out) override {
    *out = int64_t(left_);
    return true;
  }
  bool read(void* buffer, size_t capacity, size_t* count) override {
    while (!gate_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *count = std::min(capacity, left_);
    std::memset(buffer, 'g', *count);
    left_ -= *count;
    return true;
  }

 private:
  const std::atomic<bool>* gate_;
  size_t left_;
};

// Byte i of a file is stepped(i); read k waits until *allowed exceeds k, so
// a test decides how far the thread has read when it delivers.
inline uint8_t stepped(size_t i) { return uint8_t(i * 7 + i / 65536); }
class SteppedReader final : public LocalFileReader {
 public:
  SteppedReader(const std::atomic<int>* allowed, size_t bytes, std::atomic<int>* done = nullptr)
      : allowed_(allowed), bytes_(bytes), done_(done) {}
  bool size(int64_t* out) override {
    *out = int64_t(bytes_);
    return true;
  }
  bool read(void* buffer, size_t capacity, size_t* count) override {
    while (reads_ >= allowed_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++reads_;
    *count = std::min(capacity, bytes_ - at_);
    for (size_t i = 0; i < *count; ++i) static_cast<uint8_t*>(buffer)[i] = stepped(at_ + i);
    at_ += *count;
    if (done_) done_->fetch_add(1);
    return true;
  }

 private:
  const std::atomic<int>* allowed_;
  size_t bytes_;
  std::atomic<int>* done_;
  size_t at_ = 0;
  int reads_ = 0;
};

class LocalStreamTest : public testing::CollectorTest {
 protected:
  LocalStreamTest() : player(list) {}
  void SetUp() override {
    CollectorTest::SetUp();
    root = fs::temp_directory_path() / ("tq-localstream-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "app");
    host = std::make_unique<ConsumerHost>(c());
    host->c_ = c();
    mapper = std::make_unique<AppFolder>((root / "app").string());
  }
  void TearDown() override {
    shutdownAsyncMessageTargets(list, &player);
    EXPECT_TRUE(testing::eventually([&] {
      list.sweep(&player);
      return list.size() == 0;
    }));
    host.reset();
    fs::remove_all(root);
    CollectorTest::TearDown();
  }
  void write(const fs::path& name, size_t bytes) {
    fs::create_directories((root / name).parent_path());
    std::ofstream out(root / name, std::ios::binary);
    for (size_t i = 0; i < bytes; ++i) out.put(char('a' + i % 26));
  }
  // Starts a load and delivers messages until it ends (bounded).
  CocoaURLStreamProvider* run(GCRoot<UrlLoader>& loader, const std::string& url, bool synchronous = false,
                              CocoaURLStreamProvider::Opener opener = {},
                              std::shared_ptr<LocalReadingThreads> threads = {}) {
    auto* stream = new CocoaURLStreamProvider(&player, c(), &files, mapper.get());
    stream->setSynchronous(synchronous);
    if (opener) stream->setOpener(std::move(opener));
    if (threads) stream->setReadingThreads(std::move(threads));
    loader = new (c()) UrlLoader(host.get(), stream);
    loader->open(ParsedUrl(url.c_str(), nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 10);
    loader->createConsumer();
    startResult = loader->start();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loader->closed() && std::chrono::steady_clock::now() < deadline) player.deliverQueuedMessages();
    EXPECT_TRUE(loader->closed());
    return stream;
  }
  RecordingConsumer* consumer() { return host->last.get(); }

  fs::path root;
  AsyncMessageTargetList list;
  testing::FakePlayer player;
  PlatformFileSystem files;
  std::unique_ptr<ConsumerHost> host;
  std::unique_ptr<AppFolder> mapper;
  bool startResult = false;
};

TEST_F(LocalStreamTest, SixtyFourKilobytesInlineOneMoreOnTheThread) {
  struct Case {
    const char* name;
    size_t bytes;
    bool synchronous;
    bool thread;
    std::vector<size_t> writes;
  };
  // More blocks than the reading thread keeps for reuse: every chunk must
  // arrive as read, none overwritten by a later read into a reused block.
  std::vector<size_t> forty(40, 65536);
  forty.push_back(5);
  const Case cases[] = {
      {"40 blocks and 5 bytes", 40 * 65536 + 5, false, true, forty},
      {"exactly 64 KB", 65536, false, false, {65536, 0}},
      {"64 KB + 1", 65537, false, true, {65536, 1}},
      {"64 KB + 1, synchronous", 65537, true, false, {65536, 1, 0}},
      {"small", 10, false, false, {10, 0}},
      {"empty", 0, false, false, {0}},
  };
  // The same loads on a thread each and on the kept reading threads: the
  // same writes and events, and the kept threads start one thread for all
  // the loads over 64 KB, one after another.
  auto keptThreads = std::make_shared<LocalReadingThreads>();
  std::vector<std::string> eventsOnOwnThreads;
  for (const bool kept : {false, true})
  for (const Case& k : cases) {
    SCOPED_TRACE(kept ? "kept reading threads" : "a thread each");
    write("app/f.qpv", k.bytes);
    GCRoot<UrlLoader> loader(c());
    host->events.clear();
    CocoaURLStreamProvider* s = run(loader, "app:/f.qpv", k.synchronous, {}, kept ? keptThreads : nullptr);
    if (!kept) eventsOnOwnThreads.insert(eventsOnOwnThreads.end(), host->events.begin(), host->events.end());
    if (kept) {
      // The next load may come only once this one's thread waits again, or
      // it would rightly get a thread of its own.
      EXPECT_TRUE(testing::eventually([&] { return keptThreads->threadsIdle() == keptThreads->threadsStarted(); }));
      const size_t n = host->events.size();
      ASSERT_LE(n, eventsOnOwnThreads.size()) << k.name;
      EXPECT_EQ(host->events, std::vector<std::string>(eventsOnOwnThreads.begin(), eventsOnOwnThreads.begin() + long(n)))
          << k.name;
      eventsOnOwnThreads.erase(eventsOnOwnThreads.begin(), eventsOnOwnThreads.begin() + long(n));
    }
    EXPECT_TRUE(startResult) << k.name;
    EXPECT_EQ(s->readsOnThread(), k.thread) << k.name;
    EXPECT_EQ(consumer()->writes, k.writes) << k.name;
    std::ifstream in(root / "app/f.qpv", std::ios::binary);
    EXPECT_TRUE(consumer()->data == std::string(std::istreambuf_iterator<char>(in), {})) << k.name;
    EXPECT_TRUE(consumer()->succeeded) << k.name;
    // An empty file gives no length.
    EXPECT_EQ(consumer()->expectedLength, k.bytes ? int64_t(k.bytes) : -1) << k.name;
    EXPECT_EQ(host->events.back(), "onLoadComplete(0)") << k.name;
  }
  EXPECT_EQ(keptThreads->threadsStarted(), 1);
}

// A read that stalls holds its kept thread: the next load gets a thread of
// its own and ends meanwhile; once both are done, a third load takes one of
// the idle threads.
TEST_F(LocalStreamTest, KeptReadingThreadsGrowOnlyWhileEveryOneIsReading) {
  auto threads = std::make_shared<LocalReadingThreads>();
  std::atomic<bool> gate{false};
  auto* stalled = new CocoaURLStreamProvider(&player, c(), &files, mapper.get());
  stalled->setOpener([&](const std::string&) { return std::make_unique<GatedReader>(&gate, 3 * 65536); });
  stalled->setReadingThreads(threads);
  GCRoot<UrlLoader> first(c(), new (c()) UrlLoader(host.get(), stalled));
  first->open(ParsedUrl("app:/gated.qpv", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 10);
  first->createConsumer();
  write("app/gated.qpv", 1);
  ASSERT_TRUE(first->start());
  GCRoot<RecordingConsumer> stalledConsumer(c(), consumer());

  write("app/f.qpv", 2 * 65536 + 3);
  GCRoot<UrlLoader> second(c());
  run(second, "app:/f.qpv", false, {}, threads);
  EXPECT_TRUE(consumer()->succeeded);
  EXPECT_EQ(consumer()->data.size(), 2u * 65536 + 3);
  EXPECT_FALSE(first->closed());
  EXPECT_EQ(threads->threadsStarted(), 2);

  gate = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!first->closed() && std::chrono::steady_clock::now() < deadline) player.deliverQueuedMessages();
  EXPECT_TRUE(stalledConsumer->succeeded);
  EXPECT_EQ(stalledConsumer->data, std::string(3 * 65536, 'g'));

  GCRoot<UrlLoader> third(c());
  run(third, "app:/f.qpv", false, {}, threads);
  EXPECT_TRUE(consumer()->succeeded);
  EXPECT_EQ(threads->threadsStarted(), 2);
}

// A load stopped while its kept thread is still reading: the provider goes
// only after that read has ended, and the thread serves the next load.
TEST_F(LocalStreamTest, AStoppedLoadOnAKeptThreadEndsItsReadBeforeTheProviderGoes) {
  auto threads = std::make_shared<LocalReadingThreads>();
  std::atomic<int> allowed{1};
  auto* stream = new CocoaURLStreamProvider(&player, c(), &files, mapper.get());
  stream->setOpener([&](const std::string&) { return std::make_unique<SteppedReader>(&allowed, 40 * 65536); });
  stream->setReadingThreads(threads);
  write("app/big.qpv", 1);
  GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(host.get(), stream));
  loader->open(ParsedUrl("app:/big.qpv", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 10);
  loader->createConsumer();
  ASSERT_TRUE(loader->start());
  list.stopStreamsOfPlayer(&player);
  EXPECT_TRUE(loader->closed());
  allowed = 1000;  // the read sees the stop at its next block
  EXPECT_TRUE(testing::eventually([&] { return stream->releasable(); }));
  player.deliverQueuedMessages();
  EXPECT_TRUE(testing::eventually([&] {
    list.sweep(&player);
    return list.size() == 0;
  }));
  // The stopped read has ended some instants before its thread waits again:
  // a load in between would rightly start a second thread.
  EXPECT_TRUE(testing::eventually([&] { return threads->threadsIdle() == 1; }));

  write("app/f.qpv", 65537);
  GCRoot<UrlLoader> next(c());
  run(next, "app:/f.qpv", false, {}, threads);
  EXPECT_TRUE(consumer()->succeeded);
  EXPECT_EQ(consumer()->data.size(), 65537u);
  EXPECT_EQ(threads->threadsStarted(), 1);
}

TEST_F(LocalStreamTest, MissingRefusedAndOverlongPathsFail) {
  write("secret.txt", 6);
  // A path whose first 1023 bytes name an existing file: never cut to it.
  std::string dir = "app";
  while (dir.size() < 1100) dir += "/" + std::string(200, 'd');
  fs::path longName = fs::path(dir) / "movie.qpv";
  write(longName, 100);
  const std::string full = (root / longName).string();
  ASSERT_GT(full.size(), CocoaURLStreamProvider::kPathBufferBytes);
  const std::string cut = full.substr(0, CocoaURLStreamProvider::kPathBufferBytes - 1);
  fs::create_directories(fs::path(cut).parent_path());
  { std::ofstream(cut) << "another file"; }
  for (std::string url : {std::string("app:/missing.qpv"), std::string("app:/../secret.txt"), std::string("app:/"),
                          "app:/" + longName.string().substr(4)}) {
    GCRoot<UrlLoader> loader(c());
    host->events.clear();
    CocoaURLStreamProvider* s = run(loader, url);
    EXPECT_FALSE(startResult) << url;
    EXPECT_FALSE(s->readsOnThread()) << url;
    EXPECT_TRUE(consumer()->data.empty()) << url;
    EXPECT_FALSE(consumer()->succeeded) << url;
    EXPECT_EQ(host->events.back(), "onLoadError:URLNotFound(0)") << url;
  }
  // The same file under a path that fits loads.
  fs::create_directories(root / "app" / "short");
  write("app/short/movie.qpv", 100);
  GCRoot<UrlLoader> loader(c());
  run(loader, "app:/short/movie.qpv");
  EXPECT_TRUE(consumer()->succeeded);
}

TEST_F(LocalStreamTest, AReaderErrorOnTheThreadIsMinusThirtySix) {
  GCRoot<UrlLoader> loader(c());
  write("app/f.qpv", 1);
  CocoaURLStreamProvider* s =
      run(loader, "app:/f.qpv", false, [](const std::string&) { return std::make_unique<FailingReader>(); });
  EXPECT_TRUE(s->readsOnThread());
  EXPECT_EQ(s->errorCode(), CocoaURLStreamProvider::kReadError);
  EXPECT_EQ(consumer()->writes, std::vector<size_t>{65536});
  EXPECT_FALSE(consumer()->succeeded);
  EXPECT_EQ(host->events.back(), "onLoadError:LoadNeverCompleted(0)");
}

TEST_F(LocalStreamTest, AFileThatChangesSizeWhileReadEndsAsRead) {
  write("app/f.qpv", 1);
  for (auto [claimed, bytes] : {std::pair<int64_t, size_t>{200000, 70000}, {100000, 300000}, {1000, 90000}}) {
    GCRoot<UrlLoader> loader(c());
    run(loader, "app:/f.qpv", false, [claimed = claimed, bytes = bytes](const std::string&) {
      return std::make_unique<ChangingReader>(claimed, bytes);
    });
    EXPECT_EQ(consumer()->data.size(), bytes) << claimed;
    EXPECT_TRUE(consumer()->succeeded) << claimed;
    EXPECT_EQ(consumer()->expectedLength, claimed) << claimed;
  }
}

TEST_F(LocalStreamTest, TheReadingThreadHoldsTheClockUntilItsLastMessage) {
  write("app/big.qpv", 3 * 65536 + 5);
  std::atomic<bool> gate{false};
  auto* stream = new CocoaURLStreamProvider(&player, c(), &files, mapper.get());
  stream->setOpener([&](const std::string&) { return std::make_unique<GatedReader>(&gate, 3 * 65536 + 5); });
  GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(host.get(), stream));
  loader->open(ParsedUrl("app:/big.qpv", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 10);
  ASSERT_TRUE(loader->start());
  // Held from the start (the thread cannot have posted its last block yet).
  EXPECT_GE(standin::host::hostClock().busyCount(), 1);
  gate.store(true);
  ASSERT_TRUE(testing::eventually([&] { return stream->finished(); }));
  EXPECT_TRUE(testing::eventually([&] { return standin::host::hostClock().busyCount() == 0; }));
  // Every block was posted before the token went: one pass delivers all.
  player.deliverQueuedMessages();
  EXPECT_TRUE(loader->closed());
  EXPECT_EQ(consumer()->data.size(), 3u * 65536 + 5);
  EXPECT_TRUE(consumer()->succeeded);
}

TEST_F(LocalStreamTest, TheThreadReadsIntoTheConsumersPlaceWhileItLasts) {
  // Five blocks and 100 bytes of place for a file of eight blocks and 3
  // bytes: the first block comes before the place is named, the next ones
  // up to its end are read into it (the last only 100 bytes), the rest in
  // blocks again.
  const size_t bytes = 8 * 65536 + 3;
  host->placeBytes = 5 * 65536 + 100;
  std::atomic<int> allowed{1};
  auto* stream = new CocoaURLStreamProvider(&player, c(), &files, mapper.get());
  stream->setOpener([&](const std::string&) { return std::make_unique<SteppedReader>(&allowed, bytes); });
  GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(host.get(), stream));
  loader->open(ParsedUrl("app:/big.qpv", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 10);
  ASSERT_TRUE(loader->start());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool heldWhileReading = false;
  while (!loader->closed() && std::chrono::steady_clock::now() < deadline) {
    player.deliverQueuedMessages();
    // The provider holds a share of the place the thread writes into.
    if (consumer()->filled > 0 && !loader->closed()) heldWhileReading = consumer()->placeKeep.use_count() > 1;
    // The next read waits for the chunk before it to be delivered.
    allowed.store(int(consumer()->writes.size()) + 1);
  }
  ASSERT_TRUE(loader->closed());
  RecordingConsumer* k = consumer();
  EXPECT_EQ(k->writes, (std::vector<size_t>{65536, 65536, 65536, 65536, 65536, 100, 65536, 65536, 65439}));
  // The thread picks the next chunk's place right after posting one, so the
  // second chunk may have gone to a block before the first was delivered.
  EXPECT_GE(k->inPlace, 4);
  std::string expected(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) expected[i] = char(stepped(i));
  EXPECT_TRUE(k->data == expected);
  EXPECT_TRUE(std::string(k->place.begin(), k->place.end()) == expected.substr(0, k->place.size()));
  EXPECT_TRUE(k->succeeded);
  // The place is held while the thread may write there, and let go by its
  // last message (the finished one), before the provider itself goes.
  EXPECT_TRUE(heldWhileReading);
  std::weak_ptr<void> held = k->placeKeep;
  k->placeKeep.reset();
  EXPECT_TRUE(held.expired());
}

// A file in the system's cache, with a place that ends inside it: the
// chunks read into the place go to the player in runs (each chunk still its
// own message, in order), and the data, the place and the loader's events
// are those of one message a chunk. (Which chunks go into the place depends
// on when the player runs the first one, as in the test above.)
TEST_F(LocalStreamTest, ChunksReadIntoThePlaceArriveInRunsInOrder) {
  const size_t bytes = 40 * 65536 + 5;
  write("app/big.qpv", bytes);
  host->placeBytes = 20 * 65536 + 100;
  GCRoot<UrlLoader> loader(c());
  run(loader, "app:/big.qpv");
  RecordingConsumer* k = consumer();
  size_t total = 0;
  for (size_t w : k->writes) {
    EXPECT_LE(w, 65536u);
    total += w;
  }
  EXPECT_EQ(total, bytes);
  std::string expected;
  for (size_t i = 0; i < bytes; ++i) expected.push_back(char('a' + i % 26));
  EXPECT_TRUE(k->data == expected);
  EXPECT_TRUE(std::string(k->place.begin(), k->place.end()) == expected.substr(0, k->place.size()));
  EXPECT_TRUE(k->succeeded);
  EXPECT_EQ(host->events.back(), "onLoadComplete(0)");
  // Never more than a run's chunks in one post (the last message joins the
  // last run).
  EXPECT_LE(player.longestChain, CocoaURLStreamProvider::kRunChunks + 1);
  // Where the file system can tell a read will not wait, chunks read one
  // after another into the place came in runs.
  int fd = ::open((root / "app/big.qpv").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char probe[16];
  iovec part{probe, sizeof probe};
  const bool noWaitReads = ::preadv2(fd, &part, 1, 0, RWF_NOWAIT) == ssize_t(sizeof probe);
  ::close(fd);
  if (noWaitReads && k->inPlace >= 3) {
    EXPECT_GT(player.longestChain, 1) << k->inPlace;
  }
}

TEST_F(LocalStreamTest, WhileThePlayerRunsTheFirstChunkTheThreadWaitsForItsPlace) {
  // A first chunk's run is where a movie clears its image and names it as
  // the place of the rest: the thread does not fill blocks meanwhile. The
  // run here waits (bounded) for the thread to make two more reads; a
  // waiting thread makes at most the one it had begun. A load stopped in
  // that run ends its waiting thread too.
  const size_t bytes = 40 * 65536 + 9;
  for (bool stopInRun : {false, true}) {
    host->placeBytes = bytes;
    // Two reads before the run (so the thread has more to read when it
    // begins), any number after.
    std::atomic<int> allowed{2};
    std::atomic<int> reads{0};
    int readsBefore = -1, readsAfter = -1;
    auto* stream = new CocoaURLStreamProvider(&player, c(), &files, mapper.get());
    stream->setOpener([&](const std::string&) { return std::make_unique<SteppedReader>(&allowed, bytes, &reads); });
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(host.get(), stream));
    loader->open(ParsedUrl("app:/big.qpv", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 10);
    loader->createConsumer();
    consumer()->onFirstWrite = [&] {
      readsBefore = reads.load();
      allowed.store(1 << 30);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (reads.load() < readsBefore + 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      readsAfter = reads.load();
      if (stopInRun) list.stopStreamsOfPlayer(&player);
    };
    ASSERT_TRUE(loader->start());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loader->closed() && std::chrono::steady_clock::now() < deadline) player.deliverQueuedMessages();
    ASSERT_TRUE(loader->closed()) << stopInRun;
    EXPECT_LE(readsAfter - readsBefore, 1) << stopInRun;
    if (stopInRun) {
      EXPECT_TRUE(testing::eventually([&] { return stream->finished(); }));
      EXPECT_LE(reads.load(), readsAfter + 1);
      continue;
    }
    RecordingConsumer* k = consumer();
    std::string expected(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) expected[i] = char(stepped(i));
    EXPECT_TRUE(k->data == expected);
    EXPECT_TRUE(k->succeeded);
    // Only chunks read before the run began went to blocks.
    EXPECT_GE(k->inPlace, 40 - readsAfter);
  }
}

TEST_F(LocalStreamTest, StoppingEndsTheThreadAndTheFactoryServesLocalAndNetworkUrls) {
  write("app/big.qpv", 64 * 65536);
  auto* stream = new CocoaURLStreamProvider(&player, c(), &files, mapper.get());
  GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(host.get(), stream));
  loader->open(ParsedUrl("app:/big.qpv", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 10);
  ASSERT_TRUE(loader->start());
  list.stopStreamsOfPlayer(&player);
  EXPECT_TRUE(loader->closed());
  EXPECT_TRUE(testing::eventually([&] { return stream->releasable(); }));
  player.deliverQueuedMessages();

  LocalStreamFactory factory(&player, c(), &files, mapper.get());
  EXPECT_EQ(factory.openStream(ParsedUrl("ftp://example.test/a.qpv", nullptr, false)), nullptr);
  factory.setNetwork(false);
  EXPECT_EQ(factory.openStream(ParsedUrl("http://example.test/a.qpv", nullptr, false)), nullptr);
  factory.setNetwork(true);
  // A network handle that never started stops its stream too.
  EXPECT_NE(factory.openStream(ParsedUrl("https://example.test/a.qpv", nullptr, false)), nullptr);
  EXPECT_EQ(factory.networkStreamsMade(), 1);
  std::unique_ptr<LoadStream> local = factory.openStream(ParsedUrl("app:/big.qpv", nullptr, false));
  ASSERT_NE(local, nullptr);
  local.reset();  // a handle that never started stops its provider
  EXPECT_EQ(factory.providersMade(), 1);
  EXPECT_EQ(factory.readingThreadsStarted(), 0);
}

}  // namespace
}  // namespace tq
