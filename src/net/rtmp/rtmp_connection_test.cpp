/*
 * Checks the connection and its message channels at three levels. Attempt lists are gathered with
 * transports that refuse to open, queue rules are tried on bare RtmpStream objects, and whole
 * exchanges run against an RtmpPeer on the local host. FakeOwner stands between the connection and
 * the channel: its connect slot decides whether the channel's source may give out messages. The
 * live tests share one order: register the channel with the writer, set the connect command,
 * start, poll the incoming queue, then stop the threads before the channel goes.
 */
#include "net/rtmp/rtmp_connection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/rtmp/rtmp_test_peer.h"

namespace tq::rtmp {
namespace {

using testing::RtmpPeer;

// Records every attempt and fails all but the one it is told to accept.
class ScriptedFactory final : public RtmpTransportFactory {
 public:
  // Because open() fails for each attempt, the connection moves on through its whole list, and
  // that list is what the test compares.
  class Refused final : public RtmpTransport {
   public:
    bool open(const std::string&, const TransportAttempt&) override { return false; }
    int32_t read(uint8_t*, int32_t) override { return -1; }
    int32_t write(const uint8_t*, int32_t) override { return -1; }
    void close() override {}
  };
  std::unique_ptr<RtmpTransport> create(const TransportAttempt&) override { return std::make_unique<Refused>(); }
};

// The least owner a connection needs: a connect slot and a command channel.
class FakeOwner final : public RtmpConnectionOwner {
 public:
  void queueStatusCode(const char* code) override {
    std::lock_guard<std::mutex> l(mutex);
    codes.push_back(code);
  }
  // Replaces the held message and releases the old one, so the owner holds at most one. Null
  // empties the slot, which also ends the wait for an answer.
  void setConnectMessage(MediaMessage* m) override {
    std::lock_guard<std::mutex> l(mutex);
    MediaMessage::safeRelease(connect);
    connect = m;
    slot = m ? ConnectSlot::kMessage : ConnectSlot::kNone;
  }
  // Hands the message out once, with its ownership. The first call returns kMessage and moves the
  // slot to kAwaiting; a second call returns kAwaiting and leaves *m untouched. The slot stays
  // there until setConnectMessage or a test changes it.
  ConnectSlot takeConnectMessage(MediaMessage** m) override {
    std::lock_guard<std::mutex> l(mutex);
    if (slot == ConnectSlot::kMessage) {
      *m = connect;
      connect = nullptr;
      slot = ConnectSlot::kAwaiting;
      return ConnectSlot::kMessage;
    }
    return slot;
  }
  int proxyType() override { return proxy; }
  RtmpStream* commandChannel() override { return channel; }
  // Releases a connect message that no channel ever took.
  ~FakeOwner() override { MediaMessage::safeRelease(connect); }

  std::mutex mutex;
  std::vector<std::string> codes;
  MediaMessage* connect = nullptr;
  ConnectSlot slot = ConnectSlot::kNone;
  int proxy = kProxyNone;
  RtmpStream* channel = nullptr;
};

// Each row gives the expected attempts in order. A port in the URI replaces the fallback ports:
// RTMP without a port and without a proxy tries 1935, 443, 80 and then protocol 3 on 80, while the
// same with port 1935 makes a single attempt. The last flag is set only in rows whose proxy is
// CONNECT, best or CONNECTOnly.
TEST(RtmpConnectionTest, AttemptOrders) {
  using A = TransportAttempt;
  struct Row {
    int protocol;
    int port;  // -1: none in the URI
    const char* proxy;
    std::vector<A> attempts;
  } rows[] = {
      {kProtocolRtmp, -1, "none", {{1, 1935, false, false}, {1, 443, false, false}, {1, 80, false, false},
                                   {3, 80, false, false}}},
      {kProtocolRtmp, 1935, "none", {{1, 1935, false, false}}},
      {kProtocolRtmp, 1935, "CONNECT", {{1, 1935, false, false}, {1, 1935, false, true}}},
      {kProtocolRtmp, 1935, "best", {{1, 1935, false, false}, {1, 1935, false, true}}},
      {kProtocolRtmpt, -1, "best", {{1, 80, false, true}, {3, 80, false, false}}},
      {kProtocolRtmp, -1, "CONNECTOnly", {{1, 1935, false, true}, {3, 80, false, false}}},
      {kProtocolRtmps, -1, "none", {{4, 443, false, false}}},
      {kProtocolRtmps, -1, "best", {{4, 443, true, false}, {4, 443, true, true}, {4, 443, false, false}}},
      {kProtocolRtmps, -1, "CONNECT", {{4, 443, true, false}, {4, 443, true, true}}},
      {kProtocolRtmps, -1, "connectonly", {{4, 443, true, true}}},
      {kProtocolRtmpt, 8080, "HTTP", {{3, 8080, false, false}}},
  };
  for (const Row& r : rows) {
    FakeOwner owner;
    owner.proxy = proxyTypeCode(r.proxy);
    ScriptedFactory factory;
    // Declared after the owner and the factory, so it is destroyed before the two objects it
    // points to.
    RtmpConnection c(&owner, &factory);
    ASSERT_TRUE(c.startConnect("media.example", r.port, r.protocol));
    // The attempts are made on the connection's threads, so the list is compared only after they
    // have ended.
    ASSERT_TRUE(c.waitForThreads(5000));
    EXPECT_EQ(c.attempts(), r.attempts) << r.protocol << " " << r.port << " " << r.proxy;
    EXPECT_FALSE(c.isOpen());
  }
}

// Proxy names match in any letter case, and a null name counts as no proxy. A protocol without a
// port of its own gives -1.
TEST(RtmpConnectionTest, NamesAndCodes) {
  EXPECT_EQ(proxyTypeCode("http"), kProxyHttp);
  EXPECT_EQ(proxyTypeCode("Best"), kProxyBest);
  EXPECT_EQ(proxyTypeCode("none"), kProxyNone);
  EXPECT_EQ(proxyTypeCode(nullptr), kProxyNone);
  EXPECT_EQ(defaultPort(kProtocolRtmp), 1935);
  EXPECT_EQ(defaultPort(kProtocolRtmpt), 80);
  EXPECT_EQ(defaultPort(kProtocolRtmps), 443);
  EXPECT_EQ(defaultPort(kProtocolRtmfp), 1935);
  EXPECT_EQ(defaultPort(kProtocolRemoting), -1);
  FakeOwner owner;
  RtmpConnection c(&owner);
  EXPECT_STREQ(c.protocolName(), "rtmp");
}

MediaMessage* typed(uint8_t type, uint32_t streamId) {
  auto* m = new MediaMessage(4);
  m->setLength(4);
  m->setType(type);
  m->setStreamId(streamId);
  return m;
}

TEST(RtmpStreamTest, QueuesAndLimits) {
  RtmpStream s(nullptr, 5);
  // AMF3 command forms answer a request for the AMF0 type.
  ASSERT_TRUE(s.appendReceived(typed(9, 5)));
  ASSERT_TRUE(s.appendReceived(typed(17, 5)));
  // The type 9 message is at the head, so this take has to unlink from behind it and leave it
  // queued for the take with -1 below.
  MediaMessage* m = s.takeReceived(20);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type(), 17);
  m->release();
  EXPECT_EQ(s.takeReceived(20), nullptr);
  m = s.takeReceived(-1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type(), 9);
  m->release();

  // The audio limits: the 1001st message drops the 500 oldest first.
  s.setQueueLimit(1000, 500);
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(s.appendReceived(typed(8, 5)));
  // The queue was empty before the loop. The last append finds 1000 messages, releases 500 and
  // adds its own: 1000 - 500 + 1 = 501.
  EXPECT_EQ(s.incomingCount(), 501u);

  // The byte limit refuses what would cross it.
  RtmpStream b(nullptr, 0);
  b.setIncomingByteLimit(10);
  // With 4 bytes a message, two make 8 and fit within 10; the third would make 12 and is refused.
  // The refused message is released by the call, so nothing is left to free here.
  EXPECT_TRUE(b.appendReceived(typed(20, 0)));
  EXPECT_TRUE(b.appendReceived(typed(20, 0)));
  EXPECT_FALSE(b.appendReceived(typed(20, 0)));
  EXPECT_EQ(b.incomingCount(), 2u);

  // Audio or video without a stream id never leaves.
  RtmpStream o(nullptr, 0);
  o.queueOutgoing(typed(8, 0));
  o.queueOutgoing(typed(9, 0));
  // This type is dropped even though it carries a stream id.
  o.queueOutgoing(typed(40, 3));
  EXPECT_EQ(o.outgoingCount(), 0u);
  // The stream's destructor does not free its chunk stream. No writer was given these three, so
  // the test deletes them itself.
  delete s.chunkStream();
  delete b.chunkStream();
  delete o.chunkStream();
}

TEST(RtmpStreamTest, HeldUntilStreamIdAndConnectAnswer) {
  FakeOwner owner;
  RtmpConnection c(&owner);
  RtmpStream s(&c, -1);
  // The channel's id is still -1, so the message is stamped with 0, which marks it as waiting for
  // an id.
  s.queueOutgoing(s.createMessage(18, reinterpret_cast<const uint8_t*>("abcd"), 4, 0));
  ChunkStreamState* cs = s.chunkStream();
  int32_t id = 0;
  uint32_t ts = 0;
  // The source is called directly, as the writer would call it.
  EXPECT_EQ(cs->source(cs->sourceData, 0, &id, &ts), nullptr);  // no stream id yet
  // Restamps the queued message from 0 to 7, so from here only the connect slot can hold it back.
  s.assignStreamId(7);
  // While the connect command waits for its answer nothing leaves.
  owner.slot = ConnectSlot::kAwaiting;
  EXPECT_EQ(cs->source(cs->sourceData, 0, &id, &ts), nullptr);
  owner.slot = ConnectSlot::kNone;
  MediaMessage* m = cs->source(cs->sourceData, 0, &id, &ts);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(m->streamId(), 7u);
  m->release();
  delete cs;
}

// The connect command, by hand: "connect", 1, {app: "live"}.
MediaMessage* connectCommand(RtmpStream& channel) {
  const uint8_t body[] = {0x02, 0, 7, 'c', 'o', 'n', 'n', 'e', 'c', 't', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,
                          0x03, 0, 3, 'a', 'p', 'p', 0x02, 0, 4, 'l', 'i', 'v', 'e', 0, 0, 9};
  // The body is copied into the message, so the local array may end with this function.
  return channel.createMessage(20, body, sizeof body, 0);
}

// Searches the raw payload without parsing it. The string is built with an explicit length,
// because the zero bytes inside a command would otherwise cut it short.
bool contains(const MediaMessage* m, const char* text) {
  const auto* d = reinterpret_cast<const char*>(m->data());
  return std::string(d, m->length()).find(text) != std::string::npos;
}

// A connection with its owner and command channel, started against a local port. The members are
// destroyed in reverse order, so the channel goes before the connection and the connection before
// its owner.
struct Live {
  FakeOwner owner;
  RtmpConnection connection{&owner};
  RtmpStream channel{&connection, 0};
  // The channel, its chunk stream and the connect command are set up before startConnect, since
  // other threads may use them from then on.
  explicit Live(int port) {
    owner.channel = &channel;
    connection.writer().addStream(channel.chunkStream(), 10, 2);
    connection.setConnectMessages(nullptr, connectCommand(channel));
    connection.startConnect("127.0.0.1", port, kProtocolRtmp);
  }
  // Waits (counting polls, not time) for the first command message.
  MediaMessage* nextCommand() {
    for (int i = 0; i < 1000; ++i) {
      if (MediaMessage* m = channel.takeReceived(20)) return m;
      // Messages can still be queued after the connection has closed, so the wait ends early only
      // when it is closed and the queue is empty.
      if (!connection.isOpen() && channel.incomingCount() == 0) return nullptr;
      TSafeThread::sleep(10);
    }
    return nullptr;
  }
  // The chunk stream's source points into the channel, so the threads are stopped first.
  // closeStream then gives the chunk stream to the writer, which is why nothing is deleted here.
  ~Live() {
    connection.close();
    connection.waitForThreads(3000);
    connection.writer().closeStream(channel.chunkStream());
  }
};

TEST(RtmpConnectionTest, ConnectsAndAnswersPings) {
  if (!testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  Live live(peer.port());
  MediaMessage* m = live.nextCommand();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(contains(m, "_result"));
  EXPECT_TRUE(contains(m, "NetConnection.Connect.Success"));
  m->release();
  // The server raised its chunk size to 4096 and its window to 2,500,000.
  EXPECT_EQ(live.connection.reader().chunkSize(), 4096);
  // Ask what the server saw of our ping answer: the value 1234 back.
  live.owner.slot = ConnectSlot::kNone;
  const uint8_t ask[] = {0x02, 0, 4, 'p', 'o', 'n', 'g', 0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x05};
  // Taking the connect command left the slot at kAwaiting, and this request would stay queued had
  // the slot not been set back to kNone above.
  live.channel.sendMessage(20, ask, sizeof ask, 0);
  m = live.nextCommand();
  ASSERT_NE(m, nullptr);
  ASSERT_GE(m->length(), 9u);
  // "_result", 2, null, 1234
  double v = 0;
  uint8_t be[8];
  // The reply ends in a number of eight bytes, most significant first. The loop reverses them for
  // a little-endian host, and the length check above keeps this pointer inside the payload.
  const uint8_t* tail = m->data() + m->length() - 8;
  for (int i = 0; i < 8; ++i) be[i] = tail[7 - i];
  std::memcpy(&v, be, 8);
  EXPECT_EQ(v, 1234);
  m->release();
  EXPECT_TRUE(live.connection.isOpen());
}

TEST(RtmpConnectionTest, HostilePeersCloseTheConnection) {
  if (!testing::havePython()) GTEST_SKIP() << "python3 missing";
  for (const char* mode : {"badversion", "hugelen", "zerochunk", "reject"}) {
    RtmpPeer peer(mode);
    ASSERT_GT(peer.port(), 0);
    Live live(peer.port());
    // Drain what arrives until the connection ends; it must end.
    for (int i = 0; i < 1000 && live.connection.isOpen(); ++i) {
      MediaMessage::safeRelease(live.channel.takeReceived(-1));
      TSafeThread::sleep(10);
    }
    EXPECT_FALSE(live.connection.isOpen()) << mode;
    // The threads have to finish without a call to close(), which comes only later, in ~Live.
    EXPECT_TRUE(live.connection.waitForThreads(3000)) << mode;
  }
}

TEST(RtmpConnectionTest, PendingMessagesForUnknownStreamsAreBounded) {
  if (!testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("pending");
  ASSERT_GT(peer.port(), 0);
  Live live(peer.port());
  MediaMessage* m = live.nextCommand();
  ASSERT_NE(m, nullptr);
  m->release();
  // 300 data messages of 8 KB for stream 7 (2.4 MB) and one audio message:
  // the audio is dropped, the data kept within 1 MiB, oldest first out.
  for (int i = 0; i < 1000 && live.connection.pendingCount() < 100; ++i) TSafeThread::sleep(10);
  // The loop above stops at 100 messages, before 1 MiB is reached. These extra rounds let the rest
  // arrive, so the byte limit is really put to work.
  for (int i = 0; i < 50; ++i) TSafeThread::sleep(10);
  EXPECT_LE(live.connection.pendingBytes(), RtmpConnection::kPendingByteLimit);
  // About 130 messages of 8 KB fit into 1 MiB, so more than 100 must remain.
  EXPECT_GT(live.connection.pendingCount(), 100u);
  // Starts without an id, because assignStreamId is what moves the pending messages into the
  // incoming queue.
  RtmpStream s(&live.connection, -1);
  s.assignStreamId(7);
  EXPECT_EQ(live.connection.pendingCount(), 0u);
  m = s.takeReceived(-1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type(), 18);
  m->release();
  // Type 8 has no second form that would match, so null shows that the audio message was not kept.
  EXPECT_EQ(s.takeReceived(8), nullptr);
  delete s.chunkStream();
}

TEST(RtmpConnectionTest, ClosingListWaitsForThreads) {
  if (!testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  FakeOwner owner;
  auto c = std::make_unique<RtmpConnection>(&owner);
  RtmpStream channel(c.get(), 0);
  owner.channel = &channel;
  c->writer().addStream(channel.chunkStream(), 10, 2);
  c->setConnectMessages(nullptr, connectCommand(channel));
  ASSERT_TRUE(c->startConnect("127.0.0.1", peer.port(), kProtocolRtmp));
  // A first received message shows that the connection is up and its threads are running before it
  // is retired.
  for (int i = 0; i < 1000 && channel.incomingCount() == 0; ++i) TSafeThread::sleep(10);
  c->writer().closeStream(channel.chunkStream());
  c->detachOwner();
  // Declared last and so destroyed first, while the channel and the owner still exist.
  ClosingConnections closing;
  closing.retire(std::move(c));
  // The true argument makes the call wait for the threads; afterwards the list must be empty.
  EXPECT_TRUE(closing.reapClosed(true));
  EXPECT_EQ(closing.size(), 0u);
}

}  // namespace
}  // namespace tq::rtmp
