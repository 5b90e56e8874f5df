/*
 * Feeds the reader scripted server bytes and checks the messages, events and counters that come
 * out. Most tests append chunks after a valid handshake, run the reader until it yields no more,
 * then inspect the results. Some feed more bytes and run again, which exercises resuming in the
 * middle of a chunk. The memory tests compare the reader's own partial total with the process-wide
 * count of message storage.
 */
#include "net/rtmp/chunk_reader.h"

#include <gtest/gtest.h>

#include "net/rtmp/test_support.h"

namespace tq::rtmp {
namespace {

using namespace testing;

// The reader holds raw pointers to feed and log, so both are declared before it and outlive it.
struct ReaderFixture : ::testing::Test {
  Feed feed;
  EventLog log;
  ChunkReader reader;
  ReaderFixture() {
    reader.setInput(&Feed::read, &feed);
    reader.setEvents(&EventLog::handle, &log);
    feed.bytes = serverHandshake();
  }
  ~ReaderFixture() override { releaseAll(got); }
  std::vector<MediaMessage*> got;
  // Appends to got, so a test can add input and run again; the destructor releases everything
  // collected.
  void run() {
    auto more = readAll(reader);
    got.insert(got.end(), more.begin(), more.end());
  }
};

TEST_F(ReaderFixture, HandshakeEvents) {
  run();
  EXPECT_TRUE(reader.handshakeDone());
  EXPECT_FALSE(reader.stopped());
  ASSERT_EQ(log.events.size(), 3u);
  EXPECT_EQ(log.events[0].code, kVersionCheck);
  EXPECT_EQ(log.events[0].value, 3u);
  EXPECT_EQ(log.events[1].code, kFirstBlockReceived);
  EXPECT_EQ(log.events[2].code, kSecondBlockReceived);
  // One version byte plus two blocks of 1536.
  EXPECT_EQ(reader.bytesReceived(), 3073u);
}

// The cases sit on the edges of the three ranges: 3 alone, 4 to 127, and the values on either side
// of those.
TEST(ChunkReaderHandshake, VersionRules) {
  struct Case {
    uint8_t version;
    bool stopped;
    bool rejected;
  } cases[] = {{3, false, false}, {4, true, false}, {127, true, false},
               {2, false, true},  {0, false, true},  {128, false, true}, {255, false, true}};
  for (const Case& c : cases) {
    Feed feed;
    EventLog log;
    ChunkReader reader;
    reader.setInput(&Feed::read, &feed);
    reader.setEvents(&EventLog::handle, &log);
    feed.bytes = serverHandshake();
    feed.bytes[0] = c.version;
    bool more;
    EXPECT_EQ(reader.readMessage(&more), nullptr);
    EXPECT_EQ(reader.stopped(), c.stopped) << int(c.version);
    EXPECT_EQ(log.has(kHandshakeRejected), c.rejected) << int(c.version);
    if (c.rejected) {
      EXPECT_EQ(feed.pos, 1u);  // the blocks are not read
      // Acknowledgements are off after a rejection.
      reader.checkAcknowledgement(20);
      EXPECT_TRUE(log.acks.empty());
    }
  }
}

TEST(ChunkReaderHandshake, OverDeliveringReadStops) {
  Feed feed;
  ChunkReader reader;
  reader.setInput(&Feed::read, &feed);
  feed.bytes = serverHandshake();
  feed.overDeliver = 1;
  bool more;
  // The version byte is valid here, so the stop has to come from the range check on the count that
  // the read returns.
  EXPECT_EQ(reader.readMessage(&more), nullptr);
  EXPECT_TRUE(reader.stopped());
}

TEST_F(ReaderFixture, BasicHeaderForms) {
  struct Case {
    int32_t id;
    size_t basicBytes;
    // Ids on both sides of each change of form: 63 is the last in one byte, 319 = 64 + 255 the
    // last in two, and 65599 = 64 + 255 + 256 * 255 the last in three.
    uint8_t byte1, byte2;
  } cases[] = {{3, 1, 0, 0},     {63, 1, 0, 0},     {64, 2, 0, 0},      {319, 2, 255, 0},
               {320, 3, 0, 1},   {65599, 3, 255, 255}};
  for (const Case& c : cases) {
    Bytes chunk;
    putHeader0(chunk, c.id, 10, 3, 18);
    chunk.insert(chunk.end(), {uint8_t(c.id), 2, 3});
    if (c.basicBytes > 1) {
      EXPECT_EQ(chunk[1], c.byte1) << c.id;
    }
    if (c.basicBytes > 2) {
      EXPECT_EQ(chunk[2], c.byte2) << c.id;
    }
    // Basic header, 11 bytes of message header and 3 of payload.
    EXPECT_EQ(chunk.size(), c.basicBytes + 11 + 3) << c.id;
    feed.bytes.insert(feed.bytes.end(), chunk.begin(), chunk.end());
  }
  run();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->data()[0], uint8_t(cases[i].id));
    EXPECT_EQ(got[i]->type(), 18);
    EXPECT_EQ(got[i]->timestamp(), 10u);
  }
  // Each id must get its own state; two ids decoded alike would lower the count.
  EXPECT_EQ(reader.chunkStreamCount(), std::size(cases));
}

TEST_F(ReaderFixture, TimestampsAcrossHeaderForms) {
  Bytes& b = feed.bytes;
  putHeader0(b, 3, 1000, 1, 8, 5);
  b.push_back(1);
  // No header bytes follow, so the stored field of 1000 is applied as a delta: 1000 + 1000 = 2000.
  putBasic(b, 3, 3);  // form 11 starting a new message: adds 1000 again
  b.push_back(2);
  putBasic(b, 2, 3);  // form 10: delta 30
  put24(b, 30);
  b.push_back(3);
  putBasic(b, 1, 3);  // form 01: delta 5, new length and type
  put24(b, 5);
  put24(b, 2);
  b.push_back(9);
  b.insert(b.end(), {4, 4});
  putHeader0(b, 3, 7, 1, 8, 5);  // form 00 restarts the running timestamp
  b.push_back(5);
  run();
  ASSERT_EQ(got.size(), 5u);
  uint32_t expected[] = {1000, 2000, 2030, 2035, 7};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i]->timestamp(), expected[i]) << i;
    // Just the two form 00 headers carry a stream id; the messages between them inherit it from
    // the stored header.
    EXPECT_EQ(got[i]->streamId(), 5u);
  }
  EXPECT_EQ(got[3]->type(), 9);
  EXPECT_EQ(got[3]->length(), 2u);
}

TEST_F(ReaderFixture, ExtendedTimestampOnEveryChunk) {
  Bytes& b = feed.bytes;
  putHeader0(b, 4, 0xFFFFFF, 200, 9);
  put32(b, 0x01000000);
  for (int i = 0; i < 128; ++i) b.push_back(uint8_t(i));
  // The first chunk took 128 of the 200 bytes, so this one carries the other 72. Its field is
  // still the stored 0xFFFFFF.
  putBasic(b, 3, 4);
  // Left unread, these four bytes would land in the payload at 128 to 131.
  put32(b, 0x01000000);  // consumed, not payload
  for (int i = 128; i < 200; ++i) b.push_back(uint8_t(i));
  run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->timestamp(), 0x01000000u);
  EXPECT_EQ(got[0]->length(), 200u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(got[0]->data()[i], uint8_t(i));
}

TEST_F(ReaderFixture, SetChunkSizeAppliesFromTheNextChunk) {
  Bytes& b = feed.bytes;
  putControl(b, kSetChunkSize, 256);
  putHeader0(b, 3, 0, 256, 18);
  // No continuation header at 128: under the old size the reader would take 0xAB there as a basic
  // header of form 2 on chunk stream 43.
  b.insert(b.end(), 256, 0xAB);
  run();
  EXPECT_EQ(reader.chunkSize(), 256);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->length(), 256u);
}

TEST_F(ReaderFixture, AbortDropsOnlyThePartialMessage) {
  Bytes& b = feed.bytes;
  putControl(b, kAbortMessage, 3);  // nothing partial on 3: no change
  putControl(b, kAbortMessage, 70000);  // no such chunk stream
  putHeader0(b, 3, 0, 200, 18);
  b.insert(b.end(), 128, 1);  // first chunk of 200
  putControl(b, kAbortMessage, 3);
  // If the abort had not dropped the old message, this header would continue it and the reader
  // would wait for its remaining 72 bytes.
  putHeader0(b, 3, 0, 10, 18);
  b.insert(b.end(), 10, 2);
  run();
  EXPECT_FALSE(reader.stopped());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->length(), 10u);
  EXPECT_EQ(got[0]->data()[0], 2);
  EXPECT_EQ(reader.partialBytes(), 0u);
}

TEST_F(ReaderFixture, ClearMidChunkDropsPartialsAndStartsAtAHeader) {
  Bytes& b = feed.bytes;
  putHeader0(b, 3, 0, 200, 18);
  // The reader is left in state 5 with 60 of 128 bytes. Without clear, the header appended below
  // would be read as payload.
  b.insert(b.end(), 60, 1);  // stops inside the first piece
  run();
  EXPECT_GT(reader.partialBytes(), 0u);
  reader.clear();
  EXPECT_EQ(reader.partialBytes(), 0u);
  EXPECT_EQ(reader.chunkStreamCount(), 0u);
  putHeader0(b, 3, 0, 2, 18);
  b.insert(b.end(), {7, 8});
  run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->data()[1], 8);
}

TEST_F(ReaderFixture, ControlMessagesRaiseEvents) {
  Bytes& b = feed.bytes;
  putControl(b, kAcknowledgement, 1234);
  putControl(b, kUserControlMessage, 7);
  // This payload is 5 bytes, a 4-byte value and one more, so the header is written out by hand.
  putHeader0(b, 2, 0, 5, kSetPeerBandwidth, 0);
  put32(b, 5000);
  b.push_back(1);
  // Sent last, so that the acknowledged count equals the final bytesReceived(). Half of 1000 is
  // 500, which the handshake alone exceeds.
  putControl(b, kWindowAckSize, 1000);
  run();
  EXPECT_FALSE(reader.stopped());
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(log.has(kAcknowledgementReceived));
  EXPECT_TRUE(log.has(kUserControl));
  EXPECT_TRUE(log.has(kPeerBandwidth));
  EXPECT_TRUE(log.has(kWindowSize));
  EXPECT_EQ(reader.window(), 1000u);
  // The new window makes an acknowledgement due at once (3000+ bytes read).
  ASSERT_EQ(log.acks.size(), 1u);
  EXPECT_EQ(log.acks[0], reader.bytesReceived());
}

TEST_F(ReaderFixture, FaultsStopTheReader) {
  struct Case {
    const char* name;
    Bytes chunk;
  };
  std::vector<Case> cases;
  {
    Bytes b;
    putControl(b, 7, 0);
    cases.push_back({"unknown control type", b});
  }
  {
    Bytes b;
    putControl(b, kSetChunkSize, 0);
    cases.push_back({"chunk size 0", b});
  }
  {
    Bytes b;
    putControl(b, kSetChunkSize, 0x80000000u);
    cases.push_back({"chunk size with the top bit", b});
  }
  {
    Bytes b;
    // The length is refused once the header is complete, so no payload is needed.
    putHeader0(b, 3, 0, ChunkReader::kMaxMessageBytes + 1, 9);
    cases.push_back({"10,485,761 bytes", b});
  }
  for (const Case& c : cases) {
    Feed f;
    // A stopped reader stays stopped, so each case gets a fresh one.
    ChunkReader r;
    r.setInput(&Feed::read, &f);
    f.bytes = serverHandshake();
    f.bytes.insert(f.bytes.end(), c.chunk.begin(), c.chunk.end());
    auto msgs = readAll(r);
    EXPECT_TRUE(r.stopped()) << c.name;
    EXPECT_TRUE(msgs.empty()) << c.name;
    releaseAll(msgs);
  }
}

TEST_F(ReaderFixture, LargestMessageIsAccepted) {
  Bytes& b = feed.bytes;
  // With this chunk size the whole message is a single piece, and growth runs entirely inside
  // readPiece.
  putControl(b, kSetChunkSize, 0x7FFFFFFF);
  putHeader0(b, 3, 0, ChunkReader::kMaxMessageBytes, 9);
  size_t start = b.size();
  b.resize(start + ChunkReader::kMaxMessageBytes);
  for (size_t i = start; i < b.size(); i += 4096) b[i] = uint8_t(i);
  feed.piece = 100000;
  run();
  ASSERT_FALSE(reader.stopped());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->length(), ChunkReader::kMaxMessageBytes);
  // Doubling is clamped to the declared length, so the finished message has no spare capacity.
  EXPECT_EQ(got[0]->capacity(), ChunkReader::kMaxMessageBytes);
  for (size_t i = start; i < b.size(); i += 4096) ASSERT_EQ(got[0]->data()[i - start], uint8_t(i));
}

// Half the default window of 250000 is 125000 and the comparison is strict: 125000 bytes stay
// silent and byte 125001 triggers.
TEST_F(ReaderFixture, AcknowledgementAfterHalfTheWindow) {
  // One long message (not complete): only the byte count matters.
  putHeader0(feed.bytes, 3, 0, 200000, 9);
  Bytes all = feed.bytes;
  // Each round adds 128 payload bytes and the one-byte header of the next chunk, 129 in all.
  for (size_t i = all.size(); i < 130000; i += 129) {
    all.insert(all.end(), 128, 0);
    putBasic(all, 3, 3);
  }
  feed.bytes.assign(all.begin(), all.begin() + 125000);
  run();
  reader.checkAcknowledgement(1);
  EXPECT_TRUE(log.acks.empty());
  feed.bytes.push_back(all[125000]);
  run();
  reader.checkAcknowledgement(1);
  ASSERT_EQ(log.acks.size(), 1u);
  EXPECT_EQ(log.acks[0], 125001u);
  // The count since the last acknowledgement is now 0, so a repeated check sends nothing.
  reader.checkAcknowledgement(1);
  EXPECT_EQ(log.acks.size(), 1u);
  EXPECT_EQ(reader.lastAcknowledged(), 125001u);
}

// One-byte reads make the reader return and resume inside basic headers, message headers, extended
// timestamps and payload. Messages of 120 bytes split into 50, 50 and 20, and the ids alternate
// between the one-byte and three-byte forms.
TEST_F(ReaderFixture, ByteAtATimeMatchesWhole) {
  Bytes& b = feed.bytes;
  putControl(b, kSetChunkSize, 50);
  for (int m = 0; m < 6; ++m) {
    int32_t id = m % 2 ? 3 : 330;
    putHeader0(b, id, m == 5 ? 0xFFFFFFu : uint32_t(m * 40), 120, uint8_t(8 + m % 2));
    if (m == 5) put32(b, 0x2000000);
    for (int k = 0; k < 120; ++k) {
      if (k && k % 50 == 0) {
        putBasic(b, 3, id);
        // The last message uses an extended timestamp, which is repeated after each continuation
        // header.
        if (m == 5) put32(b, 0x2000000);
      }
      b.push_back(uint8_t(m * 3 + k));
    }
  }
  run();
  ASSERT_EQ(got.size(), 6u);
  Feed slow;
  slow.bytes = feed.bytes;
  slow.piece = 1;
  ChunkReader r2;
  r2.setInput(&Feed::read, &slow);
  auto got2 = readAll(r2);
  ASSERT_EQ(got2.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(std::memcmp(got[i]->header, got2[i]->header, 11), 0) << i;
    ASSERT_EQ(std::memcmp(got[i]->data(), got2[i]->data(), got[i]->length()), 0) << i;
  }
  EXPECT_EQ(got[5]->timestamp(), 0x2000000u);
  releaseAll(got2);
}

// Thousands of chunk streams each announcing 10 MB: storage follows the
// payload that arrives, and the total held is capped.
TEST(ChunkReaderMemory, AnnouncedLengthsReserveNothingAhead) {
  Feed feed;
  ChunkReader reader;
  reader.setInput(&Feed::read, &feed);
  feed.bytes = serverHandshake();
  for (int32_t id = 3; id < 3003; ++id) {
    putHeader0(feed.bytes, id, 0, ChunkReader::kMaxMessageBytes, 9);
    feed.bytes.insert(feed.bytes.end(), 128, 1);
  }
  uint64_t before = mediaMessageBytes();
  auto msgs = readAll(reader);
  EXPECT_TRUE(msgs.empty());
  EXPECT_FALSE(reader.stopped());
  // The announced total is over 31 billion bytes, yet each stream holds storage for its single
  // 128-byte chunk, 384,000 bytes together.
  EXPECT_EQ(reader.partialBytes(), 3000u * 128u);
  EXPECT_EQ(mediaMessageBytes() - before, 3000u * 128u);
}

TEST(ChunkReaderMemory, HugeChunkSizeReservesOnlyAStepAhead) {
  Feed feed;
  ChunkReader reader;
  reader.setInput(&Feed::read, &feed);
  feed.bytes = serverHandshake();
  putControl(feed.bytes, kSetChunkSize, 0x7FFFFFFF);
  putHeader0(feed.bytes, 3, 0, ChunkReader::kMaxMessageBytes, 9);
  feed.bytes.push_back(1);
  auto msgs = readAll(reader);
  EXPECT_FALSE(reader.stopped());
  // The first pass reserves 65,536 bytes; once the one byte is in, the reader looks a full step
  // past it and holds at most 65,537.
  EXPECT_LE(reader.partialBytes(), 1 + ChunkReader::kGrowAhead);
  // More payload grows the storage with it.
  feed.bytes.insert(feed.bytes.end(), 1000000, 2);
  msgs = readAll(reader);
  EXPECT_GE(reader.partialBytes(), 1000001u);
  EXPECT_LE(reader.partialBytes(), 2 * 1000001u + ChunkReader::kGrowAhead);
}

// When reads are filled, a stream reserves 65,536 bytes and then doubles to 131,072 for the last
// 4,464 of its chunk. 256 such streams fill 32 MiB exactly, and the next reservation stops the
// reader.
TEST(ChunkReaderMemory, ManyStreamsOfLargePiecesStop) {
  Feed feed;
  ChunkReader reader;
  reader.setInput(&Feed::read, &feed);
  feed.bytes = serverHandshake();
  putControl(feed.bytes, kSetChunkSize, 70000);
  // Each stream sends one full 70,000-byte chunk of a 10 MB message.
  for (int32_t id = 3; id < 1003; ++id) {
    putHeader0(feed.bytes, id, 0, ChunkReader::kMaxMessageBytes, 9);
    feed.bytes.insert(feed.bytes.end(), 70000, 1);
  }
  uint64_t before = mediaMessageBytes();
  auto msgs = readAll(reader);
  EXPECT_TRUE(reader.stopped());
  EXPECT_LE(reader.partialBytes(), ChunkReader::kMaxPartialBytes);
  EXPECT_LE(mediaMessageBytes() - before, ChunkReader::kMaxPartialBytes);
  // Input is left over, so the reader stopped at the cap and did not simply run dry.
  EXPECT_LT(feed.pos, feed.bytes.size());
  releaseAll(msgs);
}

}  // namespace
}  // namespace tq::rtmp
