/*
 * Runs ThreadedFileLoadStream on real files in a temporary folder, with a fake player whose queue
 * the test empties by hand. App URLs map to a subfolder of the root, so a file written beside that
 * subfolder lies outside what they may reach. The run helper starts a load and delivers messages
 * until the loader closes, and the host keeps the last consumer so that its data can be compared
 * afterwards. The target list owns the streams, which is why tests create them with new and never
 * delete them.
 */
#include "netbase/loader/threaded_file_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gc/collector/test_support.h"
#include "netbase/loader/test_support.h"
#include "platform/files/platform_file_system.h"
#include "platform/threads/test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::KeepingHost;
using testing::AppFolder;
using testing::RecordingLoaderHost;

class ThreadedFileStreamTest : public testing::CollectorTest {
 protected:
  ThreadedFileStreamTest() : player(list) {}
  void SetUp() override {
    CollectorTest::SetUp();
    // The process id keeps test processes running at the same time out of each other's folders.
    root = fs::temp_directory_path() / ("tq-threadedfile-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "app");
    host = std::make_unique<KeepingHost>(c());
    mapper = std::make_unique<AppFolder>((root / "app").string());
  }
  void TearDown() override {
    // As the player shuts down: streams stopped, their threads waited for.
    shutdownAsyncMessageTargets(list, &player);
    // Sweeping is repeated because a stream can be released only once its thread has ended. An
    // empty list shows that none was left behind.
    EXPECT_TRUE(testing::eventually([&] {
      list.sweep(&player);
      return list.size() == 0;
    }));
    // The host holds a GC root, so it goes before the base fixture's teardown.
    host.reset();
    fs::remove_all(root);
    CollectorTest::TearDown();
  }
  void write(const std::string& name, const std::string& data) {
    std::ofstream(root / name, std::ios::binary) << data;
  }
  // Starts a load and delivers messages until it ends (bounded).
  ThreadedFileLoadStream* run(GCRoot<UrlLoader>& loader, const char* url, size_t maxQueued, int delayMs = 0) {
    auto* stream = new ThreadedFileLoadStream(&player, c(), &files, mapper.get(), maxQueued);
    loader = new (c()) UrlLoader(host.get(), stream);
    loader->open(ParsedUrl(url, nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 9);
    // A refused or missing file fails inside start, so no message is left to wait for.
    if (!loader->start()) return stream;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loader->closed() && std::chrono::steady_clock::now() < deadline) {
      player.deliverQueuedMessages();
      // The delay makes the player slower than the reader, so that the queue fills up to its
      // limit.
      if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    EXPECT_TRUE(loader->closed());
    return stream;
  }
  BufferingLoadConsumer* consumer() { return static_cast<BufferingLoadConsumer*>(host->last.get()); }

  fs::path root;
  AsyncMessageTargetList list;
  testing::FakePlayer player;
  PlatformFileSystem files;
  std::unique_ptr<KeepingHost> host;
  std::unique_ptr<AppFolder> mapper;
};

TEST_F(ThreadedFileStreamTest, SmallFilesAtOnceLargeFilesOnAThread) {
  write("app/small.qpv", "tiny");
  std::string big;
  // The size gives 16 full blocks and a last one of 123 bytes. Since 65536 leaves 16 when divided
  // by 26, neighbouring blocks start on different letters and swapping them would show.
  for (int i = 0; i < (1 << 20) + 123; ++i) big += char('a' + i % 26);
  write("app/big.qpv", big);
  {
    GCRoot<UrlLoader> loader(c());
    ThreadedFileLoadStream* s = run(loader, "app:/small.qpv", 0);
    EXPECT_FALSE(s->readsOnThread());
    EXPECT_EQ(consumer()->data, "tiny");
    EXPECT_TRUE(consumer()->succeeded);
  }
  {
    GCRoot<UrlLoader> loader(c());
    ThreadedFileLoadStream* s = run(loader, "app:/big.qpv", 2 * ThreadedFileLoadStream::kBlockSize, 1);
    EXPECT_TRUE(s->readsOnThread());
    EXPECT_TRUE(consumer()->data == big) << consumer()->data.size();
    EXPECT_TRUE(consumer()->succeeded);
    EXPECT_EQ(consumer()->expectedLength, int64_t(big.size()));
    EXPECT_LE(s->peakQueuedBytes(), 2 * ThreadedFileLoadStream::kBlockSize);
    EXPECT_EQ(host->events.back(), "onLoadComplete(0)");
  }
}

TEST_F(ThreadedFileStreamTest, RefusedPathsAndStopsInFlight) {
  write("secret.txt", "secret");
  for (const char* url : {"app:/../secret.txt", "app:/%2e%2e/secret.txt", "app:/missing.qpv", "app:/"}) {
    GCRoot<UrlLoader> loader(c());
    // Cleared so that a consumer of the previous URL isn't taken for this one's.
    host->last = nullptr;
    ThreadedFileLoadStream* s = run(loader, url, 0);
    EXPECT_TRUE(loader->closed()) << url;
    EXPECT_FALSE(s->readsOnThread()) << url;
    EXPECT_TRUE(!consumer() || consumer()->data.empty()) << url;
    // The load fails before any response, so the event says URLNotFound with status 0.
    EXPECT_EQ(host->events.back(), "onLoadError:URLNotFound(0)") << url;
  }
  std::string big(4 << 20, 'x');
  write("app/big.qpv", big);
  GCRoot<UrlLoader> loader(c());
  // With room for one block, the 64 blocks of this file can't all be queued before the stop.
  auto* stream = new ThreadedFileLoadStream(&player, c(), &files, mapper.get(), ThreadedFileLoadStream::kBlockSize);
  loader = new (c()) UrlLoader(host.get(), stream);
  loader->open(ParsedUrl("app:/big.qpv", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 9);
  ASSERT_TRUE(loader->start());
  player.deliverQueuedMessages();
  list.stopStreamsOfPlayer(&player);  // the reading thread is held by the full queue
  EXPECT_TRUE(loader->closed());
  EXPECT_TRUE(testing::eventually([&] { return stream->releasable(); }));
  // Delivers once more after the stop: messages for the closed target must do no harm.
  player.deliverQueuedMessages();
}

}  // namespace
}  // namespace tq
