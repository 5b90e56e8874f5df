#include "media/camera/core_camera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "media/camera/camera_test_support.h"

namespace tq::media {
namespace {

using testing::FakePlatform;

struct Camera {
  explicit Camera(std::vector<std::pair<int32_t, int32_t>> sizes = {}) {
    now = 1000;
    if (!sizes.empty()) platform.sizes = std::move(sizes);
    camera.attachPlatformCamera(&platform);
  }
  int32_t& now = testing::gTestNow;
  FakePlatform platform;
  CoreCamera camera{"0", &testing::testClock};
};

TEST(CoreCamera, DefaultsAfterAttach) {
  Camera c;
  EXPECT_EQ(c.camera.width(), 160);
  EXPECT_EQ(c.camera.height(), 120);
  EXPECT_DOUBLE_EQ(c.camera.fps(), 15);
  EXPECT_TRUE(c.camera.favorArea());
  EXPECT_FALSE(c.camera.capturing());
  EXPECT_EQ(c.camera.settings().bandwidth, 16384);
  EXPECT_EQ(c.camera.settings().keyFrameInterval, 15);
  EXPECT_EQ(c.camera.modes().size(), 6u);
  EXPECT_EQ(c.camera.modes().front().width, 192);  // low first
}

TEST(CoreCamera, ModeChoice) {
  struct Case {
    int32_t w, h;
    bool favorArea;
    double fps;
    std::vector<std::pair<int32_t, int32_t>> modes;
    int32_t wantW, wantH, modeW;
    double wantFps;
  } cases[] = {
      // Both modes pass the rate pass; the area pass drops 1280 x 720.
      {700, 500, false, 15, {{1280, 720}, {640, 480}}, 640, 457, 640, 15},
      // Favouring area: 640 x 480 wins, and its crop is wider than asked.
      {320, 240, true, 15, {{1280, 720}, {640, 480}}, 320, 240, 640, 15},
      {0, 0, false, 15, {}, 1, 1, 192, 15},        // 1 x 1 asked
      {7680, 4320, false, 100, {}, 3840, 2160, 3840, 60},  // halved, rate capped at 60
      {100, 8000, false, -5, {}, 27, 2160, 3840, 0},  // 48 x 3840 asked
  };
  for (const Case& k : cases) {
    Camera c(k.modes);
    c.camera.setMode(k.w, k.h, k.favorArea, k.fps);
    EXPECT_EQ(c.camera.width(), k.wantW) << k.w << "x" << k.h;
    EXPECT_EQ(c.camera.height(), k.wantH) << k.w << "x" << k.h;
    EXPECT_EQ(c.platform.chosen.width, k.modeW) << k.w << "x" << k.h;
    EXPECT_DOUBLE_EQ(c.camera.fps(), k.wantFps) << k.w << "x" << k.h;
    EXPECT_LE(c.camera.width(), CoreCamera::kMaxBufferWidth);
    EXPECT_LE(c.camera.height(), CoreCamera::kMaxBufferHeight);
  }
  // Aspects no mode comes near crop to a sliver, never to nothing: the
  // buffers are exactly the capture size.
  for (auto [w, h] : {std::pair{1, 298}, {1, 3840}, {3840, 1}, {2, 700}}) {
    Camera c({{640, 480}, {192, 144}});
    c.camera.setMode(w, h, true, 30);
    c.camera.addUsers(1);
    EXPECT_GE(c.camera.width(), 1) << w << "x" << h;
    EXPECT_GE(c.camera.height(), 1) << w << "x" << h;
    EXPECT_EQ(c.camera.bufferBytes(0), size_t(c.camera.width()) * size_t(c.camera.height()) * 4) << w << "x" << h;
  }
}

TEST(CoreCamera, SettingsClamp) {
  Camera c;
  CoreCamera& cam = c.camera;
  cam.setQuality(0, 0);
  EXPECT_EQ(cam.settings().bandwidth, 16384);
  EXPECT_EQ(cam.settings().quality, 0);
  cam.setQuality(-5, 50);
  EXPECT_EQ(cam.settings().bandwidth, 0);
  EXPECT_EQ(cam.settings().quality, 50);
  cam.setQuality(1000, 180);
  EXPECT_EQ(cam.settings().quality, 100);
  cam.setMotionLevel(150, -1);
  EXPECT_EQ(cam.settings().motionLevel, 100);
  EXPECT_EQ(cam.settings().motionTimeout, 2000);
  cam.setMotionLevel(10, -7);
  EXPECT_EQ(cam.settings().motionLevel, 10);
  EXPECT_EQ(cam.settings().motionTimeout, 0);
  cam.setKeyFrameInterval(0);
  EXPECT_EQ(cam.settings().keyFrameInterval, 1);
  cam.setKeyFrameInterval(1000);
  EXPECT_EQ(cam.settings().keyFrameInterval, 300);
}

TEST(CoreCamera, UsersStartAndStopCaptureAndModeChangesStopIt) {
  Camera c;
  c.camera.addUsers(1);
  EXPECT_TRUE(c.camera.capturing());
  EXPECT_EQ(c.camera.bufferBytes(0), 160u * 120 * 4);
  const int64_t generation = c.camera.modeGeneration();
  c.camera.setMode(640, 480, false, 15);
  EXPECT_FALSE(c.camera.capturing());
  EXPECT_EQ(c.camera.modeGeneration(), generation + 1);
  EXPECT_EQ(c.camera.buffer(0), nullptr);
  c.camera.addUsers(0);  // the user re-applies its count
  EXPECT_EQ(c.camera.bufferBytes(1), 640u * 480 * 4);
  c.camera.addUsers(-1);
  EXPECT_FALSE(c.camera.capturing());
  // Without modes nothing ever starts.
  CoreCamera bare("1", &testing::testClock);
  FakePlatform empty;
  empty.sizes.clear();
  bare.attachPlatformCamera(&empty);
  bare.addUsers(1);
  EXPECT_FALSE(bare.capturing());
}

TEST(CoreCamera, BufferLocksNeverWait) {
  Camera c;
  c.camera.addUsers(1);
  BufferLock shared1(c.camera, false, 0);
  BufferLock shared2(c.camera, false, 0);
  EXPECT_TRUE(shared1.obtained() && shared2.obtained());
  EXPECT_FALSE(BufferLock(c.camera, true, 0).obtained());
  BufferLock exclusive(c.camera, true, 1);
  EXPECT_TRUE(exclusive.obtained());
  EXPECT_FALSE(BufferLock(c.camera, false, 1).obtained());
  // A held back buffer: the capture thread skips the picture.
  c.platform.setPicture(160, 120);
  EXPECT_FALSE(c.camera.copyLatestIntoBackBuffer());
  exclusive.release();
  EXPECT_TRUE(c.camera.copyLatestIntoBackBuffer());
  EXPECT_EQ(c.camera.current(), 1);
}

TEST(CoreCamera, PacingAndAdaptiveRate) {
  Camera c;
  c.camera.addUsers(1);
  c.camera.onFrameCaptured(false);
  EXPECT_EQ(c.camera.lastFrameTime(), 1000u);
  c.now = 1030;  // before a 15 fps period
  c.camera.onFrameCaptured(false);
  EXPECT_EQ(c.camera.lastFrameTime(), 1000u);
  c.now = 1067;
  c.camera.onFrameCaptured(false);
  EXPECT_EQ(c.camera.lastFrameTime(), 1067u);
  c.platform.load = 75;
  c.camera.onFrameCaptured(true);
  EXPECT_DOUBLE_EQ(c.camera.currentFps(), 15);
  c.platform.load = 90;
  for (int i = 0; i < 40; ++i) c.camera.onFrameCaptured(true);
  EXPECT_DOUBLE_EQ(c.camera.currentFps(), 5);
  c.platform.load = 10;
  c.camera.onFrameCaptured(true);
  EXPECT_DOUBLE_EQ(c.camera.currentFps(), 5.5);
  c.camera.onFrameCaptured(false);
  EXPECT_DOUBLE_EQ(c.camera.currentFps(), 15);
  // A rate of 0 paces nothing.
  c.camera.setMode(160, 120, true, -5);
  c.camera.addUsers(0);
  c.now = 5000;
  c.camera.onFrameCaptured(false);
  EXPECT_EQ(c.camera.lastFrameTime(), 0u);
}

// A picture larger than the mode is cropped to it (centred) and the
// buffers keep the mode's size; a smaller one sits centred on black.
TEST(CoreCamera, PicturesLargerThanTheModeAreCropped) {
  Camera c;
  c.camera.setMode(640, 480, false, 15);
  c.camera.addUsers(1);
  c.platform.setPicture(5000, 4000);  // far above any mode
  ASSERT_TRUE(c.camera.copyLatestIntoBackBuffer());
  const int m = c.camera.current();
  ASSERT_EQ(c.camera.bufferBytes(m), 640u * 480 * 4);
  ASSERT_EQ(c.camera.bufferBytes(1 - m), 640u * 480 * 4);
  const uint8_t* buf = c.camera.buffer(m);
  // Bottom-up: buffer row 479 is the crop's top row.
  const int srcX = (5000 - 640) / 2, srcY = (4000 - 480) / 2;
  EXPECT_EQ(buf[479 * 640 * 4 + 0], uint8_t(srcX));
  EXPECT_EQ(buf[479 * 640 * 4 + 1], uint8_t(srcY));
  EXPECT_EQ(buf[0 * 640 * 4 + 1], uint8_t(srcY + 479));
  EXPECT_EQ(buf[(479 * 640 + 639) * 4 + 0], uint8_t(srcX + 639));
}

TEST(CoreCamera, ADeviceThatChangesSizeRestartsTheMode) {
  Camera c;
  c.camera.setMode(640, 480, false, 15);
  c.camera.addUsers(1);
  c.platform.setPicture(640, 480);
  ASSERT_TRUE(c.camera.copyLatestIntoBackBuffer());
  const int64_t generation = c.camera.modeGeneration();
  c.platform.setPicture(100, 50);
  EXPECT_FALSE(c.camera.copyLatestIntoBackBuffer());
  EXPECT_EQ(c.camera.modeGeneration(), generation + 1);
  EXPECT_TRUE(c.camera.capturing());
  EXPECT_EQ(c.camera.width(), 640);
  // The smaller picture now sits centred on black.
  ASSERT_TRUE(c.camera.copyLatestIntoBackBuffer());
  const uint8_t* buf = c.camera.buffer(c.camera.current());
  EXPECT_EQ(buf[3], 0);  // corner: black, never written
  const size_t row = 479 - (480 - 50) / 2;
  EXPECT_EQ(buf[(row * 640 + (640 - 100) / 2) * 4 + 3], 255);
}

TEST(CoreCamera, CaptureThreadAgainstThePlayerThread) {
  Camera c;
  c.camera.addUsers(1);
  c.platform.setPicture(160, 120);
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    while (!stop.load()) {
      c.camera.onFrameCaptured(true);
      std::this_thread::yield();
    }
  });
  // Once a copy went through, the current buffer always holds a whole
  // picture, whichever copies the capture thread's hold made fail since.
  // At least 2,000 rounds, and on until one copy went through: on a busy
  // machine (or under a race detector) the capture thread may hold the
  // back buffer at every one of the first rounds. Bounded in real time.
  bool copied = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < 2000 || (!copied && std::chrono::steady_clock::now() < until); ++i) {
    std::lock_guard<std::recursive_mutex> guard(c.camera.lock());
    copied = c.camera.copyLatestIntoBackBuffer() || copied;
    BufferLock reader(c.camera, false, c.camera.current());
    if (copied && reader.obtained() && c.camera.buffer(c.camera.current())) {
      EXPECT_EQ(c.camera.buffer(c.camera.current())[3], 255);
    }
  }
  stop.store(true);
  capture.join();
  EXPECT_TRUE(copied);
}

TEST(CoreCamera, CopyPixelsMirrored) {
  const uint8_t src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t dst[12] = {};
  copyPixelsMirrored(dst, src, 12);
  const uint8_t want[12] = {9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4};
  EXPECT_EQ(0, memcmp(dst, want, 12));
  uint8_t one[4] = {};
  copyPixelsMirrored(one, src, 6);
  EXPECT_EQ(one[0], 1);
  uint8_t none[4] = {9, 9, 9, 9};
  copyPixelsMirrored(none, src, 3);
  EXPECT_EQ(none[0], 9);
}

}  // namespace
}  // namespace tq::media
