#include "ios/url_stream/network_stream.h"
#include "netbase/loader/request_headers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "gc/collector/test_support.h"
#include "netbase/loader/test_support.h"
#include "platform/threads/test_support.h"
#include "ios/url_stream/tls_test_peer.h"
#include "standin/cfnetwork/loopback_server.h"

namespace tq {
namespace {

using standin::cfnetwork::testing::LoopbackConnection;
using standin::cfnetwork::testing::LoopbackServer;
using standin::cfnetwork::testing::ReceivedRequest;
using testing::KeepingHost;
using testing::RecordingLoaderHost;

void reply(LoopbackConnection& c, const std::string& status, const std::string& headers, const std::string& body) {
  c.write("HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" +
          body);
}

std::string headerOf(const std::string& head, const std::string& name) {
  std::string key = "\r\n" + name + ": ";
  size_t p = head.find(key);
  if (p == std::string::npos) return "<none>";
  p += key.size();
  return head.substr(p, head.find("\r\n", p) - p);
}

class NetworkStreamTest : public testing::CollectorTest {
 protected:
  struct Load {
    GCRoot<UrlLoader> loader;
    GCRoot<LoadConsumer> consumer;
    NetworkLoadStream* stream = nullptr;
    explicit Load(Collector* c) : loader(c), consumer(c) {}
    BufferingLoadConsumer* buffer() const { return static_cast<BufferingLoadConsumer*>(consumer.get()); }
  };
  struct Request {
    std::string url;
    const char* body = nullptr;
    const char* headerText = nullptr;
    int32_t holderKind = 2;
    int32_t version = 9;
    double idleMs = 0;
    uint64_t flags = UrlLoader::kDefaultFlagWord;
    const char* method = nullptr;
    int32_t kind = kRequestBufferingMode0;
    bool contentTypeSet = false;
  };

  NetworkStreamTest() : player(list) {}
  void SetUp() override {
    CollectorTest::SetUp();
    hostPtr = std::make_unique<KeepingHost>(c());
  }
  void TearDown() override {
    // Streams hold their loaders through roots: released before the collector.
    // As the player shuts down: streams stopped, their threads waited for.
    shutdownAsyncMessageTargets(list, &player);
    EXPECT_TRUE(testing::eventually([&] {
      list.sweep(&player);
      return list.size() == 0;
    }));
    hostPtr.reset();
    CollectorTest::TearDown();
  }

  // Starts a load and delivers the player's messages until it has ended
  // (bounded: 20 s of real time).
  void run(Load& load, const Request& r, NetworkLoadStream::Options o = {}, int pumpDelayMs = 0) {
    load.stream = new NetworkLoadStream(&player, c(), o);
    load.loader = new (c()) UrlLoader(hostPtr.get(), load.stream);
    hostPtr->last = nullptr;
    load.loader->open(ParsedUrl(r.url.c_str(), nullptr, false), r.body, 0, r.kind, r.holderKind, true, r.method,
                      r.version, r.headerText, r.idleMs, r.flags);
    load.loader->setContentTypeSet(r.contentTypeSet);
    started = load.loader->start();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started && !load.loader->closed() && std::chrono::steady_clock::now() < deadline) {
      player.deliverQueuedMessages();
      if (!load.consumer.get()) load.consumer = hostPtr->last.get();
      if (host().accessVerdict < 0 && !host().checked.empty() && !pendingAnswered) return;  // a check to answer
      std::this_thread::sleep_for(std::chrono::milliseconds(pumpDelayMs ? pumpDelayMs : 1));
    }
    load.consumer = hostPtr->last.get();
    ASSERT_TRUE(load.loader->closed()) << "the load did not end";
  }

  RecordingLoaderHost& host() { return *hostPtr; }
  AsyncMessageTargetList list;
  testing::FakePlayer player;
  std::unique_ptr<KeepingHost> hostPtr;
  bool started = false;
  bool pendingAnswered = false;
};

TEST_F(NetworkStreamTest, LoadsInTheNetworkOrderWithTheRequestHeaders) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    if (r.path() == "/post") {
      reply(c, "200 OK", "", "got " + r.body);
      return;
    }
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nX-Reply: yes\r\n\r\nabc");
    c.stall(30);
    c.write("def");
    c.stall(30);
    c.write("ghi");
  });
  Load load(c());
  Request r;
  r.url = server.url("/m.qpv?x=1");
  // Lines scripts may not set, and lines with control bytes, are dropped
  // whoever built the text; the rest is sent as it stands.
  r.headerText =
      "text/plain\r\nX-Good: 1\r\nHost: evil\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n"
      "Sec-Fetch: x\r\nCookie: c=1\r\nX-Bad: a\x01z\r\nReferer: http://named/\r\nno colon line";
  NetworkLoadStream::Options o;
  o.contextUrl = "http://page/p.qpv";
  run(load, r, o);
  ASSERT_TRUE(load.buffer());
  EXPECT_EQ(load.buffer()->data, "abcdefghi");
  EXPECT_TRUE(load.buffer()->succeeded);
  EXPECT_EQ(load.buffer()->expectedLength, 9);
  std::string reply;
  EXPECT_TRUE(load.buffer()->responseHeaders.findHeaderValue("X-Reply", reply));
  EXPECT_EQ(reply, "yes");
  EXPECT_EQ(host().events.front(), "onLoadStart(0)");
  EXPECT_EQ(host().events.back(), "onLoadComplete(200)");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string head = server.requests()[0].head;
  EXPECT_EQ(server.requests()[0].requestLine(), "GET /m.qpv?x=1 HTTP/1.1");
  EXPECT_EQ(headerOf(head, "X-Good"), "1");
  EXPECT_EQ(headerOf(head, "Host"), "127.0.0.1:" + std::to_string(server.port()));
  for (const char* dropped : {"Content-Length", "Transfer-Encoding", "Sec-Fetch", "Cookie", "X-Bad", "Content-Type"})
    EXPECT_EQ(headerOf(head, dropped), "<none>") << dropped;
  EXPECT_EQ(headerOf(head, "Referer"), "http://page/p.qpv");  // the script's own Referer needs the policy
  EXPECT_EQ(headerOf(head, "User-Agent"), NetworkLoadStream::kDefaultUserAgent);
  EXPECT_EQ(headerOf(head, "x-glint-version"), "51,1,3,6");

  Load post(c());
  Request p;
  p.url = server.url("/post");
  p.body = "a=1&b=2";
  o.contextUrl = "https://secure/p.qpv";  // never named to a plain target
  run(post, p, o);
  EXPECT_EQ(post.buffer()->data, "got a=1&b=2");
  const std::string postHead = server.requests().back().head;
  EXPECT_EQ(server.requests().back().requestLine(), "POST /post HTTP/1.1");
  EXPECT_EQ(headerOf(postHead, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(headerOf(postHead, "Referer"), "<none>");
}

// A script's header pairs, built into the request header text, as the
// server receives them.
TEST_F(NetworkStreamTest, ScriptHeaderPairsReachTheServerByTheirRules) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) { reply(c, "200 OK", "", "ok"); });
  const RequestHeaderText built = buildRequestHeaderText(
      "text/plain",
      {{"X_Under", "u"}, {"X-Twice", "first"}, {"Secret", "s"}, {"Sec-Fetch", "refused"}, {"Referer", "x"},
       {"x-twice", "last"}, {"Content-Type", "application/xml"}, {"X-Tab", "a\tb"}},
      false, nullptr);
  ASSERT_FALSE(built.refused);
  Load load(c());
  Request r;
  r.url = server.url("/h");
  r.body = "<x/>";
  r.headerText = built.text.c_str();
  run(load, r);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string head = server.requests()[0].head;
  EXPECT_EQ(headerOf(head, "X-Under"), "u");
  EXPECT_EQ(headerOf(head, "X_Under"), "<none>");
  EXPECT_EQ(headerOf(head, "X-Twice"), "last");
  EXPECT_EQ(head.find("first"), std::string::npos);
  EXPECT_EQ(headerOf(head, "Secret"), "s");
  EXPECT_EQ(headerOf(head, "Sec-Fetch"), "<none>");
  EXPECT_EQ(headerOf(head, "X-Tab"), "<none>");
  EXPECT_EQ(headerOf(head, "Content-Type"), "application/xml");
  EXPECT_EQ(headerOf(head, "Referer"), "<none>");  // no requesting context
  EXPECT_EQ(server.requests()[0].body, "<x/>");
}

// The first line of the header text is the content type: without a body
// it goes out only when the requester chose it (the default stays home).
TEST_F(NetworkStreamTest, AChosenContentTypeIsSentWithoutABody) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) { reply(c, "200 OK", "", "ok"); });
  struct Row {
    const char* headerText;
    bool chosen;
    const char* body;
    const char* sent;
  } rows[] = {
      {"text/plain\r\nX-A: 1", true, nullptr, "text/plain"},
      {"application/x-www-form-urlencoded\r\nX-A: 1", false, nullptr, "<none>"},
      {"application/x-www-form-urlencoded", false, "a=1", "application/x-www-form-urlencoded"},
      {"text/xml", true, "<x/>", "text/xml"},
  };
  for (const Row& row : rows) {
    Load load(c());
    Request r;
    r.url = server.url("/t");
    r.headerText = row.headerText;
    r.contentTypeSet = row.chosen;
    r.body = row.body;
    run(load, r);
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(headerOf(server.requests().back().head, "Content-Type"), row.sent) << row.headerText;
  }
}

// A request whose flags say it is synchronous runs inside start: when
// start returns the loader has heard the whole exchange, a followed
// redirect and a body many times the queue's bound included (this thread
// took the blocks as the transfer waited for it), and nothing went
// through the player's queue. A later load of the same kind queues again.
TEST_F(NetworkStreamTest, SynchronousRequestsEndInsideStart) {
  const std::string big(3 << 20, 'z');
  LoopbackServer server([&](const ReceivedRequest& r, LoopbackConnection& c) {
    if (r.path() == "/a")
      reply(c, "302 Found", "Location: /big\r\n", "x");
    else
      reply(c, "200 OK", "", big);
  });
  constexpr uint64_t kSynchronous = uint64_t(1) << 40;
  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "queued");
    NetworkLoadStream::Options o;
    o.maxQueuedBytes = 64 << 10;
    Load load(c());
    load.stream = new NetworkLoadStream(&player, c(), o);
    load.loader = new (c()) UrlLoader(hostPtr.get(), load.stream);
    hostPtr->last = nullptr;
    load.loader->open(ParsedUrl(server.url("/a").c_str(), nullptr, false), nullptr, 0, kRequestBufferingMode0, 2,
                      true, nullptr, 9, nullptr, 0, UrlLoader::kDefaultFlagWord | (synchronous ? kSynchronous : 0));
    ASSERT_TRUE(load.loader->start());
    EXPECT_EQ(load.loader->closed(), synchronous);
    EXPECT_EQ(player.queue.empty(), synchronous);
    if (!synchronous) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!load.loader->closed() && std::chrono::steady_clock::now() < deadline) {
        player.deliverQueuedMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    load.consumer = hostPtr->last.get();
    ASSERT_TRUE(load.buffer());
    EXPECT_EQ(load.buffer()->data.size(), big.size());
    EXPECT_TRUE(load.buffer()->succeeded);
    EXPECT_EQ(load.stream->exchanges(), 2);
    EXPECT_LE(load.stream->peakQueuedBytes(), size_t(2 * o.maxQueuedBytes));
  }
}

TEST_F(NetworkStreamTest, RedirectsAreCheckedBeforeTheyAreFollowed) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    std::string p = r.path();
    auto go = [&](const std::string& status, const std::string& to) { reply(c, status, "Location: " + to + "\r\n", "x"); };
    if (p == "/a?x=1") go("302 Found", "/b?y=2");
    else if (p == "/file") go("302 Found", "file:///etc/passwd");
    else if (p == "/script") go("302 Found", "javascript:alert(1)");
    else if (p == "/app") go("301 Moved", "app:/../../etc/passwd");
    else if (p == "/dots") go("302 Found", "/a/%2e%2e/%2e%2e/x");
    else if (p == "/loop") go("302 Found", "/loop");
    else if (p == "/post307") go("307 Temporary", "/b");
    else if (p == "/post302") go("302 Found", "/echo");
    else if (p == "/echo") reply(c, "200 OK", "", r.requestLine() + "|" + r.body);
    else reply(c, "200 OK", "", "at " + p);
  });
  {
    Load load(c());
    Request r;
    r.url = server.url("/a?x=1");
    run(load, r);
    EXPECT_EQ(load.buffer()->data, "at /b?y=2");
    // The consumer's URL keeps the first request's query.
    EXPECT_STREQ(load.buffer()->url.url.text(), server.url("/b?x=1").c_str());
    EXPECT_EQ(load.stream->exchanges(), 2);
  }
  for (const char* p : {"/file", "/script", "/app", "/dots"}) {
    size_t before = server.requests().size();
    size_t traces = host().traces.size();
    Load load(c());
    Request r;
    r.url = server.url(p);
    run(load, r);
    EXPECT_FALSE(load.buffer() && load.buffer()->succeeded) << p;
    EXPECT_EQ(host().events.back(), "onLoadError:URLNotFound(0)") << p;
    EXPECT_EQ(server.requests().size(), before + 1) << p;  // nothing sent to the target
    EXPECT_EQ(host().traces.size(), traces + 1) << p;
  }
  {
    size_t before = server.requests().size();
    Load load(c());
    Request r;
    r.url = server.url("/loop");
    run(load, r);
    EXPECT_EQ(server.requests().size(), before + 21);  // 20 redirects followed, then the load fails
    EXPECT_EQ(host().events.back(), "onLoadError:URLNotFound(0)");
  }
  {
    Load load(c());  // POST becomes GET on 302 and loses its body
    Request r;
    r.url = server.url("/post302");
    r.body = "k=v";
    run(load, r);
    EXPECT_EQ(load.buffer()->data, "GET /echo HTTP/1.1|");
  }
  {
    size_t before = server.requests().size();
    Load load(c());  // and is not followed on 307
    Request r;
    r.url = server.url("/post307");
    r.body = "k=v";
    run(load, r);
    EXPECT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(host().events.back(), "onLoadError:URLNotFound(0)");
  }
  {
    Load load(c());  // without followRedirects the redirect is the final response
    Request r;
    r.url = server.url("/a?x=1");
    r.flags = 0x0000000101010001ull;
    run(load, r);
    EXPECT_EQ(load.stream->exchanges(), 1);
    EXPECT_EQ(host().events.back(), "onLoadError:URLNotFound(302)");
  }
}

// Custom headers from untrusted content: a redirect within exactly the
// first URL's domain restarts the stream; elsewhere the holder's access
// check decides, and the stream waits while it is pending.
TEST_F(NetworkStreamTest, RedirectsOfRequestsWithCustomHeadersWaitForTheirCheck) {
  LoopbackServer server([](const ReceivedRequest& r, LoopbackConnection& c) {
    if (r.path() == "/same") reply(c, "302 Found", "Location: /there\r\n", "");
    else if (r.path() == "/away") reply(c, "302 Found", "Location: http://other.invalid/x\r\n", "");
    else reply(c, "200 OK", "", headerOf(r.head, "X-Custom"));
  });
  Request r;
  r.headerText = "text/plain\r\nX-Custom: 7";
  r.holderKind = 1;
  {
    Load load(c());
    r.url = server.url("/same");
    run(load, r);
    EXPECT_EQ(load.buffer()->data, "7");
    EXPECT_TRUE(load.buffer()->succeeded);
  }
  {
    host().accessVerdict = 0;
    host().checked.clear();
    Load load(c());
    r.url = server.url("/away");
    run(load, r);
    ASSERT_EQ(host().checked.size(), 1u);
    EXPECT_EQ(host().checked[0], "http://other.invalid/x");
    EXPECT_EQ(host().events.end()[-2], "refuse:");
    EXPECT_EQ(host().events.back(), "onLoadError:URLNotFound(0)");
  }
  {
    host().accessVerdict = -1;
    host().checked.clear();
    Load load(c());
    r.url = server.url("/away");
    run(load, r);  // returns while the check is pending
    ASSERT_EQ(host().checked.size(), 1u);
    EXPECT_FALSE(load.loader->closed());
    load.loader->onRedirectChecked(false, "not permitted");
    EXPECT_TRUE(load.loader->closed());
    EXPECT_EQ(host().events.end()[-2], "refuse:not permitted");
  }
}

TEST_F(NetworkStreamTest, ErrorStatusesSilentPeersAndHugeResponses) {
  const size_t kHuge = size_t(16) << 20;
  LoopbackServer server([&](const ReceivedRequest& r, LoopbackConnection& c) {
    if (r.path() == "/missing") {
      reply(c, "404 Not Found", "", "no such page");
    } else if (r.path() == "/silent") {
      c.stall(10000);
    } else if (r.path() == "/short") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 1152921504606846976\r\n\r\nab");
    } else {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHuge) + "\r\n\r\n");
      std::string block(64 * 1024, 'h');
      for (size_t sent = 0; sent < kHuge && c.write(block); sent += block.size()) {
      }
    }
  });
  {
    Load load(c());
    Request r;
    r.url = server.url("/missing");
    run(load, r);
    EXPECT_EQ(host().events, std::vector<std::string>{"onLoadError:URLNotFound(404)"});
    EXPECT_TRUE(load.buffer() == nullptr || load.buffer()->data.empty());
  }
  {
    Load load(c());  // error bodies are delivered to movies above version 9
    Request r;
    r.url = server.url("/missing");
    r.version = 10;
    run(load, r);
    EXPECT_EQ(load.buffer()->data, "no such page");
    EXPECT_EQ(host().events.back(), "onLoadError:URLNotFound(404)");
  }
  {
    Load load(c());
    Request r;
    r.url = server.url("/silent");
    r.idleMs = 300;
    auto start = std::chrono::steady_clock::now();
    run(load, r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(host().events.back(), "onLoadError:URLNotFound(0)");
  }
  {
    Load load(c());  // an announced length far beyond what arrives
    Request r;
    r.url = server.url("/short");
    run(load, r);
    EXPECT_EQ(load.buffer()->data, "ab");
    EXPECT_FALSE(load.buffer()->succeeded);
  }
  {
    Load load(c());  // a slow player holds the peer back instead of queueing the body
    Request r;
    r.url = server.url("/huge");
    NetworkLoadStream::Options o;
    o.maxQueuedBytes = 256 * 1024;
    run(load, r, o, 2);
    EXPECT_EQ(load.buffer()->data.size(), kHuge);
    EXPECT_TRUE(load.buffer()->succeeded);
    EXPECT_LE(load.stream->peakQueuedBytes(), o.maxQueuedBytes);
  }
}

TEST(NetworkStreamRequest, CookiesAndTimeOutsFollowTheRequest) {
  UrlRequest request;
  struct Row {
    uint64_t flags;
    int32_t version;
    double idleMs;
    bool cookies;
    double seconds;
  } rows[] = {{UrlLoader::kDefaultFlagWord, 9, 0, true, 60},
              {UrlLoader::kDefaultFlagWord & ~uint64_t(0xff), 9, 2500, false, 2.5},
              {UrlLoader::kDefaultFlagWord, 7, 2500, true, 3600},
              {UrlLoader::kDefaultFlagWord, 6, 0, true, 3600}};
  for (const Row& r : rows) {
    request.setRequest(ParsedUrl("http://h/x", nullptr, false), nullptr, 0, "", 0, r.idleMs, nullptr, "", r.flags,
                       r.version);
    auto built = NetworkLoadStream::buildRequest(request, "http://h/x", r.version, NetworkLoadStream::Options());
    EXPECT_EQ(built.HTTPShouldHandleCookies, r.cookies);
    EXPECT_EQ(built.timeoutInterval, r.seconds);
  }
}

// The cache switch: a request uses the protocol's cache rules while it
// allows cache use and names no conditions or range of its own; its
// answer may be stored while it asks for that.
TEST(NetworkStreamRequest, OwnConditionsAndTheCacheFlagsSwitchTheCacheOff) {
  constexpr uint64_t kNoCache = UrlLoader::kDefaultFlagWord & ~(uint64_t(0xff) << 16);
  constexpr uint64_t kNoStore = UrlLoader::kDefaultFlagWord & ~(uint64_t(0xff) << 24);
  struct Row {
    uint64_t flags;
    const char* headerText;
    bool protocol;
    bool store;
  } rows[] = {
      {UrlLoader::kDefaultFlagWord, "", true, true},
      {UrlLoader::kDefaultFlagWord, "text/plain\r\nX-Custom: 1", true, true},
      {kNoCache, "", false, true},
      {kNoStore, "", true, false},
      {UrlLoader::kDefaultFlagWord, "text/plain\r\nif-none-match: \"e1\"", false, true},
      {UrlLoader::kDefaultFlagWord, "text/plain\r\nIf-Match: \"e1\"", false, true},
      {UrlLoader::kDefaultFlagWord, "text/plain\r\nIf-Unmodified-Since: Mon, 01 Jan 2024 00:00:00 GMT", false, true},
      {UrlLoader::kDefaultFlagWord, "text/plain\r\nIf-Range: x", false, true},
      // Names scripts may not send still switch the cache off: the text
      // asked for conditions (the transport drops the lines themselves).
      {UrlLoader::kDefaultFlagWord, "text/plain\r\nIf-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT", false, true},
      {UrlLoader::kDefaultFlagWord, "text/plain\r\nRange: bytes=0-1", false, true},
      // A name that only starts like one is no condition.
      {UrlLoader::kDefaultFlagWord, "text/plain\r\nIf-None-Matching: x", true, true},
  };
  for (const Row& row : rows) {
    UrlRequest request;
    request.setRequest(ParsedUrl("http://h/x", nullptr, false), nullptr, 0, row.headerText, 0, 0, nullptr, "", row.flags,
                       9);
    auto built = NetworkLoadStream::buildRequest(request, "http://h/x", 9, NetworkLoadStream::Options());
    EXPECT_EQ(built.cachePolicy == standin::cfnetwork::kUseProtocolCachePolicy, row.protocol) << row.headerText;
    EXPECT_EQ(built.allowsResponseStorage, row.store) << row.headerText;
  }
}

// A login is handed to the session only for the first URL's origin and
// only while the request authenticates.
TEST(NetworkStreamRequest, CredentialsStayWithTheirOrigin) {
  struct Row {
    const char* sentTo;
    uint64_t flags;
    bool credential;
  } rows[] = {{"http://Host.example:8080/a/b?q", UrlLoader::kDefaultFlagWord, true},
              {"http://host.example:8080/elsewhere", UrlLoader::kDefaultFlagWord, true},
              {"http://host.example:8081/a", UrlLoader::kDefaultFlagWord, false},
              {"http://other.example:8080/a", UrlLoader::kDefaultFlagWord, false},
              {"https://host.example:8080/a", UrlLoader::kDefaultFlagWord, false},
              {"http://host.example.evil.example:8080/a", UrlLoader::kDefaultFlagWord, false},
              {"http://host.example:8080/a", UrlLoader::kDefaultFlagWord & ~(uint64_t(0xff) << 32), false}};
  for (const Row& row : rows) {
    UrlRequest request;
    request.setRequest(ParsedUrl("http://host.example:8080/a", nullptr, false), nullptr, 0, "", 0, 0, nullptr, "",
                       row.flags, 9);
    request.setCredentials("ann", "s3cret");
    auto built = NetworkLoadStream::buildRequest(request, row.sentTo, 9, NetworkLoadStream::Options());
    EXPECT_EQ(!built.credential.empty(), row.credential) << row.sentTo;
    if (row.credential) {
      EXPECT_EQ(built.credential.password(), "s3cret");
    }
    for (const auto& [name, value] : built.headers) EXPECT_EQ(value.find("s3cret"), std::string::npos);
  }
  UrlRequest none;
  none.setRequest(ParsedUrl("http://h/a", nullptr, false), nullptr, 0, "", 0, 0, nullptr, "", UrlLoader::kDefaultFlagWord, 9);
  EXPECT_TRUE(NetworkLoadStream::buildRequest(none, "http://h/a", 9, NetworkLoadStream::Options()).credential.empty());
}

// A TLS server on 127.0.0.1 with a self-signed certificate (the system's
// openssl tool; the test is skipped without it).
class SelfSignedServer {
 public:
  SelfSignedServer() {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / ("tq-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                       (dir_ / "k.pem").string() + "' -out '" + (dir_ / "c.pem").string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::close(probe);
    std::string accept = "127.0.0.1:" + std::to_string(port_);
    std::string cert = (dir_ / "c.pem").string(), key = (dir_ / "k.pem").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert", cert.c_str(),
               "-key", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !ready_; ++i) {  // up to 4 s
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      ready_ = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(s);
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~SelfSignedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  bool ready() const { return ready_; }
  std::string url(const char* path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A certificate that does not verify is reported to the loader's hook with
// the host, and the load fails even when the hook answers "accept" (2):
// nothing reaches the consumer.
TEST_F(NetworkStreamTest, UnverifiedCertificatesAskTheHookAndFail) {
  SelfSignedServer server;
  if (!server.ready()) GTEST_SKIP() << "no openssl tool to serve TLS";
  Load load(c());
  Request r;
  r.url = server.url("/secret");
  run(load, r);
  EXPECT_FALSE(load.buffer() && (load.buffer()->succeeded || !load.buffer()->data.empty()));
  ASSERT_GE(host().events.size(), 2u);
  EXPECT_EQ(host().events.end()[-2], "certificate:127.0.0.1");
  EXPECT_EQ(host().events.back(), "onLoadError:URLNotFound(0)");
}

// Redirects of secure loads, against real TLS servers whose authority
// the session trusts through its setting: towards https (the same server,
// or another by the certificate's other name) they are followed; towards
// plain http as well (the loader checks the final URL as any other), but
// the secure page is not named to the plain target as Referer; towards a
// server whose certificate does not verify, the loader's hook hears of it
// and the load fails with nothing of that server read. Without the
// authority in the trust set the first server is refused the same way.
TEST_F(NetworkStreamTest, SecureRedirectsAgainstRealTlsServers) {
  testing::TlsTestPeers peers;
  if (!peers.available()) GTEST_SKIP() << "no openssl or python3 ssl";
  ASSERT_TRUE(peers.started());
  struct TrustReset {
    ~TrustReset() { standin::cfnetwork::setSharedSessionConfiguration({}); }
  } reset;
  standin::cfnetwork::setSharedSessionConfiguration({peers.rootCa(), {}});
  NetworkLoadStream::Options o;
  o.contextUrl = peers.url("https", peers.secure, "/p.qpv");
  const std::string referer = " referer=" + o.contextUrl + " body=";
  struct Case {
    std::string to;
    std::string data;  // empty: the load fails on the certificate
  } cases[] = {
      {peers.url("https", peers.secure, "/data"), "https GET /data" + referer},
      {peers.url("https", peers.mixed, "/data", "localhost"), "https GET /data" + referer},
      {peers.url("http", peers.mixed, "/data"), "http GET /data referer=none body="},
      {peers.url("https", peers.untrusted, "/data"), ""},
  };
  for (const Case& k : cases) {
    Load load(c());
    Request r;
    r.url = peers.url("https", peers.secure, "/jump?to=" + k.to);
    run(load, r, o);
    EXPECT_EQ(load.stream->exchanges(), 2) << k.to;
    if (!k.data.empty()) {
      ASSERT_TRUE(load.buffer()) << k.to;
      EXPECT_TRUE(load.buffer()->succeeded) << k.to;
      EXPECT_EQ(load.buffer()->data, k.data);
      // Where it ended, carrying the query the request asked for.
      EXPECT_EQ(std::string(load.buffer()->url.url.text()), k.to + "?to=" + k.to);
    } else {
      EXPECT_FALSE(load.buffer() && (load.buffer()->succeeded || !load.buffer()->data.empty())) << k.to;
      ASSERT_GE(host().events.size(), 2u);
      EXPECT_EQ(host().events.end()[-2], "certificate:127.0.0.1");
      EXPECT_EQ(host().events.back(), "onLoadError:URLNotFound(0)");
    }
  }
  standin::cfnetwork::setSharedSessionConfiguration({});
  Load load(c());
  Request r;
  r.url = peers.url("https", peers.secure, "/data");
  run(load, r, o);
  EXPECT_FALSE(load.buffer() && (load.buffer()->succeeded || !load.buffer()->data.empty()));
  ASSERT_GE(host().events.size(), 2u);
  EXPECT_EQ(host().events.end()[-2], "certificate:127.0.0.1");
  EXPECT_EQ(host().events.back(), "onLoadError:URLNotFound(0)");
}

// The stream tells the loader it is open before the peer has answered.
TEST_F(NetworkStreamTest, OpenedBeforeTheResponse) {
  LoopbackServer server([](const ReceivedRequest&, LoopbackConnection& c) { c.stall(10000); });
  Load load(c());
  load.stream = new NetworkLoadStream(&player, c());
  load.loader = new (c()) UrlLoader(hostPtr.get(), load.stream);
  load.loader->open(ParsedUrl(server.url("/m").c_str(), nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true,
                    nullptr, 9);
  ASSERT_TRUE(load.loader->start());
  EXPECT_EQ(load.loader->consumer(), nullptr);
  EXPECT_TRUE(testing::eventually([&] {
    player.deliverQueuedMessages();
    return load.loader->consumer() != nullptr;
  }));
  EXPECT_TRUE(server.requests().size() <= 1);
  load.loader->onError();
}

// Player shutdown stops a load in flight; the stream is released once its
// transfer thread has ended.
TEST_F(NetworkStreamTest, ShutdownStopsALoadInFlight) {
  LoopbackServer server([](const ReceivedRequest&, LoopbackConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab");
    c.stall(10000);
  });
  Load load(c());
  Request r;
  r.url = server.url("/m");
  load.stream = new NetworkLoadStream(&player, c());
  load.loader = new (c()) UrlLoader(hostPtr.get(), load.stream);
  load.loader->open(ParsedUrl(r.url.c_str(), nullptr, false), nullptr, 0, r.kind, 2, true, nullptr, 9);
  ASSERT_TRUE(load.loader->start());
  ASSERT_TRUE(testing::eventually([&] {
    player.deliverQueuedMessages();
    return load.loader->consumer() && load.loader->consumer()->bytesLoaded == 2;
  }));
  list.stopStreamsOfPlayer(&player);
  EXPECT_TRUE(load.loader->closed());
  EXPECT_EQ(host().events.back(), "onLoadError:LoadNeverCompleted(200)");
  EXPECT_TRUE(testing::eventually([&] { return load.stream->releasable(); }));
  list.sweep(&player);
}

// A stream closed by whoever closes it (a closing player closes all its
// targets, the load still open) cancels its exchange: its events would be
// dropped. Waiting for its work ends only once the transfer thread has made
// its last touch, so a sweep right after releases it.
TEST_F(NetworkStreamTest, ClosingAStreamCancelsItsExchange) {
  LoopbackServer server([](const ReceivedRequest&, LoopbackConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab");
    c.stall(30000);
  });
  Load load(c());
  load.stream = new NetworkLoadStream(&player, c());
  load.loader = new (c()) UrlLoader(hostPtr.get(), load.stream);
  load.loader->open(ParsedUrl(server.url("/m").c_str(), nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true,
                    nullptr, 9);
  ASSERT_TRUE(load.loader->start());
  ASSERT_TRUE(testing::eventually([&] {
    player.deliverQueuedMessages();
    return load.loader->consumer() && load.loader->consumer()->bytesLoaded == 2;
  }));
  load.stream->close();
  load.stream->waitForWork(10000, 10000);
  EXPECT_TRUE(load.stream->releasable());
  EXPECT_FALSE(load.loader->closed());  // the load hears of it when the player stops it
  load.loader->onError();  // before the stream goes: this loader reaches it directly
  list.sweep(&player);
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
}  // namespace tq
