/*
 * Checks the writer's bytes directly, then by reading them back, then with several threads at
 * work. WriterFixture completes the handshake first, so its tests see chunks alone, and it
 * supplies a settable clock, a collecting sink and sources filled by each test. chunk() runs one
 * write and returns only the new bytes, so sizes can be checked as basic header + message header +
 * payload. A test that closes a stream itself must take it out of states, because the fixture
 * closes whatever remains there.
 */
#include "net/rtmp/chunk_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <tuple>

#include "net/rtmp/test_support.h"

namespace tq::rtmp {
namespace {

using namespace testing;

uint32_t fixedClock(void* data) {
  return *static_cast<uint32_t*>(data);
}

struct WriterFixture : ::testing::Test {
  uint32_t now = 0x01020304;
  Sink sink;
  // now has to be declared before writer, whose constructor already reads the clock through it.
  ChunkWriter writer{&fixedClock, &now};
  std::vector<ChunkStreamState*> states;
  std::vector<std::unique_ptr<Source>> sources;

  WriterFixture() {
    writer.setOutput(&Sink::write, &sink);
    bool progress;
    writer.writeChunks(&progress);  // C0, C1
    uint8_t block[kHandshakeBlockSize] = {};
    ChunkEvent e;
    e.code = kFirstBlockReceived;
    e.block = block;
    writer.handleEvent(e);
    writer.writeChunks(&progress);  // C2
    EXPECT_TRUE(writer.handshakeDone());
    sink.bytes.clear();
  }
  ~WriterFixture() override {
    // No pick follows, so ~ChunkWriter deletes these states. It runs after sources is destroyed,
    // but calls no source.
    for (auto* s : states) writer.closeStream(s);  // the writer frees them
  }
  // A registered stream with its own source.
  std::pair<ChunkStreamState*, Source*> add(uint32_t weight, int32_t param = 0) {
    auto* s = new ChunkStreamState;
    sources.push_back(std::make_unique<Source>());
    s->setSource(&Source::next, sources.back().get());
    writer.addStream(s, weight, param);
    states.push_back(s);
    return {s, sources.back().get()};
  }
  // Writes one chunk; returns its bytes. A completed message is released
  // and counted.
  Bytes chunk() {
    size_t before = sink.bytes.size();
    bool progress;
    if (MediaMessage* m = writer.writeChunks(&progress)) {
      ++completed;
      m->release();
    }
    return Bytes(sink.bytes.begin() + long(before), sink.bytes.end());
  }
  int completed = 0;
};

TEST(ChunkWriterHandshake, HelloBytesAndReplyWithShortWrites) {
  uint32_t now = 0x01020304;
  Sink sink;
  sink.piece = 100;
  ChunkWriter writer(&fixedClock, &now);
  writer.setOutput(&Sink::write, &sink);
  bool progress = false;
  for (int i = 0; i < 20 && sink.bytes.size() < 1537; ++i) {
    now += 7;  // later clock readings must not change bytes already sent
    writer.writeChunks(&progress);
    EXPECT_TRUE(progress);
  }
  ASSERT_EQ(sink.bytes.size(), 1537u);
  Bytes expected(1537);
  makeClientHello(3, 0x01020304 + 7, expected.data());
  EXPECT_EQ(sink.bytes, expected);
  EXPECT_EQ(sink.bytes[0], 3);
  EXPECT_EQ(readBE32(&sink.bytes[1]), 0x01020304u + 7);
  EXPECT_EQ(readBE32(&sink.bytes[5]), 0u);
  // The clock's low byte is 0x04 + 7 = 0x0B, so the first pattern byte is 117 * 11 + 1 = 1288,
  // which is 8 modulo 256.
  EXPECT_EQ(sink.bytes[1 + 8], uint8_t(117 * 0x0B + 1));
  EXPECT_EQ(sink.bytes[1 + 10], uint8_t(117 * sink.bytes[1 + 8] + 1));
  // Nothing more until the server's first block arrives.
  writer.writeChunks(&progress);
  EXPECT_FALSE(progress);
  uint8_t block[kHandshakeBlockSize];
  for (int i = 0; i < kHandshakeBlockSize; ++i) block[i] = uint8_t(i);
  ChunkEvent e;
  e.code = kFirstBlockReceived;
  e.block = block;
  e.value = 0x0A0B0C0D;
  EXPECT_TRUE(writer.handleEvent(e));
  while (!writer.handshakeDone()) writer.writeChunks(&progress);
  ASSERT_EQ(sink.bytes.size(), 1537u + 1536u);
  EXPECT_EQ(readBE32(&sink.bytes[1537 + 4]), 0x0A0B0C0Du);
  EXPECT_EQ(sink.bytes[1537 + 3], 3);
  EXPECT_EQ(sink.bytes[1537 + 100], 100);
  EXPECT_EQ(writer.bytesSent(), 3073u);
}

TEST(ChunkWriterHandshake, VersionCheckEvent) {
  ChunkWriter writer;
  for (uint32_t v : {0u, 2u, 3u, 127u}) {
    ChunkEvent e;
    e.code = kVersionCheck;
    e.value = v;
    EXPECT_EQ(writer.handleEvent(e), v > 2);
  }
  ChunkEvent other;
  other.code = kHandshakeRejected;
  EXPECT_FALSE(writer.handleEvent(other));
}

TEST_F(WriterFixture, ChunkStreamIdsReuseTheSmallestFree) {
  auto [a, sa] = add(10);
  auto [b, sb] = add(10);
  EXPECT_EQ(a->chunkStreamId, 3);
  EXPECT_EQ(b->chunkStreamId, 4);
  states.erase(states.begin());
  writer.closeStream(a);
  // No source has data, so nothing is written, yet the pick still removes the closed state and
  // frees id 3.
  chunk();  // the pick removes it
  auto [c, sc] = add(10);
  EXPECT_EQ(c->chunkStreamId, 3);
}

TEST_F(WriterFixture, WeightedSharingOverEachWindow) {
  auto [heavy, hs] = add(1000);
  auto [light, ls] = add(10);
  for (int i = 0; i < 400; ++i) {
    hs->add(18, 1, 0);
    ls->add(18, 1, 0);
  }
  for (int window = 0; window < 3; ++window) {
    std::map<ChunkStreamState*, int> picks;
    for (int i = 0; i < 100; ++i) {
      ChunkStreamState* from = nullptr;
      MediaMessage* m = writer.takeWholeMessage(&from);
      ASSERT_NE(m, nullptr);
      m->release();
      ++picks[from];
    }
    // While light's one pick is in the history, its score is above heavy's. When that pick drops
    // out after 100, light scores 0 and is chosen again, so each window holds about 99 heavy picks
    // to 1 light one.
    EXPECT_GE(picks[heavy], 98) << window;
    EXPECT_GE(picks[light], 1) << window;
    EXPECT_LE(picks[light], 2) << window;
  }
}

TEST_F(WriterFixture, EmptySourceIsPassedOverAndDrained) {
  auto [idle, is] = add(1000);
  auto [busy, bs] = add(1);
  bs->add(18, 10, 0);
  EXPECT_FALSE(idle->isDrained());
  // idle has the lower id and wins the tie at counter 0. Its source gives nothing, so the same
  // call moves on to busy.
  Bytes c = chunk();
  EXPECT_EQ(c.size(), 1u + 11u + 10u);
  EXPECT_EQ(c[0] & 0x3F, busy->chunkStreamId);
  EXPECT_TRUE(idle->isDrained());
  idle->clearDrained();
  EXPECT_FALSE(idle->isDrained());
}

TEST_F(WriterFixture, AudioRaisesTheChunkSize) {
  auto [audio, as] = add(100);
  as->add(8, 300, 0);
  EXPECT_EQ(chunk().size(), 1u + 11u + 128u);
  // The unfinished audio message queued a Set Chunk Size, and the control stream, with no picks so
  // far, goes ahead of the second audio chunk.
  Bytes control = chunk();
  ASSERT_EQ(control.size(), 1u + 11u + 4u);
  EXPECT_EQ(control[0], kControlChunkStream);
  EXPECT_EQ(control[7], kSetChunkSize);
  EXPECT_EQ(readBE32(&control[12]), 300u);
  EXPECT_EQ(writer.chunkSize(), 300);
  EXPECT_EQ(chunk().size(), 1u + 172u);
  EXPECT_EQ(completed, 1);

  as->add(8, 5000, 0);
  chunk();
  control = chunk();
  ASSERT_EQ(control.size(), 16u);
  EXPECT_EQ(readBE32(&control[12]), 1024u);
}

TEST_F(WriterFixture, ExtendedTimestampOnEveryChunk) {
  auto [video, vs] = add(1);
  vs->add(9, 200, 0x1000000);
  Bytes first = chunk();
  ASSERT_EQ(first.size(), 1u + 11u + 4u + 128u);
  EXPECT_EQ(first[1], 0xFF);
  EXPECT_EQ(first[2], 0xFF);
  EXPECT_EQ(first[3], 0xFF);
  EXPECT_EQ(readBE32(&first[12]), 0x1000000u);
  Bytes second = chunk();
  // The remaining 200 - 128 = 72 bytes follow a form 3 header, which still repeats the 4-byte
  // timestamp.
  ASSERT_EQ(second.size(), 1u + 4u + 72u);
  EXPECT_EQ(second[0] >> 6, 3);
  EXPECT_EQ(readBE32(&second[1]), 0x1000000u);
}

TEST_F(WriterFixture, HeaderFormCompression) {
  auto [s, src] = add(10);
  struct Case {
    uint32_t timestamp;
    uint32_t length;
    int form;
    uint32_t tsField;
  } cases[] = {
      {40, 10, 0, 40},   // first message: absolute
      {80, 10, 3, 40},   // same delta as the field: no message header
      {100, 10, 2, 20},  // new delta
      {110, 12, 1, 10},  // new length
      {105, 12, 0, 105}, // going back in time: absolute
      {0, 12, 0, 0},     // timestamp 0 ...
      {5, 12, 0, 5},     // ... makes the next one absolute too
  };
  // Every message fits in one chunk, so it is complete before the next case and its timestamp
  // becomes the base of the next delta. 105 after 110 gives -5 and falls back to form 0.
  for (const Case& c : cases) {
    src->add(18, c.length, c.timestamp);
    Bytes b = chunk();
    EXPECT_EQ(b[0] >> 6, c.form) << c.timestamp;
    if (c.form <= 2) {
      EXPECT_EQ(uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3], c.tsField) << c.timestamp;
    }
  }
}

TEST_F(WriterFixture, PeerBandwidthLimits) {
  writer.setPeerBandwidth(500, 0);
  EXPECT_EQ(writer.window(), 1000u);
  Bytes b = chunk();
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(b[7], kWindowAckSize);
  EXPECT_EQ(readBE32(&b[12]), 1000u);
  writer.setPeerBandwidth(5000, 1);  // soft and larger: nothing
  EXPECT_EQ(writer.window(), 1000u);
  // The soft limit above was refused, but it still counts as the last one seen.
  writer.setPeerBandwidth(3000, 2);  // dynamic after a soft limit: nothing
  EXPECT_EQ(writer.window(), 1000u);
  writer.setPeerBandwidth(2000, 0);
  writer.setPeerBandwidth(3000, 2);  // dynamic after a hard limit applies
  EXPECT_EQ(writer.window(), 3000u);
  writer.setPeerBandwidth(0, 0);  // ignored
  EXPECT_EQ(writer.window(), 3000u);
  // Through the reader's event, with the limit type in byte 4.
  MediaMessage* m = MessageBuffer::create(5);
  // The first four bytes are 0x1000 = 4096, and the fifth makes the limit hard.
  uint8_t payload[5] = {0, 0, 0x10, 0, 0};
  m->append(payload, 5);
  ChunkEvent e;
  e.code = kPeerBandwidth;
  e.message = m;
  EXPECT_TRUE(writer.handleEvent(e));
  EXPECT_EQ(writer.window(), 4096u);
  m->release();
}

TEST_F(WriterFixture, FlowControlGateOpensForAcknowledgements) {
  writer.setPeerBandwidth(1000, 0);  // window 1000, limit 251,000
  auto [s, src] = add(10);
  for (int i = 0; i < 3000; ++i) src->add(18, 100, 0);
  // Timestamp 0 forces the full header, so each message takes 1 + 11 + 100 = 112 bytes. The gate
  // at 251,000 + 10 * 1000 = 261,000 is reached after about 2,300 of them, before the source runs
  // dry.
  for (int i = 0; i < 4000; ++i) chunk();
  uint32_t gate = writer.sendLimit() + 10 * writer.window();
  EXPECT_GT(writer.bytesSent(), gate);
  // The gate is tested before a chunk, not within it, so the overshoot is at most one 112-byte
  // chunk.
  EXPECT_LT(writer.bytesSent(), gate + 200);
  EXPECT_TRUE(chunk().empty());
  // An acknowledgement raised by the reader goes out whatever the count.
  MediaMessage* ack = MessageBuffer::create(4);
  uint8_t v[4] = {0, 0, 1, 0};
  ack->append(v, 4);
  ChunkEvent e;
  e.code = kSendAcknowledgement;
  e.message = ack;
  EXPECT_TRUE(writer.handleEvent(e));
  EXPECT_TRUE(writer.ackPending());
  Bytes b = chunk();
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(b[7], kAcknowledgement);
  EXPECT_FALSE(writer.ackPending());
  // Sending it cleared ackPending_, so the gate is shut again although the source has more.
  EXPECT_TRUE(chunk().empty());
  // The peer's acknowledgement of everything sent reopens the gate.
  MediaMessage* peerAck = MessageBuffer::create(4);
  uint8_t all[4];
  // With nothing outstanding the new limit is the sent count + 1000 - 500 + 1, which is 501 above
  // it.
  writeBE32(all, writer.bytesSent());
  peerAck->append(all, 4);
  e.code = kAcknowledgementReceived;
  e.message = peerAck;
  now += 1000;
  writer.handleEvent(e);
  peerAck->release();
  EXPECT_GT(writer.sendLimit(), writer.bytesSent());
  EXPECT_FALSE(chunk().empty());
}

// Writer output read back: interleaved audio, video and data with chunk size
// changes, extended timestamps and an Abort, delivered in pieces of several
// sizes.
TEST_F(WriterFixture, RoundTripThroughTheReader) {
  writer.setFlowControl(false);
  auto [audio, as] = add(100, kKindAudio);
  auto [video, vs] = add(1, kKindVideo);
  auto [data, ds] = add(10, kKindData);
  auto [doomed, xs] = add(1, kKindVideo);
  for (int i = 0; i < 60; ++i) as->add(8, uint32_t(100 + i * 37), uint32_t(i * 23), 1, uint8_t(i));
  // The times pass 24 bits at i = 7 (0xFFFF00 + 280 = 0x1000018), so the reader has to add deltas
  // up beyond 0xFFFFFF.
  for (int i = 0; i < 30; ++i) vs->add(9, uint32_t(500 + i * 997), 0xFFFF00u + uint32_t(i * 40), 1, uint8_t(i + 1));
  for (int i = 0; i < 15; ++i) ds->add(18, uint32_t(i * 11), uint32_t(i * 100), 2, uint8_t(i + 2));
  xs->add(9, 50000, 7, 3, 9);
  xs->add(9, 20, 8, 3, 9);

  sink.bytes = serverHandshake();  // stands in for the writer's handshake
  using Key = std::tuple<uint8_t, uint32_t, uint32_t, uint32_t, uint32_t>;
  std::vector<Key> sent;
  auto keyOf = [](const MediaMessage* m) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < m->length(); ++i) sum = sum * 31 + m->data()[i];
    return Key{m->type(), m->streamId(), m->timestamp(), m->length(), sum};
  };
  bool closed = false;
  for (int i = 0; i < 100000; ++i) {
    bool progress;
    MediaMessage* m = writer.writeChunks(&progress);
    if (m) {
      sent.push_back(keyOf(m));
      m->release();
    }
    if (!closed && doomed->message && doomed->done > 0) {
      states.erase(std::find(states.begin(), states.end(), doomed));
      // At least one chunk of the 50000 bytes is out, so the next pick queues an Abort. Neither of
      // this stream's messages may appear in sent.
      writer.closeStream(doomed);
      closed = true;
    }
    // No write attempted means that every stream was asked and had nothing left.
    if (!progress) break;
  }
  ASSERT_TRUE(closed);
  EXPECT_EQ(sent.size(), 60u + 30u + 15u);
  // The longest audio message has 100 + 59 * 37 = 2283 bytes, enough to raise the size to the cap
  // of 1024.
  EXPECT_GE(writer.chunkSize(), 1024);

  for (int32_t piece : {1, 7, 4096, 1 << 30}) {
    Feed feed;
    feed.bytes = sink.bytes;
    feed.piece = piece;
    ChunkReader reader;
    reader.setInput(&Feed::read, &feed);
    auto got = readAll(reader);
    EXPECT_FALSE(reader.stopped()) << piece;
    // Zero shows that the Abort made the reader drop the part of the cut message it had gathered.
    EXPECT_EQ(reader.partialBytes(), 0u) << piece;
    std::vector<Key> keys;
    for (auto* m : got) keys.push_back(keyOf(m));
    // Compares order as well as content: messages must be read back in the order in which their
    // last chunks were written.
    EXPECT_EQ(keys, sent) << piece;
    releaseAll(got);
  }
}

}  // namespace
}  // namespace tq::rtmp

namespace tq::rtmp {
namespace {

using namespace testing;

// The send thread writes while other threads register and close streams and
// the receive thread hands in events; every completed message is whole.
TEST(ChunkWriterThreads, SendReceiveAndOwnersConcurrently) {
  Sink sink;
  ChunkWriter writer;
  writer.setOutput(&Sink::write, &sink);
  writer.setFlowControl(false);
  uint8_t block[kHandshakeBlockSize] = {};
  ChunkEvent first;
  first.code = kFirstBlockReceived;
  first.block = block;
  // Handed in before the hello is out. The writer keeps the reply until then, so the sender thread
  // can finish the handshake on its own.
  writer.handleEvent(first);
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    while (!stop.load()) {
      bool progress;
      if (MediaMessage* m = writer.writeChunks(&progress)) {
        sent.fetch_add(1);
        m->release();
      }
    }
  });
  std::thread receiver([&] {
    for (int i = 0; i < 200; ++i) {
      MediaMessage* ack = MessageBuffer::create(4);
      uint8_t v[4] = {0, 0, 0, uint8_t(i)};
      ack->append(v, 4);
      ChunkEvent e;
      e.code = kSendAcknowledgement;
      e.message = ack;
      writer.handleEvent(e);
      // i % 3 runs through hard, soft and dynamic limits, so window changes queue control messages
      // while the sender writes.
      writer.setPeerBandwidth(uint32_t(2000 + i), uint8_t(i % 3));
    }
  });
  std::vector<std::unique_ptr<Source>> sources;
  for (int round = 0; round < 20; ++round) {
    auto* s = new ChunkStreamState;
    // The unique_ptr keeps each Source at a fixed address while the vector grows and the sender
    // still uses earlier ones.
    sources.push_back(std::make_unique<Source>());
    for (int i = 0; i < 5; ++i) sources.back()->add(9, 300, uint32_t(i));
    // Fill the source before the writer sees it: sources run under the
    // writer's lock only.
    s->setSource(&Source::next, sources.back().get());
    writer.addStream(s, 10, 1);
    if (round % 2 == 0) {
      // Let this one run dry (the send thread sets drained under the
      // state's lock); odd rounds close at once, possibly mid-message.
      for (int spin = 0; spin < 100000 && !s->isDrained(); ++spin) std::this_thread::yield();
    }
    writer.closeStream(s);  // the writer owns it from here
  }
  // The receiver ends by itself and is joined first. The sender loops until stop is set, and must
  // be joined before writer and sink are destroyed.
  receiver.join();
  stop.store(true);
  sender.join();
  EXPECT_GT(sent.load(), 0);
}

}  // namespace
}  // namespace tq::rtmp
