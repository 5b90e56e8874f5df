/*
 * Checks the proxy lookup against a table of system dictionaries, then the stream socket against a
 * loopback server. The proxy test replaces the process-wide dictionary for each case and clears it
 * at the end, so no setting leaks into later tests. The stream test covers a delayed answer, calls
 * after close and opens that must fail.
 */
#include "netbase/socket/system_proxy_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netbase/socket/cf_stream_socket.h"
#include "standin/cfnetwork/loopback_server.h"
#include "standin/cfnetwork/system_proxy.h"

namespace tq {
namespace {

namespace cf = standin::cfnetwork;

// The settings as the system dictionary gives them: a key of the wrong
// type is ignored; a secure request never finds a proxy here.
TEST(SystemProxySettings, TheDictionaryDecidesWhichProxyAHostGets) {
  struct Case {
    std::optional<cf::ProxyDictionary> dict;
    bool secure;
    bool found;
    std::string host;
    int32_t port;
  };
  const cf::ProxyDictionary on = {{cf::kCFNetworkProxiesHTTPEnable, cf::ProxyValue::ofNumber(1)},
                                  {cf::kCFNetworkProxiesHTTPProxy, cf::ProxyValue::ofString("proxy.example")},
                                  {cf::kCFNetworkProxiesHTTPPort, cf::ProxyValue::ofNumber(3128)}};
  cf::ProxyDictionary off = on;
  off[cf::kCFNetworkProxiesHTTPEnable] = cf::ProxyValue::ofNumber(0);
  cf::ProxyDictionary noPort = on;
  noPort[cf::kCFNetworkProxiesHTTPPort] = cf::ProxyValue::ofNumber(0);
  cf::ProxyDictionary wrongTypes = on;
  // The enable value is the string "1", not a number, so the lookup yields no number and the proxy
  // stays off.
  wrongTypes[cf::kCFNetworkProxiesHTTPEnable] = cf::ProxyValue::ofString("1");
  cf::ProxyDictionary noHost = on;
  noHost.erase(cf::kCFNetworkProxiesHTTPProxy);
  // Where no proxy is found, the expected host and port are the initial "" and 0, since a failed
  // lookup must leave the outputs alone.
  const std::vector<Case> cases = {
      {on, false, true, "proxy.example", 3128}, {on, true, false, "", 0},     {off, false, false, "", 0},
      {noPort, false, false, "", 0},            {wrongTypes, false, false, "", 0}, {noHost, false, false, "", 0},
      {std::nullopt, false, false, "", 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Set before the object is made, because the constructor reads the dictionary.
    cf::setSystemProxyDictionary(cases[i].dict);
    PlatformProxySettings settings;
    EXPECT_EQ(SystemProxySettings::current(), &settings);
    EXPECT_EQ(settings.watchForChanges(), PlatformProxySettings::kNotSupported);
    std::string host;
    int32_t port = 0;
    EXPECT_EQ(settings.proxyForHost("media.example", cases[i].secure, &host, &port), cases[i].found) << i;
    EXPECT_EQ(host, cases[i].host) << i;
    EXPECT_EQ(port, cases[i].port) << i;
  }
  cf::setSystemProxyDictionary(std::nullopt);
  // The last case's object went out of scope with the loop and took itself out of `current`.
  EXPECT_EQ(SystemProxySettings::current(), nullptr);
}

// The stream: bytes both ways, a read that finds nothing answers 0 after
// its wait, the peer's close answers -1; nothing to connect to fails the
// open and the secure open (0).
TEST(CFStreamSocket, ReadsWaitInStepsAndOpensFailCleanly) {
  cf::testing::LoopbackServer server([](const cf::testing::ReceivedRequest&, cf::testing::LoopbackConnection& c) {
    // The server holds its answer back so that some reads find nothing, which the count of empty
    // reads below relies on.
    c.stall(60);
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  CFStreamSocket s;
  ASSERT_TRUE(s.open("127.0.0.1", server.port()));
  const std::string request = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_EQ(s.write(reinterpret_cast<const uint8_t*>(request.data()), int32_t(request.size())),
            int32_t(request.size()));
  std::string got;
  int empty = 0;
  uint8_t buffer[256];
  // The bound ends the test even if the answer never completes.
  for (int i = 0; i < 500; ++i) {
    const int32_t n = s.read(buffer, sizeof buffer);
    if (n < 0) break;
    if (n == 0) ++empty;
    got.append(reinterpret_cast<const char*>(buffer), size_t(n));
    // The whole answer is 40 bytes, 38 of status line and headers and 2 of body, so the loop stops
    // once that much is in and it ends with "ok".
    if (got.size() >= 40 && got.find("ok") != std::string::npos && got.rfind("ok") == got.size() - 2) break;
  }
  EXPECT_GE(empty, 1);
  EXPECT_NE(got.find("200 OK"), std::string::npos);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path(), "/x");
  s.close();
  // After the close, reads and writes answer -1 instead of 0, so a caller can tell a closed stream
  // from one with nothing to read yet.
  EXPECT_EQ(s.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(s.write(buffer, 1), -1);
  EXPECT_EQ(s.upgradeToSecure(), 0);

  CFStreamSocket dead;
  // Relies on nothing listening on port 1 of the loopback address.
  EXPECT_FALSE(dead.open("127.0.0.1", 1));
  EXPECT_EQ(dead.openSecure("127.0.0.1", 1), 0);
}

}  // namespace
}  // namespace tq
