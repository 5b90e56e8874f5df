/*
 * Checks the picture queue and the PCM ring through their public methods, with owners that record
 * what they are handed. The single-threaded cases use fixed times, so the expected values follow
 * from the midpoint rule, the byte rate or the buffer count. The two-thread case checks only a
 * total, because the split between taken and returned pictures depends on timing.
 */
#include "media/video/decoded_pictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace tq {
namespace {

struct Returns : DecodedPictureOwner {
  void returnPicture(const DecodedPicture& p) override { returned.push_back(p.timestamp); }
  std::vector<uint32_t> returned;
};

DecodedPicture at(uint32_t t) {
  DecodedPicture p;
  p.timestamp = t;
  return p;
}

TEST(DecodedPictureQueueTest, OneRecordRefusesASecondPicture) {
  Returns owner;
  DecodedPictureQueue q(&owner, 1);
  EXPECT_TRUE(q.insert(at(40), 0));
  EXPECT_FALSE(q.insert(at(80), 0));
  DecodedPicture out;
  EXPECT_TRUE(q.take(UINT32_MAX, &out, false));
  EXPECT_TRUE(q.insert(at(80), 0));
  // Without an owner there are no records at all.
  DecodedPictureQueue none(nullptr, 4);
  EXPECT_FALSE(none.insert(at(0), 0));
}

TEST(DecodedPictureQueueTest, TakeWaitsForTheMidpoint) {
  struct Case {
    uint32_t now;
    bool force;
    bool taken;
  };
  // The queue is new for each case, so lastTaken starts at 0 and the picture at 80 is due from (80
  // + 0) / 2 = 40. Force and the largest time both skip the wait.
  const Case cases[] = {{39, false, false}, {40, false, true}, {0, true, true}, {UINT32_MAX, false, true}};
  for (const Case& c : cases) {
    Returns owner;
    DecodedPictureQueue q(&owner, 1);
    ASSERT_TRUE(q.insert(at(80), 0));
    DecodedPicture out;
    EXPECT_EQ(q.take(c.now, &out, c.force), c.taken) << c.now;
    if (c.taken) {
      EXPECT_EQ(out.timestamp, 80u);
      EXPECT_EQ(q.lastTaken(), 80u);
    }
  }
}

TEST(DecodedPictureQueueTest, OvertakenPicturesAreDroppedAndOrderKept) {
  Returns owner;
  DecodedPictureQueue q(&owner, 2);
  ASSERT_TRUE(q.insert(at(40), 0));
  ASSERT_TRUE(q.insert(at(80), 0));
  DecodedPicture out;
  // At 85 the picture at 80 has come due behind 40, so 40 goes to the owner and 80 is taken in the
  // same call.
  ASSERT_TRUE(q.take(85, &out, false));
  EXPECT_EQ(out.timestamp, 80u);
  EXPECT_EQ(q.dropped(), 1u);
  EXPECT_EQ(owner.returned, std::vector<uint32_t>{40});
  // Out of order: placed by time, nothing dropped on the way in.
  DecodedPictureQueue r(&owner, 3);
  ASSERT_TRUE(r.insert(at(100), 0));
  // The late time of 1000 has no effect, because only an insert at the end of the queue drops
  // pictures.
  ASSERT_TRUE(r.insert(at(60), 1000));
  ASSERT_TRUE(r.insert(at(80), 0));
  EXPECT_EQ(r.dropped(), 0u);
  std::vector<uint32_t> order;
  while (r.take(UINT32_MAX, &out, false)) order.push_back(out.timestamp);
  EXPECT_EQ(order, (std::vector<uint32_t>{60, 80, 100}));
  // A flush hands everything back and restarts the midpoint.
  owner.returned.clear();
  ASSERT_TRUE(r.insert(at(500), 0));
  r.flush();
  EXPECT_EQ(owner.returned, std::vector<uint32_t>{500});
  EXPECT_EQ(r.lastTaken(), 0u);
}

struct Formats : PcmRingOwner {
  void pcmFormatChanged(uint32_t t, const PcmFormat& f) override { changes.push_back({t, f.sampleRate}); }
  std::vector<std::pair<uint32_t, uint32_t>> changes;
};

// Fills the entry with one value so that a test can tell from the bytes which entry it has
// reached. A failed ASSERT leaves only this helper, not the calling test.
void put(PcmBufferRing& ring, uint32_t t, uint32_t n, uint8_t value) {
  uint8_t* p = nullptr;
  ASSERT_GE(ring.beginWrite(&p), n);
  std::memset(p, value, n);
  ring.commitData(t, n);
}

TEST(PcmBufferRingTest, GapBecomesSilenceUntilTheNextEntry) {
  Formats owner;
  PcmBufferRing ring(&owner, 4096, 10);
  uint8_t* p = nullptr;
  // Even a gap needs a lent buffer: a commit without beginWrite is refused.
  ASSERT_GT(ring.beginWrite(&p), 0u);
  ring.commitGap(1000);
  put(ring, 1500, 100, 7);
  std::vector<uint8_t> out(4096);
  uint64_t zeros = 0;
  uint32_t t = 0;
  for (;;) {
    const uint32_t n = ring.read(out.data(), 4096, &t);
    ASSERT_GT(n, 0u);
    // A read ends with the silence, so sound is never found behind zeros in one result. The last
    // silent read is short: 88200 bytes are 21 reads of 4096 and one of 2184.
    if (out[0] == 7) break;
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], 0);
    zeros += n;
  }
  EXPECT_EQ(zeros, 88200u);
  EXPECT_EQ(t, 1500u);
}

// Silence ahead of the first sound is as long as the gap in the format
// that sound brings, told before the silence.
TEST(PcmBufferRingTest, AGapBeforeAFormatChangeIsSilenceInTheNewFormat) {
  Formats owner;
  PcmBufferRing ring(&owner, 4096, 10);
  uint8_t* p = nullptr;
  ASSERT_GT(ring.beginWrite(&p), 0u);
  ring.commitGap(1000);
  ASSERT_GT(ring.beginWrite(&p), 0u);
  PcmFormat f;
  f.sampleRate = 11025;
  f.channels = 1;
  ring.commitFormat(1200, f);
  put(ring, 1200, 100, 7);
  std::vector<uint8_t> out(8192);
  uint32_t t = 0;
  // The first read puts the format ahead of the gap and gives it the gap's time, so the owner is
  // told 1000 instead of 1200.
  EXPECT_EQ(ring.read(out.data(), 8192, &t), 0u);
  EXPECT_EQ(owner.changes, (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 11025}}));
  uint64_t zeros = 0;
  for (;;) {
    const uint32_t n = ring.read(out.data(), 8192, &t);
    ASSERT_GT(n, 0u);
    if (zeros == 0) {
      EXPECT_EQ(t, 1000u);
    }
    if (out[0] == 7) break;
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], 0);
    zeros += n;
  }
  EXPECT_EQ(zeros, 4410u);  // 200 ms of 16-bit mono at 11025 Hz
  EXPECT_EQ(t, 1200u);
  EXPECT_EQ(owner.changes.size(), 1u);
}

TEST(PcmBufferRingTest, DataReadsAcrossEntriesWithTheFirstTime) {
  Formats owner;
  PcmBufferRing ring(&owner, 4096, 10);
  put(ring, 0, 1764, 1);  // 10 ms at 176400 bytes per second
  put(ring, 10, 1764, 2);
  std::vector<uint8_t> out(1000);
  uint32_t t = 99;
  EXPECT_EQ(ring.read(out.data(), 1000, &t), 1000u);
  // The preset 99 shows that read really writes the time, even when it is 0.
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(ring.read(out.data(), 1000, &t), 1000u);
  // 1000 bytes at 176400 per second are 5.67 ms, cut to 5. This read takes the last 764 bytes of
  // the first entry and 236 of the second, and reports only the time of the first byte.
  EXPECT_EQ(t, 5u) << "1000 bytes in";
  EXPECT_EQ(out[763], 1);
  EXPECT_EQ(out[764], 2);
  EXPECT_EQ(ring.queuedBytes(), 1528u);
}

TEST(PcmBufferRingTest, FlushKeepsAPendingFormatChange) {
  Formats owner;
  PcmBufferRing ring(&owner, 4096, 10);
  put(ring, 0, 100, 1);
  uint8_t* p = nullptr;
  ring.beginWrite(&p);
  PcmFormat f;
  f.sampleRate = 22050;
  f.channels = 1;
  ring.commitFormat(5, f);
  put(ring, 5, 100, 2);
  ring.flush();
  EXPECT_EQ(ring.filledCount(), 1);
  EXPECT_EQ(ring.queuedBytes(), 0u);
  std::vector<uint8_t> out(100);
  uint32_t t = 0;
  EXPECT_EQ(ring.read(out.data(), 100, &t), 0u);
  EXPECT_EQ(owner.changes, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 22050}}));
  // 22050 samples of one channel and two bytes. Applying the format also frees its buffer, which
  // brings the free space back to nine buffers.
  EXPECT_EQ(ring.byteRate(), 44100u);
  EXPECT_EQ(ring.freeSpace(), 9u * 4096);
}

TEST(PcmBufferRingTest, OneBufferStaysInReserve) {
  Formats owner;
  PcmBufferRing ring(&owner, 4096, 10);
  int filled = 0;
  for (int i = 0; i < 12; ++i) {
    uint8_t* p = nullptr;
    if (ring.beginWrite(&p) == 0) break;
    ring.commitData(uint32_t(i), 4096);
    ++filled;
  }
  // The tenth beginWrite finds a single free buffer and returns 0, so the loop stops before its
  // limit of 12.
  EXPECT_EQ(filled, 9);
  EXPECT_EQ(ring.freeSpace(), 0u);
  // A commit larger than the buffer's room is refused and keeps the buffer.
  PcmBufferRing small(&owner, 16, 3);
  uint8_t* p = nullptr;
  ASSERT_EQ(small.beginWrite(&p), 16u);
  small.commitData(0, 17);
  EXPECT_EQ(small.filledCount(), 0);
  EXPECT_EQ(small.beginWrite(&p), 16u);
}

// The decode thread inserts while the main thread takes: every picture is
// either taken or handed back, once.
TEST(DecodedPictureQueueTest, InsertAndTakeOnTwoThreads) {
  struct Count : DecodedPictureOwner {
    // Atomic because both threads can drop pictures, one inside insert and the other inside take,
    // and the queue's lock is open during this call.
    void returnPicture(const DecodedPicture&) override { ++n; }
    std::atomic<int> n{0};
  } owner;
  DecodedPictureQueue q(&owner, 4);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (uint32_t t = 0; t < 2000;) {
      // A refused picture is tried again with the same time, so all 200 (0 to 1990 in steps of 10)
      // get in.
      if (q.insert(at(t), t / 2)) t += 10;
      else std::this_thread::yield();
    }
    done = true;
  });
  int taken = 0;
  uint32_t now = 0;
  DecodedPicture out;
  while (!done || q.queued() > 0) {
    if (q.take(now, &out, false)) ++taken;
    now += 3;
    // Set after the addition, which would wrap the largest value round to 2. With it, take drains
    // the rest without dropping or waiting.
    if (done) now = UINT32_MAX;
  }
  producer.join();
  EXPECT_EQ(taken + owner.n.load(), 200);
}

}  // namespace
}  // namespace tq
