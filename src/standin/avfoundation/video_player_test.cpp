#include "standin/avfoundation/video_player.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tq::standin::avfoundation {
namespace {

namespace fs = std::filesystem;

class MemoryInput final : public VideoInput {
 public:
  explicit MemoryInput(const std::vector<uint8_t>* bytes) : bytes_(bytes) {}
  int read(uint8_t* into, int n) override {
    const size_t take = std::min(size_t(n), bytes_->size() - at_);
    if (take) std::memcpy(into, bytes_->data() + at_, take);
    at_ += take;
    return int(take);
  }
  bool seekTo(int64_t position) override {
    if (position < 0 || size_t(position) > bytes_->size()) return false;
    at_ = size_t(position);
    return true;
  }
  int64_t size() override { return int64_t(bytes_->size()); }

 private:
  const std::vector<uint8_t>* bytes_;
  size_t at_ = 0;
};

struct Heard final : VideoPlayerObserver {
  std::vector<std::string> events;
  void itemStatusChanged(ItemStatus s) override { events.push_back(s == ItemStatus::kFailed ? "failed" : "ready"); }
  void playbackBufferEmpty() override { events.push_back("empty"); }
  void playbackBufferFull() override { events.push_back("full"); }
  void itemDidPlayToEnd() override { events.push_back("end"); }
};

// Until the player's thread has nothing more to do (it holds the clock
// busy while it has work), then one tick.
void settle(host::HostClock& clock, VideoPlayer& p, double now) {
  for (int i = 0; i < 20000 && clock.busyCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(clock.busyCount(), 0);
  p.tick(now);
}

class VideoPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tq-video-player-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path clip = dir / "clip.mp4";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 2 "
                            "-c:v libx264 -pix_fmt yuv420p -g 5 '" + clip.string() + "'";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot write H.264";
    std::ifstream in(clip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void TearDown() override { fs::remove_all(dir); }
  VideoInputOpener opener(const std::vector<uint8_t>* b) {
    return [b](const std::string&) -> std::unique_ptr<VideoInput> { return b ? std::make_unique<MemoryInput>(b) : nullptr; };
  }
  fs::path dir;
  std::vector<uint8_t> bytes;
  host::HostClock clock;
};

TEST_F(VideoPlayerTest, PicturesComeAtTheirTimesSeeksStopBeforeTheEndAndTheEndIsHeardOnce) {
  Heard heard;
  VideoPlayer p("clip.mp4", opener(&bytes), &heard, clock);
  settle(clock, p, 0);
  ASSERT_EQ(heard.events, (std::vector<std::string>{"ready", "full"}));
  EXPECT_EQ(p.naturalWidth(), 160);
  EXPECT_EQ(p.naturalHeight(), 120);
  EXPECT_NEAR(p.durationSeconds(), 2.0, 0.05);
  // The first picture is the output's before play.
  ASSERT_TRUE(p.hasNewPixelBuffer());
  EXPECT_EQ(p.copyPixelBuffer()->seconds, 0.0);
  EXPECT_FALSE(p.hasNewPixelBuffer());
  // At or past the duration, or negative: refused, nothing moves.
  for (double at : {p.durationSeconds(), p.durationSeconds() + 1, -1.0}) EXPECT_FALSE(p.seek(at)) << at;
  p.play();
  double now = 0, last = 0;
  int pictures = 1;
  while (heard.events.size() == 2 && now < 5) {
    now += 1.0 / 20;
    settle(clock, p, now);
    if (p.hasNewPixelBuffer()) {
      auto b = p.copyPixelBuffer();
      EXPECT_GT(b->seconds, last);
      EXPECT_LE(b->seconds, p.currentSeconds() + 1e-6);
      ASSERT_EQ(b->bgra.size(), size_t(160 * 120 * 4));
      last = b->seconds;
      ++pictures;
    }
  }
  EXPECT_EQ(heard.events.back(), "end");
  EXPECT_EQ(pictures, 20);
  EXPECT_NEAR(last, 1.9, 1e-6);
  EXPECT_EQ(p.rate(), 0);
  // A seek inside the clip after the end: pictures from there, and the
  // end once more.
  ASSERT_TRUE(p.seek(1.0));
  p.play();
  settle(clock, p, now);
  ASSERT_TRUE(p.hasNewPixelBuffer());
  EXPECT_NEAR(p.copyPixelBuffer()->seconds, 1.0, 1e-6);
  for (int i = 0; i < 40; ++i) settle(clock, p, now += 0.05);
  EXPECT_EQ(std::count(heard.events.begin(), heard.events.end(), "end"), 2);
}

TEST_F(VideoPlayerTest, InputsThatAreNoPlayableVideoFailTheItem) {
  const std::string words = "no video here at all";
  const std::vector<uint8_t> text(words.begin(), words.end()), none;
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() / 4));
  // (ffmpeg writes the index last: a quarter has none.)
  const struct {
    const char* what;
    const std::vector<uint8_t>* bytes;
  } cases[] = {{"no input", nullptr}, {"words", &text}, {"empty", &none}, {"index cut off", &cut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Heard heard;
    VideoPlayer p("clip.mp4", opener(c.bytes), &heard, clock);
    settle(clock, p, 0);
    EXPECT_EQ(heard.events, std::vector<std::string>{"failed"});
    EXPECT_EQ(p.status(), ItemStatus::kFailed);
    EXPECT_FALSE(p.seek(0));
    p.play();
    EXPECT_EQ(p.rate(), 0);
  }
}

// An observer may drop the player from its report; a player dropped while
// its thread decodes stops and joins it.
TEST_F(VideoPlayerTest, APlayerDroppedFromItsReportOrWhileDecodingEndsItsThread) {
  struct Dropping final : VideoPlayerObserver {
    std::unique_ptr<VideoPlayer> player;
    int heard = 0;
    void itemStatusChanged(ItemStatus) override {
      ++heard;
      player.reset();
    }
    void itemDidPlayToEnd() override {}
  } dropping;
  dropping.player = std::make_unique<VideoPlayer>("clip.mp4", opener(&bytes), &dropping, clock);
  settle(clock, *dropping.player, 0);
  EXPECT_EQ(dropping.heard, 1);
  EXPECT_FALSE(dropping.player);
  Heard heard;
  { VideoPlayer p("clip.mp4", opener(&bytes), &heard, clock); }
  EXPECT_EQ(clock.busyCount(), 0);
}

}  // namespace
}  // namespace tq::standin::avfoundation
