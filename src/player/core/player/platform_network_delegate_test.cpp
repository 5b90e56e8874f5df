// The network delegate's checks of platform requests: through the player's
// frame pass, against scripted policy responses and against a Python HTTP
// server's crossdomain.xml fetched by the system's URL session.
#include "player/core/player/platform_network_delegate.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netbase/security/context_table.h"
#include "netbase/socket/reachability_watcher.h"
#include "netbase/security/sandbox.h"
#include "player/core/player/player_test_support.h"

namespace tq {
namespace {

using testing::PlayerTest;

class DelegateSecurityConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return ""; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char*) override { return false; }
  int32_t localSecurityLevel() const override { return 0; }
};

class RecordedAnswer final : public PlatformRequestHandle {
 public:
  void decide(bool allowed) override { answers.push_back(allowed); }
  std::vector<bool> answers;
};

class ScriptedPolicyFetch final : public PlatformPolicyFetch {
 public:
  void fetch(const std::string& url, std::function<void(PlatformPolicyResponse)> deliver) override {
    urls.push_back(url);
    delivers.push_back(std::move(deliver));
  }
  std::vector<std::string> urls;
  std::vector<std::function<void(PlatformPolicyResponse)>> delivers;
};

PlatformPolicyResponse policyResponse(const std::string& url, const std::string& body, int32_t status = 200) {
  PlatformPolicyResponse r;
  r.loaded = true;
  r.status = status;
  r.requestedUrl = url;
  r.finalUrl = url;
  r.data = body;
  r.contentType = "text/x-cross-domain-policy";
  return r;
}

class NetworkDelegateTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    load(24 << 8);
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
  }
  void TearDown() override {
    table_.reset();
    PlayerTest::TearDown();
  }
  PlatformNetworkDelegate& delegate() {
    PlatformNetworkDelegate* d = player_->networkDelegate();
    if (!fetch_) {
      auto fetch = std::make_unique<ScriptedPolicyFetch>();
      fetch_ = fetch.get();
      d->setFetch(std::move(fetch));
    }
    return *d;
  }
  void setContent(const char* url) {
    delegate().setContent(table_->getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, 1));
  }
  std::shared_ptr<RecordedAnswer> ask(const std::string& url) {
    auto a = std::make_shared<RecordedAnswer>();
    delegate().request(url, a);
    return a;
  }
  // n frames of the 24 fps movie (ticks at 60 Hz).
  void frames(int n) { tick((n + 1) * 42, 60); }

  DelegateSecurityConfiguration config_;
  std::unique_ptr<SecurityContextTable> table_;
  ScriptedPolicyFetch* fetch_ = nullptr;
};

const char kAllowExampleOrg[] =
    "<cross-domain-policy><allow-access-from domain=\"www.example.org\"/></cross-domain-policy>";

// Without content nothing passes, and a policy response waiting first in
// the list lets no request skip its check.
TEST_F(NetworkDelegateTest, RequestsWithoutContentOrBehindAWaitingResponseAreStillChecked) {
  auto early = ask("http://data.example.net/v.txt");
  frames(2);
  EXPECT_EQ(early->answers, std::vector<bool>{false});
  EXPECT_EQ(player_->frameHandlers().size(), 1u);  // registered once, by the delegate itself

  setContent("http://www.example.org/m.qpv");
  PlatformPolicyResponse stray = policyResponse("http://other.example.com/crossdomain.xml", kAllowExampleOrg);
  delegate().addResponse(stray);
  auto behind = ask("http://data.example.net/v.txt");
  EXPECT_TRUE(behind->answers.empty());  // not answered at once
  frames(2);
  EXPECT_TRUE(behind->answers.empty());  // waits for its server's file
  ASSERT_EQ(fetch_->urls, std::vector<std::string>{"http://data.example.net/crossdomain.xml"});
  // The own server's data passes at once in the next pass.
  auto own = ask("http://www.example.org/data.txt");
  frames(1);
  EXPECT_EQ(own->answers, std::vector<bool>{true});
  fetch_->delivers[0](policyResponse("http://data.example.net/crossdomain.xml", kAllowExampleOrg));
  frames(3);
  EXPECT_EQ(behind->answers, std::vector<bool>{true});
  EXPECT_EQ(delegate().waitingCount(), 0u);
}

// The policy file decides every request waiting for it, each once; a
// request forgotten meanwhile hears nothing; another requester is refused.
TEST_F(NetworkDelegateTest, WaitingRequestsAreDecidedOnceByTheirPolicyFile) {
  setContent("http://other.example.com/m.qpv");
  auto refused = ask("http://data.example.net/a.txt");
  auto forgotten = ask("http://data.example.net/b.txt");
  frames(2);
  ASSERT_EQ(fetch_->urls.size(), 1u);
  delegate().forget(forgotten.get());
  // Two responses for the file: the second finds nothing waiting.
  fetch_->delivers[0](policyResponse("http://data.example.net/crossdomain.xml", kAllowExampleOrg));
  fetch_->delivers[0](policyResponse("http://data.example.net/crossdomain.xml", kAllowExampleOrg));
  EXPECT_EQ(delegate().responseCount(), 2u);
  delegate().service();
  EXPECT_EQ(delegate().responseCount(), 1u);  // one a pass
  frames(2);
  EXPECT_EQ(delegate().responseCount(), 0u);
  EXPECT_EQ(refused->answers, std::vector<bool>{false});
  EXPECT_TRUE(forgotten->answers.empty());
  // Decided files answer later requests in the next pass, fetching nothing.
  auto again = ask("http://data.example.net/c.txt");
  frames(1);
  EXPECT_EQ(again->answers, std::vector<bool>{false});
  EXPECT_EQ(fetch_->urls.size(), 1u);
  // A request still waiting when the player closes is refused.
  auto late = ask("http://late.example.net/x.txt");
  frames(1);
  ASSERT_EQ(fetch_->urls.size(), 2u);
  player_->close();
  EXPECT_EQ(late->answers, std::vector<bool>{false});
  auto closed = ask("http://www.example.org/y.txt");
  EXPECT_EQ(closed->answers, std::vector<bool>{false});
}

// A file that did not load refuses; the configuration switch lets every
// request through unchecked.
TEST_F(NetworkDelegateTest, AFailedFileRefusesAndTheSwitchAllowsUnchecked) {
  setContent("http://www.example.org/m.qpv");
  auto a = ask("http://data.example.net/v.txt");
  frames(2);
  ASSERT_EQ(fetch_->urls.size(), 1u);
  PlatformPolicyResponse missing = policyResponse("http://data.example.net/crossdomain.xml", "", 404);
  fetch_->delivers[0](missing);
  frames(2);
  EXPECT_EQ(a->answers, std::vector<bool>{false});

  testing::TempFolders folders("tq_delegate_switch");
  folders.writeBundle("tqs.cfg", "HLSSecurityRestrictionDisable=1\n");
  fetch_ = nullptr;
  remakePlayerWithBundle(folders.bundle.string());
  load(24 << 8);
  auto b = ask("http://data.example.net/v.txt");
  EXPECT_EQ(b->answers, std::vector<bool>{true});
}

// The player's reachability watcher is made once, tells every handler of
// a change in order, and goes (with its handlers) when the player closes.
TEST_F(NetworkDelegateTest, TheReachabilityWatcherTellsTheHandlersUntilThePlayerCloses) {
  std::vector<int> calls;
  ReachabilityWatcher* w = player_->reachability();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(player_->reachability(), w);
  player_->addNetworkChangeHandler([&] { calls.push_back(1); });
  player_->addNetworkChangeHandler([&] { calls.push_back(2); });
  w->onChange();  // what the watcher's message runs on the player thread
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  player_->close();
  EXPECT_EQ(player_->reachability(), nullptr);
  player_->runNetworkChangeHandlers();
  EXPECT_EQ(calls.size(), 2u);
}

// The real fetch: Python's HTTP server on 127.0.0.1 serves a
// crossdomain.xml that names the content's host; another port serves none.
TEST_F(NetworkDelegateTest, APolicyFileFromAnotherLoopbackOriginDecides) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("tq_delegate_http_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "with");
  fs::create_directories(root / "without");
  std::ofstream(root / "with" / "crossdomain.xml")
      << "<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/></cross-domain-policy>";
  // Each server writes its port, then serves until the test ends it.
  auto serve = [&](const char* dir) {
    const std::string portFile = (root / (std::string(dir) + ".port")).string();
    const std::string cmd = "cd '" + (root / dir).string() +
                            "' && python3 -c 'import http.server,sys\n"
                            "class Q(http.server.SimpleHTTPRequestHandler):\n"
                            "    def log_message(self,*a): pass\n"
                            "s=http.server.HTTPServer((\"127.0.0.1\",0),Q)\n"
                            "open(sys.argv[1],\"w\").write(str(s.server_address[1]))\n"
                            "s.timeout=30\n"
                            "s.serve_forever()' '" + portFile + "' >/dev/null 2>&1 & echo $!";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[32] = {};
    if (p) {
      if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
      ::pclose(p);
    }
    std::string port;
    for (int i = 0; i < 500 && port.empty(); ++i) {
      std::ifstream(portFile) >> port;
      if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Without its newline: "kill <pid>\n <pid>" would end the first server
    // only, and leave the second serving after the test.
    std::string pid(buf);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    return std::make_pair(pid, port);
  };
  auto [withPid, withPort] = serve("with");
  auto [withoutPid, withoutPort] = serve("without");
  ASSERT_FALSE(withPort.empty());
  ASSERT_FALSE(withoutPort.empty());
  PlatformNetworkDelegate* d = player_->networkDelegate();
  ASSERT_EQ(d, player_->networkDelegate());
  d->setContent(table_->getContextForUrl(ParsedUrl("http://127.0.0.1:9/m.qpv", nullptr, false), 9, false, 1));
  auto allowed = std::make_shared<RecordedAnswer>();
  auto refused = std::make_shared<RecordedAnswer>();
  d->request("http://localhost:" + withPort + "/data.txt", allowed);
  d->request("http://localhost:" + withoutPort + "/data.txt", refused);
  for (int i = 0; i < 1000 && (allowed->answers.empty() || refused->answers.empty()); ++i) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::system(("kill " + withPid + " " + withoutPid + " 2>/dev/null").c_str());
  fs::remove_all(root);
  EXPECT_EQ(allowed->answers, std::vector<bool>{true});
  EXPECT_EQ(refused->answers, std::vector<bool>{false});
}

}  // namespace
}  // namespace tq
