// Sockets through the system's HTTP proxy: the CONNECT request and how the
// proxy's first answer decides, against a loopback proxy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/rtmp/rtmp_connection.h"
#include "netbase/socket/system_proxy_settings.h"
#include "standin/cfnetwork/loopback_server.h"
#include "standin/cfnetwork/system_proxy.h"

namespace tq::rtmp {
namespace {

namespace cf = standin::cfnetwork;

void useProxy(int port) {
  cf::setSystemProxyDictionary(cf::ProxyDictionary{
      {cf::kCFNetworkProxiesHTTPEnable, cf::ProxyValue::ofNumber(1)},
      {cf::kCFNetworkProxiesHTTPProxy, cf::ProxyValue::ofString("127.0.0.1")},
      {cf::kCFNetworkProxiesHTTPPort, cf::ProxyValue::ofNumber(port)}});
}

TEST(ProxyConnectTransport, TheProxysFirstAnswerDecides) {
  struct Case {
    std::string answer;
    bool opens;
    const char* status;
  };
  std::vector<Case> cases = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", true, nullptr},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", false, "NetConnection.Connect.ProxyAuthFailed"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false, nullptr},
      {"HTTP/1.1 20", false, nullptr},  // 11 bytes in the first read
  };
  // Every first answer of 0 to 11 bytes fails, whatever would follow.
  const std::string whole = "HTTP/1.1 200 Connection established\r\n\r\n";
  for (size_t n = 0; n <= 11; ++n) cases.push_back({whole.substr(0, n), false, nullptr});
  for (const Case& c : cases) {
    cf::testing::LoopbackServer proxy([&](const cf::testing::ReceivedRequest&, cf::testing::LoopbackConnection& k) {
      k.write(c.answer);
      k.stall(200);
    });
    useProxy(proxy.port());
    PlatformProxySettings settings;
    RtmpTransportFactory& factory = socketTransportFactory();
    const TransportAttempt a{kProtocolRtmp, 1935, false, true};
    std::unique_ptr<RtmpTransport> t = factory.create(a);
    ASSERT_TRUE(t) << c.answer;
    EXPECT_EQ(t->open("media.example", a), c.opens) << c.answer;
    EXPECT_EQ(t->kind(), c.opens ? kTransportProxySocket : kTransportSocket);
    const char* status = factory.failureStatus(*t);
    EXPECT_STREQ(status, c.status) << c.answer;
    t->close();
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].head, "CONNECT media.example:1935 HTTP/1.1\r\n");
  }
  // The request line's form follows the root movie's file version.
  for (const auto& [version, line] : std::vector<std::pair<int, std::string>>{
           {10, "CONNECT media.example:1936 HTTP/1.1 \r\n"},
           {16, "CONNECT media.example:1936 HTTP/1.1 \r\n"},
           {17, "CONNECT media.example:1936 HTTP/1.1\r\n"},
           {32, "CONNECT media.example:1936 HTTP/1.1\r\n"}}) {
    cf::testing::LoopbackServer proxy([](const cf::testing::ReceivedRequest&, cf::testing::LoopbackConnection& k) {
      k.write("HTTP/1.1 200 Connection established\r\n\r\n");
      k.stall(200);
    });
    useProxy(proxy.port());
    PlatformProxySettings settings;
    const TransportAttempt a{kProtocolRtmp, 1936, false, true};
    std::unique_ptr<RtmpTransport> t = socketTransportFactory().create(a);
    t->setRootMovieVersion(version);
    EXPECT_TRUE(t->open("media.example", a)) << version;
    t->close();
    ASSERT_EQ(proxy.requests().size(), 1u) << version;
    EXPECT_EQ(proxy.requests()[0].head, line) << version;
  }
  // Without settings, disabled, or for a host that would break the request
  // line, nothing is sent anywhere.
  cf::testing::LoopbackServer proxy([](const cf::testing::ReceivedRequest&, cf::testing::LoopbackConnection&) {});
  useProxy(proxy.port());
  {
    PlatformProxySettings settings;
    std::unique_ptr<RtmpTransport> t = socketTransportFactory().create({kProtocolRtmp, 1935, false, true});
    EXPECT_FALSE(t->open("evil\r\nHost: x", {kProtocolRtmp, 1935, false, true}));
  }
  std::unique_ptr<RtmpTransport> t = socketTransportFactory().create({kProtocolRtmp, 1935, false, true});
  EXPECT_FALSE(t->open("media.example", {kProtocolRtmp, 1935, false, true}));  // no settings object
  EXPECT_TRUE(proxy.requests().empty());
  cf::setSystemProxyDictionary(std::nullopt);
}

}  // namespace
}  // namespace tq::rtmp
