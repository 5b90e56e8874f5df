#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/policy/policy_file_manager.h"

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

struct SocketChecks : ::testing::Test {
  uint32_t now = 0;
  RecordingSocketFetcher fetcher;
  PolicyFileManager manager{nullptr, [this] { return now; }};
  std::vector<std::string> answers;
  void SetUp() override {
    manager.setSocketFetcher(&fetcher);
    manager.setSocketMasterPort(1843);
  }
  void ask(const std::string& host, int32_t port) {
    manager.checkSocket(host, port, "http://requester.example/m.qpv", 0, [this, host, port](bool ok) {
      answers.push_back(host + ":" + std::to_string(port) + (ok ? " yes" : " no"));
    });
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
  EXPECT_EQ(answers, (std::vector<std::string>{"a.example:4001 yes", "a.example:5000 no"}));
  manager.service();
  EXPECT_EQ(fetcher.urls.back(), "xmlsocket://c.example:1843");
  // Not a policy file, and not loaded at all: both refuse.
  manager.onSocketPolicyResponse("xmlsocket://b.example:1843", "<html/>", 7);
  manager.onSocketPolicyResponse("xmlsocket://c.example:1843", nullptr, 0);
  EXPECT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[2], "b.example:4001 no");
  EXPECT_EQ(answers[3], "c.example:4001 no");
  // An answer nobody asked for changes nothing.
  manager.onSocketPolicyResponse("xmlsocket://d.example:1843", kAllowPorts, sizeof kAllowPorts);
  EXPECT_EQ(manager.waitingChecks(), 0u);
}

TEST_F(SocketChecks, AFailedLoadIsRefusedUntilItExpiresThenAskedAgain) {
  ask("a.example", 4001);
  manager.service();
  manager.onSocketPolicyResponse("xmlsocket://a.example:1843", nullptr, 0);
  ask("a.example", 4002);
  manager.service();
  EXPECT_EQ(fetcher.urls.size(), 1u);
  now += PolicyFileManager::kFailedExpiryMs;
  ask("a.example", 4003);
  manager.service();
  ASSERT_EQ(fetcher.urls.size(), 2u);
  manager.onSocketPolicyResponse("xmlsocket://a.example:1843", kAllowPorts, sizeof kAllowPorts);
  EXPECT_EQ(answers, (std::vector<std::string>{"a.example:4001 no", "a.example:4002 no", "a.example:4003 yes"}));
}

TEST_F(SocketChecks, WithoutAFetcherOrAfterShutdownEveryCheckIsRefused) {
  manager.setSocketFetcher(nullptr);
  ask("a.example", 4001);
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
