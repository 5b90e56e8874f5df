#include "player/core/player/url_requests.h"

#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "player/core/player/player_test_support.h"

namespace tq {
namespace {

// Covers the pure text helpers, which need no collector or list. The level numbers include one
// with too many digits for an int32_t, which must give -1 rather than a wrapped value, and one
// with a letter after its digits, which is no level either.
TEST(UrlRequestText, LinksLevelsAndKinds) {
  struct Link {
    const char* url;
    bool link;
    const char* function;
    bool hasArgument;
    const char* argument;
  };
  // Only the first comma separates, so "go,a,b,c" keeps "a,b,c" as a single argument. "go," and
  // "go" both leave the argument text empty, and hasArgument is what tells them apart. The prefix
  // counts only at the start, after white space, so the http URL that contains it is no link.
  for (Link c : {Link{"asfunction:go,a,b,c", true, "go", true, "a,b,c"},
                 {"  AsFunction:go", true, "go", false, ""},
                 {"asfunction:go,", true, "go", true, ""},
                 {"http://x/asfunction:go", false, "", false, ""},
                 {"asfunction", false, "", false, ""}}) {
    std::string f, a;
    bool has = false;
    EXPECT_EQ(parseAsFunctionLink(c.url, &f, &a, &has), c.link) << c.url;
    if (!c.link) continue;
    EXPECT_EQ(f, c.function) << c.url;
    EXPECT_EQ(has, c.hasArgument) << c.url;
    EXPECT_EQ(a, c.argument) << c.url;
  }
  EXPECT_EQ(levelNumberFromPath("_level0"), 0);
  EXPECT_EQ(levelNumberFromPath("_LEVEL12"), 12);
  EXPECT_EQ(levelNumberFromPath("_level"), -1);
  EXPECT_EQ(levelNumberFromPath("_level1a"), -1);
  EXPECT_EQ(levelNumberFromPath("_level99999999999"), -1);
}

// Turns handler calls into log lines and gives verdicts a test can steer through the request
// itself: a URL containing "denied" is refused, a target "lost" does not resolve, and a multipart
// body needs permission.
class Recorder final : public UrlRequestHandler {
 public:
  // Contexts are compared by address alone. The ints blocked and clip serve as distinct
  // identities, and their values are never read.
  bool linksBlocked(const void* context) override { return context == &blocked; }
  void callLink(PlayerUrlRequest&, const std::string& f, const std::string* a) override {
    // A null argument and an empty one both print as "()", so this log cannot tell them apart; the
    // parsing test does that through hasArgument.
    log.push_back("link " + f + (a ? "(" + *a + ")" : "()"));
    // Runs while the list is still being processed, which lets a test queue a request from inside
    // a link call.
    if (requeue) requeue();
  }
  // A request without a target also gets the clip context, which is why the targetless send is
  // logged as a load with "clip".
  const void* loadContext(PlayerUrlRequest& r) override { return r.hasTarget && r.target == "lost" ? nullptr : &clip; }
  int checkUrlAccess(const std::string& url, const void*, int kind) override {
    log.push_back("check " + url + " " + std::to_string(kind));
    return url.find("denied") == std::string::npos ? 1 : 0;
  }
  bool bodyNeedsPermission(const std::string& type, const std::vector<uint8_t>&) override {
    return type == "multipart/form-data";
  }
  void traceSecurityViolation(PlayerUrlRequest&, const std::string& url) override {
    log.push_back("violation " + url);
  }
  void startAccessCheck(std::unique_ptr<PlayerUrlRequest> r, const void*, const std::string& url) override {
    log.push_back("access-check " + url);
    // Ownership ends up here, so the request outlives processing and a test can count those handed
    // over.
    held.push_back(std::move(r));
  }
  void startLoad(PlayerUrlRequest& r, const void* context, const std::string& url) override {
    // "own" stands for any context other than the one loadContext returns; processing passes the
    // request's own context when the target does not resolve.
    log.push_back(std::string("load ") + url + (context == &clip ? " clip" : " own"));
  }
  void navigate(PlayerUrlRequest&, const std::string& url) override { log.push_back("navigate " + url); }
  void reportRefusal(PlayerUrlRequest& r) override {
    // Only kVariables logs "onData" here. An XML request would log "onLoadError", so a test that
    // refuses one needs this condition extended first.
    log.push_back(r.dataKind == PlayerUrlRequest::kVariables ? "onData" : "onLoadError");
  }

  int blocked = 0, clip = 0;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<PlayerUrlRequest>> held;
  std::function<void()> requeue;
};

class UrlRequestTest : public testing::CollectorTest {
 protected:
  // Links are allowed by default, so a test of a refused link must clear the flag itself. Leaving
  // out the target keeps hasTarget false, which differs from passing an empty target.
  std::unique_ptr<PlayerUrlRequest> request(const std::string& url, const char* target = nullptr) {
    auto r = std::make_unique<PlayerUrlRequest>(c());
    r->url = url;
    if (target) {
      r->hasTarget = true;
      r->target = target;
    }
    r->context = &own_;
    r->asfunctionAllowed = true;
    return r;
  }
  int own_ = 0;
  int dataObject_ = 0;
  UrlRequestList list_;
  Recorder handler_;
};

TEST_F(UrlRequestTest, ProcessingRoutesEveryKindOfRequest) {
  list_.queue(request("asfunction:show,a,b"));
  auto blocked = request("asfunction:hidden");
  blocked->context = &handler_.blocked;  // links forbidden for its content
  list_.queue(std::move(blocked));
  auto notAllowed = request("asfunction:nope");
  notAllowed->asfunctionAllowed = false;
  list_.queue(std::move(notAllowed));
  list_.queue(request("http://h/level.movie", "_level1"));
  list_.queue(request("http://h/nowhere"));  // no target, no data object: dropped
  auto vars = request("http://h/denied.txt");
  // The data object makes this a data load, giving access kind 2 without a target, and kVariables
  // makes the refusal arrive as "onData".
  vars->dataObject = &dataObject_;
  vars->dataKind = PlayerUrlRequest::kVariables;
  list_.queue(std::move(vars));
  list_.queue(request("http://h/denied.movie", "clip"));
  auto upload = request("http://h/up", "_level0");
  // The URL itself passes the check. The body type then causes the refusal, so the log shows a
  // check, a violation and an error, but no load.
  upload->contentType = "multipart/form-data";
  upload->postData = {1};
  list_.queue(std::move(upload));
  auto checked = request("http://h/checked", "clip");
  // 0x40 puts the request among the loads and 0x80 lies within the mask 0x7884, so its access kind
  // is 1. With a resolved context, 0x80 then sends it to the access check instead of startLoad.
  checked->flags = 0x80 | 0x40;  // a target path
  list_.queue(std::move(checked));
  auto unresolved = request("http://h/unresolved", "lost");
  unresolved->flags = 0x80 | 0x40;  // no context to check in: loads in its own
  list_.queue(std::move(unresolved));
  list_.queue(request(""));  // no URL
  // An empty URL into a level or a clip unloads it, with nothing to check;
  // into a window, or kept by its target (0x80), it goes unrun.
  list_.queue(request("", "_level2"));
  auto unloadClip = request("", "clip");
  unloadClip->flags = 0x40;
  list_.queue(std::move(unloadClip));
  list_.queue(request("", "results"));
  auto kept = request("", "clip");
  kept->flags = 0x80 | 0x40;
  list_.queue(std::move(kept));
  list_.queue(request("http://h/window", "results"));  // a window name: opened outside
  auto send = request("http://h/send");
  send->discardResponse = true;  // nobody reads the answer, but it is sent
  list_.queue(std::move(send));

  list_.process(&handler_, false);
  // Seventeen requests go in and eleven leave a trace. The two links that may not run, the request
  // with nowhere to go and three of the empty URLs must add no line at all, not even a check. The
  // double space in "load  clip" is the empty URL of an unload.
  EXPECT_EQ(handler_.log, (std::vector<std::string>{
                              "link show(a,b)",
                              "check http://h/level.movie 2",
                              "load http://h/level.movie clip",
                              "check http://h/denied.txt 2",
                              "onData",
                              "check http://h/denied.movie 5",
                              "onLoadError",
                              "check http://h/up 2",
                              "violation http://h/up",
                              "onLoadError",
                              "check http://h/checked 1",
                              "access-check http://h/checked",
                              "check http://h/unresolved 1",
                              "load http://h/unresolved own",
                              "load  clip",
                              "load  clip",
                              "check http://h/window 5",
                              "navigate http://h/window",
                              "check http://h/send 5",
                              "load http://h/send clip",
                          }));
  EXPECT_EQ(handler_.held.size(), 1u);
  EXPECT_TRUE(list_.empty());
}

// Walks the choice of kind: a plain clip name is neither a data nor a level load and gives 5. A
// level, a data object, 0x20 or 0x40 moves it to the load kinds, where a bit of 0x7884 picks 1
// over 2. For example, 0x40 | 0x800 gives 1 because 0x800 is in the mask, while 0x20 alone gives
// 2.
TEST_F(UrlRequestTest, AccessKinds) {
  struct Case {
    int32_t flags;
    const char* target;
    bool data;
    int kind;
  };
  for (Case c : {Case{0, "clip", false, 5}, {0, "_level3", false, 2}, {0x4, "_level3", false, 1},
                 {0x20, nullptr, false, 2}, {0x40 | 0x800, nullptr, false, 1}, {0, nullptr, true, 2}}) {
    auto r = request("http://h/x", c.target);
    r->flags = c.flags;
    if (c.data) r->dataObject = &dataObject_;
    EXPECT_EQ(urlAccessKind(*r), c.kind) << c.flags << " " << (c.target ? c.target : "-");
  }
}

TEST_F(UrlRequestTest, LaterRequestsWaitAndDiscardRunsNothing) {
  // A link that queues another request: it waits for the next pass.
  handler_.requeue = [this] {
    handler_.requeue = nullptr;
    list_.queue(request("asfunction:second"));
  };
  list_.queue(request("asfunction:first"));
  list_.process(&handler_, false);
  EXPECT_EQ(handler_.log, std::vector<std::string>{"link first()"});
  // The second link was queued during the pass, so it must remain in the list and be absent from
  // the log.
  EXPECT_EQ(list_.size(), 1u);
  list_.queue(request("http://h/x", "_level0"));
  list_.process(&handler_, true);  // closing: deleted, nothing runs or reports
  EXPECT_EQ(handler_.log.size(), 1u);
  EXPECT_TRUE(list_.empty());
  // The limit is exclusive: 8192 characters are refused and 8191 accepted, even with no admission
  // set.
  EXPECT_FALSE(list_.queue(request(std::string(8192, 'a'))));
  EXPECT_TRUE(list_.queue(request(std::string(8191, 'a'))));
  list_.process(nullptr, false);  // no handler: dropped
  EXPECT_TRUE(list_.empty());
}

// Answers the admission questions from plain fields, so a test can change the version or the bound
// object between stages without rebuilding the list.
class TestAdmission final : public UrlQueueAdmission {
 public:
  int32_t governingVersion() const override { return version; }
  // rfind with position 0 can match only at the start, so this is a prefix test.
  bool refusesLocalRead(const PlayerUrlRequest& r) override { return r.url.rfind("file:", 0) == 0; }
  bool contextHasBoundObject(const PlayerUrlRequest& r) override { return bound; }
  bool namesExistingTarget(const std::string& window) override { return window == "clipName"; }
  int32_t version = 9;
  bool bound = false;
};

TEST_F(UrlRequestTest, AdmissionReplacesByLevelAndWindowInPlace) {
  TestAdmission admission;
  list_.setAdmission(&admission);
  auto urls = [this] {
    // The queue's order, as processing meets it (this empties the list).
    std::vector<std::string> out;
    // A new recorder for each call keeps lines of an earlier stage out of the result.
    Recorder rec;
    list_.process(&rec, false);
    for (const std::string& line : rec.log)
      if (line.rfind("check ", 0) == 0) out.push_back(line.substr(6, line.rfind(' ') - 6));
    return out;
  };
  auto level = [this](const char* url, int32_t key, int32_t flags = 0) {
    // The target is the same whatever the key, so the tests show that levelKey alone decides a
    // match: keys 2 and 3 do not replace each other.
    auto r = request(url, "_level1");
    r->levelKey = key;
    r->flags = flags;
    return r;
  };
  auto window = [this](const char* url, const char* name, int32_t flags = 0) {
    auto r = request(url, "w");
    r->hasWindowName = true;
    r->windowName = name;
    r->flags = flags;
    return r;
  };

  // Above version 8: a second request for a level or a free window name
  // takes the first one's place; other requests keep their order.
  EXPECT_TRUE(list_.queue(level("http://h/a", 2)));
  EXPECT_TRUE(list_.queue(window("http://h/b", "win")));
  EXPECT_TRUE(list_.queue(level("http://h/c", 3)));
  EXPECT_TRUE(list_.queue(level("http://h/a2", 2)));
  EXPECT_TRUE(list_.queue(window("http://h/b2", "win")));
  EXPECT_TRUE(list_.queue(window("http://h/d", "clipName")));   // names a target: appended
  EXPECT_TRUE(list_.queue(window("http://h/d2", "clipName")));
  EXPECT_TRUE(list_.queue(window("http://h/e", "WIN")));        // names compare exactly
  EXPECT_TRUE(list_.queue(level("http://h/c2", 3)));            // the tail replaced
  EXPECT_TRUE(list_.queue(request("http://h/f", "x")));         // appends after a replaced tail
  // Ten requests leave seven. The replacements a2, b2 and c2 stand in the first three places,
  // where a, b and c were queued, although c2 came after d, d2 and e.
  EXPECT_EQ(urls(), (std::vector<std::string>{"http://h/a2", "http://h/b2", "http://h/c2", "http://h/d",
                                              "http://h/d2", "http://h/e", "http://h/f"}));

  // Version 7: levels replace only for the level-load kinds, windows only for
  // target-path requests; a context with a bound object never replaces.
  admission.version = 7;
  list_.queue(level("http://h/a", 2));
  list_.queue(level("http://h/a2", 2));
  list_.queue(level("http://h/k", 4, 4096));
  list_.queue(level("http://h/k2", 4, 4096));
  list_.queue(window("http://h/w", "win"));
  list_.queue(window("http://h/w2", "win"));
  list_.queue(window("http://h/t", "tp", 64));
  list_.queue(window("http://h/t2", "tp", 64));
  // Eight requests leave six: only the pair with flag 4096 and the pair with flag 64 collapse into
  // their later request.
  EXPECT_EQ(urls(), (std::vector<std::string>{"http://h/a", "http://h/a2", "http://h/k2", "http://h/w",
                                              "http://h/w2", "http://h/t2"}));
  admission.version = 10;
  // Version 10 alone would let the second window request replace the first, so the bound object is
  // the only reason both survive.
  admission.bound = true;
  list_.queue(window("http://h/w", "win"));
  list_.queue(window("http://h/w2", "win"));
  EXPECT_EQ(urls(), (std::vector<std::string>{"http://h/w", "http://h/w2"}));

  // Local reads refused by the player are dropped; the length limit holds.
  EXPECT_FALSE(list_.queue(request("file:///etc/passwd", "_level0")));
  EXPECT_TRUE(list_.empty());
  EXPECT_FALSE(list_.queue(request("http://h/" + std::string(8192 - 9, 'a'), "_level0")));
  EXPECT_TRUE(list_.queue(request("http://h/" + std::string(8191 - 9, 'a'), "_level0")));
  EXPECT_EQ(list_.size(), 1u);
  // The list belongs to the fixture and outlives this local admission, so its raw pointer is taken
  // back before the test body ends.
  list_.setAdmission(nullptr);
}

using testing::PlayerTest;

// Checks the same rules through the player: a queued link runs on a due frame, and closing drops
// the waiting one without a call, so the log stays at one line.
TEST_F(PlayerTest, RequestsRunOnDueFramesAndCloseDiscardsThem) {
  load(24 << 8);
  Recorder handler;
  player_->setUrlRequestHandler(&handler);
  auto make = [&](const char* url) {
    // The request's roots must belong to the player's own collector, not to another one.
    auto r = std::make_unique<PlayerUrlRequest>(player_->collector());
    r->url = url;
    r->asfunctionAllowed = true;
    return r;
  };
  player_->queueUrlRequest(make("asfunction:a"));
  tick(100, 60);
  EXPECT_EQ(handler.log, std::vector<std::string>{"link a()"});
  player_->queueUrlRequest(make("asfunction:b"));
  player_->close();
  EXPECT_EQ(handler.log.size(), 1u);
  EXPECT_TRUE(player_->urlRequests().empty());
}

}  // namespace
}  // namespace tq
