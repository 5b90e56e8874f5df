// Proxy auto-discovery: the clock hash, the request's bytes, the answer
// rules as a table, and discoveries against a Python responder on
// loopback (the best record, a flood of answers, a connection sent to the
// proxy found and the gpad-only failure).
#include "net/rtmp/proxy_discovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "net/rtmp/discovery_test_responder.h"
#include "net/rtmp/rtmp_connection.h"
#include "net/rtmp/rtmp_test_peer.h"
#include "platform/net/test_peer_process.h"

namespace tq::rtmp::discovery_tests {
namespace {

using testing::answer;
using testing::Bytes;
using testing::goodAnswer;
using testing::kVendor;
using testing::Responder;

// Two rows also carry the tie test further down: 5000 hashes to 0x7185dd4a, whose lowest bit is 0,
// and 0 hashes to 0x49a97a7d, whose lowest bit is 1.
TEST(ProxyDiscovery, ClockHashOnUnsignedArithmetic) {
  // Values worked out independently with signed 32-bit wrapping and
  // arithmetic shifts; the sign bit cases are the ones a plain unsigned
  // shift would get wrong.
  const std::pair<uint32_t, uint32_t> table[] = {
      {0x00000000u, 0x49a97a7du}, {0x00000001u, 0xeed1c2f3u}, {5000u, 0x7185dd4au},
      {0x7fffffffu, 0xa39ba5f4u}, {0x80000000u, 0x4c95d6fcu}, {0xffffffffu, 0xe0c43a72u},
      {123456789u, 0xe3194a37u}, {4000000000u, 0xb7ceb3deu},
  };
  for (const auto& [x, want] : table) EXPECT_EQ(hashNoise(x), want) << std::hex << x;
}

TEST(ProxyDiscovery, RequestBytes) {
  const Bytes m = discoveryRequest(5000, 3, "rtmp://media.example/app");
  // An assertion that stops the test, because the lines below index the header and build iterators
  // at offset 240; a shorter datagram would make them run out of bounds.
  ASSERT_GT(m.size(), 240u);
  EXPECT_EQ(m[0], 1);
  uint32_t xid = 0;
  // The bytes are copied in the machine's own order, so the test expects the transaction id in
  // host order, not network order.
  std::memcpy(&xid, m.data() + 4, 4);
  EXPECT_EQ(xid, hashNoise(5000));
  // From behind the transaction id up to the cookie at 236, the BOOTP fields must be zero. Bytes 1
  // to 3 are not checked here.
  for (size_t i = 8; i < 236; ++i) ASSERT_EQ(m[i], 0) << i;
  EXPECT_EQ(Bytes(m.begin() + 236, m.begin() + 240), (Bytes{0x63, 0x82, 0x53, 0x63}));
  const std::string text = "tag=gpadreq;timestamp=5000;zone=3;uri=rtmp://media.example/app";
  // An option is a code, a length byte and that many bytes of value. The text here is 62
  // characters long, so the datagram must go on with 43, 62 and the text.
  Bytes want = {43, uint8_t(text.size())};
  want.insert(want.end(), text.begin(), text.end());
  // Three more options in order: 53 (message type) with the value 8, 55 (requested options) asking
  // for 43, and 60 (vendor class) with a length of 32, which must match the size of kVendor. The
  // 255 pushed last ends the options.
  const Bytes rest = {53, 1, 8, 55, 1, 43, 60, 32};
  want.insert(want.end(), rest.begin(), rest.end());
  want.insert(want.end(), kVendor.begin(), kVendor.end());
  want.push_back(255);
  EXPECT_EQ(Bytes(m.begin() + 240, m.end()), want);
  // A long uri is cut with the text at 255 characters.
  const Bytes longer = discoveryRequest(1, -5, std::string(400, 'u'));
  EXPECT_EQ(longer[240], 43);
  // The length has a single byte, so 255 is the largest value an option can declare; 400 letters
  // would not fit.
  EXPECT_EQ(longer[241], 255);
}

TEST(ProxyDiscovery, AnswerRules) {
  // The host and port are compared for kept rows alone, so a refused row carries "" and 0 as
  // filler.
  struct Row {
    const char* what;
    Bytes datagram;
    bool kept;
    std::string host;
    int32_t port;
  };
  // The value of option 53 that an answer must carry, as a one-byte string. The row "type 2"
  // differs from an accepted answer in just this byte.
  const std::string five(1, '\x05');
  // The vendor rows show that a shorter prefix such as "Kelvo" passes while one character too many
  // is refused. The port rows separate a missing port, kept as -1, from port 0 and from 70000,
  // which both refuse the record.
  std::vector<Row> rows = {
      {"good", goodAnswer("tag=gpadresp;proxyinfo=h:1935;wait=3;zone=x"), true, "h", 1935},
      {"older vendor", goodAnswer("tag=gpadresp;proxyinfo=h:1", "Tessaramic Glint"), true, "h", 1},
      {"vendor prefix", goodAnswer("tag=gpadresp;proxyinfo=h:1", "Kelvo"), true, "h", 1},
      {"other vendor", goodAnswer("tag=gpadresp;proxyinfo=h:1", "Kelvo Glint Proxy Auto-DiscoveryX"), false, "", 0},
      {"op 1", answer(1, {{43, "tag=gpadresp;proxyinfo=h:1"}, {53, five}, {60, kVendor}}), false, "", 0},
      {"type 2", answer(2, {{43, "tag=gpadresp;proxyinfo=h:1"}, {53, "\x02"}, {60, kVendor}}), false, "", 0},
      {"no 43", answer(2, {{53, five}, {60, kVendor}}), false, "", 0},
      {"tag alone", goodAnswer("tag=gpadresp"), false, "", 0},
      {"other tag", goodAnswer("tag=gpadreq;proxyinfo=h:1"), false, "", 0},
      {"no port", goodAnswer("tag=gpadresp;proxyinfo=h"), true, "h", -1},
      {"bracketed", goodAnswer("tag=gpadresp;proxyinfo=[::1]:1935"), true, "::1", 1935},
      {"unclosed bracket", goodAnswer("tag=gpadresp;proxyinfo=[::1:1935"), false, "", 0},
      {"path after port", goodAnswer("tag=gpadresp;proxyinfo=h:80/x"), true, "h", 80},
      {"port 70000", goodAnswer("tag=gpadresp;proxyinfo=h:70000"), false, "", 0},
      {"port 0", goodAnswer("tag=gpadresp;proxyinfo=h:0"), false, "", 0},
      {"no host", goodAnswer("tag=gpadresp;proxyinfo=:1935"), false, "", 0},
      {"no proxyinfo", goodAnswer("tag=gpadresp;wait=1"), false, "", 0},
      {"no end option", answer(2, {{43, "tag=gpadresp;proxyinfo=h:2"}, {53, five}, {60, kVendor}}, false), true,
       "h", 2},
  };
  // Option lengths of 0 and past the end reject the whole datagram.
  Bytes zero = goodAnswer("tag=gpadresp;proxyinfo=h:1");
  // The last byte becomes option code 7 and the byte pushed after it its length, 0. The options in
  // front stay as they were, so the refusal comes from the length alone.
  zero.back() = 7;
  zero.push_back(0);
  rows.push_back({"zero length", zero, false, "", 0});
  Bytes past = goodAnswer("tag=gpadresp;proxyinfo=h:1");
  past.back() = 7;
  // Option 7 now claims 200 bytes of value while a single one follows.
  past.push_back(200);
  past.push_back('x');
  rows.push_back({"past the end", past, false, "", 0});
  Bytes cut = goodAnswer("tag=gpadresp;proxyinfo=h:1");
  // The header and the cookie take 240 bytes, so 239 is the longest datagram that cannot hold
  // both.
  rows.push_back({"short", Bytes(cut.begin(), cut.begin() + 239), false, "", 0});
  for (const Row& r : rows) {
    ProxyRecord record;
    EXPECT_EQ(parseDiscoveryAnswer(r.datagram.data(), r.datagram.size(), &record), r.kept) << r.what;
    if (!r.kept) continue;
    EXPECT_EQ(record.host, r.host) << r.what;
    EXPECT_EQ(record.port, r.port) << r.what;
  }
  ProxyRecord record;
  // The keys wait, affinity and timestamp have fields of their own, while zone has none and must
  // land in extras. The timestamp 99999999999 is above the int32_t maximum of 2147483647.
  const Bytes full = goodAnswer("tag=gpadresp;proxyinfo=h:1935;wait=3;zone=x;affinity=-2;timestamp=99999999999");
  ASSERT_TRUE(parseDiscoveryAnswer(full.data(), full.size(), &record));
  EXPECT_EQ(record.wait, 3);
  EXPECT_EQ(record.affinity, -2);
  EXPECT_EQ(record.timestamp, INT32_MAX);  // saturated
  ASSERT_EQ(record.extras.size(), 1u);
  EXPECT_EQ(record.extras[0], (std::pair<std::string, std::string>("zone", "x")));
  // Every cut of a good answer is refused or parsed, never read past.
  for (size_t n = 0; n <= full.size(); ++n) {
    // The cut is copied into a vector of exactly n bytes, so a read past the end leaves the
    // allocation and a memory checker can see it. The result does not matter here.
    Bytes piece(full.begin(), full.begin() + long(n));
    parseDiscoveryAnswer(piece.data(), piece.size(), &record);
  }
}

TEST(ProxyDiscovery, BestOfTheAnswersOnLoopback) {
  if (!testing::havePython()) GTEST_SKIP() << "python3 missing";
  Responder responder({goodAnswer("tag=gpadresp;proxyinfo=first:1935;affinity=2"),
                       answer(1, {{43, "tag=gpadresp;proxyinfo=bad:1"}}),
                       goodAnswer("tag=gpadresp;proxyinfo=second:1936;affinity=1")},
                      1);
  ASSERT_GT(responder.port(), 0);
  ProxyDiscovery d;
  d.broadcastAddress = "127.0.0.1";
  d.multicastAddress = "::1";
  d.clock = [] { return 5000u; };
  d.discover(responder.port(), "u", 3, 1000);
  // Three datagrams were sent, but the one with op 1 is refused, which leaves two records. The
  // second wins because its affinity 1 is smaller than 2.
  EXPECT_EQ(d.recordCount(), 2u);
  ProxyRecord best;
  ASSERT_TRUE(d.best(&best));
  EXPECT_EQ(best.host, "second");
  EXPECT_EQ(best.port, 1936);
  // The line break in the searched text makes sure that the uri ends after "u". The timestamp
  // comes from the fixed clock set above.
  EXPECT_NE(responder.log().find("tag=gpadreq;timestamp=5000;zone=3;uri=u\n"), std::string::npos)
      << responder.log();
  // Equal affinities: bit 0 of the clock's hash decides (5000: 0, the
  // first stays; 0: 1, the later one replaces it).
  for (const auto& [clock, host] : std::vector<std::pair<uint32_t, std::string>>{{5000u, "a"}, {0u, "b"}}) {
    // Neither answer names an affinity, so both records keep the default 0 and the clock's hash
    // has to decide.
    Responder tie({goodAnswer("tag=gpadresp;proxyinfo=a:1"), goodAnswer("tag=gpadresp;proxyinfo=b:1")}, 1);
    ASSERT_GT(tie.port(), 0);
    ProxyDiscovery e;
    e.broadcastAddress = "127.0.0.1";
    e.multicastAddress = "::1";
    // A plain copy, because a lambda cannot capture a structured binding before C++20.
    const uint32_t at = clock;
    e.clock = [at] { return at; };
    e.discover(tie.port(), "", 1, 1000);
    ProxyRecord r;
    ASSERT_TRUE(e.best(&r));
    EXPECT_EQ(r.host, host) << clock;
  }
}

TEST(ProxyDiscovery, AFloodOfAnswersStaysBounded) {
  if (!testing::havePython()) GTEST_SKIP() << "python3 missing";
  Responder responder({goodAnswer("tag=gpadresp;proxyinfo=h:1935")}, 10000);
  ASSERT_GT(responder.port(), 0);
  ProxyDiscovery d;
  d.broadcastAddress = "127.0.0.1";
  d.multicastAddress = "::1";
  d.discover(responder.port(), "", 0, 2000);
  // More datagrams than the record limit must have been taken, which shows that reading goes on
  // once the list is full. The check does not ask for the whole flood, since UDP may drop some.
  EXPECT_GT(d.datagramsSeen(), ProxyDiscovery::kMaxRecords);
  EXPECT_EQ(d.recordCount(), ProxyDiscovery::kMaxRecords);
}

// A minimal owner with one slot for the connect message. It holds a reference while the message
// sits there: a replacement or the destructor releases it, and takeConnectMessage hands it to the
// caller.
class Owner final : public RtmpConnectionOwner {
 public:
  void queueStatusCode(const char*) override {}
  void setConnectMessage(MediaMessage* m) override {
    std::lock_guard<std::mutex> l(mutex);
    MediaMessage::safeRelease(connect);
    connect = m;
  }
  ConnectSlot takeConnectMessage(MediaMessage** m) override {
    std::lock_guard<std::mutex> l(mutex);
    if (!connect) return ConnectSlot::kNone;
    *m = connect;
    // Emptying the slot makes sure the message is handed out once and is not released again by the
    // destructor.
    connect = nullptr;
    return ConnectSlot::kMessage;
  }
  // With no proxy type, connectInOrder makes direct attempts only, so a proxy in these tests can
  // come from nowhere but the discovery.
  int proxyType() override { return kProxyNone; }
  // Must be set before messages arrive: route closes the connection when there is no command
  // channel for stream 0.
  RtmpStream* commandChannel() override { return channel; }
  ~Owner() override { MediaMessage::safeRelease(connect); }
  std::mutex mutex;
  MediaMessage* connect = nullptr;
  RtmpStream* channel = nullptr;
};

// Builds an AMF0 command: the string "connect", the number 1.0 and an object whose one key is app.
// The high byte of the app's length is fixed at 0, so app must be shorter than 256 characters.
MediaMessage* connectFor(RtmpStream& channel, const std::string& app) {
  Bytes b = {0x02, 0, 7, 'c', 'o', 'n', 'n', 'e', 'c', 't', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x03, 0, 3, 'a',
             'p', 'p', 0x02, 0, uint8_t(app.size())};
  b.insert(b.end(), app.begin(), app.end());
  b.insert(b.end(), {0, 0, 9});
  return channel.createMessage(20, b.data(), uint32_t(b.size()), 0);
}

TEST(ProxyDiscovery, TheConnectionGoesToTheProxyFound) {
  if (!testing::havePython()) GTEST_SKIP() << "python3 missing";
  char logPath[] = "/tmp/tq-gpad-peer-XXXXXX";
  const int fd = mkstemp(logPath);
  ASSERT_GE(fd, 0);
  ::close(fd);
  testing::RtmpPeer peer("good", logPath);
  ASSERT_GT(peer.port(), 0);
  Responder responder({goodAnswer("tag=gpadresp;proxyinfo=127.0.0.1:" + std::to_string(peer.port()) + ";wait=3")},
                      1);
  ASSERT_GT(responder.port(), 0);
  DiscoveryOptions options;
  options.port = responder.port();
  options.zone = 4;
  options.uri = "rtmp://far.example/app";
  options.waitMs = 1000;
  options.broadcastAddress = "127.0.0.1";
  options.multicastAddress = "::1";
  {
    Owner owner;
    RtmpConnection c(&owner);
    RtmpStream channel(&c, 0);
    owner.channel = &channel;
    c.writer().addStream(channel.chunkStream(), 10, 2);
    // The two messages differ in their app name, so the peer's log shows which of them the
    // connection chose.
    c.setConnectMessages(connectFor(channel, "viaproxy"), connectFor(channel, "plain"));
    c.setDiscovery(options);
    c.startConnect("far.example", 1935, kProtocolRtmp);
    MediaMessage* m = nullptr;
    // Waits up to 500 times 10 ms, about five seconds, for the peer's command message.
    for (int i = 0; i < 500 && !(m = channel.takeReceived(20)); ++i) TSafeThread::sleep(10);
    ASSERT_NE(m, nullptr);
    m->release();
    ProxyRecord proxy;
    ASSERT_TRUE(c.discoveredProxy(&proxy));
    EXPECT_EQ(proxy.wait, 3);
    // A single attempt, on the peer's port, proves that the connection went to the proxy first and
    // did not try far.example.
    ASSERT_EQ(c.attempts().size(), 1u);
    EXPECT_EQ(c.attempts()[0].port, peer.port());
    c.close();
    c.waitForThreads(3000);
    // Done after the threads have ended and before channel is destroyed at the end of the block,
    // so the writer keeps no stream that is gone.
    c.writer().closeStream(channel.chunkStream());
  }
  std::ifstream f(logPath);
  const std::string log((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(log.find("'viaproxy'"), std::string::npos) << log;
  EXPECT_EQ(log.find("'plain'"), std::string::npos) << log;
  unlink(logPath);
  {
    // Nobody answers and the connection may only go through a proxy: it
    // fails without an attempt. localhost never asks.
    options.port = 9;
    options.only = true;
    options.waitMs = 100;
    for (const char* host : {"far.example", "LOCALHOST"}) {
      Owner owner;
      RtmpConnection c(&owner);
      c.setDiscovery(options);
      c.startConnect(host, 1, kProtocolRtmp);
      EXPECT_TRUE(c.waitForThreads(3000));
      EXPECT_FALSE(c.isOpen());
      // An attempt is recorded before its transport opens, so the local host leaves an entry
      // although the connection ends closed. The capitals check that the host is compared without
      // regard to case.
      EXPECT_EQ(c.attempts().empty(), std::string(host) == "far.example") << host;
    }
  }
}

// A close while the discovery waits ends the wait and both receive
// threads at once, not after "gpadWait".
TEST(ProxyDiscovery, ACloseEndsTheWait) {
  if (!testing::havePython()) GTEST_SKIP() << "python3 missing";
  Responder silent({}, 0);  // takes the request, answers nothing
  ASSERT_GT(silent.port(), 0);
  DiscoveryOptions options;
  options.port = silent.port();
  options.zone = 1;
  // Far above the 3000 ms allowed below, so the test can pass only if the close cuts the wait
  // short.
  options.waitMs = 10000;
  options.broadcastAddress = "127.0.0.1";
  options.multicastAddress = "::1";
  Owner owner;
  RtmpConnection c(&owner);
  c.setDiscovery(options);
  const auto t0 = std::chrono::steady_clock::now();
  c.startConnect("far.example", 1, kProtocolRtmp);
  // Gives the connect thread time to get into the discovery's wait before the close.
  TSafeThread::sleep(200);
  c.close();
  EXPECT_TRUE(c.waitForThreads(3000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3000));
  // After the close, tryTransport returns before it records anything, so the fallback to the
  // server leaves no entry either.
  EXPECT_TRUE(c.attempts().empty());
}

}  // namespace
}  // namespace tq::rtmp::discovery_tests
