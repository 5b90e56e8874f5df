#include "netbase/loader/url_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "netbase/loader/test_support.h"
#include "platform/threads/test_support.h"

namespace tq {
namespace {

using testing::InMemoryStream;
using testing::RecordingLoaderHost;
using testing::ScriptedResponse;

std::string loaderText(const GlintString& s) { return s.text() ? s.text() : ""; }

class UrlLoaderTest : public testing::CollectorTest {
 protected:
  // Runs one load; returns the consumer (kept alive by the caller's stack).
  struct Run {
    GCRoot<UrlLoader> loader;
    GCRoot<LoadConsumer> consumer;
    bool played;
    explicit Run(Collector* c) : loader(c), consumer(c), played(false) {}
  };
  void load(Run& run, RecordingLoaderHost& host, InMemoryStream& stream, const char* url, int32_t holderKind,
            bool listener, int32_t kind = kRequestBufferingMode0) {
    run.loader = new (c()) UrlLoader(&host, &stream);
    run.loader->open(ParsedUrl(url, nullptr, false), nullptr, 0, kind, holderKind, listener, nullptr, 9);
    if (!run.loader->start()) return;
    run.loader->createConsumer();
    run.consumer = run.loader->consumer();
    run.played = stream.play(url);
  }
};

TEST_F(UrlLoaderTest, LocalAndNetworkOrdersDeliverTheBytes) {
  for (bool network : {false, true}) {
    RecordingLoaderHost host(c());
    ScriptedResponse r;
    r.networkOrder = network;
    r.status = network ? 200 : 0;
    r.chunks = {"abc", "", "defg"};
    InMemoryStream stream(r);
    Run run(c());
    load(run, host, stream, network ? "http://h/m.qpv" : "app:/m.qpv", 2, true);
    ASSERT_TRUE(run.played);
    auto* buffered = static_cast<BufferingLoadConsumer*>(run.consumer.get());
    ASSERT_TRUE(buffered);
    EXPECT_EQ(buffered->data, "abcdefg");
    EXPECT_TRUE(buffered->finished && buffered->succeeded);
    EXPECT_EQ(buffered->expectedLength, 7);
    // Finishing clears the loader's pointer; the consumer is the collector's.
    EXPECT_EQ(run.loader->consumer(), nullptr);
    EXPECT_TRUE(run.loader->closed());
    EXPECT_EQ(stream.stops, 1);
    EXPECT_EQ(host.events.front(), "onLoadStart(0)");
    EXPECT_EQ(host.events.back(), std::string("onLoadComplete(") + (network ? "200" : "0") + ")");
  }
}

// Each load has its own number, from 1 up in the order loads are made;
// while the host records, every data delivery and the completion are spans
// valued with it (an error ends the load without one), and while it does
// not nothing is asked of it beyond the start.
TEST_F(UrlLoaderTest, DataAndCompletionAreSpansOfTheLoadsNumber) {
  struct SpanHost final : RecordingLoaderHost {
    using RecordingLoaderHost::RecordingLoaderHost;
    bool recording = true;
    uint64_t clock = 0;
    std::vector<std::string> spans;
    uint64_t spanStart() override { return recording ? ++clock : 0; }
    void loadSpan(const char* name, uint64_t start, uint32_t id) override {
      spans.push_back(std::string(name) + " " + std::to_string(id) + " @" + std::to_string(start));
    }
  };
  SpanHost host(c());
  ScriptedResponse good;
  good.chunks = {"ab", "cd"};
  ScriptedResponse broken = good;
  broken.error = true;
  InMemoryStream first(good), second(broken), third(good);
  Run a(c()), b(c()), quiet(c());
  load(a, host, first, "app:/a.txt", 2, true);
  load(b, host, second, "app:/b.txt", 2, true);
  host.recording = false;
  load(quiet, host, third, "app:/c.txt", 2, true);
  ASSERT_TRUE(a.played && b.played && quiet.played);
  const uint32_t id = a.loader->id();
  EXPECT_GE(id, 1u);
  EXPECT_EQ(b.loader->id(), id + 1);
  EXPECT_EQ(quiet.loader->id(), id + 2);
  const std::string n = std::to_string(id), m = std::to_string(id + 1);
  EXPECT_EQ(host.spans, (std::vector<std::string>{".network.loader.receive " + n + " @1",
                                                  ".network.loader.receive " + n + " @2",
                                                  ".network.loader.close " + n + " @3",
                                                  ".network.loader.receive " + m + " @4",
                                                  ".network.loader.receive " + m + " @5"}));
}

TEST_F(UrlLoaderTest, RedirectsCarryTheQueryAndAreChecked) {
  RecordingLoaderHost host(c());
  ScriptedResponse r;
  r.networkOrder = true;
  r.finalUrl = "http://h/other/path?y=2";
  r.chunks = {"x"};
  InMemoryStream stream(r);
  Run run(c());
  load(run, host, stream, "http://h/a?x=1", 1, false);
  EXPECT_EQ(loaderText(run.consumer->url.url), "http://h/other/path?x=1");
  ASSERT_EQ(host.checked.size(), 1u);
  EXPECT_EQ(host.checked[0], "http://h/other/path?x=1");

  // A refused check fails the load, the consumer told first.
  RecordingLoaderHost refusing(c());
  refusing.accessVerdict = 0;
  refusing.noteRefusals = true;
  InMemoryStream stream2(r);
  Run run2(c());
  load(run2, refusing, stream2, "http://h/a?x=1", 4, true);
  EXPECT_FALSE(run2.played);
  EXPECT_TRUE(run2.loader->closed());
  EXPECT_FALSE(run2.consumer->succeeded);
  ASSERT_GE(refusing.events.size(), 2u);
  EXPECT_EQ(refusing.events.end()[-2], "redirect refused: http://h/other/path?x=1 url");
  EXPECT_EQ(refusing.events.back(), "onLoadError:LoadNeverCompleted(200)");
}

TEST_F(UrlLoaderTest, CompletionWaitsForAPendingCheck) {
  for (bool allowed : {true, false}) {
    RecordingLoaderHost host(c());
    host.accessVerdict = -1;
    host.noteRefusals = true;
    ScriptedResponse r;
    r.networkOrder = true;
    r.chunks = {"data"};
    InMemoryStream stream(r);
    Run run(c());
    load(run, host, stream, "http://h/d.xml", 1, false);
    ASSERT_TRUE(run.played);
    // The response has ended, but completion waits on the check.
    EXPECT_FALSE(run.consumer->finished);
    EXPECT_TRUE(run.consumer->completionPending);
    run.loader->onRedirectChecked(allowed, "not permitted");
    EXPECT_TRUE(run.consumer->finished);
    EXPECT_EQ(run.consumer->succeeded, allowed);
    // A refusal is told to the target and the consumer before the load
    // fails.
    bool told = false, consumerTold = false;
    for (const std::string& e : host.events) {
      told |= e == "refuse:not permitted";
      consumerTold |= e == "redirect refused: http://h/d.xml url";
    }
    EXPECT_EQ(told, !allowed);
    EXPECT_EQ(consumerTold, !allowed);
    EXPECT_TRUE(run.loader->closed());
  }
}

// What arrives while the URL the load went on at is still being checked
// reaches neither the consumer nor the listener: once the check allows it,
// in its order and before what comes later; a refusal drops it.
TEST_F(UrlLoaderTest, DataWaitsForAPendingCheck) {
  auto bytes = [](const char* s) { return reinterpret_cast<const uint8_t*>(s); };
  for (bool allowed : {true, false}) {
    RecordingLoaderHost host(c());
    host.accessVerdict = -1;
    InMemoryStream stream{ScriptedResponse{}};
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&host, &stream));
    loader->open(ParsedUrl("http://h/a", nullptr, false), nullptr, 0, kRequestBufferingMode0, 1, true, nullptr, 9);
    ASSERT_TRUE(loader->start());
    loader->notifyOpened();
    loader->onResponse(16, 200);
    ASSERT_TRUE(loader->onUrl("http://other.example/b"));
    GCRoot<LoadConsumer> consumer(c(), loader->consumer());
    auto* buffered = static_cast<BufferingLoadConsumer*>(consumer.get());
    ASSERT_TRUE(buffered && buffered->waitingForCheck);
    loader->onData(bytes("held "), 5);
    loader->onData(bytes("first, "), 7);
    EXPECT_EQ(buffered->data, "");
    EXPECT_EQ(host.events, std::vector<std::string>{"onLoadStart(0)"});
    loader->onRedirectChecked(allowed, "not permitted");
    loader->onData(bytes("then"), 4);
    loader->onComplete();
    EXPECT_TRUE(buffered->finished);
    EXPECT_EQ(buffered->succeeded, allowed);
    EXPECT_TRUE(loader->closed());
    if (allowed) {
      EXPECT_EQ(buffered->data, "held first, then");
      EXPECT_EQ(host.events, (std::vector<std::string>{"onLoadStart(0)", "onLoadProgress", "onLoadProgress",
                                                       "onLoadComplete(200)"}));
    } else {
      EXPECT_EQ(buffered->data, "");
      EXPECT_EQ(host.events, (std::vector<std::string>{"onLoadStart(0)", "refuse:not permitted",
                                                       "onLoadError:LoadNeverCompleted(200)"}));
    }
  }
}

// Script URLs and climbing URLs never reach a stream, or stop it when the
// stream reports them.
TEST_F(UrlLoaderTest, RefusedUrlsEndInOnError) {
  const char* refused[] = {"app:/..%2f..%2fetc/passwd", "app:/a/%2e%2e/%2e%2e/x", "file:///opt/App/../../x",
                           "javascript:alert(1)"};
  for (const char* url : refused) {
    RecordingLoaderHost host(c());
    InMemoryStream stream(ScriptedResponse{});
    Run run(c());
    load(run, host, stream, url, 2, true);
    EXPECT_EQ(stream.starts, 0) << url;
    EXPECT_TRUE(run.loader->closed()) << url;
    EXPECT_EQ(host.events.back(), "onLoadError:URLNotFound(0)") << url;
  }
  // Reported by the stream after a redirect.
  for (const char* final : {"app:/a/../../x", "vbscript:x", "app:/a/%C0%AE%C0%AE/%c0%ae%c0%ae/x"}) {
    RecordingLoaderHost host(c());
    ScriptedResponse r;
    r.finalUrl = final;
    r.chunks = {"secret"};
    InMemoryStream stream(r);
    Run run(c());
    load(run, host, stream, "app:/m.qpv", 2, false);
    EXPECT_FALSE(run.played) << final;
    EXPECT_TRUE(run.loader->closed()) << final;
    ASSERT_TRUE(run.consumer.get()) << final;
    EXPECT_EQ(run.consumer->bytesLoaded, 0) << final;
    EXPECT_FALSE(run.consumer->succeeded) << final;
  }
}

// The requesting context's rules for a reported URL: local file reading
// turned off, file URLs forbidden to remote content (trace detail 51), the
// settings manager's pages for its own host only; what passes is marked
// redirected, and changed when it is not the requested URL.
TEST_F(UrlLoaderTest, HolderRulesForReportedUrls) {
  struct Row {
    const char* name;
    const char* requested;
    const char* final;  // "" for the requested URL
    int32_t holderKind;
    LoadContextFacts facts;
    bool loads;
    int traceDetail;  // -1: no trace
  };
  auto facts = [](bool noLocal, bool noFile, const char* context, const char* manager) {
    LoadContextFacts f;
    f.localFileReadDisabled = noLocal;
    f.fileUrlForbidden = noFile;
    f.contextUrl = context;
    f.settingsManagerUrl = manager;
    return f;
  };
  const char* kManager = "http://Settings.Example/manager/";
  const Row rows[] = {
      {"no rules", "file:///m/a.txt", "", 2, facts(false, false, "", ""), true, -1},
      {"local reading off: file", "file:///m/a.txt", "", 2, facts(true, false, "", ""), false, -1},
      {"local reading off: app", "app:/a.txt", "", 1, facts(true, false, "", ""), false, -1},
      {"local reading off: app-storage", "app-storage:/a.txt", "", 3, facts(true, false, "", ""), false, -1},
      {"local reading off: network", "http://h/a.txt", "", 2, facts(true, false, "", ""), true, -1},
      {"file forbidden", "file:///m/a.txt", "", 2, facts(false, true, "", ""), false, 51},
      {"file forbidden, kind 3", "file:///m/a.txt", "", 3, facts(false, true, "", ""), false, 51},
      {"file forbidden, app URL", "app:/a.txt", "", 2, facts(false, true, "", ""), true, -1},
      {"file forbidden, kind 1 not asked", "file:///m/a.txt", "", 1, facts(false, true, "", ""), true, -1},
      {"manager page, other host", "http://h/a", "http://settings.example/Manager/x", 2,
       facts(false, false, "http://evil.example/m.qpv", kManager), false, -1},
      {"manager page, no host", "http://h/a", "http://settings.example/manager/x", 2,
       facts(false, false, "file:///m.qpv", kManager), false, -1},
      {"manager page, own host", "http://h/a", "http://settings.example/manager/x", 2,
       facts(false, false, "http://SETTINGS.example/m.qpv", kManager), true, -1},
      {"manager host, other path", "http://h/a", "http://settings.example/elsewhere", 2,
       facts(false, false, "http://evil.example/m.qpv", kManager), true, -1},
      {"manager page, kind 1", "http://h/a", "http://settings.example/manager/x", 1,
       facts(false, false, "http://evil.example/m.qpv", kManager), true, -1},
  };
  for (const Row& row : rows) {
    RecordingLoaderHost host(c());
    host.facts = row.facts;
    ScriptedResponse r;
    r.networkOrder = std::string(row.requested).rfind("http", 0) == 0;
    r.finalUrl = row.final;
    r.chunks = {"data"};
    InMemoryStream stream(r);
    Run run(c());
    load(run, host, stream, row.requested, row.holderKind, false);
    ASSERT_TRUE(run.consumer.get()) << row.name;
    EXPECT_EQ(run.consumer->succeeded, row.loads) << row.name;
    EXPECT_EQ(run.consumer->bytesLoaded, row.loads ? 4 : 0) << row.name;
    EXPECT_TRUE(run.loader->closed()) << row.name;
    if (row.traceDetail < 0) {
      EXPECT_TRUE(host.details.empty()) << row.name;
    } else {
      ASSERT_EQ(host.details.size(), 1u) << row.name;
      EXPECT_EQ(host.details[0], row.traceDetail) << row.name;
    }
    bool marked = row.loads && (row.holderKind == 2 || row.holderKind == 3);
    EXPECT_EQ(run.consumer->redirected, marked) << row.name;
    EXPECT_EQ(run.consumer->urlChanged, marked && *row.final) << row.name;
  }
  // Loads without a holder never ask.
  RecordingLoaderHost host(c());
  host.facts.localFileReadDisabled = true;
  InMemoryStream stream(ScriptedResponse{});
  Run run(c());
  load(run, host, stream, "file:///m/a.txt", 0, false);
  EXPECT_EQ(host.factQueries, 0);
  EXPECT_TRUE(run.consumer->succeeded);
}

// An explicit URL is what the consumer reports (resolved against the
// requesting context when the consumer is made, as given after the URL is
// reported); the load still fetches, continues and checks its own URL. The
// base movie URL becomes the consumer's third URL only when it differs
// from the first URL's text.
TEST_F(UrlLoaderTest, ExplicitAndBaseUrls) {
  struct Row {
    const char* explicitUrl;
    const char* baseMovie;
    const char* madeUrl;  // the consumer's URL when it is made
    const char* finalUrl;  // after onUrl
    const char* baseUrl;
  } rows[] = {
      {"", "", "http://h/a?x=1", "http://h/b?x=1", ""},
      {"shown.txt", "", "http://ctx.example/dir/shown.txt", "shown.txt", ""},
      {"", "http://h/a?x=1", "http://h/a?x=1", "http://h/b?x=1", ""},
      {"", "movie.qpv", "http://h/a?x=1", "http://h/b?x=1", "http://ctx.example/dir/movie.qpv"},
  };
  for (const Row& row : rows) {
    RecordingLoaderHost host(c());
    host.resolveBase = "http://ctx.example/dir/m.qpv";
    host.baseMovie = row.baseMovie;
    ScriptedResponse r;
    r.networkOrder = true;
    r.finalUrl = "http://h/b?y=2";
    r.chunks = {"z"};
    InMemoryStream stream(r);
    Run run(c());
    run.loader = new (c()) UrlLoader(&host, &stream);
    run.loader->open(ParsedUrl("http://h/a?x=1", nullptr, false), nullptr, 0, kRequestBufferingMode0, 1, false,
                     nullptr, 9);
    run.loader->setExplicitUrl(row.explicitUrl);
    ASSERT_TRUE(run.loader->start());
    run.loader->createConsumer();
    run.consumer = run.loader->consumer();
    ASSERT_TRUE(run.consumer.get());
    EXPECT_EQ(loaderText(run.consumer->url.url), row.madeUrl) << row.explicitUrl << row.baseMovie;
    EXPECT_EQ(loaderText(run.consumer->requestedUrl.url), *row.explicitUrl ? row.madeUrl : "http://h/a?x=1");
    EXPECT_EQ(run.consumer->explicitUrl, *row.explicitUrl != 0);
    EXPECT_EQ(loaderText(run.consumer->baseUrl.url), row.baseUrl) << row.baseMovie;
    ASSERT_TRUE(stream.play("http://h/a?x=1"));
    EXPECT_EQ(loaderText(run.consumer->url.url), row.finalUrl) << row.explicitUrl;
    // Checks and the access decision see the fetched URL.
    ASSERT_EQ(host.checked.size(), 1u);
    EXPECT_EQ(host.checked[0], "http://h/b?x=1");
    EXPECT_TRUE(run.consumer->succeeded);
  }
  // A climbing explicit URL fails the load like a climbing fetched one.
  RecordingLoaderHost host(c());
  InMemoryStream stream(ScriptedResponse{});
  Run run(c());
  run.loader = new (c()) UrlLoader(&host, &stream);
  run.loader->open(ParsedUrl("app:/m.txt", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, false, nullptr, 9);
  run.loader->setExplicitUrl("app:/a/%2e%2e/%2e%2e/x");
  ASSERT_TRUE(run.loader->start());
  EXPECT_FALSE(stream.play("app:/m.txt"));
  EXPECT_TRUE(run.loader->closed());
}

// "onHTTPStatus" is due only for data loads (0x80) of movies of version 8
// and above, without a listener, not from a file; on completion and on
// failure alike.
TEST_F(UrlLoaderTest, HttpStatusOnlyForDataLoadsOfNewerMovies) {
  struct Row {
    const char* url;
    int32_t version;
    int32_t kind;
    bool listener;
    bool error;
    bool called;
  } rows[] = {
      {"http://h/d.xml", 8, 0x80, false, false, true},
      {"http://h/d.xml", 8, 0x80, false, true, true},
      {"http://h/d.xml", 7, 0x80, false, false, false},
      {"http://h/d.xml", 9, 0x2000, false, false, false},
      {"http://h/d.xml", 9, 0x80, true, false, false},
      {"file:///tmp/d.xml", 9, 0x80, false, false, false},
  };
  for (const Row& row : rows) {
    RecordingLoaderHost host(c());
    ScriptedResponse r;
    r.networkOrder = true;
    r.status = 403;
    r.error = row.error;
    InMemoryStream stream(r);
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&host, &stream));
    loader->open(ParsedUrl(row.url, nullptr, false), nullptr, 0, row.kind, 0, row.listener, nullptr, row.version);
    ASSERT_TRUE(loader->start());
    stream.play(row.url);
    bool called = false;
    for (const std::string& e : host.events) called |= e == "onHTTPStatus(403)";
    EXPECT_EQ(called, row.called) << row.url << " v" << row.version << " kind " << row.kind;
  }
}

TEST_F(UrlLoaderTest, ResponseHeadersReachTheConsumer) {
  RecordingLoaderHost host(c());
  InMemoryStream stream(ScriptedResponse{});
  GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&host, &stream));
  loader->open(ParsedUrl("http://h/d", nullptr, false), nullptr, 0, kRequestBufferingMode0, 0, false, nullptr, 9);
  // Kept before the consumer exists: it gets them when it is made.
  loader->keepResponseHeaders("Content-Type: text/xml\r\nX-A: 1", 200);
  loader->createConsumer();
  ASSERT_TRUE(loader->consumer());
  std::string value;
  EXPECT_TRUE(loader->consumer()->responseHeaders.findHeaderValue("x-a", value));
  EXPECT_EQ(value, "1");
  // Replaced later: the consumer's copy follows.
  loader->keepResponseHeaders("X-B: 2\r\n", 200);
  EXPECT_EQ(std::string(loader->consumer()->responseHeaders.text()), "X-B: 2\r\n");
  EXPECT_EQ(loader->status(), 200);
}

TEST_F(UrlLoaderTest, UploadBodiesNeedABodyAndAContentType) {
  struct Row {
    const char* body;
    const char* headerText;
    bool unsafe;
    bool expected;
    const char* asked;  // what the upload test saw, "" when not asked
  } rows[] = {
      {nullptr, "multipart/form-data; boundary=x", true, false, ""},
      {"a=1", nullptr, true, false, ""},
      {"a=1", "", true, false, ""},
      {"--x\r\n", "multipart/form-data; boundary=x\r\nX-A: 1", true, true, "multipart/form-data; boundary=x|--x\r\n"},
      {"a=1", "application/x-www-form-urlencoded", false, false, "application/x-www-form-urlencoded|a=1"},
  };
  for (const Row& row : rows) {
    RecordingLoaderHost host(c());
    host.unsafeUpload = row.unsafe;
    InMemoryStream stream(ScriptedResponse{});
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&host, &stream));
    loader->open(ParsedUrl("http://h/up", nullptr, false), row.body, row.body ? -1 : 0, 0, 0, false, "POST", 9,
                 row.headerText);
    EXPECT_EQ(loader->hasUploadBody(), row.expected) << (row.body ? row.body : "(none)");
    EXPECT_EQ(host.uploadTests.empty() ? std::string() : host.uploadTests[0], row.asked);
  }
}

TEST_F(UrlLoaderTest, StatusErrorsAndLateCallbacks) {
  // 404 before any successful response: URLNotFound; after onLoadStart:
  // LoadNeverCompleted.
  {
    RecordingLoaderHost host(c());
    ScriptedResponse r;
    r.networkOrder = true;
    r.status = 404;
    InMemoryStream stream(r);
    Run run(c());
    load(run, host, stream, "http://h/missing", 2, true);
    EXPECT_EQ(host.events, std::vector<std::string>{"onLoadError:URLNotFound(404)"});
  }
  {
    RecordingLoaderHost host(c());
    ScriptedResponse r;
    r.networkOrder = true;
    InMemoryStream stream(r);
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&host, &stream));
    loader->open(ParsedUrl("http://h/m", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 9);
    ASSERT_TRUE(loader->start());
    loader->notifyOpened();
    loader->onResponse(10, 200);
    loader->onResponse(10, 404);
    loader->onComplete();
    EXPECT_EQ(host.events.back(), "onLoadError:LoadNeverCompleted(404)");
    // Data after close is ignored; onError after onComplete only releases.
    size_t events = host.events.size();
    loader->onData(reinterpret_cast<const uint8_t*>("late"), 4);
    loader->onError();
    EXPECT_EQ(host.events.size(), events);
    EXPECT_TRUE(loader->request().released());
  }
  // Without a consumer the data is dropped and the load still ends.
  {
    RecordingLoaderHost host(c());
    host.makeConsumers = false;
    ScriptedResponse r;
    r.status = 0;
    r.chunks = {"abc"};
    InMemoryStream stream(r);
    Run run(c());
    load(run, host, stream, "app:/m.qpv", 2, true);
    EXPECT_TRUE(run.played);
    EXPECT_EQ(run.consumer.get(), nullptr);
    EXPECT_EQ(host.events.back(), "onLoadComplete(0)");
  }
  // A data load without a consumer fails, so its script hears of it.
  {
    RecordingLoaderHost host(c());
    host.makeConsumers = false;
    ScriptedResponse r;
    r.networkOrder = true;
    r.chunks = {"abc"};
    InMemoryStream stream(r);
    Run run(c());
    load(run, host, stream, "http://h/vars.txt", 2, true, kRequestDataLoad);
    EXPECT_TRUE(run.loader->closed());
    ASSERT_GE(host.events.size(), 2u);
    EXPECT_EQ(host.events[0], "no consumer");
    EXPECT_EQ(host.events[1], "onLoadError:URLNotFound(0)");
    EXPECT_EQ(stream.stops, 1);
  }
  // While the player aborts, arriving data is dropped.
  {
    RecordingLoaderHost host(c());
    host.aborting = true;
    ScriptedResponse r;
    r.chunks = {"abc"};
    InMemoryStream stream(r);
    Run run(c());
    load(run, host, stream, "app:/m.qpv", 2, false);
    ASSERT_TRUE(run.consumer.get());
    EXPECT_EQ(run.consumer->bytesLoaded, 0);
  }
}

// Finished consumers are left to the collector and the loader never keeps a
// pointer to one: collections after the load read nothing freed.
TEST_F(UrlLoaderTest, FinishedConsumersBelongToTheCollector) {
  c()->setVerifyHeap(true);
  RecordingLoaderHost host(c());
  GCRoot<UrlLoader> keep(c());
  testing::inFreshFrame([&] {
    ScriptedResponse r;
    r.chunks = {std::string(5000, 'a'), std::string(70000, 'b')};
    InMemoryStream stream(r);
    keep = new (c()) UrlLoader(&host, &stream);
    keep->open(ParsedUrl("app:/big.bin", nullptr, false), nullptr, 0, kRequestBufferingMode0, 0, false, nullptr, 9);
    keep->start();
    stream.play("app:/big.bin");
  });
  EXPECT_EQ(keep->consumer(), nullptr);
  testing::wipeStack();
  c()->collect(false);
  c()->collect(false);
  EXPECT_TRUE(keep->closed());
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Through the real message queue: events of a closed stream are dropped,
// and stopping the player's streams fails a load in flight.
TEST_F(UrlLoaderTest, EventsArriveThroughTheMessageQueue) {
  AsyncMessageTargetList list;
  testing::FakePlayer player(list);
  RecordingLoaderHost host(c());
  {
    auto* stream = new testing::QueuedTestStream(&player, c());
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&host, stream));
    loader->open(ParsedUrl("http://h/a?x=1", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 9);
    ASSERT_TRUE(loader->start());
    ScriptedResponse r;
    r.networkOrder = true;
    r.finalUrl = "http://h/b?y=2";
    r.chunks = {"ab", "cd"};
    stream->post(r, "http://h/a?x=1");
    EXPECT_EQ(host.events.size(), 0u);  // nothing runs before delivery
    player.deliverQueuedMessages();
    EXPECT_TRUE(loader->closed());
    EXPECT_TRUE(stream->closed());
    EXPECT_EQ(host.events.back(), "onLoadComplete(200)");
    // Data posted after the close never reaches the loader.
    size_t events = host.events.size();
    stream->post(r, "http://h/a?x=1");
    player.deliverQueuedMessages();
    EXPECT_EQ(host.events.size(), events);
  }
  {
    auto* stream = new testing::QueuedTestStream(&player, c());
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(&host, stream));
    loader->open(ParsedUrl("app:/m.qpv", nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 9);
    ASSERT_TRUE(loader->start());
    ScriptedResponse r;
    r.status = 0;
    r.chunks = {"x"};
    stream->post(r, "app:/m.qpv");
    list.stopStreamsOfPlayer(&player);  // player shutdown
    EXPECT_TRUE(loader->closed());
    EXPECT_EQ(host.events.back(), "onLoadError:URLNotFound(0)");
    player.deliverQueuedMessages();  // the queued events are dropped
    EXPECT_EQ(host.events.back(), "onLoadError:URLNotFound(0)");
  }
  list.sweep(&player);
}

}  // namespace
}  // namespace tq
