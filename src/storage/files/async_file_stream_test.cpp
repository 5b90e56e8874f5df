/*
 * Runs real streams against files in a temporary folder, with the test's own thread in the part of
 * the main thread. Services asked for by the stream's thread collect in a queue, and a stream
 * makes no event until the test pumps that queue. A test can therefore hold back the pump to see
 * the thread stall, or pump until an expected event appears. Events are recorded as text, so their
 * order and numbers can be compared directly.
 */
#include "storage/files/async_file_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/file_errors.h"
#include "platform/files/file_system.h"
#include "platform/threads/test_support.h"
#include "standin/host/host_clock.h"
#include "storage/files/sync_file_stream.h"

namespace tq {
namespace {

namespace fsa = std::filesystem;

// The player's side: services are queued from any thread and run by pump()
// on the test's thread, which records the events.
class RecordingAsyncOwner final : public AsyncFileStreamOwner {
 public:
  // Runs on either thread and with the stream's mutex held, so it does no more than store the
  // pointer. The queued pointer also keeps the stream alive until the next pump.
  void postService(std::shared_ptr<AsyncFileStream> stream) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(stream));
  }
  void streamIoError(int32_t error) override { events.push_back("ioError " + std::to_string(error)); }
  // Progress may be merged, so the number of these events depends on timing. Tests look for the
  // final values, not for a full list.
  void streamProgress(uint64_t loaded, uint64_t total) override {
    events.push_back("progress " + std::to_string(loaded) + "/" + std::to_string(total));
    lastLoaded = loaded;
  }
  void streamOutputProgress(uint64_t pending, uint64_t total) override {
    events.push_back("outputProgress " + std::to_string(pending) + "/" + std::to_string(total));
    lastPending = pending;
  }
  void streamComplete() override { events.push_back("complete"); }
  void streamClosed() override { events.push_back("close"); }
  // The queue is swapped out and its mutex released before any service runs. service() takes the
  // stream's mutex, while postService() is called with that one held and takes this one; holding
  // both here in the opposite order could deadlock. Requests made during the pump wait for the
  // next one.
  void pump() {
    std::vector<std::shared_ptr<AsyncFileStream>> now;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now.swap(queued_);
    }
    for (auto& s : now) s->service();
  }
  // Pumps before each test of the condition. Both happen on the calling thread, so the recorded
  // events need no lock.
  bool pumpUntil(const std::function<bool()>& done) {
    return testing::eventually([&] {
      pump();
      return done();
    });
  }
  size_t queuedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_.size();
  }
  bool saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  std::vector<std::string> events;
  uint64_t lastLoaded = 0;
  // Starts at the largest value, so a later 0 proves that an output event did arrive.
  uint64_t lastPending = ~uint64_t(0);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<AsyncFileStream>> queued_;
};

class AsyncFileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tq-asyncstream-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fsa::remove_all(root_, ec);
  }
  std::string at(const std::string& name) const { return root_ + "/" + name; }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test opens it.
  void put(const std::string& name, const std::string& data) { std::ofstream(at(name), std::ios::binary) << data; }
  std::string contents(const std::string& name) {
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The letters repeat every 26 bytes, and 8,192 leaves a remainder of 2. A lost or swapped read
  // piece would therefore shift the letters and show up in a comparison.
  static std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
    return s;
  }

  RecordingAsyncOwner owner_;
  std::string root_;
};

TEST_F(AsyncFileStreamTest, AMissingFileIsAnIoErrorWithoutClose) {
  auto s = AsyncFileStream::create(&owner_, at("missing"), kOpenRead);
  ASSERT_TRUE(s->start());
  ASSERT_TRUE(owner_.pumpUntil([&] { return !owner_.events.empty(); }));
  ASSERT_TRUE(s->waitFinished(10000));
  // Pumped once more after the thread has ended, so that a "close" wrongly sent behind the error
  // would be recorded.
  owner_.pump();
  EXPECT_EQ(owner_.events, (std::vector<std::string>{"ioError 3003"}));
}

TEST_F(AsyncFileStreamTest, ReadAheadBoundsWhatArrives) {
  const std::string data = pattern(20000);
  put("f", data);
  auto s = AsyncFileStream::create(&owner_, at("f"), kOpenRead);
  // The read-ahead is 0, so the test of buffered < readAhead_ fails even for an empty buffer, and
  // the thread opens the file and then waits.
  ASSERT_TRUE(s->start(0));
  // Nothing is read while the read-ahead is 0: the service of the open
  // comes and goes with no data and no "complete".
  ASSERT_TRUE(owner_.pumpUntil([&] { return owner_.events.empty(); }));
  for (int i = 0; i < 20; ++i) owner_.pump();
  EXPECT_EQ(s->bytesAvailable(), 0u);
  EXPECT_FALSE(owner_.saw("complete"));
  // The read-ahead equals the file's size, so once the buffer is full no further read is allowed
  // that could return 0. "complete" has to come from the piece that reaches the end.
  s->setReadAhead(20000);
  ASSERT_TRUE(owner_.pumpUntil([&] { return owner_.saw("complete"); }));
  EXPECT_EQ(s->bytesAvailable(), 20000u);
  EXPECT_EQ(owner_.events.back(), "complete");
  EXPECT_TRUE(owner_.saw("progress 20000/20000"));
  std::string got(30000, '\0');
  // Asking for 30,000 bytes with 20,000 buffered fails as a whole. The following lines check that
  // the data is still there to be read.
  EXPECT_EQ(s->readBytes(got.data(), got.size()), kStreamEndOfFile);
  EXPECT_EQ(s->bytesAvailable(), 20000u) << "nothing consumed";
  ASSERT_EQ(s->readBytes(got.data(), 20000), 0);
  EXPECT_EQ(got.substr(0, 20000), data);
  EXPECT_EQ(s->position(), 20000u);
  s->close();
  ASSERT_TRUE(owner_.pumpUntil([&] { return owner_.saw("close"); }));
}

TEST_F(AsyncFileStreamTest, QueuedWritesAreWrittenThenCloseIsDispatched) {
  const std::string data = pattern(100000);
  auto s = AsyncFileStream::create(&owner_, at("out"), kOpenWrite | kOpenCreate | kOpenTruncate);
  ASSERT_TRUE(s->start());
  // One hundred writes of 1,000 bytes, queued without a pump. Blocks take further writes until
  // they pass 8,192 bytes, so one holds at most 9,000.
  for (size_t i = 0; i < data.size(); i += 1000) ASSERT_EQ(s->writeBytes(data.data() + i, 1000), 0);
  s->close();
  // The close takes effect for new writes at once, although the blocks queued before it may still
  // be on their way to the disk.
  EXPECT_EQ(s->writeBytes("x", 1), kStreamNotOpen);
  ASSERT_TRUE(owner_.pumpUntil([&] { return owner_.saw("close"); }));
  EXPECT_EQ(contents("out"), data);
  EXPECT_EQ(owner_.events.back(), "close");
  EXPECT_EQ(owner_.lastPending, 0u) << "bytes pending fall to 0";
}

TEST_F(AsyncFileStreamTest, ALostOwnerStillHasItsWritesWritten) {
  put("app", "start");
  auto s = AsyncFileStream::create(&owner_, at("app"), kOpenWrite | kOpenCreate | kOpenAppend);
  ASSERT_TRUE(s->start());
  // An append stream has no position to set, and the call is refused before anything changes.
  EXPECT_EQ(s->setPosition(0), kStreamInvalidCall);
  // Many one-byte writes merge into a few blocks.
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(s->writeBytes("z", 1), 0);
  s->detachOwner();  // a re-open or a finalised FileStream
  std::weak_ptr<AsyncFileStream> weak = s;
  // The test gives up its own reference. What remains are the thread's reference and possibly one
  // in the owner's queue, which is why the wait below has to pump.
  s.reset();
  ASSERT_TRUE(owner_.pumpUntil([&] { return weak.expired(); })) << "the thread ends and frees the stream";
  EXPECT_TRUE(owner_.events.empty()) << "no event after the owner let go";
  EXPECT_EQ(contents("app"), "start" + std::string(100000, 'z'));
}

TEST_F(AsyncFileStreamTest, UpdateModeReadsAfterWritesAndTruncates) {
  put("u", pattern(100));
  auto s = AsyncFileStream::create(&owner_, at("u"), kOpenRead | kOpenWrite | kOpenCreate);
  ASSERT_TRUE(s->start());
  // An update stream reads nothing until a service has found the write queue empty, so this wait
  // depends on the pump.
  ASSERT_TRUE(owner_.pumpUntil([&] { return s->bytesAvailable() == 100; }));
  ASSERT_EQ(s->setPosition(10), 0);
  ASSERT_EQ(s->writeBytes("HELLO", 5), 0);
  // The position is now 15, behind the five bytes written at 10. The cut lands there, whether it
  // joins the queued block or travels in one of its own.
  s->truncate();
  s->close();
  ASSERT_TRUE(owner_.pumpUntil([&] { return owner_.saw("close"); }));
  EXPECT_EQ(contents("u"), pattern(10) + "HELLO");
}

// The thread waits for the main thread after a few unconsumed pieces; a
// close must end that wait by itself (it used to last until the next
// service, so a shutdown waiting for the thread stalled).
TEST_F(AsyncFileStreamTest, CloseEndsTheWaitForTheMainThread) {
  put("big", pattern(200000));
  auto s = AsyncFileStream::create(&owner_, at("big"), kOpenRead);
  ASSERT_TRUE(s->start());
  // Waits without pumping. The thread stops after four pieces, 32,768 bytes, which is past the
  // 24,576 asked for here and well short of the file.
  ASSERT_TRUE(testing::eventually([&] { return s->bytesAvailable() >= 3 * AsyncFileStream::kReadPiece; }));
  EXPECT_LT(s->bytesAvailable(), 200000u) << "no service ran: the thread waits";
  s->close();
  EXPECT_TRUE(s->waitFinished(10000));
}

// A run loop that steps only while the host clock is free finds the
// stream's work of the last step posted: the thread holds the clock from
// each request until it waits again. So the run replays alike.
TEST_F(AsyncFileStreamTest, TheClockIsHeldUntilTheThreadsWorkIsPosted) {
  std::ofstream(at("f"), std::ios::binary) << std::string(40000, 'x');
  RecordingAsyncOwner owner;
  auto& clock = standin::host::hostClock();
  // The clock is shared by the whole process, so the test compares with the count found at the
  // start instead of with 0.
  const int before = clock.busyCount();
  auto stream = AsyncFileStream::create(&owner, at("f"), kOpenRead);
  ASSERT_TRUE(stream->start());
  // With 40,000 bytes the thread pauses at 32,768 until the first pump and then reads the
  // remaining 7,232. The limit of 100 steps only keeps a failure from looping for ever.
  for (int step = 0; step < 100 && !owner.saw("complete"); ++step) {
    ASSERT_TRUE(testing::eventually([&] { return clock.busyCount() == before; }));
    ASSERT_GT(owner.queuedCount(), 0u) << "the clock was free with nothing posted, step " << step;
    owner.pump();
  }
  EXPECT_TRUE(owner.saw("complete"));
  EXPECT_EQ(owner.lastLoaded, 40000u);
  stream->close();
  // close() takes the token before it returns, so a free clock here means that the thread has
  // already posted its last service.
  ASSERT_TRUE(testing::eventually([&] { return clock.busyCount() == before; }));
  ASSERT_GT(owner.queuedCount(), 0u);
  owner.pump();
  EXPECT_TRUE(owner.saw("close"));
  EXPECT_TRUE(stream->waitFinished(5000));
  EXPECT_EQ(clock.busyCount(), before);
}

}  // namespace
}  // namespace tq
