#include "media/stream/kdv_tag_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "media/stream/test_support.h"

namespace tq::stream {
namespace {

using testing::FakeStream;
using testing::KdvWriter;

struct Queued {
  int type;
  uint32_t time;
  std::vector<uint8_t> payload;
  bool operator==(const Queued& o) const { return type == o.type && time == o.time && payload == o.payload; }
};

std::vector<Queued> takeAll(FakeStream& s) {
  std::vector<Queued> out;
  for (int k = 0; k < PlayBuffer::kKinds; ++k)
    while (MediaMessage* m = s.buffer.pop(k)) {
      out.push_back({m->type(), m->timestamp(), std::vector<uint8_t>(m->data(), m->data() + m->length())});
      m->release();
    }
  return out;
}

void feed(AppendedBytesReader& r, const std::vector<uint8_t>& b, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, b.size());
  // A copy the reader may not keep: it is gone after the call.
  std::vector<uint8_t> tmp(b.begin() + long(from), b.begin() + long(to));
  r.feed(tmp.data(), uint32_t(tmp.size()));
  std::fill(tmp.begin(), tmp.end(), 0xCD);
}

TEST(AppendByteQueueTest, ReadsAcrossTheOwnedAndBorrowedSegments) {
  AppendByteQueue q;
  const uint8_t a[] = {1, 2, 3};
  q.borrow(a, 3);
  uint8_t out[4] = {};
  EXPECT_TRUE(q.read(out, 1));
  q.compact();
  EXPECT_EQ(q.ownedLength(), 2u);
  const uint8_t b[] = {4, 5};
  q.borrow(b, 2);
  EXPECT_FALSE(q.peek(out, 5));
  EXPECT_TRUE(q.peek(out, 4));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{2, 3, 4, 5}));
  EXPECT_TRUE(q.read(nullptr, 3));
  EXPECT_EQ(q.ownedLength(), 0u);
  EXPECT_EQ(q.borrowedPosition(), 1u);
  EXPECT_EQ(q.consumedTotal, 4u);
  EXPECT_TRUE(q.read(out, 1));
  EXPECT_EQ(out[0], 5);
  q.compact();
  EXPECT_EQ(q.available(), 0u);
  EXPECT_EQ(q.ownedLength(), 0u);
}

TEST(KdvTagReaderTest, OneTagSplitAtEveryByteGivesTheSameTag) {
  KdvWriter w;
  w.tag(8, 0x01020304, {0x2F, 7, 8, 9});
  for (size_t cut = 0; cut <= w.bytes.size(); ++cut) {
    FakeStream s;
    AppendedBytesReader r(s);
    feed(r, w.bytes, 0, cut);
    feed(r, w.bytes, cut);
    const auto got = takeAll(s);
    ASSERT_EQ(got.size(), 1u) << "cut " << cut;
    EXPECT_EQ(got[0], (Queued{8, 0x01020304, {0x2F, 7, 8, 9}})) << "cut " << cut;
    // Ending on a tag boundary keeps nothing.
    EXPECT_EQ(r.queue().ownedLength(), 0u) << "cut " << cut;
  }
}

TEST(KdvTagReaderTest, OneByteAndRandomChunksGiveTheWholeStream) {
  KdvWriter w(true, 1, 13);  // a longer header: its extra bytes are skipped
  std::mt19937 rng(7);
  for (uint32_t t = 0; t < 40; ++t) {
    w.video(t * 33, t % 10 == 0 ? 1 : 2);
    std::vector<uint8_t> p(rng() % 700, uint8_t(t));
    p.insert(p.begin(), 0x2F);
    w.tag(8, t * 33 + 5, p);
  }
  w.tag(18, 2000, {2, 0, 1, 'x'});
  FakeStream whole;
  AppendedBytesReader wr(whole);
  feed(wr, w.bytes);
  const auto expected = takeAll(whole);
  ASSERT_EQ(expected.size(), 81u);
  for (int mode = 0; mode < 2; ++mode) {
    FakeStream s;
    AppendedBytesReader r(s);
    for (size_t at = 0; at < w.bytes.size();) {
      const size_t n = mode == 0 ? 1 : 1 + rng() % 900;
      feed(r, w.bytes, at, at + n);
      at += n;
      EXPECT_LE(r.queue().ownedLength(), 11u + 701u + 4u) << "kept bytes stay within one tag";
    }
    EXPECT_EQ(takeAll(s), expected) << "mode " << mode;
  }
}

// A header that is not KDV, or whose data offset is smaller than the header
// itself, stops the reader: nothing queued, later tags ignored, until a
// reset. (A data offset below 5 used to wrap the skip to about 4 GB and
// swallow every later byte in silence; below 9 it overlapped the tags.)
TEST(KdvTagReaderTest, UnrecognisedHeadersStopUntilAReset) {
  struct Case {
    const char* name;
    std::vector<uint8_t> header;
  };
  const Case cases[] = {
      {"wrong signature", {'K', 'D', 'X', 1, 1, 0, 0, 0, 9}},
      {"lower-case", {'k', 'd', 'v', 1, 1, 0, 0, 0, 9}},
      {"data offset 0", {'K', 'D', 'V', 1, 1, 0, 0, 0, 0}},
      {"data offset 4", {'K', 'D', 'V', 1, 1, 0, 0, 0, 4}},
      {"data offset 8", {'K', 'D', 'V', 1, 1, 0, 0, 0, 8}},
  };
  for (const Case& c : cases) {
    FakeStream s;
    AppendedBytesReader r(s);
    KdvWriter tags(false);
    tags.put32(0);
    tags.video(0, 1).audio(10);
    std::vector<uint8_t> bytes = c.header;
    bytes.insert(bytes.end(), tags.bytes.begin(), tags.bytes.end());
    feed(r, bytes);
    EXPECT_TRUE(r.stopped()) << c.name;
    feed(r, tags.bytes);
    EXPECT_TRUE(takeAll(s).empty()) << c.name;
    // resetBegin: a good file is read again.
    r.resetForAction(true);
    EXPECT_FALSE(r.stopped());
    takeAll(s);
    KdvWriter good;
    good.video(0, 1);
    feed(r, good.bytes);
    EXPECT_EQ(takeAll(s).size(), 1u) << c.name;
  }
}

TEST(KdvTagReaderTest, HeaderNeedsNineBytesBeforeDeciding) {
  FakeStream s;
  AppendedBytesReader r(s);
  const std::vector<uint8_t> part = {'X', 'Y', 'Z'};
  feed(r, part);
  EXPECT_FALSE(r.stopped());
  feed(r, std::vector<uint8_t>(6, 0));
  EXPECT_TRUE(r.stopped());
}

TEST(KdvTagReaderTest, SeekPointsFollowTheHeadersVideoBit) {
  struct Case {
    uint8_t flags;
    std::vector<double> seconds;
  };
  // audio 0, data 0.01, video key 0.02, audio 0.03, inter 0.04, key 0.05
  const Case cases[] = {
      {0, {0, 0.01, 0.02, 0.05}},
      {1, {0.02, 0.05}},
  };
  for (const Case& c : cases) {
    FakeStream s;
    AppendedBytesReader r(s);
    KdvWriter w(true, c.flags);
    w.audio(0).tag(18, 10, {2, 0, 0}).video(20, 1).audio(30).video(40, 2).video(50, 1);
    feed(r, w.bytes);
    std::vector<double> got;
    for (auto& p : s.seekPoints) got.push_back(p.seconds);
    EXPECT_EQ(got, c.seconds) << "flags " << int(c.flags);
  }
  // The position is the byte of the tag's header since the last reset (the
  // previous-tag-size field before it is not part of the tag).
  FakeStream s;
  AppendedBytesReader r(s);
  KdvWriter w;
  w.video(0, 1).video(33, 1);
  feed(r, w.bytes);
  ASSERT_EQ(s.seekPoints.size(), 2u);
  EXPECT_EQ(s.seekPoints[0].position, 13.0);
  EXPECT_EQ(s.seekPoints[1].position, 13.0 + 11 + 3 + 4);
}

TEST(KdvTagReaderTest, ResetsContinueTheTimeline) {
  FakeStream s;
  AppendedBytesReader r(s);
  KdvWriter w;
  w.video(0, 1).video(12000, 2);
  feed(r, w.bytes);
  takeAll(s);
  r.resetForAction(false);  // resetSeek: tags without a file header follow
  {
    auto q = takeAll(s);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], (Queued{8, 12000, {}}));
  }
  // Bytes after a resetSeek start at a tag's header (a seek point's
  // position), not at a previous-tag-size field.
  KdvWriter more(false);
  more.video(50000, 1).video(50033, 2).video(50066, 2);
  feed(r, more.bytes);
  std::vector<uint32_t> times;
  for (auto& q : takeAll(s)) times.push_back(q.time);
  EXPECT_EQ(times, (std::vector<uint32_t>{12000, 12033, 12066}));

  // A rebased time below 0 is queued at 0.
  r.resetForAction(true);
  takeAll(s);
  KdvWriter back;
  back.video(70000, 1).video(40000, 2);
  feed(r, back.bytes);
  times.clear();
  for (auto& q : takeAll(s)) times.push_back(q.time);
  EXPECT_EQ(times, (std::vector<uint32_t>{12066, 0}));
}

TEST(KdvTagReaderTest, ResetMarkerCarriesTheLastTimeStreamIdAndMark) {
  FakeStream s;
  AppendedBytesReader r(s);
  KdvWriter w;
  w.audio(700);
  feed(r, w.bytes);
  takeAll(s);
  r.resetForAction(true);
  MediaMessage* m = s.buffer.pop(0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->length(), 0u);
  EXPECT_EQ(m->timestamp(), 700u);
  EXPECT_EQ(m->streamId(), 1u);
  EXPECT_EQ(m->pipelineFlags & 1, 1);
  m->release();
}

TEST(KdvTagReaderTest, ResetDropsAPartlyReadTag) {
  FakeStream s;
  AppendedBytesReader r(s);
  KdvWriter w;
  w.video(0, 1).video(33, 2);
  feed(r, w.bytes, 0, w.bytes.size() - 6);  // second tag cut short
  r.resetForAction(false);
  takeAll(s);
  KdvWriter next(false);
  next.video(66, 1);
  feed(r, next.bytes);
  auto q = takeAll(s);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].payload, (std::vector<uint8_t>{0x12, 9, 9}));
}

TEST(KdvTagReaderTest, EndSequenceClosesAvcAndEndsTheInput) {
  struct Case {
    int codec;
    std::vector<Queued> expected;
  };
  const Case cases[] = {
      {7, {{8, 90, {}}, {9, 90, {0x17, 0x02, 0, 0, 0, 0}}}},
      {2, {{8, 90, {}}}},
      {4, {{8, 90, {}}}},
  };
  for (const Case& c : cases) {
    FakeStream s;
    AppendedBytesReader r(s);
    KdvWriter w;
    w.video(90, 1, c.codec);
    feed(r, w.bytes);
    takeAll(s);
    r.endSequence();
    EXPECT_EQ(takeAll(s), c.expected) << "codec " << c.codec;
    EXPECT_TRUE(s.buffer.inputEnded());
    // The reader goes on: more bytes continue with tags.
    KdvWriter more(false);
    more.video(120, 1, c.codec);
    feed(r, more.bytes);
    EXPECT_EQ(takeAll(s).size(), 1u);
  }
}

TEST(KdvTagReaderTest, LyingSizeWaitsForItsPayloadWithinOneTag) {
  FakeStream s;
  AppendedBytesReader r(s);
  KdvWriter w;
  w.tag(9, 0, std::vector<uint8_t>(100, 0x12));
  // Claim the largest size: the tag waits, every later byte is its payload.
  w.bytes[13 + 1] = 0xFF;
  w.bytes[13 + 2] = 0xFF;
  w.bytes[13 + 3] = 0xFF;
  feed(r, w.bytes);
  for (int i = 0; i < 10; ++i) feed(r, std::vector<uint8_t>(4096, 0x12));
  EXPECT_TRUE(takeAll(s).empty());
  EXPECT_EQ(r.queue().ownedLength(), 0u);
  EXPECT_FALSE(r.stopped());
}

}  // namespace
}  // namespace tq::stream
