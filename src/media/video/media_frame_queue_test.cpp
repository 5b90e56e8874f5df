#include "media/video/media_frame_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/video/media_stage.h"

namespace tq {
namespace {

// A frame of the test's own: kind, time, frame class and size in bytes.
struct Spec {
  int32_t kind;
  uint32_t time;
  int32_t frameClass;
  uint32_t size;
};

// The frames a test pushed, each with one extra hold of the test's, so a
// release by the queue shows as a hold fewer.
class Frames {
 public:
  explicit Frames(const std::vector<Spec>& specs) {
    for (const Spec& s : specs) {
      std::vector<uint8_t> bytes(s.size, 0x5a);
      auto* f = new MediaSample(s.kind, s.time, bytes.data(), s.size);
      f->frameClass = s.frameClass;
      f->addRef();
      frames_.push_back(f);
    }
  }
  ~Frames() {
    for (MediaSample* f : frames_) f->release();
  }
  void pushAll(MediaFrameQueue& q) {
    for (MediaSample* f : frames_) q.push(f);
  }
  MediaSample* operator[](size_t i) const { return frames_[i]; }
  // "q" still in the queue or handed out, "r" released by the queue.
  std::string holds() const {
    std::string out;
    for (MediaSample* f : frames_) out += f->references() == 2 ? 'q' : f->references() == 1 ? 'r' : '?';
    return out;
  }

 private:
  std::vector<MediaSample*> frames_;
};

constexpr int32_t V = kSampleVideo, A = kSampleAudio, AC = kSampleAudioConfig, VC = kSampleVideoConfig;

// Pops what is left and checks the total against the bytes still held.
std::vector<uint32_t> drain(MediaFrameQueue& q) {
  std::vector<uint32_t> times;
  while (MediaSample* f = q.popFront()) {
    times.push_back(f->time());
    f->release();
  }
  EXPECT_EQ(q.totalBytes(), 0);
  return times;
}

TEST(MediaFrameQueueTest, EmptyQueue) {
  MediaFrameQueue q;
  EXPECT_EQ(q.popFront(), nullptr);
  uint32_t discarded = 7;
  EXPECT_EQ(q.popUntil(100, &discarded), nullptr);
  EXPECT_EQ(discarded, 0u);
  EXPECT_EQ(q.duration(), 0);
  EXPECT_EQ(q.totalBytes(), 0);
  q.flush(true);
  EXPECT_TRUE(q.empty());
}

TEST(MediaFrameQueueTest, PopUntilResumesAtAKeyFrame) {
  // Frame classes: 1 key frame, 2 inter, 4 configuration.
  struct Case {
    const char* name;
    std::vector<Spec> frames;
    uint32_t target;
    uint32_t returned;  // time of the frame handed out
    uint32_t discarded;
    const char* holds;  // after the pop (the returned frame counts as q)
    std::vector<uint32_t> left;
  };
  const std::vector<Case> cases = {
      {"every frame earlier, no key frame: the head",
       {{V, 0, 2, 10}, {V, 40, 2, 10}, {V, 80, 2, 10}},
       500, 0, 0, "qqq", {40, 80}},
      {"inter frames back to a key frame",
       {{V, 0, 1, 10}, {V, 40, 2, 11}, {V, 80, 1, 12}, {V, 120, 2, 13}, {V, 160, 2, 14}, {V, 200, 1, 15}},
       160, 80, 2, "rrqqqq", {120, 160, 200}},
      {"a later first frame at the target steps back one",
       {{V, 0, 1, 10}, {V, 40, 2, 10}, {V, 80, 1, 10}, {V, 120, 2, 10}},
       100, 80, 2, "rrqq", {120}},
      {"exactly at the target",
       {{V, 0, 1, 10}, {V, 40, 1, 10}, {V, 80, 2, 10}},
       40, 40, 1, "rqq", {80}},
      {"a configuration before the target stops the skip",
       {{V, 0, 1, 10}, {V, 40, 2, 10}, {VC, 60, 4, 3}, {V, 80, 1, 10}, {V, 120, 2, 10}},
       120, 60, 2, "rrqqq", {80, 120}},
      {"the head past the target is returned",
       {{V, 300, 2, 10}, {V, 340, 1, 10}},
       100, 300, 0, "qq", {340}},
      {"no key frame before the stop: nothing passed",
       {{V, 0, 2, 10}, {V, 40, 2, 10}, {V, 80, 2, 10}, {V, 120, 1, 10}},
       80, 0, 0, "qqqq", {40, 80, 120}},
      {"a single frame",
       {{V, 7, 2, 5}},
       0, 7, 0, "q", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frames frames(c.frames);
    MediaFrameQueue q;
    frames.pushAll(q);
    uint32_t discarded = 99;
    MediaSample* got = q.popUntil(c.target, &discarded);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->time(), c.returned);
    EXPECT_EQ(discarded, c.discarded);
    EXPECT_EQ(frames.holds(), c.holds);
    int32_t left = 0;
    for (size_t i = 0; i < c.frames.size(); ++i)
      if (frames[i]->references() == 2 && frames[i] != got) left += int32_t(c.frames[i].size);
    EXPECT_EQ(q.totalBytes(), left);
    got->release();
    EXPECT_EQ(drain(q), c.left);
  }
}

TEST(MediaFrameQueueTest, FlushKeepsOnlyTheNewestConfiguration) {
  struct Case {
    const char* name;
    std::vector<Spec> frames;
    bool keep;
    const char* holds;
    std::vector<uint32_t> left;
  };
  const std::vector<Case> cases = {
      {"two codec changes: the later stays",
       {{VC, 0, 4, 3}, {V, 10, 1, 20}, {VC, 20, 4, 4}, {V, 30, 2, 20}},
       true, "rrqr", {20}},
      {"an audio format change stays too",
       {{A, 0, 0, 8}, {AC, 5, 0, 2}, {A, 10, 0, 8}},
       true, "rqr", {5}},
      {"nothing to keep",
       {{V, 0, 1, 20}, {V, 10, 2, 20}},
       true, "rr", {}},
      {"without the flag everything goes",
       {{VC, 0, 4, 3}, {V, 10, 1, 20}, {VC, 20, 4, 4}},
       false, "rrr", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frames frames(c.frames);
    MediaFrameQueue q;
    frames.pushAll(q);
    q.flush(c.keep);
    EXPECT_EQ(frames.holds(), c.holds);
    int32_t left = 0;
    for (size_t i = 0; i < c.frames.size(); ++i)
      if (c.holds[i] == 'q') left += int32_t(c.frames[i].size);
    EXPECT_EQ(q.totalBytes(), left);
    EXPECT_EQ(q.duration(), 0);
    // The kept frame is a whole list of its own: more can follow it.
    Frames more({{V, 50, 1, 6}});
    more.pushAll(q);
    std::vector<uint32_t> expected = c.left;
    expected.push_back(50);
    EXPECT_EQ(drain(q), expected);
  }
}

TEST(MediaFrameQueueTest, TotalsDurationAndTheDestructorReleaseWhatIsHeld) {
  Frames frames({{A, 100, 0, 7}, {A, 123, 0, 9}, {A, 180, 0, 11}, {A, 250, 0, 13}});
  {
    MediaFrameQueue q;
    q.push(frames[0]);
    EXPECT_EQ(q.duration(), 0);
    EXPECT_EQ(q.totalBytes(), 7);
    q.push(frames[1]);
    q.push(frames[2]);
    EXPECT_EQ(q.duration(), 80);
    EXPECT_EQ(q.totalBytes(), 27);
    MediaSample* f = q.popFront();
    EXPECT_EQ(f, frames[0]);
    f->release();
    EXPECT_EQ(q.totalBytes(), 20);
    EXPECT_EQ(q.duration(), 57);
    q.push(frames[3]);
    EXPECT_EQ(q.totalBytes(), 33);
    EXPECT_EQ(frames.holds(), "rqqq");
  }
  // The queue gone, nothing it held is held by it any more.
  EXPECT_EQ(frames.holds(), "rrrr");
}

TEST(MediaFrameQueueTest, NodesAreRecycledSoTheSteadyStateAllocatesNone) {
  MediaFrameQueue q;
  std::vector<uint8_t> payload(4, 1);
  for (int round = 0; round < 50; ++round) {
    for (uint32_t i = 0; i < 20; ++i) {
      auto* f = new MediaSample(V, i * 10, payload.data(), 4);
      f->frameClass = i % 5 == 0 ? 1 : 2;
      q.push(f);
    }
    uint32_t discarded = 0;
    if (MediaSample* f = q.popUntil(95, &discarded)) f->release();
    EXPECT_EQ(discarded, 5u);
    q.flush(false);
    // The pool holds as many nodes as the queue ever held at once.
    EXPECT_EQ(q.pooledNodes(), 20u);
  }
}

// A producer and a consumer on two threads (as the stream and a decode
// thread): every sample comes out once, in order, and the total ends at 0.
TEST(MediaFrameQueueTest, AProducerAndAConsumerOnTwoThreads) {
  constexpr uint32_t kCount = 20000;
  MediaFrameQueue q;
  std::vector<uint8_t> payload(3, 7);
  std::thread producer([&] {
    for (uint32_t i = 0; i < kCount; ++i) q.push(new MediaSample(A, i, payload.data(), uint32_t(payload.size())));
  });
  uint32_t next = 0;
  bool inOrder = true;
  while (next < kCount) {
    MediaSample* f = q.popFront();
    if (!f) {
      std::this_thread::yield();
      continue;
    }
    inOrder = inOrder && f->time() == next;
    ++next;
    EXPECT_GE(q.totalBytes(), 0);
    f->release();
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(q.totalBytes(), 0);
  EXPECT_TRUE(q.empty());
}

TEST(PointerVectorTest, GrowsByMultiplesOfTwiceItsCapacityAndNeverShrinks) {
  PointerVector v;
  v.resize(8);
  EXPECT_EQ(v.capacity(), 8u);
  v.resize(0);
  EXPECT_EQ(v.capacity(), 8u);
  int cells[40];
  for (uint32_t i = 0; i < 9; ++i) v.insertAt(v.count(), &cells[i]);
  // Past 8: the least multiple of 16 above 9.
  EXPECT_EQ(v.capacity(), 16u);
  v.resize(40);
  EXPECT_EQ(v.capacity(), 64u);
  v.resize(3);
  EXPECT_EQ(v.capacity(), 64u);
  EXPECT_EQ(v.count(), 3u);
  // Inserting inside moves the rest up; the contents survived the growth.
  v.insertAt(1, &cells[30]);
  EXPECT_EQ(v.count(), 4u);
  EXPECT_EQ(v.at(0), &cells[0]);
  EXPECT_EQ(v.at(1), &cells[30]);
  EXPECT_EQ(v.at(2), &cells[1]);
  EXPECT_EQ(v.at(3), &cells[2]);
  // Past the end: the vector grows to reach the index.
  v.insertAt(10, &cells[31]);
  EXPECT_EQ(v.count(), 11u);
  EXPECT_EQ(v.at(10), &cells[31]);

  PointerVector byElement(false);
  for (uint32_t i = 0; i < 5; ++i) byElement.insertAt(0, &cells[i]);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(byElement.at(i), &cells[4 - i]);
}

}  // namespace
}  // namespace tq
