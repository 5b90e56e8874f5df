/*
 * Exercises the access decision in layers: the socket URL parser, the first stages, the consent
 * stage, then whole checks run against a real PolicyFileManager. The fetcher only records what is
 * asked for, and the test plays the server by handing the manager a policy file body. A whole
 * check therefore goes through start(), manager.service() and answer(), with its result landing in
 * answers. Weak pointers to the checks show who still keeps them alive, and consent states are set
 * directly on the domain.
 */
#include "netbase/policy/network_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "netbase/loader/header_block.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"

namespace tq {
namespace {

// The answers here steer which sandbox a URL gets: a path containing "/trusted/" is a trusted
// location, so the tests pick a sandbox by their choice of URL.
class NetConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return ""; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char* url) override { return std::strstr(url, "/trusted/") != nullptr; }
  int32_t localSecurityLevel() const override { return 0; }
};

// The fields are read at each call, so a test can change the configured answer or start a shutdown
// between two checks. A consent of 0 means nothing is configured.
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
    // The collector has to exist first, because the table is built on c(); TearDown undoes the two
    // in reverse.
    CollectorTest::SetUp();
    table = std::make_unique<SecurityContextTable>(c(), &config);
  }
  void TearDown() override {
    table.reset();
    CollectorTest::TearDown();
  }
  // For an untrusted file URL, loadType picks the local sandbox: the tests use 1 for content that
  // may read files and 2 for content that may use the network.
  SecurityContext* ctx(const char* url, int32_t loadType = 1) {
    return table->getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, loadType);
  }
  // The table keeps working with this object's address, so it is declared ahead of the table and
  // outlives it.
  NetConfiguration config;
  NetHost host;
  std::unique_ptr<SecurityContextTable> table;
};

TEST_F(NetworkAccessTest, SocketPolicyUrls) {
  // The accepted rows cover white space, upper case and both address families. The refused ones
  // cover the port limits on either side, a number far too long, text after the port, a missing
  // port or host, and names that are neither an address nor a valid host, such as "1.2.3".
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
    // A refused URL leaves the outputs alone, so there is nothing further to compare.
    if (!r.ok) continue;
    EXPECT_EQ(h, r.host);
    EXPECT_EQ(port, r.port);
    EXPECT_EQ(tls, r.tls);
  }
}

TEST_F(NetworkAccessTest, FirstStages) {
  // One context for each way the first stage can go: ordinary remote content, the three local
  // sandboxes, and the application's own content.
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
    // A fresh copy for each row, because the call rewrites a target that has no scheme.
    std::string target = r.target;
    EXPECT_EQ(evaluateNetworkAccess(r.context, r.requester, target, r.mode, host), r.stage) << r.target;
  }
  // The stage is ignored here; only the rewriting counts. The path is resolved against the folder
  // of m.qpv, and the caller's own string receives the result.
  std::string relative = "data/d.txt";
  evaluateNetworkAccess(remote, "http://www.example.org/m.qpv", relative, 0, host);
  EXPECT_EQ(relative, "http://www.example.org/data/d.txt");
}

TEST_F(NetworkAccessTest, ConsentNeverWaitsForAMissingUser) {
  SecurityContext* remote = ctx("http://www.example.org/m.qpv");
  SecurityContext* withNetwork = ctx("file:///home/u/b.qpv", 2);
  const char* from = "http://www.example.org/m.qpv";
  // Another host under the same superdomain: exact comparison tells the two apart, while the
  // consent stage treats them as one domain.
  const char* to = "http://cdn.example.org/d";
  // Outside the consent conditions: refused.
  EXPECT_EQ(askConsent(remote, from, to, 1, true, host), ConsentOutcome::kRefused);
  // Each of these four calls breaks a single condition: the mode, the finished policy stage, the
  // shared superdomain, and the sandbox.
  EXPECT_EQ(askConsent(remote, from, to, 2, false, host), ConsentOutcome::kRefused);
  EXPECT_EQ(askConsent(remote, from, "http://other.example/", 2, true, host), ConsentOutcome::kRefused);
  EXPECT_EQ(askConsent(withNetwork, from, to, 2, true, host), ConsentOutcome::kRefused);
  // Still 0, since an ineligible request is turned away before the domain is consulted. Otherwise
  // a request that could never be asked about would use up the domain's one answer.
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
  // The first eligible request with nothing configured moves the state from 0 to 2, and the next
  // call is refused from that stored value.
  EXPECT_EQ(remote->effectiveDomain()->consentState, 2);
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kRefused);
  // The stored state is 2 by now, yet a configured 3 allows: configuration is looked at first.
  host.consent = 3;
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kAllowed);
  host.consent = 0;
  // askConsent itself writes no state but 2, so the states for a granted and an open question have
  // to be set by hand.
  remote->effectiveDomain()->consentState = 3;  // a user who said yes
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kAllowed);
  remote->effectiveDomain()->consentState = 1;  // a question still open
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kWaiting);
  // Shutdown is tested before anything else, so it turns even an open question into a refusal.
  host.closing = true;
  EXPECT_EQ(askConsent(remote, from, to, 2, true, host), ConsentOutcome::kRefused);
}

// Records what the manager asks for; the test answers.
class CheckFetcher final : public PolicyFileFetcher {
 public:
  // Nothing is delivered from here; a check stays waiting until the test calls answer() with the
  // URL.
  void fetchPolicyFile(const std::string& url) override { asked.push_back(url); }
  std::vector<std::string> asked;
};

class NetworkAccessCheckTest : public NetworkAccessTest {
 protected:
  NetworkAccessCheckTest() : manager(&fetcher, [] { return 1000u; }) {}
  // The checks the manager still holds go before their collector.
  void TearDown() override {
    // Some tests have shut the manager down already, so this can be the second call. Waiting
    // checks hold collector roots, which is why they must go before the collector does.
    manager.shutDown();
    NetworkAccessTest::TearDown();
  }
  // A check of `target` from the page at `from`; its answer lands in
  // `answers` (1 allowed, 0 refused).
  std::weak_ptr<NetworkAccessCheck> start(SecurityContext* context, const char* from, const char* target,
                                          int32_t mode = 1) {
    // The caller gets only a weak pointer. Once start() returns, the check survives only if the
    // manager or a domain holds it, so expired() shows whether anything still waits.
    NetworkAccessCheck::Request request;
    request.requestingUrl = from;
    request.targetUrl = target;
    request.mode = mode;
    auto check = NetworkAccessCheck::make(c(), context, request, [this](NetworkAccessCheck& done, bool allowed) {
      answers.push_back(allowed ? 1 : 0);
      // Taken from the check and not from the argument, so it shows the target as resolved.
      targets.push_back(done.targetUrl());
    });
    NetworkAccessCheck::evaluate(check, &manager, host);
    return check;
  }
  // Plays the server's reply for one policy file, with a text/xml content type. The tests run
  // manager.service() beforehand, so that the file has been asked for.
  void answer(const std::string& url, const std::string& body) {
    HttpHeaderBlock block("Content-Type: text/xml\r\n", HttpHeaderBlock::kRawLines);
    manager.onUrlPolicyResponse(url, url, true, body.data(), body.size(), &block);
  }
  // Declared before the manager, which holds its address, and so destroyed after it.
  CheckFetcher fetcher;
  PolicyFileManager manager;
  std::vector<int> answers;
  std::vector<std::string> targets;
};

const char* const kPage = "http://www.example.org/m.qpv";
// Grants exactly the host of kPage. The next constant is a well-formed policy that grants no one,
// so an answer built from it is a refusal and not a failed load.
const char* const kAllowsPage =
    "<cross-domain-policy><allow-access-from domain=\"www.example.org\"/></cross-domain-policy>";
const char* const kAllowsNobody = "<cross-domain-policy></cross-domain-policy>";

// The first stages decide at once; another server's check waits for its
// master file, lives only as long as something waits on it, and ends once.
TEST_F(NetworkAccessCheckTest, ChecksDecideAtOnceOrWhenTheirPolicyFileArrives) {
  SecurityContext* remote = ctx(kPage);
  // Resolves to the page's own host, so the completion has run before start() returns and no one
  // is left holding the check.
  auto same = start(remote, kPage, "data/d.txt");
  EXPECT_EQ(answers, std::vector<int>{1});
  EXPECT_EQ(targets.back(), "http://www.example.org/data/d.txt");
  EXPECT_TRUE(same.expired());
  start(remote, kPage, "mailto:x@y");
  EXPECT_EQ(answers.back(), 0);

  // Cleared so that what follows counts only the two checks that wait.
  answers.clear();
  auto waiting = start(remote, kPage, "http://other.example/x.txt");
  auto second = start(remote, kPage, "http://other.example/y.txt");
  EXPECT_TRUE(answers.empty());
  EXPECT_FALSE(waiting.expired());  // the manager holds it
  manager.service();
  // Two targets on one server lead to a single request for its master file, and that one answer
  // later completes both checks.
  ASSERT_EQ(fetcher.asked, std::vector<std::string>{"http://other.example/crossdomain.xml"});
  c()->collect(false, false);  // a waiting check keeps its context
  answer("http://other.example/crossdomain.xml", kAllowsPage);
  EXPECT_EQ(answers, (std::vector<int>{1, 1}));
  EXPECT_TRUE(waiting.expired());
  EXPECT_TRUE(second.expired());

  // No manager: what needs policy files is refused.
  NetworkAccessCheck::Request request;
  request.requestingUrl = kPage;
  request.targetUrl = "http://third.example/";
  // Starts at a value that the completion cannot store, so 0 proves that it ran and was told
  // false.
  int told = -1;
  NetworkAccessCheck::evaluate(
      NetworkAccessCheck::make(c(), remote, request, [&](NetworkAccessCheck&, bool ok) { told = ok; }), nullptr,
      host);
  EXPECT_EQ(told, 0);

  // Shutdown drops waiting checks untold, and they go.
  auto dropped = start(remote, kPage, "http://fourth.example/");
  manager.shutDown();
  EXPECT_TRUE(dropped.expired());
  // The two answers are the earlier ones; the dropped check has added none.
  EXPECT_EQ(answers.size(), 2u);
}

// Mode 2 lets the consent stage answer a policy refusal: the configured
// answer, else the domain's state; nobody can be asked here, so a domain
// never asked is refused at once. An open question holds the check on the
// domain until the domain lets it go.
TEST_F(NetworkAccessCheckTest, PolicyRefusalsGoToTheConsentStageInModeTwo) {
  SecurityContext* remote = ctx(kPage);
  const char* target = "http://cdn.example.org/d";  // same superdomain, another host
  // Mode 2 compares hosts exactly, so cdn goes to policy files. After their refusal the looser
  // comparison lets the consent stage run, which finds state 0, refuses and stores 2.
  start(remote, kPage, target, 2);
  manager.service();
  answer("http://cdn.example.org/crossdomain.xml", kAllowsNobody);
  EXPECT_EQ(answers, std::vector<int>{0});
  EXPECT_EQ(remote->effectiveDomain()->consentState, 2);

  // Configuration wins over the domain in both directions: {3, 2} allows and {2, 3} refuses. The
  // row {3, 3, 1, 0} shows that mode 1 never reaches the consent stage, though both sources would
  // have said yes.
  struct Row {
    int32_t configured;
    int32_t state;
    int32_t mode;
    int expected;  // -1: still waiting
  } rows[] = {
      {3, 2, 2, 1}, {2, 3, 2, 0}, {0, 3, 2, 1}, {0, 2, 2, 0}, {3, 3, 1, 0}, {0, 1, 2, -1},
  };
  for (const Row& r : rows) {
    answers.clear();
    // Set before start(), because evaluate copies the configured answer into the check and the
    // consent stage uses that copy.
    host.consent = r.configured;
    remote->effectiveDomain()->consentState = r.state;
    // The refusing policy file is on record from the first part, so each check gets its policy
    // answer inside start() with no further service() or answer().
    auto check = start(remote, kPage, target, r.mode);
    if (r.expected < 0) {
      EXPECT_TRUE(answers.empty());
      EXPECT_FALSE(check.expired());
      EXPECT_TRUE(remote->effectiveDomain()->hasPendingChecks());
      // The check holds itself through pendingHold_ while the domain lists it. Releasing drops
      // that hold, which destroys the check without running its completion.
      remote->effectiveDomain()->releasePendingChecks();
      EXPECT_TRUE(check.expired());
      EXPECT_TRUE(answers.empty());
    } else {
      EXPECT_EQ(answers, std::vector<int>{r.expected}) << r.configured << " " << r.state << " " << r.mode;
    }
  }
}

// The synchronous form answers from what is on record and leaves nothing
// behind: no record is added, nothing waits.
TEST_F(NetworkAccessCheckTest, EvaluateNowAnswersWithoutLoadingOrWaiting) {
  SecurityContext* remote = ctx(kPage);
  const int32_t A = NetworkAccessCheck::kAllowed, U = NetworkAccessCheck::kUndecided,
                R = NetworkAccessCheck::kRefused;
  // Captures by reference, so later changes to the host and the domain show up in the next call.
  auto now = [&](const char* target, int32_t mode = 1) {
    return NetworkAccessCheck::evaluateNow(remote, kPage, target, mode, &manager, host);
  };
  EXPECT_EQ(now("data/d.txt"), A);
  EXPECT_EQ(now("mailto:x@y"), R);
  EXPECT_EQ(now("http://other.example/x"), U);
  // Socket targets are undecided before the manager is queried at all.
  EXPECT_EQ(now("xmlsocket://other.example:5000"), U);
  EXPECT_EQ(manager.recordCount(), 0u);
  // A missing manager means undecided here, whereas evaluate() refuses in the same situation.
  EXPECT_EQ(NetworkAccessCheck::evaluateNow(remote, kPage, "http://other.example/x", 1, nullptr, host), U);

  // Ordinary checks put two servers on record, one that grants the page and one that does not, for
  // the queries below.
  start(remote, kPage, "http://other.example/x");
  start(remote, kPage, "http://cdn.example.org/x");
  manager.service();
  answer("http://other.example/crossdomain.xml", kAllowsPage);
  answer("http://cdn.example.org/crossdomain.xml", kAllowsNobody);
  // Asks for /y where the check was for /x: the decision comes from the server's policy file, not
  // from a remembered URL.
  EXPECT_EQ(now("http://other.example/y"), A);
  EXPECT_EQ(now("http://cdn.example.org/y"), R);
  host.consent = 3;
  EXPECT_EQ(now("http://cdn.example.org/y", 2), A);
  host.consent = 0;
  // An open question yields undecided, and unlike evaluate() this form must not queue anything on
  // the domain, as the last two expectations confirm.
  remote->effectiveDomain()->consentState = 1;
  EXPECT_EQ(now("http://cdn.example.org/y", 2), U);
  EXPECT_FALSE(remote->effectiveDomain()->hasPendingChecks());
  EXPECT_EQ(manager.waitingChecks(), 0u);
}

// A listening debugger hears every refusal once, whichever stage made it:
// the sandbox line, then "not permitted" with the target and the
// requester (or the texts the caller chose); allowed checks say nothing.
TEST_F(NetworkAccessCheckTest, RefusalsAreReportedToAListeningDebugger) {
  // Turns each report into one line, with "-" for a null text, so that whole reports can be
  // compared as strings.
  struct Debugger : SecurityAccessHost {
    bool debuggerConnected() const override { return true; }
    void trace(int32_t number, const char* first, const char* second) override {
      lines.push_back(std::to_string(number) + " " + (first ? first : "-") + " " + (second ? second : "-"));
    }
    std::vector<std::string> lines;
  } debugger;
  table->access.host = &debugger;
  SecurityContext* remote = ctx(kPage);
  start(remote, kPage, "data/d.txt");
  start(remote, kPage, "mailto:x@y");
  start(remote, kPage, "http://cdn.example.org/d");
  // Three checks but one report: the first was allowed, and the third is still waiting for its
  // policy file.
  EXPECT_EQ(debugger.lines, (std::vector<std::string>{"2 - -", "3 mailto:x@y http://www.example.org/m.qpv"}));
  debugger.lines.clear();
  manager.service();
  answer("http://cdn.example.org/crossdomain.xml", kAllowsNobody);
  EXPECT_EQ(answers, (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(debugger.lines,
            (std::vector<std::string>{"2 - -", "3 http://cdn.example.org/d http://www.example.org/m.qpv"}));
  debugger.lines.clear();
  NetworkAccessCheck::Request request;
  request.requestingUrl = kPage;
  request.targetUrl = "http://cdn.example.org/e";
  request.reportTarget = "cdn.example.org:80";
  request.reportRequester = "the page";
  // The cdn policy file is already on record, so the refusal and its report come within this call.
  // Both chosen texts replace the URLs in the line.
  NetworkAccessCheck::evaluate(NetworkAccessCheck::make(c(), remote, request, [](NetworkAccessCheck&, bool) {}),
                               &manager, host);
  EXPECT_EQ(debugger.lines, (std::vector<std::string>{"2 - -", "3 cdn.example.org:80 the page"}));
  // Shut down: the checks that wait go untold and unreported.
  debugger.lines.clear();
  start(remote, kPage, "http://fifth.example/");
  manager.shutDown();
  EXPECT_TRUE(debugger.lines.empty());
  // The debugger is a local object and the table lives until TearDown, so the pointer has to be
  // cleared before the test returns.
  table->access.host = nullptr;
}

}  // namespace
}  // namespace tq
