#include "media/stream/publish_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq::stream {
namespace {

using rtmp::MediaMessage;

// A message of the type stamped `ms`; video's first byte carries the frame
// type (1 key, 2 inter, 3 disposable) over codec 2.
MediaMessage* message(uint8_t type, uint32_t ms, int frame = 2) {
  auto* m = new MediaMessage(4);
  m->setLength(4);
  m->data()[0] = type == 9 ? uint8_t(frame << 4 | 2) : 0x2F;
  m->setType(type);
  m->setTimestamp(ms);
  return m;
}

struct Publisher {
  uint64_t now = 10000;
  PublishQueue queue{nullptr, [this] { return now; }};
  std::vector<std::string> events;
  void report() {
    queue.reportStatus([this](const std::string& code) { events.push_back(code); });
  }
  // Everything the writer would take from a channel now: the timestamps.
  std::vector<uint32_t> drain(int channel) {
    std::vector<uint32_t> times;
    int32_t id = 0;
    uint32_t ts = 0;
    while (MediaMessage* m = queue.pull(channel, &id, &ts)) {
      EXPECT_EQ(id, 5);
      EXPECT_EQ(ts, m->timestamp());
      times.push_back(ts);
      m->release();
    }
    return times;
  }
};

TEST(PublishQueue, BufferTimeIsAtLeastHalfASecondAndNothingQueuesWithoutItOrAnId) {
  Publisher p;
  for (auto [set, expected] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 500}, {100, 500}, {500, 500}, {1000, 1000}}) {
    p.queue.setBufferTime(set);
    EXPECT_EQ(p.queue.bufferTime(), expected) << set;
    EXPECT_EQ(p.queue.isBuffered(), expected != 0);
  }
  // A buffer time but no id: released, and nothing to pull.
  EXPECT_TRUE(p.queue.enqueue(message(9, 0, 1)));
  EXPECT_EQ(p.queue.queuedBytes(1), 0u);
  // Without a buffer time the queue takes nothing: the caller sends it.
  p.queue.setStreamId(5);
  p.queue.setBufferTime(0);
  MediaMessage* unqueued = message(9, 0, 1);
  EXPECT_FALSE(p.queue.enqueue(unqueued));
  unqueued->release();
  EXPECT_EQ(p.queue.queuedBytes(1), 0u);
  // Data is not the queue's: the caller keeps it.
  MediaMessage* data = message(18, 0);
  EXPECT_FALSE(p.queue.enqueue(data));
  data->release();
  int32_t id;
  uint32_t ts;
  EXPECT_EQ(p.queue.pull(1, &id, &ts), nullptr);
  EXPECT_EQ(p.queue.channel(2), nullptr);
  EXPECT_NE(p.queue.channel(0), p.queue.channel(1));
}

TEST(PublishQueue, VideoStartsAtAKeyPictureAndLengthsSpanBothQueues) {
  Publisher p;
  p.queue.setBufferTime(1000);
  p.queue.setStreamId(5);
  p.queue.enqueue(message(9, 0, 2));  // waits for a key picture
  p.queue.enqueue(message(9, 33, 3));
  EXPECT_EQ(p.queue.queuedLength(), 0u);
  p.queue.enqueue(message(9, 66, 1));
  EXPECT_EQ(p.queue.queuedLength(), 1u);
  EXPECT_EQ(p.queue.queuedTime(1), 1u);
  p.queue.enqueue(message(9, 100, 3));
  p.queue.enqueue(message(8, 40));
  EXPECT_EQ(p.queue.queuedLength(), 60u);
  EXPECT_EQ(p.queue.queuedTime(0), 1u);
  EXPECT_EQ(p.queue.queuedTime(1), 34u);
  EXPECT_EQ(p.queue.queuedBytes(1), 8u);
  EXPECT_EQ(p.drain(1), (std::vector<uint32_t>{66, 100}));
  EXPECT_EQ(p.drain(0), (std::vector<uint32_t>{40}));
  // A reset waits for a key picture again.
  p.queue.reset();
  p.queue.enqueue(message(9, 200, 2));
  EXPECT_EQ(p.queue.queuedLength(), 0u);
}

// One second of buffer, pictures every 100 ms while nobody pulls: past the
// buffer time disposable pictures go, past 1.5 times the pictures go and
// video waits for a key picture, past twice everything goes.
TEST(PublishQueue, ACongestedConnectionDropsDisposablesThenVideoThenEverything) {
  Publisher p;
  p.queue.setBufferTime(1000);
  p.queue.setStreamId(5);
  p.queue.enqueue(message(9, 0, 1));
  p.queue.enqueue(message(8, 0));
  for (uint32_t t = 100; t <= 1200; t += 100) p.queue.enqueue(message(9, t, 2));
  EXPECT_EQ(p.queue.queuedLength(), 1200u);
  // Over the buffer time: a disposable picture is dropped, an inter one kept.
  p.queue.enqueue(message(9, 1300, 3));
  EXPECT_EQ(p.queue.queuedTime(1), 1200u);
  p.queue.enqueue(message(9, 1300, 2));
  EXPECT_EQ(p.queue.queuedTime(1), 1300u);
  p.now += 1000;
  p.report();
  EXPECT_EQ(p.events, std::vector<std::string>{"NetStream.Buffer.Full"});
  // Past 1500 ms: the video queue empties, sound stays, video restarts at
  // the next key picture.
  for (uint32_t t = 1400; t <= 1600; t += 100) p.queue.enqueue(message(9, t, 2));
  EXPECT_EQ(p.queue.queuedTime(1), 1600u);
  p.queue.enqueue(message(9, 1700, 2));
  EXPECT_EQ(p.queue.queuedBytes(1), 0u);
  EXPECT_EQ(p.queue.queuedBytes(0), 4u);
  EXPECT_EQ(p.drain(0), (std::vector<uint32_t>{0}));  // the writer takes the sound
  p.queue.enqueue(message(9, 1800, 2));
  EXPECT_EQ(p.queue.queuedBytes(1), 0u);
  p.queue.enqueue(message(9, 1800, 1));
  EXPECT_EQ(p.queue.queuedBytes(1), 4u);
  // Sound alone past 1500 ms takes the pictures; past twice the buffer
  // time everything goes, sound too.
  for (uint32_t t = 1800; t <= 3500; t += 100) p.queue.enqueue(message(8, t));
  EXPECT_EQ(p.queue.queuedBytes(1), 0u);
  for (uint32_t t = 3600; t <= 3900; t += 100) p.queue.enqueue(message(8, t));
  EXPECT_EQ(p.queue.queuedLength(), 2100u);
  p.queue.enqueue(message(8, 4000));
  EXPECT_EQ(p.drain(0), (std::vector<uint32_t>{4000}));
  p.now += 1000;
  p.report();
  // (The sound the writer took emptied both queues as well.)
  EXPECT_EQ(p.events, (std::vector<std::string>{"NetStream.Buffer.Full", "NetStream.Buffer.Full", "NetStream.Buffer.Empty"}));
}

TEST(PublishQueue, BufferEventsComeOnceASecondInTheOrderTheyHappened) {
  Publisher p;
  p.queue.setBufferTime(500);
  p.queue.setStreamId(5);
  auto fill = [&](uint32_t from) {
    p.queue.enqueue(message(9, from, 1));
    p.queue.enqueue(message(9, from + 600, 2));
    p.queue.enqueue(message(9, from + 700, 2));  // over: Full
  };
  fill(0);
  p.now += 100;
  p.drain(1);  // Empty after Full
  p.report();  // too soon after the queue was made
  EXPECT_TRUE(p.events.empty());
  p.now += 1000;
  p.report();
  EXPECT_EQ(p.events, (std::vector<std::string>{"NetStream.Buffer.Full", "NetStream.Buffer.Empty"}));
  p.events.clear();
  p.report();
  EXPECT_TRUE(p.events.empty());
  // Emptied first, then full again.
  p.queue.enqueue(message(9, 2000, 1));
  p.now += 10;
  p.drain(1);
  p.now += 10;
  fill(3000);
  p.now += 1000;
  p.report();
  EXPECT_EQ(p.events, (std::vector<std::string>{"NetStream.Buffer.Empty", "NetStream.Buffer.Full"}));
  p.events.clear();
  p.now += 1000;
  p.report();
  EXPECT_TRUE(p.events.empty());
}

TEST(UnbufferedQueue, DueVideoSkipsTheDisposablePicturesItPasses) {
  struct Case {
    uint32_t time;
    std::vector<uint32_t> left;  // still queued after the take
    int64_t taken;               // -1: nothing
  };
  for (const Case& c : std::vector<Case>{{1000, {}, 999}, {980, {999}, 966}, {899, {900, 933, 966, 999}, -1}, {900, {933, 966, 999}, 900}}) {
    uint64_t now = 5;
    UnbufferedQueue q([&] { return now; }, nullptr);
    for (uint32_t t : {900, 933, 966}) q.enqueue(message(9, t, 3));
    q.enqueue(message(9, 999, 2));
    MediaMessage* m = q.takeDue(1, c.time);
    EXPECT_EQ(m ? int64_t(m->timestamp()) : -1, c.taken) << c.time;
    if (m) m->release();
    // What is left is queued whole: each in turn is the head at its time.
    EXPECT_EQ(q.queuedBytes(1), c.left.size() * 4) << c.time;
    for (uint32_t t : c.left) {
      MediaMessage* r = q.takeDue(1, t);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->timestamp(), t);
      r->release();
    }
  }
}

TEST(UnbufferedQueue, KindsHoldsAndAClockGoingBack) {
  uint64_t now = 100;
  bool holding = true;
  UnbufferedQueue q([&] { return now; }, [&] { return holding; });
  q.enqueue(message(8, 10));
  EXPECT_EQ(q.queuedBytes(0), 0u);  // held before play started: released
  EXPECT_EQ(q.sinceLastInsert(), 0u);
  holding = false;
  q.enqueue(message(8, 10));
  q.enqueue(message(8, 20));
  q.enqueue(message(18, 15));
  now = 130;
  EXPECT_EQ(q.sinceLastInsert(), 30u);
  EXPECT_EQ(q.length(), 10u);
  EXPECT_EQ(q.queuedTime(0), 10u);
  EXPECT_EQ(q.queuedTime(2), 1u);
  EXPECT_EQ(q.takeDue(0, 9), nullptr);
  MediaMessage* a = q.takeDue(0, 10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->timestamp(), 10u);
  a->release();
  // Older than the tail: the kind's queue starts again from it.
  q.enqueue(message(8, 5));
  EXPECT_EQ(q.queuedTime(0), 1u);
  a = q.takeDue(0, 100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->timestamp(), 5u);
  a->release();
  EXPECT_EQ(q.queuedBytes(2), 4u);
  q.clear();
  EXPECT_EQ(q.length(), 0u);
  EXPECT_EQ(q.sinceLastInsert(), 0u);
  EXPECT_EQ(q.takeDue(4, 100), nullptr);
}

}  // namespace
}  // namespace tq::stream
