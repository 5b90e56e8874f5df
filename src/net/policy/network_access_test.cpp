#include "net/policy/network_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "gc/collector/test_support.h"
#include "net/security/context_table.h"
#include "net/url/parsed_url.h"

namespace tq {
namespace {

class NetConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return ""; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char* url) override { return std::strstr(url, "/trusted/") != nullptr; }
  int32_t localSecurityLevel() const override { return 0; }
};

class NetHost : public NetworkAccessHost {
 public:
  int32_t configuredConsent() const override { return consent; }
  bool shuttingDown() const override { return closing; }
  int32_t consent = 0;
  bool closing = false;
};

class NetworkAccessTest : public testing::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    table = std::make_unique<SecurityContextTable>(c(), &config);
  }
  void TearDown() override {
    table.reset();
    CollectorTest::TearDown();
  }
  SecurityContext* ctx(const char* url, int32_t loadType = 1) {
    return table->getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, loadType);
  }
  NetConfiguration config;
  NetHost host;
  std::unique_ptr<SecurityContextTable> table;
};

TEST_F(NetworkAccessTest, SocketPolicyUrls) {
  struct Row {
    const char* url;
    bool ok;
    const char* host;
    int32_t port;
    bool tls;
  } rows[] = {
      {"xmlsocket://h.example:5000", true, "h.example", 5000, false},
      {"  TLSSOCKET://h.example:1", true, "h.example", 1, true},
      {"xmlsocket://127.0.0.1:843", true, "127.0.0.1", 843, false},
      {"xmlsocket://[::1]:843", true, "[::1]", 843, false},
      {"xmlsocket://h.example:0", false, "", 0, false},
      {"xmlsocket://h.example:65536", false, "", 0, false},
      {"xmlsocket://h.example:99999999999999", false, "", 0, false},
      {"xmlsocket://h.example:80/x", false, "", 0, false},
      {"xmlsocket://h.example:", false, "", 0, false},
      {"xmlsocket://h.example", false, "", 0, false},
      {"xmlsocket://:80", false, "", 0, false},
      {"xmlsocket://a..b:80", false, "", 0, false},
      {"xmlsocket://1.2.3:80", false, "", 0, false},
      {"http://h.example:80", false, "", 0, false},
  };
  for (const Row& r : rows) {
    std::string h;
    int32_t port = 0;
    bool tls = false;
    ASSERT_EQ(parseSocketPolicyUrl(r.url, &h, &port, &tls), r.ok) << r.url;
    if (!r.ok) continue;
    EXPECT_EQ(h, r.host);
    EXPECT_EQ(port, r.port);
    EXPECT_EQ(tls, r.tls);
  }
}

TEST_F(NetworkAccessTest, FirstStages) {
  SecurityContext* remote = ctx("http://www.example.org/m.qpv");
  SecurityContext* withFile = ctx("file:///home/u/a.qpv", 1);
  SecurityContext* withNetwork = ctx("file:///home/u/b.qpv", 2);
  SecurityContext* trusted = ctx("file:///home/u/trusted/c.qpv");
  SecurityContext* app = ctx("app:/main.qpv");
  const NetworkStage A = NetworkStage::kAllowed, R = NetworkStage::kRefused, P = NetworkStage::kPolicyFiles;
  struct Row {
    SecurityContext* context;
    const char* requester;
    const char* target;
    int32_t mode;
    NetworkStage stage;
  } rows[] = {
      {app, "app:/main.qpv", "http://other.example/x", 0, A},
      {trusted, "file:///home/u/trusted/c.qpv", "http://other.example/x", 0, A},
      {withFile, "file:///home/u/a.qpv", "http://other.example/x", 0, A},
      // The https rule: only with mode 1.
      {remote, "http://www.example.org/m.qpv", "https://www.example.org/data", 1, P},
      {remote, "http://www.example.org/m.qpv", "https://www.example.org/data", 0, A},
      {remote, "https://www.example.org/m.qpv", "https://www.example.org/data", 1, A},
      // Same domain: the superdomain rule without mode, exact hosts with it.
      {remote, "http://www.example.org/m.qpv", "http://cdn.example.org/d", 0, A},
      {remote, "http://www.example.org/m.qpv", "http://cdn.example.org/d", 1, P},
      {remote, "http://www.example.org/m.qpv", "http://other.example/d", 0, P},
      // Relative targets resolve against the movie.
      {remote, "http://www.example.org/m.qpv", "data/d.txt", 1, A},
      // Sockets always ask policy files; other schemes are refused.
      {remote, "http://www.example.org/m.qpv", "xmlsocket://www.example.org:5000", 0, P},
      {remote, "http://www.example.org/m.qpv", "xmlsocket://www.example.org", 0, R},
      {remote, "http://www.example.org/m.qpv", "mailto:x@y", 0, R},
      {remote, "http://www.example.org/m.qpv", "file:///etc/passwd", 0, R},
      // Local-with-network content: files pass, network targets ask policy files.
      {withNetwork, "file:///home/u/b.qpv", "file:///home/u/x.txt", 0, A},
      {withNetwork, "file:///home/u/b.qpv", "http://www.example.org/x", 0, P},
      {withNetwork, "file:///home/u/b.qpv", "xmlsocket://h.example:5000", 0, P},
      {nullptr, "", "http://x/", 0, R},
  };
  for (const Row& r : rows) {
    std::string target = r.target;
    EXPECT_EQ(evaluateNetworkAccess(r.context, r.requester, target, r.mode, host), r.stage) << r.target;
  }
  std::string relative = "data/d.txt";
  evaluateNetworkAccess(remote, "http://www.example.org/m.qpv", relative, 0, host);
  EXPECT_EQ(relative, "http://www.example.org/data/d.txt");
}

TEST_F(NetworkAccessTest, ConsentNeverWaitsForAMissingUser) {
  SecurityContext* remote = ctx("http://www.example.org/m.qpv");
  SecurityContext* withNetwork = ctx("file:///home/u/b.qpv", 2);
  const char* from = "http://www.example.org/m.qpv";
  const char* to = "http://cdn.example.org/d";
  // Outside the consent conditions: refused.
  EXPECT_EQ(askConsent(remote, from, to, 1, true, host), ConsentOutcome::kRefused);
  EXPECT_EQ(askConsent(remote, from, to, 2, false, host), ConsentOutcome::kRefused);
  EXPECT_EQ(askConsent(remote, from, "http://other.example/", 2, true, host), ConsentOutcome::kRefused);
  EXPECT_EQ(askConsent(withNetwork, from, to, 2, true, host), ConsentOutcome::kRefused);
  EXPECT_EQ(remote->effectiveDomain()->consentState, 0);

  // A configured answer decides without touching the domain.
  host.consent = 3;
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kAllowed);
  host.consent = 2;
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kRefused);
  EXPECT_EQ(remote->effectiveDomain()->consentState, 0);

  // Nobody to ask: refused at once, and the domain remembers it.
  host.consent = 0;
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kRefused);
  EXPECT_EQ(remote->effectiveDomain()->consentState, 2);
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kRefused);
  host.consent = 3;
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kAllowed);
  host.consent = 0;
  remote->effectiveDomain()->consentState = 3;  // a user who said yes
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kAllowed);
  remote->effectiveDomain()->consentState = 1;  // a question still open
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kWaiting);
  host.closing = true;
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kRefused);
}

}  // namespace
}  // namespace tq
