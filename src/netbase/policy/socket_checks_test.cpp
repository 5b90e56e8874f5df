#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "netbase/policy/policy_file_manager.h"
#include "netbase/policy/socket_policy_exchange.h"
#include "netbase/policy/url_policy_response.h"

namespace tq {
namespace {

// Records the socket loads the manager starts; the test answers them.
class RecordingSocketFetcher : public SocketPolicyFetcher {
 public:
  void fetchSocketPolicy(const std::string& url, const std::string&, int32_t) override { urls.push_back(url); }
  std::vector<std::string> urls;
};

const char kAllowPorts[] = "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"4000-4999\"/>"
                           "</cross-domain-policy>";

std::string allowing(const std::string& ports, const std::string& extra = "") {
  return "<cross-domain-policy>" + extra + "<allow-access-from domain=\"*\" to-ports=\"" + ports +
         "\"/></cross-domain-policy>";
}

// The message numbers the manager logs, in order.
struct NumberLog : PolicyLog {
  void message(int32_t, int32_t number, const std::vector<std::string>&) override { numbers.push_back(number); }
  bool has(int32_t n) const { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); }
  std::vector<int32_t> numbers;
};

// A manager of its own, its loads recorded and its messages logged
// (master port 1843).
struct SocketSetup {
  explicit SocketSetup(std::function<uint32_t()> clock) : manager(nullptr, std::move(clock)) {
    manager.setSocketFetcher(&fetcher);
    manager.setSocketMasterPort(1843);
    manager.setLog(&log);
  }
  RecordingSocketFetcher fetcher;
  NumberLog log;
  PolicyFileManager manager;
};

struct SocketChecks : ::testing::Test {
  uint32_t now = 0;
  RecordingSocketFetcher fetcher;
  PolicyFileManager manager{nullptr, [this] { return now; }};
  NumberLog log;
  std::vector<std::string> answers;
  void SetUp() override {
    manager.setSocketFetcher(&fetcher);
    manager.setSocketMasterPort(1843);
    manager.setLog(&log);
  }
  void ask(const std::string& host, int32_t port, bool tls = false) {
    manager.checkSocket(host, port, "http://requester.example/m.qpv", 0, [this, host, port](bool ok) {
      answers.push_back(host + ":" + std::to_string(port) + (ok ? " yes" : " no"));
    }, tls);
  }
  void answer(const std::string& url, const std::string& text) {
    manager.onSocketPolicyResponse(url, text.c_str(), text.size() + 1);
  }
};

TEST_F(SocketChecks, AtMostTwoLoadsRunAndTheRestWaitTheirTurn) {
  ask("a.example", 4001);
  ask("b.example", 4001);
  ask("c.example", 4001);
  ask("a.example", 5000);  // waits on a's master with the first
  manager.service();
  EXPECT_EQ(fetcher.urls, (std::vector<std::string>{"xmlsocket://a.example:1843", "xmlsocket://b.example:1843"}));
  manager.service();
  EXPECT_EQ(fetcher.urls.size(), 2u);
  EXPECT_EQ(manager.waitingChecks(), 4u);
  manager.onSocketPolicyResponse("xmlsocket://a.example:1843", kAllowPorts, sizeof kAllowPorts);
  // 5000 is not the master's to grant: the file on port 5000 is asked.
  EXPECT_EQ(answers, (std::vector<std::string>{"a.example:4001 yes"}));
  manager.service();
  EXPECT_EQ(fetcher.urls.back(), "xmlsocket://c.example:1843");
  // Not a policy file, and not loaded at all: each host's target port is
  // asked next.
  manager.onSocketPolicyResponse("xmlsocket://b.example:1843", "<html/>", 7);
  manager.onSocketPolicyResponse("xmlsocket://c.example:1843", nullptr, 0);
  EXPECT_TRUE(log.has(56));
  manager.service();
  EXPECT_EQ(fetcher.urls, (std::vector<std::string>{"xmlsocket://a.example:1843", "xmlsocket://b.example:1843",
                                                    "xmlsocket://c.example:1843", "xmlsocket://a.example:5000",
                                                    "xmlsocket://b.example:4001"}));
  answer("xmlsocket://a.example:5000", allowing("5000"));
  manager.onSocketPolicyResponse("xmlsocket://b.example:4001", nullptr, 0, true);
  manager.service();
  manager.onSocketPolicyResponse("xmlsocket://c.example:4001", nullptr, 0);
  EXPECT_EQ(answers, (std::vector<std::string>{"a.example:4001 yes", "a.example:5000 yes", "b.example:4001 no",
                                               "c.example:4001 no"}));
  // c was never reached at all.
  EXPECT_TRUE(log.has(89));
  // An answer nobody asked for changes nothing.
  manager.onSocketPolicyResponse("xmlsocket://d.example:1843", kAllowPorts, sizeof kAllowPorts);
  EXPECT_EQ(manager.waitingChecks(), 0u);
}

// The master decides first; what else of the host counts is its
// meta-policy's call: without "site-control" the target port's own file,
// with "master-only" nothing more, with "none" not even the master.
TEST_F(SocketChecks, TheMastersMetaPolicyDecidesWhichOtherFilesCount) {
  struct Row {
    const char* siteControl;
    bool targetAsked;
    const char* expected;
    int32_t logged;
  } rows[] = {
      {"", true, "h.example:5000 yes", 87},
      {"<site-control permitted-cross-domain-policies=\"all\"/>", true, "h.example:5000 yes", 87},
      {"<site-control permitted-cross-domain-policies=\"master-only\"/>", false, "h.example:5000 no", 88},
      {"<site-control permitted-cross-domain-policies=\"none\"/>", false, "h.example:5000 no", 84},  // then 88
  };
  for (const Row& r : rows) {
    SocketSetup setup([this] { return now; });
    PolicyFileManager& m = setup.manager;
    RecordingSocketFetcher& f = setup.fetcher;
    NumberLog& l = setup.log;
    std::vector<std::string> told;
    m.checkSocket("h.example", 5000, "http://requester.example/m.qpv", 0,
                  [&](bool ok) { told.push_back(std::string("h.example:5000 ") + (ok ? "yes" : "no")); });
    m.service();
    const std::string master = allowing("4000-4999", r.siteControl);
    m.onSocketPolicyResponse("xmlsocket://h.example:1843", master.c_str(), master.size() + 1);
    m.service();
    EXPECT_EQ(f.urls.size(), r.targetAsked ? 2u : 1u) << r.siteControl;
    if (r.targetAsked) {
      EXPECT_EQ(f.urls.back(), "xmlsocket://h.example:5000");
      const std::string own = allowing("5000");
      m.onSocketPolicyResponse(f.urls.back(), own.c_str(), own.size() + 1);
    }
    EXPECT_EQ(told, std::vector<std::string>{r.expected}) << r.siteControl;
    EXPECT_TRUE(l.has(r.logged)) << r.siteControl;
  }
}

TEST_F(SocketChecks, AFailedMasterLetsTheTargetPortDecideAndIsNotAskedAgainSoon) {
  ask("a.example", 5000);
  manager.service();
  manager.onSocketPolicyResponse("xmlsocket://a.example:1843", nullptr, 0);
  manager.service();
  ASSERT_EQ(fetcher.urls.back(), "xmlsocket://a.example:5000");
  answer("xmlsocket://a.example:5000", allowing("5000"));
  // Within 10 s neither the master nor the decided file is asked again.
  ask("a.example", 5000);
  ask("a.example", 5001);
  manager.service();
  EXPECT_EQ(fetcher.urls.size(), 3u);
  EXPECT_EQ(fetcher.urls.back(), "xmlsocket://a.example:5001");
  manager.onSocketPolicyResponse("xmlsocket://a.example:5001", nullptr, 0);
  EXPECT_EQ(answers, (std::vector<std::string>{"a.example:5000 yes", "a.example:5000 yes", "a.example:5001 no"}));
  now += PolicyFileManager::kFailedExpiryMs;
  ask("a.example", 4003);
  manager.service();
  EXPECT_EQ(fetcher.urls.back(), "xmlsocket://a.example:1843");
  manager.onSocketPolicyResponse("xmlsocket://a.example:1843", kAllowPorts, sizeof kAllowPorts);
  EXPECT_EQ(answers.back(), "a.example:4003 yes");
}

// Why a load gave nothing is logged: too big (83) and not a policy file
// (56) reject the file for good, a time-out (80) fails it for 10 s.
TEST_F(SocketChecks, FailuresAreLoggedByTheirReason) {
  struct Row {
    int32_t failure;
    int32_t logged;
    int32_t state;
  } rows[] = {
      {SocketPolicyExchange::kTooBig, 83, kPolicyRejected},
      {SocketPolicyExchange::kNotPolicyFile, 56, kPolicyRejected},
      {PolicyFileManager::kSocketLoadTimedOut, 80, kPolicyFailed},
  };
  for (const Row& r : rows) {
    SocketSetup setup([this] { return now; });
    PolicyFileManager& m = setup.manager;
    RecordingSocketFetcher& f = setup.fetcher;
    NumberLog& l = setup.log;
    bool told = false;
    m.checkSocket("h.example", 5000, "http://requester.example/m.qpv", 0, [&](bool) { told = true; });
    m.service();
    m.onSocketPolicyResponse("xmlsocket://h.example:1843", nullptr, 0, true, r.failure);
    EXPECT_TRUE(l.has(r.logged)) << r.logged;
    EXPECT_FALSE(told);  // the target port's own file is asked next
    m.service();
    EXPECT_EQ(f.urls.back(), "xmlsocket://h.example:5000");
    m.onSocketPolicyResponse(f.urls.back(), nullptr, 0, true, r.failure);
    EXPECT_TRUE(told);
    // A rejected master stays; a failed one is asked again once expired.
    now += PolicyFileManager::kFailedExpiryMs;
    m.checkSocket("h.example", 5001, "http://requester.example/m.qpv", 0, [](bool) {});
    m.service();
    EXPECT_EQ(f.urls.back() == "xmlsocket://h.example:1843", r.state == kPolicyFailed) << r.logged;
    now = 0;
  }
}

// loadPolicyFile names a socket file's place; it joins the host's files
// when a check needs it, while the master lets other files count.
TEST_F(SocketChecks, NamedLocationsJoinTheHostsFilesOnceTheMasterAllowsThem) {
  EXPECT_TRUE(manager.loadPolicyFile("xmlsocket://a.example:2000"));
  EXPECT_FALSE(manager.loadPolicyFile("xmlsocket://A.EXAMPLE:2001"));  // the first per host counts
  EXPECT_TRUE(manager.loadPolicyFile("xmlsocket://b.example:2000"));
  EXPECT_FALSE(manager.loadPolicyFile("xmlsocket://c.example:0"));
  // Many hosts cost one entry each, found by host.
  for (int i = 0; i < 100000; ++i)
    ASSERT_TRUE(manager.loadPolicyFile("xmlsocket://h" + std::to_string(i) + ".example:2000"));
  manager.service();
  EXPECT_TRUE(fetcher.urls.empty());  // nothing loads before a check needs it
  ask("a.example", 4500);
  manager.service();
  answer("xmlsocket://a.example:1843", allowing("6000"));
  manager.service();
  ASSERT_EQ(fetcher.urls.back(), "xmlsocket://a.example:2000");
  answer("xmlsocket://a.example:2000", allowing("4500"));
  EXPECT_EQ(answers, (std::vector<std::string>{"a.example:4500 yes"}));

  // A master that keeps to itself refuses the named file at once.
  ask("b.example", 4500);
  manager.service();
  answer("xmlsocket://b.example:1843", allowing("6000", "<site-control permitted-cross-domain-policies=\"master-only\"/>"));
  EXPECT_TRUE(log.has(82));
  manager.service();
  EXPECT_EQ(fetcher.urls.back(), "xmlsocket://b.example:1843");
  EXPECT_EQ(answers.back(), "b.example:4500 no");
}

// A TLS connection is let in only by a file that itself came over TLS;
// "tls-required" in a plain file adds the same server's file over TLS.
TEST_F(SocketChecks, TlsConnectionsNeedAFileThatCameOverTls) {
  ask("a.example", 4001, true);
  manager.service();
  ASSERT_EQ(fetcher.urls.back(), "tlssocket://a.example:1843");
  manager.onSocketPolicyResponse("tlssocket://a.example:1843", kAllowPorts, sizeof kAllowPorts);
  EXPECT_EQ(answers.back(), "a.example:4001 yes");

  ask("b.example", 4001);
  manager.service();
  answer("xmlsocket://b.example:1843", allowing("4000-4999", "<tls-required/>"));
  ask("b.example", 4002, true);
  EXPECT_EQ(answers, (std::vector<std::string>{"a.example:4001 yes", "b.example:4001 yes", "b.example:4002 no"}));
  manager.service();
  EXPECT_EQ(fetcher.urls.back(), "tlssocket://b.example:1843");
  manager.onSocketPolicyResponse("tlssocket://b.example:1843", kAllowPorts, sizeof kAllowPorts);
  ask("b.example", 4003, true);
  EXPECT_EQ(answers.back(), "b.example:4003 yes");
}

TEST_F(SocketChecks, WithoutAFetcherOrAfterShutdownEveryCheckIsRefused) {
  manager.setSocketFetcher(nullptr);
  ask("a.example", 4001);
  manager.service();  // the master, then the target port: neither loads
  manager.service();
  manager.setSocketFetcher(&fetcher);
  manager.shutDown();
  ask("b.example", 4001);
  ask("", 4001);
  EXPECT_EQ(answers, (std::vector<std::string>{"a.example:4001 no", "b.example:4001 no", ":4001 no"}));
  EXPECT_TRUE(fetcher.urls.empty());
}

}  // namespace
}  // namespace tq
