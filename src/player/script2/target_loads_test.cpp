// Script-2 loads into levels and clips (CorePlayer::loadIntoTarget) over a
// writer-made movie with clip "a" on level 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <cstdlib>
#include <vector>

#include "netbase/loader/url_loader.h"
#include "player/core/player/external_calls.h"
#include "player/core/player/script2_loads.h"
#include "player/core/player/url_loading.h"
#include "player/core/runtime/telemetry_span.h"
#include "player/script2/clip_operations.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using script2::Script2Value;
using Target = CorePlayer::LoadTarget;

// A loader record that reports its release.
class WatchedRecord final : public UrlRequestLoaderRecord {
 public:
  explicit WatchedRecord(bool* released) : released_(released) {}
  ~WatchedRecord() override { *released_ = true; }

 private:
  bool* released_;
};

class AllowAll final : public ExternalCallAccessCheck {
 public:
  bool allows(CorePlayer&, SecurityContext*) override { return true; }
};

// A container whose evaluation runs a callback (while the external call is
// in progress).
class EvaluatingContainer final : public testing::StubContainer {
 public:
  std::optional<std::string> containerEvaluate(const char*) override {
    if (during) during();
    return std::nullopt;
  }
  std::optional<std::string> containerRequest(const char*) override { return std::nullopt; }
  void registerContainerCallback(const char*) override {}
  std::function<void()> during;
};

class TargetLoadTest : public testing::ClipTreeTest {
 protected:
  void TearDown() override {
    platform_->container = nullptr;
    testing::ClipTreeTest::TearDown();
  }
  // Runs one load; `released` tells whether its loader record went.
  bool load(const std::string& url, const Target& target, int32_t flags, bool* released = nullptr) {
    bool started = false;
    // A started load keeps its record until the player goes, after this
    // call: the flag it sets lives as long as the fixture.
    bool& dropped = dropped_.emplace_back(false);
    in([&] {
      PlayerUrlRequest r(player_->collector());
      r.url = url;
      r.flags = flags;
      r.loader = std::make_unique<WatchedRecord>(&dropped);
      started = player_->loadIntoTarget(r, target) != nullptr;
      if (released) *released = dropped;
    });
    return started;
  }
  std::deque<bool> dropped_;
  static Target level(double n) {
    Target t;
    t.kind = Target::kLevel;
    t.level = n;
    return t;
  }
  static Target path(const char* p) {
    Target t;
    t.kind = Target::kPath;
    t.path = p;
    return t;
  }
};

TEST_F(TargetLoadTest, UrlsOf4095BytesAndMoreAreRefused) {
  start();
  const std::string base = "app:/";
  EXPECT_TRUE(load(base + std::string(4094 - base.size(), 'm'), level(1), 0));
  bool released = false;
  EXPECT_FALSE(load(base + std::string(4095 - base.size(), 'm'), level(1), 0, &released));
  EXPECT_FALSE(released);  // refused before the target is looked at
  EXPECT_TRUE(load("app:/next.qpv", level(1), 0));
}

// The target text a load sends: level names as written, "/" as the base's
// level root, clip paths of every form as slash paths; level and root
// targets clear the variables-load bit, clip paths keep it.
TEST_F(TargetLoadTest, LoadTargetTextsResolveToLevelsOrSlashPaths) {
  start();
  TimelineThread* a = static_cast<TimelineThread*>(clip()->timeline());
  TimelineThread* inner = nullptr;
  TimelineThread* level3 = nullptr;
  in([&] {
    inner = reinterpret_cast<TimelineThread*>(script2::findTargetTimeline(rt(), nullptr, "_level0.a.Inner"));
    level3 = tree_->replaceLevelWithLoadTarget(3);
  });
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(level3, nullptr);
  struct Case {
    const char* text;
    TimelineThread* clip;
    const char* want;  // null: no target
    bool levelLoad;
  };
  const Case cases[] = {
      {"_level3", a, "_level3", true},
      {"_level7", a, "_level7", true},  // a level not there yet
      {"_glint2", nullptr, "_glint2", true},
      {"_level0", inner, "_level0", true},
      {"/", a, "_level0", true},
      {"/", nullptr, "_level0", true},
      {"/", level3, "_level3", true},
      {"_root", inner, "_level0", true},
      {"Inner", a, "/a/Inner", false},
      {"/a/Inner", nullptr, "/a/Inner", false},
      {"_root.a.Inner", a, "/a/Inner", false},
      {"_level0.a", inner, "/a", false},
      {"..", inner, "/a", false},
      {"_parent", inner, "/a", false},
      {"/a/../a/Inner", a, "/a/Inner", false},
      {"nothing", a, nullptr, false},
      {"a/nothing", nullptr, nullptr, false},
      {"", a, nullptr, false},
      {nullptr, a, nullptr, true},
      {nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    int32_t flags = 0x41;
    std::optional<std::string> got;
    in([&] { got = player_->resolveLoadTarget(c.text, c.clip, &flags); });
    EXPECT_EQ(got.has_value(), c.want != nullptr);
    if (got && c.want) {
      EXPECT_EQ(*got, c.want);
    }
    EXPECT_EQ(flags, c.levelLoad ? 0x01 : 0x41);
  }

  // 10^5 components in each separator form name nothing, in bounded time.
  for (const char* part : {"a/", "a.", "../", "a:", "_parent."}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += part;
    text += "Inner";
    int32_t flags = 0x41;
    std::optional<std::string> got;
    in([&] { got = player_->resolveLoadTarget(text.c_str(), a, &flags); });
    EXPECT_FALSE(got.has_value()) << part;
    EXPECT_EQ(flags, 0x41);
  }
}

TEST_F(TargetLoadTest, AClipTargetIsUnloadedUnlessTheLoadKeepsIt) {
  start();
  CoreDisplayObject* a = clip();
  // A variables load keeps the clip.
  EXPECT_TRUE(load("app:/vars.txt", path("_level0.a"), 0x80 | 0x40));
  EXPECT_EQ(clip(), a);
  // An unknown clip: nothing starts and the record goes.
  bool released = false;
  EXPECT_FALSE(load("app:/m.qpv", path("_level0.nothing"), 0x40, &released));
  EXPECT_TRUE(released);
  EXPECT_EQ(clip(), a);
  // An empty URL under a version-8 root only unloads the clip.
  released = false;
  EXPECT_FALSE(load("", path("_level0.a"), 0x40, &released));
  EXPECT_TRUE(released);
  EXPECT_EQ(clip(), nullptr);
}

TEST_F(TargetLoadTest, AMovieLoadReplacesTheClipItNames) {
  start();
  CoreDisplayObject* old = clip();
  auto* oldTimeline = static_cast<TimelineThread*>(old->timeline());
  setNumber(0, 30);  // _x
  setNumber(6, 50);  // _alpha
  const MATRIX matrix = old->matrix();
  // Nothing serves the URL: the load fails, and the new movie that took
  // the clip's place stays empty.
  EXPECT_TRUE(load("app:/other.qpv", path("_level0.a"), 0x40));
  CoreDisplayObject* now = clip();
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, old);
  EXPECT_TRUE(oldTimeline->destroyed());
  EXPECT_EQ(now->name(), "a");
  EXPECT_EQ(now->depth(), 1);
  EXPECT_EQ(now->matrix().tx, matrix.tx);
  EXPECT_EQ(now->colorTransform().alphaMultiplier, 128);
  EXPECT_EQ(now->firstChild(), nullptr);
  auto* movie = static_cast<TimelineThread*>(now->timeline());
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->movie(), movie);  // its own root
  // Paths name it; its properties are the clip's.
  EXPECT_EQ(text(11), "/a");
  EXPECT_EQ(number(0), 30);
  EXPECT_EQ(number(6), 50);
  // A load into it again replaces it in turn.
  EXPECT_TRUE(load("app:/third.qpv", path("_level0.a"), 0x40));
  ASSERT_NE(clip(), nullptr);
  EXPECT_NE(clip(), now);
  EXPECT_TRUE(movie->destroyed());
}

TEST_F(TargetLoadTest, AnEmptyUrlIntoALevelOnlyUnloadsIt) {
  start();
  bool released = false;
  EXPECT_FALSE(load("", level(2), 0, &released));
  EXPECT_TRUE(released);
  EXPECT_NE(clip(), nullptr);  // level 0 stays
  // A data load with an empty URL still goes to the loader.
  EXPECT_TRUE(load("", level(2), 0x80));
}

TEST_F(TargetLoadTest, LevelZeroIsRefusedDuringAnExternalCall) {
  start();
  EvaluatingContainer container;
  platform_->container = &container;
  AllowAll all;
  struct Case {
    Target target;
    int32_t flags;
    bool starts;
  } cases[] = {
      {level(0), 0, false},     {level(0), 64, false},     {level(4294967296.0), 0, false},
      {level(0), 256, true},    {level(0), 128, true},     {level(1), 0, true},
  };
  for (const Case& c : cases) {
    bool started = !c.starts, released = true;
    container.during = [&] {
      PlayerUrlRequest r(player_->collector());
      r.url = "app:/m.qpv";
      r.flags = c.flags;
      bool dropped = false;
      r.loader = std::make_unique<WatchedRecord>(&dropped);
      started = player_->loadIntoTarget(r, c.target) != nullptr;
      released = dropped;
    };
    in([&] { player_->evaluateInContainer(nullptr, "x()", all); });
    EXPECT_EQ(started, c.starts) << c.target.level << " flags " << c.flags;
    if (!c.starts) {
      EXPECT_FALSE(released) << c.target.level;
    }
  }
  // Outside the call level 0 loads.
  EXPECT_TRUE(load("app:/m.qpv", level(0), 0));
}


// Requests queued on the player's list and processed as a frame does: the
// ones naming a level or a clip go through the target rules; refused ones
// reach script.
std::vector<std::string>* loadHeard = nullptr;

std::string describeCall(const script2::NativeCallRecord* r) {
  std::string s = "(";
  for (int i = 0; i < r->argc; ++i) {
    const script2::Script2Value& v = r->arg(i);
    if (i) s += ", ";
    if (v.isUndefined()) {
      s += "undefined";
      continue;
    }
    char* t = script2::toCString(*r->rt, v);
    s += t ? t : "";
    std::free(t);
  }
  return s + ")";
}

void recordLoadCall(script2::NativeCallRecord* r) {
  if (loadHeard) loadHeard->push_back((r->method == 1 ? "onData" : "broadcastMessage") + describeCall(r));
}

// Records the URLs the loader opens; nothing serves them.
class RecordingSource final : public LoadStreamSource {
 public:
  std::unique_ptr<LoadStream> openStream(const ParsedUrl& url) override {
    opened.push_back(url.url.text() ? url.url.text() : "");
    return nullptr;
  }
  std::vector<std::string> opened;
};

class RequestLoadTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    testing::ContextClipTreeTest::SetUp();
    loadHeard = &heard_;
    player_->setStreamSource(&source_);
  }
  void TearDown() override {
    loadHeard = nullptr;
    player_->setStreamSource(nullptr);
    testing::ContextClipTreeTest::TearDown();
  }
  std::unique_ptr<PlayerUrlRequest> request(const char* url, const char* target, int32_t flags) {
    auto r = std::make_unique<PlayerUrlRequest>(player_->collector());
    r->url = url;
    if (target) {
      r->hasTarget = true;
      r->target = target;
    }
    r->flags = flags;
    r->context = context_;
    return r;
  }
  void process(std::unique_ptr<PlayerUrlRequest> r) {
    inContext([&] {
      ASSERT_TRUE(player_->queueUrlRequest(std::move(r)));
      player_->processUrlRequests(false);
    });
  }
  // A request with a clip loader's record whose listener records what it
  // hears (heard_ is cleared first).
  void processListened(const char* url, const char* target) {
    std::unique_ptr<PlayerUrlRequest> r = request(url, target, 0x40);
    inContext([&] {
      script2::Script2Object* loader = script2::Script2Object::create(rt());
      loader->setMemberByName("broadcastMessage", Script2Value::fromObject(rt(), nativeFunction(&recordLoadCall, 2)));
      auto listener = std::make_unique<ClipLoadListener>(player_->collector(), "loader");
      listener->setListener(loader);
      r->loader = std::move(listener);
    });
    heard_.clear();
    process(std::move(r));
  }
  // The URLs the player's loader was asked for, in order.
  const std::vector<std::string>& loaded() const { return source_.opened; }
  std::vector<std::string> heard_;
  RecordingSource source_;
};

TEST_F(RequestLoadTest, AQueuedLoadIntoAClipUnloadsItAndResolvesAgainstTheRequester) {
  start();
  useContext();
  // A variables load keeps its clip; a movie load replaces it. Both URLs
  // are the requesting movie's neighbours.
  process(request("vars.txt", "_level0.a", 0x40 | 0x80));
  ASSERT_NE(clip(), nullptr);
  CoreDisplayObject* a = clip();
  process(request("other.qpv", "_level0.a", 0x40));
  EXPECT_NE(clip(), a);
  EXPECT_EQ(loaded(), (std::vector<std::string>{"app:/vars.txt", "app:/other.qpv"}));
  // A clip the path does not name: nothing loads.
  process(request("app:/third.qpv", "_level0.b", 0x40));
  EXPECT_EQ(loaded().size(), 2u);
}

// Serves one movie, whole, as the stream starts (as a small local file
// is); every other URL is not there.
class ServingSource final : public LoadStreamSource {
 public:
  class Stream final : public LoadStream {
   public:
    Stream(const std::vector<uint8_t>& bytes, bool lengthTold, std::string redirectTo)
        : bytes_(bytes), lengthTold_(lengthTold), redirectTo_(std::move(redirectTo)) {}
    bool start(UrlLoader& l) override {
      if (!l.onUrl(redirectTo_.empty() ? l.request().firstUrl().url.text() : redirectTo_.c_str())) return false;
      l.notifyOpened();
      l.onResponse(lengthTold_ ? int64_t(bytes_.size()) : -1, 0);
      // In two pieces: the first frame arrives with the second.
      const size_t half = bytes_.size() / 2;
      l.onData(bytes_.data(), half);
      l.onData(bytes_.data() + half, bytes_.size() - half);
      l.onComplete();
      return true;
    }
    void stop() override {}

   private:
    std::vector<uint8_t> bytes_;
    bool lengthTold_;
    std::string redirectTo_;
  };
  std::unique_ptr<LoadStream> openStream(const ParsedUrl& url) override {
    const std::string u = url.url.text() ? url.url.text() : "";
    if (u != served) return nullptr;
    return std::make_unique<Stream>(bytes, lengthTold, redirectTo);
  }
  // The clip movie at "app:/other.qpv", for the player's loads.
  void serveOn(CorePlayer& player) {
    served = "app:/other.qpv";
    bytes = testing::clipMovie(8).file(BodyForm::kPlain);
    player.setStreamSource(this);
  }
  std::string served;
  std::vector<uint8_t> bytes;
  bool lengthTold = true;  // the response tells the length first
  std::string redirectTo;  // where the data come from instead ("": the URL)
};

// _url's redirect rule for a movie loaded into a clip, as for the root:
// loaded from the URL asked for, any content reads that URL; brought from
// elsewhere by a redirect, the movie's own content reads it whole, and
// content that may not read the movie (another context, or the player's
// own work) only its origin, none for an application URL.
TEST_F(RequestLoadTest, AClipLoadedMoviesUrlAfterARedirectIsWholeOnlyToItsOwnContent) {
  start();
  useContext();
  ServingSource serving;
  serving.serveOn(*player_);
  SecurityContext* stranger =
      table_->getContextForUrl(ParsedUrl("http://other.example/x.qpv", nullptr, false), 8, false, 1);
  ASSERT_NE(stranger, nullptr);
  struct Row {
    const char* redirectTo;
    const char *ownReads, *strangerReads, *playerReads;
  } rows[] = {
      {"", "app:/other.qpv", "app:/other.qpv", "app:/other.qpv"},
      {"app:/moved/other.qpv", "app:/other.qpv", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.redirectTo);
    serving.redirectTo = r.redirectTo;
    process(request("other.qpv", "_level0.a", 0x40));
    ASSERT_NE(clip(), nullptr);
    auto* thread = static_cast<TimelineThread*>(clip()->timeline());
    ASSERT_NE(thread->movie(), nullptr);
    ASSERT_NE(thread->movie(), player_->rootTimeline());
    EXPECT_EQ(thread->movie()->redirected(), *r.redirectTo != 0);
    SecurityContext* own = player_->movieSecurityContext(thread);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, stranger);
    auto readsAs = [&](SecurityContext* current) {
      table_->setCurrentContexts(current, current);
      const std::string url = text(15);
      table_->setCurrentContexts(nullptr, nullptr);
      return url;
    };
    EXPECT_EQ(readsAs(own), r.ownReads);
    EXPECT_EQ(readsAs(stranger), r.strangerReads);
    EXPECT_EQ(readsAs(nullptr), r.playerReads);
  }
  player_->setStreamSource(&source_);
}

// A movie loaded into a clip plays in its place: the clip's name, position
// and depth stay, the movie's own clips are below it, its length is the
// clip's _bytesTotal, and the clip loader hears start, progress and
// completion with the clip first; a file that is not there leaves an empty
// clip and an error.
TEST_F(RequestLoadTest, AMovieLoadedIntoAClipPlaysInItsPlaceAndItsLoaderHearsHow) {
  start();
  useContext();
  ServingSource serving;
  serving.serveOn(*player_);
  setNumber(0, 30);
  auto listened = [&](const char* url) { processListened(url, "_level0.a"); };
  listened("other.qpv");
  const std::string n = std::to_string(serving.bytes.size()), half = std::to_string(serving.bytes.size() / 2);
  EXPECT_EQ(heard_, (std::vector<std::string>{
                        "broadcastMessage(onLoadStart, _level0.a)",
                        "broadcastMessage(onLoadProgress, _level0.a, " + half + ", " + n + ")",
                        "broadcastMessage(onLoadProgress, _level0.a, " + n + ", " + n + ")",
                        "broadcastMessage(onLoadComplete, _level0.a, 0)",
                    }));
  CoreDisplayObject* now = clip();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->name(), "a");
  EXPECT_EQ(number(0), 30);
  // The loaded movie's first frame is placed: its own "a" holds "Inner".
  ASSERT_NE(now->firstChild(), nullptr);
  EXPECT_EQ(now->firstChild()->name(), "a");
  inContext([&] {
    EXPECT_NE(script2::findTargetTimelineChecked(rt(), nullptr, "_level0.a.a.Inner"), nullptr);
    script2::Script2Object* o = player_->scriptObjectOf(timeline());
    ASSERT_NE(o, nullptr);
    Script2Value total;
    ASSERT_TRUE(script2::getMemberByName(rt(), o, "_bytesTotal", &total, 0, nullptr));
    EXPECT_EQ(script2::script2ToNumber(rt(), total), double(serving.bytes.size()));
  });
  EXPECT_EQ(text(5), "1");  // _totalframes of the loaded movie
  EXPECT_EQ(text(15), "app:/other.qpv");  // _url: what the load asked for
  // A frame later the movie plays on in its place.
  in([&] { player_->DoPlay(true); });
  EXPECT_EQ(clip(), now);
  // Nothing at the URL: the clip is replaced again, and stays empty.
  listened("missing.qpv");
  EXPECT_EQ(heard_, std::vector<std::string>{"broadcastMessage(onLoadError, _level0.a, URLNotFound, 0)"});
  ASSERT_NE(clip(), nullptr);
  EXPECT_NE(clip(), now);
  EXPECT_EQ(clip()->firstChild(), nullptr);
  // Loading from one place again and again holds its context once.
  const size_t contexts = player_->heldMovieContexts();
  EXPECT_GE(contexts, 1u);
  listened("other.qpv");
  listened("other.qpv");
  EXPECT_EQ(player_->heldMovieContexts(), contexts);
  // The finished loads go when the player stops.
  in([&] { player_->stopAll(false); });
  EXPECT_EQ(player_->clipMovieLoads(), 0u);
  player_->setStreamSource(&source_);
}

// Code of a movie loaded into a clip names that movie's root as _root (its
// context's root): paths from it stay inside the movie, _parent of it is
// nothing, and levels are still the player's. Other contexts, and no
// context, name level 0; when the movie goes, its context names level 0.
TEST_F(RequestLoadTest, ALoadedMoviesContextNamesItsOwnRootAsRoot) {
  start();
  useContext();
  ServingSource serving;
  serving.serveOn(*player_);
  process(request("other.qpv", "_level0.a", 0x40));
  ASSERT_NE(clip(), nullptr);
  auto* movie = static_cast<TimelineThread*>(clip()->timeline());
  SecurityContext* own = player_->movieSecurityContext(movie);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own, context_);
  script2::Script2Timeline* loadedRoot = CorePlayer::script2TimelineOf(movie);
  script2::Script2Timeline* level0 = player_->timelineOfNode(player_->levelNode(0));
  script2::Script2Timeline* inner = nullptr;
  in([&] { inner = script2::findTargetTimeline(rt(), nullptr, "_level0.a.a.Inner"); });
  ASSERT_NE(inner, nullptr);
  auto resolve = [&](SecurityContext* current, const char* path) {
    script2::Script2Timeline* t = nullptr;
    table_->setCurrentContexts(current, current);
    in([&] { t = script2::findTargetTimeline(rt(), nullptr, path); });
    table_->setCurrentContexts(nullptr, nullptr);
    return t;
  };
  struct Row {
    SecurityContext* current;
    const char* path;
    script2::Script2Timeline* names;
  } rows[] = {
      {own, "_root", loadedRoot},       {own, "_root.a.Inner", inner}, {own, "a.Inner", inner},
      {own, "/a/Inner", inner},         {own, "_root._parent", nullptr}, {own, "_level0", level0},
      {own, "_level0.a.a.Inner", inner}, {context_, "_root", level0},  {nullptr, "_root", level0},
      {context_, "_root.a.a.Inner", inner},
  };
  for (const Row& r : rows)
    EXPECT_EQ(resolve(r.current, r.path), r.names) << r.path << (r.current == own ? " (own)" : "");
  // Replaced by a load that finds nothing: the movie is gone.
  process(request("missing.qpv", "_level0.a", 0x40));
  EXPECT_EQ(resolve(own, "_root"), level0);
  // Loaded again from the same place, the movie owns its context again.
  process(request("other.qpv", "_level0.a", 0x40));
  ASSERT_EQ(player_->movieSecurityContext(static_cast<TimelineThread*>(clip()->timeline())), own);
  EXPECT_EQ(resolve(own, "_root"), CorePlayer::script2TimelineOf(static_cast<TimelineThread*>(clip()->timeline())));
  player_->setStreamSource(&source_);
}

// The player's own work (no context current) names as _root what the
// current movie's code would: the root of the root movie's context. That
// root stays the root movie's while the levels trade places, and
// "_level0" is whatever is at depth 0.
TEST_F(RequestLoadTest, WithoutACurrentContextRootIsTheRootMoviesOwnRoot) {
  useContext();  // the root movie is bound to a context of its own
  start();
  ServingSource serving;
  serving.serveOn(*player_);
  process(request("other.qpv", "_level1", 0));
  ASSERT_NE(player_->movieSecurityContext(player_->rootTimeline()), nullptr);
  CoreDisplayObject* level0 = StageClipTree::node(player_->levelNode(0));
  CoreDisplayObject* level1 = StageClipTree::node(player_->levelNode(1));
  ASSERT_NE(level0, nullptr);
  ASSERT_NE(level1, nullptr);
  script2::Script2Timeline* rootMovie = player_->timelineOfNode(StageClipTree::opaque(level0));
  script2::Script2Timeline* loadedMovie = player_->timelineOfNode(StageClipTree::opaque(level1));
  SecurityContext* loaded = player_->movieSecurityContext(reinterpret_cast<TimelineThread*>(loadedMovie));
  ASSERT_NE(loaded, nullptr);
  auto resolve = [&](SecurityContext* current, const char* path) {
    script2::Script2Timeline* t = nullptr;
    table_->setCurrentContexts(current, current);
    in([&] { t = script2::findTargetTimeline(rt(), nullptr, path); });
    table_->setCurrentContexts(nullptr, nullptr);
    return t;
  };
  script2::Script2Timeline* rootInner = resolve(nullptr, "_level0.a.Inner");
  script2::Script2Timeline* loadedA = resolve(nullptr, "_level1.a");
  ASSERT_NE(rootInner, nullptr);
  ASSERT_NE(loadedA, nullptr);
  EXPECT_EQ(resolve(nullptr, "_root"), rootMovie);
  in([&] { EXPECT_TRUE(ClipOperations(*stage_).swapWith(level0, level1)); });
  ASSERT_EQ(StageClipTree::node(player_->levelNode(0)), level1);
  struct Row {
    SecurityContext* current;
    const char* path;
    script2::Script2Timeline* names;
  } rows[] = {
      {nullptr, "_root", rootMovie},        {nullptr, "_root.a.Inner", rootInner}, {nullptr, "/a/Inner", rootInner},
      {nullptr, "_root._parent", nullptr}, {nullptr, "_level0", loadedMovie},     {nullptr, "_level1", rootMovie},
      {nullptr, "_level0.a", loadedA},      {loaded, "_root", loadedMovie},         {loaded, "_root.a", loadedA},
  };
  for (const Row& r : rows)
    EXPECT_EQ(resolve(r.current, r.path), r.names) << r.path << (r.current ? " (loaded)" : "");
  in([&] { EXPECT_TRUE(ClipOperations(*stage_).swapWith(level1, level0)); });
  EXPECT_EQ(resolve(nullptr, "_root"), rootMovie);
  EXPECT_EQ(resolve(nullptr, "_level0"), rootMovie);
  player_->setStreamSource(&source_);
}

// A clip load whose response never told its length gives the clip the
// length that came as its _bytesTotal once it completes.
TEST_F(RequestLoadTest, AClipLoadOfUntoldLengthGetsItsTotalWhenItCompletes) {
  start();
  useContext();
  ServingSource serving;
  serving.serveOn(*player_);
  serving.lengthTold = false;
  processListened("other.qpv", "_level0.a");
  ASSERT_FALSE(heard_.empty());
  EXPECT_EQ(heard_.back(), "broadcastMessage(onLoadComplete, _level0.a, 0)");
  inContext([&] {
    script2::Script2Object* o = player_->scriptObjectOf(timeline());
    ASSERT_NE(o, nullptr);
    Script2Value total;
    ASSERT_TRUE(script2::getMemberByName(rt(), o, "_bytesTotal", &total, 0, nullptr));
    EXPECT_EQ(script2::script2ToNumber(rt(), total), double(serving.bytes.size()));
  });
  player_->setStreamSource(&source_);
}

// The spans a player's telemetry would send, by name.
class SpanNames final : public PlayerTelemetryOutlet {
 public:
  bool active() override { return true; }
  uint64_t now() override { return 0; }
  void metric(const char*, int64_t) override {}
  void textMetric(const char*, const char*) override {}
  void span(const char* name, uint64_t, bool) override { names.push_back(name); }
  void enableTag(const uint8_t*) override {}
  void frameService() override {}
  void shutdown() override {}
  size_t count(const std::string& name) const { return size_t(std::count(names.begin(), names.end(), name)); }
  std::vector<std::string> names;
};

// A completed clip load's listener hears "onLoadInit" with the clip in the
// next processed frame, once, inside a ".player.load" span; a load that
// failed never hears it.
TEST_F(RequestLoadTest, ACompletedClipLoadHearsOnLoadInitInTheNextFrame) {
  start();
  useContext();
  ServingSource serving;
  serving.serveOn(*player_);
  auto owned = std::make_unique<SpanNames>();
  SpanNames* spans = owned.get();
  player_->setTelemetry(std::move(owned));
  processListened("other.qpv", "_level0.a");
  ASSERT_FALSE(heard_.empty());
  ASSERT_EQ(heard_.back(), "broadcastMessage(onLoadComplete, _level0.a, 0)");
  EXPECT_EQ(spans->count(".player.load"), 0u);
  heard_.clear();
  in([&] { player_->DoPlay(false); });
  EXPECT_EQ(heard_, std::vector<std::string>{"broadcastMessage(onLoadInit, _level0.a)"});
  EXPECT_EQ(spans->count(".player.load"), 1u);
  heard_.clear();
  in([&] { player_->DoPlay(false); });
  EXPECT_TRUE(heard_.empty());
  EXPECT_EQ(spans->count(".player.load"), 1u);
  processListened("missing.qpv", "_level0.a");
  EXPECT_EQ(heard_, std::vector<std::string>{"broadcastMessage(onLoadError, _level0.a, URLNotFound, 0)"});
  heard_.clear();
  in([&] { player_->DoPlay(false); });
  EXPECT_TRUE(heard_.empty());
  EXPECT_EQ(spans->count(".player.load"), 1u);
  player_->setStreamSource(&source_);
}

// Serves a movie's first half as the stream starts and the rest when the
// test says.
class HeldSource final : public LoadStreamSource {
 public:
  class Stream final : public LoadStream {
   public:
    Stream(HeldSource& owner) : owner_(owner) {}
    bool start(UrlLoader& l) override {
      owner_.loaders.push_back(&l);
      l.onUrl(l.request().firstUrl().url.text());
      l.notifyOpened();
      l.onResponse(int64_t(owner_.bytes.size()), 0);
      l.onData(owner_.bytes.data(), owner_.bytes.size() / 2);
      return true;
    }
    void stop() override {}

   private:
    HeldSource& owner_;
  };
  std::unique_ptr<LoadStream> openStream(const ParsedUrl&) override { return std::make_unique<Stream>(*this); }
  // The rest of the n-th load's data, then its end.
  void finish(size_t n) {
    UrlLoader* l = loaders[n];
    const size_t half = bytes.size() / 2;
    l->onData(bytes.data() + half, bytes.size() - half);
    l->onComplete();
  }
  std::vector<uint8_t> bytes;
  std::vector<UrlLoader*> loaders;
};

// A load whose clip another load replaced before its data ended goes
// nowhere: the rest of its data is dropped and its loader hears it end
// unfinished (with no clip); the newer load plays.
TEST_F(RequestLoadTest, ALoadWhoseClipWasReplacedEndsUnfinished) {
  start();
  useContext();
  HeldSource held;
  held.bytes = testing::clipMovie(8).file(BodyForm::kPlain);
  player_->setStreamSource(&held);
  processListened("first.qpv", "_level0.a");
  ASSERT_EQ(heard_.size(), 2u);  // start, the first half
  CoreDisplayObject* first = clip();
  processListened("second.qpv", "_level0.a");
  CoreDisplayObject* second = clip();
  ASSERT_NE(second, first);
  ASSERT_EQ(held.loaders.size(), 2u);
  heard_.clear();
  in([&] { held.finish(0); });
  EXPECT_EQ(heard_, std::vector<std::string>{"broadcastMessage(onLoadError, undefined, LoadNeverCompleted, 0)"});
  EXPECT_EQ(second->firstChild(), nullptr);
  heard_.clear();
  in([&] { held.finish(1); });
  ASSERT_EQ(heard_.size(), 2u);
  EXPECT_EQ(heard_[1], "broadcastMessage(onLoadComplete, _level0.a, 0)");
  ASSERT_NE(clip()->firstChild(), nullptr);
  EXPECT_EQ(clip(), second);
  player_->setStreamSource(&source_);
}

// A movie loaded into a level above 0 is that level: its path, its clips
// below it, level 0 untouched; loading again replaces it, an empty URL
// unloads it, and the player's reserved levels are refused.
TEST_F(RequestLoadTest, AMovieLoadedIntoALevelIsThatLevel) {
  start();
  useContext();
  ServingSource serving;
  serving.serveOn(*player_);
  CoreDisplayObject* a = clip();
  processListened("other.qpv", "_level2");
  ASSERT_EQ(heard_.size(), 4u);
  EXPECT_EQ(heard_[0], "broadcastMessage(onLoadStart, _level2)");
  EXPECT_EQ(heard_[3], "broadcastMessage(onLoadComplete, _level2, 0)");
  auto levelTwo = [&] { return StageClipTree::node(tree_->levelNode(2)); };
  CoreDisplayObject* two = levelTwo();
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(clip(), a);
  inContext([&] {
    EXPECT_NE(script2::findTargetTimelineChecked(rt(), nullptr, "_level2.a.Inner"), nullptr);
    EXPECT_NE(script2::findTargetTimelineChecked(rt(), nullptr, "_level0.a.Inner"), nullptr);
  });
  processListened("other.qpv", "_level2");
  ASSERT_NE(levelTwo(), nullptr);
  EXPECT_NE(levelTwo(), two);
  inContext([&] {
    // (The queue drops requests without a URL: straight to the target step.)
    std::unique_ptr<PlayerUrlRequest> r = request("", "_level2", 0x40);
    EXPECT_EQ(player_->loadIntoTarget(*r, CorePlayer::loadTargetOf(*r)), nullptr);
  });
  EXPECT_EQ(levelTwo(), nullptr);
  EXPECT_EQ(clip(), a);
  // Reserved: nothing is made, the loader record goes unheard.
  processListened("other.qpv", "_level2130706429");
  EXPECT_TRUE(heard_.empty());
  EXPECT_EQ(tree_->levelNode(2130706429), nullptr);
  processListened("other.qpv", "_level2130706428");
  EXPECT_NE(tree_->levelNode(2130706428), nullptr);
  player_->setStreamSource(&source_);
}

// The player's own loads into a level above 0: the movie plays in that
// level below the stage, level 0 stays; loading again replaces the level;
// the reserved levels need the forced flag; negative levels and a level
// 0 request never touch other levels.
TEST_F(RequestLoadTest, ThePlayersLoadIntoALevelAboveZero) {
  start();
  useContext();
  ServingSource serving;
  serving.serveOn(*player_);
  CoreDisplayObject* a = clip();
  const ParsedUrl url("app:/other.qpv", nullptr, false);
  auto level = [&](int32_t n) { return StageClipTree::node(tree_->levelNode(n)); };
  auto hasInner = [&](const char* path) {
    bool found = false;
    inContext([&] { found = script2::findTargetTimelineChecked(rt(), nullptr, path) != nullptr; });
    return found;
  };
  in([&] { EXPECT_NE(player_->loadFile(url, 3, context_), nullptr); });
  CoreDisplayObject* three = level(3);
  ASSERT_NE(three, nullptr);
  EXPECT_TRUE(hasInner("_level3.a.Inner"));
  EXPECT_TRUE(hasInner("_level0.a.Inner"));
  EXPECT_EQ(clip(), a);
  in([&] { EXPECT_NE(player_->loadFile(url, 3, context_), nullptr); });
  ASSERT_NE(level(3), nullptr);
  EXPECT_NE(level(3), three);
  EXPECT_TRUE(hasInner("_level3.a.Inner"));
  struct Row {
    int32_t level;
    uint32_t flags;
    bool made;
  };
  const Row rows[] = {
      {-1, 0, false},
      {INT32_MIN, CorePlayer::kLoadForcedLevel, false},
      {CorePlayer::kFirstReservedLevel, 0, false},
      {INT32_MAX, 0, false},
      {CorePlayer::kFirstReservedLevel - 1, 0, true},
      {CorePlayer::kFirstReservedLevel, CorePlayer::kLoadForcedLevel, true},
      {INT32_MAX, CorePlayer::kLoadForcedLevel, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    UrlLoader* l = nullptr;
    in([&] { l = player_->loadFile(url, row.level, context_, row.flags); });
    EXPECT_EQ(l != nullptr, row.made);
    if (row.level >= 0) {
      EXPECT_EQ(level(row.level) != nullptr, row.made);
    }
  }
  EXPECT_EQ(clip(), a);
  EXPECT_NE(level(3), nullptr);
  player_->setStreamSource(&source_);
}

// Ten thousand levels, each loaded by the player: every one is there and
// plays its movie, level 0 stays.
// A level asked for again: with keep the movie there stays, loaded content
// and all; without, a new empty movie takes the level. Keep on a level
// with no movie makes one; reserved levels need force either way; level 0
// is the root, stopped and renewed unless kept.
TEST_F(RequestLoadTest, ALevelAskedForAgainIsKeptOnlyWithTheKeepFlag) {
  start();
  useContext();
  ServingSource serving;
  serving.serveOn(*player_);
  const ParsedUrl url("app:/other.qpv", nullptr, false);
  in([&] { ASSERT_NE(player_->loadFile(url, 3, context_), nullptr); });
  LoadedMovie* loaded = static_cast<LoadedMovie*>(tree_->levelMovie(3));
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(StageClipTree::node(tree_->levelNode(3))->firstChild(), nullptr);
  LoadedMovie* got = nullptr;
  in([&] { got = player_->getOrCreateLevel(3, true, false); });
  EXPECT_EQ(got, loaded);
  EXPECT_NE(StageClipTree::node(tree_->levelNode(3))->firstChild(), nullptr);
  in([&] { got = player_->getOrCreateLevel(3, false, false); });
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got, loaded);
  EXPECT_EQ(tree_->levelMovie(3), got);
  EXPECT_EQ(StageClipTree::node(tree_->levelNode(3))->firstChild(), nullptr);
  EXPECT_TRUE(loaded->destroyed());
  struct Row {
    int32_t level;
    bool keep, force, made;
  };
  const Row rows[] = {
      {5, true, false, true},
      {-2, false, true, false},
      {CorePlayer::kFirstReservedLevel, true, false, false},
      {CorePlayer::kFirstReservedLevel, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    in([&] { got = player_->getOrCreateLevel(row.level, row.keep, row.force); });
    EXPECT_EQ(got != nullptr, row.made);
    if (row.made) {
      EXPECT_EQ(tree_->levelMovie(row.level), got);
    }
  }
  // A kept level is the same movie every time it is asked for.
  LoadedMovie* reserved = nullptr;
  in([&] { reserved = player_->getOrCreateLevel(CorePlayer::kFirstReservedLevel, true, true); });
  EXPECT_EQ(reserved, tree_->levelMovie(CorePlayer::kFirstReservedLevel));
  // Level 0 kept: the root as it is, the levels above stay; not kept: the
  // root had content, so everything stops and an empty root comes back.
  LoadedMovie* root = player_->rootTimeline();
  in([&] { got = player_->getOrCreateLevel(0, true, false); });
  EXPECT_EQ(got, root);
  EXPECT_NE(tree_->levelMovie(5), nullptr);
  in([&] { got = player_->getOrCreateLevel(0, false, false); });
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got, root);
  EXPECT_EQ(got, player_->rootTimeline());
  EXPECT_EQ(got->builder(), nullptr);
  EXPECT_EQ(tree_->levelMovie(5), nullptr);
  // An empty root is not stopped again.
  in([&] { EXPECT_EQ(player_->getOrCreateLevel(0, false, false), got); });
  player_->setStreamSource(&source_);
}

TEST_F(RequestLoadTest, TenThousandLevelsLoadedByThePlayer) {
  start();
  useContext();
  ServingSource serving;
  serving.serveOn(*player_);
  CoreDisplayObject* a = clip();
  const ParsedUrl url("app:/other.qpv", nullptr, false);
  in([&] {
    for (int32_t n = 1; n <= 10000; ++n) ASSERT_NE(player_->loadFile(url, n, context_), nullptr) << n;
  });
  // One walk of the stage root's children (asking each level by number
  // would walk them 10^4 times).
  std::vector<bool> shown(10001, false);
  for (CoreDisplayObject* c = StageClipTree::node(tree_->levelNode(1)); c; c = c->nextSibling())
    if (c->depth() >= 1 && c->depth() <= 10000 && c->firstChild()) shown[size_t(c->depth())] = true;
  EXPECT_EQ(std::count(shown.begin() + 1, shown.end(), true), 10000);
  EXPECT_EQ(clip(), a);
  player_->setStreamSource(&source_);
}

// A level replaced while its load runs: the first load's rest goes
// nowhere and the newer movie plays in the level; a level unloaded while
// its load runs stays gone.
TEST_F(RequestLoadTest, ALevelReplacedWhileItsLoadRunsTakesTheNewerMovie) {
  start();
  useContext();
  HeldSource held;
  held.bytes = testing::clipMovie(8).file(BodyForm::kPlain);
  player_->setStreamSource(&held);
  const ParsedUrl url("app:/other.qpv", nullptr, false);
  auto level = [&] { return StageClipTree::node(tree_->levelNode(3)); };
  in([&] { ASSERT_NE(player_->loadFile(url, 3, context_), nullptr); });
  CoreDisplayObject* first = level();
  in([&] { ASSERT_NE(player_->loadFile(url, 3, context_), nullptr); });
  CoreDisplayObject* second = level();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  ASSERT_EQ(held.loaders.size(), 2u);
  in([&] { held.finish(0); });
  EXPECT_EQ(level(), second);
  EXPECT_EQ(second->firstChild(), nullptr);
  in([&] { held.finish(1); });
  EXPECT_EQ(level(), second);
  EXPECT_NE(second->firstChild(), nullptr);
  // Unloaded while its load runs: the level stays gone.
  in([&] { ASSERT_NE(player_->loadFile(url, 3, context_), nullptr); });
  ASSERT_EQ(held.loaders.size(), 3u);
  in([&] { player_->closeLevel(3); });
  EXPECT_EQ(level(), nullptr);
  in([&] { held.finish(2); });
  EXPECT_EQ(level(), nullptr);
  player_->setStreamSource(&source_);
}

// Every level root answers the player's version: the root movie, a movie
// loaded into a level, and the one that replaces it; a clip does not.
TEST_F(RequestLoadTest, EveryLevelRootHasTheVersion) {
  start();
  useContext();
  ServingSource serving;
  serving.serveOn(*player_);
  auto versionOf = [&](script2::Script2Object* o) {
    Script2Value v;
    if (!o || !script2::getMemberByName(rt(), o, "$version", &v, 0, nullptr)) return std::string("none");
    if (v.isUndefined()) return std::string("undefined");
    char* t = script2::toCString(rt(), v);
    std::string out = t ? t : "";
    std::free(t);
    return out;
  };
  auto* root = reinterpret_cast<script2::Script2Timeline*>(player_->rootTimeline());
  EXPECT_EQ(versionOf(tree_->scriptObjectOf(root)), "IOS 51,1,3,6");
  EXPECT_EQ(versionOf(tree_->scriptObjectOf(timeline())), "none");
  // Twice by the request list, then by the player's own load.
  for (int round = 0; round < 3; ++round) {
    if (round < 2)
      processListened("other.qpv", "_level3");
    else
      in([&] { ASSERT_NE(player_->loadFile(ParsedUrl("app:/other.qpv", nullptr, false), 3, context_), nullptr); });
    ASSERT_NE(tree_->levelNode(3), nullptr);
    std::string version;
    inContext([&] {
      script2::Script2Object* o = tree_->scriptObjectOfNode(tree_->levelNode(3));
      version = o ? versionOf(o) : "no object";
    });
    EXPECT_EQ(version, "IOS 51,1,3,6") << round;
  }
  player_->setStreamSource(&source_);
}

TEST_F(RequestLoadTest, AFrozenClipStaysForTheLoad) {
  start();
  useContext();
  auto* t = static_cast<TimelineThread*>(clip()->timeline());
  t->setFlags(uint16_t(t->flags() | kTimelineFrozen));
  process(request("app:/other.qpv", "_level0.a", 0x40));
  EXPECT_NE(clip(), nullptr);
  EXPECT_EQ(loaded(), std::vector<std::string>{"app:/other.qpv"});
}

TEST_F(RequestLoadTest, ARefusedVariablesLoadCallsOnDataWithOneUndefined) {
  start();
  useContext();
  std::unique_ptr<PlayerUrlRequest> r = request("app:/a/../../secret", nullptr, 0);
  inContext([&] {
    script2::Script2Object* vars = keep(script2::Script2Object::create(rt()));
    vars->setMemberByName("onData", Script2Value::fromObject(rt(), nativeFunction(&recordLoadCall, 1)));
    r->dataObject = vars;
    r->dataKind = PlayerUrlRequest::kVariables;
  });
  process(std::move(r));
  EXPECT_EQ(heard_, std::vector<std::string>{"onData(undefined)"});
  EXPECT_TRUE(loaded().empty());
}

TEST_F(RequestLoadTest, ARefusedClipLoadTellsTheLoadersListeners) {
  start();
  useContext();
  struct Case {
    const char* target;
    const char* expected;
  } cases[] = {
      {"_level0.a", "broadcastMessage(onLoadError, _level0.a, IllegalRequest, 0)"},
      {"_level0.nothing", "broadcastMessage(onLoadError, undefined, IllegalRequest, 0)"},
  };
  for (const Case& c : cases) {
    heard_.clear();
    std::unique_ptr<PlayerUrlRequest> r = request("app:/a/../../secret", c.target, 0x40);
    ClipLoadListener* record = nullptr;
    inContext([&] {
      script2::Script2Object* loader = script2::Script2Object::create(rt());
      loader->setMemberByName("broadcastMessage", Script2Value::fromObject(rt(), nativeFunction(&recordLoadCall, 2)));
      auto listener = std::make_unique<ClipLoadListener>(player_->collector(), "loader");
      listener->setListener(loader);  // the record alone keeps it
      record = listener.get();
      r->loader = std::move(listener);
    });
    ASSERT_NE(record->listener(), nullptr);
    in([&] { player_->collector()->collect(); });
    ASSERT_NE(record->listener(), nullptr);
    process(std::move(r));
    EXPECT_EQ(heard_, std::vector<std::string>{c.expected}) << c.target;
    EXPECT_NE(clip(), nullptr);  // refused before the clip is unloaded
  }
  EXPECT_TRUE(loaded().empty());
}

// A streamed sound's load starts without waiting for a frame; a refused one
// starts nothing and calls nothing.
TEST_F(RequestLoadTest, ASoundFileLoadsAtOnce) {
  start();
  useContext();
  inContext([&] {
    script2::Script2Object* sound = keep(script2::Script2Object::create(rt()));
    sound->setMemberByName("onData", Script2Value::fromObject(rt(), nativeFunction(&recordLoadCall, 1)));
    player_->loadSoundFile("tune.mp3", sound, 0, context_);
    EXPECT_EQ(loaded(), std::vector<std::string>{"app:/tune.mp3"});
    player_->loadSoundFile("app:/a/../../secret", sound, 0, context_);
  });
  EXPECT_EQ(loaded(), std::vector<std::string>{"app:/tune.mp3"});
  EXPECT_TRUE(heard_.empty());
  EXPECT_TRUE(player_->urlRequests().empty());
}

}  // namespace
}  // namespace tq
