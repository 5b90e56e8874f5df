#include "netbase/policy/policy_file_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netbase/loader/header_block.h"
#include "netbase/policy/url_policy_response.h"
#include "netbase/security/sandbox.h"

namespace tq {
namespace {

// Records what the manager asks for; the test answers.
class FakePolicyFetcher final : public PolicyFileFetcher {
 public:
  void fetchPolicyFile(const std::string& url) override { asked.push_back(url); }
  std::vector<std::string> asked;
};

class PolicyManagerTest : public ::testing::Test {
 protected:
  PolicyManagerTest() : manager(&fetcher, [this] { return now; }) {}
  // A check whose answer lands in `answers` (1 allowed, 0 refused).
  void check(const std::string& target, const std::string& requester = "http://a.example/m.qpv",
             int32_t sandbox = kSandboxRemote) {
    manager.checkUrl(target, requester, sandbox, [this](bool allowed) { answers.push_back(allowed ? 1 : 0); });
  }
  void answer(const std::string& url, const std::string& body,
              const char* headers = "Content-Type: text/xml\r\n") {
    HttpHeaderBlock block(headers, HttpHeaderBlock::kRawLines);
    manager.onUrlPolicyResponse(url, url, true, body.data(), body.size(), headers ? &block : nullptr);
  }
  FakePolicyFetcher fetcher;
  uint32_t now = 1000;
  PolicyFileManager manager;
  std::vector<int> answers;
};

const char* const kAllowsA =
    "<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"a.example\"/></cross-domain-policy>";

// The master file of the target server is fetched once; checks wait for
// it, are answered by its rules, and later checks are answered at once.
TEST_F(PolicyManagerTest, TheMasterFileDecidesWaitingAndLaterChecks) {
  check("http://b.example:8080/data/x.txt");
  check("http://b.example:8080/y.txt", "http://c.example/m.qpv");
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(manager.recordCount(), 1u);
  manager.service();
  ASSERT_EQ(fetcher.asked, std::vector<std::string>{"http://b.example:8080/crossdomain.xml"});
  manager.service();  // loading: not asked twice
  EXPECT_EQ(fetcher.asked.size(), 1u);
  answer("http://b.example:8080/crossdomain.xml", kAllowsA);
  EXPECT_EQ(answers, (std::vector<int>{1, 0}));  // a.example in, c.example out
  check("http://b.example:8080/z.txt");
  EXPECT_EQ(answers.back(), 1);
  EXPECT_EQ(fetcher.asked.size(), 1u);
  // Local-with-network content asks as "*": only a "*" rule lets it in.
  check("http://b.example:8080/z.txt", "file:///m.qpv", kSandboxLocalWithNetwork);
  EXPECT_EQ(answers.back(), 0);
  EXPECT_EQ(manager.waitingChecks(), 0u);
}

// Headers need a header rule of a file besides the access rule: the
// names a rule's patterns cover pass, any other name refuses the check.
TEST_F(PolicyManagerTest, HeadersNeedAHeaderRuleAsWell) {
  const char* body =
      "<cross-domain-policy><allow-access-from domain=\"a.example\"/>"
      "<allow-http-request-headers-from domain=\"a.example\" headers=\"X-Good,X-Pre*\"/></cross-domain-policy>";
  auto checkHeaders = [&](const std::vector<std::string>& names) {
    manager.checkUrl("http://b.example/x", "http://a.example/m.qpv", kSandboxRemote,
                     [this](bool allowed) { answers.push_back(allowed ? 1 : 0); }, names);
  };
  checkHeaders({"X-Good"});
  manager.service();
  answer("http://b.example/crossdomain.xml", body);
  checkHeaders({"X-Prefixed", "x-good"});
  checkHeaders({"X-Good", "X-Other"});
  checkHeaders({""});
  EXPECT_EQ(answers, (std::vector<int>{1, 1, 0, 0}));
  // A file with only an access rule grants no headers.
  check("http://c.example/x");
  manager.service();
  answer("http://c.example/crossdomain.xml", kAllowsA);
  manager.checkUrl("http://c.example/x", "http://a.example/m.qpv", kSandboxRemote,
                   [this](bool allowed) { answers.push_back(allowed ? 1 : 0); }, {"X-Good"});
  EXPECT_EQ(answers, (std::vector<int>{1, 1, 0, 0, 1, 0}));
}

// Why a check is made is logged once, at its first decision (a check that
// waits for its file is decided again without it): data always, headers
// when it sends some.
TEST_F(PolicyManagerTest, TheReasonsOfACheckAreLoggedOnce) {
  struct Lines final : PolicyLog {
    void message(int32_t level, int32_t number, const std::vector<std::string>& args) override {
      lines.push_back(std::to_string(level) + " " + std::to_string(number) + (args.empty() ? "" : " " + args[0]));
    }
    std::vector<std::string> lines;
  } log;
  manager.setLog(&log);
  manager.checkUrl("http://b.example/x", "http://a.example/m.qpv", kSandboxRemote,
                   [this](bool allowed) { answers.push_back(allowed ? 1 : 0); }, {"X-Good"});
  check("http://b.example/y");
  manager.service();
  answer("http://b.example/crossdomain.xml", kAllowsA);
  EXPECT_EQ(answers, (std::vector<int>{0, 1}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"0 93 http://b.example/x", "0 94 http://b.example/x",
                                                 "0 93 http://b.example/y", "2 78",
                                                 "0 60 http://b.example/crossdomain.xml",
                                                 "3 88 http://b.example/x",
                                                 "0 87 http://b.example/y"}));
  manager.setLog(nullptr);
}

// Responses that do not give a usable file refuse their checks: no answer
// (tried again only after 10 s), a type that is no text, HTML, a body over
// 1 MB, a refusing meta-policy header.
TEST_F(PolicyManagerTest, UnusableResponsesRefuseAndFailedFilesExpire) {
  const std::string url = "http://b.example/crossdomain.xml";
  check("http://b.example/x");
  manager.service();
  manager.onUrlPolicyResponse(url, url, false, nullptr, 0, nullptr);
  EXPECT_EQ(answers, std::vector<int>{0});
  EXPECT_EQ(manager.stateOf(url), kPolicyFailed);
  now += PolicyFileManager::kFailedExpiryMs - 1;
  check("http://b.example/x");
  manager.service();
  EXPECT_EQ(fetcher.asked.size(), 1u);  // still failed: refused without a fetch
  EXPECT_EQ(answers.back(), 0);
  now += 1;
  check("http://b.example/x");
  manager.service();
  ASSERT_EQ(fetcher.asked.size(), 2u);  // expired: fetched again
  answer(url, kAllowsA);
  EXPECT_EQ(answers.back(), 1);

  struct Row {
    const char* host;
    std::string body;
    const char* headers;
  };
  const Row rows[] = {
      {"t1.example", kAllowsA, "Content-Type: image/png\r\n"},
      {"t2.example", kAllowsA, "X-Other: 1\r\n"},  // no content type
      {"t3.example", "<html><body>no</body></html>", "Content-Type: text/html\r\n"},
      {"t4.example", std::string(kAllowsA) + std::string(kMaxPolicyFileBytes, ' '), "Content-Type: text/xml\r\n"},
      {"t5.example", kAllowsA, "Content-Type: text/xml\r\nX-Permitted-Cross-Domain-Policies: none-this-response\r\n"},
      {"t6.example", kAllowsA, "Content-Type: text/xml\r\nX-Permitted-Cross-Domain-Policies: none\r\n"},
  };
  for (const Row& r : rows) {
    const std::string master = std::string("http://") + r.host + "/crossdomain.xml";
    check(std::string("http://") + r.host + "/data");
    manager.service();
    answer(master, r.body, r.headers);
    EXPECT_EQ(answers.back(), 0) << r.host;
    EXPECT_EQ(manager.stateOf(master), kPolicyRejected) << r.host;
  }
  EXPECT_EQ(manager.waitingChecks(), 0u);
}

// Many checks against one server cost one record and are all answered;
// a target with a high byte before its query is refused unasked; a
// player shutting down drops what waits without answering.
TEST_F(PolicyManagerTest, ManyChecksOneRecordAndShutdownDropsWaiting) {
  for (int i = 0; i < 100000; ++i) check("http://b.example/item" + std::to_string(i));
  EXPECT_EQ(manager.recordCount(), 1u);
  EXPECT_EQ(manager.waitingChecks(), 100000u);
  manager.service();
  answer("http://b.example/crossdomain.xml", kAllowsA);
  ASSERT_EQ(answers.size(), 100000u);
  for (int a : answers) ASSERT_EQ(a, 1);

  check("http://b.example/\xC3\xA9?q");
  EXPECT_EQ(answers.back(), 0);
  EXPECT_EQ(answers.size(), 100001u);

  check("http://d.example/x");
  EXPECT_EQ(manager.waitingChecks(), 1u);
  manager.shutDown();
  EXPECT_EQ(answers.size(), 100001u);
  check("http://d.example/x");  // after shutdown: refused at once
  EXPECT_EQ(answers.back(), 0);
  manager.onUrlPolicyResponse("http://d.example/crossdomain.xml", "", true, "", 0, nullptr);  // ignored
}

// An explicit file is one record per URL; a fetch that answers at once
// (a fetcher with nothing to load) does not upset the service pass.
// A file below the server's root, loaded before its master: it waits for
// the master, whose meta-policy then judges it ("all" lets it decide; the
// default, master-only, would have refused it). A master that cannot be
// loaded leaves the default, and the file is refused.
TEST_F(PolicyManagerTest, AFileBelowTheRootWaitsForItsMastersMetaPolicy) {
  const char* sub =
      "<cross-domain-policy><allow-access-from domain=\"a.example\"/></cross-domain-policy>";
  const char* masterAll =
      "<cross-domain-policy><site-control permitted-cross-domain-policies=\"all\"/></cross-domain-policy>";
  for (bool masterLoads : {true, false}) {
    SCOPED_TRACE(masterLoads);
    const std::string host = masterLoads ? "http://b.example" : "http://c.example";
    answers.clear();
    fetcher.asked.clear();
    ASSERT_TRUE(manager.loadPolicyFile(host + "/sub/policy.xml"));
    manager.service();
    ASSERT_EQ(fetcher.asked, std::vector<std::string>{host + "/sub/policy.xml"});
    answer(host + "/sub/policy.xml", sub);
    // The file is not judged yet: its master is asked for first, and a
    // check of the folder waits.
    EXPECT_EQ(manager.stateOf(host + "/sub/policy.xml"), kPolicyLoading);
    check(host + "/sub/x.txt");
    EXPECT_TRUE(answers.empty());
    manager.service();
    ASSERT_EQ(fetcher.asked.size(), 2u);
    EXPECT_EQ(fetcher.asked[1], host + "/crossdomain.xml");
    if (masterLoads)
      answer(host + "/crossdomain.xml", masterAll);
    else
      manager.onUrlPolicyResponse(host + "/crossdomain.xml", host + "/crossdomain.xml", false, nullptr, 0, nullptr);
    EXPECT_EQ(manager.stateOf(host + "/sub/policy.xml"), masterLoads ? kPolicyValid : kPolicyRejected);
    EXPECT_EQ(answers, std::vector<int>{masterLoads ? 1 : 0});
  }
}

// A query answers from the files on record: undecided (and nothing
// loaded) before the file is known or while it loads, then the file's
// answer; a server whose file failed refuses.
TEST_F(PolicyManagerTest, QueriesAnswerFromWhatIsOnRecordWithoutWaiting) {
  auto query = [&](const char* target, const char* requester = "http://a.example/m.qpv") {
    return manager.queryUrl(target, requester, kSandboxRemote);
  };
  EXPECT_EQ(query("http://b.example/x"), PolicyFileManager::kQueryUndecided);
  EXPECT_EQ(manager.recordCount(), 0u);
  check("http://b.example/x");  // a real check asks for the file
  EXPECT_EQ(query("http://b.example/x"), PolicyFileManager::kQueryUndecided);
  manager.service();
  answer("http://b.example/crossdomain.xml", kAllowsA);
  EXPECT_EQ(query("http://b.example/y"), PolicyFileManager::kQueryAllowed);
  EXPECT_EQ(query("http://b.example/y", "http://c.example/m.qpv"), PolicyFileManager::kQueryRefused);
  check("http://d.example/x");
  manager.service();
  manager.onUrlPolicyResponse("http://d.example/crossdomain.xml", "http://d.example/crossdomain.xml", false, nullptr, 0,
                              nullptr);
  EXPECT_EQ(query("http://d.example/x"), PolicyFileManager::kQueryRefused);
  EXPECT_EQ(answers, (std::vector<int>{1, 0}));
  EXPECT_EQ(manager.waitingChecks(), 0u);
}

TEST_F(PolicyManagerTest, ExplicitFilesAreLoadedOnceAndImmediateAnswersAreSafe) {
  EXPECT_TRUE(manager.loadPolicyFile("http://b.example/sub/crossdomain.xml"));
  EXPECT_FALSE(manager.loadPolicyFile("http://b.example/sub/crossdomain.xml"));
  // A socket file's place is remembered, not loaded.
  EXPECT_TRUE(manager.loadPolicyFile("xmlsocket://b.example:5000"));
  EXPECT_FALSE(manager.loadPolicyFile("file:///tmp/crossdomain.xml"));
  EXPECT_EQ(manager.recordCount(), 1u);

  PolicyFileManager alone(nullptr, [] { return 0u; });
  int refused = 0;
  alone.checkUrl("http://b.example/x", "http://a.example/", kSandboxRemote, [&](bool ok) { refused += !ok; });
  alone.checkUrl("http://c.example/x", "http://a.example/", kSandboxRemote, [&](bool ok) { refused += !ok; });
  alone.service();
  EXPECT_EQ(refused, 2);
}

}  // namespace
}  // namespace tq
