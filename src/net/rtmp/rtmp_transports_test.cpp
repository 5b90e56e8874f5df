// The tunnels and TLS sockets against loopback fronts of the Python RTMP
// peer: the HTTP and HTTPS tunnels, rtmps straight and through a CONNECT
// proxy, the tunnel's opening rules and hostile answers, and failed
// attempts falling through to the next of the connect order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/rtmp/rtmp_connection.h"
#include "net/rtmp/rtmp_test_peer.h"
#include "net/rtmp/rtmpt_test_front.h"
#include "net/rtmp/rtmpt_tunnel.h"
#include "netbase/socket/system_proxy_settings.h"
#include "netbase/socket/tls_session.h"
#include "standin/cfnetwork/system_proxy.h"
#include "standin/cfnetwork/url_session.h"

namespace tq::rtmp::transport_tests {
namespace {

namespace cf = standin::cfnetwork;
using testing::RtmpPeer;
using testing::RtmptFront;

class Owner final : public RtmpConnectionOwner {
 public:
  void queueStatusCode(const char* code) override {
    std::lock_guard<std::mutex> l(mutex);
    codes.push_back(code);
  }
  void setConnectMessage(MediaMessage* m) override {
    std::lock_guard<std::mutex> l(mutex);
    MediaMessage::safeRelease(connect);
    connect = m;
    slot = m ? ConnectSlot::kMessage : ConnectSlot::kNone;
  }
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
  void answered() {
    std::lock_guard<std::mutex> l(mutex);
    slot = ConnectSlot::kNone;
  }
  int proxyType() override { return proxy; }
  RtmpStream* commandChannel() override { return channel; }
  ~Owner() override { MediaMessage::safeRelease(connect); }
  std::vector<std::string> statusCodes() {
    std::lock_guard<std::mutex> l(mutex);
    return codes;
  }

  std::mutex mutex;
  std::vector<std::string> codes;
  MediaMessage* connect = nullptr;
  ConnectSlot slot = ConnectSlot::kNone;
  int proxy = kProxyNone;
  RtmpStream* channel = nullptr;
};

bool contains(const MediaMessage* m, const std::string& text) {
  return std::string(reinterpret_cast<const char*>(m->data()), m->length()).find(text) != std::string::npos;
}

std::vector<uint8_t> amfString(const std::string& s) {
  std::vector<uint8_t> b = {0x02, uint8_t(s.size() >> 8), uint8_t(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// "echo" with transaction 2 and one long string argument, so the answer
// spans many chunks of the server's 4096-byte chunk size.
std::vector<uint8_t> echoCall(const std::string& text) {
  std::vector<uint8_t> b = amfString("echo");
  const uint8_t two[] = {0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x05};
  b.insert(b.end(), two, two + sizeof two);
  std::vector<uint8_t> arg = amfString(text);
  b.insert(b.end(), arg.begin(), arg.end());
  return b;
}

struct Live {
  Owner owner;
  RtmpConnection connection{&owner};
  RtmpStream channel{&connection, 0};
  Live(int port, int protocol, int proxy = kProxyNone) {
    owner.channel = &channel;
    owner.proxy = proxy;
    connection.writer().addStream(channel.chunkStream(), 10, 2);
    const uint8_t body[] = {0x02, 0, 7, 'c', 'o', 'n', 'n', 'e', 'c', 't', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,
                            0x03, 0, 3, 'a', 'p', 'p', 0x02, 0, 4, 'l', 'i', 'v', 'e', 0, 0, 9};
    connection.setConnectMessages(nullptr, channel.createMessage(20, body, sizeof body, 0));
    connection.startConnect("127.0.0.1", port, protocol);
  }
  MediaMessage* nextCommand() {
    for (int i = 0; i < 1000; ++i) {
      if (MediaMessage* m = channel.takeReceived(20)) return m;
      if (!connection.isOpen() && channel.incomingCount() == 0) return nullptr;
      TSafeThread::sleep(10);
    }
    return nullptr;
  }
  // connect, then "echo" of a 10,000-character text, answered whole.
  void talk(const char* what) {
    MediaMessage* m = nextCommand();
    ASSERT_NE(m, nullptr) << what;
    EXPECT_TRUE(contains(m, "NetConnection.Connect.Success")) << what;
    m->release();
    EXPECT_EQ(connection.reader().chunkSize(), 4096) << what;  // the server's chunk size change
    owner.answered();
    const std::string text(10000, 'e');
    const std::vector<uint8_t> call = echoCall(text);
    ASSERT_TRUE(channel.sendMessage(20, call.data(), uint32_t(call.size()), 0));
    m = nextCommand();
    ASSERT_NE(m, nullptr) << what;
    EXPECT_TRUE(contains(m, "_result")) << what;
    EXPECT_TRUE(contains(m, text)) << what;
    m->release();
  }
  ~Live() {
    connection.close();
    connection.waitForThreads(5000);
    connection.writer().closeStream(channel.chunkStream());
  }
};

// The shared URL session trusts the fronts' test authority.
struct TrustFront {
  explicit TrustFront(const std::string& ca) {
    cf::NSURLSessionConfiguration c;
    c.caFile = ca;
    cf::setSharedSessionConfiguration(c);
  }
  ~TrustFront() { cf::setSharedSessionConfiguration({}); }
};

// A front's log line without the content type after it.
std::string pathOf(const std::string& line) { return line.substr(0, line.find(' ')); }

bool frontsUsable() {
  return testing::havePython() &&
         std::system("command -v openssl >/dev/null 2>&1 && python3 -c 'import ssl' >/dev/null 2>&1") == 0;
}

TEST(RtmptTunnel, CarriesAConnectionOverHttpAndHttps) {
  if (!frontsUsable()) GTEST_SKIP() << "python3 with ssl, or openssl, missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  for (const char* kind : {"http", "https"}) {
    RtmptFront front(kind, peer.port());
    ASSERT_GT(front.port(), 0) << kind;
    TrustFront trust(front.rootCa());
    const bool secure = std::string(kind) == "https";
    {
      Live live(front.port(), secure ? kProtocolRtmps : kProtocolRtmpt);
      live.talk(kind);
      EXPECT_STREQ(live.connection.protocolName(), secure ? "rtmps" : "rtmpt");
      EXPECT_FALSE(live.connection.usingTls());  // the TLS is the HTTP stream's
      EXPECT_TRUE(live.connection.isOpen());
    }
    // The session ends with "/close"; the first request after the opening
    // is numbered 0, and the server saw the requests in order.
    const std::vector<std::string> log = front.log();
    ASSERT_GE(log.size(), 3u) << kind;
    size_t at = 0;
    if (!secure) {
      EXPECT_EQ(pathOf(log[at++]), "/gcs/ident2");
    }
    EXPECT_EQ(pathOf(log[at++]), "/open/1");
    EXPECT_EQ(log[at].rfind("/send/", 0), 0u) << log[at];
    EXPECT_EQ(pathOf(log[at]).substr(pathOf(log[at]).size() - 2), "/0") << log[at];
    EXPECT_EQ(log.back().rfind("/close/", 0), 0u) << log.back();
  }
}

TEST(RtmptTunnel, OpeningAnswersAndTheirRules) {
  if (!frontsUsable()) GTEST_SKIP() << "python3 with ssl, or openssl, missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  struct Row {
    const char* variant;
    bool opens;
    int32_t maxPipelined;
    const char* host;
  } rows[] = {
      {"none", true, 2, "localhost"},
      // A numeric address in the ident answer takes the session there.
      {"ident", true, 2, "127.0.0.1"},
      // 41 characters are no address: read up to 40, ignored.
      {"ident41", true, 2, "localhost"},
      // Lower-case header name, three blanks: taken.
      {"pipe4", true, 4, "localhost"},
      // Path characters in the session id, 32 characters: refused.
      {"badid", false, 1, ""},
      {"longid", false, 1, ""},
      // The id's answer ends before its line feed, or the id is empty.
      {"noeol", false, 1, ""},
      {"emptyid", false, 1, ""},
  };
  for (const Row& r : rows) {
    RtmptFront front("http", peer.port(), r.variant);
    ASSERT_GT(front.port(), 0) << r.variant;
    RtmptTunnel tunnel;
    EXPECT_EQ(tunnel.open("localhost", front.port(), false), r.opens) << r.variant;
    EXPECT_EQ(tunnel.maxPipelined(), r.maxPipelined) << r.variant;
    EXPECT_EQ(tunnel.host(), r.host) << r.variant;
    EXPECT_EQ(tunnel.hasSession(), r.opens) << r.variant;
    if (!r.opens) {
      EXPECT_EQ(tunnel.request("/send", reinterpret_cast<const uint8_t*>("x"), 1), -1) << r.variant;
    }
    if (r.opens) {
      const std::string id = tunnel.sessionId();
      EXPECT_EQ(tunnel.request("/send", reinterpret_cast<const uint8_t*>("\x03"), 1), 1);
      EXPECT_EQ(tunnel.request("/send", reinterpret_cast<const uint8_t*>("\x03"), 1), 1);
      EXPECT_EQ(tunnel.sequence(), 2u);
      tunnel.close();
      const std::vector<std::string> log = front.log();
      ASSERT_GE(log.size(), 3u);
      EXPECT_EQ(pathOf(log[log.size() - 3]), "/send/" + id + "/0") << r.variant;
      EXPECT_EQ(pathOf(log[log.size() - 2]), "/send/" + id + "/1") << r.variant;
      EXPECT_EQ(pathOf(log.back()), "/close/" + id + "/2") << r.variant;
    }
  }
}

TEST(RtmptTunnel, HintsPollsAndEvenBytes) {
  if (!frontsUsable()) GTEST_SKIP() << "python3 with ssl, or openssl, missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  {
    // A quiet session: the hints grow (3 -> 32 ms, 5 -> 64 ms, ...); each
    // time the hinted delay passes, one "/idle" goes, never while a reply
    // is still queued.
    struct Poller final : RtmptTunnelOwner {
      std::atomic<int> due{0};
      void tunnelPollDue() override { ++due; }
    } poller;
    RtmptFront front("http", peer.port());
    RtmptTunnel tunnel(&poller);
    tunnel.setContentType("application/x-fcs");
    ASSERT_TRUE(tunnel.open("127.0.0.1", front.port(), false));
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      uint8_t b[4096];
      while (!stop && tunnel.read(b, sizeof b) >= 0) {
      }
    });
    for (int i = 0; i < 200 && tunnel.pollDelay() < 128; ++i) {
      EXPECT_EQ(tunnel.idle() < 0, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(poller.due.load(), 3);
    EXPECT_GE(tunnel.pollDelay(), 128u);  // hint 9 after three quiet polls
    // Closing ends a reader within a step.
    const auto t0 = std::chrono::steady_clock::now();
    stop = true;
    tunnel.setClosing();
    reader.join();
    // Far below the 10 s an answer's silence would take.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    const std::vector<std::string> log = front.log();
    int idles = 0;
    for (const std::string& l : log) idles += l.rfind("/idle/", 0) == 0;
    EXPECT_GE(idles, 3);
    EXPECT_EQ(log.back().find("application/x-fcs") != std::string::npos, true);
  }
  for (const char* variant : {"even", "nohint"}) {
    // A reply whose first byte is even, or that has none, ends the session.
    RtmptFront front("http", peer.port(), variant);
    RtmptTunnel tunnel;
    ASSERT_TRUE(tunnel.open("127.0.0.1", front.port(), false)) << variant;
    ASSERT_EQ(tunnel.request("/send", reinterpret_cast<const uint8_t*>("\x03"), 1), 1) << variant;
    uint8_t b[16];
    EXPECT_EQ(tunnel.read(b, sizeof b), -1) << variant;
  }
}

TEST(RtmptTunnel, ASilentServerAndACloseDuringEachStep) {
  if (!frontsUsable()) GTEST_SKIP() << "python3 with ssl, or openssl, missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  RtmptFront front("http", peer.port(), "silent");
  {
    // Never answered: the silence limit ends the opening.
    RtmptTunnel tunnel;
    tunnel.setSilenceLimitMs(300);
    EXPECT_FALSE(tunnel.open("127.0.0.1", front.port(), false));
  }
  {
    // A close from another thread ends a waiting opening within a step.
    RtmptTunnel tunnel;
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      tunnel.setClosing();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(tunnel.open("127.0.0.1", front.port(), false));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    closer.join();
  }
}

TEST(RtmpsSocket, StraightAndThroughTheProxy) {
  if (!frontsUsable()) GTEST_SKIP() << "python3 with ssl, or openssl, missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  RtmptFront tls("tls", peer.port());
  ASSERT_GT(tls.port(), 0);
  TrustFront trust(tls.rootCa());
  {
    // proxy type "best": the TLS socket first.
    Live live(tls.port(), kProtocolRtmps, kProxyBest);
    live.talk("tls");
    EXPECT_TRUE(live.connection.usingTls());
    EXPECT_STREQ(live.connection.protocolName(), "rtmp");
    const std::vector<TransportAttempt> a = live.connection.attempts();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].secure);
  }
  {
    // Through a CONNECT proxy: the TLS session starts on the proxied socket.
    RtmptFront proxy("proxy", 0);
    ASSERT_GT(proxy.port(), 0);
    cf::setSystemProxyDictionary(cf::ProxyDictionary{
        {cf::kCFNetworkProxiesHTTPEnable, cf::ProxyValue::ofNumber(1)},
        {cf::kCFNetworkProxiesHTTPProxy, cf::ProxyValue::ofString("127.0.0.1")},
        {cf::kCFNetworkProxiesHTTPPort, cf::ProxyValue::ofNumber(proxy.port())}});
    PlatformProxySettings settings;
    {
      Live live(tls.port(), kProtocolRtmps, kProxyConnectOnly);
      live.talk("proxied tls");
      EXPECT_TRUE(live.connection.usingTls());
      EXPECT_EQ(live.connection.transportKind(), kTransportProxySocket);
    }
    cf::setSystemProxyDictionary(std::nullopt);
    const std::vector<std::string> log = proxy.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "CONNECT 127.0.0.1:" + std::to_string(tls.port()) + " HTTP/1.1");
  }
}

TEST(RtmpsSocket, RefusedTlsAndDeadTunnelsFallThrough) {
  if (!frontsUsable()) GTEST_SKIP() << "python3 with ssl, or openssl, missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  {
    // An untrusted TLS server (no authority given): the TLS socket fails
    // with its status, and "best" goes on to the HTTPS tunnel, which the
    // same front cannot speak: the connection fails, both statuses raised.
    RtmptFront tls("tls", peer.port());
    ASSERT_GT(tls.port(), 0);
    Live live(tls.port(), kProtocolRtmps, kProxyBest);
    for (int i = 0; i < 500 && live.connection.isOpen(); ++i) TSafeThread::sleep(10);
    EXPECT_FALSE(live.connection.isOpen());
    const std::vector<TransportAttempt> a = live.connection.attempts();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_TRUE(a[0].secure);
    EXPECT_FALSE(a[2].secure);
    const std::vector<std::string> codes = live.owner.statusCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0], "NetConnection.Connect.CertificateUntrustedSigner");
  }
  {
    // An HTTPS tunnel whose certificate does not verify: its own status.
    RtmptFront front("https", peer.port());
    ASSERT_GT(front.port(), 0);
    Live live(front.port(), kProtocolRtmps);
    for (int i = 0; i < 500 && live.connection.isOpen(); ++i) TSafeThread::sleep(10);
    EXPECT_FALSE(live.connection.isOpen());
    const std::vector<std::string> codes = live.owner.statusCodes();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], "NetConnection.Connect.CertificateUntrustedSigner");
  }
  {
    // A tunnel that opens but drops every send ends the connection.
    RtmptFront front("http", peer.port(), "dead");
    ASSERT_GT(front.port(), 0);
    Live live(front.port(), kProtocolRtmpt);
    for (int i = 0; i < 500 && live.connection.isOpen(); ++i) TSafeThread::sleep(10);
    EXPECT_FALSE(live.connection.isOpen());
    EXPECT_TRUE(live.connection.waitForThreads(3000));
  }
}

TEST(RtmpsSocket, HandshakeOutcomesMapToStatusCodes) {
  struct Row {
    int32_t outcome;
    const char* status;
  } rows[] = {
      {kTlsOk, nullptr},
      {kTlsNoConnection, nullptr},
      {kTlsNotAvailable, "NetConnection.Connect.SSLNotAvailable"},
      {kTlsHandshakeFailed, "NetConnection.Connect.SSLHandshakeFailed"},
      {kTlsApiFailure, "NetConnection.Connect.CertificateAPIError"},
      {kTlsCertApiError, "NetConnection.Connect.CertificateAPIError"},
      {kTlsCertExpired, "NetConnection.Connect.CertificateExpired"},
      {kTlsNotYetValid, "NetConnection.Connect.CertificateInvalid"},
      {kTlsCertInvalid, "NetConnection.Connect.CertificateInvalid"},
      {kTlsInvalidChain, "NetConnection.Connect.CertificateInvalid"},
      {kTlsPrincipalMismatch, "NetConnection.Connect.CertificatePrincipalMismatch"},
      {kTlsCertRevoked, "NetConnection.Connect.CertificateRevoked"},
      {kTlsUntrustedSigners, "NetConnection.Connect.CertificateUntrustedSigner"},
      {kTlsUnknownSigner, "NetConnection.Connect.CertificateUntrustedSigner"},
      {99, nullptr},
  };
  for (const Row& r : rows) EXPECT_STREQ(secureStatusCode(r.outcome), r.status) << r.outcome;
}

}  // namespace
}  // namespace tq::rtmp::transport_tests
