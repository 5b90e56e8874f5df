// The background decode against the player's thread, each interleaving
// forced with a gate that holds the decoder until the test opens it: a purge
// or pixel change during the decode is applied when it finishes, two threads
// needing the pixels both wait for the one decode, cancelling a running
// decode waits and finishes it, and an abandoned task wakes its waiters.
// A randomized decode/purge/lock/sample stress closes (run under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "bitmap/decode/decode_test_support.h"
#include "platform/threads/test_support.h"

namespace tq {
namespace {

using namespace tq::testing;

// Holds runDecode of the gated image until opened.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  BitmapImage* image = nullptr;
  bool open = false;
  bool reached = false;

  static Gate& get() {
    static Gate g;
    return g;
  }
  static void hook(BitmapImage* image) {
    Gate& g = get();
    std::unique_lock<std::mutex> lock(g.mu);
    if (image != g.image) return;
    g.reached = true;
    g.cv.notify_all();
    g.cv.wait(lock, [&] { return g.open; });
  }
  void arm(BitmapImage* target) {
    std::lock_guard<std::mutex> lock(mu);
    image = target;
    open = reached = false;
    setDecodeGateForTesting(&Gate::hook);
  }
  bool waitReached() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return reached; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
  void disarm() {
    release();
    setDecodeGateForTesting(nullptr);
    std::lock_guard<std::mutex> lock(mu);
    image = nullptr;
  }
};

struct Listener final : BackgroundDecodeListener {
  void retain() override { ++count; }
  void release() override { --count; }
  void imageReady(BitmapImage*) override { ++ready; }
  std::atomic<int> count{0};
  int ready = 0;
};

// A texture that records what the image told it.
struct RecordingTexture final : ImageTexture {
  explicit RecordingTexture(int* changes) : changes(changes) {}
  void pixelsChanged(const SRECT*) override { ++*changes; }
  void lockForWrite() override {}
  bool isCurrent() override { return false; }
  bool bind(intptr_t, intptr_t) override { return true; }
  bool allocate(int32_t, int32_t, int32_t) override { return true; }
  bool upload(int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, const uint32_t*) override {
    return true;
  }
  bool inUseBy(const void*) override { return false; }
  void refreshInUse() override {}
  void refreshIdle() override {}
  void forward(intptr_t, intptr_t) override {}
  int* changes;
};

struct RecordingContext final : TextureContext {
  void registerImage(BitmapImage*) override {}
  void forgetImage(BitmapImage*) override {}
  ImageTexture* makeTexture(BitmapImage*) override { return new RecordingTexture(&changes); }
  ResourceTracker* tracker() override { return nullptr; }
  uint32_t formatFlags(int32_t) override { return 0; }
  int changes = 0;
};

class BackgroundDecodeTest : public ::testing::Test {
 protected:
  BackgroundDecodeTest()
      : source(tag(36, losslessBody(5, 64, 32, pixels()))), player(list) {}
  void SetUp() override {
    worker = new BackgroundWorker(&player);
    ASSERT_TRUE(worker->start());
    define(image, host, source);
  }
  void TearDown() override {
    Gate::get().disarm();
    worker->closeWhenIdle();
    ASSERT_TRUE(eventually([&] {
      player.deliverQueuedMessages();
      return worker->releasable();
    }));
    player.deliverQueuedMessages();
    list.sweep(&player);
  }
  static Bytes pixels() {
    Bytes raw(64 * 32 * 4);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = (i & 3) == 0 ? 255 : uint8_t(i * 13);
    return raw;
  }
  // Runs the posted completion on this (the player's) thread.
  void deliverUntil(const std::function<bool()>& done) {
    ASSERT_TRUE(eventually([&] {
      player.deliverQueuedMessages();
      return done();
    }));
  }

  TestDecodeHost host;
  TestSource source;
  AsyncMessageTargetList list;
  FakePlayer player;
  BackgroundWorker* worker = nullptr;
  RecordingContext context;  // outlives the image that registers with it
  BitmapImage image;
  Listener listener;
};

TEST_F(BackgroundDecodeTest, PurgeAndPixelChangeDuringTheDecodeApplyAtFinish) {
  EXPECT_TRUE(image.uploadTexture(&context, 0, 0, 11));  // decodes here, then uploads
  host.tracker.purgeAll();
  ASSERT_EQ(image.bits(), nullptr);
  Gate::get().arm(&image);
  BackgroundDecodeTask* task = startBackgroundDecode(&image, &host, worker, &listener);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(startBackgroundDecode(&image, &host, worker, &listener), nullptr);  // one at a time
  ASSERT_TRUE(Gate::get().waitReached());
  const int changesBefore = context.changes;
  image.freeBits(false);                    // recorded, not done
  image.bitsChanged(nullptr, nullptr);      // recorded too
  EXPECT_EQ(context.changes, changesBefore);
  Gate::get().release();
  deliverUntil([&] { return listener.ready == 1; });
  // The recorded purge took effect at finish: no pixels, nothing tracked.
  EXPECT_EQ(image.bits(), nullptr);
  EXPECT_EQ(host.tracker.totalBytes(), 0);
  EXPECT_GT(context.changes, changesBefore);
  // The next lock decodes on this thread.
  EXPECT_EQ(argbPixels(image).size(), 64u * 32u);
}

TEST_F(BackgroundDecodeTest, TwoThreadsNeedingThePixelsBothWaitForOneDecode) {
  Gate::get().arm(&image);
  const int64_t runs = decodeRunCount();
  ASSERT_NE(startBackgroundDecode(&image, &host, worker, &listener), nullptr);
  ASSERT_TRUE(Gate::get().waitReached());
  std::atomic<int> saw{0};
  auto need = [&] {
    if (image.getCheckedPixelData()) ++saw;
  };
  std::thread a(need), b(need);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(saw.load(), 0);  // both wait
  Gate::get().release();
  a.join();
  b.join();
  EXPECT_EQ(saw.load(), 2);
  EXPECT_EQ(decodeRunCount(), runs + 1);
  deliverUntil([&] { return listener.ready == 1; });
  EXPECT_EQ(host.tracker.categoryCount(TrackedResource::kDecodedImage), 1);
}

TEST_F(BackgroundDecodeTest, CancelWhileRunningWaitsAndFinishes) {
  Gate::get().arm(&image);
  BackgroundDecodeTask* task = startBackgroundDecode(&image, &host, worker, &listener);
  ASSERT_TRUE(Gate::get().waitReached());
  EXPECT_EQ(listener.count.load(), 1);
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Gate::get().release();
  });
  cancelBackgroundDecode(task);  // returns once the decode ended
  opener.join();
  EXPECT_NE(image.bits(), nullptr);
  EXPECT_EQ(host.tracker.categoryCount(TrackedResource::kDecodedImage), 1);
  EXPECT_EQ(listener.count.load(), 0);
  player.deliverQueuedMessages();
  EXPECT_EQ(listener.ready, 0);  // a cancelled task tells nobody
}

TEST_F(BackgroundDecodeTest, AnAbandonedTaskWakesItsWaiters) {
  // Hold the worker on another image so the task stays queued.
  TestSource other(tag(20, losslessBody(5, 4, 4, Bytes(64, 255))));  // outlives the image
  BitmapImage blocker;
  define(blocker, host, other);
  Gate::get().arm(&blocker);
  Listener blockerListener;
  ASSERT_NE(startBackgroundDecode(&blocker, &host, worker, &blockerListener), nullptr);
  ASSERT_TRUE(Gate::get().waitReached());
  BackgroundDecodeTask* queued = startBackgroundDecode(&image, &host, worker, &listener);
  ASSERT_NE(queued, nullptr);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    MutexLocker hold(image.mutex());
    image.waitForQueuedDecodeLocked();
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke.load());
  queued->cancel();  // what the worker's shutdown does to a pending task
  waiter.join();
  EXPECT_TRUE(woke.load());
  Gate::get().release();
  // The pixels come from this thread's own decode.
  EXPECT_EQ(argbPixels(image).size(), 64u * 32u);
  deliverUntil([&] { return blockerListener.ready == 1; });
}

// Decode, purge, lock and sample at random from the player's thread while
// background decodes come and go; a second thread reads pixels through the
// waiting path. Nothing may crash or race (TSan), and every pixel read is
// one the tag holds.
TEST_F(BackgroundDecodeTest, RandomizedDecodePurgeLockSampleStress) {
  const std::vector<uint32_t> want = [&] {
    BitmapImage ref;
    define(ref, host, source);
    return argbPixels(ref);
  }();
  std::mt19937 rng(1234);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      {
        MutexLocker hold(image.mutex());
        image.waitForQueuedDecodeLocked();
      }
      std::this_thread::yield();
      ++reads;
    }
  });
  for (int i = 0; i < 400; ++i) {
    switch (rng() % 5) {
      case 0:
        startBackgroundDecode(&image, &host, worker, &listener);
        break;
      case 1:
        host.tracker.purgeAll();
        break;
      case 2: {
        image.lockBits(false);
        if (image.activeBits()) {
          const int x = int(rng() % 64), y = int(rng() % 32);
          ASSERT_EQ(image.pixel(x, y).toArgb(), want[size_t(y) * 64 + size_t(x)]);
        }
        image.unlockBits();
        break;
      }
      case 3:
        image.freeBits(false);
        break;
      default:
        player.deliverQueuedMessages();
        host.tracker.tick();
        break;
    }
  }
  stop = true;
  reader.join();
  deliverUntil([&] {
    MutexLocker hold(image.mutex());
    return !image.decodeQueued();
  });
  player.deliverQueuedMessages();
  EXPECT_EQ(argbPixels(image), want);
}

TEST(BackgroundDecodeRules, WhichLoadsDecodeInTheBackground) {
  struct Case { int32_t type; bool bitmap, shared, want; } cases[] = {
      {2, true, true, true}, {16, true, true, true}, {32, true, true, true}, {64, true, true, true},
      {256, true, true, true}, {1, true, true, false}, {128, true, true, false}, {2, false, true, false},
      {2, true, false, false}};
  for (const Case& c : cases) EXPECT_EQ(wantsBackgroundDecode(c.type, c.bitmap, c.shared), c.want) << c.type;
}

}  // namespace
}  // namespace tq
