// The player's movie loads end to end over in-memory streams: the root movie
// through loadMovie, refusals, failures, replacing level 0, and the stop
// sequence with loads and requests pending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ios/url_stream/local_stream.h"
#include "netbase/loader/test_support.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "platform/files/platform_file_system.h"
#include "player/core/player/player_test_support.h"
#include "player/core/player/script_events.h"
#include "player/core/player/url_loading.h"
#include "player/core/security/player_contexts.h"
#include "player/movie/timeline/display_list_recorder.h"
#include "standin/cfnetwork/loopback_server.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/objects/script_core.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using testing::InMemoryStream;
using testing::ScriptedResponse;

// Plays its response inside start (as a small local file does) or when the
// test says so.
class ServedStream final : public InMemoryStream {
 public:
  ServedStream(ScriptedResponse r, bool atOnce, std::string url, int* stops)
      : InMemoryStream(std::move(r)), atOnce_(atOnce), url_(std::move(url)), stops_(stops) {}
  bool start(UrlLoader& loader) override {
    InMemoryStream::start(loader);
    if (atOnce_) play(url_);
    return true;
  }
  void stop() override {
    InMemoryStream::stop();
    ++*stops_;
  }

 private:
  bool atOnce_;
  std::string url_;
  int* stops_;
};

class ServingSource final : public LoadStreamSource {
 public:
  std::unique_ptr<LoadStream> openStream(const ParsedUrl& url) override {
    auto it = responses.find(url.url.text());
    if (it == responses.end()) return nullptr;
    auto s = std::make_unique<ServedStream>(it->second, atOnce, url.url.text(), &stops);
    last = s.get();
    return s;
  }
  void serve(const std::string& url, const std::vector<uint8_t>& file, size_t chunk = 0) {
    ScriptedResponse r;
    r.status = 0;
    const std::string bytes(file.begin(), file.end());
    if (!chunk) chunk = bytes.size() ? bytes.size() : 1;
    for (size_t at = 0; at < bytes.size(); at += chunk) r.chunks.push_back(bytes.substr(at, chunk));
    responses[url] = r;
  }
  std::map<std::string, ScriptedResponse> responses;
  bool atOnce = true;
  ServedStream* last = nullptr;
  int stops = 0;
};

// What the loading layer tells the script layer about the movies it loads.
class RecordingScriptBlocks final : public ScriptBlockHandler {
 public:
  bool scriptBlocksEnabled(TimelineThread&) override { return false; }
  void loadScriptBlock(TimelineThread&, const uint8_t*, uint32_t, bool) override {}
  void uncompiledScriptBlock(TimelineThread&) override {}
  void runQueuedScripts(TimelineThread&) override {}
  bool bindSymbolClass(TimelineThread&, uint16_t, const char*, uint32_t) override { return false; }
  void completeSymbolBindings(TimelineThread&) override {}
  void frameShown(TimelineThread&) override {}
  void sceneAndLabelData(TimelineThread&, const uint8_t*, uint32_t) override {}
  void setMovieScriptFacts(LoadedMovie* m, const MovieScriptFacts& f) override { facts.emplace_back(m, f); }
  void setMovieSecurityContext(LoadedMovie* m, SecurityContext* c, bool) override { contexts.emplace_back(m, c); }
  std::vector<std::pair<LoadedMovie*, MovieScriptFacts>> facts;
  std::vector<std::pair<LoadedMovie*, SecurityContext*>> contexts;
};

// A one-frame movie whose file attributes are `attributes` (8: script-3).
std::vector<uint8_t> attributedMovie(uint32_t attributes) {
  moviewriter::MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 3000, 30 << 8, 1).fileAttributes(attributes).showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

class MovieRequestsTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
    player_->setStreamSource(&source_);
    player_->setDisplayList(&list_);
    player_->setLoadReport([this](const std::string& line) { reports_.push_back(line); });
  }
  void TearDown() override {
    player_->setDisplayList(nullptr);
    if (player_ && CorePlayer::isAlive(serial_)) delete player_;
    player_ = nullptr;
    scope_.reset();
    PlayerTest::TearDown();
  }
  // A player whose globals read the configuration files in `bundle`.
  void remakePlayer(const std::string& bundle) {
    player_->setDisplayList(nullptr);
    scope_.reset();
    ASSERT_NO_FATAL_FAILURE(remakePlayerWithBundle(bundle));
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
    player_->setStreamSource(&source_);
    player_->setDisplayList(&list_);
    player_->setLoadReport([this](const std::string& line) { reports_.push_back(line); });
  }
  static std::vector<uint8_t> movie(int frames, BodyForm form = BodyForm::kPlain) {
    MovieWriter w(10);
    w.frameHeader(0, 4000, 0, 3000, 30 << 8, uint16_t(frames)).rectangleShape(1, 0, 100, 0, 100, 0xff0000ff);
    for (int i = 0; i < frames; ++i) {
      MovieWriter::Placement p;
      p.depth = uint16_t(i + 1);
      p.character = 1;
      w.placeObject2(p).showFrame();
    }
    w.end();
    return w.file(form);
  }

  ServingSource source_;
  testing::RecordingDisplayList list_;
  std::vector<std::string> reports_;
  std::unique_ptr<CollectorEnterScope> scope_;
};

TEST_F(MovieRequestsTest, TheRootMovieArrivesThroughTheLoaderAndPlays) {
  for (BodyForm form : {BodyForm::kZlib, BodyForm::kPlain}) {
    source_.serve("app:/root.qpv", movie(3, form), 50);
    ASSERT_NE(player_->loadMovie("app:/root.qpv"), nullptr);
    EXPECT_TRUE(player_->rootStarted());
    EXPECT_TRUE(player_->playing());
    EXPECT_STREQ(player_->rootUrlRecord().url.text(), "app:/root.qpv");
    LoadedMovie* root = player_->rootTimeline();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->lastCompleteFrame(), LoadedMovie::kFramesComplete);
    // A compressed root starts at its first complete frame, a plain one as
    // soon as its header is read; the rest of that first frame is placed
    // as it arrives, so both stand on frame 0 once the file is in.
    EXPECT_EQ(root->currentFrame(), 0);
    bool sawLastFrame = false;
    for (int i = 0; i < 6; ++i) {
      tick(17, 60);
      sawLastFrame |= root->currentFrame() == 2 && list_.tree().find("3:c1") != std::string::npos;
    }
    EXPECT_TRUE(sawLastFrame) << int(form);
    EXPECT_TRUE(reports_.empty()) << reports_.front();
    EXPECT_EQ(player_->urlLoading()->activeLoads(), 0u);
  }
}

TEST_F(MovieRequestsTest, FailedLoadsAreReportedAndNothingStarts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool served;
    const char* report;
  };
  const std::string png = "\x89PNG\r\n\x1a\nrest";
  std::vector<uint8_t> cut = movie(2);
  cut[0] = 'X';
  const Case cases[] = {
      {"unserved", {}, false, "Error: app:/bad.qpv: the load failed"},
      {"an image", std::vector<uint8_t>(png.begin(), png.end()), true, "a PNG image"},
      {"a bad signature", cut, true, "unknown content kind"},
      {"empty", {}, true, "no data"},
  };
  for (const Case& k : cases) {
    reports_.clear();
    source_.responses.clear();
    if (k.served) source_.serve("app:/bad.qpv", k.bytes);
    player_->loadMovie("app:/bad.qpv");
    EXPECT_FALSE(player_->rootStarted()) << k.name;
    EXPECT_FALSE(player_->playing()) << k.name;
    bool found = false;
    for (const auto& r : reports_) found |= r.find(k.report) != std::string::npos;
    EXPECT_TRUE(found) << k.name << ": " << (reports_.empty() ? "" : reports_.front());
    EXPECT_FALSE(player_->abortState()) << k.name;
  }
  // A load into a level that does not exist starts nothing.
  EXPECT_EQ(player_->loadFile(ParsedUrl("app:/x.qpv", nullptr, false), 5), nullptr);
}

TEST_F(MovieRequestsTest, ANewRootReplacesTheContent) {
  source_.serve("app:/a.qpv", movie(3));
  source_.serve("app:/b.qpv", movie(1));
  player_->loadMovie("app:/a.qpv");
  tick(50, 60);
  LoadedMovie* first = player_->rootTimeline();
  player_->loadMovie("app:/b.qpv");
  LoadedMovie* second = player_->rootTimeline();
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->destroyed());
  EXPECT_EQ(second->frameCount(), 1);
  EXPECT_TRUE(player_->rootStarted());
}

TEST_F(MovieRequestsTest, UnloadingLevelZeroStopsPendingLoadsAndQuitIsSentOnce) {
  source_.atOnce = false;
  source_.serve("app:/slow.qpv", movie(2));
  UrlLoader* loader = player_->loadMovie("app:/slow.qpv");
  ASSERT_NE(loader, nullptr);
  GCRoot<UrlLoader> keep(player_->collector(), loader);
  EXPECT_EQ(player_->urlLoading()->activeLoads(), 1u);
  auto request = std::make_unique<PlayerUrlRequest>(player_->collector());
  request->url = "app:/later.qpv";
  ASSERT_TRUE(player_->queueUrlRequest(std::move(request)));
  LoadedMovie* before = player_->rootTimeline();
  player_->closeLevel(0);
  EXPECT_TRUE(loader->closed());
  EXPECT_EQ(source_.stops, 1);
  EXPECT_EQ(player_->urlLoading()->activeLoads(), 0u);
  EXPECT_TRUE(before->destroyed());
  ASSERT_NE(player_->rootTimeline(), nullptr);  // a fresh, empty root
  EXPECT_FALSE(player_->rootTimeline()->builder());
  EXPECT_FALSE(player_->rootStarted());
  EXPECT_FALSE(player_->playing());
  // An abort is acted on once: one quit, one stop.
  player_->abort();
  EXPECT_TRUE(player_->checkAbortAndQuit());
  EXPECT_TRUE(player_->checkAbortAndQuit());
  EXPECT_EQ(headless().quitCount(), 1);
  EXPECT_EQ(player_->rootTimeline(), nullptr);  // an aborted player keeps no root
}

// The player's own URL opening goes the one navigation way, in the root
// movie's context: a page opens in its window, a command URL never, and
// nothing without a root; the maker's settings host is a remote root below
// the maker's domain, never the bare domain or a look-alike.
TEST_F(MovieRequestsTest, ThePlayersOwnUrlOpeningAndTheMakersSettingsHost) {
  RuntimeSecurityConfiguration config("app-runtime:/tq", "");
  SecurityContextTable table(player_->collector(), &config);
  player_->setSecurityContexts(&table, &config);
  EXPECT_FALSE(player_->openUrl("http://b.example/help.html", "_blank", nullptr, 1, nullptr));  // no root yet
  source_.serve("app:/own.qpv", movie(1), 7);
  ASSERT_NE(player_->loadMovie("app:/own.qpv"), nullptr);
  const size_t before = headless().log().size();
  EXPECT_TRUE(player_->openUrl("http://b.example/help.html", "_blank", nullptr, 1, nullptr));
  ASSERT_EQ(headless().log().size(), before + 1);
  EXPECT_EQ(headless().log().back(), "open http://b.example/help.html in _blank");
  EXPECT_FALSE(player_->openUrl("FSCommand:quit", "_blank", nullptr, 1, nullptr));
  EXPECT_FALSE(player_->openUrl(nullptr, "_blank", nullptr, 1, nullptr));
  EXPECT_EQ(headless().log().size(), before + 1);
  EXPECT_FALSE(player_->isMakerSettingsHost());  // an application root
  struct Row {
    const char* url;
    bool maker;
  } rows[] = {{"http://www.kelvo.com/settings.qpv", true},
              {"http://kelvo.com/settings.qpv", false},
              {"http://evilkelvo.com/settings.qpv", false},
              {"http://www.kelvo.com.example/settings.qpv", false},
              {"https://a.b.kelvo.com/s.qpv", true}};
  for (const Row& r : rows) {
    source_.serve(r.url, movie(1), 7);
    ASSERT_NE(player_->loadMovie(r.url), nullptr) << r.url;
    EXPECT_EQ(player_->isMakerSettingsHost(), r.maker) << r.url;
  }
  player_->setSecurityContexts(nullptr, nullptr);
}

TEST_F(MovieRequestsTest, EachMovieIsBoundToTheContextOfItsUrl) {
  RuntimeSecurityConfiguration config("app-runtime:/tq", "");
  SecurityContextTable table(player_->collector(), &config);
  RecordingScriptBlocks blocks;
  player_->setSecurityContexts(&table, &config);
  player_->setScriptBlockHandler(&blocks);
  struct Row {
    const char* url;
    uint32_t attributes;
    int32_t sandbox;
    bool toldScript;  // only script-3 code runs under it here
  } rows[] = {
      {"app:/bound.qpv", 8, kSandboxApplication, true},
      {"file:///movies/plain.qpv", 8, kSandboxLocalWithFile, true},
      // Attribute bit 0 asks a local file for the network instead.
      {"file:///movies/net.qpv", 9, kSandboxLocalWithNetwork, true},
      {"file:///movies/old.qpv", 0, kSandboxLocalWithFile, false},
  };
  for (const Row& r : rows) {
    source_.serve(r.url, attributedMovie(r.attributes), 7);
    const size_t told = blocks.contexts.size();
    ASSERT_NE(player_->loadMovie(r.url), nullptr) << r.url;
    ASSERT_TRUE(player_->rootStarted()) << r.url;
    SecurityContext* bound = player_->rootSecurityContext();
    ASSERT_NE(bound, nullptr) << r.url;
    EXPECT_EQ(bound->sandboxType(), r.sandbox) << r.url;
    EXPECT_EQ(bound->codeFlag, (r.attributes & 8) != 0) << r.url;
    EXPECT_EQ(blocks.contexts.size(), told + (r.toldScript ? 1 : 0)) << r.url;
    if (r.toldScript) {
      EXPECT_EQ(blocks.contexts.back().first, player_->rootTimeline());
      EXPECT_EQ(blocks.contexts.back().second, bound);
    }
  }
  // The root's facts are the script layer's own: none are sent for it.
  EXPECT_TRUE(blocks.facts.empty());
  EXPECT_TRUE(reports_.empty()) << reports_.front();
  player_->setScriptBlockHandler(nullptr);
  player_->setSecurityContexts(nullptr, nullptr);
}

// A frame's script blocks are loaded and its classes bound under the
// sampler's "[abc-decode]" pseudo frame when the core has a sampler (the
// hook stands for one), and under no frame without one; the frame is gone
// once the decoding ends.
TEST_F(MovieRequestsTest, ScriptBlocksDecodeUnderTheSamplersPseudoFrame) {
  class LabelledScriptBlocks final : public ScriptBlockHandler {
   public:
    explicit LabelledScriptBlocks(CorePlayer* p) : player(p) {}
    bool scriptBlocksEnabled(TimelineThread&) override { return true; }
    void loadScriptBlock(TimelineThread&, const uint8_t*, uint32_t, bool) override { note("load"); }
    void uncompiledScriptBlock(TimelineThread&) override {}
    void runQueuedScripts(TimelineThread&) override { note("run"); }
    bool bindSymbolClass(TimelineThread&, uint16_t, const char*, uint32_t) override {
      note("bind");
      return true;
    }
    void completeSymbolBindings(TimelineThread&) override { note("complete"); }
    void frameShown(TimelineThread&) override {}
    void sceneAndLabelData(TimelineThread&, const uint8_t*, uint32_t) override {}
    void note(const char* what) {
      auto* top = static_cast<CallStackEntry*>(player->callStackCore()->debugCallStack());
      String* label = top ? top->label() : nullptr;
      seen.push_back(std::string(what) + " " + (label ? utf8Text(label) : "-"));
    }
    CorePlayer* player;
    std::vector<std::string> seen;
  } blocks(player_);
  player_->setScriptBlockHandler(&blocks);
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 3000, 30 << 8, 1).fileAttributes(8);
  w.doScriptBlock(0, "", {}).symbolClass({{0, "Doc"}}).showFrame().end();
  source_.serve("app:/sampled.qpv", w.file(BodyForm::kPlain), 7);
  auto previous = diagnosticsHooks().pseudoFrameName.exchange(
      [](ScriptCore* core, const char* label) { return core->internStringUTF8(label); });
  ASSERT_NE(player_->loadMovie("app:/sampled.qpv"), nullptr);
  diagnosticsHooks().pseudoFrameName.store(previous);
  ASSERT_TRUE(player_->rootStarted());
  EXPECT_EQ(blocks.seen, (std::vector<std::string>{"load [abc-decode]", "run [abc-decode]", "bind [abc-decode]",
                                                   "complete [abc-decode]"}));
  EXPECT_EQ(player_->callStackCore()->debugCallStack(), nullptr);
  // Without a sampler nothing is pushed.
  blocks.seen.clear();
  source_.serve("app:/plain.qpv", w.file(BodyForm::kPlain), 7);
  ASSERT_NE(player_->loadMovie("app:/plain.qpv"), nullptr);
  EXPECT_EQ(blocks.seen, (std::vector<std::string>{"load -", "run -", "bind -", "complete -"}));
  player_->setScriptBlockHandler(nullptr);
}

// The player's stream factory serves http URLs through the network stream:
// a root movie from a server on the loopback address loads and starts; a
// missing one fails as a missing file does.
TEST_F(MovieRequestsTest, ARootMovieArrivesOverTheNetwork) {
  using standin::cfnetwork::testing::LoopbackConnection;
  using standin::cfnetwork::testing::LoopbackServer;
  using standin::cfnetwork::testing::ReceivedRequest;
  const std::vector<uint8_t> file = movie(3, BodyForm::kZlib);
  const std::string body(file.begin(), file.end());
  LoopbackServer server([&](const ReceivedRequest& r, LoopbackConnection& c) {
    if (r.path() != "/m.qpv") {
      c.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    c.write("HTTP/1.1 200 OK\r\nContent-Type: application/x-tidewater-glint\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  ASSERT_GT(server.port(), 0);
  LocalStreamFactory streams(player_, player_->collector(), nullptr, nullptr);
  player_->setStreamSource(&streams);
  auto run = [&](const std::string& url) {
    UrlLoader* started = player_->loadMovie(url.c_str());
    if (!started) return false;
    GCRoot<UrlLoader> loader(player_->collector(), started);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loader->closed() && std::chrono::steady_clock::now() < deadline) {
      player_->deliverQueuedMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return loader->closed();
  };
  ASSERT_TRUE(run(server.url("/m.qpv")));
  EXPECT_TRUE(player_->rootStarted());
  LoadedMovie* root = player_->rootTimeline();
  EXPECT_EQ(root->lastCompleteFrame(), LoadedMovie::kFramesComplete);
  EXPECT_EQ(root->frameCount(), 3);
  EXPECT_TRUE(reports_.empty()) << reports_.front();
  EXPECT_EQ(streams.networkStreamsMade(), 1);
  ASSERT_TRUE(run(server.url("/none.qpv")));
  EXPECT_FALSE(player_->rootStarted());
  EXPECT_FALSE(reports_.empty());
  // Switched off, the factory serves no network URL.
  streams.setNetwork(false);
  EXPECT_EQ(streams.openStream(ParsedUrl(server.url("/m.qpv").c_str(), nullptr, false)), nullptr);
  player_->setStreamSource(&source_);
}

TEST_F(MovieRequestsTest, NoPreloadsChangeNothing) {
  player_->loadPreloadedMovies();
  player_->loadPreloadedMovies();
  EXPECT_EQ(player_->preloadedMovies(), 0u);
  EXPECT_TRUE(reports_.empty());
}

// The configuration's preload list: only local-trusted paths are read (the
// file named before any "?"), each as a library movie under a local-trusted
// context; the others are logged, and the list is taken once.
TEST_F(MovieRequestsTest, TrustedPreloadsLoadAsLibrariesOthersAreLogged) {
  namespace fs = std::filesystem;
  testing::TempFolders folders("tq_preload");
  const fs::path& root = folders.root;
  fs::create_directories(root / "trusted");
  const std::vector<uint8_t> lib = attributedMovie(8);
  std::ofstream(root / "trusted" / "lib.qpv", std::ios::binary).write(reinterpret_cast<const char*>(lib.data()),
                                                                     std::streamsize(lib.size()));
  const std::string trusted = "file://" + (root / "trusted").string();
  const std::string good = trusted + "/lib.qpv?build=3", missing = trusted + "/none.qpv",
                    untrusted = "file://" + folders.bundle.string() + "/lib.qpv";
  // The system file's key (the user file's PreloadQpv is read only by a
  // debugger player) fills the same list.
  folders.writeBundle("tqs.cfg", "PreloadRobotQpv=" + good + "\nPreloadRobotQpv=" + missing +
                                     "\nPreloadRobotQpv=" + untrusted + "\n");
  ASSERT_NO_FATAL_FAILURE(remakePlayer(folders.bundle.string()));
  globals_->setTrustedPathsForTest({(root / "trusted").string()});
  PlatformFileSystem files;
  player_->setFileSystem(&files);
  RuntimeSecurityConfiguration config("app-runtime:/tq", "");
  SecurityContextTable table(player_->collector(), &config);
  RecordingScriptBlocks blocks;
  player_->setSecurityContexts(&table, &config);
  player_->setScriptBlockHandler(&blocks);

  player_->loadPreloadedMovies();
  ASSERT_EQ(player_->preloadedMovies(), 1u);
  LoadedMovie* movie = player_->preloadedMovie(0);
  EXPECT_TRUE(movie->libraryMovie());
  EXPECT_EQ(movie->lastCompleteFrame(), LoadedMovie::kFramesComplete);
  EXPECT_NE(movie, player_->rootTimeline());
  std::sort(reports_.begin(), reports_.end());
  EXPECT_EQ(reports_, (std::vector<std::string>{"PreloadQpv paths did not exist: " + missing,
                                                "PreloadQpv paths must be local trusted: " + untrusted}));
  ASSERT_EQ(blocks.facts.size(), 1u);
  EXPECT_EQ(blocks.facts[0].first, movie);
  EXPECT_TRUE(blocks.facts[0].second.preloaded);
  EXPECT_FALSE(blocks.facts[0].second.isRoot);
  ASSERT_EQ(blocks.contexts.size(), 1u);
  EXPECT_EQ(blocks.contexts[0].second->sandboxType(), kSandboxLocalTrusted);
  EXPECT_FALSE(config.preloading());
  // Taken once: a second call reads nothing.
  reports_.clear();
  player_->loadPreloadedMovies();
  EXPECT_EQ(player_->preloadedMovies(), 1u);
  EXPECT_TRUE(reports_.empty());
  player_->setScriptBlockHandler(nullptr);
  player_->setSecurityContexts(nullptr, nullptr);
  player_->setFileSystem(nullptr);
}

// An import whose source is still loading holds the importer's tags back:
// the placement after the import waits until the source has loaded and its
// export is bound; a second import of the same source loads nothing more.
TEST_F(MovieRequestsTest, AnImportWaitsForItsLoadingSource) {
  RuntimeSecurityConfiguration config("app-runtime:/tq", "");
  SecurityContextTable table(player_->collector(), &config);
  player_->setSecurityContexts(&table, &config);
  MovieWriter lib(6);
  lib.frameHeader(0, 4000, 0, 3000, 30 << 8, 1).rectangleShape(1, 0, 100, 0, 100, 0xff00ff00u);
  lib.exportAssets({{1, "box"}}).showFrame().end();
  MovieWriter main(6);
  main.frameHeader(0, 4000, 0, 3000, 30 << 8, 1);
  main.tag(12, std::vector<uint8_t>{0x07, 0x00});  // frame actions before the import
  main.importAssets("lib.qpv", {{10, "box"}}).importAssets("LIB.qpv", {{11, "box"}});
  MovieWriter::Placement p;
  p.depth = 1;
  p.character = 10;
  main.placeObject2(p).showFrame().end();
  source_.atOnce = false;
  source_.serve("app:/main.qpv", main.file(BodyForm::kPlain));
  source_.serve("app:/lib.qpv", lib.file(BodyForm::kPlain));
  ASSERT_NE(player_->loadMovie("app:/main.qpv"), nullptr);
  ServedStream* rootStream = source_.last;
  ASSERT_NE(rootStream, nullptr);
  rootStream->play("app:/main.qpv");
  LoadedMovie* root = player_->rootTimeline();
  ASSERT_NE(root, nullptr);
  auto placements = [&] { return std::count_if(list_.calls.begin(), list_.calls.end(),
                                                [](const std::string& c) { return c.rfind("place", 0) == 0; }); };
  // The frame's actions wait with the movie, off the player's list.
  auto queued = [&] {
    int n = 0;
    for (QueuedAction* r = player_->actionList(ActionListKind::kActions)->head(); r; r = r->next)
      n += r->owner.get() == root && r->data != nullptr;
    return n;
  };
  EXPECT_TRUE(root->importPending());
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(root->findCharacterById(10), nullptr);
  EXPECT_EQ(player_->importSourceCount(), 1u);
  const auto before = placements();
  ASSERT_NE(source_.last, rootStream);
  source_.last->play("app:/lib.qpv");
  player_->deliverQueuedMessages();
  EXPECT_FALSE(root->importPending());
  EXPECT_EQ(queued(), 1);
  ASSERT_NE(root->findCharacterById(10), nullptr);
  EXPECT_EQ(root->findCharacterById(10)->kind, kCharShape);
  EXPECT_EQ(root->findCharacterById(11), root->findCharacterById(10));  // the same source, not loaded again
  EXPECT_EQ(player_->importSourceCount(), 1u);
  EXPECT_EQ(placements(), before + 1);
  EXPECT_TRUE(reports_.empty());

  // A stop while a source still loads fails its load, binds nothing and
  // forgets the source.
  source_.serve("app:/other.qpv", lib.file(BodyForm::kPlain));
  MovieWriter waiting(6);
  waiting.frameHeader(0, 4000, 0, 3000, 30 << 8, 1).importAssets("other.qpv", {{10, "box"}}).showFrame().end();
  source_.serve("app:/waiting.qpv", waiting.file(BodyForm::kPlain));
  ASSERT_NE(player_->loadMovie("app:/waiting.qpv"), nullptr);
  source_.last->play("app:/waiting.qpv");
  ASSERT_TRUE(player_->rootTimeline()->importPending());
  EXPECT_EQ(player_->importSourceCount(), 1u);  // the old root's sources went with it
  player_->closeLevel(0);
  EXPECT_EQ(player_->importSourceCount(), 0u);
  EXPECT_FALSE(player_->isAborting());
  player_->setSecurityContexts(nullptr, nullptr);
}

// With bit 1 of EnableFileLogging the root movie's start goes to the movie
// log: its URL, version, start time, processor time and heap size.
TEST_F(MovieRequestsTest, TheRootMovieStartIsLoggedWhenFileLoggingAsks) {
  testing::TempFolders folders("tq_movielog");
  folders.writeBundle("tqs.cfg", "EnableFileLogging=2\n");
  ASSERT_NO_FATAL_FAILURE(remakePlayer(folders.bundle.string()));
  source_.serve("app:/logged.qpv", movie(2), 9);
  ASSERT_NE(player_->loadMovie("app:/logged.qpv"), nullptr);
  EXPECT_TRUE(player_->rootStarted());
  const std::string text = folders.readLog("extvideo.txt");
  EXPECT_EQ(text.rfind("QPVUrl=app:/logged.qpv, QPVVersion=10, QPVStartTime=", 0), 0u) << text;
  EXPECT_NE(text.find(", QPVCPU="), std::string::npos) << text;
  EXPECT_NE(text.find(", QPVMemory="), std::string::npos) << text;
  EXPECT_EQ(text.size() >= 2 ? text.substr(text.size() - 2) : "", "\r\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);  // once per root
}

}  // namespace
}  // namespace tq
