/*
 * Plays a real one-second H.264 clip, written by ffmpeg for each test, through the controller and
 * compares the back end's log with the exact order of reports. Time is whatever the tests pass to
 * `tick`, which first waits for the player's thread to finish its work, so the order does not hang
 * on the machine's speed. One test follows a stage video to its end; the other covers an early
 * stop and the texture variant.
 */
#include "ios/media/video_view_controller.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "standin/host/host_clock.h"

namespace tq::ios {
namespace {

namespace fs = std::filesystem;
namespace av = standin::avfoundation;

class FileInput final : public av::VideoInput {
 public:
  explicit FileInput(const fs::path& p) : in_(p, std::ios::binary) { size_ = int64_t(fs::file_size(p)); }
  int read(uint8_t* into, int n) override {
    in_.read(reinterpret_cast<char*>(into), n);
    // The count is short at the end of the file and 0 past it.
    return int(in_.gcount());
  }
  bool seekTo(int64_t position) override {
    // A read past the end leaves the stream failed, and `seekg` would then refuse to move.
    in_.clear();
    in_.seekg(position);
    return bool(in_);
  }
  int64_t size() override { return size_; }

 private:
  std::ifstream in_;
  int64_t size_ = 0;
};

// Logs reports as text in the order they come. The render state and size announcement keep their
// silent defaults, and with the default null sound output no sound plays.
struct Backend final : VideoControllerBackend {
  std::vector<std::string> heard;
  void sendStatus(const std::string& code, const std::string& level) override { heard.push_back(code + " " + level); }
  void setVideoSize(int32_t w, int32_t h) override { heard.push_back("size " + std::to_string(w) + "x" + std::to_string(h)); }
  void onPlaybackStarted() override { heard.push_back("started"); }
  void onPlaybackEnded() override { heard.push_back("ended"); }
};

class VideoViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs at the same time out of each other's directory.
    dir = fs::temp_directory_path() / ("tq-video-controller-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    clip = dir / "clip.mp4";
    // One second at 10 pictures a second; the sides are even, as yuv420p with H.264 needs.
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 "
                            "-c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'";
    // A skip here leaves out the test body, but `TearDown` still removes the directory.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot write H.264";
  }
  void TearDown() override { fs::remove_all(dir); }
  av::VideoInputOpener opener() {
    // The path is copied into the closure, so the opener does not depend on the fixture. The URL
    // it is given is ignored.
    return [p = clip](const std::string&) -> std::unique_ptr<av::VideoInput> { return std::make_unique<FileInput>(p); };
  }
  // The player's thread done with what it was given (it holds the process
  // clock busy meanwhile), then one display-link tick.
  void tick(VideoViewController& c, double now) {
    auto& clock = standin::host::hostClock();
    // Waits at most 20000 sleeps of 1 ms, some 20 seconds or more, then ticks anyway and leaves it
    // to the expectations to fail.
    for (int i = 0; i < 20000 && clock.busyCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c.tick(now);
  }
  fs::path dir, clip;
};

TEST_F(VideoViewControllerTest, AStageVideoControllerReportsStartFullEndAndRefusesSeeksAtTheDuration) {
  Backend b;
  VideoViewController c(&b, false);
  c.initAndPlayMovie("clip.mp4", opener());
  tick(c, 0);
  EXPECT_EQ(b.heard, (std::vector<std::string>{"size 64x48", "started", "NetStream.Buffer.Full status"}));
  EXPECT_NEAR(c.duration(), 1.0, 0.05);
  EXPECT_FALSE(c.seek(c.duration()));
  EXPECT_TRUE(c.seek(0.5));
  // Runs to nearly 3 seconds, well past the one-second clip, so the end is surely reached.
  for (double t = 0.1; t < 3; t += 0.1) tick(c, t);
  EXPECT_EQ(b.heard.back(), "ended");
  EXPECT_EQ(c.playState(), VideoViewController::kStopped);
  c.stop();
  // The end alone keeps the item, so the stop still has its size to withdraw.
  EXPECT_EQ(b.heard.back(), "size 0x0");
}

// Stopped before its item loaded: the late load tells nothing and starts
// nothing; a texture controller reports its own events.
TEST_F(VideoViewControllerTest, AStopBeforeTheItemLoadedLeavesNothingAndATextureReportsItsOwnEvents) {
  Backend b;
  VideoViewController stage(&b, false);
  stage.initAndPlayMovie("clip.mp4", opener());
  stage.stop();
  for (double t = 0; t < 1; t += 0.1) tick(stage, t);
  // (The stop's own size report; nothing of the item after it.)
  EXPECT_EQ(b.heard, std::vector<std::string>{"size 0x0"});
  // Starts as true, so the false below shows that the call wrote it.
  bool fresh = true;
  EXPECT_EQ(stage.takePixelBuffer(&fresh), nullptr);
  EXPECT_FALSE(fresh);

  Backend t;
  VideoViewController texture(&t, true);
  texture.initAndPlayMovie("clip.mp4", opener());
  tick(texture, 0);
  ASSERT_NE(texture.takePixelBuffer(&fresh), nullptr);
  EXPECT_TRUE(fresh);
  EXPECT_FALSE(texture.seek(5));
  for (double at = 0.1; at < 3; at += 0.1) tick(texture, at);
  // The clip has ended by now: this seek takes the texture from stopped back to playing.
  EXPECT_TRUE(texture.seek(0.5));
  EXPECT_EQ(t.heard, (std::vector<std::string>{"size 64x48", "started", "NetStream.Play.Start status",
                                               "NetStream.Buffer.Full status", "NetStream.Seek.InvalidTime error",
                                               "NetStream.Play.Stop status", "NetStream.Seek.Notify status"}));
  // Playing again from the seek.
  EXPECT_EQ(texture.playState(), VideoViewController::kPlaying);
}

}  // namespace
}  // namespace tq::ios
