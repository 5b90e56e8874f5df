#include "player/core/player/url_loading.h"

#include <unistd.h>

#include <chrono>
#include <typeinfo>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gc/collector/test_support.h"
#include "ios/url_stream/local_stream.h"
#include "netbase/loader/test_support.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/policy/policy_log.h"
#include "netbase/security/sandbox.h"
#include "player/core/globals/core_globals.h"
#include "netbase/security/context_table.h"
#include "player/core/player/player_test_support.h"
#include "standin/cfnetwork/loopback_server.h"

namespace tq {
namespace {

using testing::InMemoryStream;
using testing::PlayerTest;
using testing::ScriptedResponse;

class LoadingConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return ""; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char*) override { return false; }
  int32_t localSecurityLevel() const override { return 0; }
};

class CountingStream final : public InMemoryStream {
 public:
  CountingStream(ScriptedResponse r, int* stops) : InMemoryStream(std::move(r)), stops_(stops) {}
  void stop() override {
    InMemoryStream::stop();
    ++*stops_;
  }

 private:
  int* stops_;
};

// Streams scripted by URL; the test plays them after the frame started
// them.
class ScriptedSource final : public LoadStreamSource {
 public:
  std::unique_ptr<LoadStream> openStream(const ParsedUrl& url) override {
    opened.push_back(url.url.text());
    auto it = responses.find(url.url.text());
    if (it == responses.end()) return nullptr;
    auto s = std::make_unique<CountingStream>(it->second, &stops);
    streams.push_back(s.get());
    return s;
  }
  std::map<std::string, ScriptedResponse> responses;
  std::vector<std::string> opened;
  std::vector<InMemoryStream*> streams;  // valid while their load runs
  int stops = 0;                          // outlives the streams
};

class ScriptRecorder final : public UrlLoadScript {
 public:
  explicit ScriptRecorder(Collector* c) : collector(c), consumer(c) {}
  void reportRefusal(PlayerUrlRequest& r) override { log.push_back("refused " + r.url); }
  LoadConsumer* createConsumer(UrlLoader&, ConsumerChoice) override {
    auto* b = new (collector) BufferingLoadConsumer;
    consumer = b;
    return b;
  }
  void listenerEvent(const char* name, const char* text, int64_t, int64_t) override {
    if (std::string(name) != "onLoadProgress") log.push_back(std::string(name) + (text && *text ? std::string(":") + text : ""));
  }
  void securityTrace(const char* url, int detail) override { log.push_back(std::string("trace ") + url); }
  Collector* collector;
  GCRoot<BufferingLoadConsumer> consumer;
  std::vector<std::string> log;
};

class ListenerRecord final : public UrlRequestLoaderRecord {};

class UrlLoadingTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    load(24 << 8);
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
    script_ = std::make_unique<ScriptRecorder>(player_->collector());
    player_->urlLoading()->setStreamSource(&source_);
    player_->urlLoading()->setScript(script_.get());
  }
  void TearDown() override {
    // Loads still running fail when the player goes; nobody hears them.
    player_->urlLoading()->setScript(nullptr);
    script_.reset();
    table_.reset();
    PlayerTest::TearDown();
  }
  SecurityContext* context(const char* url, int32_t loadType = 1) {
    return table_->getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, loadType);
  }
  // A data load with a listener, from content at `from`.
  void request(const char* url, const char* from, int32_t flags = 0) {
    auto r = std::make_unique<PlayerUrlRequest>(player_->collector());
    r->url = url;
    r->dataObject = &dataObject_;
    r->dataKind = PlayerUrlRequest::kVariables;
    r->context = context(from);
    r->flags = flags;
    r->loader = std::make_unique<ListenerRecord>();
    ASSERT_TRUE(player_->queueUrlRequest(std::move(r)));
  }

  LoadingConfiguration config_;
  std::unique_ptr<SecurityContextTable> table_;
  ScriptedSource source_;
  std::unique_ptr<ScriptRecorder> script_;
  int dataObject_ = 0;
};

TEST_F(UrlLoadingTest, AllowedLoadsStreamIntoTheirConsumer) {
  source_.responses["http://www.example.org/vars.txt"] = ScriptedResponse{false, "", 200, {"a=1&", "b=2"}, false};
  request("http://www.example.org/vars.txt", "http://www.example.org/m.qpv");
  tick(100, 60);  // the due frame starts the load
  ASSERT_EQ(source_.streams.size(), 1u);
  EXPECT_EQ(source_.streams[0]->starts, 1);
  EXPECT_EQ(player_->urlLoading()->activeLoads(), 1u);
  ASSERT_TRUE(source_.streams[0]->play("http://www.example.org/vars.txt"));
  ASSERT_TRUE(script_->consumer.get());
  EXPECT_EQ(script_->consumer.get()->data, "a=1&b=2");
  EXPECT_TRUE(script_->consumer.get()->succeeded);
  EXPECT_EQ(script_->log, (std::vector<std::string>{"onLoadStart", "onLoadComplete"}));
  EXPECT_EQ(player_->urlLoading()->activeLoads(), 0u);  // finished loads are forgotten
}

TEST_F(UrlLoadingTest, RefusalsNeverReachAStream) {
  // Remote content may not read local files; local-with-file content may
  // not reach the network; a climbing URL is refused whatever the sandbox.
  request("file:///etc/passwd", "http://www.example.org/m.qpv");
  request("http://www.example.org/x", "file:///home/u/m.qpv");
  request("app:/a/../../secret", "app:/game.qpv");
  tick(100, 60);
  EXPECT_TRUE(source_.opened.empty());
  EXPECT_EQ(script_->log, (std::vector<std::string>{"refused file:///etc/passwd", "refused http://www.example.org/x",
                                                    "refused app:/a/../../secret"}));
  // Bodies with a content type need permission until the upload test exists.
  auto upload = std::make_unique<PlayerUrlRequest>(player_->collector());
  upload->url = "http://www.example.org/up";
  upload->hasTarget = true;
  upload->target = "_level0";
  upload->context = context("http://www.example.org/m.qpv");
  upload->contentType = "multipart/form-data";
  upload->postData = {'x'};
  player_->queueUrlRequest(std::move(upload));
  script_->log.clear();
  tick(100, 60);
  EXPECT_EQ(script_->log, (std::vector<std::string>{"trace http://www.example.org/up", "refused http://www.example.org/up"}));
  EXPECT_TRUE(source_.opened.empty());
}

TEST_F(UrlLoadingTest, RedirectsAreCheckedAgainstTheRequestingContext) {
  // A request that asked for the access check (holder kind 1): a redirect to
  // a local file fails the load before any byte reaches the consumer.
  source_.responses["http://www.example.org/r"] = ScriptedResponse{false, "file:///etc/passwd", 200, {"root"}, false};
  source_.responses["http://www.example.org/ok"] = ScriptedResponse{false, "http://cdn.example.org/ok", 200, {"fine"}, false};
  request("http://www.example.org/r", "http://www.example.org/m.qpv", 0x80);
  request("http://www.example.org/ok", "http://www.example.org/m.qpv", 0x80);
  tick(100, 60);
  ASSERT_EQ(source_.streams.size(), 2u);
  EXPECT_FALSE(source_.streams[0]->play("http://www.example.org/r"));
  EXPECT_EQ(source_.streams[0]->stops, 1);
  EXPECT_EQ(script_->log.back(), "onLoadError:URLNotFound");
  EXPECT_TRUE(script_->consumer.get()->data.empty());
  script_->log.clear();
  EXPECT_TRUE(source_.streams[1]->play("http://www.example.org/ok"));
  EXPECT_EQ(script_->consumer.get()->data, "fine");
  EXPECT_EQ(script_->log, (std::vector<std::string>{"onLoadStart", "onLoadComplete"}));
}

// A checked request to another server waits for that server's master
// policy file, which the player fetches on its own behalf at the frame's
// service pass; the file lets one requester in and not the other.
TEST_F(UrlLoadingTest, CrossDomainRequestsWaitForTheServersPolicyFile) {
  const char* policy = "<cross-domain-policy><allow-access-from domain=\"www.example.org\"/></cross-domain-policy>";
  source_.responses["http://data.example.net/crossdomain.xml"] = ScriptedResponse{false, "", 200, {policy}, false};
  source_.responses["http://data.example.net/v.txt"] = ScriptedResponse{false, "", 200, {"a=1"}, false};
  request("http://data.example.net/v.txt", "http://www.example.org/m.qpv", 0x80);
  request("http://data.example.net/v.txt", "http://other.example.com/m.qpv", 0x80);
  tick(100, 60);
  ASSERT_EQ(source_.opened, std::vector<std::string>{"http://data.example.net/crossdomain.xml"});
  EXPECT_TRUE(script_->log.empty());
  ASSERT_EQ(source_.streams.size(), 1u);
  source_.streams[0]->play("http://data.example.net/crossdomain.xml");
  EXPECT_EQ(script_->log, std::vector<std::string>{"refused http://data.example.net/v.txt"});
  ASSERT_EQ(source_.opened.size(), 2u);
  EXPECT_EQ(source_.opened[1], "http://data.example.net/v.txt");
  ASSERT_EQ(source_.streams.size(), 2u);
  EXPECT_TRUE(source_.streams[1]->play("http://data.example.net/v.txt"));
  EXPECT_EQ(script_->consumer.get()->data, "a=1");
  // The file is on record now: a later request is decided at once.
  request("http://data.example.net/v.txt", "http://other.example.com/m.qpv", 0x80);
  script_->log.clear();
  tick(100, 60);
  EXPECT_EQ(script_->log, std::vector<std::string>{"refused http://data.example.net/v.txt"});
  EXPECT_EQ(source_.opened.size(), 2u);
}

TEST_F(UrlLoadingTest, UnservedUrlsFailAndStopFailsRunningLoads) {
  source_.responses["http://www.example.org/slow"] = ScriptedResponse{};
  request("http://www.example.org/none", "http://www.example.org/m.qpv");
  request("http://www.example.org/slow", "http://www.example.org/m.qpv");
  tick(100, 60);
  EXPECT_EQ(script_->log, (std::vector<std::string>{"trace http://www.example.org/none", "onLoadError:URLNotFound"}));
  EXPECT_EQ(player_->urlLoading()->activeLoads(), 1u);
  script_->log.clear();
  player_->stopAll(false);  // a stop fails the running load and stops its stream
  EXPECT_EQ(script_->log, std::vector<std::string>{"onLoadError:URLNotFound"});
  EXPECT_EQ(source_.stops, 1);  // the stream is freed with its load
  EXPECT_EQ(player_->urlLoading()->activeLoads(), 0u);
}

TEST_F(UrlLoadingTest, AnotherHandlerReplacesTheLoaderAndNullRestoresIt) {
  class Dropping final : public UrlRequestHandler {
   public:
    void callLink(PlayerUrlRequest&, const std::string&, const std::string*) override {}
    const void* loadContext(PlayerUrlRequest&) override { return nullptr; }
    int checkUrlAccess(const std::string&, const void*, int) override { return 0; }
    void startAccessCheck(std::unique_ptr<PlayerUrlRequest>, const void*, const std::string&) override {}
    void startLoad(PlayerUrlRequest&, const void*, const std::string&) override {}
    void reportRefusal(PlayerUrlRequest&) override { ++refusals; }
    int refusals = 0;
  } other;
  player_->setUrlRequestHandler(&other);
  request("http://www.example.org/a", "http://www.example.org/m.qpv");
  tick(100, 60);
  EXPECT_EQ(other.refusals, 1);
  player_->setUrlRequestHandler(nullptr);
  source_.responses["http://www.example.org/b"] = ScriptedResponse{};
  request("http://www.example.org/b", "http://www.example.org/m.qpv");
  tick(100, 60);
  EXPECT_EQ(source_.opened, std::vector<std::string>{"http://www.example.org/b"});
}

// What the loader is told about a requesting context: the configuration's
// local-file-read switch (application content exempt), file URLs forbidden
// to remote content only, the context's URL and the settings page.
class ContextFactsTest : public testing::CollectorTest {};

TEST_F(ContextFactsTest, ConfigurationAndSandboxAnswerTheLoader) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("tq-facts-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data");
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  std::ofstream(root / "tqs.cfg", std::ios::binary) << "LocalFileReadDisable=1\n";
  LoadingConfiguration config;
  SecurityContextTable table(c(), &config);
  auto context = [&](const char* url) {
    return table.getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, 1);
  };
  GCRoot<SecurityContext> remote(c(), context("http://www.example.org/m.qpv"));
  GCRoot<SecurityContext> local(c(), context("file:///home/u/m.qpv"));
  GCRoot<SecurityContext> app(c(), context("app:/game.qpv"));

  LoadContextFacts plain = loadContextFactsFor(nullptr, remote.get());
  EXPECT_FALSE(plain.localFileReadDisabled);
  EXPECT_TRUE(plain.fileUrlForbidden);
  EXPECT_EQ(plain.contextUrl, "http://www.example.org/m.qpv");
  EXPECT_FALSE(loadContextFactsFor(nullptr, local.get()).fileUrlForbidden);
  EXPECT_FALSE(loadContextFactsFor(nullptr, app.get()).fileUrlForbidden);
  LoadContextFacts none = loadContextFactsFor(nullptr, nullptr);
  EXPECT_TRUE(none.localFileReadDisabled && none.fileUrlForbidden);

  CoreGlobals globals;
  globals.setBundleFolder(root.string());
  globals.acquire();
  EXPECT_TRUE(loadContextFactsFor(&globals, remote.get()).localFileReadDisabled);
  EXPECT_TRUE(loadContextFactsFor(&globals, local.get()).localFileReadDisabled);
  EXPECT_FALSE(loadContextFactsFor(&globals, app.get()).localFileReadDisabled);
  EXPECT_EQ(loadContextFactsFor(&globals, app.get()).settingsManagerUrl, globals.settingsPageUrl());
  globals.release();
  fs::remove_all(root);
}

// With "PolicyFileLog" on, the manager's messages are lines of
// "policyfiles.txt" in the log folder: a check whose policy file could not
// be loaded logs the failed load, then the refusal.
class PolicyLogPlayerTest : public PlayerTest {};

TEST_F(PolicyLogPlayerTest, TheConfigurationSendsPolicyMessagesToTheLogFile) {
  testing::TempFolders folders("tq_policy_log");
  folders.writeBundle("tq.cfg", "PolicyFileLog=1\n");
  // The user file is read by a debugger player.
  delete player_;
  globals_->destroy();
  globals_ = std::make_unique<CoreGlobals>();
  globals_->setDebugger(true);
  globals_->setBundleFolder(folders.bundle.string());
  player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlainScriptCore);
  ASSERT_NE(player_, nullptr);
  serial_ = player_->serial();
  load(24 << 8);
  int answers = 0, allowed = 0;
  player_->policyFiles()->checkUrl("http://data.example.net/v.txt", "http://www.example.org/m.qpv", kSandboxRemote,
                                   [&](bool a) {
                                     ++answers;
                                     allowed += a;
                                   });
  tick(100, 60);  // the service pass: nothing serves the file
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(allowed, 0);
  EXPECT_EQ(folders.readLog("policyfiles.txt"),
            policyLogLine(0, 93) + "\n" + policyLogLine(2, 55) + "\n" + policyLogLine(3, 88) + "\n");
}

// What the player's queue asks before it takes a request: a context that
// may not read local files queues nothing that resolves to a file (a
// relative URL beside a local movie included); privileged content is
// exempt. A second request for the same window takes the first one's
// place unless the requester's context has a bound object.
TEST_F(PlayerTest, TheQueueRefusesLocalReadsAndReplacesByWindowName) {
  testing::TempFolders folders("tq_queue_admission");
  folders.writeBundle("tqs.cfg", "LocalFileReadDisable=1\n");
  remakePlayerWithBundle(folders.bundle.string());
  load(24 << 8);
  Collector* c = player_->collector();
  LoadingConfiguration config;
  SecurityContextTable table(c, &config);
  auto context = [&](const char* url) {
    return table.getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, 1);
  };
  GCRoot<SecurityContext> local(c, context("file:///home/u/m.qpv"));
  GCRoot<SecurityContext> remote(c, context("http://www.example.org/m.qpv"));
  GCRoot<SecurityContext> app(c, context("app:/game.qpv"));
  auto request = [&](SecurityContext* from, const char* url, const char* window = nullptr) {
    auto r = std::make_unique<PlayerUrlRequest>(c);
    r->url = url;
    r->context = from;
    if (window) {
      r->hasWindowName = true;
      r->windowName = window;
    }
    return r;
  };
  struct Row {
    SecurityContext* from;
    const char* url;
    bool queued;
  } rows[] = {
      {local.get(), "file:///home/u/data.txt", false},
      {local.get(), "data.txt", false},
      {local.get(), "http://www.example.org/a.txt", true},
      {remote.get(), "file:///etc/passwd", false},
      {remote.get(), "b.txt", true},
      {app.get(), "file:///home/u/data.txt", true},
  };
  size_t expected = player_->urlRequests().size();
  for (const Row& row : rows) {
    EXPECT_EQ(player_->queueUrlRequest(request(row.from, row.url)), row.queued) << row.url;
    expected += row.queued;
    EXPECT_EQ(player_->urlRequests().size(), expected) << row.url;
  }
  EXPECT_TRUE(player_->queueUrlRequest(request(remote.get(), "http://www.example.org/1", "w")));
  EXPECT_TRUE(player_->queueUrlRequest(request(remote.get(), "http://www.example.org/2", "w")));
  EXPECT_EQ(player_->urlRequests().size(), expected + 1);
  class Bound final : public RcObjectBase {};
  remote.get()->boundObject = new (c) Bound();
  EXPECT_TRUE(player_->queueUrlRequest(request(remote.get(), "http://www.example.org/3", "w")));
  EXPECT_EQ(player_->urlRequests().size(), expected + 2);
  remote.get()->boundObject = nullptr;
  player_->processUrlRequests(true);  // dropped while their contexts live
  EXPECT_EQ(player_->urlRequests().size(), 0u);
}

// A network load still in flight when its player goes: the player's close
// cancels the exchange and waits for the transfer thread, so the stream is
// released with the player instead of staying in the globals' target list
// for good (a closed stream whose thread was still ending was passed over by
// the player's last sweep, and no other came).
TEST_F(PlayerTest, ANetworkStreamStillLoadingGoesWithItsPlayer) {
  using standin::cfnetwork::testing::LoopbackConnection;
  using standin::cfnetwork::testing::LoopbackServer;
  using standin::cfnetwork::testing::ReceivedRequest;
  LoopbackServer server([](const ReceivedRequest&, LoopbackConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nQPV");
    c.stall(30000);
  });
  ASSERT_GT(server.port(), 0);
  LocalStreamFactory streams(player_, player_->collector(), nullptr, nullptr);
  player_->setStreamSource(&streams);
  AsyncMessageTargetList* list = globals_->messageTargets();
  const size_t before = list->size();
  {
    CollectorEnterScope scope(player_->collector());
    ASSERT_NE(player_->loadMovie(server.url("/m.qpv").c_str()), nullptr);
  }
  EXPECT_EQ(streams.networkStreamsMade(), 1);
  EXPECT_EQ(list->size(), before + 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(server.requests().size(), 1u);  // the exchange waits for the rest of the body
  globals_->acquire();  // the list outlives the player
  const auto started = std::chrono::steady_clock::now();
  delete player_;
  player_ = nullptr;
  // What is left, by kind and state, and how long the close took: a rare
  // failure once left one target after a close that did not wait.
  std::string left;
  list->forEachOf(nullptr, [&](AsyncMessageTarget* t) {
    left += std::string(typeid(*t).name()) + (t->closed() ? " closed" : " open") +
            (t->finished() ? " finished" : " working") + (t->owner() ? " owned" : " ownerless") + "\n";
    return true;
  });
  EXPECT_EQ(list->size(), 0u) << left << "close took "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count()
                              << " ms";
  globals_->release();
}

}  // namespace
}  // namespace tq
