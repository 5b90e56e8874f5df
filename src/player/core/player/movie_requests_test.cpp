// The player's movie loads end to end over in-memory streams: the root movie
// through loadMovie, refusals, failures, replacing level 0, and the stop
// sequence with loads and requests pending.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "net/loader/test_support.h"
#include "net/url/parsed_url.h"
#include "player/core/player/player_test_support.h"
#include "player/core/player/url_loading.h"
#include "player/movie/timeline/display_list_recorder.h"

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
    // soon as its header is read.
    EXPECT_EQ(root->currentFrame(), form == BodyForm::kZlib ? 0 : -1);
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
      {"unserved", {}, false, "did not load"},
      {"an image", std::vector<uint8_t>(png.begin(), png.end()), true, "unknown content kind"},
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

TEST_F(MovieRequestsTest, NoPreloadsChangeNothing) {
  player_->loadPreloadedMovies();
  player_->loadPreloadedMovies();
  EXPECT_EQ(player_->preloadedMovies(), 0u);
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace tq
